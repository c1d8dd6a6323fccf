/*
 * Compares iteration matrices dG/dy + CJ dG/dy' with values worked out by hand for linear
 * residuals. One test builds the matrix from a linearisation and judges it by the solution ddaslv
 * gets from it, so the same check serves both kinds of matrix storage. The other calls ddajac on
 * the fixture's system and reads the increment it used from the model's record of evaluations.
 */
#include "solvers/dassl/ddajac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dassl_fixture.h"
#include "dassl_testing.h"
#include "runtime/runstats.h"
#include "solvers/linalg/sparse.h"

namespace {

using dassl_testing::Dassl;
using dassl_testing::DaeModel;

// G = M1 y + M2 y' with M1 = [[1, 2], [0, 3]] and M2 = [[1, 0], [1, 1]]:
// PD = M1 + 2 M2 = [[3, 2], [2, 5]] at CJ = 2, and PD x = (5, 7) has x = (1, 1).
class IterationMatrix : public ::testing::TestWithParam<int> {};

TEST_P(IterationMatrix, FromTheLinearisationSolvesLikeTheHandForm) {
  const int kind = GetParam();
  DaeModel model;
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = y[0] + 2 * y[1] + yp[0];
    g[1] = 3 * y[1] + yp[0] + yp[1];
  };
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 2);
  SparseMatrix* pd = GetSparseMatrixPtr(2, 2, kind);
  std::vector<double> y = {0.3, -0.2}, yp = {0.1, 0.4};
  const double t = 0, cj = 2;
  const int n = 2;
  int ier = -1;
  const int64_t before = GetJacobianEvaluationCount(sys);
  IterationMatrixFromLinearisation(sys, pd, &t, &n, &cj, y.data(), yp.data(), &ier);
  ASSERT_EQ(ier, 0);
  EXPECT_EQ(GetJacobianEvaluationCount(sys), before + 1);
  // The comparison is exact: the linearisation must hand y back without even a rounding
  // difference.
  EXPECT_EQ(y, (std::vector<double>{0.3, -0.2}));
  std::vector<double> b = {5.0, 7.0};
  int iwork[4] = {0, 0, 5, 2};
  // ddaslv overwrites the right-hand side b with the solution.
  ddaslv(pd, &n, b.data(), iwork);
  EXPECT_NEAR(b[0], 1.0, 1e-9);
  EXPECT_NEAR(b[1], 1.0, 1e-9);
  FreeSparseMatrix(pd);
  dassl_testing::ReleaseSystem(sys);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IterationMatrix, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "Sparse" : "Dense"; });

// With y = y' = 0 and a weight of 1e-6 the increment is sqrt(roundoff)
// 1e-6, positive: the column of G = 1e6 y + y' is 1e6 + CJ.
TEST_F(Dassl, IncrementOfAZeroUnknownComesFromItsWeight) {
  model.g = [](double, const double* v, const double* vp, double* g) { g[0] = 1e6 * v[0] + vp[0]; };
  Init({0.0}, {0.0}, 0.0, 1e-6);
  // delta is the residual at the unperturbed point, zero here because y and y' are zero.
  std::vector<double> delta = {0.0}, wt = {1e-6}, e(1);
  const double t = 0, cj = 10, h = 0.1, roundoff = 2.220446049250313e-16;
  int ier = -1;
  int iw[4] = {0, 0, 5, 2};
  const int ntemp = 2;
  ddajac(sys, matrix, &n, &t, y.data(), yp.data(), delta.data(), &cj, &h, &ier, wt.data(), e.data(), nullptr, iw,
         &roundoff, &ntemp);
  ASSERT_EQ(ier, 0);
  // An increment d in y also moves y' by CJ d, so the residual changes by (1e6 + 10) d and the
  // quotient is 1000010.
  EXPECT_NEAR(matrix->dense[0], 1e6 + 10, 1e-3);
  ASSERT_FALSE(model.evaluations.empty());
  // The last recorded evaluation is the perturbed one; as y started at 0, its value is the
  // increment itself, about 1.49e-8 * 1e-6 = 1.49e-14.
  const double del = model.evaluations.back().y[0];
  EXPECT_EQ(del, std::sqrt(roundoff) * 1e-6);
  EXPECT_EQ(y[0], 0.0);
}

}  // namespace
