#pragma once
// The LINPACK DGECO condition estimate on the factors of an LU
// factorisation with partial pivoting, in the LINPACK layout (L below the
// diagonal as negated multipliers, U on and above it), for any storage that
// offers these reads:
//   double Diag(int k)                 U(k, k)
//   void LoadRow(int k); double Row(int j)   U(k, j) for j > k
//   double DotL(int k, const double* z)      sum over i > k of L(i, k) z[i]
//   void AxpyL(int k, double t, double* z)   z[i] += t L(i, k), i > k
//   void AxpyU(int k, double t, double* z)   z[i] += t U(i, k), i < k
//   int Pivot(int k)                   the row exchanged with k at step k
#include <cmath>

extern "C" {
void dscal_(const int* n, const double* da, double* dx, const int* incx);
double dasum_(const int* n, const double* dx, const int* incx);
}

namespace condest_detail {
inline void Scale(int n, double a, double* x) {
  const int one = 1;
  if (n > 0) dscal_(&n, &a, x, &one);
}
inline double AbsSum(int n, const double* x) {
  const int one = 1;
  return n > 0 ? dasum_(&n, x, &one) : 0.0;
}
// Scales z to 1-norm 1 and returns the factor used.
inline double Normalize(int n, double* z) {
  const double s = 1.0 / AbsSum(n, z);
  Scale(n, s, z);
  return s;
}
}  // namespace condest_detail

// The reciprocal condition estimate of a matrix of 1-norm anorm from its
// factors; z (n doubles) ends as the approximate null vector.
template <class Factors>
double LinpackRcond(Factors& f, int n, double anorm, double* z) {
  using condest_detail::Normalize;
  using condest_detail::Scale;

  // Solve trans(U) w = e, choosing the entries of e (+1 or -1) so that w
  // grows as much as possible.
  double ek = 1.0;
  for (int j = 0; j < n; ++j) z[j] = 0.0;
  for (int k = 0; k < n; ++k) {
    const double ukk = f.Diag(k);
    if (z[k] != 0.0) ek = std::copysign(std::fabs(ek), -z[k]);
    if (std::fabs(ek - z[k]) > std::fabs(ukk)) {
      const double s = std::fabs(ukk) / std::fabs(ek - z[k]);
      Scale(n, s, z);
      ek = s * ek;
    }
    double wk = ek - z[k];
    double wkm = -ek - z[k];
    double s = std::fabs(wk);
    double sm = std::fabs(wkm);
    if (ukk != 0.0) {
      wk = wk / ukk;
      wkm = wkm / ukk;
    } else {
      wk = 1.0;
      wkm = 1.0;
    }
    if (k + 1 < n) {
      f.LoadRow(k);
      for (int j = k + 1; j < n; ++j) {
        const double u = f.Row(j);
        sm = sm + std::fabs(z[j] + wkm * u);
        z[j] = z[j] + wk * u;
        s = s + std::fabs(z[j]);
      }
      if (s < sm) {
        const double t = wkm - wk;
        wk = wkm;
        for (int j = k + 1; j < n; ++j) z[j] = z[j] + t * f.Row(j);
      }
    }
    z[k] = wk;
  }
  Normalize(n, z);

  // Solve trans(L) y = w.
  for (int k = n - 1; k >= 0; --k) {
    if (k < n - 1) z[k] = z[k] + f.DotL(k, z);
    if (std::fabs(z[k]) > 1.0) Scale(n, 1.0 / std::fabs(z[k]), z);
    const int l = f.Pivot(k);
    const double t = z[l];
    z[l] = z[k];
    z[k] = t;
  }
  Normalize(n, z);

  double ynorm = 1.0;

  // Solve L v = y.
  for (int k = 0; k < n; ++k) {
    const int l = f.Pivot(k);
    const double t = z[l];
    z[l] = z[k];
    z[k] = t;
    if (k < n - 1) f.AxpyL(k, t, z);
    if (std::fabs(z[k]) > 1.0) {
      const double s = 1.0 / std::fabs(z[k]);
      Scale(n, s, z);
      ynorm = s * ynorm;
    }
  }
  ynorm = Normalize(n, z) * ynorm;

  // Solve U z = v.
  for (int k = n - 1; k >= 0; --k) {
    const double ukk = f.Diag(k);
    if (std::fabs(z[k]) > std::fabs(ukk)) {
      const double s = std::fabs(ukk) / std::fabs(z[k]);
      Scale(n, s, z);
      ynorm = s * ynorm;
    }
    if (ukk != 0.0) z[k] = z[k] / ukk;
    if (ukk == 0.0) z[k] = 1.0;
    f.AxpyU(k, -z[k], z);
  }
  ynorm = Normalize(n, z) * ynorm;

  return anorm != 0.0 ? ynorm / anorm : 0.0;
}
