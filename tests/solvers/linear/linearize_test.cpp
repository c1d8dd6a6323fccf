/*
 * Checks the numerical linearisation of a model by comparing it with matrices that are known in
 * advance. Each test builds a small system, writes a specification that selects the fixed states,
 * controls and observers, reads it with ReadLAFile, and only then linearises. Results are taken
 * either directly from the matrices filled by LALinearize or LAStateJacobian, or from the text
 * file written by LAWriteSnapshot. Models that record the states they are called with also pin
 * down the size and order of the perturbations. Several tests check that states, variables and
 * linearisation flags are back at their earlier values afterwards.
 */
#include "solvers/linear/linearize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "linear_testing.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/runflags.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/lafiles.h"
#include "support/capture.h"

namespace {

using linear_testing::Lines;
using linear_testing::Numbers;
using linear_testing::ReadText;
using linear_testing::TestSystem;

// The tolerance is absolute for expected values up to 1 in size and relative above that: an
// expected 0.5 allows 1e-8, an expected -5 allows 5e-8. A purely relative bound would leave no
// room at all for an expected zero.
void ExpectRelative(double got, double expected, const std::string& what) {
  EXPECT_NEAR(got, expected, 1e-8 * std::fmax(1.0, std::fabs(expected))) << what;
}

// x' = A x + B u over states 0, 1; state 2 (fixed in the specification)
// enters the derivatives but is not linearised. u1 is variable 0 (fixed:
// set from outside), u2 variable 1, computed by the first submodel; the
// observers are variables 2 and 3.
constexpr double kA[2][3] = {{-1, 2, 0.5}, {4, -5, 0}};
// Columns are the controls u1 and u2, rows the two free states.
constexpr double kB[2][2] = {{1, 3}, {2, -1}};
// The last column is the weight of the fixed state 2. Its 7 shifts the first observer by 14 at the
// nominal point, but must not show up in the linearised C, which has two columns only.
constexpr double kC[2][3] = {{1, 2, 7}, {0, -1, 0}};
constexpr double kD[2][2] = {{0.5, 0}, {0, 2}};

// Evaluates the linear model in submodel order: the control u2 first, then the derivatives, then
// the observers that read both controls. Because the model is linear, the matrices above are its
// exact derivatives at every point.
void ControlledModel(double, const double* y, double* yp, double* v, int* flag) {
  // Submodel computing u2, then the pending perturbation when linearising.
  v[1] = 1.5;
  // This has to follow the assignment of v[1], which would otherwise overwrite a perturbation of
  // u2, and precede the loops, which must read the perturbed value.
  if (*flag == 5) LAApplyPendingPerturbation(flag);
  for (int i = 0; i < 2; ++i) {
    yp[i] = kB[i][0] * v[0] + kB[i][1] * v[1];
    for (int j = 0; j < 3; ++j) yp[i] += kA[i][j] * y[j];
  }
  // The fixed state has a derivative that depends on state 0. No row for it may appear in A, which
  // is 2 x 2.
  yp[2] = y[0];
  for (int i = 0; i < 2; ++i) {
    v[2 + i] = kD[i][0] * v[0] + kD[i][1] * v[1];
    for (int j = 0; j < 3; ++j) v[2 + i] += kC[i][j] * y[j];
  }
  // The derivatives and observers are already computed here, so a change to u2 at this point would
  // no longer reach them in this evaluation.
  if (*flag == 5) LAApplyPendingPerturbation(flag);
}

// Sets up the three-state model with state 2 fixed, controls 0 and 1, and observers 2 and 3.
// Reading the specification in SetUp lets each test linearise at once.
class ControlledSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const int fixedVariable = 0;
    SetGlobalSystemFixed(s.system, 1, &fixedVariable);
    s.system->variables[0] = 0.4;
    // After the time 0 come one fixed state with index 2, two controls with indices 0 and 1, and
    // two observers with indices 2 and 3.
    const std::string la = s.Write("m.la", "1\n0\n1 fixed states 0\n2\n2\n0 1\n2\n2 3\n");
    ReadLAFile(la.c_str(), 3, 4, 0.0, 0, 0, 0);
  }
  TestSystem s{3, 4, ControlledModel};
  std::vector<double> y{0.3, -0.7, 2.0};
};

