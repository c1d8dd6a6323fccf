/*
 * Checks cubic spline interpolation on grids of one to five axes, from the parts up to the whole.
 * The first tests cover the matrix that turns corner values and derivatives of a cell into
 * polynomial coefficients, and the evaluation of such a polynomial. Then come the one-axis
 * solvers, and last whole splines, built by MakeRecord and NCubicSpline and read through EvalCell.
 * Expected results come from closed forms, hand-worked numbers or SciPy reference data. Random
 * inputs use fixed seeds, so a failure can be repeated.
 */
#include "tables/ncubic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "solvers/linalg/sparse.h"
#include "tests/support/robust.h"
#include "tests/tables/cubic_record.h"
#include "tests/tables/reference.h"

namespace {

// Any d outside 2 to 4 yields the five-axis matrix, so callers must keep d between 2 and 5.
const SparseMatrix* Hermite(int d) {
  switch (d) {
    case 2:
      return NCubicMatrix2();
    case 3:
      return NCubicMatrix3();
    case 4:
      return NCubicMatrix4();
    default:
      return NCubicMatrix5();
  }
}

// Dividing by 2^32 maps a 32-bit draw to the range from 0 up to 1; a draw of 2^31 between -2 and 2
// gives 0.
double Uniform(robust::Rng& rng, double lo, double hi) { return lo + (hi - lo) * (rng.Next() / 4294967296.0); }

// The first column belongs to the value at corner (0, 0), whose weight is (1 - 3s^2 + 2s^3)(1 -
// 3t^2 + 2t^3). The row is the exponent of s plus 4 times that of t: s^2 t^2 sits in row 2 + 4 * 2
// = 10 with -3 * -3 = 9. Zero products are not stored, which leaves 3 * 3 = 9 entries.
TEST(HermiteMatrix, ColumnOfTheFirstCornerValue) {
  const SparseMatrix* m = NCubicMatrix2();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count[0], 9);
  const int rows[] = {0, 2, 3, 8, 10, 11, 12, 14, 15};
  const double values[] = {1, -3, 2, -3, 9, -6, 2, -6, 4};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(m->rows[0][k], rows[k]);
    EXPECT_EQ(m->values[0][k], values[k]);
  }
  // A second call must return the same pointer, so the matrix is shared and callers must not alter
  // it.
  EXPECT_EQ(NCubicMatrix2(), m) << "built once";
}

// The one-axis Hermite matrix has ten nonzeros, in columns of 3, 2, 3 and 2 entries. The matrix
// for d axes is its d-fold product, which gives 10^d nonzeros, 4^d columns, and between 2^d and
// 3^d entries per column.
TEST(HermiteMatrix, TenToTheDNonZerosInAscendingRows) {
  int expected = 10;
  // Starts at 10 because the loop multiplies before use: the first pass, d = 2, expects 100.
  for (int d = 2; d <= 5; ++d) {
    expected *= 10;  // 10^d
    const SparseMatrix* m = Hermite(d);
    ASSERT_EQ(m->ncols, 1 << (2 * d));
    EXPECT_EQ(m->kind, 1);
    int total = 0;
    for (int col = 0; col < m->ncols; ++col) {
      const int c = m->count[col];
      total += c;
      EXPECT_GE(c, 1 << d);
      EXPECT_LE(c, static_cast<int>(std::pow(3, d)));
      for (int k = 1; k < c; ++k) EXPECT_LT(m->rows[col][k - 1], m->rows[col][k]);
    }
    EXPECT_EQ(total, expected) << d;
  }
}

