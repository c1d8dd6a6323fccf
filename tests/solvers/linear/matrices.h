#pragma once
// Small matrices of either kind for the reduction and linearisation tests.
#include <memory>
#include <vector>

#include "solvers/linalg/sparse.h"

namespace testmat {

struct Deleter {
  void operator()(SparseMatrix* m) const { FreeSparseMatrix(m); }
};
using Ptr = std::unique_ptr<SparseMatrix, Deleter>;

// rows x cols from row-major values; null when a size is 0.
inline Ptr Make(int rows, int cols, const std::vector<double>& rowMajor, int kind) {
  Ptr m(GetSparseMatrixPtr(cols, rows, kind));
  if (!m) return m;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double v = rowMajor.empty() ? 0.0 : rowMajor[static_cast<size_t>(i * cols + j)];
      if (kind == 1)
        SetSparseElement(m.get(), i, j, v);
      else
        m->dense[static_cast<size_t>(i + rows * j)] = v;
    }
  return m;
}

inline double Get(const SparseMatrix* m, int i, int j) {
  return m->kind == 1 ? GetSparseElement(m, i, j) : m->dense[static_cast<size_t>(i + m->nrows * j)];
}

// Row-major copy of the whole matrix.
inline std::vector<double> RowMajor(const SparseMatrix* m) {
  std::vector<double> v;
  for (int i = 0; i < m->nrows; ++i)
    for (int j = 0; j < m->ncols; ++j) v.push_back(Get(m, i, j));
  return v;
}

}  // namespace testmat
