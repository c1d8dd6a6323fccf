/*
 * Turns the implicit linear system E y' = A y + B u + B1 u' + B2 u'' + B3 u''' into explicit form
 * by fully pivoted Gaussian elimination. When the remaining rows of E are all zero, they are
 * differentiated in time and elimination starts again from the first column; the number of such
 * passes is counted in *index. Once every pivot exists, back substitution and a row reordering
 * leave the coefficients of y' in A and the B matrices, all in place. One driver, Reduce, runs
 * this for both storage kinds through DenseSteps or SparseSteps. The Accumulate functions then
 * fold F y' into the outputs, so they must run after a successful reduction.
 */
#include "solvers/linear/implicitreduce.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/print.h"
#include "solvers/linalg/numcompare.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linalg/sparserank.h"

namespace {

// Process-wide scratch areas; each only grows.
struct ReductionScratch {
  std::vector<double> pivotColumn;  // column exchange of DoFullPivoting
  std::vector<double> interchange;  // SparseInterchangeRows: gathered and reordered column
  std::vector<double> solveColumn;  // sparse back substitution
};
// Shared without locking, so two reductions must not run at the same time. Contents survive from
// earlier calls; each user fills its part before reading it.
ReductionScratch g_reduction;

constexpr int kLastPass = 7;  // a pass beyond the third derivative of the controls is not representable

size_t Ix(int i) { return static_cast<size_t>(i); }

// Existing contents are kept and the size never goes down, so repeated reductions of the same
// order allocate once.
void Grow(std::vector<double>& v, size_t need, const char* routine) {
  if (v.size() >= need) return;
  try {
    v.resize(need);
  } catch (const std::bad_alloc&) {
    MemoryError(routine);
  }
}

// The matrices whose rows travel with the rows of E.
struct Operands {
  // E is overwritten by its triangular factor, and E->perm records the column exchanges: perm[j]
  // is the column of E that currently holds unknown j.
  SparseMatrix* E = nullptr;
  SparseMatrix* A = nullptr;
  // Index d holds the coefficients of the d-th derivative of the controls, so differentiating a
  // row moves its entries from index d to d + 1.
  SparseMatrix* rhs[4] = {};  // B, B1, B2, B3; absent ones are null
  int n = 0;
  int m = 0;  // controls
  int p = 0;  // observers
  int kind = 0;
};

// ---- dense helpers -------------------------------------------------------

double& At(SparseMatrix* x, int i, int j) { return x->dense[Ix(i) + Ix(x->nrows) * Ix(j)]; }
// Dense storage is column by column: with 3 rows, element (1, 2) is at 1 + 3 * 2 = 7.
double At(const SparseMatrix* x, int i, int j) { return x->dense[Ix(i) + Ix(x->nrows) * Ix(j)]; }

// A null matrix is accepted because absent right-hand sides travel through the same calls as
// present ones.
void SwapDenseRows(SparseMatrix* x, int r1, int r2) {
  if (!x) return;
  for (int j = 0; j < x->ncols; ++j) std::swap(At(x, r1, j), At(x, r2, j));
}

// ---- sparse helpers ------------------------------------------------------

int FirstAtOrBelow(const SparseMatrix* x, int col, int row) {
  // Binary search, so the stored rows of a column must stay in ascending order. With rows 0, 3, 7
  // the answer for row 4 is position 2, and for row 8 it is 3, the count.
  const int* r = x->rows[Ix(col)].data();
  const int c = x->count[Ix(col)];
  return static_cast<int>(std::lower_bound(r, r + c, row) - r);
}

// Position of row in column col, or -1.
int FindStored(const SparseMatrix* x, int col, int row) {
  const int q = FirstAtOrBelow(x, col, row);
  return (q < x->count[Ix(col)] && x->rows[Ix(col)][Ix(q)] == row) ? q : -1;
}

// Capacity is raised to exactly the need, not doubled. The resize may move the column's storage,
// so pointers into this column must not be held across the call.
void Reserve(SparseMatrix* x, int col, int need) {
  if (need <= x->capacity[Ix(col)]) return;
  try {
    x->values[Ix(col)].resize(Ix(need));
    x->rows[Ix(col)].resize(Ix(need));
  } catch (const std::bad_alloc&) {
    MemoryError("ReduceImplicitSparseSystem");
  }
  x->capacity[Ix(col)] = need;
}

// Replaces the rows >= first of column dcol of dst by the rows >= first of
// column scol of src, times sign. Returns whether a moved value is non-zero.
bool MoveTail(SparseMatrix* dst, int dcol, const SparseMatrix* src, int scol, int first, double sign) {
  // Example: dst holds rows 0, 2, 5, src holds rows 1, 3, 4 and first is 3. Then keep is 2, from
  // is 1 and two entries move, leaving dst with rows 0, 2, 3, 4, still ascending. The source is
  // not changed; the caller cuts or overwrites its tail.
  const int keep = FirstAtOrBelow(dst, dcol, first);
  const int from = FirstAtOrBelow(src, scol, first);
  const int moved = src->count[Ix(scol)] - from;
  Reserve(dst, dcol, keep + moved);
  bool nonzero = false;
  for (int q = 0; q < moved; ++q) {
    const double v = src->values[Ix(scol)][Ix(from + q)];
    if (v != 0) nonzero = true;
    dst->values[Ix(dcol)][Ix(keep + q)] = sign * v;
    dst->rows[Ix(dcol)][Ix(keep + q)] = src->rows[Ix(scol)][Ix(from + q)];
  }
  dst->count[Ix(dcol)] = keep + moved;
  return nonzero;
}

// Lowering the count is enough to drop the entries; the storage stays for later fill-in.
void CutTail(SparseMatrix* x, int col, int first) { x->count[Ix(col)] = FirstAtOrBelow(x, col, first); }

// ---- shared by both routines ---------------------------------------------

void ExchangePermutation(SparseMatrix* E, int k, int pc) {
  // The search goes by value, since perm maps unknowns to columns and not columns to unknowns.
  // From 0, 1, 2 an exchange of columns 0 and 2 gives 2, 1, 0; a further exchange of 1 and 2 gives
  // 1, 2, 0, so unknown 0 now sits in column 1.
  int* perm = E->perm.data();
  int a = -1;
  int b = -1;
  for (int i = 0; i < E->ncols; ++i) {
    if (perm[i] == k) a = i;
    if (perm[i] == pc) b = i;
  }
  if (a >= 0 && b >= 0) std::swap(perm[a], perm[b]);
}

// Differentiation and the final reordering use perm as an index, and a repeated entry would make
// two unknowns share one column of E.
bool IsPermutation(const SparseMatrix* E) {
  std::vector<char> seen(Ix(E->ncols), 0);
  for (int v : E->perm) {
    if (v < 0 || v >= E->ncols || seen[Ix(v)]) return false;
    seen[Ix(v)] = 1;
  }
  return true;
}

// The argument order is columns first, then rows, as in GetSparseMatrixPtr.
bool Fits(const SparseMatrix* x, int cols, int rows, bool sparse) {
  return x->ncols == cols && x->nrows == rows && (x->kind == 1) == sparse;
}

// Used when the limit on differentiation passes is reached.
void ReportUnreduced() {
  PrintMessage(stderr, "\n\nUnable to complete linearization.\n");
  PrintMessage(stderr, "Was not able to reduce implicit system.\n");
}

// Used when a differentiated block turns out to be zero, so that another elimination could find no
// new pivot.
void ReportNoDependence() {
  PrintMessage(stderr, "\n\nUnable to complete linearization.\n");
  PrintMessage(stderr, "\n\nWas not able to reduce implicit system.\n");
}

// Addresses of the caller's matrix pointers: a null pointer behind one is replaced by a new matrix
// in the pass that first needs it, and the caller then owns that matrix, also when the reduction
// fails later.
struct Outputs {
  SparseMatrix** b[3];
  SparseMatrix** d[3];
};

bool Prepare(Operands& o, bool sparse, const int* index, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B,
             const SparseMatrix* C, const SparseMatrix* D, const SparseMatrix* F, const Outputs& out) {
  if (!index || *index < 0 || !E || !A) return false;
  for (int i = 0; i < 3; ++i)
    if (!out.b[i] || !out.d[i]) return false;
  o.E = E;
  o.A = A;
  o.n = E->ncols;
  o.kind = sparse ? 1 : E->kind;
  if (!Fits(E, o.n, o.n, sparse) || !Fits(A, o.n, o.n, sparse)) return false;
  if (B) {
    if (B->nrows != o.n || (B->kind == 1) != sparse) return false;
    o.m = B->ncols;
  }
  o.rhs[0] = B;
  // The observer count comes from the first output matrix present; with none of them p is 0 and no
  // D matrix gets created.
  const SparseMatrix* observed = C ? C : (D ? D : F);
  o.p = observed ? observed->nrows : 0;
  for (int i = 0; i < 3; ++i) {
    SparseMatrix* b = *out.b[i];
    SparseMatrix* d = *out.d[i];
    // Matrices passed in already must match the control count. Without B that count is 0, so they
    // may have no columns.
    if (b && !Fits(b, o.m, o.n, sparse)) return false;
    if (d && !Fits(d, o.m, o.p, sparse)) return false;
    o.rhs[i + 1] = b;
  }
  // A zero index starts a fresh reduction with columns in natural order. A positive one continues
  // from an earlier state, whose column order in perm must be kept.
  if (*index == 0) {
    for (int i = 0; i < o.n; ++i) E->perm[Ix(i)] = i;
  } else if (!IsPermutation(E)) {
    return false;
  }
  return true;
}

// Bookkeeping of one differentiation pass: the pass count and the matrices
// of the next derivative of the controls. Returns 0 when the pass fails.
int BeginPass(int* index, Operands& o, const Outputs& out) {
  // The count goes up before the limits are checked, so a failure here leaves *index at the
  // refused pass: 4 with controls, 7 without, when starting from 0.
  const int pass = ++*index;
  if (pass <= 3) {
    if (o.m <= 0) return 1;
    SparseMatrix*& b = *out.b[pass - 1];
    if (!b) b = GetSparseMatrixPtr(o.m, o.n, o.kind);
    if (!b) return 0;
    // The new matrix joins the row operations at once, because Differentiate moves rows into it
    // right after this.
    o.rhs[pass] = b;
    if (o.p > 0) {
      // The D matrix is only created here; AccumulateAll adds F times the matching B matrix to it
      // later.
      SparseMatrix*& d = *out.d[pass - 1];
      if (!d) d = GetSparseMatrixPtr(o.m, o.p, o.kind);
      if (!d) return 0;
    }
    return 1;
  }
  // Without controls the further passes need no new matrices; with them a
  // fourth derivative would be lost.
  if (pass < kLastPass && o.m <= 0) return 1;
  ReportUnreduced();
  return 0;
}

// Steps of the elimination on dense operands.
struct DenseSteps {
  static double Pivot(Operands& o, int k) {
    return DoFullPivoting(k, o.E, o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]);
  }

