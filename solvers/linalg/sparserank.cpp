/*
 * Eliminates square matrices in place to find their rank or estimate their condition, so the
 * caller's matrix is overwritten. The rank test pivots by rows within a column and turns to the
 * full search when a column holds nothing but zeros from the diagonal down. The condition estimate
 * takes the norm first, factors with SparseLUFactor and hands the factors to LinpackRcond through
 * a small adapter. Rows must stay ascending within a column throughout, because positions are
 * found by binary search.
 */
#include "solvers/linalg/sparserank.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "runtime/fatal.h"
#include "solvers/linalg/condest.h"
#include "solvers/linalg/linpack.h"
#include "solvers/linalg/sparse.h"

namespace {

size_t Index(int i) { return static_cast<size_t>(i); }

// Position of the first stored row >= row in column col.
int FirstAtOrBelow(const SparseMatrix* m, int col, int row) {
  // The search covers the first count entries, not the spare capacity behind them, and gives count
  // when nothing is stored from row on.
  const std::vector<int>& r = m->rows[Index(col)];
  const int c = m->count[Index(col)];
  return static_cast<int>(std::lower_bound(r.begin(), r.begin() + c, row) - r.begin());
}

void SwapRows(SparseMatrix* m, int firstCol, int r1, int r2) {
  // SwapSparseRows requires the smaller row first.
  if (r1 > r2) std::swap(r1, r2);
  for (int col = firstCol; col < m->ncols; ++col) {
    if (m->kind == 1) {
      SwapSparseRows(m, col, r1, r2);
    } else {
      double* c = m->dense.data() + static_cast<size_t>(m->nrows) * Index(col);
      std::swap(c[r1], c[r2]);
    }
  }
}

// Exchanging whole vectors copies no elements. The diag entries are left alone, and recording the
// exchange in perm is up to the caller.
void SwapColumns(SparseMatrix* m, int a, int b) {
  std::swap(m->values[Index(a)], m->values[Index(b)]);
  std::swap(m->rows[Index(a)], m->rows[Index(b)]);
  std::swap(m->count[Index(a)], m->count[Index(b)]);
  std::swap(m->capacity[Index(a)], m->capacity[Index(b)]);
}

// The sparse factors of SparseLUFactor as the condition estimate reads them;
// rows of U are gathered once so that a row can be scattered when needed.
struct SparseFactors {
  const SparseMatrix* m;
  std::vector<std::vector<std::pair<int, double>>> upperRows;
  std::vector<double> row;
  int loaded = -1;

  explicit SparseFactors(const SparseMatrix* matrix)
      : m(matrix), upperRows(Index(matrix->ncols)), row(Index(matrix->ncols), 0.0) {
    for (int j = 0; j < m->ncols; ++j)
      for (int q = 0; q < m->diag[Index(j)]; ++q)
        upperRows[Index(m->rows[Index(j)][Index(q)])].emplace_back(j, m->values[Index(j)][Index(q)]);
  }
  const double* Values(int k) const { return m->values[Index(k)].data(); }
  const int* Rows(int k) const { return m->rows[Index(k)].data(); }
  int DiagPos(int k) const { return m->diag[Index(k)]; }
  double Diag(int k) const { return Values(k)[DiagPos(k)]; }
  void LoadRow(int k) {
    // Clearing just the entries of the previously loaded row keeps the cost at the stored entries
    // instead of n per row.
    if (loaded >= 0)
      for (const auto& e : upperRows[Index(loaded)]) row[Index(e.first)] = 0;
    for (const auto& e : upperRows[Index(k)]) row[Index(e.first)] = e.second;
    loaded = k;
  }
  double Row(int j) const { return row[Index(j)]; }
  double DotL(int k, const double* z) const {
    double sum = 0;
    for (int q = DiagPos(k) + 1; q < m->count[Index(k)]; ++q) sum += Values(k)[q] * z[Rows(k)[q]];
    return sum;
  }
  void AxpyL(int k, double t, double* z) const {
    for (int q = DiagPos(k) + 1; q < m->count[Index(k)]; ++q) z[Rows(k)[q]] += t * Values(k)[q];
  }
  void AxpyU(int k, double t, double* z) const {
    for (int q = 0; q < DiagPos(k); ++q) z[Rows(k)[q]] += t * Values(k)[q];
  }
  int Pivot(int k) const { return m->perm[Index(k)]; }
};

}  // namespace