TEST_F(ControlledSystem, MatricesOfFixedAndComputedControls) {
  SparseMatrix* a = GetSparseMatrixPtr(2, 2, 0);
  SparseMatrix* b = GetSparseMatrixPtr(2, 2, 0);
  SparseMatrix* c = GetSparseMatrixPtr(2, 2, 0);
  SparseMatrix* d = GetSparseMatrixPtr(2, 2, 0);
  ASSERT_EQ(LALinearize(s.system, 3, 0.0, y.data(), a, b, c, d), 1);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const std::string at = std::to_string(i) + "," + std::to_string(j);
      // Dense storage is column by column, so element (i, j) of a matrix with two rows lies at i +
      // 2 * j; A(0,1) = 2 is at index 2.
      ExpectRelative(a->dense[static_cast<size_t>(i + 2 * j)], kA[i][j], "A " + at);
      ExpectRelative(b->dense[static_cast<size_t>(i + 2 * j)], kB[i][j], "B " + at);
      ExpectRelative(c->dense[static_cast<size_t>(i + 2 * j)], kC[i][j], "C " + at);
      ExpectRelative(d->dense[static_cast<size_t>(i + 2 * j)], kD[i][j], "D " + at);
    }
  }
  // Everything is back where it was.
  EXPECT_EQ(y, (std::vector<double>{0.3, -0.7, 2.0}));
  EXPECT_EQ(s.system->variables[0], 0.4);
  // The nominal value of u2 is the one its submodel assigns, not a perturbed one.
  EXPECT_EQ(s.system->variables[1], 1.5);
  EXPECT_EQ(GetLinearizingFlag(), 0);
  EXPECT_EQ(GetLinearisationEvaluation(), 0);
  for (SparseMatrix* m : {a, b, c, d}) FreeSparseMatrix(m);
}

// A perturbation left pending by the snapshot would be applied by the flag 5 call below and change
// u2 and the observers. The flag 1 call supplies the nominal values to compare with.
TEST_F(ControlledSystem, AFlagFiveEvaluationAfterALinearisationPerturbsNothing) {
  LAWriteSnapshot(s.system, 3, 0.0, y.data());
  std::vector<double> yp(3);
  int flag = 1;
  ControlledModel(0, y.data(), yp.data(), s.system->variables, &flag);
  const std::vector<double> nominal(s.system->variables, s.system->variables + 4);
  flag = 5;
  ControlledModel(0, y.data(), yp.data(), s.system->variables, &flag);
  EXPECT_EQ(std::vector<double>(s.system->variables, s.system->variables + 4), nominal);
  EXPECT_EQ(flag, 5);
}

TEST_F(ControlledSystem, SnapshotFileHoldsHeaderMatricesAndFreeStates) {
  LAWriteSnapshot(s.system, 3, 0.0, y.data());
  const std::vector<std::string> lines = Lines(ReadText(s.Path("m.jac0")));
  // One header line, two rows each for A, B, C and D, and one line for each free state make 11
  // lines.
  ASSERT_EQ(lines.size(), 1u + 2 + 2 + 2 + 2 + 2);
  // The header holds the numbers of free states, controls and observers, then the time.
  EXPECT_EQ(lines[0], "2 2 2      0.00000000000000e+00");
  for (int i = 0; i < 2; ++i) {
    const std::vector<double> a = Numbers(lines[static_cast<size_t>(1 + i)]);
    const std::vector<double> b = Numbers(lines[static_cast<size_t>(3 + i)]);
    const std::vector<double> c = Numbers(lines[static_cast<size_t>(5 + i)]);
    const std::vector<double> d = Numbers(lines[static_cast<size_t>(7 + i)]);
    for (int j = 0; j < 2; ++j) {
      ExpectRelative(a[static_cast<size_t>(j)], kA[i][j], "A");
      ExpectRelative(b[static_cast<size_t>(j)], kB[i][j], "B");
      ExpectRelative(c[static_cast<size_t>(j)], kC[i][j], "C");
      ExpectRelative(d[static_cast<size_t>(j)], kD[i][j], "D");
    }
  }
  // Only the free states are listed, so the value 2.0 of state 2 has no line.
  EXPECT_EQ(lines[9], "     3.00000000000000e-01");
  EXPECT_EQ(lines[10], "    -7.00000000000000e-01");
}