  static int Eliminate(Operands& o, int k) {
    SparseMatrix* E = o.E;
    SparseMatrix* A = o.A;
    // The pivot is the largest magnitude left in rows and columns k and up, so the multipliers c
    // stay within -1 and 1.
    const double inverse = 1.0 / At(E, k, k);
    for (int i = k + 1; i < o.n; ++i) {
      const double c = At(E, i, k) * inverse;
      At(E, i, k) = 0;
      if (c == 0) continue;
      // A is not triangular, so its whole row changes, whereas E needs columns right of k only:
      // those to the left are already zero in these rows. The pivot search compares with exact
      // zero, so what CleanDifference returns for E decides whether a row counts as algebraic.
      for (int j = 0; j < o.n; ++j) At(A, i, j) = CleanDifference(At(A, i, j), c * At(A, k, j));
      for (int j = k + 1; j < o.n; ++j) At(E, i, j) = CleanDifference(At(E, i, j), c * At(E, k, j));
      for (SparseMatrix* x : o.rhs)
        if (x)
          for (int j = 0; j < x->ncols; ++j) At(x, i, j) -= c * At(x, k, j);
    }
    return 1;
  }

  // Rows k..n-1 of E are zero: they are algebraic and get differentiated.
  static bool Differentiate(Operands& o, int k) {
    bool nonzero = false;
    for (int r = k; r < o.n; ++r) {
      for (int j = 0; j < o.n; ++j) {
        const double v = At(o.A, r, j);
        if (v != 0) nonzero = true;
        // Such a row reads 0 = A y + B u + ..., and its derivative is -A y' = B u' + .... Column j
        // of A belongs to unknown j, but the columns of E have been exchanged, hence the detour
        // through perm.
        At(o.E, r, o.E->perm[Ix(j)]) = -v;
        At(o.A, r, j) = 0;
      }
      // Highest derivative first, so that each matrix takes the row below it in order before that
      // row is overwritten. B itself ends with a zero row.
      for (int d = 3; d >= 0; --d) {
        SparseMatrix* x = o.rhs[d];
        if (!x) continue;
        const SparseMatrix* lower = d > 0 ? o.rhs[d - 1] : nullptr;
        for (int j = 0; j < x->ncols; ++j) At(x, r, j) = lower ? At(lower, r, j) : 0.0;
      }
    }
    return nonzero;
  }

