/*
 * Checks constant, linear and cubic splines from creation through values, derivatives and
 * integrals to reordering and release. Many tests describe a spline as a Made, let Make hand it to
 * one of three creators and pass the index to Value, Deriv, Deriv2 or Integral. Expected numbers
 * come from closed forms, hand-worked cells or SciPy reference data. Splines share one registry,
 * so an expected index such as 0 needs a registry that starts empty. Locking tests depend on call
 * order: a value under kDisconInit sets the kept cell, and later calls after CheckAt are judged
 * against it.
 */
#include "tables/splines.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tables/splinit.h"
#include "tables/spleval.h"
#include "tests/support/robust.h"
#include "tests/tables/locked_fixture.h"
#include "tests/tables/reference.h"

namespace {

// The index is k0 + n0 * (k1 + n1 * k2). With sizes 3, 4, 5 the last point (2, 3, 4) gives 2 + 9 +
// 48 = 59, the last of 60 values.
TEST(SplineIndex, FirstAxisRunsFastest) {
  const int sizes[] = {3, 4, 5};
  struct Case {
    int k[3];
    int flat;
  };
  const Case cases[] = {{{0, 0, 0}, 0}, {{1, 0, 0}, 1}, {{0, 1, 0}, 3}, {{0, 0, 1}, 12},
                        {{2, 3, 4}, 2 + 3 * 3 + 4 * 12}, {{1, 2, 3}, 1 + 3 * (2 + 4 * 3)}};
  for (const Case& c : cases) EXPECT_EQ(spl_linear_index(c.k, sizes, 3), c.flat);
  // Lies beyond the size 3 and still comes back as 7: the function computes and does not check
  // ranges.
  const int one[] = {7};
  EXPECT_EQ(spl_linear_index(one, sizes, 1), 7);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A spline described by its axes and table, made by one of the creators.
struct Made {
  // The empty initialisers let a test give just the leading fields, as in Made{axes, table,
  // codes}.
  std::vector<std::vector<double>> axes{};
  // One value per grid point, with the first axis running fastest.
  std::vector<double> table{};
  // Two codes per axis, lower end then upper end. Their meaning depends on the kind: 2 holds the
  // end value of a linear spline, sets the end slope of a cubic one and, at both ends, makes a
  // constant one cyclic.
  std::vector<int> codes{};
  // End slopes for cubic splines, two per axis like the codes.
  std::vector<double> slopes{};
  // Extrapolation of cubic splines at each end: 1 follows the end tangent, 2 continues the cubic
  // of the end cell.
  std::vector<int> ext{};
  // Nonzero makes the spline keep its cell during checked calls.
  int disc = 0;

  std::vector<int> Sizes() const {
    std::vector<int> n;
    for (const auto& a : axes) n.push_back(static_cast<int>(a.size()));
    return n;
  }
  // Creates the spline and returns its index, or -1 when refused. The letter c selects constant
  // and l linear; any other letter gives a cubic spline. The codes are passed as they are, so
  // there must be two for each axis.
  int Make(char kind) const {
    const int dim = static_cast<int>(axes.size());
    const std::vector<int> sizes = Sizes();
    std::vector<const double*> p;
    for (const auto& a : axes) p.push_back(a.data());
    std::vector<double> s = slopes;
    // Missing slopes become 0 and missing extrapolation modes 2, so most tests can leave both out.
    // Copies are filled up because the method leaves the description unchanged.
    s.resize(2 * dim, 0.0);
    std::vector<int> e = ext;
    e.resize(2 * dim, 2);
    if (kind == 'c') return csplinitnd(&dim, sizes.data(), p.data(), table.data(), codes.data(), &disc);
    if (kind == 'l') return lsplinitnd(&dim, sizes.data(), p.data(), table.data(), codes.data(), &disc);
    return splinitnd(&dim, sizes.data(), p.data(), table.data(), codes.data(), s.data(), e.data(), &disc);
  }
};

// Samples a function at every grid point in the order that the creators expect. The counters work
// like an odometer whose first wheel is the fastest: sizes 2 and 3 give (0,0), (1,0), (0,1),
// (1,1), (0,2), (1,2). Each axis needs at least one point, and there may be at most eight.
std::vector<double> Grid(const std::vector<std::vector<double>>& axes, const std::function<double(const double*)>& f) {
  std::vector<double> table;
  std::vector<size_t> k(axes.size(), 0);
  for (;;) {
    double x[8];
    for (size_t i = 0; i < axes.size(); ++i) x[i] = axes[i][k[i]];
    table.push_back(f(x));
    // Counters that reach their end go back to 0 and carry into the next axis. A carry out of the
    // last axis means that every point has been visited.
    size_t i = 0;
    while (i < axes.size() && ++k[i] == axes[i].size()) k[i++] = 0;
    if (i == axes.size()) return table;
  }
}

// The result starts as NaN, which equals nothing, so a call that reports success without writing
// fails the comparison in the test. The three helpers below rely on the same start value.
double Value(int index, const std::vector<double>& x) {
  double out = kNaN;
  EXPECT_EQ(spleval(&index, x.data(), &out), 1);
  return out;
}
double Deriv(int index, int direction, const std::vector<double>& x) {
  double out = kNaN;
  EXPECT_EQ(splevald(&index, &direction, x.data(), &out), 1);
  return out;
}
// Directions are counted from 1, as in Deriv; equal directions give the pure second derivative.
double Deriv2(int index, int a, int b, const std::vector<double>& x) {
  const int d[] = {a, b};
  double out = kNaN;
  EXPECT_EQ(splevald2(&index, d, x.data(), &out), 1);
  return out;
}
// Integrates from 0, not from the first point of the table, so the result is negative for a
// positive function and x below 0.
double Integral(int index, double x) {
  double out = kNaN;
  EXPECT_EQ(splevali(&index, &x, &out), 1);
  return out;
}

using Splines = LockedTables;

// --- Registry and refusals -------------------------------------------------

TEST_F(Splines, InvalidIndicesAreNamedByEachFunction) {
  // Index 0 is the only one in use, which makes 1 the nearest index that is too large.
  const int index = Made{{{0, 1}}, {0, 1}, {1, 1}}.Make('l');
  ASSERT_EQ(index, 0);
  const double x[] = {0.5};
  // The value 42 differs from every result of this line at 0.5, so it shows that a refused call
  // wrote nothing.
  double out = 42, many[3] = {42, 42, 42};
  const int one = 1, dirs[] = {1, 1}, point[] = {0}, axis = 0;
  // The variadic functions take one pointer for each coordinate, which is a single pointer for
  // this 1-D spline.
  const double* px = &x[0];
  using Call = std::function<int(const int*)>;
  // Each call is paired with the name that its message must contain, so a message copied from
  // another function is noticed. All other arguments are valid for the existing spline, which
  // leaves the index as the reason for refusal.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"spleval", [&](const int* i) { return spleval(i, x, &out); }},
      {"splevalv", [&](const int* i) { return splevalv(i, px, &out); }},
      {"splevald", [&](const int* i) { return splevald(i, &one, x, &out); }},
      {"splevalvd", [&](const int* i) { return splevalvd(i, &one, px, &out); }},
      {"splevalalld", [&](const int* i) { return splevalalld(i, x, many); }},
      {"splevalvalld", [&](const int* i) { return splevalvalld(i, px, &many[0]); }},
      {"splevald2", [&](const int* i) { return splevald2(i, dirs, x, &out); }},
      {"splevalvd2", [&](const int* i) { return splevalvd2(i, dirs, px, &out); }},
      {"splevalalld2", [&](const int* i) { return splevalalld2(i, x, many); }},
      {"splevalvalld2", [&](const int* i) { return splevalvalld2(i, px, &many[0]); }},
      {"splevali", [&](const int* i) { return splevali(i, x, &out); }},
      {"splreorder", [&](const int* i) { return splreorder(i, point); }},
      {"splsetpt", [&](const int* i) { return splsetpt(i, point, x); }},
      {"splxtime", [&](const int* i) { return splxtime(i, &axis, &one); }},
      {"splextrapol", [&](const int* i) { return splextrapol(i, x); }},
      {"splfree", [&](const int* i) { return splfree(i); }},
  };
  for (const auto& c : calls)
    for (int bad : {-1, 1, INT_MIN}) {
      output_.clear();
      EXPECT_EQ(c.second(&bad), 0) << c.first;
      EXPECT_EQ(output_.err(), "\n\nCall to " + c.first + " with invalid index " + std::to_string(bad) + "\n");
      EXPECT_EQ(out, 42);
      EXPECT_EQ(many[0], 42);
    }
  // None of the refused calls, splfree among them, touched the one spline that exists.
  EXPECT_EQ(GetSplineCount(), 1);
}

// Follows slot 0 through release and reuse. What a call says about a freed slot differs: spleval
// and splsetpt call the index invalid, splxtime complains about the axis, splextrapol returns 0
// silently and splreorder says that the spline is freed.
TEST_F(Splines, FreedSlotsAreRefusedAndReused) {
  const Made line{{{0, 1}}, {0, 1}, {1, 1}};
  const int a = line.Make('l'), b = line.Make('c'), c = line.Make('s');
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(splfree(&a), 1);
  EXPECT_EQ(splfree(&a), 1) << "freeing a freed spline does nothing";
  output_.clear();
  const double x[] = {0.5};
  double out = 42;
  EXPECT_EQ(spleval(&a, x, &out), 0);
  const int one = 1;
  EXPECT_EQ(splsetpt(&a, &a, x), 0);
  EXPECT_EQ(output_.err(), "\n\nCall to spleval with invalid index 0\n\n\nCall to splsetpt with invalid index 0\n");
  output_.clear();
  const int axis = 0;
  EXPECT_EQ(splxtime(&a, &axis, &one), 0);
  EXPECT_EQ(output_.err(), "\n\nCall to splxtime with invalid axis index 0\n");
  output_.clear();
  EXPECT_EQ(splextrapol(&a, x), 0);
  EXPECT_EQ(output_.err(), "");
  EXPECT_EQ(splreorder(&a, &axis), 0);
  EXPECT_EQ(output_.err(), "\n\nThe spline 0 seems to be freed.\n");
  EXPECT_EQ(out, 42);
  EXPECT_EQ(line.Make('l'), 0) << "the freed slot is reused";
  // Slot 0 is taken again and 1 and 2 are in use, so the registry grows to a fourth slot.
  EXPECT_EQ(line.Make('l'), 3);
  EXPECT_EQ(GetSplineCount(), 4);
  // Drops every slot, not just the splines in them: the count returns to 0 and numbering starts
  // again.
  splfreeall(0);
  EXPECT_EQ(GetSplineCount(), 0);
  EXPECT_EQ(line.Make('l'), 0) << "a fresh registry";
  EXPECT_EQ(GetSplineCount(), 1);
  // The end of the run releases the registry.
  KivcallAtEnd(0);
  EXPECT_EQ(GetSplineCount(), 0);
}

// One creation that must fail, with the whole text it must print.
struct Refusal {
  const char* name;
  char kind;
  Made spline;
  std::string message;
};

// Goes through the refusals for bad axes, codes, table values and extrapolation modes. Messages
// count axes and items from 1. A one-point axis may be set aside, but an empty one is refused by
// every kind tried here, and with two empty axes the first is named.
TEST_F(Splines, CreationRefusalsInOrder) {
  const std::vector<double> two = {0, 1};
  const std::vector<Refusal> cases = {
      {"monotonic", 'l', {{{0, 1, 1, 2}}, {0, 1, 2, 3}, {1, 1}},
       "\n\nSpline interpolation requires strictly monotonic x values.\n"
       "Please check items 2 and 3 (resp. 1 and 1) of axis 1.\n\n"},
      {"turning", 'c', {{two, {0, 2, 1}}, std::vector<double>(6, 1), {1, 1, 1, 1}},
       "\n\nSpline interpolation requires strictly monotonic x values.\n"
       "Please check items 2 and 3 (resp. 2 and 1) of axis 2.\n\n"},
      {"code 5", 'l', {{two, two}, {0, 1, 2, 3}, {1, 1, 5, 1}},
       "\n\nSpline interpolation requires the boundary condition indicator be in range 1 to 4.\n\n"
       "Please check the boundary conditions of axis 2.\n\n"},
      {"constant code 3", 'c', {{two}, {0, 1}, {1, 3}},
       "\n\nConstant interpolation requires the boundary condition indicator be in range 1 to 2.\n\n"
       "Please check the boundary conditions of axis 1.\n\n"},
      {"axis NaN", 's', {{two, {0, kNaN, 2}}, std::vector<double>(6, 1), {1, 1, 1, 1}},
       "\n\nNaN or Inf found in axis data.\nPlease check item 2 of axis 2.\n\n"},
      {"table Inf", 'l', {{two, two}, {0, 1, kInf, 3}, {1, 1, 1, 1}},
       "\n\nNaN or Inf found in table data.\nPlease check item 3 of table array.\n\n"},
      {"cyclic faces", 'c', {{{0, 1, 2}}, {1, 2, 3}, {2, 2}},
       "\n\nFor cyclic mode, the first and the last u values must be identical.\nCheck the values of u in direction 1\n"},
      {"linear one point", 'l', {{{5}}, {1}, {1, 1}},
       "\n\nLinear interpolation requires at least 2 data points in each direction.\nPlease check axis 1.\n\n"},
      {"cubic one point", 's', {{{5}, {1}}, {1}, {1, 1, 1, 1}},
       "\n\nCubic interpolation requires at least 2 data points in each direction.\nPlease check axis 1.\n\n"},
      {"ext mode", 's', {{two}, {0, 1}, {1, 1}, {}, {2, 3}},
       "\n\nCubic interpolation requires the extrapolation mode indicator be in range 1 to 2.\n\n"
       "Please check 'ext_mode' on axis 1.\n\n"},
      {"code 4 linear ext", 's', {{two, two}, {0, 1, 2, 3}, {1, 1, 1, 4}, {}, {2, 2, 2, 1}},
       "\n\nBoundary condition 'constant y\"' is not compatible with 'linear extrapolation' mode.\n\n"
       "Please select 'cubic extrapolation' on axis 2.\n\n"},
      {"empty axis set aside", 'l', {{two, {}}, {0, 1}, {1, 1, 1, 1}},
       "\n\nSpline interpolation requires at least 1 data point on every axis.\nPlease check axis 2.\n\n"},
      {"empty axis constant", 'c', {{{}, two}, {0, 1}, {1, 1, 1, 1}},
       "\n\nSpline interpolation requires at least 1 data point on every axis.\nPlease check axis 1.\n\n"},
      {"empty axes constant", 'c', {{two, {}, {}}, {0, 1}, {1, 1, 1, 1, 1, 1}},
       "\n\nSpline interpolation requires at least 1 data point on every axis.\nPlease check axis 2.\n\n"},
  };
  for (const Refusal& c : cases) {
    output_.clear();
    EXPECT_EQ(c.spline.Make(c.kind), -1) << c.name;
    EXPECT_EQ(output_.err(), c.message) << c.name;
  }
  // Refused creations leave at most free slots behind.
  EXPECT_EQ(Made({{two}, {0, 1}, {1, 1}}).Make('l'), 0);
}

// Two limits apply: eight axes for every kind, five for cubic splines. A dimension of 0 or below
// is refused with a text that names no function, so the three calls print the same line.
TEST_F(Splines, DimensionRefusals) {
  const int sizes[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
  const int codes[18] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int ext[18] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  const double axis[] = {0, 1};
  const double* axes[9] = {axis, axis, axis, axis, axis, axis, axis, axis, axis};
  // 2^9 values, enough for nine axes of two points, so a dimension of 9 is refused for its size
  // and not for short input.
  std::vector<double> table(512, 1.0);
  const double slopes[18] = {};
  const int disc = 0;
  for (int dim : {9, 0, -3}) {
    const std::string tail = dim == 9 ? "" : "";
    output_.clear();
    EXPECT_EQ(csplinitnd(&dim, sizes, axes, table.data(), codes, &disc), -1);
    EXPECT_EQ(lsplinitnd(&dim, sizes, axes, table.data(), codes, &disc), -1);
    EXPECT_EQ(splinitnd(&dim, sizes, axes, table.data(), codes, slopes, ext, &disc), -1);
    if (dim == 9) {
      EXPECT_EQ(output_.err(),
                "\n\nCall to csplinitnd with dim=9.\nMaximum dimension is 8.\n"
                "\n\nCall to lsplinitnd with dim=9.\nMaximum dimension is 8.\n"
                "\n\nCall to splinitnd with dim=9.\nMaximum dimension is 8.\n");
    } else {
      const std::string m = "\nThe dimension of splines must be strictly positive.\n";
      EXPECT_EQ(output_.err(), m + m + m);
    }
  }
  output_.clear();
  const int six = 6;
  EXPECT_EQ(splinitnd(&six, sizes, axes, table.data(), codes, slopes, ext, &disc), -1);
  EXPECT_EQ(output_.err(), "\n\nCall to splinitnd with dim=6.\nMaximum dimension is 5 for cubic interpolation.\n");
  output_.clear();
  const int seven = 7;
  // The third axis has one point and is set aside before the cubic limit is applied. Six axes
  // remain, still one too many, and the message gives both numbers.
  const int sizes7[] = {2, 2, 1, 2, 2, 2, 2};
  EXPECT_EQ(splinitnd(&seven, sizes7, axes, table.data(), codes, slopes, ext, &disc), -1);
  EXPECT_EQ(output_.err(),
            "\n\nCall to splinitnd with dim=7.(simplified to 6).\nMaximum dimension is 5 for cubic interpolation.\n");
  // More points than an int counts are refused before the table is read.
  output_.clear();
  const int two = 2;
  // The product is 4294967296, which would wrap to 0 in 32 bits. The axis and table pointers are
  // null, so the refusal has to come before either is read.
  const int huge[] = {65536, 65536};
  const double* none[] = {nullptr, nullptr};
  EXPECT_EQ(lsplinitnd(&two, huge, none, nullptr, codes, &disc), -1);
  EXPECT_EQ(output_.err(), "\n\nSpline tables are limited to 2147483647 points.\n");
}

// --- Creation ----------------------------------------------------------------

TEST_F(Splines, AxesOfOnePointAreSetAside) {
  // dim 3, sizes (1, 4, 1): a 1-D spline over the second axis.
  const Made m{{{7}, {0, 1, 2, 3}, {-2}}, {0, 10, 30, 20}, {1, 1, 1, 1, 1, 1}};
  // Between 10 at 1 and 30 at 2 the line gives 20 at 1.5. Past the end, code 1 continues the last
  // slope of -10 from 20 at 3, so 3.5 gives 15.
  const int index = m.Make('l');
  ASSERT_GE(index, 0);
  const SplineSpace* s = GetSplineSpace(index);
  EXPECT_EQ(s->ndim, 1);
  EXPECT_EQ(s->ndimGiven, 3);
  // The order lists the remaining axes by their given position, counted from 0: the one axis left
  // is the second.
  EXPECT_EQ(s->axisOrder[0], 1);
  for (double u : {-100.0, 7.0, 1e9})
    for (double w : {-2.0, 5.0}) {
      // The coordinates of the axes set aside have no effect, however far they lie from the single
      // point.
      EXPECT_DOUBLE_EQ(Value(index, {u, 1.5, w}), 20);
      EXPECT_DOUBLE_EQ(Value(index, {u, 3.5, w}), 15);
      std::vector<double> g(3, 42.0);
      const std::vector<double> x = {u, 0.5, w};
      EXPECT_EQ(splevalalld(&index, x.data(), g.data()), 1);
      // The gradient still has one entry per given axis, and the axes set aside get an exact 0 in
      // their own places.
      EXPECT_EQ(g, (std::vector<double>{0, 10, 0}));
      EXPECT_EQ(Deriv(index, 2, x), 10);
      EXPECT_EQ(Deriv(index, 1, x), 0);
    }
}

// Both axes are turned round, so the table is read fully backwards as well: 31, the value at (3,
// 1), comes first. The points include some outside the table, where the lower and upper ends must
// have changed places too.
TEST_F(Splines, DecreasingAxesGiveTheSameSpline) {
  const int up = Made{{{1, 2, 3}, {0, 1}}, {10, 20, 30, 11, 25, 31}, {1, 1, 1, 1}}.Make('l');
  const int down = Made{{{3, 2, 1}, {1, 0}}, {31, 25, 11, 30, 20, 10}, {1, 1, 1, 1}}.Make('l');
  const int cubicUp = Made{{{1, 2, 3}, {0, 1}}, {10, 20, 30, 11, 25, 31}, {1, 1, 1, 1}}.Make('s');
  const int cubicDown = Made{{{3, 2, 1}, {1, 0}}, {31, 25, 11, 30, 20, 10}, {1, 1, 1, 1}}.Make('s');
  for (double x : {0.5, 1.0, 1.7, 2.5, 3.0, 4.0})
    for (double y : {-0.5, 0.0, 0.3, 1.0}) {
      EXPECT_DOUBLE_EQ(Value(up, {x, y}), Value(down, {x, y})) << x << " " << y;
      EXPECT_NEAR(Value(cubicUp, {x, y}), Value(cubicDown, {x, y}), 1e-12) << x << " " << y;
    }
  const int line = Made{{{3, 2, 1}}, {30, 20, 10}, {1, 1}}.Make('l');
  EXPECT_DOUBLE_EQ(Value(line, {1.5}), 15);
}

TEST_F(Splines, OneDimensionalTablesAreCompressed) {
  // Steps need a point just where the value changes, so 1 and 3 are dropped. Past the last kept
  // point the 7 is held, as it would be with all four points.
  const int c = Made{{{0, 1, 2, 3}}, {5, 5, 7, 7}, {1, 1}}.Make('c');
  const SplineSpace* s = GetSplineSpace(c);
  EXPECT_EQ(s->axes[0], (std::vector<double>{0, 2}));
  EXPECT_EQ(s->values, (std::vector<double>{5, 7}));
  EXPECT_EQ(s->sizes[0], 2);
  // The point (1, 1) lies on the line from (0, 0) to (2, 2) and goes. The one at 2 stays, because
  // the slope changes there from 1 to 3.
  const int l = Made{{{0, 1, 2, 3}}, {0, 1, 2, 5}, {1, 1}}.Make('l');
  s = GetSplineSpace(l);
  EXPECT_EQ(s->axes[0], (std::vector<double>{0, 2, 3}));
  EXPECT_EQ(s->values, (std::vector<double>{0, 2, 5}));
  for (double x : {-1.0, 0.5, 1.5, 2.5, 4.0}) EXPECT_DOUBLE_EQ(Value(l, {x}), x <= 2 ? x : 2 + 3 * (x - 2));
  // A cyclic constant axis keeps its last point: it closes the period.
  const int p = Made{{{0, 1, 2, 3}}, {4, 5, 4, 4}, {2, 2}}.Make('c');
  EXPECT_EQ(GetSplineSpace(p)->sizes[0], 4);
  // The period is 3, so 3.5 falls on 0.5 in the first step, while 4.5 and -1.5 both fall on 1.5 in
  // the second.
  EXPECT_EQ(Value(p, {3.5}), 4);
  EXPECT_EQ(Value(p, {4.5}), 5);
  EXPECT_EQ(Value(p, {-1.5}), 5);
  // An upper end that is not held (code 2, stored 3, under a lower code 1)
  // continues the last cell: 4 on [0, 1), 5 from 1 on; compression must not
  // change that.
  const int q = Made{{{0, 1, 2}}, {4, 5, 5}, {1, 2}}.Make('c');
  for (double x : {-1.0, 0.5, 1.0, 1.5, 2.0, 2.5, 9.0}) EXPECT_EQ(Value(q, {x}), x < 1 ? 4 : 5) << x;
  // The last value, 7, is never returned: from 3 on the last cell goes on with its 5. Dropping the
  // point at 3 or at 1 would change a result.
  const int r = Made{{{0, 1, 2, 3}}, {4, 5, 5, 7}, {1, 2}}.Make('c');
  for (double x : {0.5, 1.5, 2.5, 3.0, 4.0}) EXPECT_EQ(Value(r, {x}), x < 1 ? 4 : 5) << x;
}

TEST_F(Splines, CubicCodeFourNeedsCubicExtrapolation) {
  // The counterpart of the refused case with linear extrapolation: code 4 at both ends is accepted
  // when both modes are 2.
  EXPECT_GE(Made({{{0, 1, 2}}, {0, 1, 0}, {4, 4}, {}, {2, 2}}).Make('s'), 0);
}

// --- Evaluation ---------------------------------------------------------------

struct Point {
  double x, value, slope;
};

// Shows what the end codes do. For a linear spline code 1 continues the end line, code 2 holds the
// end value and code 3 at both ends repeats the table; a constant spline holds its end steps under
// code 1.
TEST_F(Splines, LinearAndConstantEnds) {
  const int held = Made{{{0, 1, 2}}, {0, 10, 30}, {1, 2}}.Make('l');
  const int cyclic = Made{{{0, 1, 2}}, {0, 10, 0}, {3, 3}}.Make('l');
  const int steps = Made{{{0, 1, 2}}, {4, 5, 6}, {1, 1}}.Make('c');
  // The upper end is held, so the slope is already 0 at the end point 2 itself. Below 0 the first
  // line continues: -10 at -1.
  const Point heldCases[] = {{3, 30, 0}, {-1, -10, 10}, {0.5, 5, 10}, {1.5, 20, 20}, {2, 30, 0}};
  for (const Point& p : heldCases) {
    EXPECT_DOUBLE_EQ(Value(held, {p.x}), p.value) << p.x;
    EXPECT_DOUBLE_EQ(Deriv(held, 1, {p.x}), p.slope) << p.x;
  }
  // The period is 2: 2.5, 4.5, -1.5 and 0.5 fall on 0.5, and -0.5 falls on 1.5. Both places have
  // the value 5.
  for (double x : {2.5, -0.5, 4.5, -1.5, 0.5}) EXPECT_DOUBLE_EQ(Value(cyclic, {x}), 5) << x;
  // A step takes the value of its left point, and a point belongs to the step that it starts: 0.99
  // gives 4 and 1 gives 5.
  const Point stepCases[] = {{-3, 4, 0}, {0, 4, 0}, {0.99, 4, 0}, {1, 5, 0}, {1.5, 5, 0}, {2, 6, 0}, {9, 6, 0}};
  for (const Point& p : stepCases) EXPECT_EQ(Value(steps, {p.x}), p.value) << p.x;
  // A constant spline has no slope: nothing written, result 0, no message.
  double out = 42;
  const int one = 1;
  const double x = 0.5;
  output_.clear();
  EXPECT_EQ(splevald(&steps, &one, &x, &out), 0);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(output_.err(), "");
  // The second derivative behaves differently from the first: the call succeeds and writes 0.
  EXPECT_EQ(Deriv2(steps, 1, 1, {0.5}), 0);
}

TEST_F(Splines, DirectionsAreChecked) {
  const int index = Made{{{0, 1}, {0, 1}}, {0, 1, 2, 4}, {1, 1, 1, 1}}.Make('l');
  const double x[] = {0.5, 0.5};
  double out = 42;
  // The nearest values outside the two valid directions, 1 and 2.
  for (int bad : {0, 3}) {
    output_.clear();
    EXPECT_EQ(splevald(&index, &bad, x, &out), 0);
    EXPECT_EQ(splevalvd(&index, &bad, &x[0], &x[1], &out), 0);
    // One bad direction in each place, since the message has to tell the first from the second.
    const int first[] = {bad, 1}, second[] = {1, bad};
    EXPECT_EQ(splevald2(&index, first, x, &out), 0);
    EXPECT_EQ(splevald2(&index, second, x, &out), 0);
    EXPECT_EQ(splevalvd2(&index, first, &x[0], &x[1], &out), 0);
    EXPECT_EQ(splevalvd2(&index, second, &x[0], &x[1], &out), 0);
    const std::string b = std::to_string(bad);
    EXPECT_EQ(output_.err(), "\n\nCall to splevald with invalid direction " + b + "\n" +
                                 "\n\nCall to splevalvd with invalid direction " + b + "\n" +
                                 "\n\nCall to splevald2 with invalid first direction : " + b + "\n" +
                                 "\n\nCall to splevald2 with invalid second direction : " + b + "\n" +
                                 "\n\nCall to splevalvd2 with invalid first direction : " + b + "\n" +
                                 "\n\nCall to splevalvd2 with invalid second direction : " + b + "\n");
    EXPECT_EQ(out, 42);
  }
}

TEST_F(Splines, VariadicFormsMatchTheArrayForms) {
  // f = 1 + 2x + 3y + 4xy on one bilinear cell.
  const int index = Made{{{0, 1}, {0, 2}}, {1, 3, 7, 17}, {1, 1, 1, 1}}.Make('l');
  // Each coordinate of the variadic forms is passed by its address, in axis order, followed by the
  // addresses of the results.
  const double u = 0.25, v = 0.5;
  const double x[] = {u, v};
  double value = 0, d = 0, g[2] = {}, h[3] = {42, 42, 42}, a = 0, b = 0, h11 = 42, h12 = 42, h22 = 42;
  EXPECT_EQ(splevalv(&index, &u, &v, &value), 1);
  EXPECT_DOUBLE_EQ(value, 1 + 0.5 + 1.5 + 0.5);
  const int two = 2;
  EXPECT_EQ(splevalvd(&index, &two, &u, &v, &d), 1);
  EXPECT_DOUBLE_EQ(d, 3 + 4 * u);
  EXPECT_EQ(splevalvalld(&index, &u, &v, &a, &b), 1);
  EXPECT_EQ(splevalalld(&index, x, g), 1);
  EXPECT_DOUBLE_EQ(a, 2 + 4 * v);
  EXPECT_DOUBLE_EQ(b, 3 + 4 * u);
  // Compared exactly: both forms must arrive at the same bits, not just at close values.
  EXPECT_EQ(a, g[0]);
  EXPECT_EQ(b, g[1]);
  EXPECT_EQ(splevalvalld2(&index, &u, &v, &h11, &h12, &h22), 1);
  EXPECT_EQ(splevalalld2(&index, x, h), 1);
  EXPECT_EQ(h11, 0);
  EXPECT_DOUBLE_EQ(h12, 4);
  EXPECT_EQ(h22, 0);
  EXPECT_EQ(h[0], h11);
  EXPECT_EQ(h[1], h12);
  EXPECT_EQ(h[2], h22);
  // The directions are given in falling order, and the mixed derivative is the same 4.
  const int dirs[] = {2, 1};
  double mixed = 0;
  EXPECT_EQ(splevalvd2(&index, dirs, &u, &v, &mixed), 1);
  EXPECT_DOUBLE_EQ(mixed, 4);
  EXPECT_EQ(Deriv2(index, 1, 1, {u, v}), 0);
}

// An integral exists for 1-D splines that are not cubic. Marking a time axis never fails for a
// cyclic axis, but has no effect on it.
TEST_F(Splines, IntegralAndTimeRefusals) {
  const int plane = Made{{{0, 1}, {0, 1}}, {0, 1, 2, 3}, {1, 1, 1, 1}}.Make('l');
  const int cubic = Made{{{0, 1, 2}}, {0, 1, 0}, {1, 1}}.Make('s');
  const int cyclic = Made{{{0, 1, 2}}, {0, 1, 0}, {3, 3}}.Make('l');
  double out = 42;
  const double x = 1;
  output_.clear();
  EXPECT_EQ(splevali(&plane, &x, &out), 0);
  EXPECT_EQ(splevali(&cubic, &x, &out), 0);
  EXPECT_EQ(output_.err(),
            "\n\nCall to splevali with spline of dimension greater than 1.\n\n\nCall to splevali for cubic spline.\n");
  EXPECT_EQ(out, 42);
  output_.clear();
  // splxtime counts axes from 0, so 1 is already outside for the 1-D cubic spline.
  const int on = 1, zero = 0, bad = 1;
  EXPECT_EQ(splxtime(&cyclic, &zero, &on), 1);
  EXPECT_EQ(GetSplineSpace(cyclic)->timeAxis[0], 0) << "a cyclic axis stays unmarked";
  EXPECT_EQ(splxtime(&cubic, &zero, &on), 1);
  EXPECT_EQ(GetSplineSpace(cubic)->timeAxis[0], 1);
  EXPECT_EQ(splxtime(&cubic, &bad, &on), 0);
  EXPECT_EQ(output_.err(), "\n\nCall to splxtime with invalid axis index 1\n");
}

TEST_F(Splines, ExtrapolationReport) {
  const int index = Made{{{0, 1}}, {0, 1}, {1, 1}}.Make('l');
  SetCallFlag(kDisconInit);
  // The result is 1 only when the coordinate arrives on a new outer side: 2 reports, 3 on the same
  // side does not, and -1 reports again because it lies below. Coming back inside reports nothing,
  // and the end point 1 counts as inside.
  const double cases[][2] = {{0.5, 0}, {2, 1}, {3, 0}, {-1, 1}, {-2, 0}, {0.5, 0}, {1, 0}, {1.5, 1}};
  for (const auto& c : cases) EXPECT_EQ(splextrapol(&index, &c[0]), c[1]) << c[0];
  // Locked: the state stays and a coordinate on another side is reported.
  CheckAt(0, 1);
  // The kept state is above the table, from the last case at 1.5. A coordinate of 7 agrees with
  // it, 0.5 does not. Both calls return 0, so the flag is the place where the change shows.
  const double inside = 0.5, beyond = 7;
  EXPECT_EQ(splextrapol(&index, &beyond), 0);
  EXPECT_EQ(Merged(), kDisconCheck);
  EXPECT_EQ(splextrapol(&index, &inside), 0);
  EXPECT_EQ(Merged(), kDisconHard);
  // The step inside was reported but not taken over.
  EXPECT_EQ(GetSplineSpace(index)->rangeState[0], 1);
}

// The new value 6 at the last point makes 2 the middle of a line from 2 to 6, so the value there
// is 4. The integral over [1, 3] grows from 4 to 8, which would be missed if sums kept from
// creation were not renewed.
TEST_F(Splines, SetPointChangesTheTable) {
  const int index = Made{{{0, 1, 3}}, {0, 2, 2}, {1, 1}}.Make('l');
  EXPECT_DOUBLE_EQ(Value(index, {2}), 2);
  EXPECT_DOUBLE_EQ(Integral(index, 3), 1 + 4);
  // Grid points are counted from 0 on each axis.
  const int point[] = {2};
  const double value = 6;
  EXPECT_EQ(splsetpt(&index, point, &value), 1);
  EXPECT_DOUBLE_EQ(Value(index, {2}), 4);
  EXPECT_DOUBLE_EQ(Integral(index, 3), 1 + 8) << "the integrals follow the table";
  output_.clear();
  for (int bad : {-1, 3}) {
    const int p[] = {bad};
    EXPECT_EQ(splsetpt(&index, p, &value), 0);
  }
  const int cubic = Made{{{0, 1}}, {0, 1}, {1, 1}}.Make('s');
  // Index 2 lies outside this two-point table as well, but the message is about the cubic kind:
  // that is looked at first.
  EXPECT_EQ(splsetpt(&cubic, point, &value), 0);
  EXPECT_EQ(output_.err(),
            "\n\nCall to splsetpt with point index -1 outside 0 to 2 on axis 1.\n"
            "\n\nCall to splsetpt with point index 3 outside 0 to 2 on axis 1.\n"
            "\n\nCall to splsetpt for cubic spline.\n");
  EXPECT_DOUBLE_EQ(Value(index, {2}), 4);
}

// A spline with its known integrals, each measured from 0.
struct IntegralCase {
  const char* name;
  char kind;
  Made spline;
  std::vector<std::pair<double, double>> values;  // x, integral from 0 to x
};

TEST_F(Splines, IntegralsInClosedForm) {
  // Where a table starts after 0, the part before it counts with the extended end: the offset
  // table holds 1 below 2, which adds 2 before its own 4, and at 5 the held 3 adds 3 more. Cyclic
  // tables add whole periods: 7 is three periods of 2 and then 1 for the rising half.
  const std::vector<IntegralCase> cases = {
      {"constant line", 'l', {{{1, 2}}, {2, 2}, {1, 1}}, {{2, 4}, {0.5, 1}, {-1, -2}}},
      // y = 1 + 2x on [0, 1], 3 - (x - 1) / 2 on [1, 3], extrapolated beyond.
      {"trapezoids", 'l', {{{0, 1, 3}}, {1, 3, 2}, {1, 1}}, {{1, 2}, {3, 2 + 5}, {0.5, 0.75}, {-1, 0}, {5, 7 + 3}}},
      {"held", 'l', {{{0, 1, 3}}, {1, 3, 2}, {2, 2}}, {{-1, -1}, {5, 7 + 4}, {2, 2 + 2.75}}},
      {"offset table", 'l', {{{2, 4}}, {1, 3}, {2, 2}}, {{1, 1}, {3, 2 + 1.5}, {5, 2 + 4 + 3}}},
      {"steps", 'c', {{{0, 1, 2}}, {4, 5, 6}, {1, 1}}, {{1, 4}, {1.5, 6.5}, {2, 9}, {3, 15}, {-1, -4}}},
      {"steps after 0", 'c', {{{1, 2, 4}}, {4, 5, 6}, {1, 1}}, {{1, 4}, {3, 4 + 4 + 5}, {5, 4 + 4 + 10 + 6}}},
      // One period of y = 2x, 4 - 2x on [0, 2] holds 2.
      {"periods", 'l', {{{0, 1, 2}}, {0, 2, 0}, {3, 3}}, {{7, 7}, {2, 2}, {-1, -1}, {-4, -4}, {3, 3}}},
      {"periodic steps", 'c', {{{-1, 0, 1}}, {1, 3, 1}, {2, 2}}, {{1, 3}, {2, 3 + 1}, {5, 2 * 4 + 3}, {-1, -1}}},
      // The upper end is not held: the last cell's 5 goes on past 2.
      {"steps continued", 'c', {{{0, 1, 2}}, {4, 5, 6}, {1, 2}}, {{2, 9}, {3, 9 + 5}, {4.5, 9 + 12.5}}},
      {"compressed steps continued", 'c', {{{0, 1, 2}}, {4, 5, 5}, {1, 2}}, {{1.5, 6.5}, {2, 9}, {3, 14}}},
  };
  for (const IntegralCase& c : cases) {
    const int index = c.spline.Make(c.kind);
    ASSERT_GE(index, 0) << c.name;
    for (const auto& v : c.values) EXPECT_NEAR(Integral(index, v.first), v.second, 1e-13) << c.name << " " << v.first;
  }
}

// The modes are cubic below the table and linear above it, so one spline shows both. Above, value
// and slope at 2 fix the line.
TEST_F(Splines, CubicLinearExtrapolationAlongTheEndTangent) {
  const std::vector<double> x = {0, 0.5, 1.5, 2};
  std::vector<double> y;
  for (double v : x) y.push_back(std::sin(v));
  const int index = Made{{x}, y, {1, 1}, {}, {2, 1}}.Make('s');
  const double end = Value(index, {2}), slope = Deriv(index, 1, {2});
  for (double d : {0.5, 1.0, 3.0}) {
    EXPECT_NEAR(Value(index, {2 + d}), end + slope * d, 1e-14);
    EXPECT_DOUBLE_EQ(Deriv(index, 1, {2 + d}), slope);
    EXPECT_EQ(Deriv2(index, 1, 1, {2 + d}), 0);
  }
  // Below the table the end cell's cubic continues.
  const double below = Value(index, {-0.25});
  // The tangent would give exactly the value subtracted from here, so a difference shows that the
  // lower end is not extended as a straight line.
  EXPECT_NE(below, Value(index, {0}) - 0.25 * Deriv(index, 1, {0}));
  EXPECT_NE(Deriv2(index, 1, 1, {-0.25}), 0);
}

// Two cubic polynomials with their first and second derivatives. A cubic spline that is given the
// exact end slopes reproduces a cubic, so these serve as exact answers for values, slopes and
// curvature.
double P(double x) { return 1 + 2 * x - x * x + 0.5 * x * x * x; }
double DP(double x) { return 2 - 2 * x + 1.5 * x * x; }
double D2P(double x) { return -2 + 3 * x; }
double R(double z) { return z * z - 0.2 * z * z * z; }
double DR(double z) { return 2 * z - 0.6 * z * z; }
double D2R(double z) { return 2 - 1.2 * z; }

TEST_F(Splines, SetAsideAxisInGradientAndHessian) {
  // Sizes (5, 1, 4): f = P(x) + R(z) with exact end slopes.
  const std::vector<std::vector<double>> axes = {{-1, -0.3, 0.4, 1.6, 2}, {3}, {-2, -1, 0.5, 1}};
  // Code 2 fixes the slope at both ends of the first and third axes; the middle axis has one
  // point, and its slopes are just place holders that keep the pairs aligned.
  const Made m{axes, Grid(axes, [](const double* v) { return P(v[0]) + R(v[2]); }), {2, 2, 1, 1, 2, 2},
               {DP(-1), DP(2), 0, 0, DR(-2), DR(1)}};
  const int index = m.Make('s');
  ASSERT_GE(index, 0);
  EXPECT_EQ(GetSplineSpace(index)->ndim, 2);
  robust::Rng rng{3};
  for (int trial = 0; trial < 10; ++trial) {
    const double u = -1 + 3 * (rng.Next() / 4294967296.0), w = -2 + 3 * (rng.Next() / 4294967296.0);
    // The middle coordinate is far from the only point, 3, and must not matter.
    const std::vector<double> x = {u, 99, w};
    EXPECT_NEAR(Value(index, x), P(u) + R(w), 1e-12);
    std::vector<double> g(3, 42.0), h(6, 42.0);
    EXPECT_EQ(splevalalld(&index, x.data(), g.data()), 1);
    EXPECT_NEAR(g[0], DP(u), 1e-11);
    EXPECT_EQ(g[1], 0);
    EXPECT_NEAR(g[2], DR(w), 1e-11);
    EXPECT_EQ(splevalalld2(&index, x.data(), h.data()), 1);
    // Packed (1,1), (1,2), (1,3), (2,2), (2,3), (3,3).
    EXPECT_NEAR(h[0], D2P(u), 1e-10);
    // Entries that involve the axis set aside are exactly 0. The mixed entry of the two real axes
    // is computed and so is compared with a tolerance.
    EXPECT_EQ(h[1], 0);
    EXPECT_NEAR(h[2], 0, 1e-10);
    EXPECT_EQ(h[3], 0);
    EXPECT_EQ(h[4], 0);
    EXPECT_NEAR(h[5], D2R(w), 1e-10);
    EXPECT_EQ(Deriv(index, 2, x), 0);
    EXPECT_EQ(Deriv2(index, 2, 3, x), 0);
    EXPECT_NEAR(Deriv2(index, 3, 3, x), D2R(w), 1e-10);
  }
}

// Reordering changes how the spline is stored, not what the caller sees: coordinates keep their
// given order, and values before and after must agree for all three kinds.
TEST_F(Splines, ReorderKeepsValues) {
  const std::vector<std::vector<double>> a2 = {{0, 0.5, 2}, {-1, 0, 1, 3}};
  const std::vector<std::vector<double>> a3 = {{4}, {0, 1, 2, 3}, {0, 0.5, 1, 1.5, 2}};
  auto f = [](const double* v) { return std::sin(v[0]) * std::cos(0.7 * v[1]) + 0.1 * v[0] * v[1]; };
  auto f3 = [](const double* v) { return std::sin(v[1]) * std::cos(0.7 * v[2]) + 0.1 * v[1] * v[2]; };
  struct Case {
    char kind;
    std::vector<std::vector<double>> axes;
    std::function<double(const double*)> f;
  };
  const std::vector<Case> cases = {{'l', a2, f}, {'s', a2, f}, {'c', a2, f}, {'l', a3, f3}, {'s', a3, f3}};
  for (const Case& c : cases) {
    const int dim = static_cast<int>(c.axes.size());
    const int index = Made{c.axes, Grid(c.axes, c.f), std::vector<int>(2 * dim, 1)}.Make(c.kind);
    ASSERT_GE(index, 0);
    robust::Rng rng{11};
    std::vector<std::vector<double>> points;
    std::vector<double> before;
    for (int k = 0; k < 12; ++k) {
      std::vector<double> x;
      // The range reaches past the table on some axes, so extrapolation is compared as well.
      for (int i = 0; i < dim; ++i) x.push_back(-0.5 + 4 * (rng.Next() / 4294967296.0));
      points.push_back(x);
      before.push_back(Value(index, x));
    }
    // The order covers the axes that remain, counted from 0. The cases with three given axes have
    // one set aside, so they too take two entries.
    const int swap[] = {1, 0};
    EXPECT_EQ(splreorder(&index, swap), 1);
    for (size_t k = 0; k < points.size(); ++k)
      EXPECT_NEAR(Value(index, points[k]), before[k], 1e-12) << c.kind << " " << dim << " " << k;
    const SplineSpace* s = GetSplineSpace(index);
    // The two arrays are inverses of each other and have to be changed together.
    EXPECT_EQ(s->axisPosition[s->axisOrder[0]], 0);
    EXPECT_EQ(s->axisPosition[s->axisOrder[1]], 1);
  }
  const int index = Made{a2, Grid(a2, f), {1, 1, 1, 1}}.Make('l');
  output_.clear();
  // One order names an axis twice and the other names an axis that does not exist; a sum or range
  // check alone would not catch both.
  const int repeated[] = {0, 0}, outside[] = {0, 2};
  EXPECT_EQ(splreorder(&index, repeated), 0);
  EXPECT_EQ(splreorder(&index, outside), 0);
  const std::string m = "\n\nCall to splreorder with an order that is not a permutation of 0 to 1.\n";
  EXPECT_EQ(output_.err(), m + m);
}

TEST_F(Splines, ReorderMovesTheKeptState) {
  const std::vector<std::vector<double>> axes = {{0, 1, 2}, {0, 1, 2, 3}};
  const int index = Made{axes, Grid(axes, [](const double* v) { return v[0] + 10 * v[1]; }), {1, 1, 1, 1}, {}, {},
                         1}
                        .Make('l');
  SetCallFlag(kDisconInit);
  // The point lies in cell 0 of the first axis and cell 2 of the second; these are the cells kept
  // from here on.
  EXPECT_DOUBLE_EQ(Value(index, {0.5, 2.5}), 25.5);
  const int swap[] = {1, 0};
  ASSERT_EQ(splreorder(&index, swap), 1);
  const SplineSpace* s = GetSplineSpace(index);
  // Kept cells are stored in the reordered sequence. If they had stayed behind, the second axis
  // would be held in cell 0, and the locked call below would report a change.
  EXPECT_EQ(s->keptState[0], 2);
  EXPECT_EQ(s->keptState[1], 0);
  // Locked inside the same cells: nothing to report.
  CheckAt(0, 1);
  EXPECT_DOUBLE_EQ(Value(index, {0.6, 2.6}), 26.6);
  EXPECT_EQ(Merged(), kDisconCheck);
}

// --- Branch locking ------------------------------------------------------------

TEST_F(Splines, LockedStepAcrossACellKeepsItAndReportsOnce) {
  // y = x on [0, 1], then steeper: the kept cell continues as y = x.
  const int index = Made{{{0, 1, 2, 3}}, {0, 1, 3, 6}, {1, 1}, {}, {}, 1}.Make('l');
  // Under this flag the cell follows the coordinate and is remembered: 0.5 selects cell 0.
  SetCallFlag(kDisconInit);
  EXPECT_DOUBLE_EQ(Value(index, {0.5}), 0.5);
  CheckAt(0, 1);
  // Cell 1 would give 1 + 2 * 0.5 = 2. The kept cell gives 1.5, and the call reports that the
  // coordinate has left it.
  EXPECT_DOUBLE_EQ(Value(index, {1.5}), 1.5);
  EXPECT_EQ(Merged(), kDisconHard);
  EXPECT_DOUBLE_EQ(Deriv(index, 1, {1.5}), 1);
  // Still cell 0 at 2.5, but nothing is reported under this flag.
  SetCallFlag(kDisconNormal);
  EXPECT_DOUBLE_EQ(Value(index, {2.5}), 2.5);
  EXPECT_EQ(Merged(), kDisconNormal);
  SetCallFlag(kDisconInit);
  // Following is allowed again, and the value jumps to the true 2.
  EXPECT_DOUBLE_EQ(Value(index, {1.5}), 2);
  // Without locking the cell follows the coordinate.
  const int free = Made{{{0, 1, 2, 3}}, {0, 1, 3, 6}, {1, 1}}.Make('l');
  // The last field is left at 0 here, so even a checked call goes to the new cell and has nothing
  // to report.
  EXPECT_DOUBLE_EQ(Value(free, {0.5}), 0.5);
  CheckAt(0, 1);
  EXPECT_DOUBLE_EQ(Value(free, {1.5}), 2);
  EXPECT_EQ(Merged(), kDisconCheck);
}

TEST_F(Splines, TimeAxisCrossingIsATimeEvent) {
  // With the axis marked as time, leaving the kept cell is reported with the moment of the
  // crossing: between 0.5 and 1.5 that is the grid point 1. The value still comes from the kept
  // cell.
  const int index = Made{{{0, 1, 2, 3}}, {0, 1, 3, 6}, {2, 2}, {}, {}, 1}.Make('l');
  const int axis = 0, on = 1;
  ASSERT_EQ(splxtime(&index, &axis, &on), 1);
  SetCallFlag(kDisconInit);
  Value(index, {0.5});
  CheckAt(0.5, 1.5);
  EXPECT_DOUBLE_EQ(Value(index, {1.5}), 1.5);
  EXPECT_EQ(Merged(), kDisconTimeHard);
  EXPECT_EQ(GetTimeDiscon(), 1);
  // Below the first point there is no grid point to cross: a change.
  CheckAt(-1, 0);
  // Code 2 would hold 0 here; the kept first cell continues as y = x instead.
  EXPECT_DOUBLE_EQ(Value(index, {-0.5}), -0.5);
  EXPECT_EQ(Merged(), kDisconHard);
}

TEST_F(Splines, LockedCubicValueAndSecondDerivativeAgreeOnTheKeptCell) {
  // Natural spline through (0, 0), (1, 1), (2, -1), (3, 2): with h = 1 the
  // rows M0 + 4 M1 + M2 = 6 (-2 - 1) and M1 + 4 M2 + M3 = 6 (3 + 2), M0 = M3 = 0,
  // give M1 = -34/5 and M2 = 46/5. At 1.5 (cell 1, A = B = 1/2) the value is
  // (A (A^2 - 1) M1 + B (B^2 - 1) M2) / 6 = -0.15 and the second derivative
  // (M1 + M2) / 2 = 1.2; cell 1 continued to 2.5 has M1 + 1.5 (M2 - M1) = 17.2
  // where cell 2 has 4.6. A second axis of two points along which the table
  // is constant gives the same bicubic (chord slopes 0 along it).
  const std::vector<double> x = {0, 1, 2, 3}, y = {0, 1, -1, 2};
  const double m1 = -34.0 / 5, m2 = 46.0 / 5;
  const Made line{{x}, y, {1, 1}, {}, {}, 1};
  std::vector<double> twice = y;
  // The table is written twice in a row, once for each point of the second axis, since the first
  // axis runs fastest.
  twice.insert(twice.end(), y.begin(), y.end());
  const Made plane{{x, {0, 1}}, twice, {1, 1, 1, 1}, {}, {}, 1};
  for (const Made* m : {&line, &plane}) {
    const int index = m->Make('s');
    const int n = m == &line ? 1 : 2;
    // Turns the 1-D coordinate into a point of the spline under test; the 0.25 on the second axis
    // has no influence because the table is constant along it.
    auto at = [&](double v) { return n == 1 ? std::vector<double>{v} : std::vector<double>{v, 0.25}; };
    auto hessian = [&](double v) {
      std::vector<double> h(3, kNaN);
      const std::vector<double> p = at(v);
      EXPECT_EQ(splevalalld2(&index, p.data(), h.data()), 1);
      return h[0];
    };
    SetCallFlag(kDisconInit);
    // Starts with cell 0 kept, so the checks after it show that a cubic value call moves on to
    // cell 1.
    Value(index, at(0.5));
    CheckAt(0, 1);
    EXPECT_NEAR(Value(index, at(1.5)), -0.15, 1e-14) << n;
    EXPECT_NEAR(Deriv2(index, 1, 1, at(1.5)), (m1 + m2) / 2, 1e-13) << n;
    EXPECT_NEAR(hessian(1.5), (m1 + m2) / 2, 1e-13) << n;
    EXPECT_EQ(Merged(), kDisconCheck) << n << ": the value call's cell is the kept one";
    // A second derivative alone keeps the cell and reports the step out.
    EXPECT_NEAR(Deriv2(index, 1, 1, at(2.5)), m1 + 1.5 * (m2 - m1), 1e-12) << n;
    EXPECT_EQ(Merged(), kDisconHard) << n;
    CheckAt(1, 2);
    EXPECT_NEAR(hessian(2.5), m1 + 1.5 * (m2 - m1), 1e-12) << n;
    EXPECT_EQ(Merged(), kDisconHard) << n;
    // A slope call moves the kept cell as a value call does.
    CheckAt(2, 3);
    // Moves the kept cell from 1 to 2. The second derivative at the middle of cell 2 is then (M2 +
    // 0) / 2 = 4.6, and no change is reported.
    Deriv(index, 1, at(2.5));
    EXPECT_NEAR(Deriv2(index, 1, 1, at(2.5)), m2 / 2, 1e-13) << n;
    EXPECT_EQ(Merged(), kDisconCheck) << n;
  }
}

// On a cyclic axis the period index is kept together with the cell. Otherwise 2.5 would wrap to
// 0.5 while the last cell is kept, and the result would be neither the continued line nor the true
// value.
TEST_F(Splines, LockedPeriodIndexOnACyclicAxis) {
  // The same step shifted by whole periods of 2, into every period index,
  // -2 too; also behind a first axis of one point that is set aside.
  const Made plain{{{0, 1, 2}}, {0, 2, 0}, {3, 3}, {}, {}, 1};
  const Made behind{{{7}, {0, 1, 2}}, {0, 2, 0}, {1, 1, 3, 3}, {}, {}, 1};
  for (const Made* m : {&plain, &behind})
    for (int period : {0, -1, -2, -3, 4}) {
      const int index = m->Make('l');
      const double shift = 2.0 * period;
      auto at = [&](double x) { return m == &plain ? std::vector<double>{x} : std::vector<double>{7, x}; };
      SetCallFlag(kDisconInit);
      // The last cell is y = 4 - 2x, which gives 1 at 1.5; shifting by whole periods must not
      // change that. At 2.5 the same line gives the -1 expected below.
      EXPECT_DOUBLE_EQ(Value(index, at(1.5 + shift)), 1) << period;
      CheckAt(0, 1);
      // Past the period the kept one continues: the last cell's line at 2.5.
      EXPECT_DOUBLE_EQ(Value(index, at(2.5 + shift)), -1) << period;
      EXPECT_EQ(Merged(), kDisconHard) << period;
      // Once following is allowed, 2.5 wraps to 0.5 in the next period, where the rising line
      // gives 1.
      SetCallFlag(kDisconInit);
      EXPECT_DOUBLE_EQ(Value(index, at(2.5 + shift)), 1) << period;
    }
}

// --- Robustness of the mends ---------------------------------------------------

TEST_F(Splines, ExtremeCoordinatesEndEveryWrap) {
  // Bringing a coordinate into the period must come to an end for any input, including values so
  // large that adding one period no longer changes them, infinities and NaN.
  const int linear = Made{{{0, 1, 2}}, {0, 2, 0}, {3, 3}, {}, {}, 1}.Make('l');
  const int steps = Made{{{0, 1, 2}}, {1, 2, 1}, {2, 2}, {}, {}, 1}.Make('c');
  const int cubic = Made{{{0, 1, 2}}, {0, 2, 0}, {3, 3}}.Make('s');
  const int point = Made{{{5}}, {3}, {2, 2}, {}, {}, 1}.Make('c');
  const int plane = Made{{{0, 1, 2}, {0, 1}}, {0, 1, 0, 1, 2, 1}, {3, 3, 1, 1}, {}, {}, 1}.Make('s');
  ASSERT_GE(point, 0);
  // Both flags are tried, because a checked call works with the kept cell and period and an
  // initial one finds them anew.
  for (int flag : {kDisconInit, kDisconCheck})
    for (double x : {1e300, -1e300, 3e9, -7e12, kInf, -kInf, kNaN, 1e-300}) {
      SetCallFlag(flag);
      for (int index : {linear, steps, cubic}) {
        const double v = Value(index, {x});
        // A finite value is asked for up to 1e12 in size, here at 3e9 and 1e-300. Beyond that and
        // for NaN it is enough that the call returns with success.
        if (std::isfinite(x) && std::fabs(x) < 1e12) {
          EXPECT_TRUE(std::isfinite(v)) << index << " " << x;
        }
        double integral = 0;
        // Cubic splines have no integral, so they are left out.
        if (index != cubic) {
          EXPECT_EQ(splevali(&index, &x, &integral), 1);
        }
      }
      EXPECT_EQ(Value(point, {x}), 3) << "a one-point cyclic axis does not wrap";
      std::vector<double> g(2), h(3);
      const std::vector<double> xy = {x, 0.5};
      // For the bicubic spline only success is tested; the numbers are not looked at.
      EXPECT_EQ(splevalalld(&plane, xy.data(), g.data()), 1);
      EXPECT_EQ(splevalalld2(&plane, xy.data(), h.data()), 1);
    }
}

TEST_F(Splines, EqualAxesOfTheMultilinearCellHaveNoCurvature) {
  const int index = Made{{{0, 1}, {0, 1}}, {0, 1, 2, 4}, {1, 1, 1, 1}}.Make('l');
  // LinearSplineDeriv receives no coordinate: it works on the cell and position that this call
  // leaves in the spline, so the value has to be taken first.
  EXPECT_DOUBLE_EQ(Value(index, {0.5, 0.5}), 1.75);
  SplineSpace* s = GetSplineSpace(index);
  // Axes are counted from 0 here, unlike the directions of splevald.
  const int same[] = {1, 1}, mixed[] = {0, 1};
  EXPECT_EQ(LinearSplineDeriv(s, same, 2), 0);
  EXPECT_DOUBLE_EQ(LinearSplineDeriv(s, mixed, 2), 1);
  // The last argument is the order. On this cell the table is x + 2y + xy, so the mixed derivative
  // is 1 and the slope along x is 1 + y = 1.5.
  EXPECT_DOUBLE_EQ(LinearSplineDeriv(s, mixed, 1), 1 + 0.5);
}

// --- Against SciPy ---------------------------------------------------------------

TEST_F(Splines, LinearAgreesWithRegularGridInterpolator) {
  const auto reference = ReadReference();
  for (const char* name : {"linear1d", "linear2d", "linear3d"}) {
    const ReferenceCase& r = reference.at(name);
    const int dim = static_cast<int>(r.axes.size());
    const int index = Made{r.axes, r.table, std::vector<int>(2 * dim, 1)}.Make('l');
    ASSERT_GE(index, 0) << name;
    // Keeps the test from passing on a reference case with few or no points.
    ASSERT_GE(r.evals.size(), 8u);
    for (const auto& e : r.evals) {
      // A reference row holds the coordinates first and the expected value right after them.
      const std::vector<double> x(e.begin(), e.begin() + dim);
      EXPECT_NEAR(Value(index, x), e[dim], 1e-13) << name;
    }
  }
}

// Each 1-D row holds x, value, slope and second derivative. The tolerance grows tenfold with each
// order, as rounding weighs more in higher derivatives.
TEST_F(Splines, CubicAgreesWithSciPy) {
  const auto reference = ReadReference();
  for (const char* name : {"natural", "clamped", "natural_clamped", "periodic_uniform", "periodic_uneven"}) {
    const ReferenceCase& r = reference.at(name);
    const int index = Made{r.axes, r.table, r.codes, r.slopes}.Make('s');
    ASSERT_GE(index, 0) << name;
    const double period = r.axes[0].back() - r.axes[0].front();
    for (const auto& e : r.evals) {
      EXPECT_NEAR(Value(index, {e[0]}), e[1], 1e-13) << name << " " << e[0];
      EXPECT_NEAR(Deriv(index, 1, {e[0]}), e[2], 1e-12) << name << " " << e[0];
      EXPECT_NEAR(Deriv2(index, 1, 1, {e[0]}), e[3], 1e-11) << name << " " << e[0];
      // Code 3 marks the periodic cases. The same point three periods up and two periods down must
      // give the same value, with a slightly wider tolerance for the wrap.
      if (r.codes[0] == 3) {
        EXPECT_NEAR(Value(index, {e[0] + 3 * period}), e[1], 1e-12) << "wrapped " << name << " " << e[0];
        EXPECT_NEAR(Value(index, {e[0] - 2 * period}), e[1], 1e-12) << "wrapped " << name << " " << e[0];
      }
    }
  }
  // In 2-D the knot slopes are SciPy's grid-line slopes.
  const ReferenceCase& r = reference.at("fields2d");
  // The reference holds the slopes along each axis and the mixed derivative at the grid points, so
  // the comparison is made there and not between them.
  const int index = Made{r.axes, r.table, r.codes, r.slopes}.Make('s');
  ASSERT_GE(index, 0);
  const int n0 = static_cast<int>(r.axes[0].size()), n1 = static_cast<int>(r.axes[1].size());
  for (int j = 0; j < n1; ++j)
    for (int i = 0; i < n0; ++i) {
      const std::vector<double> x = {r.axes[0][i], r.axes[1][j]};
      double g[2];
      EXPECT_EQ(splevalalld(&index, x.data(), g), 1);
      // The first axis runs fastest, so point (i, j) is at i + n0 * j, for the fields as for the
      // table.
      EXPECT_NEAR(Value(index, x), r.table[i + n0 * j], 1e-14);
      EXPECT_NEAR(g[0], r.fields.at("0")[i + n0 * j], 1e-12);
      EXPECT_NEAR(g[1], r.fields.at("1")[i + n0 * j], 1e-12);
      EXPECT_NEAR(Deriv2(index, 1, 2, x), r.fields.at("01")[i + n0 * j], 1e-11);
    }
}

TEST_F(Splines, CubicReproducesSeparableAndMultilinearData) {
  const std::vector<double> x = {-1, -0.3, 0.4, 1.6, 2}, z = {-2, -1, 0.5, 1}, y = {0, 0.5, 2};
  {
    const std::vector<std::vector<double>> axes = {x, z};
    // The exact end slopes of both polynomials are given, lower then upper for each axis; with
    // natural ends the curvature there would be forced to 0 and the cubics would not be
    // reproduced.
    const int index = Made{axes, Grid(axes, [](const double* v) { return P(v[0]) + R(v[1]); }), {2, 2, 2, 2},
                           {DP(-1), DP(2), DR(-2), DR(1)}}
                          .Make('s');
    for (double u : {-0.9, 0.1, 1.9})
      for (double w : {-1.5, 0.2, 0.9}) {
        EXPECT_NEAR(Value(index, {u, w}), P(u) + R(w), 1e-12);
        double g[2], h[3];
        const double at[] = {u, w};
        splevalalld(&index, at, g);
        splevalalld2(&index, at, h);
        EXPECT_NEAR(g[0], DP(u), 1e-11);
        EXPECT_NEAR(g[1], DR(w), 1e-11);
        EXPECT_NEAR(h[0], D2P(u), 1e-10);
        // The function is a sum of two parts with one variable each, so the mixed derivative
        // vanishes up to rounding.
        EXPECT_NEAR(h[1], 0, 1e-10);
        EXPECT_NEAR(h[2], D2R(w), 1e-10);
      }
  }
  {
    // 1 + x - 2y + 0.5z + xy - yz + 0.25xyz with natural ends.
    const std::vector<std::vector<double>> axes = {x, y, z};
    auto f = [](const double* v) {
      return 1 + v[0] - 2 * v[1] + 0.5 * v[2] + v[0] * v[1] - v[1] * v[2] + 0.25 * v[0] * v[1] * v[2];
    };
    // Natural ends suit this function: it is linear along every axis, so its own second derivative
    // there is 0, and the spline must equal it between the grid points as well.
    const int index = Made{axes, Grid(axes, f), std::vector<int>(6, 1)}.Make('s');
    for (double u : x)
      for (double v : y)
        for (double w : z) {
          const double at[] = {u, v, w};
          EXPECT_NEAR(Value(index, {u, v, w}), f(at), 1e-13) << "at a grid point";
        }
    for (double u : {-0.9, 1.1})
      for (double v : {0.2, 1.7})
        for (double w : {-1.9, 0.7}) {
          const double at[] = {u, v, w};
          EXPECT_NEAR(Value(index, {u, v, w}), f(at), 1e-12);
          double g[3], h[6];
          splevalalld(&index, at, g);
          splevalalld2(&index, at, h);
          EXPECT_NEAR(g[0], 1 + v + 0.25 * v * w, 1e-11);
          EXPECT_NEAR(g[1], -2 + u - w + 0.25 * u * w, 1e-11);
          EXPECT_NEAR(g[2], 0.5 - v + 0.25 * u * v, 1e-11);
          // In packed order: the three pure second derivatives, at 0, 3 and 5, are 0, and the
          // mixed ones follow from the xy, yz and xyz terms.
          const double expected[] = {0, 1 + 0.25 * w, 0.25 * v, 0, -1 + 0.25 * u, 0};
          for (int k = 0; k < 6; ++k) EXPECT_NEAR(h[k], expected[k], 1e-10) << k;
        }
  }
}

}  // namespace
