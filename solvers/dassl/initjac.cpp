/*
 * Builds and factors the matrix for the Newton iteration that finds starting values, mixing
 * derivatives by the class of each unknown: free and algebraic unknowns give a column with respect
 * to y, held and swapped ones a column with respect to yprime. ClassifyAndTestRank sets the
 * classes, lowers tau until the matrix has full rank, then factors it, reusing two scratch
 * matrices between attempts. myjac builds the same kind of matrix by perturbing one unknown at a
 * time. Both end in RegulariseInitMatrix and a factorization whose rcond goes into the shared
 * InitWork, from which SetNewtonDamping derives the damping.
 */
#include "solvers/dassl/initjac.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "runtime/cnumbers.h"
#include "runtime/enabledstates.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/lockedstates.h"
#include "runtime/statereports.h"
#include "solvers/dassl/initwork.h"
#include "solvers/linalg/linpack.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linalg/sparserank.h"
#include "solvers/linear/daelinearise.h"

namespace {

void Err(const std::string& text) { PrintMessage(stderr, "%s", text.c_str()); }

// Dense storage is by columns with 0-based indices: with 3 rows, element (1, 2) is at 1 + 3 * 2 =
// 7.
double& Dense(SparseMatrix* m, int i, int j) {
  return m->dense[static_cast<size_t>(i) + static_cast<size_t>(m->nrows) * static_cast<size_t>(j)];
}
double Element(const SparseMatrix* m, int i, int j) {
  if (m->kind == 1) return GetSparseElement(m, i, j);
  return m->dense[static_cast<size_t>(i) + static_cast<size_t>(m->nrows) * static_cast<size_t>(j)];
}
void SetElement(SparseMatrix* m, int i, int j, double v) {
  if (m->kind == 1)
    SetSparseElement(m, i, j, v);
  else
    Dense(m, i, j) = v;
}

bool ColumnIsZero(const SparseMatrix* m, int j) {
  if (m->kind == 1) {
    // A sparse column can hold stored zeros, so the values are tested and not just the count.
    for (int k = 0; k < m->count[j]; ++k)
      if (m->values[j][k] != 0) return false;
    return true;
  }
  const double* c = m->dense.data() + static_cast<size_t>(m->nrows) * static_cast<size_t>(j);
  for (int i = 0; i < m->nrows; ++i)
    if (c[i] != 0) return false;
  return true;
}

// The sparse branch adds into the target column while the dense branch overwrites it, so
// AssembleInitMatrix clears the target first.
void CopyColumn(const SparseMatrix* from, int j, SparseMatrix* to) {
  if (to->kind == 1) {
    if (from->count[j] > 0) AddSparseColumns(from->values[j].data(), from->rows[j].data(), from->count[j], to, j, 1.0, 0);
    return;
  }
  const size_t offset = static_cast<size_t>(to->nrows) * static_cast<size_t>(j);
  std::copy(from->dense.begin() + offset, from->dense.begin() + offset + to->nrows, to->dense.begin() + offset);
}

// LU with a condition estimate: the factors stay in m.
void FactorWithCondition(SparseMatrix* m, int n, double* rcond, int* info) {
  // conditionWork must already be sized for n; both callers run EnsureInitWork before coming here.
  InitWork& w = GetInitWork();
  if (m->kind == 1)
    SparseCondEstimate(m, rcond, w.conditionWork.data(), info);
  else
    dgeco(m->dense.data(), n, m->perm.data(), rcond, w.conditionWork.data(), info);
}

// Released however the caller leaves, a stop of the model included.
using Matrix = std::unique_ptr<SparseMatrix, int (*)(SparseMatrix*)>;

Matrix Scratch(const SparseMatrix* like, const char* routine) {
  Matrix s(GetSparseMatrixPtr(like->ncols, like->nrows, like->kind), &FreeSparseMatrix);
  if (!s) MemoryError(routine);
  return s;
}

// A swapped unknown is still a free one whose y column was empty, so it counts as free although
// its column is taken with respect to yprime.
bool IsFreeClass(int c) { return c == kInitFree || c == kInitSwapped; }

}  // namespace

// Damping rises with log10 of rcond between two plateaus and is continuous at both ends: 0.1 at
// 1e-7, (-6 + 7) * 0.325 + 0.1 = 0.425 at 1e-6, and 0.75 from 1e-5 up.
void SetNewtonDamping() {
  InitWork& w = GetInitWork();
  if (w.rcond < 1e-7)
    w.damping = 0.1;
  else if (w.rcond <= 1e-5)
    w.damping = (std::log10(w.rcond) + 7) * 0.325 + 0.1;
  else
    w.damping = 0.75;
}

