/*
 * Stores a matrix as one list of rows and values per column, and edits, multiplies, measures,
 * factors and solves it in that form. The first count entries of a column are live and the rest is
 * spare capacity; their rows must ascend strictly, because the binary search and the column merge
 * depend on it. SparseLUFactor exchanges rows and merges multiples of the pivot column into later
 * columns, leaving perm and diag for SparseLUSolve. Merges and norms work in process-wide scratch
 * arrays, so such calls must not overlap.
 */
#include "solvers/linalg/sparse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "solvers/linalg/numcompare.h"

extern "C" void dscal_(const int* n, const double* a, double* x, const int* incx);

namespace {

// Process-wide: the storage choice and the merge scratch areas, which only grow.
struct SparseModuleState {
  int storageChoice = -1;  // -1 undecided
  std::vector<double> mergeValues;
  std::vector<int> mergeRows;
  std::vector<double> normRowSums;
};
SparseModuleState g_sparse;

size_t Index(int i) { return static_cast<size_t>(i); }

// Position of the first stored row >= row in column col (count when none).
int LowerBound(const SparseMatrix* m, int col, int row) {
  const int* r = m->rows[Index(col)].data();
  const int c = m->count[Index(col)];
  return static_cast<int>(std::lower_bound(r, r + c, row) - r);
}

// Position of row in column col, or -1.
int FindRow(const SparseMatrix* m, int col, int row) {
  // A linear scan, so this lookup does not depend on the row order, unlike LowerBound.
  const int c = m->count[Index(col)];
  const int* r = m->rows[Index(col)].data();
  for (int p = 0; p < c; ++p)
    if (r[p] == row) return p;
  return -1;
}

// Grows column col to the given capacity, keeping its entries.
void GrowColumn(SparseMatrix* m, int col, int newCapacity, const char* routine) {
  try {
    // Resizing can move the storage, so pointers taken earlier from this column's data() become
    // stale; positions stay valid.
    m->values[Index(col)].resize(Index(newCapacity));
    m->rows[Index(col)].resize(Index(newCapacity));
  } catch (const std::bad_alloc&) {
    MemoryError(routine);
  }
  m->capacity[Index(col)] = newCapacity;
}

void EnsureMergeScratch(size_t need, const char* routine) {
  // Both merge arrays are resized together, so the size of one stands for both.
  if (g_sparse.mergeValues.size() >= need) return;
  try {
    g_sparse.mergeValues.resize(need);
    g_sparse.mergeRows.resize(need);
  } catch (const std::bad_alloc&) {
    MemoryError(routine);
  }
}

// The merge of AddSparseColumns and SubtractSparseColumns.
void MergeColumn(const double* vals, const int* vrows, int n, SparseMatrix* m, int col, double factor,
                 int firstRow, bool subtract, const char* routine) {
  if (n < 0) n = 0;
  const int c = m->count[Index(col)];
  // The merge writes at most n + c entries, reached when the vector and the column share no row.
  const size_t need = std::max({Index(m->nrows), Index(m->ncols), Index(n), Index(n) + Index(c)});
  EnsureMergeScratch(need, routine);
  double* outV = g_sparse.mergeValues.data();
  int* outR = g_sparse.mergeRows.data();
  const double* colV = m->values[Index(col)].data();
  const int* colR = m->rows[Index(col)].data();

  int kept = 0;
  int i = 0;  // column position
  int k = 0;  // vector position
  while (i < c || k < n) {
    int row;
    double value;
    // Both lists ascend, so taking the smaller row each time keeps the result ordered: column rows
    // {0, 2} and vector rows {2, 3} give {0, 2, 3}, with row 2 combined in the last branch.
    if (i < c && (k >= n || colR[i] < vrows[k])) {
      row = colR[i];
      value = colV[i];
      ++i;
    } else if (k < n && (i >= c || vrows[k] < colR[i])) {
      row = vrows[k];
      value = subtract ? CleanDifference(0, factor * vals[k]) : factor * vals[k];
      ++k;
    } else {
      row = colR[i];
      value = subtract ? CleanDifference(colV[i], factor * vals[k]) : colV[i] + factor * vals[k];
      ++i;
      ++k;
    }
    // Column entries above firstRow stay where they are and are not copied; vector entries there
    // are ignored.
    if (row < firstRow) continue;
    // Subtraction drops cancelled entries, whereas addition keeps them as stored zeros. Code that
    // looks for a nonzero must therefore test the value, not just the presence of a row.
    if (subtract && value == 0) continue;
    outR[kept] = row;
    outV[kept] = value;
    ++kept;
  }

  // Only the tail from firstRow on is replaced: for rows {0, 2, 5} and firstRow 2, p is 1 and row
  // 0 survives. The tail is built in scratch because writing it in place could overwrite entries
  // not yet read.
  const int p = LowerBound(m, col, firstRow);
  const int newCount = p + kept;
  // Ten spare places reduce repeated growth while fill-in accumulates.
  if (newCount > m->capacity[Index(col)]) GrowColumn(m, col, newCount + 10, routine);
  std::copy(outV, outV + kept, m->values[Index(col)].begin() + p);
  std::copy(outR, outR + kept, m->rows[Index(col)].begin() + p);
  m->count[Index(col)] = newCount;
}

}  // namespace

