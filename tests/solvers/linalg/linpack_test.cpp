#include "solvers/linalg/linpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// LAPACK's own LU, the reference for the factors and the pivots.
extern "C" void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);

namespace {

using Matrix = std::vector<double>;  // column-major, leading dimension n

Matrix RandomMatrix(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Matrix a(static_cast<size_t>(n) * n);
  for (double& x : a) x = dist(rng);
  return a;
}

Matrix Hilbert(int n) {
  Matrix a(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[j * n + i] = 1.0 / (i + j + 1);
  return a;
}

double Binomial(int n, int k) {
  double r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return std::round(r);
}

// The exact inverse of the Hilbert matrix (integer entries).
Matrix HilbertInverse(int n) {
  Matrix inv(static_cast<size_t>(n) * n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double b = Binomial(i + j - 2, i - 1);
      const double v = (i + j - 1) * Binomial(n + i - 1, n - j) * Binomial(n + j - 1, n - i) * b * b;
      inv[(j - 1) * n + (i - 1)] = ((i + j) % 2 ? -v : v);
    }
  return inv;
}

double Norm1(const Matrix& a, int n) {
  double norm = 0;
  for (int j = 0; j < n; ++j) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += std::fabs(a[j * n + i]);
    norm = std::max(norm, s);
  }
  return norm;
}

std::vector<double> Multiply(const Matrix& a, int n, const std::vector<double>& x) {
  std::vector<double> y(n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) y[i] += a[j * n + i] * x[j];
  return y;
}

// The inverse column by column through dgesl.
Matrix InverseFromFactors(const Matrix& lu, int n, const std::vector<int>& ipvt) {
  Matrix inv(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j) {
    std::vector<double> e(n, 0.0);
    e[j] = 1.0;
    dgesl(lu.data(), &n, ipvt.data(), e.data());
    std::copy(e.begin(), e.end(), inv.begin() + j * n);
  }
  return inv;
}

// Factors with both, then compares pivots and factors, and a solve against
// LAPACK's factors used by hand.
void CompareWithLapack(const Matrix& a, int n, double factorTolerance) {
  Matrix ours = a;
  std::vector<int> ipvt(n, -7);
  int info = -7;
  dgefa(ours.data(), &n, ipvt.data(), &info);

  Matrix theirs = a;
  std::vector<int> ipiv(n, -7);
  int lapackInfo = -7;
  dgetrf_(&n, &n, theirs.data(), &n, ipiv.data(), &lapackInfo);

  ASSERT_EQ(info, 0);
  ASSERT_EQ(lapackInfo, 0);
  EXPECT_EQ(ipvt, ipiv);
  // LINPACK leaves the multipliers of a step where they were eliminated;
  // LAPACK moves them with the row interchanges of the later steps.
  Matrix moved = ours;
  for (int k = 1; k < n - 1; ++k) {
    const int l = ipvt[k] - 1;
    for (int j = 0; j < k; ++j) std::swap(moved[j * n + k], moved[j * n + l]);
  }
  const double scale = Norm1(a, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // U alike; LINPACK keeps the negated multipliers of L.
      const double expected = i <= j ? theirs[j * n + i] : -theirs[j * n + i];
      EXPECT_NEAR(moved[j * n + i], expected, factorTolerance * std::max(1.0, std::fabs(expected)) * scale)
          << "element (" << i << ", " << j << ") of order " << n;
    }

  // b = A x for a known x; the solve must recover x to the accuracy the
  // conditioning allows, and agree with a solve on LAPACK's factors.
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = 1.0 + i % 3;
  std::vector<double> b = Multiply(a, n, x);
  std::vector<double> lapackSolution = b;
  for (int k = 0; k < n; ++k) std::swap(lapackSolution[k], lapackSolution[ipiv[k] - 1]);
  for (int k = 0; k < n; ++k)
    for (int i = k + 1; i < n; ++i) lapackSolution[i] -= theirs[k * n + i] * lapackSolution[k];
  for (int k = n - 1; k >= 0; --k) {
    lapackSolution[k] /= theirs[k * n + k];
    for (int i = 0; i < k; ++i) lapackSolution[i] -= theirs[k * n + i] * lapackSolution[k];
  }
  dgesl(ours.data(), &n, ipvt.data(), b.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], lapackSolution[i], 1e-12 * std::fabs(lapackSolution[i]) + 1e-300);
}

class RandomLu : public ::testing::TestWithParam<int> {};