// Sets of axes are ordered by size and then by their axes, with bit k of a mask standing for axis
// k. For three axes, {0, 1} is mask 3 and so follows mask 4, the singleton {2}. With five axes the
// groups start at 1, 1 + 5 = 6, 6 + 10 = 16, 16 + 10 = 26 and 26 + 5 = 31.
TEST(HermiteMatrix, DerivativeSetsAndSubsetPositions) {
  int masks[32];
  DerivativeSetMasks(3, masks);
  const int three[] = {0, 1, 2, 4, 3, 5, 6, 7};
  for (int q = 0; q < 8; ++q) EXPECT_EQ(masks[q], three[q]) << q;
  DerivativeSetMasks(5, masks);
  EXPECT_EQ(masks[6], 3) << "the first pair follows the five singletons";
  EXPECT_EQ(masks[16], 7) << "the first triple follows the ten pairs";
  EXPECT_EQ(masks[26], 15);
  EXPECT_EQ(masks[31], 31);
  // These positions count from 0 within the sets of one size; the last argument is the number of
  // axes. For (2, 4) of five axes, eight pairs come before it: 01, 02, 03, 04, 12, 13, 14 and 23.
  EXPECT_EQ(PairIndex(0, 1, 3), 0);
  EXPECT_EQ(PairIndex(0, 2, 3), 1);
  EXPECT_EQ(PairIndex(1, 2, 3), 2);
  EXPECT_EQ(PairIndex(2, 4, 5), 8);
  EXPECT_EQ(TripleIndex(0, 1, 3, 4), 1);
  EXPECT_EQ(TripleIndex(1, 2, 3, 4), 3);
  EXPECT_EQ(QuadIndex(0, 1, 2, 4, 5), 1);
  EXPECT_EQ(QuadIndex(1, 2, 3, 4, 5), 4);
}

// A polynomial of degree 3 in each of d local coordinates, coefficient p at
// p(0) + 4 p(1) + ...; its partial derivative over the axes of mask.
double PolyDerivative(const std::vector<double>& c, int d, const double* t, int mask) {
  double sum = 0;
  for (size_t p = 0; p < c.size(); ++p) {
    double term = c[p];
    for (int k = 0; k < d; ++k) {
      // Two bits of p hold the exponent of one axis: p = 6, binary 0110, means exponent 2 along
      // axis 0 and 1 along axis 1.
      const int e = (p >> (2 * k)) & 3;
      // The constant term is handled apart because pow(0, -1) is infinite, and 0 times infinity
      // would turn the sum into NaN at corners where t[k] is 0.
      if (mask & (1 << k)) term *= e == 0 ? 0 : e * std::pow(t[k], e - 1);
      else term *= std::pow(t[k], e);
    }
    sum += term;
  }
  return sum;
}

// Takes corner data from a known polynomial, multiplies by the matrix and expects the original
// coefficients. This ties together the column order, the order of the derivative sets and the
// coefficient layout: a mismatch between them would scramble the result.
TEST(HermiteMatrix, HermiteDataGiveThePolynomialBack) {
  robust::Rng rng{27};
  for (int d = 2; d <= 4; ++d) {
    const int size = 1 << (2 * d), nc = 1 << d;
    std::vector<double> c(size);
    for (double& v : c) v = Uniform(rng, -2, 2);
    int masks[32];
    DerivativeSetMasks(d, masks);
    std::vector<double> v(size), back(size);
    for (int q = 0; q < nc; ++q)
      for (int corner = 0; corner < nc; ++corner) {
        double t[5];
        // Bit k of the corner number is its coordinate along axis k, so corner 2 of a square is
        // (0, 1).
        for (int k = 0; k < d; ++k) t[k] = (corner >> k) & 1;
        // Data are grouped by derivative set, with all corners of one set side by side. For d = 2,
        // set 1 at corner 2 goes to v[1 * 4 + 2] = v[6], the derivative along axis 0 at (0, 1).
        v[q * nc + corner] = PolyDerivative(c, d, t, masks[q]);
      }
    SparseMatrixVectorProduct(Hermite(d), v.data(), back.data());
    for (int p = 0; p < size; ++p) EXPECT_NEAR(back[p], c[p], 1e-12) << d << " " << p;
  }
}

