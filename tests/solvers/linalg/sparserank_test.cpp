/*
 * Checks a sparse LU rank, a full pivoting step and a condition estimate against answers known by
 * hand, and on random matrices against the dense LINPACK routines. FromRows turns rows written as
 * literals into column storage. The routine under test then works on that matrix in place, so the
 * permutation, exchanged entries and factors are read from the same object afterwards. Each test
 * frees the matrices it made.
 */
#include "solvers/linalg/sparserank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "solvers/linalg/linpack.h"
#include "solvers/linalg/sparse.h"

namespace {

// A sparse matrix from its rows; entries given as exact zeros are stored.
SparseMatrix* FromRows(const std::vector<std::vector<double>>& rows, bool storeZeros) {
  // The matrix is taken as square, its order being the number of rows, and belongs to the caller,
  // who frees it.
  const int n = static_cast<int>(rows.size());
  SparseMatrix* m = GetSparseMatrixPtr(n, n, 1);
  // Storage is by column, so the outer loop runs over columns; scanning i upwards leaves the row
  // indices of each column ascending.
  for (int j = 0; j < n; ++j) {
    std::vector<double>& v = m->values[static_cast<size_t>(j)];
    std::vector<int>& r = m->rows[static_cast<size_t>(j)];
    for (int i = 0; i < n; ++i) {
      const double x = rows[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (x == 0 && !storeZeros) continue;
      v.push_back(x);
      r.push_back(i);
    }
    // The entries were pushed straight into the vectors, so the separate count and capacity must
    // be brought in line by hand.
    m->count[static_cast<size_t>(j)] = static_cast<int>(v.size());
    m->capacity[static_cast<size_t>(j)] = static_cast<int>(v.size());
  }
  return m;
}

struct RankCase {
  const char* name;
  std::vector<std::vector<double>> rows;
  bool storeZeros;
  int rank;
};
// Lets a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const RankCase& c) { return os << c.name; }

class SparseRankTable : public ::testing::TestWithParam<RankCase> {};

TEST_P(SparseRankTable, CountsThePivots) {
  const RankCase& c = GetParam();
  SparseMatrix* m = FromRows(c.rows, c.storeZeros);
  EXPECT_EQ(SparseLURank(m), c.rank);
  FreeSparseMatrix(m);
}

// FullAfterPivoting has only zeros on its diagonal, yet each row and column holds one entry, so
// exchanges alone bring out three pivots.
INSTANTIATE_TEST_SUITE_P(
    Table, SparseRankTable,
    ::testing::Values(
        RankCase{"Identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, false, 4},
        RankCase{"OneByOne", {{3}}, false, 1},
        RankCase{"OneByOneZero", {{0}}, true, 0},
        // row 3 = row 1 + row 2: the last diagonal entry eliminates to 0
        RankCase{"ZeroLastDiagonal", {{1, 0, 1}, {0, 1, 1}, {1, 1, 2}}, false, 2},
        // rows 3 and 4 combine rows 1 and 2: after two steps the trailing
        // block is zero (held as stored zeros)
        RankCase{"TrailingZeroBlock", {{1, 2, 3, 4}, {0, 1, 1, 1}, {1, 3, 4, 5}, {2, 5, 7, 9}}, false, 2},
        // a column of stored zeros only: taken as empty, never divided by
        RankCase{"StoredZeroPivot", {{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, true, 2},
        RankCase{"EmptyFirstColumn", {{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, false, 2},
        RankCase{"FullAfterPivoting", {{0, 2, 0}, {0, 0, 3}, {4, 0, 0}}, false, 3}),
    [](const ::testing::TestParamInfo<RankCase>& info) { return std::string(info.param.name); });

TEST(SparseRank, ColumnExchangesAreRecordedInThePermutation) {
  SparseMatrix* m = FromRows({{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, true);
  EXPECT_EQ(SparseLURank(m), 2);
  // Only columns 1 and 2 hold nonzeros, so column 0 has to leave the leading places and the
  // permutation can't stay the identity.
  EXPECT_EQ(m->perm, (std::vector<int>{2, 0, 1}));
  FreeSparseMatrix(m);
}

TEST(SparseFullPivot, BringsTheLargestToTheCornerAndSwapsCompanionRows) {
  SparseMatrix* e = FromRows({{1, 0, 0}, {0, 2, -5}, {0, 3, 1}}, false);
  SparseMatrix* a = GetSparseMatrixPtr(2, 3, 0);
  a->dense = {10, 11, 12, 20, 21, 22};
  // Starting from the identity makes the exchange of columns 1 and 2 show as {0, 2, 1}.
  for (int k = 0; k < 3; ++k) e->perm[static_cast<size_t>(k)] = k;
  SparseMatrix* companions[1] = {a};
  // The search starts at row and column 1, over the block (2, -5; 3, 1). The largest magnitude is
  // 5 at row 1, column 2, so only columns are exchanged. The result is the magnitude, while the
  // entry keeps its sign.
  EXPECT_EQ(SparseFullPivoting(e, 1, companions, 1), 5.0);
  EXPECT_EQ(GetSparseElement(e, 1, 1), -5.0);
  EXPECT_EQ(GetSparseElement(e, 1, 2), 2.0);
  EXPECT_EQ(GetSparseElement(e, 2, 1), 1.0);
  EXPECT_EQ(GetSparseElement(e, 2, 2), 3.0);
  EXPECT_EQ(e->perm, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(a->dense, (std::vector<double>{10, 11, 12, 20, 21, 22}));  // pivot row was already row 1
  FreeSparseMatrix(e);
  FreeSparseMatrix(a);
}

TEST(SparseFullPivot, ZeroTrailingBlockChangesNothing) {
  SparseMatrix* e = FromRows({{1, 4}, {0, 0}}, true);
  // The block from index 1 on is the single stored zero; no companions are passed, hence the null
  // pointer with count 0.
  EXPECT_EQ(SparseFullPivoting(e, 1, nullptr, 0), 0.0);
  EXPECT_EQ(GetSparseElement(e, 0, 1), 4.0);
  FreeSparseMatrix(e);
}

// Small fixed generator: the same matrices on every platform.
double Uniform(uint64_t& state) {
  // Unsigned arithmetic wraps modulo 2^64. The upper 53 bits divided by 2^53 lie in [0, 1), which
  // is then stretched to [-1, 1).
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1;
}

TEST(SparseConditionEstimate, AgreesWithDenseDgecoOnRandomMatrices) {
  constexpr int n = 60;
  uint64_t state = 12345;
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<std::vector<double>> rows(n, std::vector<double>(n));
    std::vector<double> dense(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // about a third of the entries, plus a diagonal
        double x = Uniform(state);
        if (i != j && std::fabs(x) < 0.66) x = 0;
        rows[static_cast<size_t>(i)][static_cast<size_t>(j)] = x;
        // LINPACK expects column-major storage, so row i of column j is at i + n * j.
        dense[static_cast<size_t>(i + n * j)] = x;
      }
    SparseMatrix* m = FromRows(rows, false);
    std::vector<double> work(n), z(n);
    std::vector<int> ipvt(n);
    // A reciprocal condition number can't be negative, so -1 would show a result that was never
    // written.
    double sparseRcond = -1, denseRcond = -1;
    int info = -1, denseInfo = -1;
    SparseCondEstimate(m, &sparseRcond, work.data(), &info);
    dgeco(dense.data(), n, ipvt.data(), &denseRcond, z.data(), &denseInfo);
    EXPECT_EQ(info, 0);
    EXPECT_GT(denseRcond, 0);
    // The tolerance is relative to the dense estimate, which may itself be small.
    EXPECT_NEAR(sparseRcond, denseRcond, 1e-10 * denseRcond) << "trial " << trial;
    // The factors are left in place: the same solve as the dense one.
    std::vector<double> b(n, 1.0), c(n, 1.0);
    SparseLUSolve(m, b.data());
    dgesl(dense.data(), &n, ipvt.data(), c.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[static_cast<size_t>(i)], c[static_cast<size_t>(i)], 1e-8);
    FreeSparseMatrix(m);
  }
}

// The 4 x 4 Hilbert matrix: 1-norm 25/12, inverse 1-norm 13620, so its
// condition number is 28375; the estimate of the inverse's norm is a lower
// bound, within a factor 10 here.
TEST(SparseConditionEstimate, HilbertMatrixOfOrderFour) {
  std::vector<std::vector<double>> rows(4, std::vector<double>(4));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) rows[static_cast<size_t>(i)][static_cast<size_t>(j)] = 1.0 / (i + j + 1);
  SparseMatrix* m = FromRows(rows, false);
  double rcond = -1, work[4];
  int info = -1;
  SparseCondEstimate(m, &rcond, work, &info);
  EXPECT_EQ(info, 0);
  // An estimate of the inverse's norm that is too low makes rcond too high, so the exact 1/28375
  // is the lower limit, less a little for rounding.
  EXPECT_GE(rcond, 1.0 / 28375 * (1 - 1e-12));
  EXPECT_LE(rcond, 10.0 / 28375);
  FreeSparseMatrix(m);
}

TEST(SparseConditionEstimate, ZeroMatrixAndEmptyColumnGiveZero) {
  SparseMatrix* zero = GetSparseMatrixPtr(3, 3, 1);
  double rcond = -1, work[3];
  int info = 0;
  SparseCondEstimate(zero, &rcond, work, &info);
  EXPECT_EQ(rcond, 0.0);
  EXPECT_NE(info, 0);
  FreeSparseMatrix(zero);

  SparseMatrix* m = FromRows({{2, 0, 1}, {1, 0, 3}, {0, 0, 4}}, false);
  rcond = -1;
  SparseCondEstimate(m, &rcond, work, &info);
  // Column 1 is empty and gives no pivot at the second step; info counts from 1, hence 2.
  EXPECT_EQ(info, 2);
  EXPECT_EQ(rcond, 0.0);
  FreeSparseMatrix(m);
}

}  // namespace
