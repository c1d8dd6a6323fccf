#include "tables/linter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/tables/locked_fixture.h"

namespace {

using LinearInterp = LockedTables;

const int kExtrapolate = 1;
const int kHold = 0;

struct Case1D {
  double t;
  int ext;
  double value;
  double slope;
};

TEST_F(LinearInterp, OneDimensionalWithAndWithoutExtrapolation) {
  SetCallFlag(kDisconInit);
  {
    const double x[] = {0, 1}, y[] = {0, 10};
    const int n = 2;
    const Case1D cases[] = {{2, 1, 20, 10}, {2, 0, 10, 0}, {-1, 1, -10, 10}, {-1, 0, 0, 0},
                            {0.25, 0, 2.5, 10}, {1, 0, 10, 0}, {1, 1, 10, 10}};
    for (const Case1D& c : cases) {
      int i = 0;
      EXPECT_DOUBLE_EQ(LinearInterp1D(&c.t, x, y, &n, &i, &c.ext), c.value) << c.t << " " << c.ext;
      EXPECT_DOUBLE_EQ(LinearSlope1D(&c.t, x, y, &n, &i, &c.ext), c.slope) << c.t << " " << c.ext;
    }
  }
  {
    const double x[] = {0, 1, 3}, y[] = {0, 2, 3};
    const int n = 3;
    const Case1D cases[] = {{0, 0, 0, 2},   {0.5, 0, 1, 2},      {0.999, 0, 1.998, 2}, {1, 0, 2, 0.5},
                            {2, 0, 2.5, 0.5}, {2.999, 0, 2.9995, 0.5}, {-2, 1, -4, 2},     {-2, 0, 0, 0},
                            {5, 1, 4, 0.5}, {5, 0, 3, 0},       {3, 1, 3, 0.5}};
    for (const Case1D& c : cases) {
      int i = 0;
      EXPECT_DOUBLE_EQ(LinearInterp1D(&c.t, x, y, &n, &i, &c.ext), c.value) << c.t << " " << c.ext;
      EXPECT_DOUBLE_EQ(LinearSlope1D(&c.t, x, y, &n, &i, &c.ext), c.slope) << c.t << " " << c.ext;
    }
  }
}

TEST_F(LinearInterp, OnePointAndEmptyTables) {
  const double x[] = {2}, y[] = {7};
  const int one = 1, none = 0;
  for (int flag : {kDisconInit, kDisconCheck}) {
    SetCallFlag(flag);
    for (double t : {-5.0, 2.0, 9.0}) {
      int i = 0;
      EXPECT_EQ(LinearInterp1D(&t, x, y, &one, &i, &kExtrapolate), 7);
      EXPECT_EQ(LinearSlope1D(&t, x, y, &one, &i, &kExtrapolate), 0);
      EXPECT_EQ(i, 0) << "the kept interval is not touched";
      int j = 3;
      EXPECT_TRUE(std::isnan(LinearInterp1D(&t, nullptr, nullptr, &none, &j, &kExtrapolate)));
      EXPECT_TRUE(std::isnan(LinearSlope1D(&t, nullptr, nullptr, &none, &j, &kHold)));
      EXPECT_EQ(j, 3);
    }
  }
  EXPECT_EQ(Merged(), kDisconCheck);
}

TEST_F(LinearInterp, LockedKeepsTheIntervalAndReportsAHardChange) {
  const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
  const int n = 3;
  int i = 0;
  CheckAt(0, 1);
  const double t = 1.5;
  // tol = (y[2] - y[0]) / 1e8 = 0, and t - x[1] = 0.5.
  EXPECT_DOUBLE_EQ(LinearInterp1D(&t, x, y, &n, &i, &kHold), 1.5);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(Merged(), kDisconHard);
  CheckAt(0, 1);
  EXPECT_DOUBLE_EQ(LinearSlope1D(&t, x, y, &n, &i, &kHold), 1);
  EXPECT_EQ(Merged(), kDisconHard);
  // A normal evaluation keeps the interval as well but reports nothing.
  SetCallFlag(kDisconNormal);
  EXPECT_DOUBLE_EQ(LinearInterp1D(&t, x, y, &n, &i, &kHold), 1.5);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(Merged(), kDisconNormal);
  // The next unlocked evaluation selects afresh.
  SetCallFlag(kDisconInit);
  EXPECT_DOUBLE_EQ(LinearInterp1D(&t, x, y, &n, &i, &kHold), 0.5);
  EXPECT_EQ(i, 1);
}

TEST_F(LinearInterp, LockedChangeWithinTheToleranceIsSmooth) {
  // tol = 1e-8: a coordinate 1e-10 past the kept interval's ends.
  const double x[] = {0, 1, 2}, y[] = {0, 1, 1};
  const int n = 3;
  const double above = 1 + 1e-10, below = -1e-10, far = 1.1;
  int i = 0;
  CheckAt(0, 1);
  EXPECT_NEAR(LinearInterp1D(&above, x, y, &n, &i, &kHold), above, 1e-15);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(Merged(), kDisconSmooth);
  CheckAt(0, 1);
  EXPECT_NEAR(LinearInterp1D(&below, x, y, &n, &i, &kHold), below, 1e-20) << "the kept segment, not the held end";
  EXPECT_EQ(Merged(), kDisconSmooth);
  CheckAt(0, 1);
  LinearInterp1D(&far, x, y, &n, &i, &kHold);
  EXPECT_EQ(Merged(), kDisconHard);
  // A smooth report cannot soften a hard one.
  CheckAt(0, 1);
  LinearInterp1D(&far, x, y, &n, &i, &kHold);
  LinearInterp1D(&above, x, y, &n, &i, &kHold);
  EXPECT_EQ(Merged(), kDisconHard);
  // Inside the kept interval nothing is reported.
  CheckAt(0, 1);
  const double inside = 0.5;
  LinearInterp1D(&inside, x, y, &n, &i, &kHold);
  EXPECT_EQ(Merged(), kDisconCheck);
}

TEST_F(LinearInterp, LockedKeptIntervalOutOfRangeIsClamped) {
  const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
  const int n = 3;
  SetCallFlag(kDisconNormal);
  const double t = 2.5;
  int i = 17;
  EXPECT_DOUBLE_EQ(LinearInterp1D(&t, x, y, &n, &i, &kExtrapolate), -0.5);
  EXPECT_EQ(i, 2);
  i = -9;
  const double low = -1;
  EXPECT_DOUBLE_EQ(LinearInterp1D(&low, x, y, &n, &i, &kExtrapolate), -1);
  EXPECT_EQ(i, -1);
}

TEST_F(LinearInterp, TwoDimensional) {
  SetCallFlag(kDisconInit);
  const double xs[] = {0, 1}, ys[] = {0, 1};
  const double z[] = {0, 1, 2, 3};  // z = x + 2 y
  const int nx = 2, ny = 2;
  struct Case {
    double u, v;
    int ext;
    double value;
  };
  const Case cases[] = {{0.5, 0.5, 0, 1.5}, {1, 1, 0, 3},     {0.25, 0.75, 0, 1.75}, {2, 0.5, 1, 3},
                        {2, 0.5, 0, 2},     {0.5, 3, 1, 6.5}, {0.5, 3, 0, 2.5},      {-1, -1, 1, -3},
                        {-1, -1, 0, 0}};
  for (const Case& c : cases) {
    int ix = 0, iy = 0;
    EXPECT_DOUBLE_EQ(LinearInterp2D(&c.u, &c.v, &nx, xs, &ny, ys, z, &ix, &iy, &c.ext), c.value)
        << c.u << " " << c.v << " " << c.ext;
  }
  // One point on the first axis: u is ignored and z runs along ys.
  const double line[] = {4, 6, 10};
  const double y3[] = {0, 1, 2};
  const double x1[] = {5};
  const int one = 1, three = 3;
  for (double u : {-100.0, 5.0, 100.0}) {
    int ix = 0, iy = 0;
    const double v = 1.5;
    EXPECT_DOUBLE_EQ(LinearInterp2D(&u, &v, &one, x1, &three, y3, line, &ix, &iy, &kHold), 8);
    EXPECT_EQ(iy, 1);
    EXPECT_DOUBLE_EQ(LinearInterp2D(&v, &u, &three, y3, &one, x1, line, &iy, &ix, &kHold), 8);
  }
  int ix = 0, iy = 0;
  const int none = 0;
  const double u = 0, v = 0;
  EXPECT_TRUE(std::isnan(LinearInterp2D(&u, &v, &none, xs, &ny, ys, z, &ix, &iy, &kHold)));
}

TEST_F(LinearInterp, TwoDimensionalLockedReportsAHardChange) {
  const double xs[] = {0, 1, 2}, ys[] = {0, 1, 2};
  double z[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) z[j * 3 + i] = xs[i] * ys[j];  // bilinear: exact in every cell
  const int n = 3;
  int ix = 0, iy = 0;
  CheckAt(0, 1);
  const double u = 0.5, v = 1.5;
  EXPECT_DOUBLE_EQ(LinearInterp2D(&u, &v, &n, xs, &n, ys, z, &ix, &iy, &kHold), 0.75)
      << "the kept cell's bilinear form continued";
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(iy, 0);
  EXPECT_EQ(Merged(), kDisconHard);
  SetCallFlag(kDisconInit);
  EXPECT_DOUBLE_EQ(LinearInterp2D(&u, &v, &n, xs, &n, ys, z, &ix, &iy, &kHold), 0.75);
  EXPECT_EQ(iy, 1);
}

}  // namespace