TEST(CellPolynomial, ValueAndDerivativesInClosedForm) {
  robust::Rng rng{5};
  for (int d = 1; d <= 3; ++d) {
    const int size = 1 << (2 * d);
    std::vector<double> c(size);
    for (double& v : c) v = Uniform(rng, -1, 1);
    const double w[] = {0.5, 2, 1.5};
    const double t[] = {0.3, 0.8, 0.45};
    // This is 4^(d - 1), the distance in c between neighbouring exponents of the last axis; 16 for
    // d = 3.
    const int top = size / 4;
    const double value = PolyDerivative(c, d, t, 0);
    EXPECT_NEAR(NCubicValue(t, w, c.data(), d, top), value, 1e-14);
    for (int a = 1; a <= d; ++a) {
      // The evaluator counts axes from 1, the mask bits from 0. The polynomial is in local
      // coordinates, so a derivative in real units is divided by the cell width once per
      // differentiation: a width of 0.5 doubles the slope.
      const double da = PolyDerivative(c, d, t, 1 << (a - 1)) / w[a - 1];
      EXPECT_NEAR(NCubicDeriv(t, w, c.data(), d, top, a), da, 1e-13) << d << " " << a;
      for (int b = 1; b <= d; ++b) {
        double dab;
        if (a != b) {
          dab = PolyDerivative(c, d, t, (1 << (a - 1)) | (1 << (b - 1))) / (w[a - 1] * w[b - 1]);
        } else {
          // Second derivative along one axis: differentiate the exponent twice.
          std::vector<double> c2(size, 0.0);
          for (int p = 0; p < size; ++p) {
            const int e = (p >> (2 * (a - 1))) & 3;
            // Differentiating twice turns t^e into e(e - 1) t^(e - 2), which moves the coefficient
            // down two exponents of that axis. With a = 2, p = 12 has exponent 3 there, so it
            // lands at 12 - 8 = 4 with factor 6.
            if (e >= 2) c2[p - (2 << (2 * (a - 1)))] += c[p] * e * (e - 1);
          }
          dab = PolyDerivative(c2, d, t, 0) / (w[a - 1] * w[a - 1]);
        }
        EXPECT_NEAR(NCubicDeriv2(t, w, c.data(), d, top, a, b), dab, 1e-12) << d << " " << a << " " << b;
      }
    }
    // Axis numbers outside 1 to d give exactly 0.
    EXPECT_EQ(NCubicDeriv(t, w, c.data(), d, top, 0), 0);
    EXPECT_EQ(NCubicDeriv(t, w, c.data(), d, top, d + 1), 0);
    EXPECT_EQ(NCubicDeriv2(t, w, c.data(), d, top, 1, d + 1), 0);
  }
}

// The 1-D second-derivative form at x.
struct Cubic1D {
  // Held by reference, so the record must outlive this object.
  const SplineSpace& s;
  double Eval(double x, int order) const {
    // Both ends of interval i are read below, so at the last knot CellOf has to return the final
    // interval, not the knot's own index.
    const int i = CellOf(x, s.axes[0]);
    const double* X = s.axes[0].data();
    const double* y = s.values.data();
    // With one axis, pairFields[0] holds second derivatives at the knots; with two axes the same
    // field holds mixed derivatives.
    const double* m = s.pairFields[0].data();
    if (order == 0) return CubicValue1D(x, X[i], X[i + 1], y[i], y[i + 1], m[i], m[i + 1]);
    if (order == 1) return CubicSlope1D(x, X[i], X[i + 1], y[i], y[i + 1], m[i], m[i + 1]);
    return CubicSecond1D(x, X[i], X[i + 1], m[i], m[i + 1]);
  }
};

TEST(CubicSpline1D, AgreesWithSciPy) {
  const auto reference = ReadReference();
  for (const char* name : {"natural", "clamped", "natural_clamped", "periodic_uniform", "periodic_uneven"}) {
    SCOPED_TRACE(name);
    const auto it = reference.find(name);
    ASSERT_NE(it, reference.end());
    const ReferenceCase& r = it->second;
    SplineSpace s = MakeRecord(r.axes, r.table, r.codes);
    CubicSpline1D(&s, r.slopes.data());
    const Cubic1D spline{s};
    // Guards against a reference case with few or no evaluation rows, which would let the loop
    // pass without testing much.
    ASSERT_GT(r.evals.size(), 20u);
    for (const auto& e : r.evals) {
      // A row holds x, the value, the slope and the second derivative. The tolerance grows tenfold
      // with each differentiation, as rounding errors do grow when divided by interval widths.
      EXPECT_NEAR(spline.Eval(e[0], 0), e[1], 1e-13) << e[0];
      EXPECT_NEAR(spline.Eval(e[0], 1), e[2], 1e-12) << e[0];
      EXPECT_NEAR(spline.Eval(e[0], 2), e[3], 1e-11) << e[0];
    }
    // Code 3 at the lower end makes the spline cyclic: value, slope and second derivative must
    // meet across the two ends.
    if (r.codes[0] == 3) {
      const int n = s.sizes[0];
      const double* X = s.axes[0].data();
      EXPECT_EQ(spline.Eval(X[0], 0), spline.Eval(X[n - 1], 0));
      EXPECT_NEAR(spline.Eval(X[0], 1), spline.Eval(X[n - 1], 1), 1e-13);
      EXPECT_NEAR(s.pairFields[0][0], s.pairFields[0][n - 1], 1e-12);
    }
  }
}

