#include "solvers/linalg/linpack.h"

#include <cmath>

// Level-1 BLAS (Fortran calling convention).
extern "C" {
void daxpy_(const int* n, const double* da, const double* dx, const int* incx, double* dy, const int* incy);
void dscal_(const int* n, const double* da, double* dx, const int* incx);
int idamax_(const int* n, const double* dx, const int* incx);
double ddot_(const int* n, const double* dx, const int* incx, const double* dy, const int* incy);
double dasum_(const int* n, const double* dx, const int* incx);
}

namespace {
const int kOne = 1;

void Axpy(int n, double a, const double* x, double* y) {
  if (n > 0) daxpy_(&n, &a, x, &kOne, y, &kOne);
}
void Scale(int n, double a, double* x) {
  if (n > 0) dscal_(&n, &a, x, &kOne);
}
double Dot(int n, const double* x, const double* y) { return n > 0 ? ddot_(&n, x, &kOne, y, &kOne) : 0.0; }
double AbsSum(int n, const double* x) { return n > 0 ? dasum_(&n, x, &kOne) : 0.0; }
// 0-based position of the largest magnitude.
int MaxAbsIndex(int n, const double* x) { return n > 0 ? idamax_(&n, x, &kOne) - 1 : 0; }

// Scales z to 1-norm 1 and returns the factor used.
double Normalize(int n, double* z) {
  const double s = 1.0 / AbsSum(n, z);
  Scale(n, s, z);
  return s;
}
}  // namespace

void dgefa(double* a, const int* np, int* ipvt, int* info) {
  const int n = *np;
  *info = 0;
  if (n <= 0) return;
  for (int k = 0; k < n - 1; ++k) {
    double* colk = a + static_cast<long>(k) * n;
    const int l = MaxAbsIndex(n - k, colk + k) + k;
    ipvt[k] = l + 1;
    if (colk[l] == 0.0) {
      // The column is already eliminated.
      *info = k + 1;
      continue;
    }
    if (l != k) {
      const double t = colk[l];
      colk[l] = colk[k];
      colk[k] = t;
    }
    Scale(n - k - 1, -1.0 / colk[k], colk + k + 1);
    for (int j = k + 1; j < n; ++j) {
      double* colj = a + static_cast<long>(j) * n;
      const double t = colj[l];
      if (l != k) {
        colj[l] = colj[k];
        colj[k] = t;
      }
      if (t != 0.0) Axpy(n - k - 1, t, colk + k + 1, colj + k + 1);
    }
  }
  ipvt[n - 1] = n;
  if (a[static_cast<long>(n - 1) * n + (n - 1)] == 0.0) *info = n;
}

void dgesl(const double* a, const int* np, const int* ipvt, double* b) {
  const int n = *np;
  if (n <= 0) return;
  // L y = P b.
  for (int k = 0; k < n - 1; ++k) {
    const int l = ipvt[k] - 1;
    const double t = b[l];
    if (l != k) {
      b[l] = b[k];
      b[k] = t;
    }
    Axpy(n - k - 1, t, a + static_cast<long>(k) * n + k + 1, b + k + 1);
  }
  // U x = y.
  for (int k = n - 1; k >= 0; --k) {
    const double* colk = a + static_cast<long>(k) * n;
    b[k] = b[k] / colk[k];
    Axpy(k, -b[k], colk, b);
  }
}

void dgeco(double* a, int n, int* ipvt, double* rcond, double* z, int* info) {
  auto at = [a, n](int i, int j) -> double& { return a[static_cast<long>(j) * n + i]; };

  // 1-norm of a, before it is factored.
  double anorm = 0.0;
  for (int j = 0; j < n; ++j) anorm = std::fmax(anorm, AbsSum(n, a + static_cast<long>(j) * n));

  dgefa(a, &n, ipvt, info);
  if (*info > 0) {
    *rcond = 0.0;
    return;
  }

  // Solve trans(U) w = e, choosing the entries of e (+1 or -1) so that w
  // grows as much as possible.
  double ek = 1.0;
  for (int j = 0; j < n; ++j) z[j] = 0.0;
  for (int k = 0; k < n; ++k) {
    const double ukk = at(k, k);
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
      for (int j = k + 1; j < n; ++j) {
        sm = sm + std::fabs(z[j] + wkm * at(k, j));
        z[j] = z[j] + wk * at(k, j);
        s = s + std::fabs(z[j]);
      }
      if (s < sm) {
        const double t = wkm - wk;
        wk = wkm;
        for (int j = k + 1; j < n; ++j) z[j] = z[j] + t * at(k, j);
      }
    }
    z[k] = wk;
  }
  Normalize(n, z);

  // Solve trans(L) y = w.
  for (int k = n - 1; k >= 0; --k) {
    if (k < n - 1) z[k] = z[k] + Dot(n - k - 1, a + static_cast<long>(k) * n + k + 1, z + k + 1);
    if (std::fabs(z[k]) > 1.0) Scale(n, 1.0 / std::fabs(z[k]), z);
    const int l = ipvt[k] - 1;
    const double t = z[l];
    z[l] = z[k];
    z[k] = t;
  }
  Normalize(n, z);

  double ynorm = 1.0;

  // Solve L v = y.
  for (int k = 0; k < n; ++k) {
    const int l = ipvt[k] - 1;
    const double t = z[l];
    z[l] = z[k];
    z[k] = t;
    if (k < n - 1) Axpy(n - k - 1, t, a + static_cast<long>(k) * n + k + 1, z + k + 1);
    if (std::fabs(z[k]) > 1.0) {
      const double s = 1.0 / std::fabs(z[k]);
      Scale(n, s, z);
      ynorm = s * ynorm;
    }
  }
  ynorm = Normalize(n, z) * ynorm;

  // Solve U z = v.
  for (int k = n - 1; k >= 0; --k) {
    const double ukk = at(k, k);
    if (std::fabs(z[k]) > std::fabs(ukk)) {
      const double s = std::fabs(ukk) / std::fabs(z[k]);
      Scale(n, s, z);
      ynorm = s * ynorm;
    }
    if (ukk != 0.0) z[k] = z[k] / ukk;
    if (ukk == 0.0) z[k] = 1.0;
    Axpy(k, -z[k], a + static_cast<long>(k) * n, z);
  }
  ynorm = Normalize(n, z) * ynorm;

  *rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
  *info = 1.0 + *rcond == 1.0 ? 1 : 0;
}