SparseMatrix* GetSparseMatrixPtr(int ncols, int nrows, int kind) {
  if (ncols <= 0 || nrows <= 0) return nullptr;
  // Declared outside the try block so that the handler can delete a partly built matrix; it is
  // still null if the first allocation fails.
  SparseMatrix* m = nullptr;
  try {
    m = new SparseMatrix();
    m->kind = kind;
    m->ncols = ncols;
    m->nrows = nrows;
    // Kind 1 starts with empty columns of capacity 0. Other kinds get only the dense array, so the
    // routines that read count, rows or values need kind 1. The caller owns the result and
    // releases it with FreeSparseMatrix.
    if (kind == 1) {
      m->values.resize(Index(ncols));
      m->rows.resize(Index(ncols));
      m->diag.assign(Index(ncols), 0);
      m->count.assign(Index(ncols), 0);
      m->capacity.assign(Index(ncols), 0);
    } else {
      m->dense.assign(Index(ncols) * Index(nrows), 0.0);
    }
    m->perm.assign(Index(ncols), 0);
  } catch (const std::bad_alloc&) {
    delete m;
    MemoryError("GetSparseMatrixPtr");
  }
  return m;
}

int FreeSparseMatrix(SparseMatrix* m) {
  delete m;
  return 0;
}

void ZeroSparseMatrix(SparseMatrix* m) {
  // Resetting the counts empties the columns but keeps their capacity for refilling.
  if (m->kind == 1)
    std::fill(m->count.begin(), m->count.end(), 0);
  else
    std::fill(m->dense.begin(), m->dense.end(), 0.0);
}

double GetSparseElement(const SparseMatrix* m, int row, int col) {
  const int p = FindRow(m, col, row);
  return p < 0 ? 0.0 : m->values[Index(col)][Index(p)];
}

int SetSparseElement(SparseMatrix* m, int row, int col, double value) {
  const size_t j = Index(col);
  int c = m->count[j];
  // Storing zero removes the entry and closes the gap, so this routine never adds a stored zero.
  if (value == 0) {
    const int p = FindRow(m, col, row);
    if (p < 0) return 0;
    std::vector<double>& v = m->values[j];
    std::vector<int>& r = m->rows[j];
    std::copy(v.begin() + p + 1, v.begin() + c, v.begin() + p);
    std::copy(r.begin() + p + 1, r.begin() + c, r.begin() + p);
    m->count[j] = c - 1;
    return 0;
  }
  const int p = LowerBound(m, col, row);
  if (p < c && m->rows[j][Index(p)] == row) {
    m->values[j][Index(p)] = value;
    return 0;
  }
  if (c + 1 > m->capacity[j]) GrowColumn(m, col, c + 1, "SetSparseElement");
  std::vector<double>& v = m->values[j];
  std::vector<int>& r = m->rows[j];
  // Source and destination overlap with the destination further on, so the copy must run from the
  // end. The vectors are bound after GrowColumn and p is an index, so growth does not disturb
  // them.
  std::copy_backward(v.begin() + p, v.begin() + c, v.begin() + c + 1);
  std::copy_backward(r.begin() + p, r.begin() + c, r.begin() + c + 1);
  v[Index(p)] = value;
  r[Index(p)] = row;
  m->count[j] = c + 1;
  return 0;
}

