/*
 * Solves tridiagonal linear systems by forward elimination and back substitution, in a general, a
 * symmetric and two cyclic forms. The general cyclic form repeats the plain solver with the corner
 * terms moved to the right side, while the symmetric one eliminates them directly through an extra
 * border column. Apart from modthomas, the solvers use their input arrays as work space, so a
 * caller must refill them before another solve.
 */
#include "tables/thomas.h"

#include <new>
#include <vector>

#include "runtime/fatal.h"

void SolveTridiagonal(const int* n, const double* sub, double* diag, const double* sup, double* rhs, double* x) {
  const int m = *n;
  if (m <= 0) return;
  for (int i = 1; i < m; ++i) {
    const double f = sub[i] / diag[i - 1];
    diag[i] -= f * sup[i - 1];
    rhs[i] -= f * rhs[i - 1];
  }
  x[m - 1] = rhs[m - 1] / diag[m - 1];
  // rhs[i] is read before x[i] is written and is not needed afterwards, which is what lets x share
  // its storage.
  for (int i = m - 2; i >= 0; --i) x[i] = (rhs[i] - sup[i] * x[i + 1]) / diag[i];
}

void modthomas(const int* n, const double* sub, const double* diag, const double* sup, const double* rhs,
               double* x) {
  const int m = *n;
  if (m <= 0) return;
  std::vector<double> a, b, c, r;
  try {
    a.resize(static_cast<size_t>(m));
    b.resize(static_cast<size_t>(m));
    c.resize(static_cast<size_t>(m));
    r.resize(static_cast<size_t>(m));
  } catch (const std::bad_alloc&) {
    MemoryError("modthomas");
  }
  for (int pass = 0; pass < kCyclicPasses; ++pass) {
    // Each pass starts from fresh copies, since the solve before it has overwritten b and r.
    a.assign(sub, sub + m);
    b.assign(diag, diag + m);
    c.assign(sup, sup + m);
    r.assign(rhs, rhs + m);
    // x holds no result before the first solve, so the given estimates are used; later passes take
    // the corner terms from the x of the pass before.
    if (pass == 0) {
      r[0] -= sub[0];
      r[static_cast<size_t>(m - 1)] -= sup[m - 1];
    } else if (m >= 2) {
      r[0] -= sup[m - 2] * x[m - 2];
      r[static_cast<size_t>(m - 1)] -= sub[1] * x[1];
    }
    a[0] = 0;
    c[static_cast<size_t>(m - 1)] = 0;
    SolveTridiagonal(&m, a.data(), b.data(), c.data(), r.data(), x);
  }
}

void SolveSymmetricTridiagonal(int n, double* diag, double* e, double* rhs, double* x) {
  if (n <= 0) return;
  for (int i = 1; i < n; ++i) {
    const double t = e[i - 1];
    const double f = t / diag[i - 1];
    // From here e[i-1] holds the multiplier, which the back substitution needs; t keeps the
    // coupling for the update of diag.
    e[i - 1] = f;
    diag[i] -= t * f;
    rhs[i] -= f * rhs[i - 1];
  }
  x[n - 1] = rhs[n - 1] / diag[n - 1];
  for (int i = n - 2; i >= 0; --i) x[i] = rhs[i] / diag[i] - e[i] * x[i + 1];
}

void SolveCyclicSymmetricTridiagonal(int n, double* diag, const double* e, double* rhs, double* x,
                                     double* border) {
  if (n <= 0) return;
  if (n == 1) {
    x[0] = rhs[0] / diag[0];
    return;
  }
  if (n == 2) {
    const double off = e[0] + e[1];
    const double det = diag[0] * diag[1] - off * off;
    const double x0 = (rhs[0] * diag[1] - off * rhs[1]) / det;
    const double x1 = (diag[0] * rhs[1] - off * rhs[0]) / det;
    // Both unknowns are computed before either is stored, as x may be the array rhs.
    x[0] = x0;
    x[1] = x1;
    return;
  }
  // Column n-1 is the border: row i < n-1 couples to x[n-1] with border[i].
  // The matrix stays symmetric under the elimination, so the last row's
  // entries are the border's.
  const int last = n - 1;
  for (int i = 0; i < last; ++i) border[i] = 0;
  border[0] = e[last];
  border[last - 1] += e[last - 1];
  double corner = diag[last];
  double rlast = rhs[last];
  for (int i = 0; i < last; ++i) {
    if (i + 1 < last) {
      const double f = e[i] / diag[i];
      diag[i + 1] -= f * e[i];
      border[i + 1] -= f * border[i];
      rhs[i + 1] -= f * rhs[i];
    }
    // With n = 3, all diag 4, e 1 and rhs 6, corner goes 4, 3.75, 3.6 and rlast 6, 4.5, 3.6, so
    // x[2] = 1.
    const double g = border[i] / diag[i];
    corner -= g * border[i];
    rlast -= g * rhs[i];
  }
  const double xl = rlast / corner;
  x[last] = xl;
  x[last - 1] = (rhs[last - 1] - border[last - 1] * xl) / diag[last - 1];
  for (int i = last - 2; i >= 0; --i) x[i] = (rhs[i] - e[i] * x[i + 1] - border[i] * xl) / diag[i];
}
