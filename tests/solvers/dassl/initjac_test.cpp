/*
 * Checks the pieces that prepare the first Newton matrix: damping from a condition estimate, rank
 * of a dense matrix, diagonal regularisation, and the combined step that classifies the unknowns,
 * tests the rank and prints advice on locks. The functions share the record behind GetInitWork(),
 * which outlives a single test, so a test sets the fields it depends on, such as rcond or options,
 * before the call. Matrices come from GetSparseMatrixPtr, get their values through the
 * column-major dense vector, and are handed back with FreeSparseMatrix.
 */
#include "solvers/dassl/initjac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dassl_testing.h"
#include "runtime/lockedstates.h"
#include "runtime/runfilenames.h"
#include "solvers/dassl/initwork.h"
#include "solvers/linalg/sparse.h"
#include "support/capture.h"

namespace {

// The damping is linear in log10(rcond) between 1e-7 and 1e-5 and constant outside: 1e-5 gives 2 *
// 0.325 + 0.1 = 0.75, the upper bound, and 1e-7 gives 0.1, the lower one. At 1e-8 the line alone
// would give -0.225, so that case checks the lower bound.
struct DampingCase {
  double rcond;
  double damping;
};

class Damping : public ::testing::TestWithParam<DampingCase> {};

TEST_P(Damping, FollowsTheConditionEstimate) {
  GetInitWork().rcond = GetParam().rcond;
  // Takes no arguments: the estimate goes in and the damping comes out through the shared work
  // record, so rcond has to be stored first.
  SetNewtonDamping();
  EXPECT_NEAR(GetInitWork().damping, GetParam().damping, 1e-12);
}

// (log10(1e-6) + 7) 0.325 + 0.1 = 0.425.
INSTANTIATE_TEST_SUITE_P(Table, Damping,
                         ::testing::Values(DampingCase{1e-6, 0.425}, DampingCase{1e-8, 0.1}, DampingCase{1e-3, 0.75},
                                           DampingCase{1e-5, 0.75}, DampingCase{1e-7, 0.1}, DampingCase{1.0, 0.75}));

struct RankCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // characters googletest accepts there.
  const char* name;
  int n;
  // Entry (row i, column j) is at i + j * n, so {0, 0, 1, 2} has the zero column (0, 0) followed
  // by the column (1, 2).
  std::vector<double> columnMajor;
  int rank;
};

class DenseRank : public ::testing::TestWithParam<RankCase> {};

TEST_P(DenseRank, CountsTheIndependentColumns) {
  const RankCase& c = GetParam();
  SparseMatrix* m = GetSparseMatrixPtr(c.n, c.n, 0);
  m->dense = c.columnMajor;
  EXPECT_EQ(MatrixRank(m), c.rank);
  FreeSparseMatrix(m);
}

// In DependentRows column 1, (2, 4, 6), is twice column 0, which leaves rank 2. Full has a zero in
// its top left corner, so elimination must exchange before it can use a pivot, and still has to
// count 2.
INSTANTIATE_TEST_SUITE_P(
    Table, DenseRank,
    ::testing::Values(RankCase{"ZeroFirstColumn", 2, {0, 0, 1, 2}, 1}, RankCase{"ZeroSecondColumn", 2, {1, 2, 0, 0}, 1},
                      RankCase{"Identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3},
                      RankCase{"Zero", 2, {0, 0, 0, 0}, 0},
                      // Column 0 is zero: the column exchange brings column 2 forward and the
                      // elimination goes on to rank 2.
                      RankCase{"ExchangedColumns", 3, {0, 0, 0, 1, 2, 3, 0, 1, 1}, 2},
                      RankCase{"DependentRows", 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}, 2},
                      RankCase{"Full", 2, {0, 1, 1, 0}, 2}),
    [](const ::testing::TestParamInfo<RankCase>& info) { return std::string(info.param.name); });

