/*
 * Exercises the column-wise sparse matrix record and the LU factorisation built on it. Small tests
 * pin the results and storage growth of single operations; a long random loop then replays mixed
 * edits on a dense shadow and compares every element. The LU tests check the reported singular
 * column, then compare pivots, factors and solutions with dgefa and dgesl. The last suite checks
 * the choice between sparse and dense storage, which is made once per process and so runs in a
 * process of its own. Indices here start at zero, while info and the dense pivots start at one.
 */
#include "solvers/linalg/sparse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/globalsystem.h"
#include "solvers/linalg/linpack.h"
#include "support/capture.h"
#include "support/freshprocess.h"

namespace {

// Lets unique_ptr release records through FreeSparseMatrix, so a test that leaves early on a
// failed ASSERT still frees them. A null result from creation is fine to hold, as unique_ptr does
// not call its deleter on null.
struct MatrixDeleter {
  void operator()(SparseMatrix* m) const { FreeSparseMatrix(m); }
};
using MatrixPtr = std::unique_ptr<SparseMatrix, MatrixDeleter>;

// Takes the column count first, as GetSparseMatrixPtr does, whereas the element functions take the
// row before the column. The final 1 selects the sparse kind.
MatrixPtr Sparse(int ncols, int nrows) { return MatrixPtr(GetSparseMatrixPtr(ncols, nrows, 1)); }

// Copies only the first count[col] entries: the arrays are as long as the capacity, and what lies
// past the count is spare room, not part of the matrix.
std::vector<int> Rows(const SparseMatrix* m, int col) {
  return std::vector<int>(m->rows[col].begin(), m->rows[col].begin() + m->count[col]);
}
std::vector<double> Values(const SparseMatrix* m, int col) {
  return std::vector<double>(m->values[col].begin(), m->values[col].begin() + m->count[col]);
}

// Structural invariants of the sparse kind.
void ExpectWellFormed(const SparseMatrix* m) {
  // A failed ASSERT returns from this helper only; the calling test records the failure and
  // carries on.
  ASSERT_EQ(m->kind, 1);
  for (int j = 0; j < m->ncols; ++j) {
    ASSERT_LE(m->count[j], m->capacity[j]) << "column " << j;
    ASSERT_EQ(static_cast<int>(m->values[j].size()), m->capacity[j]);
    ASSERT_EQ(static_cast<int>(m->rows[j].size()), m->capacity[j]);
    for (int q = 0; q < m->count[j]; ++q) {
      ASSERT_GE(m->rows[j][q], 0);
      ASSERT_LT(m->rows[j][q], m->nrows);
      // Strictly ascending rows also rule out duplicates, so a row has at most one entry per
      // column.
      if (q > 0) {
        ASSERT_LT(m->rows[j][q - 1], m->rows[j][q]) << "column " << j;
      }
    }
  }
  ASSERT_EQ(IsSparseMatrixOrdered(m), 1);
}

// A zero or negative dimension gives null for both kinds. The sparse kind starts with per-column
// arrays and no dense block; the dense kind holds one zeroed block of 3 * 4 = 12 values and no
// column arrays.
TEST(SparseRecord, CreationAndRelease) {
  EXPECT_EQ(GetSparseMatrixPtr(0, 5, 1), nullptr);
  EXPECT_EQ(GetSparseMatrixPtr(5, 0, 1), nullptr);
  EXPECT_EQ(GetSparseMatrixPtr(-1, 5, 0), nullptr);
  EXPECT_EQ(FreeSparseMatrix(nullptr), 0);

  MatrixPtr s = Sparse(3, 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ncols, 3);
  EXPECT_EQ(s->nrows, 4);
  EXPECT_EQ(s->values.size(), 3u);
  EXPECT_EQ(s->count, std::vector<int>(3, 0));
  EXPECT_EQ(s->capacity, std::vector<int>(3, 0));
  EXPECT_EQ(s->diag, std::vector<int>(3, 0));
  EXPECT_EQ(s->perm, std::vector<int>(3, 0));
  EXPECT_TRUE(s->dense.empty());

  MatrixPtr d(GetSparseMatrixPtr(3, 4, 0));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, 0);
  EXPECT_EQ(d->dense, std::vector<double>(12, 0.0));
  EXPECT_EQ(d->perm, std::vector<int>(3, 0));
  EXPECT_TRUE(d->values.empty());
  d->dense[5] = 3;
  ZeroSparseMatrix(d.get());
  EXPECT_EQ(d->dense, std::vector<double>(12, 0.0));
}