  static int BackSubstitute(Operands& o) {
    SparseMatrix* all[5] = {o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]};
    for (int k = o.n - 1; k >= 0; --k) {
      const double d = At(o.E, k, k);
      for (int i = 0; i < k; ++i) {
        const double eik = At(o.E, i, k);
        if (eik == 0) continue;
        // Row k is not yet divided by its pivot, so the factor carries the division. Dividing row
        // k before this loop would apply d twice.
        const double e = eik / d;
        for (SparseMatrix* x : all)
          if (x)
            for (int j = 0; j < x->ncols; ++j) At(x, i, j) -= e * At(x, k, j);
        At(o.E, i, k) = 0;
      }
      // By now the entries right of the diagonal in row k have been removed by the earlier, higher
      // steps, so this division finishes the row.
      for (SparseMatrix* x : all)
        if (x)
          for (int j = 0; j < x->ncols; ++j) At(x, k, j) /= d;
      At(o.E, k, k) = 1;
    }
    return 1;
  }

  // Row r of the solved system gives the derivative of the unknown in column r of E. Gathering
  // from perm[i] puts the derivative of unknown i in row i; the columns of A were never exchanged
  // and stay as they are.
  static int Unpermute(Operands& o) {
    std::vector<double> scratch;
    try {
      // A copy is needed because rows are gathered, and an in-place move would overwrite rows
      // still to be read. The size covers A with n columns and the others with m.
      scratch.resize(Ix(o.n) * Ix(std::max(o.n, o.m)));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    SparseMatrix* all[5] = {o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]};
    const int* perm = o.E->perm.data();
    for (SparseMatrix* x : all) {
      if (!x) continue;
      std::copy(x->dense.begin(), x->dense.end(), scratch.begin());
      for (int j = 0; j < x->ncols; ++j)
        for (int i = 0; i < o.n; ++i) At(x, i, j) = scratch[Ix(perm[i]) + Ix(o.n) * Ix(j)];
    }
    return 1;
  }
};