// d[i] holds the reciprocal of what is added to diagonal i, so a smaller tau means a stronger
// term. d is filled for any tau, but the matrix changes only when tau is below 1e30.
void RegulariseInitMatrix(int n, const int* classes, double tau, SparseMatrix* m, double* d) {
  InitWork& w = GetInitWork();
  w.emptyColumn = 0;
  for (int i = 0; i < n; ++i) {
    double c = 0;
    if (m->kind == 1) {
      for (int k = 0; k < m->count[i]; ++k) c += std::fabs(m->values[i][k]);
    } else {
      for (int row = 0; row < n; ++row) c += std::fabs(Dense(m, row, i));
    }
    if (c == 0) {
      w.emptyColumn = 1;
      // An empty column gets twice the usual term, 2 / tau. If even the yprime column of a swapped
      // unknown is empty, 0 marks it as frozen for the loop below.
      d[i] = classes[i] == kInitSwapped ? 0.0 : 0.5 * tau;
    } else if (classes[i] == kInitFree) {
      d[i] = tau;
    } else if (!(w.options & kRegulariseAll)) {
      // The term becomes 1e-30, which is negligible beside ordinary entries.
      d[i] = 1e30;
    } else {
      // The term takes the sign of the diagonal so that it cannot cancel it: -3 with tau 0.5
      // becomes -5, not -1.
      d[i] = Element(m, i, i) < 0 ? -tau : tau;
    }
  }
  if (tau < 1e30) {
    for (int i = 0; i < n; ++i) {
      // Clearing the row is enough for a swapped unknown, because it gets d = 0 only when its
      // column is already zero.
      if (d[i] == 0) {
        // A frozen unknown: row and column i become the unit vector (its
        // right-hand side is 0), rather than an infinite diagonal.
        for (int j = 0; j < n; ++j) SetElement(m, i, j, 0.0);
        SetElement(m, i, i, 1.0);
        continue;
      }
      SetElement(m, i, i, Element(m, i, i) + 1.0 / d[i]);
    }
  }
}

// classes is both input and output. Swapped marks from an earlier assembly are dropped and decided
// again from b, so a and b can be reused with altered classes without evaluating the model.
void AssembleInitMatrix(int n, int* classes, double tau, double* d, SparseMatrix* m, const SparseMatrix* a,
                        const SparseMatrix* b) {
  const InitWork& w = GetInitWork();
  ZeroSparseMatrix(m);
  for (int i = 0; i < n; ++i) {
    if (classes[i] == kInitSwapped) classes[i] = kInitFree;
    const SparseMatrix* from = classes[i] == kInitFree || classes[i] == kInitAlgebraic ? b : a;
    if (classes[i] == kInitFree && (w.options & kLockNonPropagating) && ColumnIsZero(b, i)) {
      classes[i] = kInitSwapped;
      from = a;
    }
    CopyColumn(from, i, m);
  }
  RegulariseInitMatrix(n, classes, tau, m, d);
}

// Returns -1 as soon as one evaluation fails, before matrix, d or classes are touched. On success
// a and b stay filled, b with its sign reversed, ready for further assemblies.
int FormMixedJacobian(GlobalSystem* sys, int n, double t, double* y, double* yprime, int* classes, double tau,
                      SparseMatrix* matrix, double* d, SparseMatrix* a, SparseMatrix* b) {
  if (!GetLinMatrixDotStates(sys, n, n, t, y, yprime, 1, a)) return -1;
  if (!GetLinMatrixStates(sys, n, n, t, y, yprime, 1, b)) return -1;
  if (b->kind == 1) {
    for (int j = 0; j < b->ncols; ++j)
      for (int k = 0; k < b->count[j]; ++k) b->values[j][k] = -b->values[j][k];
  } else {
    for (double& v : b->dense) v = -v;
  }
  AssembleInitMatrix(n, classes, tau, d, matrix, a, b);
  return 0;
}