// A computed control that no submodel computes keeps a zero column and gets
// its nominal value back.
TEST(Linearisation, ComputedControlNeverComputedGivesAZeroColumn) {
  TestSystem s(1, 2, [](double, const double* y, double* yp, double* v, int* flag) {
    // The derivative does depend on v[1], with factor 3. The column is zero because this model
    // never calls LAApplyPendingPerturbation, so the computed control keeps its nominal value in
    // each evaluation.
    yp[0] = -y[0] + 3 * v[1];
    (void)flag;
  });
  s.system->variables[1] = 0.25;
  const std::string la = s.Write("m.la", "1\n0\n0 fixed states 0\n1\n1\n0\n");
  ReadLAFile(la.c_str(), 1, 2, 0.0, 0, 0, 0);
  SparseMatrix* a = GetSparseMatrixPtr(1, 1, 0);
  SparseMatrix* b = GetSparseMatrixPtr(1, 1, 0);
  double y = 1;
  // There are no observers, so no matrices are passed for C and D.
  ASSERT_EQ(LALinearize(s.system, 1, 0.0, &y, a, b, nullptr, nullptr), 1);
  ExpectRelative(a->dense[0], -1, "A");
  EXPECT_EQ(b->dense[0], 0.0);
  EXPECT_EQ(s.system->variables[1], 0.25);
  FreeSparseMatrix(a);
  FreeSparseMatrix(b);
}

// The Part's small file: 2 free states, 1 control, no observers.
TEST(Linearisation, TwoStatesOneControlFileLayout) {
  TestSystem s(2, 1, [](double, const double* y, double* yp, double* v, int*) {
    yp[0] = y[1];
    yp[1] = -4 * y[0] - 0.4 * y[1] + 2 * v[0];
  });
  const int fixedVariable = 0;
  SetGlobalSystemFixed(s.system, 1, &fixedVariable);
  const std::string la = s.Write("m.la", "1\n0.5\n0 fixed states 0\n1\n0\n0\n");
  ReadLAFile(la.c_str(), 2, 1, 0.0, 0, 0, 0);
  std::vector<double> y{1, -2};
  LAWriteSnapshot(s.system, 2, 0.5, y.data());
  const std::vector<std::string> lines = Lines(ReadText(s.Path("m.jac0")));
  // Without observers C and D take no lines: the header, two rows of A, two rows of B and two
  // states remain.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "2 1 0      5.00000000000000e-01");
  // The first two rows are A, the last two are B. B has one column, so the second number in its
  // rows is padding that is not compared.
  const double expected[4][2] = {{0, 1}, {-4, -0.4}, {0, 0}, {2, 0}};
  for (int row = 1; row <= 4; ++row) {
    const std::string& line = lines[static_cast<size_t>(row)];
    const size_t width = row <= 2 ? 2 : 1;
    // A row of A is 2 * 25 + 1 = 51 characters long, a row of B 25, with no trailing blank.
    EXPECT_EQ(line.size(), 25 * width + (width - 1)) << line;  // "%25.14e" and one blank between
    const std::vector<double> v = Numbers(line);
    ASSERT_EQ(v.size(), width);
    for (size_t j = 0; j < width; ++j) EXPECT_NEAR(v[j], expected[row - 1][j], 1e-8) << line;
  }
  EXPECT_EQ(lines[5], "     1.00000000000000e+00");
  EXPECT_EQ(lines[6], "    -2.00000000000000e+00");
}