// Steps of the elimination on sparse operands.
struct SparseSteps {
  static double Pivot(Operands& o, int k) {
    return DoSparseFullPivoting(k, o.E, o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]);
  }

  static int Eliminate(Operands& o, int k) { return DoSparseRowOps(k, o.E, o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]); }

  static bool Differentiate(Operands& o, int k) {
    SparseMatrix* E = o.E;
    // Rows k and below of E hold nothing but stored zeros: clear them before
    // the negated rows of A take their place.
    for (int c = 0; c < o.n; ++c) CutTail(E, c, k);
    bool nonzero = false;
    for (int j = 0; j < o.n; ++j) {
      // The move must come before the cut of A. As perm is a permutation, each column of E
      // receives exactly one column of A.
      if (MoveTail(E, E->perm[Ix(j)], o.A, j, k, -1.0)) nonzero = true;
      CutTail(o.A, j, k);
    }
    for (int c = 0; c < o.m; ++c) {
      for (int d = 3; d >= 1; --d) {
        SparseMatrix* x = o.rhs[d];
        if (!x) continue;
        if (o.rhs[d - 1]) {
          if (MoveTail(x, c, o.rhs[d - 1], c, k, 1.0)) nonzero = true;
        } else {
          // With no lower matrix the derivative contributes nothing, so the old entries just go.
          CutTail(x, c, k);
        }
      }
      if (o.rhs[0]) CutTail(o.rhs[0], c, k);
    }
    return nonzero;
  }

  static int BackSubstitute(Operands& o) {
    SparseMatrix* E = o.E;
    // After elimination column r holds no rows below r, so its diagonal is the last entry and the
    // positions before it are the entries above the diagonal. A missing diagonal ends the
    // reduction with 0.
    for (int r = 0; r < o.n; ++r) {
      const int q = FindStored(E, r, r);
      if (q < 0) return 0;
      E->diag[Ix(r)] = q;
    }
    Grow(g_reduction.solveColumn, Ix(o.n), "ReduceImplicitSparseSystem");
    double* w = g_reduction.solveColumn.data();
    SparseMatrix* all[5] = {o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]};
    for (SparseMatrix* x : all) {
      if (!x) continue;
      for (int c = 0; c < x->ncols; ++c) {
        // Each right-hand column is expanded to full length, because solving can fill rows that
        // were not stored.
        std::fill(w, w + o.n, 0.0);
        for (int q = 0; q < x->count[Ix(c)]; ++q) w[x->rows[Ix(c)][Ix(q)]] = x->values[Ix(c)][Ix(q)];
        for (int r = o.n - 1; r >= 0; --r) {
          if (w[r] == 0) continue;
          const double* ev = E->values[Ix(r)].data();
          const int* er = E->rows[Ix(r)].data();
          const int dq = E->diag[Ix(r)];
          const double value = w[r] / ev[dq];
          w[r] = value;
          // Column-oriented solve: once unknown r is known, its share is taken out of the rows
          // above. Unlike the dense variant this leaves E itself unchanged.
          for (int q = 0; q < dq; ++q) w[er[q]] += -value * ev[q];
        }
        IncludeExpandedColumnToSparseMatrix(x, w, c);
      }
    }
    return 1;
  }

  static int Unpermute(Operands& o) {
    SparseMatrix* all[5] = {o.A, o.rhs[0], o.rhs[1], o.rhs[2], o.rhs[3]};
    for (SparseMatrix* x : all)
      if (x) SparseInterchangeRows(o.E, x);
    return 1;
  }
};

