#include "tables/getint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(FindInterval, ConventionAtPointsAndBeyond) {
  const double x[] = {0, 1, 2};
  const int n = 3;
  const double t[] = {-0.5, 0, 0.5, 1, 1.999, 2, 5};
  const int expected[] = {-1, 0, 0, 1, 1, 2, 2};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(FindInterval(&t[k], x, &n), expected[k]) << t[k];
}

TEST(FindInterval, LongUnevenAxisAgreesWithTheDefinition) {
  double x[101];
  for (int i = 0; i <= 100; ++i) x[i] = i * i * 0.01;
  const int n = 101;
  for (double t = -1; t < 110; t += 0.37) {
    int expected = -1;
    for (int i = 0; i < n; ++i)
      if (x[i] <= t) expected = i;
    EXPECT_EQ(FindInterval(&t, x, &n), expected) << t;
  }
}

TEST(FindInterval, OnePointAndEmptyAxes) {
  const double x[] = {3};
  const int one = 1, none = 0;
  const double below = 2, at = 3, above = 9;
  EXPECT_EQ(FindInterval(&below, x, &one), -1);
  EXPECT_EQ(FindInterval(&at, x, &one), 0);
  EXPECT_EQ(FindInterval(&above, x, &one), 0);
  // An empty axis is never read.
  EXPECT_EQ(FindInterval(&at, nullptr, &none), -1);
}

struct HuntCase {
  int start;
  double t;
  int result;
  int interval;
};

TEST(HuntInterval, WalksFromTheStart) {
  const double x[] = {0, 1, 2, 3};
  const int n = 4;
  const HuntCase cases[] = {
      {-7, -1, 1, -1},  // clamped, and below the first point
      {1, 2.5, 1, 2},   {1, 1.5, 0, 1},  {1, 1, 0, 1},   {1, 0.99, 1, 0}, {1, -3, 1, -1},
      {-1, -0.1, 0, -1}, {-1, 0, 1, 0},  {-1, 7, 1, 3},  {3, 3, 0, 3},    {3, 2.999, 1, 2},
      {9, 5, 1, 3},     {9, 0.5, 1, 0},  {0, 3, 1, 3},   {2, 0, 1, 0},
  };
  for (const HuntCase& c : cases) {
    int interval = c.start;
    EXPECT_EQ(HuntInterval(&c.t, x, &n, &interval), c.result) << c.start << " " << c.t;
    EXPECT_EQ(interval, c.interval) << c.start << " " << c.t;
    int checked = c.start;
    EXPECT_EQ(CheckInterval(&c.t, x, &n, &checked), c.result) << c.start << " " << c.t;
    EXPECT_EQ(checked, c.interval) << c.start << " " << c.t;
  }
}

TEST(HuntInterval, FarStartsOnALongAxisFindTheBisectionInterval) {
  std::vector<double> x;
  for (int i = 0; i < 1000; ++i) x.push_back(i * 0.5 + 0.001 * i * i);
  const int n = 1000;
  for (int start : {-1, 0, 1, 2, 3, 5, 6, 100, 499, 500, 501, 993, 996, 997, 998, 999}) {
    for (double t : {-3.0, 0.0, 0.2, 0.5, 1.0, 2.6, 3.0, 150.0, 250.3, 1000.0, 1497.0, 1497.5, 1498.5, 5000.0}) {
      int interval = start;
      const int expected = FindInterval(&t, x.data(), &n);
      EXPECT_EQ(HuntInterval(&t, x.data(), &n, &interval), expected == start ? 0 : 1) << start << " " << t;
      EXPECT_EQ(interval, expected) << start << " " << t;
    }
    for (int k = 0; k < n; k += 37) {
      int interval = start;
      HuntInterval(&x[k], x.data(), &n, &interval);
      EXPECT_EQ(interval, k) << "at a grid point: " << start << " " << k;
    }
  }
}

TEST(HuntInterval, OnePointEmptyAndNaN) {
  const double x[] = {3};
  const int one = 1, none = 0;
  const double at = 3, below = 1;
  int i = 5;
  EXPECT_EQ(HuntInterval(&below, x, &one, &i), 1);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(HuntInterval(&at, x, &one, &i), 1);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(HuntInterval(&at, x, &one, &i), 0);
  for (int start : {-5, -1, 0, 4}) {
    i = start;
    EXPECT_EQ(HuntInterval(&at, nullptr, &none, &i), start == -1 ? 0 : 1);
    EXPECT_EQ(i, -1);
    i = start;
    EXPECT_EQ(CheckInterval(&at, nullptr, &none, &i), start == -1 ? 0 : 1);
    EXPECT_EQ(i, -1);
  }
  // A NaN coordinate ends the walk inside the axis range.
  const double y[] = {0, 1, 2, 3};
  const int n = 4;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int start = -1; start < 4; ++start) {
    i = start;
    HuntInterval(&nan, y, &n, &i);
    EXPECT_GE(i, -1);
    EXPECT_LE(i, 3);
  }
  std::vector<double> z(100);
  for (int k = 0; k < 100; ++k) z[k] = k;
  const int hundred = 100;
  for (int start : {-1, 0, 50, 99}) {
    i = start;
    HuntInterval(&nan, z.data(), &hundred, &i);
    EXPECT_GE(i, -1);
    EXPECT_LE(i, 99);
  }
}