// Exchanges two rows within one column without losing the row order, and returns the value now in
// row r1, or 0 if that row is now absent. When just one of the rows is stored, the sliding below
// needs r1 < r2; the factorisation meets this because its pivot row lies below row k.
double SwapSparseRows(SparseMatrix* m, int col, int r1, int r2) {
  const size_t j = Index(col);
  const int c = m->count[j];
  if (c == 0) return 0;
  std::vector<double>& v = m->values[j];
  std::vector<int>& r = m->rows[j];
  const int p1 = FindRow(m, col, r1);
  const int p2 = FindRow(m, col, r2);
  if (p1 >= 0 && p2 >= 0) {
    std::swap(v[Index(p1)], v[Index(p2)]);
    return v[Index(p1)];
  }
  if (p1 >= 0) {
    // Move to where r2 belongs: the entries between slide down one place.
    const int q = LowerBound(m, col, r2);  // first row > r2, r2 not stored
    // For rows {1, 3, 6} with r1 = 1 and r2 = 5, q is 2: row 3 slides to position 0 and row 5
    // lands at position 1, giving {3, 5, 6}.
    const double value = v[Index(p1)];
    std::copy(v.begin() + p1 + 1, v.begin() + q, v.begin() + p1);
    std::copy(r.begin() + p1 + 1, r.begin() + q, r.begin() + p1);
    v[Index(q - 1)] = value;
    r[Index(q - 1)] = r2;
    return 0;
  }
  if (p2 >= 0) {
    // Move to where r1 belongs: the entries between slide up one place.
    const int q = LowerBound(m, col, r1);
    // For rows {0, 3, 5} with r1 = 1 and r2 = 5, q is 1: row 3 slides to position 2 and row 1
    // takes its place, giving {0, 1, 3}.
    const double value = v[Index(p2)];
    std::copy_backward(v.begin() + q, v.begin() + p2, v.begin() + p2 + 1);
    std::copy_backward(r.begin() + q, r.begin() + p2, r.begin() + p2 + 1);
    v[Index(q)] = value;
    r[Index(q)] = r1;
    return value;
  }
  return 0;
}

void AddSparseColumns(const double* vals, const int* vrows, int n, SparseMatrix* m, int col, double factor,
                      int firstRow) {
  MergeColumn(vals, vrows, n, m, col, factor, firstRow, false, "AddSparseColumns");
}

void SubtractSparseColumns(const double* vals, const int* vrows, int n, SparseMatrix* m, int col, double factor,
                           int firstRow) {
  MergeColumn(vals, vrows, n, m, col, factor, firstRow, true, "SubtractSparseColumns");
}

void AddSparseProduct(const SparseMatrix* a, const SparseMatrix* b, SparseMatrix* c) {
  for (int i = 0; i < b->ncols; ++i) {
    const int nb = b->count[Index(i)];
    for (int j = 0; j < a->nrows; ++j) {
      // Starting from the stored element makes this c += a b, so c must be zeroed first if the
      // plain product is wanted. A sum of exactly zero removes the element from c.
      double sum = GetSparseElement(c, j, i);
      for (int q = 0; q < nb; ++q)
        sum += GetSparseElement(a, j, b->rows[Index(i)][Index(q)]) * b->values[Index(i)][Index(q)];
      SetSparseElement(c, j, i, sum);
    }
  }
}