// Example: y0' = y1 and 0 = y0 - u. The first pass turns row 1 into -y0' = -u', and elimination
// leaves 0 = y1 - u'. The second pass makes it -y1' = -u'', so the result is y1' = u'' with *index
// 2. The operands are changed in place, also when 0 is returned after elimination has begun.
template <class Steps>
int Reduce(bool sparse, int* index, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, const SparseMatrix* C,
           const SparseMatrix* D, const SparseMatrix* F, const Outputs& out) {
  Operands o;
  if (!Prepare(o, sparse, index, E, A, B, C, D, F, out)) return 0;
  for (;;) {
    // Every pass restarts at column 0, since differentiated rows can have entries under the pivots
    // found before.
    int k = 0;
    while (k < o.n && Steps::Pivot(o, k) != 0) {
      if (!Steps::Eliminate(o, k)) return 0;
      ++k;
    }
    if (k == o.n) break;
    if (!BeginPass(index, o, out)) return 0;
    if (!Steps::Differentiate(o, k)) {
      ReportNoDependence();
      return 0;
    }
  }
  if (!Steps::BackSubstitute(o)) return 0;
  return Steps::Unpermute(o);
}

// T += F X for dense or sparse operands whose sizes agree.
void Accumulate(const SparseMatrix* F, const SparseMatrix* X, SparseMatrix* T, bool sparse) {
  // An absent matrix or a size mismatch skips the product without a message.
  if (!F || !X || !T) return;
  if (F->ncols != X->nrows || T->nrows != F->nrows || T->ncols != X->ncols) return;
  if (sparse) {
    AddSparseProduct(F, X, T);
    return;
  }
  for (int j = 0; j < X->ncols; ++j)
    for (int i = 0; i < F->nrows; ++i) {
      double sum = At(T, i, j);
      for (int q = 0; q < F->ncols; ++q) {
        const double x = At(X, q, j);
        if (x != 0) sum += At(F, i, q) * x;
      }
      At(T, i, j) = sum;
    }
}