// Called when column k is zero from row k down. Brings the largest element of the remaining block
// to (k, k) by a row and a column exchange and records the latter in perm. Rows above k are not
// exchanged, so the result serves the rank count and not a solve.
void DoColumnOps(int n, SparseMatrix* m, int k, double* max, int* perm) {
  InitWork& w = GetInitWork();
  EnsureInitWork(n);
  double largest = 0;
  int row = k, col = k;
  for (int c = k + 1; c < n; ++c)
    for (int r = k; r < n; ++r)
      if (std::fabs(Dense(m, r, c)) > largest) {
        largest = std::fabs(Dense(m, r, c));
        row = r;
        col = c;
      }
  *max = largest;
  // The remaining block is entirely zero; a maximum of 0 tells MatrixRank to stop at rank k.
  if (!(largest > 0)) return;
  if (row != k)
    for (int c = k + 1; c < n; ++c) std::swap(Dense(m, k, c), Dense(m, row, c));
  double* s = w.swap.data();
  for (int r = k; r < n; ++r) s[r] = Dense(m, r, k);
  for (int r = k; r < n; ++r) Dense(m, r, k) = Dense(m, r, col);
  for (int r = k; r < n; ++r) Dense(m, r, col) = s[r];
  std::swap(perm[k], perm[col]);
}

// Destroys m. The dense branch eliminates with row pivoting and stops when no nonzero element
// remains, without a tolerance. For rows (1, 2) and (2, 4), the second becomes the pivot row, 2 -
// 0.5 * 4 leaves 0, and the rank is 1. perm then lists the columns in pivot order.
int MatrixRank(SparseMatrix* m) {
  if (m->kind == 1) return SparseLURank(m);
  const int n = m->ncols;
  int* perm = m->perm.data();
  for (int c = 0; c < n; ++c) perm[c] = c;
  for (int k = 0; k < n; ++k) {
    double largest = 0;
    int pivot = k;
    for (int j = k; j < n; ++j)
      if (std::fabs(Dense(m, j, k)) > largest) {
        largest = std::fabs(Dense(m, j, k));
        pivot = j;
      }
    if (!(largest > 0)) {
      DoColumnOps(n, m, k, &largest, perm);
      if (!(largest > 0)) return k;
      // DoColumnOps has already moved its pivot to row k, so no further row exchange is due.
      pivot = k;
    }
    if (pivot != k)
      for (int c = k; c < n; ++c) std::swap(Dense(m, k, c), Dense(m, pivot, c));
    for (int j = k + 1; j < n; ++j) {
      const double f = Dense(m, j, k) / Dense(m, k, k);
      if (f == 0) continue;
      // Entries below the pivot in column k are left as they are, since later steps read only
      // columns beyond k.
      for (int c = k + 1; c < n; ++c) Dense(m, j, c) -= f * Dense(m, k, c);
    }
  }
  return n;
}

// Expects m as MatrixRank left it, then overwrites it with trial matrices that change the class of
// one state at a time. The trials reuse a and b, so they cost no model evaluations.
void AdviseOnLocks(int n, int rank, double /*t*/, double* /*y*/, double* /*yprime*/, int* classes, double tau,
                   double* d, SparseMatrix* m, const SparseMatrix* a, const SparseMatrix* b) {
  Err("\n\nLinearization indicates that the system with\n");
  Err("current locked variables and starting values\n");
  Err("may not be solvable.\n");
  Err(FormatC("\nThere are %d states. Rank of Jacobian is %d.\n", n, rank));
  Err("Cannot solve due to the following state variable(s):\n");
  // In the dense case the perm entries from rank on are the columns that found no pivot. They must
  // be printed before the first trial assembly replaces the matrix.
  for (int k = n - 1; k >= rank; --k) PrintStateTitle(stderr, m->perm[static_cast<size_t>(k)] + 1);

  bool helped = false;
  int held = 0, free = 0;
  for (int i = 0; i < n; ++i) {
    if (classes[i] != kInitHeld) continue;
    ++held;
    classes[i] = kInitFree;
    AssembleInitMatrix(n, classes, tau, d, m, a, b);
    const int r = MatrixRank(m);
    if (r > rank) {
      helped = true;
      Err(FormatC("Unlocking the following state increases the rank of Jacobian: new rank is %d\n", r));
      PrintStateTitle(stderr, i + 1);
      if (r == n) Err("Unlocking the previous state solves the Jacobian ranking problem\n");
    }
    classes[i] = kInitHeld;
  }
  for (int i = 0; i < n; ++i) {
    if (!IsFreeClass(classes[i])) continue;
    ++free;
    const int before = classes[i];
    classes[i] = kInitHeld;
    AssembleInitMatrix(n, classes, tau, d, m, a, b);
    const int r = MatrixRank(m);
    if (r > rank) {
      helped = true;
      Err(FormatC("Locking the following state increases the rank of Jacobian: new rank is %d\n", r));
      PrintStateTitle(stderr, i + 1);
      if (r == n) Err("Locking the previous state solves the Jacobian ranking problem\n");
    }
    // Swapped goes back to free because the next assembly decides the swap anew.
    classes[i] = before == kInitSwapped ? kInitFree : before;
  }
  if (!helped) {
    Err("   Changing the locked/unlocked status of a single\n");
    Err("   state does not help.\n");
    if (held > 1) Err("   Try unlocking two or more locked states.\n\n");
    if (free > 1) Err("   Try locking two or more unlocked states.\n\n");
  }
  Err("Will try to do run anyway!\n");
}