double SparseFullPivoting(SparseMatrix* e, int k, SparseMatrix* const* companions, int numCompanions) {
  const int n = e->ncols;
  double best = 0;
  int pivotRow = k;
  int pivotCol = k;
  for (int col = k; col < n; ++col) {
    const double* v = e->values[Index(col)].data();
    const int* r = e->rows[Index(col)].data();
    for (int q = FirstAtOrBelow(e, col, k); q < e->count[Index(col)]; ++q) {
      if (std::fabs(v[q]) > best) {
        best = std::fabs(v[q]);
        pivotRow = r[q];
        pivotCol = col;
      }
    }
  }
  if (best == 0) return 0;
  if (pivotRow != k) {
    SwapRows(e, k, k, pivotRow);
    for (int i = 0; i < numCompanions; ++i)
      if (companions[i]) SwapRows(companions[i], 0, k, pivotRow);
  }
  if (pivotCol != k) {
    SwapColumns(e, k, pivotCol);
    std::vector<int>& perm = e->perm;
    // The entries are found by value, not by position. From the identity {0, 1, 2}, exchanging
    // columns 0 and 2 gives {2, 1, 0}, and then 1 and 2 gives {1, 2, 0}: perm[c] is where original
    // column c now stands.
    auto a = std::find(perm.begin(), perm.end(), k);
    auto b = std::find(perm.begin(), perm.end(), pivotCol);
    if (a != perm.end() && b != perm.end()) std::iter_swap(a, b);
  }
  return best;
}

int SparseLURank(SparseMatrix* m) {
  const int n = m->ncols;
  for (int k = 0; k < n; ++k) m->perm[Index(k)] = k;
  for (int s = 0; s + 1 < n; ++s) {
    const size_t ss = Index(s);
    int first = FirstAtOrBelow(m, s, s);
    bool empty = true;
    for (int q = first; q < m->count[ss]; ++q)
      if (m->values[ss][Index(q)] != 0) empty = false;
    // f stays s after a full pivot search, which has already exchanged the rows in columns s and
    // later; the elimination loop must not exchange them again.
    int f = s;
    if (empty) {
      // Only zeros at or below the diagonal, stored or not: look further.
      if (SparseFullPivoting(m, s, nullptr, 0) == 0) return s;
    } else {
      const double* v = m->values[ss].data();
      int best = first;
      for (int q = first + 1; q < m->count[ss]; ++q)
        if (std::fabs(v[q]) > std::fabs(v[best])) best = q;
      f = m->rows[ss][Index(best)];
      if (f != s) SwapSparseRows(m, s, s, f);
    }
    const int p = FirstAtOrBelow(m, s, s);  // now the diagonal entry
    m->diag[ss] = p;
    double* v = m->values[ss].data();
    const int* r = m->rows[ss].data();
    const int c = m->count[ss];
    // Multipliers are stored negated so that elimination is an addition: with pivot 4 an entry 2
    // becomes -0.5, and a column holding 8 in row s gets 8 * -0.5 = -4 added there.
    const double scale = -1.0 / v[p];
    for (int q = p + 1; q < c; ++q) v[q] *= scale;
    for (int col = s + 1; col < n; ++col) {
      const double t = f != s ? SwapSparseRows(m, col, s, f) : GetSparseElement(m, s, col);
      if (t != 0) AddSparseColumns(v + p + 1, r + p + 1, c - p - 1, m, col, t, s + 1);
    }
  }
  if (n <= 0) return 0;
  // The loop stops before the last column, whose one remaining element decides between n and n -
  // 1.
  return GetSparseElement(m, n - 1, n - 1) != 0 ? n : n - 1;
}

void SparseCondEstimate(SparseMatrix* m, double* rcond, double* work, int* info) {
  const int n = m->ncols;
  if (m->kind != 1) {
    // Dense storage: the LINPACK routine itself.
    int code = 0;
    dgeco(m->dense.data(), n, m->perm.data(), rcond, work, &code);
    *info = *rcond == 0 ? code : 0;
    return;
  }
  // The norm has to be taken before SparseLUFactor overwrites the values.
  double anorm = 0;
  for (int j = 0; j < n; ++j)
    anorm = std::fmax(anorm, condest_detail::AbsSum(m->count[Index(j)], m->values[Index(j)].data()));
  SparseLUFactor(m, info);
  // Columns after a zero pivot were never factored: nothing to estimate on.
  if (*info != 0 || anorm == 0) {
    *rcond = 0;
    return;
  }
  try {
    // The adapter reads diag for each column, which is set once the factorisation has completed.
    SparseFactors factors(m);
    *rcond = LinpackRcond(factors, n, anorm, work);
  } catch (const std::bad_alloc&) {
    MemoryError("SparseCondEstimate");
  }
}