// Substituting y' = A y + B u + B1 u' + ... into z = C y + D u + F y' gives these sums. They add
// to the targets, so a second call would count F y' twice.
void AccumulateAll(const SparseMatrix* A, const SparseMatrix* B, const SparseMatrix* B1, const SparseMatrix* B2,
                   const SparseMatrix* B3, SparseMatrix* C, SparseMatrix* D, SparseMatrix* D1, SparseMatrix* D2,
                   SparseMatrix* D3, const SparseMatrix* F, bool sparse) {
  Accumulate(F, A, C, sparse);
  Accumulate(F, B, D, sparse);
  Accumulate(F, B1, D1, sparse);
  Accumulate(F, B2, D2, sparse);
  Accumulate(F, B3, D3, sparse);
}

}  // namespace

int ReduceImplicitSystem(int* index, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, const SparseMatrix* C,
                         const SparseMatrix* D, const SparseMatrix* F, SparseMatrix** B1, SparseMatrix** B2,
                         SparseMatrix** B3, SparseMatrix** D1, SparseMatrix** D2, SparseMatrix** D3) {
  const Outputs out{{B1, B2, B3}, {D1, D2, D3}};
  return Reduce<DenseSteps>(false, index, E, A, B, C, D, F, out);
}

int ReduceImplicitSparseSystem(int* index, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B,
                               const SparseMatrix* C, const SparseMatrix* D, const SparseMatrix* F,
                               SparseMatrix** B1, SparseMatrix** B2, SparseMatrix** B3, SparseMatrix** D1,
                               SparseMatrix** D2, SparseMatrix** D3) {
  const Outputs out{{B1, B2, B3}, {D1, D2, D3}};
  return Reduce<SparseSteps>(true, index, E, A, B, C, D, F, out);
}

void AccumulateSparseProducts(const SparseMatrix* A, const SparseMatrix* B, const SparseMatrix* B1,
                              const SparseMatrix* B2, const SparseMatrix* B3, SparseMatrix* C, SparseMatrix* D,
                              SparseMatrix* D1, SparseMatrix* D2, SparseMatrix* D3, const SparseMatrix* F) {
  AccumulateAll(A, B, B1, B2, B3, C, D, D1, D2, D3, F, true);
}

void AccumulateDenseProducts(const SparseMatrix* A, const SparseMatrix* B, const SparseMatrix* B1,
                             const SparseMatrix* B2, const SparseMatrix* B3, SparseMatrix* C, SparseMatrix* D,
                             SparseMatrix* D1, SparseMatrix* D2, SparseMatrix* D3, const SparseMatrix* F) {
  AccumulateAll(A, B, B1, B2, B3, C, D, D1, D2, D3, F, false);
}

double DoFullPivoting(int k, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, SparseMatrix* B1,
                      SparseMatrix* B2, SparseMatrix* B3) {
  const int n = E->ncols;
  // A candidate must be strictly larger, so ties go to the first one met, column by column. Zero
  // is returned when the block holds no non-zero candidate, which is the signal to differentiate.
  double best = 0;
  int pr = k;
  int pc = k;
  for (int j = k; j < n; ++j)
    for (int i = k; i < n; ++i) {
      const double v = std::fabs(At(E, i, j));
      if (v > best) {
        best = v;
        pr = i;
        pc = j;
      }
    }
  if (best == 0) return 0;
  // Rows are whole equations and must move in every matrix together.
  if (pr != k)
    for (SparseMatrix* x : {E, A, B, B1, B2, B3}) SwapDenseRows(x, k, pr);
  if (pc != k) {
    Grow(g_reduction.pivotColumn, Ix(n), "DoFullPivoting");
    double* column = g_reduction.pivotColumn.data();
    // The full column moves, including the rows above k, because they are the finished part of the
    // triangle and belong to the same unknown. A and the right-hand sides are not touched by a
    // column exchange.
    double* ck = &At(E, 0, k);
    double* cp = &At(E, 0, pc);
    std::copy(ck, ck + n, column);
    std::copy(cp, cp + n, ck);
    std::copy(column, column + n, cp);
    ExchangePermutation(E, k, pc);
  }
  return best;
}