// The inline searches of the spline evaluation: the interval of the
// definition (the last point at or below t) on short axes, which count, and
// long ones, which bisect; at the points, next to them and beyond the ends.
// A NaN ends where the walk ends: above from -1, else below.
TEST(SplineSearch, InlineSearchesGiveTheIntervalOfTheDefinition) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (int n : {1, 2, 3, 9, 10, 11, 12, 257}) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i * 0.75 + 0.01 * i * i - 2);
    std::vector<double> ts = {-inf, inf, -1e300, 1e300};
    for (double p : x)
      for (double t : {p, std::nextafter(p, -inf), std::nextafter(p, inf), p + 0.3}) ts.push_back(t);
    for (double t : ts) {
      int expected = -1;
      for (int i = 0; i < n; ++i)
        if (x[i] <= t) expected = i;
      EXPECT_EQ(BisectInterval(t, x.data(), n), expected) << n << " " << t;
      for (int start : {-3, -2, -1, 0, 1, n / 2, n - 2, n - 1, n, n + 4}) {
        EXPECT_EQ(HuntIntervalFrom(t, x.data(), n, start), expected) << n << " " << t << " " << start;
        EXPECT_EQ(HuntIntervalAway(t, x.data(), n, start), expected) << n << " " << t << " " << start;
      }
    }
    EXPECT_EQ(BisectInterval(nan, x.data(), n), 0) << n;
    for (int start : {-3, -1, 0, n / 2, n - 1, n + 4}) {
      const int clamped = start < -1 ? -1 : (start >= n ? n - 1 : start);
      EXPECT_EQ(HuntIntervalFrom(nan, x.data(), n, start), clamped < 0 ? n - 1 : -1) << n << " " << start;
    }
  }
}

// A 3 x 4 x 5 table whose value is its own flat index.
struct Table3D {
  int sizes[3] = {3, 4, 5};
  int strides[3] = {1, 3, 12};
  double v[60];
  Table3D() {
    for (int i = 0; i < 60; ++i) v[i] = i;
  }
};

TEST(CornerGathering, ThreeAxesInCornerOrder) {
  Table3D t;
  const int lower[] = {1, 2, 3};
  // Corner c: bit 0 the first axis, bit 1 the second, bit 2 the third.
  const double expected[8] = {1 + 6 + 36, 2 + 6 + 36, 1 + 9 + 36, 2 + 9 + 36,
                              1 + 6 + 48, 2 + 6 + 48, 1 + 9 + 48, 2 + 9 + 48};
  double out[8] = {};
  GatherCellCorners(2, t.sizes, lower, 0, t.v, out);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out[c], expected[c]) << c;
  double out2[8] = {};
  GatherCornerValues(3, 8, t.strides, lower, t.v, out2);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out2[c], expected[c]) << c;
  const int identity[] = {0, 1, 2};
  double out3[8] = {};
  GatherCellCornersOnAxes(2, identity, t.strides, lower, 0, t.v, out3);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out3[c], expected[c]) << c;
}

TEST(CornerGathering, ListedAxesAndFirstAxes) {
  Table3D t;
  const int lower[] = {0, 1, 2};
  // The cell over the third and the first axis, in that order; the second
  // axis is not listed and adds nothing.
  const int axes[] = {2, 0};
  double out[4] = {};
  GatherCellCornersOnAxes(1, axes, t.strides, lower, 0, t.v, out);
  const double expected[] = {0 + 24, 0 + 36, 1 + 24, 1 + 36};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(out[c], expected[c]) << c;

  // Two axes of a 3 x 2 table from the lower corner (1, 0).
  const double table[] = {0, 1, 2, 3, 4, 5};
  const int strides[] = {1, 3};
  const int corner[] = {1, 0};
  double four[4] = {};
  GatherCornerValues(2, 4, strides, corner, table, four);
  const double flat[] = {1, 2, 4, 5};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(four[c], flat[c]) << c;
}

}  // namespace
