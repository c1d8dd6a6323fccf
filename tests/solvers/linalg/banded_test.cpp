/*
 * Checks the band LU pair dgbfa and dgbsl against the dense pair dgefa and dgesl. Each trial
 * writes one random matrix into both layouts, factors both, then compares info, solutions and
 * pivots. A separate test builds a small singular band by hand and expects the number of the
 * failing step.
 */
#include "solvers/linalg/banded.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solvers/linalg/linpack.h"
#include "support/robust.h"

namespace {

double Uniform(robust::Rng& rng) { return static_cast<double>(rng.Next()) / 4294967296.0 * 2.0 - 1.0; }

struct BandCase {
  int n, ml, mu;
};

class Banded : public ::testing::TestWithParam<BandCase> {};

// Random banded matrices: the banded factors solve as the dense ones do.
TEST_P(Banded, SolvesAsTheDenseLu) {
  const BandCase c = GetParam();
  robust::Rng rng{static_cast<uint64_t>(c.n * 131 + c.ml * 17 + c.mu)};
  // Column j keeps element (i, j) at row ml + mu + i - j; the top ml rows are left for the fill-in
  // that row interchanges create. With ml 2 and mu 1, lda is 6 and the diagonal sits at row 3.
  const int lda = 2 * c.ml + c.mu + 1;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> dense(static_cast<size_t>(c.n) * c.n, 0.0);
    std::vector<double> band(static_cast<size_t>(lda) * c.n, 0.0);
    for (int j = 0; j < c.n; ++j)
      for (int i = std::max(0, j - c.mu); i <= std::min(c.n - 1, j + c.ml); ++i) {
        const double v = Uniform(rng);
        dense[i + static_cast<size_t>(c.n) * j] = v;
        band[(c.ml + c.mu + i - j) + static_cast<size_t>(lda) * j] = v;
      }
    std::vector<double> b(c.n);
    for (double& v : b) v = Uniform(rng);
    std::vector<double> xd = b, xb = b;
    std::vector<int> pd(c.n), pb(c.n);
    int infod = -1, infob = -1;
    dgefa(dense.data(), &c.n, pd.data(), &infod);
    dgbfa(band.data(), &lda, &c.n, &c.ml, &c.mu, pb.data(), &infob);
    ASSERT_EQ(infob, infod);
    // A zero pivot would make the solves divide by zero, so a singular draw ends after the info
    // check.
    if (infod != 0) continue;
    dgesl(dense.data(), &c.n, pd.data(), xd.data());
    const int job = 0;
    dgbsl(band.data(), &lda, &c.n, &c.ml, &c.mu, pb.data(), xb.data(), &job);
    double scale = 0;
    for (double v : xd) scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(xb[i], xd[i], 1e-10 * (1 + scale)) << trial << " " << i;
    // Both pivot the same rows.
    EXPECT_EQ(pb, pd);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Banded,
                         ::testing::Values(BandCase{1, 0, 0}, BandCase{5, 1, 1}, BandCase{8, 2, 1}, BandCase{8, 0, 3},
                                           BandCase{9, 3, 0}, BandCase{12, 4, 4}, BandCase{20, 1, 2}));

TEST(BandedSingular, ReportsTheZeroPivot) {
  // Tridiagonal with a zero last column: info 3.
  const int n = 3, ml = 1, mu = 1, lda = 4;
  std::vector<double> band(lda * n, 0.0);
  auto at = [&](int i, int j) -> double& { return band[(ml + mu + i - j) + lda * j]; };
  at(0, 0) = 2;
  at(1, 0) = 1;
  at(0, 1) = 1;
  at(1, 1) = 2;
  std::vector<int> p(n);
  int info = 0;
  // Elimination turns (1, 1) into 2 - 1/2 = 1.5, so the first two pivots hold; only the last is
  // zero, and info counts steps from one.
  dgbfa(band.data(), &lda, &n, &ml, &mu, p.data(), &info);
  EXPECT_EQ(info, 3);
}

}  // namespace