// A cubic with its first two derivatives. Since a spline piece is itself a cubic, a spline through
// these points with the right end slopes has to return P itself.
double P(double x) { return 1 + 2 * x - x * x + 0.5 * x * x * x; }
double DP(double x) { return 2 - 2 * x + 1.5 * x * x; }
double D2P(double x) { return -2 + 3 * x; }

TEST(CubicSpline1D, CubicWithItsEndSlopesIsExact) {
  const std::vector<double> x = {-1, -0.3, 0.4, 1.6, 2};
  std::vector<double> y;
  for (double v : x) y.push_back(P(v));
  SplineSpace s = MakeRecord({x}, y, {2, 2});
  const double slopes[] = {DP(-1), DP(2)};
  CubicSpline1D(&s, slopes);
  const Cubic1D spline{s};
  // The step of 0.125 is exact in binary, so t reaches the upper end 2 without drift.
  for (double t = -1; t <= 2; t += 0.125) {
    EXPECT_NEAR(spline.Eval(t, 0), P(t), 1e-13) << t;
    EXPECT_NEAR(spline.Eval(t, 1), DP(t), 1e-12) << t;
    EXPECT_NEAR(spline.Eval(t, 2), D2P(t), 1e-11) << t;
  }
  // Natural ends: the second derivative vanishes at both ends.
  SplineSpace n = MakeRecord({x}, y, {1, 1});
  // End slopes are passed here too, but code 1 sets the end second derivatives to zero regardless
  // of them.
  CubicSpline1D(&n, slopes);
  EXPECT_EQ(n.pairFields[0][0], 0);
  EXPECT_EQ(n.pairFields[0][4], 0);
  // An upper code 3 under another lower code is a given slope.
  SplineSpace g = MakeRecord({x}, y, {2, 3});
  CubicSpline1D(&g, slopes);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(g.pairFields[0][i], D2P(x[i]), 1e-11);
}

// Code 4 makes the second derivative equal at both knots of an end interval. The inner pair must
// differ, otherwise a solution that is constant throughout would pass as well.
TEST(CubicSpline1D, ConstantSecondDerivativeOverTheEndIntervals) {
  const std::vector<double> x = {0, 0.5, 1.7, 2.2, 3};
  const std::vector<double> y = {1, -0.5, 0.25, 2, 1.5};
  SplineSpace s = MakeRecord({x}, y, {4, 4});
  CubicSpline1D(&s, nullptr);
  const std::vector<double>& m = s.pairFields[0];
  EXPECT_NEAR(m[0], m[1], 1e-13 * std::fabs(m[1]));
  EXPECT_NEAR(m[3], m[4], 1e-13 * std::fabs(m[4]));
  EXPECT_NE(m[1], m[2]);
}

// With no interior knot, these code pairs do not determine a curve, and the solver has to settle
// on zero second derivatives. The midpoint is then the mean of the two values: 2 for cyclic data,
// 3.5 for codes {4, 4}.
TEST(CubicSpline1D, TwoPointsWithoutAnEquationAreTheStraightLine) {
  for (const std::vector<int>& codes : {std::vector<int>{3, 3}, std::vector<int>{4, 4}, std::vector<int>{3, 1}}) {
    const double y1 = codes[0] == 3 ? 2 : 5;  // cyclic data repeat the first value
    SplineSpace s = MakeRecord({{1, 3}}, {2, y1}, codes);
    CubicSpline1D(&s, nullptr);
    EXPECT_EQ(s.pairFields[0][0], 0);
    EXPECT_EQ(s.pairFields[0][1], 0);
    const Cubic1D spline{s};
    EXPECT_DOUBLE_EQ(spline.Eval(2, 0), (2 + y1) / 2);
  }
}

