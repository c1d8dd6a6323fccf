#include "tables/thomas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A diagonally dominant system and a chosen solution; each solver must give
// the solution back from the right side the test forms.
struct Banded {
  std::vector<double> sub, diag, sup, x;
  explicit Banded(int n) {
    for (int i = 0; i < n; ++i) {
      sub.push_back(0.5 + 0.1 * i);
      sup.push_back(0.7 - 0.05 * i);
      diag.push_back(3 + 0.3 * std::sin(i));
      x.push_back(std::cos(1.7 * i) + 0.1 * i);
    }
  }
};

TEST(Tridiagonal, SolvesAKnownSystem) {
  for (int n : {1, 2, 3, 7}) {
    Banded b(n);
    std::vector<double> rhs(n);
    for (int i = 0; i < n; ++i)
      rhs[i] = b.diag[i] * b.x[i] + (i > 0 ? b.sub[i] * b.x[i - 1] : 0) + (i < n - 1 ? b.sup[i] * b.x[i + 1] : 0);
    std::vector<double> x(n);
    SolveTridiagonal(&n, b.sub.data(), b.diag.data(), b.sup.data(), rhs.data(), x.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], b.x[i], 1e-14) << n << " " << i;
  }
}

TEST(Tridiagonal, SymmetricAndCyclicSymmetric) {
  for (int n : {1, 2, 3, 4, 8}) {
    Banded b(n);
    // Symmetric: e[i] couples i and i+1.
    std::vector<double> e = b.sup, diag = b.diag, rhs(n);
    for (int i = 0; i < n; ++i)
      rhs[i] = diag[i] * b.x[i] + (i > 0 ? e[i - 1] * b.x[i - 1] : 0) + (i < n - 1 ? e[i] * b.x[i + 1] : 0);
    SolveSymmetricTridiagonal(n, diag.data(), e.data(), rhs.data(), rhs.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(rhs[i], b.x[i], 1e-14) << n << " " << i;

    // Cyclic: e[n-1] couples n-1 and 0; for n = 2 both couplings add up.
    std::vector<double> c = b.sup, cd = b.diag, r(n, 0.0), border(n);
    for (int i = 0; i < n; ++i) {
      r[i] += cd[i] * b.x[i];
      if (n == 1) continue;
      const int j = (i + 1) % n;
      r[i] += c[i] * b.x[j];
      r[j] += c[i] * b.x[i];
    }
    SolveCyclicSymmetricTridiagonal(n, cd.data(), c.data(), r.data(), r.data(), border.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i], b.x[i], 1e-13) << n << " " << i;
  }
}

TEST(Tridiagonal, CyclicPassesConverge) {
  // Row 0 couples to x[n-2] with sup[n-2], row n-1 to x[1] with sub[1]: the
  // rows of a periodic spline whose first and last unknowns coincide.
  for (int n : {4, 6, 12}) {
    Banded b(n);
    b.x[n - 1] = b.x[0];
    b.diag[n - 1] = b.diag[0];
    std::vector<double> rhs(n);
    for (int i = 1; i < n - 1; ++i) rhs[i] = b.sub[i] * b.x[i - 1] + b.diag[i] * b.x[i] + b.sup[i] * b.x[i + 1];
    rhs[0] = b.diag[0] * b.x[0] + b.sup[0] * b.x[1] + b.sup[n - 2] * b.x[n - 2];
    rhs[n - 1] = b.sub[n - 1] * b.x[n - 2] + b.diag[n - 1] * b.x[n - 1] + b.sub[1] * b.x[1];
    std::vector<double> sub = b.sub, sup = b.sup;
    sub[0] = 0;  // no estimate of the corner terms
    sup[n - 1] = 0;
    const std::vector<double> diag = b.diag, right = rhs;
    std::vector<double> x(n);
    modthomas(&n, sub.data(), diag.data(), sup.data(), rhs.data(), x.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], b.x[i], 1e-13) << n << " " << i;
    EXPECT_EQ(diag, b.diag) << "the inputs stay";
    EXPECT_EQ(rhs, right);
  }
}

}  // namespace