// Returns whether an implicit unknown lacked an algebraic flag. *request becomes 0 after a
// successful factorization and -1 when evaluation or factorization fails; if the rank stays below
// n it keeps the caller's value.
int ClassifyAndTestRank(GlobalSystem* sys, SparseMatrix* matrix, int n, int nexp, double t, double* y,
                        double* yprime, double* r, double* zwork, int* classes, double* d, const int* implicitFlags,
                        double* tau, int* request) {
  InitWork& w = GetInitWork();
  (void)zwork;
  int flag = 1;
  sys->residual(sys, t, y, yprime, r, &flag);

  const bool stabilizing = isstabrun() != 0;
  // The full classification happens once. Later calls keep the classes in a stabilizing run;
  // otherwise everything not algebraic is set back to held.
  if (w.firstClassification) {
    w.firstClassification = 0;
    for (int i = 0; i < n; ++i) {
      if (i < nexp) {
        classes[i] = !stabilizing ? kInitHeld : (IsStateLocked(i) ? kInitHeld : kInitFree);
      } else if (implicitFlags && implicitFlags[i]) {
        classes[i] = kInitAlgebraic;
      } else {
        classes[i] = stabilizing ? kInitFree : kInitHeld;
        w.unflaggedImplicit = 1;
      }
    }
  } else if (!stabilizing) {
    for (int i = 0; i < n; ++i)
      if (classes[i] != kInitAlgebraic) classes[i] = kInitHeld;
  }

  // A negative tau asks for a start without regularisation, which 1e30 stands for.
  if (*tau < 0) *tau = 1e30;
  const Matrix scratchA = Scratch(matrix, "ClassifyAndTestRank");
  const Matrix scratchB = Scratch(matrix, "ClassifyAndTestRank");
  SparseMatrix* a = scratchA.get();
  SparseMatrix* b = scratchB.get();
  int best = 0;
  // From 1e30 the attempts use 1e30, 1e27, 1e24 and so on, so the first tests the plain matrix and
  // later ones add ever larger diagonal terms. Only the first evaluates the Jacobians.
  for (int attempt = 0; attempt < 20; ++attempt) {
    ZeroSparseMatrix(matrix);
    if (attempt == 0) {
      if (FormMixedJacobian(sys, n, t, y, yprime, classes, *tau, matrix, d, a, b) == -1) {
        *request = -1;
        *tau = 1;
        return w.unflaggedImplicit;
      }
      CountJacobianEvaluation(sys);
    } else {
      AssembleInitMatrix(n, classes, *tau, d, matrix, a, b);
    }
    const int rank = MatrixRank(matrix);
    // A falling rank means a smaller tau is not helping; best is then below n, so the
    // factorization is skipped.
    if (rank < best) {
      best = rank;
      break;
    }
    best = rank;
    if (best == n) break;
    if (*tau == 1e30 && (w.options & kAdviseOnLocks)) AdviseOnLocks(n, best, t, y, yprime, classes, *tau, d, matrix, a, b);
    *tau /= 1000;
  }
  if (best == n) {
    // MatrixRank has overwritten the matrix, so it is assembled again with the tau that gave full
    // rank.
    AssembleInitMatrix(n, classes, *tau, d, matrix, a, b);
    int info = 0;
    EnsureInitWork(n);
    FactorWithCondition(matrix, n, &w.rcond, &info);
    if (info == 0) {
      *request = 0;
      SetNewtonDamping();
    } else {
      *request = -1;
    }
  }
  return w.unflaggedImplicit;
}