struct TwoPointCase {
  int lower, upper;
  double s0, s1;  // given where the code asks (2, or an upper 3 under another lower code)
  double e0, e1;
};

// A natural end facing a given slope s gets (3 * chord - s) / 2, so s = 0.5 gives 2. A constant
// second derivative gives 2 * chord - s = 2.5. In the pair {3, 2} the given 9 must be ignored,
// because a cyclic lower end governs both ends.
TEST(SplineSlopes1D, TwoPointLines) {
  // x = (0, 2), f = (1, 4): the chord is 1.5.
  const double x[] = {0, 2}, f[] = {1, 4};
  const TwoPointCase cases[] = {
      {1, 1, 0, 0, 1.5, 1.5},     {3, 3, 0, 0, 1.5, 1.5},     {3, 2, 0, 9, 1.5, 1.5},   {4, 4, 0, 0, 1.5, 1.5},
      {1, 4, 0, 0, 1.5, 1.5},     {1, 2, 0, 0.5, 2, 0.5},     {4, 2, 0, 0.5, 2.5, 0.5}, {1, 3, 0, 0.5, 2, 0.5},
      {2, 1, 0.5, 0, 0.5, 2},     {2, 4, 0.5, 0, 0.5, 2.5},   {2, 2, 0.5, -1, 0.5, -1}, {2, 3, 0.5, -1, 0.5, -1},
  };
  for (const TwoPointCase& c : cases) {
    // The slope array is both input and output: given end slopes go in, and results replace them.
    double s[2] = {c.s0, c.s1};
    double work[8];
    // The work array is cut into four stretches of n doubles, here 4 * 2 = 8.
    SplineSlopes1D(x, f, s, 2, c.lower, c.upper, work, work + 2, work + 4, work + 6, 1);
    EXPECT_DOUBLE_EQ(s[0], c.e0) << c.lower << " " << c.upper;
    EXPECT_DOUBLE_EQ(s[1], c.e1) << c.lower << " " << c.upper;
  }
}

// Tabulates f with the first axis running fastest, the order the spline record expects: entry (i,
// j) sits at i + n0 * j. At most five axes fit the local point.
std::vector<double> Grid(const std::vector<std::vector<double>>& axes, const std::function<double(const double*)>& f) {
  std::vector<double> table;
  std::vector<int> k(axes.size(), 0);
  for (;;) {
    double x[5];
    for (size_t i = 0; i < axes.size(); ++i) x[i] = axes[i][k[i]];
    table.push_back(f(x));
    // Steps the indices like an odometer: with sizes 4 and 2, (3, 0) becomes (0, 1). When the last
    // axis wraps too, the table is complete.
    size_t i = 0;
    while (i < axes.size() && ++k[i] == static_cast<int>(axes[i].size())) k[i++] = 0;
    if (i == axes.size()) return table;
  }
}

TEST(NCubicSpline, SlopeFieldsAgreeWithSciPyGridLines) {
  const auto reference = ReadReference();
  const ReferenceCase& r = reference.at("fields2d");
  SplineSpace s = MakeRecord(r.axes, r.table, r.codes);
  NCubicSpline(&s, r.slopes.data());
  const char* names[] = {"0", "1", "01"};
  // The order matches the names: the slope along each axis, then the mixed derivative over both.
  const std::vector<double>* fields[] = {&s.slopeFields[0], &s.slopeFields[1], &s.pairFields[0]};
  for (int f = 0; f < 3; ++f) {
    const std::vector<double>& want = r.fields.at(names[f]);
    ASSERT_EQ(fields[f]->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*fields[f])[i], want[i], 1e-12) << names[f] << " " << i;
  }
  ASSERT_FALSE(r.evals.empty());
  // A row holds the two coordinates followed by the expected value, so its start can serve
  // directly as the point.
  for (const auto& e : r.evals) EXPECT_NEAR(EvalCell(s, e.data()), e[2], 1e-13) << e[0];
  // At the grid points the interpolant takes the table values.
  for (int j = 0; j < s.sizes[1]; ++j)
    for (int i = 0; i < s.sizes[0]; ++i) {
      const double x[] = {s.axes[0][i], s.axes[1][j]};
      EXPECT_NEAR(EvalCell(s, x), s.values[i + s.sizes[0] * j], 1e-14);
    }
}