TEST(DenseRankOrder, ColumnExchangeIsRecorded) {
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  m->dense = {0, 0, 1, 2};
  ASSERT_EQ(MatrixRank(m), 1);
  // Position 0 now names original column 1, the one with a usable pivot, and the zero column has
  // moved to the end.
  EXPECT_EQ(m->perm, (std::vector<int>{1, 0}));
  FreeSparseMatrix(m);
}

// With bit 4 off held unknowns get D = 1e30: their diagonal moves by 1e-30
// only; free ones by 1 / tau.
TEST(Regularise, HeldUnknownsBarelyMoveWithoutBitFour) {
  // Clears every option bit, bit 4 among them; the record is shared, so a value left by an earlier
  // test would otherwise decide the branch.
  GetInitWork().options = 0;
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  // Column-major, so the diagonal entries checked below are at indices 0 and 3.
  m->dense = {2, 0, 0, 3};
  const int classes[2] = {kInitFree, kInitHeld};
  double d[2] = {};
  RegulariseInitMatrix(2, classes, 10.0, m, d);
  EXPECT_EQ(d[0], 10.0);
  EXPECT_EQ(d[1], 1e30);
  // 2 + 1 / 10, with tau = 10 taken over as D for the free unknown.
  EXPECT_EQ(m->dense[0], 2.1);
  // In double precision 3.0 + 1e-30 rounds to 3.0, so this asks for a diagonal that is unchanged
  // to the last bit.
  EXPECT_EQ(m->dense[3], 3.0 + 1e-30);
  FreeSparseMatrix(m);
}

// An empty column of a swapped unknown freezes it with finite numbers.
TEST(Regularise, EmptySwappedColumnBecomesTheUnitVector) {
  GetInitWork().options = 0;
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  // Column 1 is zero, and row 1 still couples to unknown 0 through the 5.
  m->dense = {2, 5, 0, 0};
  const int classes[2] = {kInitFree, kInitSwapped};
  double d[2] = {};
  RegulariseInitMatrix(2, classes, 10.0, m, d);
  EXPECT_EQ(GetInitWork().emptyColumn, 1);
  EXPECT_EQ(d[1], 0.0);
  // Row 1 is replaced as well as column 1: the 5 is gone, so a change of unknown 0 can no longer
  // reach the frozen unknown through that row. Entry 0 gets the usual 1 / tau for a free unknown.
  EXPECT_EQ(m->dense, (std::vector<double>{2.1, 0, 0, 1}));
  FreeSparseMatrix(m);
}

// Two free states with f2 = 2 f1: the rank is 1, and locking either one
// solves it. The titles come from the circuit's ".state" file.
TEST(LockAdvice, RankDeficientSystemGetsTheAdviceLines) {
  dassl_testing::DaeModel model;
  model.g = [](double, const double* y, const double* yp, double* g) {
    // The derivatives by y form the rows (1, 1) and (2, 2), hence rank 1. Exchanging state 0 for
    // its derivative gives the columns (-1, 0) and (1, 2), which are independent; exchanging state
    // 1 works in the same way.
    g[0] = (y[0] + y[1] - 2.0) - yp[0];
    g[1] = 2.0 * (y[0] + y[1] - 2.0) - yp[1];
  };
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 2);
  SetRunType(12);
  SetCircuitFileNames(sys, FixturePath("num_titles").c_str(), nullptr);
  GetInitWork().options = kAdviseOnLocks;
  EnsureInitWork(2);
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  std::vector<double> y = {0.5, 0.5}, yp = {0, 0}, r(2), zw(2), d(2);
  std::vector<int> classes(2, 0);
  double tau = -1;
  int request = -1;
  CapturedOutput capture;
  ClassifyAndTestRank(sys, m, 2, 2, 0.0, y.data(), yp.data(), r.data(), zw.data(), classes.data(), d.data(), nullptr,
                      &tau, &request);
  // The whole text is compared, so blank lines, the leading space of the titles and the order in
  // which the states are tried all count.
  EXPECT_EQ(capture.err(),
            "\n\nLinearization indicates that the system with\n"
            "current locked variables and starting values\n"
            "may not be solvable.\n"
            "\nThere are 2 states. Rank of Jacobian is 1.\n"
            "Cannot solve due to the following state variable(s):\n"
            " Inductor current\n\n"
            "Locking the following state increases the rank of Jacobian: new rank is 2\n"
            " Capacitor voltage\n\n"
            "Locking the previous state solves the Jacobian ranking problem\n"
            "Locking the following state increases the rank of Jacobian: new rank is 2\n"
            " Inductor current\n\n"
            "Locking the previous state solves the Jacobian ranking problem\n"
            "Will try to do run anyway!\n");
  // Both locks were only tried for the advice: the classification handed back still has the two
  // states free.
  EXPECT_EQ(classes, (std::vector<int>{kInitFree, kInitFree}));
  FreeSparseMatrix(m);
  dassl_testing::ReleaseSystem(sys);
}

