/*
 * Builds the matrix that the DASSL corrector solves with, factors it in place and applies the
 * factors. ddajac chooses the path from iwork[3]: the banded path fills the process-wide band
 * storage, the other fills the caller's matrix one unknown at a time. If that second path ends in
 * a failed factorisation, the matrix is rebuilt from the linearisation and factored again. ddaslv
 * must get the same iwork and matrix as the ddajac call before it, since it looks for the factors
 * where that call left them.
 */
#include "solvers/dassl/ddajac.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/linalg/banded.h"
#include "solvers/linalg/linpack.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/daelinearise.h"

namespace {

// The published increment: sqrt(roundoff) max(|y|, |h y'|, |wt|) with the
// sign of h y', made exactly representable against y.
double Increment(double squr, double y, double yp, double h, double wt) {
  // The weight keeps the increment away from 0 when both y and y' are 0, as the quotients divide
  // by it.
  double del = squr * std::max({std::fabs(y), std::fabs(h * yp), std::fabs(wt)});
  const double hyp = h * yp;
  del = DSign(&del, &hyp);
  return (y + del) - y;
}

void Factor(SparseMatrix* matrix, int n, int* ier) {
  if (matrix->kind == 1)
    SparseLUFactor(matrix, ier);
  else
    dgefa(matrix->dense.data(), &n, matrix->perm.data(), ier);
}

// Moving y' by cj times the change in y gives both parts of the matrix in one difference. For G =
// y' + 2y and cj = 10, the quotient is (10 del + 2 del) / del = 12.
void DenseOrSparseByDifferences(GlobalSystem* sys, SparseMatrix* matrix, int n, double t, double* y, double* yprime,
                                const double* delta, double cj, double h, int* ier, const double* wt, double* e,
                                double roundoff) {
  DasslWork& w = GetDasslWork();
  const bool full = w.fullEvaluation == 1 || !sys->residualColumn;
  double* column = w.column.data();
  const double squr = std::sqrt(roundoff);
  for (int i = 0; i < n; ++i) {
    const double del = Increment(squr, y[i], yprime[i], h, wt[i]);
    const double ysave = y[i];
    const double ypsave = yprime[i];
    y[i] += del;
    yprime[i] += cj * del;
    // E starts as the unperturbed residual, so a row that the column call leaves unwritten gives
    // the entry 0.
    std::copy(delta, delta + n, e);
    if (full) {
      int flag = 1;
      sys->residual(sys, t, y, yprime, e, &flag);
    } else {
      sys->residualColumn(sys, t, y, yprime, e, i);
    }
    for (int l = 0; l < n; ++l) column[l] = (e[l] - delta[l]) / del;
    if (matrix->kind == 1)
      IncludeExpandedColumnToSparseMatrix(matrix, column, i);
    else
      std::copy(column, column + n, matrix->dense.begin() + static_cast<std::ptrdiff_t>(i) * n);
    // The saved values are put back, because subtracting the increments again could leave a
    // rounding error in the corrector's state.
    y[i] = ysave;
    yprime[i] = ypsave;
  }
  Factor(matrix, n, ier);
  if (*ier != 0) IterationMatrixFromLinearisation(sys, matrix, &t, &n, &cj, y, yprime, ier);
}

// Unknowns ml + mu + 1 apart share no row of the band, so one residual call serves a whole group.
// With n = 10 and ml = mu = 1, three calls do the work of ten; the first moves unknowns 0, 3, 6
// and 9.
void BandedByDifferences(GlobalSystem* sys, int n, double t, double* y, double* yprime, const double* delta, double cj,
                         double h, int* ier, const double* wt, double* e, double roundoff, int ml, int mu) {
  EnsureDasslBand(n, ml, mu);
  DasslWork& w = GetDasslWork();
  const int mband = ml + mu + 1;
  const int mba = std::min(mband, n);
  // The ml extra rows at the top of each column take the fill-in from pivoting. With ml = mu = 1
  // there are 4 rows, and the diagonal sits in row 2, counted from 0.
  int meband = mband + ml;
  const int msave = n / mband + 1;
  double* band = w.band.data();
  double* ysave = w.bandSave.data();
  double* ypsave = ysave + msave;
  std::fill(band, band + static_cast<std::ptrdiff_t>(meband) * n, 0.0);
  const double squr = std::sqrt(roundoff);
  for (int j = 0; j < mba; ++j) {
    for (int k = j; k < n; k += mband) {
      const int s = (k - j) / mband;
      ysave[s] = y[k];
      ypsave[s] = yprime[k];
      const double del = Increment(squr, y[k], yprime[k], h, wt[k]);
      y[k] += del;
      yprime[k] += cj * del;
    }
    int flag = 1;
    sys->residual(sys, t, y, yprime, e, &flag);
    for (int k = j; k < n; k += mband) {
      const int s = (k - j) / mband;
      y[k] = ysave[s];
      yprime[k] = ypsave[s];
      // Increment is computed again instead of stored; it gives the same value only because y and
      // yprime were restored first.
      const double del = Increment(squr, y[k], yprime[k], h, wt[k]);
      const int i1 = std::max(0, k - mu);
      const int i2 = std::min(n - 1, k + ml);
      double* col = band + static_cast<std::ptrdiff_t>(meband) * k + ml + mu - k;
      for (int i = i1; i <= i2; ++i) col[i] = (e[i] - delta[i]) / del;
    }
  }
  dgbfa(band, &meband, &n, &ml, &mu, w.bandPivots.data(), ier);
}

}  // namespace

