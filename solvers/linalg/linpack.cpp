/*
 * Factors and solves dense systems stored column by column, and estimates how close a matrix is to
 * singular. dgefa replaces the matrix with its LU factors and fills ipvt, which dgesl needs to
 * replay the row exchanges on b. dgeco runs the same factorisation, then hands the factors to the
 * shared estimator through the DenseFactors adapter.
 */
#include "solvers/linalg/linpack.h"

#include <cmath>

#include "solvers/linalg/condest.h"

// Level-1 BLAS (Fortran calling convention).
extern "C" {
void daxpy_(const int* n, const double* da, const double* dx, const int* incx, double* dy, const int* incy);
int idamax_(const int* n, const double* dx, const int* incx);
double ddot_(const int* n, const double* dx, const int* incx, const double* dy, const int* incy);
}

namespace {
const int kOne = 1;

void Axpy(int n, double a, const double* x, double* y) {
  if (n > 0) daxpy_(&n, &a, x, &kOne, y, &kOne);
}
using condest_detail::AbsSum;
using condest_detail::Scale;
double Dot(int n, const double* x, const double* y) { return n > 0 ? ddot_(&n, x, &kOne, y, &kOne) : 0.0; }
// 0-based position of the largest magnitude.
int MaxAbsIndex(int n, const double* x) { return n > 0 ? idamax_(&n, x, &kOne) - 1 : 0; }

// The factors of dgefa as the condition estimate reads them.
struct DenseFactors {
  const double* a;
  int n;
  const int* ipvt;
  // Set by LoadRow and read by Row, so LoadRow has to come first.
  int row;
  const double* Column(int k) const { return a + static_cast<long>(k) * n; }
  double Diag(int k) const { return Column(k)[k]; }
  void LoadRow(int k) { row = k; }
  double Row(int j) const { return Column(j)[row]; }
  double DotL(int k, const double* z) const { return Dot(n - k - 1, Column(k) + k + 1, z + k + 1); }
  void AxpyL(int k, double t, double* z) const { Axpy(n - k - 1, t, Column(k) + k + 1, z + k + 1); }
  void AxpyU(int k, double t, double* z) const { Axpy(k, t, Column(k), z); }
  int Pivot(int k) const { return ipvt[k] - 1; }
};
}  // namespace

void dgefa(double* a, const int* np, int* ipvt, int* info) {
  const int n = *np;
  *info = 0;
  if (n <= 0) return;
  for (int k = 0; k < n - 1; ++k) {
    double* colk = a + static_cast<long>(k) * n;
    const int l = MaxAbsIndex(n - k, colk + k) + k;
    ipvt[k] = l + 1;
    // The largest candidate is zero, so nothing is left to eliminate and dividing would fail.
    // Later columns are still factored, and info keeps the last such step.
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
    // Storing negated multipliers turns elimination into addition: pivot 4 over 2 stores -0.5, and
    // a pivot-row entry 8 then adds -4 to the row below.
    Scale(n - k - 1, -1.0 / colk[k], colk + k + 1);
    for (int j = k + 1; j < n; ++j) {
      double* colj = a + static_cast<long>(j) * n;
      const double t = colj[l];
      // Exchanges touch only this and later columns, never the stored multipliers, so dgesl must
      // interleave its exchanges with the elimination.
      if (l != k) {
        colj[l] = colj[k];
        colj[k] = t;
      }
      if (t != 0.0) Axpy(n - k - 1, t, colk + k + 1, colj + k + 1);
    }
  }
  ipvt[n - 1] = n;
  // The last pivot has no elimination step, so it is tested separately.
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
  // 1-norm of a, before it is factored.
  double anorm = 0.0;
  // This has to precede dgefa, which overwrites a.
  for (int j = 0; j < n; ++j) anorm = std::fmax(anorm, AbsSum(n, a + static_cast<long>(j) * n));

  dgefa(a, &n, ipvt, info);
  // On this path z is left unwritten.
  if (*info > 0) {
    *rcond = 0.0;
    return;
  }
  DenseFactors factors{a, n, ipvt, 0};
  *rcond = LinpackRcond(factors, n, anorm, z);
  *info = 1.0 + *rcond == 1.0 ? 1 : 0;
}