double DoSparseFullPivoting(int k, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, SparseMatrix* B1,
                            SparseMatrix* B2, SparseMatrix* B3) {
  // The slots stay in fixed order with nulls for absent matrices, so the count passed is 5 in each
  // case.
  SparseMatrix* const companions[] = {A, B, B1, B2, B3};
  return SparseFullPivoting(E, k, companions, 5);
}

int DoSparseRowOps(int k, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, SparseMatrix* B1, SparseMatrix* B2,
                   SparseMatrix* B3) {
  const int d = FindStored(E, k, k);
  if (d < 0) {
    PrintMessage(stderr, "A pivot has not been found in DoSparseRowOps\n");
    return 0;
  }
  const int count = E->count[Ix(k)];
  // Nothing is stored below the pivot, so no row needs a change and the column already ends at its
  // diagonal.
  if (d == count - 1) return 1;
  double* pivotColumn = E->values[Ix(k)].data();
  const double inverse = 1.0 / pivotColumn[d];
  // The entries below the pivot become multipliers in place: a pivot of 4 over an entry of 2
  // leaves 0.5.
  for (int q = d + 1; q < count; ++q) pivotColumn[q] *= inverse;
  // The multipliers: column k below the pivot. Other columns may grow; this
  // one is not touched until it is cut below.
  const double* l = pivotColumn + d + 1;
  const int* lr = E->rows[Ix(k)].data() + d + 1;
  const int nl = count - d - 1;
  for (int j = k + 1; j < E->ncols; ++j) {
    // The pivot row's element in column j scales the multipliers; where it is zero the column
    // would not change.
    const double f = GetSparseElement(E, k, j);
    if (f != 0) SubtractSparseColumns(l, lr, nl, E, j, f, k + 1);
  }
  if (A)
    for (int j = 0; j < A->ncols; ++j) {
      const double f = GetSparseElement(A, k, j);
      if (f != 0) SubtractSparseColumns(l, lr, nl, A, j, f, k + 1);
    }
  for (SparseMatrix* x : {B, B1, B2, B3})
    if (x)
      for (int j = 0; j < x->ncols; ++j) {
        const double f = GetSparseElement(x, k, j);
        if (f != 0) AddSparseColumns(l, lr, nl, x, j, -f, k + 1);
      }
  // Drops the multipliers, which are not part of E. BackSubstitute relies on the diagonal being
  // the last entry.
  E->count[Ix(k)] = d + 1;
  return 1;
}

void SparseInterchangeRows(const SparseMatrix* E, SparseMatrix* X) {
  const int n = X->nrows;
  if (E->ncols != n) return;
  // One buffer serves as two halves of n: the column as stored and the column in the order of the
  // unknowns.
  Grow(g_reduction.interchange, 2 * Ix(n), "SparseInterchangeRows");
  double* gathered = g_reduction.interchange.data();
  double* reordered = gathered + n;
  const int* perm = E->perm.data();
  for (int c = 0; c < X->ncols; ++c) {
    std::fill(gathered, gathered + n, 0.0);
    for (int q = 0; q < X->count[Ix(c)]; ++q) gathered[X->rows[Ix(c)][Ix(q)]] = X->values[Ix(c)][Ix(q)];
    // With perm 1, 2, 0 the new row 0 comes from row 1, row 1 from row 2 and row 2 from row 0, the
    // same rule as in the dense variant.
    for (int i = 0; i < n; ++i) reordered[i] = gathered[perm[i]];
    IncludeExpandedColumnToSparseMatrix(X, reordered, c);
  }
}