double MatrixNorm(const SparseMatrix* m, const double* w) {
  const size_t n = Index(m->nrows);
  if (g_sparse.normRowSums.size() < n) {
    try {
      g_sparse.normRowSums.resize(n);
    } catch (const std::bad_alloc&) {
      MemoryError("MatrixNorm");
    }
  }
  double* sums = g_sparse.normRowSums.data();
  std::fill(sums, sums + n, 0.0);
  for (int j = 0; j < m->ncols; ++j) {
    const double* v = m->values[Index(j)].data();
    const int* r = m->rows[Index(j)].data();
    // Each row sum is weighted by 1 / w[j] here and by w[i] below. A row holding 3 and -4 with w =
    // {2, 1} sums to 3/2 + 4 = 5.5, and as row 0 it contributes 11 to the maximum.
    for (int q = 0; q < m->count[Index(j)]; ++q) sums[r[q]] += std::fabs(v[q]) / w[j];
  }
  double norm = 0;
  for (size_t i = 0; i < n; ++i) norm = std::max(norm, w[i] * sums[i]);
  return norm;
}

void IncludeExpandedColumnToSparseMatrix(SparseMatrix* m, const double* x, int col) {
  const size_t j = Index(col);
  int k = 0;
  for (int i = 0; i < m->nrows; ++i)
    if (x[i] != 0) ++k;
  // Counting first allows a single growth, to twice the need, before pointers are taken. The old
  // contents are overwritten, not merged.
  if (k > m->capacity[j]) GrowColumn(m, col, 2 * k, "IncludeExpandedColumnToSparseMatrix");
  double* v = m->values[j].data();
  int* r = m->rows[j].data();
  int p = 0;
  for (int i = 0; i < m->nrows; ++i) {
    if (x[i] != 0) {
      v[p] = x[i];
      r[p] = i;
      ++p;
    }
  }
  m->count[j] = k;
}

void SparseLUFactor(SparseMatrix* m, int* info) {
  const int n = m->ncols;
  *info = 0;
  if (n <= 1) {
    m->perm[0] = 0;
    if (GetSparseElement(m, 0, 0) == 0) *info = 1;
    return;
  }
  for (int k = 0; k < n - 1; ++k) {
    const size_t kk = Index(k);
    const int c = m->count[kk];
    if (c == 0) {
      *info = k + 1;
      return;
    }
    // This may find a row below k when the diagonal element is not stored; d is still where the
    // diagonal belongs. If no such row exists there is no pivot, and the return leaves later
    // columns unfactored.
    const int d = LowerBound(m, k, k);
    if (d >= c) {
      *info = k + 1;
      return;
    }
    m->diag[kk] = d;
    double* v = m->values[kk].data();
    int* r = m->rows[kk].data();
    int best = d;
    for (int q = d + 1; q < c; ++q)
      if (std::fabs(v[q]) > std::fabs(v[best])) best = q;
    const int l = r[best];
    m->perm[kk] = l;
    // A pivot that is exactly zero leaves the column singular: report it
    // instead of dividing by it.
    if (v[best] == 0) {
      *info = k + 1;
      return;
    }
    if (l != k) {
      // If row k is stored, swapping the values is enough. Otherwise SwapSparseRows slides the
      // pivot up to position d. Either way the count and storage stay the same, so c, v and r
      // remain valid.
      if (r[d] == k)
        std::swap(v[d], v[best]);
      else
        SwapSparseRows(m, k, k, l);
    }
    const int below = c - d - 1;
    if (below > 0) {
      // With 2 on the diagonal and -4 below, the exchange makes -4 the pivot, t is 0.25 and the
      // stored multiplier is 0.5; then 2 + 0.5 * -4 = 0 confirms the elimination.
      const double t = -1.0 / v[d];
      const int one = 1;
      dscal_(&below, &t, v + d + 1, &one);
    }
    for (int j = k + 1; j < n; ++j) {
      // Either call yields the element of U in row k of column j, after any exchange. Starting the
      // merge at row k + 1 uses only the multipliers of column k. Growth affects column j alone,
      // so v and r stay usable.
      const double t = (l != k) ? SwapSparseRows(m, j, k, l) : GetSparseElement(m, k, j);
      if (t != 0) AddSparseColumns(v, r, c, m, j, t, k + 1);
    }
  }
  if (GetSparseElement(m, n - 1, n - 1) == 0) {
    *info = n;
    return;
  }
  m->perm[Index(n - 1)] = n - 1;
  // Rows ascend and the last diagonal element was just found nonzero, so it must be the final
  // entry.
  m->diag[Index(n - 1)] = m->count[Index(n - 1)] - 1;
}