// Expects the unknown already perturbed by del and returns the number of zero entries; n means the
// perturbation had no visible effect. The quotient has reversed sign: r = 2, a perturbed residual
// of 2.5 and del = 0.1 give -5.
int GetColumnOfJac(GlobalSystem* sys, int n, int column, double del, double t, double* y, double* yprime,
                   const double* r, double* out) {
  InitWork& w = GetInitWork();
  if (w.fullEvaluation < 0) w.fullEvaluation = (n <= 3 || IsOptimizedSolverDisabled()) ? 1 : 0;
  EnsureInitWork(n);
  double* work = w.columnWork.data();
  // Starting from r makes entries that are not written count as unchanged, and a disabled state
  // yield a zero column.
  std::copy(r, r + n, work);
  if (w.fullEvaluation == 1 || !sys->residualColumn) {
    int flag = 1;
    sys->residual(sys, t, y, yprime, work, &flag);
  } else if (GetStateEnabled(&column)) {
    sys->residualColumn(sys, t, y, yprime, work, column);
  }
  int zeros = 0;
  for (int j = 0; j < n; ++j) {
    const int c = w.classes[static_cast<size_t>(j)];
    // Rows of held and swapped unknowns keep only their diagonal entry. The row classes come from
    // the shared work, not from an argument.
    out[j] = j == column || c == kInitFree || c == kInitAlgebraic ? (r[j] - work[j]) / del : 0.0;
    if (out[j] == 0) ++zeros;
  }
  return zeros;
}

// On return matrix holds the factors, not the Jacobian, and *ier the factorization result. r must
// be the residual at the unperturbed point, as each column is differenced against it.
void myjac(GlobalSystem* sys, SparseMatrix* matrix, int n, double t, double* y, double* yprime, double* r, int* ier,
           const double* w, const int* /*iwork*/, double roundoff, double tau, const double* /*zold*/, int* classes,
           double* d) {
  InitWork& iw = GetInitWork();
  EnsureInitWork(n);
  if (iw.squr == 0) iw.squr = std::sqrt(roundoff);
  double* out = iw.column.data();
  ZeroSparseMatrix(matrix);
  *ier = 0;
  CountJacobianEvaluation(sys);
  SetJacobianEvaluation(1);
  for (int i = 0; i < n; ++i) {
    if (classes[i] == kInitSwapped) classes[i] = kInitFree;
    // The second pass runs only when a free unknown had no effect through y; it is then swapped
    // and its column is taken with respect to yprime.
    for (int pass = 0; pass < 2; ++pass) {
      const bool value = classes[i] == kInitFree || classes[i] == kInitAlgebraic;
      double& v = value ? y[i] : yprime[i];
      // The step follows the sign of the partner: y moves in the direction of yprime, and yprime
      // in that of y.
      const double sign = value ? yprime[i] : y[i];
      double del = iw.squr * std::max(std::fabs(value ? y[i] : yprime[i]), std::fabs(w[i]));
      del = DSign(&del, &sign);
      const double saved = v;
      // Replaces del by the change that survives rounding in saved + del, so the quotient divides
      // by the step really taken.
      del = (saved + del) - saved;
      if (del == 0 || !std::isfinite(del)) {
        // A zero value with a zero weight: start from a floor and grow it
        // until the perturbation shows, at most to the largest magnitudes.
        del = sign >= 0 ? iw.squr : -iw.squr;
        for (int k = 0; k < 330 && (saved + del) - saved == 0; ++k) del *= 10;
        if ((saved + del) - saved != 0) del = (saved + del) - saved;
      }
      const double ysave = y[i];
      const double ypsave = yprime[i];
      v = saved + del;
      int zeros = n;
      // A column without effect is retried with steps 100 and 10000 times the first before it is
      // accepted as zero.
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (value) yprime[i] = 0;
        zeros = GetColumnOfJac(sys, n, i, del, t, y, yprime, r, out);
        if (zeros < n) break;
        del *= 100;
        v = saved + del;
      }
      // Both entries are restored, because a y column also set yprime[i] to 0 for the evaluation.
      y[i] = ysave;
      yprime[i] = ypsave;
      if ((iw.options & kLockNonPropagating) && classes[i] == kInitFree && zeros == n && pass == 0) {
        classes[i] = kInitSwapped;
        continue;
      }
      if (matrix->kind == 1)
        IncludeExpandedColumnToSparseMatrix(matrix, out, i);
      else
        std::copy(out, out + n, matrix->dense.begin() + static_cast<std::ptrdiff_t>(i) * n);
      break;
    }
  }
  RegulariseInitMatrix(n, classes, tau, matrix, d);
  SetJacobianEvaluation(0);
  int info = 0;
  FactorWithCondition(matrix, n, &iw.rcond, &info);
  *ier = info;
}