// 51 free states are linearised into sparse matrices; the file does not
// depend on the storage.
TEST(Linearisation, FiftyOneStatesTridiagonal) {
  constexpr int n = 51;
  TestSystem s(n, 1, [](double, const double* y, double* yp, double*, int*) {
    for (int i = 0; i < n; ++i) yp[i] = -2 * y[i] + (i > 0 ? y[i - 1] : 0) + (i + 1 < n ? 0.5 * y[i + 1] : 0);
  });
  const std::string la = s.Write("m.la", "1\n0\n0 fixed states 0\n0\n0\n");
  ReadLAFile(la.c_str(), n, 1, 0.0, 0, 0, 0);
  std::vector<double> y(n);
  // The sines give distinct values, with state 0 exactly at zero, so both the zero and the
  // non-zero perturbation sizes are used.
  for (int i = 0; i < n; ++i) y[static_cast<size_t>(i)] = std::sin(i);
  LAWriteSnapshot(s.system, n, 0.0, y.data());
  const std::vector<std::string> lines = Lines(ReadText(s.Path("m.jac0")));
  ASSERT_EQ(lines.size(), 1u + n + n);
  for (int i = 0; i < n; ++i) {
    const std::vector<double> row = Numbers(lines[static_cast<size_t>(1 + i)]);
    ASSERT_EQ(row.size(), static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
      const double expected = j == i ? -2 : j == i - 1 ? 1 : j == i + 1 ? 0.5 : 0;
      // Off the three diagonals the zero must be exact: a derivative that does not contain the
      // perturbed state comes out identical for both signs of the perturbation.
      if (expected == 0) EXPECT_EQ(row[static_cast<size_t>(j)], 0.0) << i << "," << j;
      else ExpectRelative(row[static_cast<size_t>(j)], expected, std::to_string(i) + "," + std::to_string(j));
    }
  }
}

TEST(Linearisation, LotkaVolterraMatchesItsAnalyticJacobian) {
  const double a = 1.1, b = 0.4, c = 0.1, d = 0.4;
  TestSystem s(2, 1, [=](double, const double* y, double* yp, double*, int*) {
    yp[0] = a * y[0] - b * y[0] * y[1];
    yp[1] = c * y[0] * y[1] - d * y[1];
  });
  const std::string la = s.Write("m.la", "1\n0\n0 fixed states 0\n0\n0\n");
  ReadLAFile(la.c_str(), 2, 1, 0.0, 0, 0, 0);
  std::vector<double> y{10, 5};
  SparseMatrix* m = GetSparseMatrixPtr(2, 2, 0);
  ASSERT_EQ(LAStateJacobian(s.system, 2, 2, 0.0, y.data(), m), 1);
  // Listed column by column like the dense storage. At (10, 5) the values are -0.9, 0.5, -4 and
  // 0.6.
  const double expected[4] = {a - b * y[1], c * y[1], -b * y[0], c * y[0] - d};
  for (int k = 0; k < 4; ++k) ExpectRelative(m->dense[static_cast<size_t>(k)], expected[k], std::to_string(k));
  FreeSparseMatrix(m);
}

// A state at 0 whose derivatives do not depend on it: 1e-8, then 1e-5 and
// 1e-2, then a zero column without further evaluations.
TEST(Linearisation, StateAtZeroGrowsItsPerturbationThenGivesAZeroColumn) {
  std::vector<double> seen;
  TestSystem s(1, 1, [&](double, const double* y, double* yp, double*, int*) {
    seen.push_back(y[0]);
    yp[0] = 1;
  });
  const std::string la = s.Write("m.la", "1\n0\n0 fixed states 0\n0\n0\n");
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  double y = 0;
  SparseMatrix* m = GetSparseMatrixPtr(1, 1, 0);
  // A value that is clearly wrong beforehand shows that the zero column is really written and not
  // just left over.
  m->dense[0] = 99;
  ASSERT_EQ(LAStateJacobian(s.system, 1, 1, 0.0, &y, m), 1);
  EXPECT_EQ(m->dense[0], 0.0);
  const double d = 1e-8;
  // Three sizes, each tried with plus and minus, make six evaluations; the unperturbed state is
  // not evaluated.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_DOUBLE_EQ(seen[0], d);
  EXPECT_DOUBLE_EQ(seen[1], -d);
  EXPECT_DOUBLE_EQ(seen[2], 1e3 * d);
  EXPECT_DOUBLE_EQ(seen[3], -1e3 * d);
  EXPECT_DOUBLE_EQ(seen[4], 1e6 * d);
  EXPECT_DOUBLE_EQ(seen[5], -1e6 * d);
  EXPECT_EQ(y, 0.0);
  FreeSparseMatrix(m);
}