void SparseLUSolve(const SparseMatrix* m, double* b) {
  const int n = m->ncols;
  for (int k = 0; k < n - 1; ++k) {
    const int l = m->perm[Index(k)];
    const double t = b[l];
    if (l != k) {
      b[l] = b[k];
      b[k] = t;
    }
    const double* v = m->values[Index(k)].data();
    const int* r = m->rows[Index(k)].data();
    // Entries after diag are the negated multipliers, hence the addition. Each exchange must
    // happen just before its own elimination step, because stored multipliers are not moved by
    // later exchanges.
    for (int q = m->diag[Index(k)] + 1; q < m->count[Index(k)]; ++q) b[r[q]] += t * v[q];
  }
  for (int k = n - 1; k >= 0; --k) {
    const double* v = m->values[Index(k)].data();
    const int* r = m->rows[Index(k)].data();
    const int d = m->diag[Index(k)];
    // Entries before d belong to U, and each solved unknown is removed from the rows above it. The
    // pivot is not tested here, so the factorisation must have ended with info 0.
    b[k] /= v[d];
    const double t = -b[k];
    for (int q = 0; q < d; ++q) b[r[q]] += t * v[q];
  }
}

void SparseMatrixVectorProduct(const SparseMatrix* m, const double* x, double* y) {
  const int n = m->ncols;
  // y is cleared before x is read, so the two must not overlap. Its length is taken from ncols,
  // which presumes a square matrix.
  std::fill(y, y + n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* v = m->values[Index(i)].data();
    const int* r = m->rows[Index(i)].data();
    for (int q = 0; q < m->count[Index(i)]; ++q) y[r[q]] += x[i] * v[q];
  }
}

void CompareSparseMatrix(const SparseMatrix* m, const double* d) {
  const int n = m->ncols;
  // The reference d is column-major of order n, and the comparison is exact, so even a rounding
  // difference prints a message.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (GetSparseElement(m, i, j) != d[Index(i) + Index(n) * Index(j)])
        PrintMessage(stderr, "diff in the matrix\n");
}

// The ascent must be strict, so a duplicate row also gives 0.
int IsSparseMatrixOrdered(const SparseMatrix* m) {
  for (int j = 0; j < m->ncols; ++j) {
    const int* r = m->rows[Index(j)].data();
    for (int q = 1; q < m->count[Index(j)]; ++q)
      if (r[q] <= r[q - 1]) return 0;
  }
  return 1;
}

int UseSparseStorage() {
  // Decided on the first call and then kept, even if the number of unknowns changes: 50 unknowns
  // select 0 and 51 select 1.
  if (g_sparse.storageChoice == -1) {
    const int choice = GetNumUnknowns() > 50 ? 1 : 0;
    SetUseSparseStorage(&choice);
  }
  return g_sparse.storageChoice;
}

void SetUseSparseStorage(const int* choice) {
  // Other values are ignored, so passing -1 cannot bring back the undecided state.
  if (*choice == 0 || *choice == 1) g_sparse.storageChoice = *choice;
}