// Two points with natural ends form a straight line, so the slope along the second axis is the
// chord in both rows. The mixed field is then the natural spline slope, along the first axis, of
// those chords, and it too must be the same in both rows.
TEST(NCubicSpline, MixedFieldOverASecondAxisOfTwoPoints) {
  const std::vector<std::vector<double>> axes = {{0, 0.4, 1.1, 2}, {0, 0.5}};
  const std::vector<double> table =
      Grid(axes, [](const double* x) { return std::sin(2 * x[0]) * (1 + x[1]) + x[1] * x[1] * x[0]; });
  SplineSpace s = MakeRecord(axes, table, {1, 1, 1, 1});
  NCubicSpline(&s, nullptr);
  // Along the second axis every line is its chord; across, natural slopes.
  std::vector<double> chord(4), expected(4);
  for (int i = 0; i < 4; ++i) {
    chord[i] = (table[i + 4] - table[i]) / 0.5;
    EXPECT_DOUBLE_EQ(s.slopeFields[1][i], chord[i]);
    EXPECT_DOUBLE_EQ(s.slopeFields[1][i + 4], chord[i]);
  }
  double work[16];
  SplineSlopes1D(axes[0].data(), chord.data(), expected.data(), 4, 1, 1, work, work + 4, work + 8, work + 12, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(s.pairFields[0][i], expected[i]);
    EXPECT_DOUBLE_EQ(s.pairFields[0][i + 4], expected[i]);
  }
}

// Exact reproduction: f, its gradient and its Hessian at random points.
struct Exact {
  // Axis arguments of grad and hess count from 0, unlike those of EvalCell.
  std::function<double(const double*)> f;
  std::function<double(const double*, int)> grad;
  std::function<double(const double*, int, int)> hess;
};

// Builds a spline from samples of a known function and compares it at 40 random points. Codes and
// slopes come in pairs, lower end then upper end, axis after axis. The slopes may be empty when no
// code asks for one. This works only for functions the spline can represent exactly under the
// given end conditions.
void ExpectReproduced(const std::vector<std::vector<double>>& axes, const std::vector<int>& codes,
                      const std::vector<double>& slopes, const Exact& e) {
  SplineSpace s = MakeRecord(axes, Grid(axes, e.f), codes);
  NCubicSpline(&s, slopes.data());
  const int d = static_cast<int>(axes.size());
  robust::Rng rng{static_cast<uint64_t>(d)};
  for (int trial = 0; trial < 40; ++trial) {
    double x[5];
    for (int k = 0; k < d; ++k) x[k] = Uniform(rng, axes[k].front(), axes[k].back());
    EXPECT_NEAR(EvalCell(s, x), e.f(x), 1e-12);
    for (int a = 1; a <= d; ++a) {
      EXPECT_NEAR(EvalCell(s, x, a), e.grad(x, a - 1), 1e-11) << a;
      for (int b = 1; b <= d; ++b) EXPECT_NEAR(EvalCell(s, x, a, b), e.hess(x, a - 1, b - 1), 1e-10) << a << b;
    }
  }
}

// Two more cubics with their derivatives, for the second and third axes.
double Q(double y) { return 0.5 - y + 0.3 * y * y * y; }
double DQ(double y) { return -1 + 0.9 * y * y; }
double D2Q(double y) { return 1.8 * y; }
double R(double z) { return z * z - 0.2 * z * z * z; }
double DR(double z) { return 2 * z - 0.6 * z * z; }
double D2R(double z) { return 2 - 1.2 * z; }