// The perturbation of a non-zero value: 1e-7 |v| + 1e-8, four times larger
// for each further estimate.
TEST(Linearisation, PerturbationSizesOfALinearColumn) {
  std::vector<double> seen;
  TestSystem s(1, 1, [&](double, const double* y, double* yp, double*, int*) {
    seen.push_back(y[0]);
    yp[0] = 3 * y[0];
  });
  const std::string la = s.Write("m.la", "1\n0\n0 fixed states 0\n0\n0\n");
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  double y = -2;
  SparseMatrix* m = GetSparseMatrixPtr(1, 1, 0);
  ASSERT_EQ(LAStateJacobian(s.system, 1, 1, 0.0, &y, m), 1);
  ExpectRelative(m->dense[0], 3, "A");
  ASSERT_EQ(seen.size(), 10u);
  // For the state -2 the first size is 1e-7 * 2 + 1e-8 = 2.1e-7, followed by 8.4e-7, 3.36e-6,
  // 1.344e-5 and 5.376e-5. Each is used with both signs, which gives the ten evaluations.
  double d = 2e-7 + 1e-8;
  for (size_t k = 0; k < 5; ++k, d *= 4) {
    EXPECT_DOUBLE_EQ(seen[2 * k], -2 + d) << k;
    EXPECT_DOUBLE_EQ(seen[2 * k + 1], -2 - d) << k;
  }
  FreeSparseMatrix(m);
}

// With the only state fixed, A, B and C have no elements and the state list is empty, so D follows
// the header directly. The control is a fixed variable and is perturbed without any call from the
// model, unlike a computed one.
TEST(Linearisation, WithoutFreeStatesOnlyTheHeaderAndD) {
  TestSystem s(1, 2, [](double, const double* y, double* yp, double* v, int*) {
    yp[0] = -y[0];
    v[1] = 4 * v[0];
  });
  const int fixedVariable = 0;
  SetGlobalSystemFixed(s.system, 1, &fixedVariable);
  const std::string la = s.Write("m.la", "1\n0\n1 fixed states 0\n0\n1\n0\n1\n1\n");
  ReadLAFile(la.c_str(), 1, 2, 0.0, 0, 0, 0);
  double y = 1;
  LAWriteSnapshot(s.system, 1, 0.25, &y);
  const std::vector<std::string> lines = Lines(ReadText(s.Path("m.jac0")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0 1 1      2.50000000000000e-01");
  ExpectRelative(Numbers(lines[1])[0], 4, "D");
}

TEST(Linearisation, UnopenableFileWritesNothing) {
  TestSystem s(1, 1, [](double, const double* y, double* yp, double*, int*) { yp[0] = -y[0]; });
  const std::string la = s.Write("m.la", "1\n0\n0 fixed states 0\n0\n0\n");
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  // The directory does not exist, so opening the result file fails. The name is changed after the
  // specification has been read from its valid path.
  SetCircuitFileNames(s.system, (s.dir + "/missing/m").c_str(), nullptr);
  CapturedOutput capture;
  double y = 1;
  LAWriteSnapshot(s.system, 1, 0.0, &y);
  EXPECT_EQ(capture.err(), "\n\nUnable to open file for linear analysis results.\n\n");
  // The failed snapshot must not leave the evaluation marker set for later model calls.
  EXPECT_EQ(GetLinearisationEvaluation(), 0);
}

}  // namespace