// Rows are inserted out of order (5, 2, 9) and must come out sorted. Each insertion into a full
// column adds exactly one slot, while removal and zeroing lower the count but leave the capacity
// at 3.
TEST(SparseRecord, SetElementInsertsInOrderAndGrowsByOne) {
  MatrixPtr m = Sparse(2, 10);
  SetSparseElement(m.get(), 5, 1, 5.0);
  EXPECT_EQ(m->capacity[1], 1);
  SetSparseElement(m.get(), 2, 1, 2.0);
  EXPECT_EQ(m->capacity[1], 2);
  SetSparseElement(m.get(), 9, 1, 9.0);
  EXPECT_EQ(m->capacity[1], 3);
  EXPECT_EQ(Rows(m.get(), 1), (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(Values(m.get(), 1), (std::vector<double>{2, 5, 9}));
  EXPECT_EQ(GetSparseElement(m.get(), 5, 1), 5.0);
  EXPECT_EQ(GetSparseElement(m.get(), 4, 1), 0.0);
  EXPECT_EQ(GetSparseElement(m.get(), 5, 0), 0.0);

  // Overwrite keeps the count.
  SetSparseElement(m.get(), 5, 1, -1.5);
  EXPECT_EQ(m->count[1], 3);
  EXPECT_EQ(GetSparseElement(m.get(), 5, 1), -1.5);

  // Zero of an absent row changes nothing; of a stored one removes it.
  SetSparseElement(m.get(), 4, 1, 0.0);
  EXPECT_EQ(m->count[1], 3);
  SetSparseElement(m.get(), 2, 1, 0.0);
  EXPECT_EQ(Rows(m.get(), 1), (std::vector<int>{5, 9}));
  EXPECT_EQ(Values(m.get(), 1), (std::vector<double>{-1.5, 9}));
  EXPECT_EQ(m->capacity[1], 3);

  ZeroSparseMatrix(m.get());
  EXPECT_EQ(m->count[1], 0);
  EXPECT_EQ(m->capacity[1], 3) << "storage stays for reuse";
  ExpectWellFormed(m.get());
}

// One column before and after exchanging rows r1 and r2, with r1 < r2 throughout the table. The
// result is the value that ends up in row r1, or 0 if row r2 had no entry: in "Both" the 60 of row
// 6 moves to row 1 and is returned.
struct SwapCase {
  const char* name;
  std::vector<int> rows;
  std::vector<double> values;
  int r1, r2;
  double result;
  std::vector<int> rowsAfter;
  std::vector<double> valuesAfter;
};

class SparseSwapRows : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SparseSwapRows, MovesEntries) {
  const SwapCase& c = GetParam();
  MatrixPtr m = Sparse(1, 10);
  for (size_t q = 0; q < c.rows.size(); ++q) SetSparseElement(m.get(), c.rows[q], 0, c.values[q]);
  EXPECT_EQ(SwapSparseRows(m.get(), 0, c.r1, c.r2), c.result);
  EXPECT_EQ(Rows(m.get(), 0), c.rowsAfter);
  EXPECT_EQ(Values(m.get(), 0), c.valuesAfter);
  ExpectWellFormed(m.get());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SparseSwapRows,
    ::testing::Values(
        SwapCase{"Both", {1, 3, 6}, {10, 30, 60}, 1, 6, 60, {1, 3, 6}, {60, 30, 10}},
        SwapCase{"OnlyFirst", {1, 3, 4, 8}, {10, 30, 40, 80}, 1, 6, 0, {3, 4, 6, 8}, {30, 40, 10, 80}},
        SwapCase{"OnlySecond", {0, 3, 4, 6}, {1, 30, 40, 60}, 2, 6, 60, {0, 2, 3, 4}, {1, 60, 30, 40}},
        SwapCase{"Neither", {0, 9}, {1, 9}, 2, 6, 0, {0, 9}, {1, 9}},
        SwapCase{"EmptyColumn", {}, {}, 2, 6, 0, {}, {}}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// Both halves reach exactly zero, -1 + 1 * 1 and -1 - 1 * (-1), but only the subtraction removes
// the entry. Code that walks a column after an addition must therefore expect stored zeros.
TEST(SparseRecord, AddKeepsExactZeroAndSubtractDropsIt) {
  MatrixPtr m = Sparse(1, 5);
  SetSparseElement(m.get(), 3, 0, -1.0);
  const double one = 1.0, minusOne = -1.0;
  const int row3 = 3;
  AddSparseColumns(&one, &row3, 1, m.get(), 0, 1.0, 0);
  EXPECT_EQ(Rows(m.get(), 0), (std::vector<int>{3}));
  EXPECT_EQ(Values(m.get(), 0), (std::vector<double>{0.0}));

  MatrixPtr s = Sparse(1, 5);
  SetSparseElement(s.get(), 3, 0, -1.0);
  SubtractSparseColumns(&minusOne, &row3, 1, s.get(), 0, 1.0, 0);
  EXPECT_EQ(s->count[0], 0);
}

TEST(SparseRecord, MergeRespectsFirstRowAndGrowsByTen) {
  MatrixPtr m = Sparse(1, 20);
  SetSparseElement(m.get(), 1, 0, 1.0);
  SetSparseElement(m.get(), 4, 0, 4.0);
  SetSparseElement(m.get(), 7, 0, 7.0);
  const std::vector<double> v{100, 200, 300, 400};
  const std::vector<int> r{1, 4, 5, 12};
  // The factor is 2 and merging starts at row 4: row 4 becomes 4 + 2 * 200 = 404, rows 5 and 12
  // are new with 600 and 800, and row 7 is carried over. Five entries plus ten spare slots give
  // the capacity of 15.
  AddSparseColumns(v.data(), r.data(), 4, m.get(), 0, 2.0, 4);
  // Row 1 (above firstRow) keeps its value; the vector's row 1 is ignored.
  EXPECT_EQ(Rows(m.get(), 0), (std::vector<int>{1, 4, 5, 7, 12}));
  EXPECT_EQ(Values(m.get(), 0), (std::vector<double>{1, 404, 600, 7, 800}));
  EXPECT_EQ(m->capacity[0], 15) << "new count + 10";
  ExpectWellFormed(m.get());
}

// Row 0 leaves -2^-52, one rounding unit, which counts as zero and is dropped. Row 1 gives 1 -
// 0.5, and row 2, absent before, is inserted as 0 - 3.
TEST(SparseRecord, SubtractCancelsRoundingNoise) {
  MatrixPtr m = Sparse(1, 4);
  SetSparseElement(m.get(), 0, 0, 1.0);
  SetSparseElement(m.get(), 1, 0, 1.0);
  const std::vector<double> v{1.0 + std::ldexp(1.0, -52), 0.5, 3.0};
  const std::vector<int> r{0, 1, 2};
  SubtractSparseColumns(v.data(), r.data(), 3, m.get(), 0, 1.0, 0);
  EXPECT_EQ(Rows(m.get(), 0), (std::vector<int>{1, 2}));
  EXPECT_EQ(Values(m.get(), 0), (std::vector<double>{0.5, -3.0}));
}

TEST(SparseRecord, IncludeExpandedColumn) {
  MatrixPtr m = Sparse(2, 5);
  SetSparseElement(m.get(), 4, 1, 9.0);
  const double x[5] = {0, 2, 0, -3, 0};
  // The expanded vector replaces the column instead of adding to it, so the old entry in row 4
  // disappears. Two non-zeros do not fit the capacity of 1, hence the new capacity of 2 * 2 = 4.
  IncludeExpandedColumnToSparseMatrix(m.get(), x, 1);
  EXPECT_EQ(Rows(m.get(), 1), (std::vector<int>{1, 3}));
  EXPECT_EQ(Values(m.get(), 1), (std::vector<double>{2, -3}));
  EXPECT_EQ(m->capacity[1], 4) << "twice the need";
  const double y[5] = {1, 0, 0, 0, 0};
  IncludeExpandedColumnToSparseMatrix(m.get(), y, 1);
  EXPECT_EQ(Rows(m.get(), 1), (std::vector<int>{0}));
  EXPECT_EQ(m->capacity[1], 4) << "enough room: no reallocation";
  const double z[5] = {};
  IncludeExpandedColumnToSparseMatrix(m.get(), z, 1);
  EXPECT_EQ(m->count[1], 0);
}

TEST(SparseRecord, ProductNormAndMatrixVector) {
  // a = [[1, 2], [0, 3]], b = [[4, 0], [5, 6]], c = [[1, 0], [0, -18]]
  MatrixPtr a = Sparse(2, 2), b = Sparse(2, 2), c = Sparse(2, 2);
  SetSparseElement(a.get(), 0, 0, 1);
  SetSparseElement(a.get(), 0, 1, 2);
  SetSparseElement(a.get(), 1, 1, 3);
  SetSparseElement(b.get(), 0, 0, 4);
  SetSparseElement(b.get(), 1, 0, 5);
  SetSparseElement(b.get(), 1, 1, 6);
  SetSparseElement(c.get(), 0, 0, 1);
  SetSparseElement(c.get(), 1, 1, -18);
  // The product is added to what c already holds: (0, 0) becomes 1 + 14 and (1, 1) becomes -18 +
  // 18. Unlike AddSparseColumns, this operation does not keep the exact zero.
  AddSparseProduct(a.get(), b.get(), c.get());
  // a b = [[14, 12], [15, 18]]; the (1, 1) sum is 0 and is removed.
  EXPECT_EQ(GetSparseElement(c.get(), 0, 0), 15);
  EXPECT_EQ(GetSparseElement(c.get(), 1, 0), 15);
  EXPECT_EQ(GetSparseElement(c.get(), 0, 1), 12);
  EXPECT_EQ(c->count[1], 1);
  ExpectWellFormed(c.get());

  // Weighted norm: row 0: 1 * (1/1 + 2/4) = 1.5; row 1: 4 * (3/4) = 3.
  const double w[2] = {1, 4};
  EXPECT_EQ(MatrixNorm(a.get(), w), 3.0);
  MatrixPtr empty = Sparse(2, 2);
  EXPECT_EQ(MatrixNorm(empty.get(), w), 0.0);

  const double x[2] = {1, -1};
  // The sevens show that y is overwritten, not accumulated into: 1 - 2 = -1 and 0 - 3 = -3.
  double y[2] = {7, 7};
  SparseMatrixVectorProduct(a.get(), x, y);
  EXPECT_EQ(y[0], -1);
  EXPECT_EQ(y[1], -3);
}

TEST(SparseRecord, CompareReportsEachDifference) {
  CapturedOutput capture;
  MatrixPtr a = Sparse(2, 2);
  SetSparseElement(a.get(), 0, 0, 1);
  SetSparseElement(a.get(), 1, 0, 2);
  // The dense side is column-major: (0, 0), (1, 0), (0, 1), (1, 1). The second array differs at
  // (1, 0), 3 against 2, and at (1, 1), where 4 meets an absent entry, so two lines are expected.
  const double same[4] = {1, 2, 0, 0};
  CompareSparseMatrix(a.get(), same);
  EXPECT_EQ(capture.err(), "");
  const double other[4] = {1, 3, 0, 4};
  CompareSparseMatrix(a.get(), other);
  EXPECT_EQ(capture.err(), "diff in the matrix\ndiff in the matrix\n");
  EXPECT_EQ(capture.out(), "");
}

TEST(SparseRecord, IsOrderedDetectsDisorder) {
  MatrixPtr m = Sparse(2, 5);
  EXPECT_EQ(IsSparseMatrixOrdered(m.get()), 1);
  SetSparseElement(m.get(), 1, 0, 1);
  SetSparseElement(m.get(), 3, 0, 1);
  EXPECT_EQ(IsSparseMatrixOrdered(m.get()), 1);
  // Written straight into the record, because SetSparseElement would overwrite row 1 rather than
  // store it twice.
  m->rows[0][1] = 1;  // a duplicate row is not strictly ascending
  EXPECT_EQ(IsSparseMatrixOrdered(m.get()), 0);
}

// Every operation against a dense shadow with small integers, so that all
// arithmetic is exact and CleanDifference never cancels.
TEST(SparseRecord, PropertyLoopAgainstDenseShadow) {
  const int nrows = 11, ncols = 8;
  MatrixPtr m = Sparse(ncols, nrows);
  std::vector<double> shadow(nrows * ncols, 0.0);
  auto at = [&](int i, int j) -> double& { return shadow[i + nrows * j]; };
  std::mt19937 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  for (int iter = 0; iter < 4000; ++iter) {
    // Out of ten draws, three set an element, two add a column, two subtract one, one swaps rows
    // and one replaces a column. The tenth clears the matrix in only 1 of 21 cases, as frequent
    // clearing would keep the columns nearly empty.
    const int op = pick(0, 9);
    const int col = pick(0, ncols - 1);
    if (op <= 2) {
      const int row = pick(0, nrows - 1);
      const double v = pick(-3, 3);
      SetSparseElement(m.get(), row, col, v);
      at(row, col) = v;
    } else if (op <= 6) {
      std::vector<double> vals;
      std::vector<int> rows;
      for (int i = 0; i < nrows; ++i)
        if (pick(0, 2) == 0) {
          rows.push_back(i);
          vals.push_back(pick(-4, 4));
        }
      const double factor = pick(-2, 2);
      // firstRow may equal nrows, in which case the merge must leave the column untouched.
      const int firstRow = pick(0, nrows);
      const bool subtract = op >= 5;
      if (subtract)
        SubtractSparseColumns(vals.data(), rows.data(), static_cast<int>(rows.size()), m.get(), col, factor,
                              firstRow);
      else
        AddSparseColumns(vals.data(), rows.data(), static_cast<int>(rows.size()), m.get(), col, factor, firstRow);
      for (size_t q = 0; q < rows.size(); ++q)
        if (rows[q] >= firstRow) at(rows[q], col) += (subtract ? -1 : 1) * factor * vals[q];
      if (subtract) {
        for (int q = 0; q < m->count[col]; ++q) {
          // Rows above firstRow are exempt: an earlier addition may have left a stored zero there,
          // and the subtraction does not touch it.
          if (m->rows[col][q] >= firstRow) {
            ASSERT_NE(m->values[col][q], 0.0) << "stored zero after subtract";
          }
        }
      }
    } else if (op == 7) {
      const int r1 = pick(0, nrows - 2);
      const int r2 = pick(r1 + 1, nrows - 1);
      const double got = SwapSparseRows(m.get(), col, r1, r2);
      std::swap(at(r1, col), at(r2, col));
      // The shadow is already swapped here, so at(r1, col) is the value that has just arrived in
      // row r1.
      ASSERT_EQ(got, at(r1, col));
    } else if (op == 8) {
      std::vector<double> x(nrows);
      int nonzero = 0;
      for (double& v : x) {
        v = pick(0, 1) ? pick(-3, 3) : 0;
        nonzero += v != 0;
      }
      IncludeExpandedColumnToSparseMatrix(m.get(), x.data(), col);
      for (int i = 0; i < nrows; ++i) at(i, col) = x[i];
      // The column is rebuilt from the non-zeros alone, so zeros stored by earlier additions are
      // gone and the count must match exactly.
      ASSERT_EQ(m->count[col], nonzero);
    } else if (pick(0, 20) == 0) {
      ZeroSparseMatrix(m.get());
      std::fill(shadow.begin(), shadow.end(), 0.0);
    }
    ExpectWellFormed(m.get());
    for (int j = 0; j < ncols; ++j)
      for (int i = 0; i < nrows; ++i) ASSERT_EQ(GetSparseElement(m.get(), i, j), at(i, j)) << iter;
  }
}

// A square matrix and the info its factorisation must report: 0 on success, otherwise the number
// of the singular column, counted from one.
struct FactorCase {
  const char* name;
  int n;
  std::vector<double> dense;  // column-major
  int info;
};

class SparseFactorInfo : public ::testing::TestWithParam<FactorCase> {};

// Zeros are skipped, so they are absent from the structure rather than stored; the factorisation
// then meets truly empty columns and missing diagonals.
MatrixPtr FromDense(int n, const std::vector<double>& d) {
  MatrixPtr m = Sparse(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (d[i + n * j] != 0) SetSparseElement(m.get(), i, j, d[i + n * j]);
  return m;
}

TEST_P(SparseFactorInfo, ReportsSingularColumn) {
  const FactorCase& c = GetParam();
  MatrixPtr m = FromDense(c.n, c.dense);
  // The start value of -7 is no expected result, so a factorisation that failed to write info
  // would be noticed.
  int info = -7;
  SparseLUFactor(m.get(), &info);
  EXPECT_EQ(info, c.info);
  for (int j = 0; j < c.n; ++j)
    for (int q = 0; q < m->count[j]; ++q) EXPECT_TRUE(std::isfinite(m->values[j][q])) << "no division by zero";
}

// In "AllOnes" the elimination gives 1 - 1 = 0 for the last pivot, hence 2. In
// "NothingAtOrBelowDiagonal" column 1 holds only the 5 above the diagonal, which cannot serve as a
// pivot, so it is 2 as well.
INSTANTIATE_TEST_SUITE_P(Table, SparseFactorInfo,
                         ::testing::Values(FactorCase{"Permutation", 2, {0, 1, 1, 0}, 0},
                                           FactorCase{"EmptyFirstColumn", 2, {0, 0, 1, 1}, 1},
                                           FactorCase{"NothingAtOrBelowDiagonal", 3, {1, 0, 0, 5, 0, 0, 0, 0, 1}, 2},
                                           FactorCase{"EmptyMiddleColumn", 3, {1, 0, 0, 0, 0, 0, 0, 0, 1}, 2},
                                           FactorCase{"ZeroLastDiagonal", 2, {2, 0, 0, 0}, 2},
                                           FactorCase{"AllOnes", 2, {1, 1, 1, 1}, 2},
                                           FactorCase{"OneByOneZero", 1, {0}, 1},
                                           // Elimination leaves a stored exact zero as the only
                                           // candidate pivot of column 1.
                                           FactorCase{"StoredZeroPivot", 3, {1, 1, 0, 1, 1, 0, 0, 0, 1}, 2}),
                         [](const ::testing::TestParamInfo<FactorCase>& info) { return std::string(info.param.name); });

TEST(SparseLU, PermutationPivotsOnRowOne) {
  MatrixPtr m = FromDense(2, {0, 1, 1, 0});
  int info = -1;
  SparseLUFactor(m.get(), &info);
  ASSERT_EQ(info, 0);
  // perm[k] is the row exchanged with row k at step k, not a finished permutation. Step 0 takes
  // row 1, and the last step can only name itself.
  EXPECT_EQ(m->perm[0], 1);
  EXPECT_EQ(m->perm[1], 1);
  double b[2] = {3, 5};  // [[0, 1], [1, 0]] x = b gives x = (5, 3)
  SparseLUSolve(m.get(), b);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[1], 3);
}

TEST(SparseLU, OneByOne) {
  MatrixPtr m = FromDense(1, {4});
  int info = -1;
  SparseLUFactor(m.get(), &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(m->perm[0], 0);
  EXPECT_EQ(m->diag[0], 0);
  double b[1] = {8};
  SparseLUSolve(m.get(), b);
  EXPECT_EQ(b[0], 2);
}

// Random sparse matrices: the same pivots as the dense LINPACK factorisation
// and the same solutions to rounding.
TEST(SparseLU, MatchesDenseFactorisation) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> value(-10, 10);
  int solved = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + trial % 17;
    const double density = 0.15 + 0.05 * (trial % 7);
    std::vector<double> d(n * n, 0.0);
    for (double& v : d)
      if (std::uniform_real_distribution<double>(0, 1)(rng) < density) v = value(rng);
    // Every third trial gets a full diagonal; at the low densities many of the other matrices are
    // singular and would never reach the solve.
    if (trial % 3 == 0)
      for (int i = 0; i < n; ++i) d[i + n * i] = value(rng);

    MatrixPtr m = FromDense(n, d);
    std::vector<double> lu = d;
    std::vector<int> ipvt(n);
    int dinfo = -1, sinfo = -1;
    dgefa(lu.data(), &n, ipvt.data(), &dinfo);
    SparseLUFactor(m.get(), &sinfo);
    ExpectWellFormed(m.get());
    // Only singular or not is compared here; the column each side reports may differ.
    ASSERT_EQ(dinfo != 0, sinfo != 0) << "trial " << trial;
    if (dinfo != 0) continue;
    ++solved;
    // LINPACK counts pivot rows from one and perm from zero, hence the - 1.
    for (int k = 0; k < n; ++k) ASSERT_EQ(m->perm[k], ipvt[k] - 1) << "trial " << trial << " step " << k;

    std::vector<double> b(n);
    for (double& v : b) v = value(rng);
    std::vector<double> xs = b, xd = b;
    SparseLUSolve(m.get(), xs.data());
    dgesl(lu.data(), &n, ipvt.data(), xd.data());
    double scale = 0;
    for (double v : xd) scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(xs[i], xd[i], 1e-9 * (1 + scale)) << "trial " << trial;

    // The factors themselves agree element by element.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // Entries absent from the sparse factor read as 0. Since the elements match in place, the
        // sparse factor keeps its multipliers as dgefa does: negated, and not moved by later row
        // interchanges.
        const double dv = lu[i + n * j];
        EXPECT_NEAR(GetSparseElement(m.get(), i, j), dv, 1e-9 * (1 + std::fabs(dv))) << trial;
      }
  }
  // Singular trials are skipped above, so this guards against the loop passing with hardly any
  // system solved.
  EXPECT_GT(solved, 150);
}

// Each pair holds the number passed for the first system and the expected answer: 50 still gives
// dense storage, 51 gives sparse.
class SparseStorageChoice : public ::testing::TestWithParam<std::pair<int, int>> {};

// The first system that asks in a process decides: the case needs a process
// of its own.
TEST_P(SparseStorageChoice, DecidedOncePerProcess) {
  ExpectInFreshProcess([this] {
    CapturedOutput capture;
    GlobalSystem* first = InitGlobalSystem(GetParam().first, 1, GetParam().first, 0);
    SetGlobalSystem(first);
    EXPECT_EQ(UseSparseStorage(), GetParam().second);
    // 101 - 50 = 51 and 101 - 51 = 50, so the second system lies on the other side of the limit
    // and a fresh decision would flip the answer.
    GlobalSystem* second = InitGlobalSystem(101 - GetParam().first, 1, 101 - GetParam().first, 0);
    SetGlobalSystem(second);
    EXPECT_EQ(UseSparseStorage(), GetParam().second) << "the first answer stays";
    const int bad = 5;
    // An explicit setting that comes after the decision must not change it either.
    SetUseSparseStorage(&bad);
    EXPECT_EQ(UseSparseStorage(), GetParam().second);
    // The current system is cleared before the records are freed, so that it does not refer to a
    // freed one.
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(first);
    FreeGlobalSystem(second);
  });
}

INSTANTIATE_TEST_SUITE_P(Table, SparseStorageChoice, ::testing::Values(std::make_pair(50, 0), std::make_pair(51, 1)));

}  // namespace