// In a sum of one-axis functions, the slope along one axis does not depend on the others. One pair
// of end slopes per axis is therefore right along the whole boundary, and the mixed derivatives
// are zero.
TEST(NCubicSpline, SeparableCubicsWithTheirEndSlopes) {
  const std::vector<double> x = {-1, -0.3, 0.4, 1.6, 2}, y = {0, 0.7, 1.1, 2.5}, z = {-2, -1, 0.5, 1};
  const Exact two{[](const double* v) { return P(v[0]) + Q(v[1]); },
                  [](const double* v, int a) { return a == 0 ? DP(v[0]) : DQ(v[1]); },
                  [](const double* v, int a, int b) { return a != b ? 0 : (a == 0 ? D2P(v[0]) : D2Q(v[1])); }};
  ExpectReproduced({x, y}, {2, 2, 2, 2}, {DP(-1), DP(2), DQ(0), DQ(2.5)}, two);
  const Exact three{[](const double* v) { return P(v[0]) + Q(v[1]) + R(v[2]); },
                    [](const double* v, int a) { return a == 0 ? DP(v[0]) : a == 1 ? DQ(v[1]) : DR(v[2]); },
                    [](const double* v, int a, int b) {
                      return a != b ? 0 : a == 0 ? D2P(v[0]) : a == 1 ? D2Q(v[1]) : D2R(v[2]);
                    }};
  ExpectReproduced({x, y, z}, {2, 2, 2, 2, 2, 2}, {DP(-1), DP(2), DQ(0), DQ(2.5), DR(-2), DR(1)}, three);
}

// Along any one axis these functions are straight lines, so their second derivative is zero and
// natural ends do not disturb them. The products still give nonzero mixed derivatives, which the
// separable cubics cannot test.
TEST(NCubicSpline, MultilinearDataWithNaturalEnds) {
  const std::vector<double> x = {0, 0.5, 2, 2.5}, y = {-1, 0, 1.5}, z = {0, 1, 1.2, 3}, u = {0, 2};
  // f = 1 + 2x - y + 0.5xy (+ 3z - xz + 0.25xyz)
  const Exact two{[](const double* v) { return 1 + 2 * v[0] - v[1] + 0.5 * v[0] * v[1]; },
                  [](const double* v, int a) { return a == 0 ? 2 + 0.5 * v[1] : -1 + 0.5 * v[0]; },
                  [](const double*, int a, int b) { return a != b ? 0.5 : 0; }};
  ExpectReproduced({x, y}, {1, 1, 1, 1}, {}, two);
  const Exact three{
      [](const double* v) {
        return 1 + 2 * v[0] - v[1] + 0.5 * v[0] * v[1] + 3 * v[2] - v[0] * v[2] + 0.25 * v[0] * v[1] * v[2];
      },
      [](const double* v, int a) {
        if (a == 0) return 2 + 0.5 * v[1] - v[2] + 0.25 * v[1] * v[2];
        if (a == 1) return -1 + 0.5 * v[0] + 0.25 * v[0] * v[2];
        return 3 - v[0] + 0.25 * v[0] * v[1];
      },
      [](const double* v, int a, int b) {
        // Written as 0.0 because the return statements of a lambda without a declared type must
        // agree on double.
        if (a == b) return 0.0;
        // For a = 0 and b = 2 the remaining axis is 1, which selects the xz entry, -1 + 0.25y.
        const int other = 3 - a - b;  // the axis not differentiated
        const double cross[] = {0.5 + 0.25 * v[2], -1 + 0.25 * v[1], 0.25 * v[0]};  // xy, xz, yz
        return other == 2 ? cross[0] : other == 1 ? cross[1] : cross[2];
      }};
  ExpectReproduced({x, y, z}, {1, 1, 1, 1, 1, 1}, {}, three);
  // Four and five axes: a weighted sum of the coordinates.
  static const double kWeights[] = {1, 2, -1, 0.5, -3};
  const Exact sum{[](const double* v) { return v[0] + 2 * v[1] - v[2] + 0.5 * v[3]; },
                  [](const double*, int a) { return kWeights[a]; }, [](const double*, int, int) { return 0.0; }};
  ExpectReproduced({x, y, z, u}, std::vector<int>(8, 1), {}, sum);
  const Exact five{[](const double* v) { return v[0] + 2 * v[1] - v[2] + 0.5 * v[3] - 3 * v[4]; },
                   [](const double*, int a) { return kWeights[a]; }, [](const double*, int, int) { return 0.0; }};
  ExpectReproduced({x, y, z, u, {0, 1, 1.5}}, std::vector<int>(10, 1), {}, five);
}

}  // namespace