// Neither unlocking nor locking one state helps when the rows repeat
// themselves in both states.
TEST(LockAdvice, NoSingleChangeHelps) {
  dassl_testing::DaeModel model;
  model.g = [](double, const double* y, const double* yp, double* g) {
    // The yp terms cancel and y is multiplied by zero, so the residual stays 0 whichever of y or
    // yp is varied. Exchanging a state for its derivative therefore swaps one zero column for
    // another, and the rank stays 0.
    g[0] = 0.0 * y[0] - yp[0] + yp[0];
    g[1] = 0.0 * y[1] - yp[1] + yp[1];
  };
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 2);
  SetRunType(12);
  SetCircuitFileNames(sys, FixturePath("num_titles").c_str(), nullptr);
  GetInitWork().options = kAdviseOnLocks;
  EnsureInitWork(2);
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  std::vector<double> y = {0.5, 0.5}, yp = {0, 0}, r(2), zw(2), d(2);
  std::vector<int> classes(2, 0);
  double tau = -1;
  int request = -1;
  CapturedOutput capture;
  ClassifyAndTestRank(sys, m, 2, 2, 0.0, y.data(), yp.data(), r.data(), zw.data(), classes.data(), d.data(), nullptr,
                      &tau, &request);
  const std::string err = capture.err();
  // Searches for fragments instead of comparing the full text, and prints the captured output if
  // one is absent.
  EXPECT_NE(err.find("\nThere are 2 states. Rank of Jacobian is 0.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("   Changing the locked/unlocked status of a single\n   state does not help.\n"
                     "   Try locking two or more unlocked states.\n\nWill try to do run anyway!\n"),
            std::string::npos)
      << err;
  FreeSparseMatrix(m);
  dassl_testing::ReleaseSystem(sys);
}

}  // namespace

namespace {

// A derivative the linearisation cannot form (here: scratch matrices of
// other sizes than the unknowns) asks for a new matrix and tau 1; the
// scratch matrices are released once (the sanitizer build checks it).
TEST(ClassifyFailure, DerivativeThatCannotBeFormedRequestsANewMatrix) {
  dassl_testing::DaeModel model;
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; };
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 1);
  SetRunType(12);
  GetInitWork().options = 0;
  EnsureInitWork(2);
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  std::vector<double> y = {1.0}, yp = {0.0}, r(1), zw(1), d(1);
  std::vector<int> classes(1, 0);
  // tau and request start at values other than the expected 1.0 and -1, so the checks pass only if
  // the call has written both.
  double tau = -1;
  int request = 0;
  CapturedOutput capture;
  ClassifyAndTestRank(sys, m, 1, 1, 0.0, y.data(), yp.data(), r.data(), zw.data(), classes.data(), d.data(), nullptr,
                      &tau, &request);
  EXPECT_EQ(request, -1);
  EXPECT_EQ(tau, 1.0);
  FreeSparseMatrix(m);
  dassl_testing::ReleaseSystem(sys);
}

}  // namespace
