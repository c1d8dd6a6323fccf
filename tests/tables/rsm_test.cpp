// Response surfaces: quadratic forms and polynomials, their derivatives
// against closed forms, the registry and the refusals.
#include "tables/rsm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "runtime/atend.h"
#include "support/robust.h"
#include "tests/tables/table_support.h"

namespace {

using Rsm = TableTest;

// Matrices as rsminit takes them, built from nested vectors.
struct Matrices {
  // Owns the numbers. The two vectors below hold pointers into it, so it must not be resized after
  // construction, and a copy of the struct would still point into the original.
  std::vector<std::vector<std::vector<double>>> data;
  std::vector<std::vector<double*>> rows;
  std::vector<double**> matrices;
  explicit Matrices(std::vector<std::vector<std::vector<double>>> d) : data(std::move(d)) {
    for (auto& m : data) {
      rows.emplace_back();
      for (auto& r : m) rows.back().push_back(r.data());
    }
    for (auto& r : rows) matrices.push_back(r.data());
  }
  double*** get() { return matrices.data(); }
};

// Takes the number of responses from the matrices, so a test states the type and the factor count
// alone. Returns what rsminit returns: the slot index, or -1 on refusal.
int Init(int type, int n, Matrices& m, char** factors = nullptr, char** responses = nullptr) {
  const int count = static_cast<int>(m.data.size());
  return rsminit(&type, &n, &count, m.get(), factors, responses);
}

// Type 2 is the form (1, x) M (1, x)^T, so both off-diagonal entries multiply x. At 0.7 the value
// is 1.5 - 1.75 * 0.7 + 3 * 0.49 = 1.745, the slope -1.75 + 4.2 = 2.45 and the second derivative
// 6.
TEST_F(Rsm, QuadraticFormOfOneFactor) {
  const double a = 1.5, b = -2, c = 0.25, d = 3;
  Matrices m({{{a, b}, {c, d}}});
  const int index = Init(2, 1, m);
  ASSERT_EQ(index, 0);
  // Responses and axes are counted from 1, while the surface index counts from 0.
  const int one = 1, axis = 1, axes[] = {1, 1};
  const double x = 0.7;
  double out = 0;
  ASSERT_EQ(rsmeval(&index, &one, &x, &out), 1);
  EXPECT_DOUBLE_EQ(out, a + (b + c) * x + d * x * x);
  ASSERT_EQ(rsmevald(&index, &one, &axis, &x, &out), 1);
  EXPECT_DOUBLE_EQ(out, (b + c) + 2 * d * x);
  ASSERT_EQ(rsmevald2(&index, &one, axes, &x, &out), 1);
  EXPECT_DOUBLE_EQ(out, 2 * d);
}

TEST_F(Rsm, CubicInTwoFactors) {
  // Monomials 1, x1, x2, x1^2, x1 x2, x2^2, x1^3, x1^2 x2, x1 x2^2, x2^3.
  std::vector<std::vector<double>> rows(10, std::vector<double>{0});
  // Row 6 is x1^3, the only term. At x1 = 2 it gives 8, its slope 3 * 4 = 12 and its second
  // derivative 6 * 2 = 12; the mixed derivative is 0 whatever x2 is.
  rows[6][0] = 1;
  Matrices m({rows});
  const int index = Init(3, 2, m);
  const int one = 1, axis = 1, a11[] = {1, 1}, a12[] = {1, 2};
  const double x[] = {2, 5};
  double out = 0;
  rsmeval(&index, &one, x, &out);
  EXPECT_DOUBLE_EQ(out, 8);
  rsmevald(&index, &one, &axis, x, &out);
  EXPECT_DOUBLE_EQ(out, 12);
  rsmevald2(&index, &one, a11, x, &out);
  EXPECT_DOUBLE_EQ(out, 12);
  rsmevald2(&index, &one, a12, x, &out);
  EXPECT_DOUBLE_EQ(out, 0);
  // The count leaves out the constant: 10 monomials of degree up to 3 in two factors give 9, and
  // 35 of degree up to 4 in three give 34.
  EXPECT_EQ(RsmCoefCount(2, 3), 9);
  EXPECT_EQ(RsmCoefCount(3, 4), 34);
}

// Exponent tuples of the monomials of degree up to p in n variables, in the
// documented order: nondecreasing index tuples (0 for 1) in lexicographic order.
std::vector<std::vector<int>> MonomialExponents(int n, int p) {
  // For n = 2 and p = 2 the tuples run 00, 01, 02, 11, 12, 22, which stand for 1, x1, x2, x1^2, x1
  // x2, x2^2.
  std::vector<std::vector<int>> all;
  std::vector<int> b(static_cast<size_t>(p), 0);
  while (true) {
    std::vector<int> e(static_cast<size_t>(n), 0);
    for (int v : b)
      if (v) ++e[static_cast<size_t>(v - 1)];
    all.push_back(e);
    // Looks from the right for the last place that can still grow; when every place holds n, the
    // list is complete.
    int i = p - 1;
    while (i >= 0 && b[static_cast<size_t>(i)] == n) --i;
    if (i < 0) break;
    const int next = b[static_cast<size_t>(i)] + 1;
    // The places to the right take the same new value, not 0. That keeps the tuple nondecreasing,
    // so no monomial is listed twice: after 02 comes 11.
    for (int k = i; k < p; ++k) b[static_cast<size_t>(k)] = next;
  }
  return all;
}

// d^order / dx_k dx_l of c * prod x^e, closed form; k, l = -1 for none.
double Term(const std::vector<int>& e, const double* x, int k, int l) {
  // Differentiates by working on a copy of the exponents, one axis after the other. For x^3 with k
  // = l the scale becomes 3 and then 3 * 2 = 6, and the exponent left is 1.
  std::vector<int> f = e;
  double scale = 1;
  for (int axis : {k, l}) {
    if (axis < 0) continue;
    // The factor does not occur, or no longer occurs, in the term. Leaving here also keeps the
    // exponent from going below 0.
    if (f[static_cast<size_t>(axis)] == 0) return 0;
    scale *= f[static_cast<size_t>(axis)]--;
  }
  double v = scale;
  for (size_t i = 0; i < f.size(); ++i) v *= std::pow(x[i], f[i]);
  return v;
}

// Compares two random responses with sums over Term. The coefficients are stored in the order of
// MonomialExponents, so the test also fixes which row of the matrix belongs to which monomial.
TEST_F(Rsm, RandomPolynomialsOfOrdersThreeAndFourInThreeFactors) {
  robust::Rng rng{99};
  for (int order : {3, 4}) {
    const auto exps = MonomialExponents(3, order);
    std::vector<std::vector<double>> c1, c2;
    for (size_t j = 0; j < exps.size(); ++j) {
      c1.push_back({static_cast<double>(rng.Below(2001)) / 1000 - 1});
      c2.push_back({static_cast<double>(rng.Below(2001)) / 1000 - 1});
    }
    Matrices m({c1, c2});
    const int index = Init(order, 3, m);
    const double x[] = {0.3, -1.2, 0.8};
    const int all = -1;
    // Results for all responses lie one response after the other: one value, three slopes or six
    // second derivatives each.
    double values[2], first[6], second[12];
    ASSERT_EQ(rsmeval(&index, &all, x, values), 1);
    ASSERT_EQ(rsmevalalld(&index, &all, x, first), 1);
    ASSERT_EQ(rsmevalalld2(&index, &all, x, second), 1);
    for (int r = 0; r < 2; ++r) {
      const auto& c = r == 0 ? c1 : c2;
      auto sum = [&](int k, int l) {
        double s = 0;
        for (size_t j = 0; j < exps.size(); ++j) s += c[j][0] * Term(exps[j], x, k, l);
        return s;
      };
      EXPECT_NEAR(values[r], sum(-1, -1), 1e-12) << order;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(first[r * 3 + k], sum(k, -1), 1e-12) << order << " " << k;
      // The second derivatives are the upper triangle by rows, (1,1), (1,2), (1,3), (2,2), (2,3),
      // (3,3), so the second response starts at 6.
      int i = r * 6;
      for (int k = 0; k < 3; ++k)
        for (int l = k; l < 3; ++l) EXPECT_NEAR(second[i++], sum(k, l), 1e-12) << order << " " << k << l;
      // The axes are given in falling order and must yield the same mixed derivative as (2, 3).
      const int response = r + 1, axes[] = {3, 2};
      double one = 0;
      rsmevald2(&index, &response, axes, x, &one);
      EXPECT_NEAR(one, sum(2, 1), 1e-12);
    }
  }
}

// Several calls carry two faults, and the message shows which is looked at first: the index before
// the response, the response before the axis. Response -1 asks for all responses, but -2 is
// refused.
TEST_F(Rsm, RefusalsInTheirOrder) {
  Matrices m({{{1, 0}, {0, 0}}, {{2, 0}, {0, 0}}});
  const int index = Init(2, 1, m);
  const int bad = 5, zero = 0, three = 3, minus2 = -2, one = 1, axisBad = 2, axes[] = {1, 0};
  const double x = 1;
  double out[2] = {-9, -9};
  struct Case {
    std::function<int()> call;
    std::string err;
  };
  const Case cases[] = {
      {[&] { return rsmeval(&bad, &zero, &x, out); }, "\n\nCall to rsmeval with invalid index 5\n"},
      {[&] { return rsmeval(&index, &zero, &x, out); }, "\n\nCall to rsmeval with invalid response index 0\n"},
      {[&] { return rsmeval(&index, &three, &x, out); }, "\n\nCall to rsmeval with invalid response index 3\n"},
      {[&] { return rsmevald(&index, &minus2, &axisBad, &x, out); },
       "\n\nCall to rsmevald with invalid response index -2\n"},
      {[&] { return rsmevald(&index, &one, &axisBad, &x, out); }, "\n\nCall to rsmevald with invalid axis direction 2\n"},
      {[&] { return rsmevald2(&index, &one, axes, &x, out); },
       "\n\nCall to rsmevald2 with invalid second axis direction 0\n"},
      {[&] { return rsmevald2(&bad, &one, axes, &x, out); }, "\n\nCall to rsmevald2 with invalid index 5\n"},
      {[&] { return rsmevalalld(&bad, &one, &x, out); }, "\n\nCall to rsmevalalld with invalid index 5\n"},
      {[&] { return rsmevalalld2(&index, &three, &x, out); },
       "\n\nCall to rsmevalalld2 with invalid response index 3\n"},
      {[&] { return rsmfree(&bad); }, "\n\nCall to rsmfree with invalid index 5\n"},
  };
  for (const Case& c : cases) {
    // Without this each comparison would also see the messages of the cases before it.
    output_.clear();
    EXPECT_EQ(c.call(), 0) << c.err;
    EXPECT_EQ(output_.err(), c.err);
  }
  EXPECT_EQ(out[0], -9) << "outputs untouched";
  const int all = -1;
  ASSERT_EQ(rsmeval(&index, &all, &x, out), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
}

TEST_F(Rsm, InitRefusesWhatItCannotHold) {
  Matrices m({{{1, 0}, {0, 0}}});
  // The pointer to the matrix is valid but its row pointers are null, so the refusal has to come
  // from a look at the rows.
  std::vector<double*> holes = {nullptr, nullptr};
  double** withHole[] = {holes.data()};
  const int one = 1, zero = 0, minus3 = -3, minus1 = -1;
  const std::string refused = "\nUnable to initialize response surface.\n";
  EXPECT_EQ(rsminit(&minus3, &one, &one, m.get(), nullptr, nullptr), -1);
  EXPECT_EQ(rsminit(&one, &zero, &one, m.get(), nullptr, nullptr), -1);
  EXPECT_EQ(rsminit(&one, &one, &zero, m.get(), nullptr, nullptr), -1);
  EXPECT_EQ(rsminit(&one, &one, &one, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(rsminit(&one, &one, &one, withHole, nullptr, nullptr), -1);
  EXPECT_EQ(output_.err(), refused + refused + refused + refused + refused);
  // No type line: the quadratic form the file was read as.
  const int index = rsminit(&minus1, &one, &one, m.get(), nullptr, nullptr);
  ASSERT_GE(index, 0);
  const double x = 4;
  double out = 0;
  EXPECT_EQ(rsmeval(&index, &one, &x, &out), 1);
  EXPECT_EQ(out, 1);
}

// Factor counts at the top of the int range: the shape is worked out in 64
// bits and refused, never wrapped.
TEST_F(Rsm, FactorCountsAtTheIntLimitAreRefused) {
  // A quadratic form has one row more than factors, here 2147483648, one past the largest int. The
  // matrix passed is tiny, so the refusal must come before any element is read at that size.
  Matrices m({{{1, 0}, {0, 0}}});
  const int one = 1, quadratic = 2, cubic = 3, most = 2147483647;
  EXPECT_EQ(rsminit(&quadratic, &most, &one, m.get(), nullptr, nullptr), -1);
  EXPECT_EQ(rsminit(&cubic, &most, &one, m.get(), nullptr, nullptr), -1);
  EXPECT_EQ(output_.err(), "\nUnable to initialize response surface.\n\nUnable to initialize response surface.\n");
  EXPECT_EQ(RsmCoefCount(most, 3), -1);
  EXPECT_EQ(RsmCoefCount(most, 1), -1);
  int rows = 0, columns = 0;
  EXPECT_FALSE(RsmShape(quadratic, most, &rows, &columns));
  EXPECT_FALSE(RsmShape(cubic, most, &rows, &columns));
}

// Every evaluation walks all monomials, each a tuple as long as the order:
// coefficients times order steps. One factor of order 20000 is 4e8 steps
// per call, of order 1e6 (a file of 2 MB) 1e12: refused like a surface of
// too many coefficients. Orders that surfaces use stay.
TEST_F(Rsm, OrdersWhoseMonomialWalkIsTooLongAreRefused) {
  // The two sides of the limit: order 8000 walks 8001 * 8000 = 64008000 steps and is accepted,
  // order 9000 walks 81009000 and is refused. Order 3 in 400 factors has far more coefficients but
  // takes about 32.5 million steps.
  int rows = 0, columns = 0;
  ASSERT_FALSE(RsmShape(20000, 1, &rows, &columns));
  EXPECT_FALSE(RsmShape(9000, 1, &rows, &columns));
  EXPECT_TRUE(RsmShape(8000, 1, &rows, &columns));
  EXPECT_EQ(rows, 8001);
  EXPECT_TRUE(RsmShape(3, 400, &rows, &columns));
  EXPECT_EQ(rows, 403LL * 402 * 401 / 6);
  EXPECT_TRUE(RsmShape(6, 20, &rows, &columns));
  EXPECT_EQ(rows, 230230);
  // The row count fits order 20000 in one factor exactly, so the length of the walk is the one
  // reason left to refuse.
  std::vector<std::vector<double>> coefficients(20001, std::vector<double>{1});
  Matrices m({coefficients});
  const int order = 20000, one = 1;
  EXPECT_EQ(rsminit(&order, &one, &one, m.get(), nullptr, nullptr), -1);
  EXPECT_EQ(output_.err(), "\nUnable to initialize response surface.\n");
}

// Freeing slot 0 twice returns 1 both times, yet evaluating it is refused. The next creation takes
// slot 0 again although slot 1 is still in use, and after KivcallAtEnd numbering starts from 0.
TEST_F(Rsm, FreedSlotsAreRefusedAndReused) {
  Matrices m({{{1, 0}, {0, 0}}});
  char name[] = "speed";
  char* names[] = {name};
  const int first = Init(2, 1, m, names, names);
  const int second = Init(2, 1, m);
  EXPECT_EQ(second, 1);
  EXPECT_STREQ(GetRsmSpace(first)->factorNames[0], "speed");
  EXPECT_EQ(rsmfree(&first), 1);
  EXPECT_EQ(rsmfree(&first), 1);
  const int one = 1;
  const double x = 0;
  double out = 0;
  EXPECT_EQ(rsmeval(&first, &one, &x, &out), 0);
  EXPECT_EQ(output_.err(), "\n\nCall to rsmeval with invalid index 0\n");
  EXPECT_EQ(Init(2, 1, m), first);
  KivcallAtEnd(0);
  EXPECT_EQ(GetRsmSpace(first), nullptr);
  EXPECT_EQ(Init(2, 1, m), 0);
}

TEST_F(Rsm, AllSecondDerivativesOfThreeFactors) {
  std::vector<std::vector<double>> a(4, std::vector<double>(4, 0));
  // Row and column 0 belong to the constant, so factor i sits at i. The entry is set on one side
  // of the diagonal only and therefore counts once: the mixed derivative is 1, not 2.
  a[1][2] = 1;  // x1 x2
  a[3][3] = 2;  // 2 x3^2
  Matrices m({a});
  const int index = Init(2, 3, m);
  const int one = 1;
  const double x[] = {1, 2, 3};
  double out[6];
  ASSERT_EQ(rsmevalalld2(&index, &one, x, out), 1);
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{0, 1, 0, 0, 0, 4}));
}

}  // namespace