void ddajac(GlobalSystem* sys, SparseMatrix* matrix, const int* neq, const double* t, double* y, double* yprime,
            const double* delta, const double* cj, const double* h, int* ier, const double* wt, double* e,
            double* /*wm*/, const int* iwork, const double* roundoff, const int* /*ntemp*/) {
  const int n = *neq;
  DasslWork& w = GetDasslWork();
  // Decided at the first matrix of a run and then kept, so a later change of the switch has no
  // effect until the mode is reset to -1.
  if (w.fullEvaluation < 0) w.fullEvaluation = (n < 4 || IsOptimizedSolverDisabled()) ? 1 : 0;
  EnsureDasslWork(n);
  const int mtype = iwork[3];
  if (mtype == 1 || mtype == 4) {
    PrintMessage(stderr, "\n\nDASSL cannot use a user-supplied Jacobian (info[4] = 1): none is available.\n\n");
    StopSimulation(1);
  }
  ZeroSparseMatrix(matrix);
  *ier = 0;
  CountJacobianEvaluation(sys);
  SetJacobianEvaluation(1);
  if (mtype == 5)
    BandedByDifferences(sys, n, *t, y, yprime, delta, *cj, *h, ier, wt, e, *roundoff, iwork[0], iwork[1]);
  else
    DenseOrSparseByDifferences(sys, matrix, n, *t, y, yprime, delta, *cj, *h, ier, wt, e, *roundoff);
  SetJacobianEvaluation(0);
}

void ddaslv(const SparseMatrix* matrix, const int* neq, double* delta, const int* iwork) {
  const int mtype = iwork[3];
  if (mtype == 4 || mtype == 5) {
    DasslWork& w = GetDasslWork();
    const int ml = iwork[0];
    const int mu = iwork[1];
    // Must equal the leading dimension BandedByDifferences used, or dgbsl reads the factors from
    // the wrong places.
    const int lda = 2 * ml + mu + 1;
    const int job = 0;
    dgbsl(w.band.data(), &lda, neq, &ml, &mu, w.bandPivots.data(), delta, &job);
    return;
  }
  if (matrix->kind == 1)
    SparseLUSolve(matrix, delta);
  else
    dgesl(matrix->dense.data(), neq, matrix->perm.data(), delta);
}

void IterationMatrixFromLinearisation(GlobalSystem* sys, SparseMatrix* matrix, const double* t, const int* neq,
                                      const double* cj, double* y, double* yprime, int* ier) {
  const int n = *neq;
  SparseMatrix* dot = GetSparseMatrixPtr(matrix->ncols, matrix->nrows, matrix->kind);
  if (!dot) MemoryError("IterationMatrixFromLinearisation");
  ZeroSparseMatrix(matrix);
  const int okDot = GetLinMatrixDotStates(sys, n, n, *t, y, yprime, 1, dot);
  const int okStates = okDot ? GetLinMatrixStates(sys, n, n, *t, y, yprime, 1, matrix) : 0;
  if (okDot && okStates) {
    // dot holds -dG/dy': matrix - CJ dot is dG/dy + CJ dG/dy'.
    if (matrix->kind == 1) {
      // With G = y' + 2y and cj = 10, dot is -1 and the matrix 2, so the sum is 2 + 10 = 12, as by
      // differences.
      for (int j = 0; j < dot->ncols; ++j)
        AddSparseColumns(dot->values[j].data(), dot->rows[j].data(), dot->count[j], matrix, j, -*cj, 0);
    } else {
      for (size_t k = 0; k < matrix->dense.size(); ++k) matrix->dense[k] -= *cj * dot->dense[k];
    }
  } else {
    // A half-filled matrix could factor and pass for a good one; the zero matrix is singular,
    // which dgefa reports through ier.
    ZeroSparseMatrix(matrix);
  }
  FreeSparseMatrix(dot);
  Factor(matrix, n, ier);
  CountJacobianEvaluation(sys);
}