TEST_P(RandomLu, AgreesWithLapack) {
  const int n = GetParam();
  const Matrix a = RandomMatrix(n, 1000u + static_cast<unsigned>(n));
  CompareWithLapack(a, n, 1e-14);

  // The solve recovers a known solution of a well-conditioned system.
  Matrix lu = a;
  std::vector<int> ipvt(n);
  int info = 0;
  dgefa(lu.data(), &n, ipvt.data(), &info);
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = std::sin(i + 1.0);
  std::vector<double> b = Multiply(a, n, x);
  dgesl(lu.data(), &n, ipvt.data(), b.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Orders, RandomLu, ::testing::Values(1, 2, 3, 5, 8, 17, 40));

class HilbertLu : public ::testing::TestWithParam<int> {};

TEST_P(HilbertLu, AgreesWithLapack) {
  const int n = GetParam();
  CompareWithLapack(Hilbert(n), n, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Orders, HilbertLu, ::testing::Values(2, 4, 6, 8, 10));

TEST(Dgesl, RecoversTheSolutionOfAHilbertSystem) {
  // With cond(H6) about 1.5e7 the solution keeps about 8 digits.
  const int n = 6;
  Matrix h = Hilbert(n);
  std::vector<double> x = {1, -2, 3, -4, 5, -6};
  std::vector<double> b = Multiply(h, n, x);
  std::vector<int> ipvt(n);
  int info = -1;
  dgefa(h.data(), &n, ipvt.data(), &info);
  ASSERT_EQ(info, 0);
  dgesl(h.data(), &n, ipvt.data(), b.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-7 * std::fabs(x[i]));
}

TEST(Dgefa, OneByOne) {
  const int n = 1;
  double a = 0.0;
  int ipvt = -1, info = -1;
  dgefa(&a, &n, &ipvt, &info);
  EXPECT_EQ(ipvt, 1);
  EXPECT_EQ(info, 1);
  a = -2.5;
  dgefa(&a, &n, &ipvt, &info);
  EXPECT_EQ(ipvt, 1);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(a, -2.5);
  double b = 5.0;
  dgesl(&a, &n, &ipvt, &b);
  EXPECT_EQ(b, -2.0);
}

TEST(Dgefa, ZeroColumnGivesItsStepAndTheRestIsFactored) {
  // Column 1 is zero from the diagonal down once column 0 is eliminated:
  // rows (1 2 3), (2 4 1), (3 6 2) — the second column is twice the first.
  const int n = 3;
  Matrix a = {1, 2, 3, 2, 4, 6, 3, 1, 2};
  std::vector<int> ipvt(n);
  int info = -1;
  dgefa(a.data(), &n, ipvt.data(), &info);
  EXPECT_EQ(info, 2);
  EXPECT_EQ(ipvt, (std::vector<int>{3, 2, 3}));
  // Step 0 pivots on 3: multipliers -1/3 and -2/3, column 1 becomes 0, and
  // column 2 (pivoted to 2, 1, 3) becomes 2, 1 - 2*2/3, 3 - 2/3.
  EXPECT_DOUBLE_EQ(a[0], 3.0);
  EXPECT_DOUBLE_EQ(a[1], -2.0 / 3.0);
  EXPECT_DOUBLE_EQ(a[2], -1.0 / 3.0);
  EXPECT_EQ(a[4], 0.0);
  EXPECT_EQ(a[5], 0.0);
  EXPECT_DOUBLE_EQ(a[6], 2.0);
  EXPECT_DOUBLE_EQ(a[7], 1.0 - 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(a[8], 3.0 - 2.0 / 3.0);
}

TEST(Dgefa, SeveralZeroPivotsReportTheLast) {
  const int n = 3;
  Matrix a(9, 0.0);
  std::vector<int> ipvt(n);
  int info = -1;
  dgefa(a.data(), &n, ipvt.data(), &info);
  EXPECT_EQ(info, 3);
  EXPECT_EQ(ipvt, (std::vector<int>{1, 2, 3}));
  Matrix b = {0, 0, 0, 0, 0, 0, 0, 0, 1};  // only the last pivot is non-zero
  dgefa(b.data(), &n, ipvt.data(), &info);
  EXPECT_EQ(info, 2);
}

TEST(Dgeco, HandDerivedTwoByTwo) {
  // A = (1 2; 3 4): norm 6; the LINPACK steps give ynorm 10/29 and the
  // null vector (17, -12)/29.
  Matrix a = {1, 3, 2, 4};
  std::vector<int> ipvt(2);
  std::vector<double> z(2);
  double rcond = -1;
  int info = -1;
  dgeco(a.data(), 2, ipvt.data(), &rcond, z.data(), &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipvt, (std::vector<int>{2, 2}));
  EXPECT_NEAR(rcond, 5.0 / 87.0, 1e-15);
  EXPECT_NEAR(z[0], 17.0 / 29.0, 1e-15);
  EXPECT_NEAR(z[1], -12.0 / 29.0, 1e-15);
  EXPECT_DOUBLE_EQ(a[0], 3.0);
  EXPECT_DOUBLE_EQ(a[2], 4.0);
  EXPECT_DOUBLE_EQ(a[3], 2.0 / 3.0);
}

TEST(Dgeco, IdentityHasConditionOne) {
  const int n = 4;
  Matrix a(16, 0.0);
  for (int i = 0; i < n; ++i) a[i * n + i] = 1.0;
  std::vector<int> ipvt(n);
  std::vector<double> z(n);
  double rcond = -1;
  int info = -1;
  dgeco(a.data(), n, ipvt.data(), &rcond, z.data(), &info);
  EXPECT_EQ(rcond, 1.0);
  EXPECT_EQ(info, 0);
}

TEST(Dgeco, ZeroMatrixIsSingular) {
  const int n = 3;
  Matrix a(9, 0.0);
  std::vector<int> ipvt(n);
  std::vector<double> z(n, 0.0);
  double rcond = -1;
  int info = -1;
  dgeco(a.data(), n, ipvt.data(), &rcond, z.data(), &info);
  EXPECT_EQ(rcond, 0.0);
  EXPECT_EQ(info, 3);
}

TEST(Dgeco, NumericallySingularGivesInfoOne) {
  Matrix a = {1, 0, 0, 1e-20};
  std::vector<int> ipvt(2);
  std::vector<double> z(2);
  double rcond = -1;
  int info = -1;
  dgeco(a.data(), 2, ipvt.data(), &rcond, z.data(), &info);
  EXPECT_EQ(info, 1);
  EXPECT_GT(rcond, 0.0);
  EXPECT_LE(rcond, 1e-19);
}

// The estimate of ||A^-1|| is a lower bound, so rcond is at least the true
// reciprocal condition number and at most 1; and z is a unit vector whose
// image under A has norm ynorm = rcond * ||A||.
void CheckEstimate(const Matrix& a, int n, double trueRcond) {
  Matrix lu = a;
  std::vector<int> ipvt(n);
  std::vector<double> z(n);
  double rcond = -1;
  int info = -1;
  dgeco(lu.data(), n, ipvt.data(), &rcond, z.data(), &info);
  EXPECT_EQ(info, 0);
  EXPECT_GE(rcond, trueRcond * (1 - 1e-6));
  EXPECT_LE(rcond, 1.0);
  double znorm = 0;
  for (double v : z) znorm += std::fabs(v);
  EXPECT_NEAR(znorm, 1.0, 1e-12);
  const std::vector<double> az = Multiply(a, n, z);
  double aznorm = 0;
  for (double v : az) aznorm += std::fabs(v);
  const double anorm = Norm1(a, n);
  EXPECT_NEAR(aznorm, rcond * anorm, 1e-6 * rcond * anorm + 1e-13 * anorm);
}

class RandomConditionEstimate : public ::testing::TestWithParam<int> {};

TEST_P(RandomConditionEstimate, WithinTheGuaranteedBounds) {
  const int n = GetParam();
  const Matrix a = RandomMatrix(n, 77u + static_cast<unsigned>(n));
  Matrix lu = a;
  std::vector<int> ipvt(n);
  int info = 0;
  dgefa(lu.data(), &n, ipvt.data(), &info);
  const double trueRcond = 1.0 / (Norm1(a, n) * Norm1(InverseFromFactors(lu, n, ipvt), n));
  CheckEstimate(a, n, trueRcond);
}

INSTANTIATE_TEST_SUITE_P(Orders, RandomConditionEstimate, ::testing::Values(2, 3, 6, 12, 30));

class HilbertConditionEstimate : public ::testing::TestWithParam<int> {};

TEST_P(HilbertConditionEstimate, WithinTheGuaranteedBounds) {
  const int n = GetParam();
  const Matrix h = Hilbert(n);
  const double trueRcond = 1.0 / (Norm1(h, n) * Norm1(HilbertInverse(n), n));
  CheckEstimate(h, n, trueRcond);
}

INSTANTIATE_TEST_SUITE_P(Orders, HilbertConditionEstimate, ::testing::Values(2, 3, 5, 8));

TEST(HilbertInverse, ClosedFormOfOrderThree) {
  // H3^-1 = (9 -36 30; -36 192 -180; 30 -180 180), a published value.
  const Matrix inv = HilbertInverse(3);
  EXPECT_EQ(inv, (Matrix{9, -36, 30, -36, 192, -180, 30, -180, 180}));
}

}  // namespace
