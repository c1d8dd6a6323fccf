/*
 * Solves banded linear systems in two stages: dgbfa overwrites the band with its LU factors and
 * records the row exchanges, and dgbsl applies both to a right-hand side. The diagonal sits in
 * storage row m = ml + mu + 1, so moving one column right along a matrix row means moving one
 * storage row up. dgbsl divides by the diagonal untested, so a caller needs info to be 0 before
 * solving.
 */
#include "solvers/linalg/banded.h"

#include <algorithm>
#include <cstddef>

extern "C" {
void daxpy_(const int* n, const double* da, const double* dx, const int* incx, double* dy, const int* incy);
void dscal_(const int* n, const double* da, double* dx, const int* incx);
int idamax_(const int* n, const double* dx, const int* incx);
}

namespace {
const int kOne = 1;

void Axpy(int n, double a, const double* x, double* y) {
  if (n > 0) daxpy_(&n, &a, x, &kOne, y, &kOne);
}
void Scale(int n, double a, double* x) {
  if (n > 0) dscal_(&n, &a, x, &kOne);
}
int MaxAbsIndex(int n, const double* x) { return n > 0 ? idamax_(&n, x, &kOne) - 1 : 0; }
}  // namespace

void dgbfa(double* abd, const int* ldap, const int* np, const int* mlp, const int* mup, int* ipvt, int* info) {
  const int lda = *ldap;
  const int n = *np;
  const int ml = *mlp;
  const int mu = *mup;
  // 1-based element access as published: a(i, j) for row i, column j.
  auto a = [&](int i, int j) -> double& {
    return abd[static_cast<ptrdiff_t>(i - 1) + static_cast<ptrdiff_t>(lda) * (j - 1)];
  };
  const int m = ml + mu + 1;
  *info = 0;
  if (n <= 0) return;

  // Zero the initial fill-in columns.
  const int j0 = mu + 2;
  // With ml = 2, mu = 1 and n = 10, m is 4 and j0 = j1 = 3, so just a(2, 3), matrix element (1,
  // 3), is cleared here.
  const int j1 = std::min(n, m) - 1;
  for (int jz = j0; jz <= j1; ++jz)
    for (int i = m + 1 - jz; i <= ml; ++i) a(i, jz) = 0.0;
  int jz = j1;
  int ju = 0;

  for (int k = 1; k <= n - 1; ++k) {
    const int kp1 = k + 1;
    // Zero the next fill-in column.
    ++jz;
    if (jz <= n)
      for (int i = 1; i <= ml; ++i) a(i, jz) = 0.0;
    const int lm = std::min(ml, n - k);
    int l = MaxAbsIndex(lm + 1, &a(m, k)) + m;
    // Turns storage row l into a matrix row: m = 4, k = 3, l = 5 gives row 4.
    ipvt[k - 1] = l + k - m;
    if (a(l, k) == 0.0) {
      // The column is already triangular.
      *info = k;
      continue;
    }
    if (l != m) std::swap(a(l, k), a(m, k));
    Scale(lm, -1.0 / a(m, k), &a(m + 1, k));
    // Row elimination with column indexing.
    ju = std::min(std::max(ju, mu + ipvt[k - 1]), n);
    int mm = m;
    for (int j = kp1; j <= ju; ++j) {
      --l;
      --mm;
      const double t = a(l, j);
      if (l != mm) {
        a(l, j) = a(mm, j);
        a(mm, j) = t;
      }
      Axpy(lm, t, &a(m + 1, k), &a(mm + 1, j));
    }
  }
  ipvt[n - 1] = n;
  if (a(m, n) == 0.0) *info = n;
}

void dgbsl(const double* abd, const int* ldap, const int* np, const int* mlp, const int* mup, const int* ipvt,
           double* b, const int* /*job*/) {
  const int lda = *ldap;
  const int n = *np;
  const int ml = *mlp;
  const int mu = *mup;
  auto a = [&](int i, int j) -> const double& {
    return abd[static_cast<ptrdiff_t>(i - 1) + static_cast<ptrdiff_t>(lda) * (j - 1)];
  };
  const int m = mu + ml + 1;
  // L y = b.
  if (ml > 0) {
    for (int k = 1; k <= n - 1; ++k) {
      const int lm = std::min(ml, n - k);
      const int l = ipvt[k - 1];
      const double t = b[l - 1];
      if (l != k) {
        b[l - 1] = b[k - 1];
        b[k - 1] = t;
      }
      Axpy(lm, t, &a(m + 1, k), &b[k]);
    }
  }
  // U x = y.
  for (int k = n; k >= 1; --k) {
    b[k - 1] /= a(m, k);
    // Entries of U above the diagonal in column k: k = 2, m = 4 gives one, at storage row 3.
    const int lm = std::min(k, m) - 1;
    const int la = m - lm;
    const int lb = k - lm;
    Axpy(lm, -b[k - 1], &a(la, k), &b[lb - 1]);
  }
}
