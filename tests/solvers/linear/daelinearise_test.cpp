/*
 * Compares the linearisation of implicit models, written as residuals in y, y' and the variables,
 * with matrices worked out by hand. DaeSystem routes a lambda into the system's residual slot, and
 * Specify reads the text that names fixed unknowns, controls and observers; both must be in place
 * before anything is linearised. The tests go from whole output files and in-memory matrices down
 * to the single difference routines. Since these perturb y, y' and the variables in place, many
 * tests also check that the nominal values and the linearising flag are restored, even after a
 * stop.
 */
#include "solvers/linear/daelinearise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/runflags.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/linearize.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "support/capture.h"
#include "solvers/linear/linear_testing.h"
#include "solvers/linear/matrices.h"

namespace {

using linear_testing::Exists;
using linear_testing::Lines;
using linear_testing::Numbers;
using linear_testing::ReadText;
using testmat::Get;
using testmat::Make;
using testmat::Ptr;
using testmat::RowMajor;

// residual(t, y, yp, res, variables, flag)
using ResidualFunction = std::function<void(double t, double* y, double* yp, double* res, double* v, int* flag)>;

// The residual slot takes a plain function, which can't carry the captures of a lambda, so the
// current one is kept in this single static. Two DaeSystems alive at once would therefore share
// the residual of the later one.
ResidualFunction& CurrentResidual() {
  static ResidualFunction f;
  return f;
}

void ResidualSlot(GlobalSystem* system, double t, double* y, double* yp, double* res, int* flag) {
  CurrentResidual()(t, y, yp, res, system->variables, flag);
}

// An implicit model of nu unknowns and nv variables behind the residual slot,
// with the run's files in a private directory.
struct DaeSystem : linear_testing::TestSystem {
  int nu, nv;
  // The derivative function is empty because these models are described by their residual alone.
  DaeSystem(int unknowns, int variables, ResidualFunction f)
      : TestSystem(unknowns, variables, [](double, const double*, double*, double*, int*) {}),
        nu(unknowns),
        nv(variables) {
    CurrentResidual() = std::move(f);
    system->residual = &ResidualSlot;
  }
  // Drops the lambda, whose references to the test's locals would otherwise outlive them.
  ~DaeSystem() { CurrentResidual() = nullptr; }
  void Specify(const std::string& text) { ReadLAFile(Write("m.la", text).c_str(), nu, nv, 0.0, 0, 0, 0); }
  // The counter numbers the linearisations of a run from 0, so the first file is m.jac0.
  std::string ModelFile(int counter) const { return Path("m.jac" + std::to_string(counter)); }
};

// The tolerance is absolute for entries up to 1 in magnitude and relative above that.
void ExpectRow(const std::string& line, const std::vector<double>& want, const char* what) {
  const std::vector<double> got = Numbers(line);
  ASSERT_EQ(got.size(), want.size()) << what << ": " << line;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-8 * std::max(1.0, std::fabs(want[i]))) << what << " entry " << i;
}

// E y' = A y + B u, z = C y + D u + F y' over the free unknowns 0 and 2
// (unknown 1 fixed) with E = diag(1, 0), A = [[1, 2], [3, 4]], B = [5; 6],
// C = [0.5, -1], D = [2], F = [1, 3]; u is variable 0 (set directly), z
// variable 1. The fixed unknown enters rows and outputs, which must not
// matter. Written around the consistent point y* = (2, 0.5, -1.5),
// y'* = (3, 0, 2), u* = 1, so that only the perturbation itself is rounded.
const double kY[3] = {2, 0.5, -1.5};
const double kYp[3] = {3, 0, 2};
const double kU = 1;

// The matrix E enters the residual with a minus sign, so -e0 stands for its 1 and the row of
// unknown 2 is purely algebraic. The terms in d1 and e1, and the 100 e2 in row 1, belong to the
// fixed unknown; their large factors would show at once in the expected matrices if they leaked
// in.
void LinearDae(double, double* y, double* yp, double* res, double* v, int*) {
  const double d0 = y[0] - kY[0], d1 = y[1] - kY[1], d2 = y[2] - kY[2];
  const double e0 = yp[0] - kYp[0], e1 = yp[1] - kYp[1], e2 = yp[2] - kYp[2];
  const double du = v[0] - kU;
  res[0] = 1 * d0 + 2 * d2 + 5 * du - e0 + 7 * d1 + 0.25 * e1;
  res[1] = d1 + 100 * e2;
  res[2] = 3 * d0 + 4 * d2 + 6 * du + 9 * d1;
  v[1] = 0.5 * d0 - d2 + 2 * du + e0 + 3 * e2 + 10 * d1;
}

// Unknown 1 is fixed, variable 0 is the control and variable 1 the observer.
const char* const kLinearDaeSpec = "1\n0\n1 fixed states 0\n1\n1\n0\n1\n1\n";

// LinearDae with its control set directly, at its nominal point.
struct LinearDaeSystem : DaeSystem {
  double y[3], yp[3];
  explicit LinearDaeSystem(const char* spec) : DaeSystem(3, 2, LinearDae) {
    const int fixedVariable = 0;
    // Marks variable 0 as set from outside, so the value stored below is the control itself and
    // not something the model computes.
    SetGlobalSystemFixed(system, 1, &fixedVariable);
    Specify(spec);
    // The routines perturb these arrays in place, so each system works on its own copies of the
    // constants.
    std::copy(kY, kY + 3, y);
    std::copy(kYp, kYp + 3, yp);
    system->variables[0] = kU;
  }
};

TEST(DaeLinearisation, FileHoldsTheReducedSystem) {
  LinearDaeSystem s(kLinearDaeSpec);
  double* y = s.y;
  double* yp = s.yp;
  CapturedOutput captured;
  WriteLinearAnalysisFile(s.system, 3, 0.5, y, yp);
  EXPECT_EQ(captured.all(), "");

  // y' = A y + B u + B1 u' with A = [[1, 2], [-3/4, -3/2]], B = [5; -15/4],
  // B1 = [0; -3/2]; z = (C + F A) y + (D + F B) u + F B1 u'.
  const std::vector<std::string> lines = Lines(ReadText(s.ModelFile(0)));
  ASSERT_EQ(lines.size(), 13u);
  // Two free unknowns, one control, one observer and the time.
  ExpectRow(lines[0], {2, 1, 1, 0.5}, "header");
  ExpectRow(lines[1], {1, 2}, "A");
  // Row 2 reads 0 = 3 y0 + 4 y2 + 6 u, so y2 = -3/4 y0 - 3/2 u. Differentiating and putting in y0'
  // = y0 + 2 y2 + 5 u gives y2' = -3/4 y0 - 3/2 y2 - 15/4 u - 3/2 u'.
  ExpectRow(lines[2], {-0.75, -1.5}, "A");
  ExpectRow(lines[3], {5}, "B");
  ExpectRow(lines[4], {-3.75}, "B");
  // C + F A = [0.5 + 1 - 2.25, -1 + 2 - 4.5] = [-0.75, -3.5].
  ExpectRow(lines[5], {-0.75, -3.5}, "C");
  // D + F B = 2 + 5 - 11.25 = -4.25.
  ExpectRow(lines[6], {-4.25}, "D");
  // One differentiation of the algebraic row was needed, which is the index and the reason for the
  // u' terms that follow.
  EXPECT_EQ(lines[7], "Index of nilpotency is 1");
  ExpectRow(lines[8], {0}, "B1");
  ExpectRow(lines[9], {-1.5}, "B1");
  // F B1 = 3 * (-3/2) = -4.5, the direct effect of u' on the observer.
  ExpectRow(lines[10], {-4.5}, "D1");
  // The last two lines equal the nominal values of the free unknowns, y0 = 2 and y2 = -1.5.
  EXPECT_EQ(Numbers(lines[11]), std::vector<double>{2});
  EXPECT_EQ(Numbers(lines[12]), std::vector<double>{-1.5});

  // Everything perturbed is back at its nominal value, the flags are down.
  EXPECT_EQ(std::vector<double>(y, y + 3), std::vector<double>(kY, kY + 3));
  EXPECT_EQ(std::vector<double>(yp, yp + 3), std::vector<double>(kYp, kYp + 3));
  EXPECT_EQ(s.system->variables[0], kU);
  EXPECT_EQ(GetLinearizingFlag(), 0);
  EXPECT_EQ(GetLinearisationEvaluation(), 0);
}

TEST(DaeLinearisation, InMemoryGivesTheSameMatrices) {
  LinearDaeSystem s(kLinearDaeSpec);
  double* y = s.y;
  double* yp = s.yp;
  Ptr A = Make(2, 2, {}, 0), B = Make(2, 1, {}, 0), C = Make(1, 2, {}, 0), D = Make(1, 1, {}, 0);
  CapturedOutput captured;
  ASSERT_EQ(LinearizeImplicitModel(s.system, 3, 0.5, y, yp, A.get(), B.get(), C.get(), D.get()), 1);
  // Here the index goes to standard output, whereas the file version prints nothing. The parts
  // multiplying u' have no matrix among the arguments.
  EXPECT_EQ(captured.out(), "Index of nilpotency is 1\n");
  EXPECT_EQ(captured.err(), "");
  const std::vector<std::pair<const SparseMatrix*, std::vector<double>>> want = {
      {A.get(), {1, 2, -0.75, -1.5}}, {B.get(), {5, -3.75}}, {C.get(), {-0.75, -3.5}}, {D.get(), {-4.25}}};
  for (const auto& [m, values] : want) {
    const std::vector<double> got = RowMajor(m);
    ASSERT_EQ(got.size(), values.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], values[i], 1e-8);
  }
  EXPECT_FALSE(Exists(s.ModelFile(0)));
}

TEST(DaeLinearisation, NoFreeUnknownsGiveHeaderIndexZeroAndD) {
  LinearDaeSystem s("1\n0\n3 fixed states 0\n0 1 2\n1\n0\n1\n1\n");
  double* y = s.y;
  double* yp = s.yp;
  WriteLinearAnalysisFile(s.system, 3, 2.0, y, yp);
  const std::vector<std::string> lines = Lines(ReadText(s.ModelFile(0)));
  ASSERT_EQ(lines.size(), 3u);
  ExpectRow(lines[0], {0, 1, 1, 2.0}, "header");
  // With every unknown fixed neither y nor y' varies, so only the direct term 2 u of the observer
  // is left.
  ExpectRow(lines[1], {2}, "D");
  EXPECT_EQ(lines[2], "Index of nilpotency is 0");

  Ptr D = Make(1, 1, {}, 0);
  CapturedOutput captured;
  // The matrices A, B and C would be empty here, so null is accepted for them.
  EXPECT_EQ(LinearizeImplicitModel(s.system, 3, 2.0, y, yp, nullptr, nullptr, nullptr, D.get()), 1);
  EXPECT_EQ(captured.out(), "Index of nilpotency is 0\n");
  EXPECT_NEAR(Get(D.get(), 0, 0), 2, 1e-8);
}

TEST(DaeLinearisation, FailureLeavesNoFileButTheCounterAdvances) {
  // Captured by reference, so flipping it changes the model between calls without building a new
  // system.
  bool degenerate = true;
  DaeSystem s(2, 1, [&](double, double* y, double* yp, double* res, double*, int*) {
    // Degenerate: the residual depends on neither y nor y'.
    res[0] = degenerate ? 1.0 : y[0] - yp[0];
    res[1] = degenerate ? 2.0 : y[1] - yp[1];
  });
  s.Specify("1\n0\n0 fixed states 0\n0\n0\n");
  double y[2] = {1, 2};
  double yp[2] = {0, 0};
  {
    CapturedOutput captured;
    WriteLinearAnalysisFile(s.system, 2, 0.25, y, yp);
    EXPECT_EQ(captured.err(),
              "\n\nUnable to complete linearization.\n\n\nWas not able to reduce implicit system.\n"
              "Linearization at time 2.500000e-01 unsuccessful\n");
  }
  // The failed attempt leaves no file but uses up number 0, so the next success is m.jac1.
  EXPECT_FALSE(Exists(s.ModelFile(0)));
  EXPECT_EQ(GetLinearisationEvaluation(), 0);
  degenerate = false;
  WriteLinearAnalysisFile(s.system, 2, 0.5, y, yp);
  EXPECT_FALSE(Exists(s.ModelFile(0)));
  const std::vector<std::string> lines = Lines(ReadText(s.ModelFile(1)));
  ASSERT_EQ(lines.size(), 6u);
  // From y - y' = 0 follows y' = y, so A is the identity and no differentiation is needed.
  ExpectRow(lines[1], {1, 0}, "A");
  ExpectRow(lines[2], {0, 1}, "A");
  EXPECT_EQ(lines[3], "Index of nilpotency is 0");

  // A failed in-memory linearisation says nothing of its own.
  degenerate = true;
  Ptr A = Make(2, 2, {}, 0);
  CapturedOutput captured;
  EXPECT_EQ(LinearizeImplicitModel(s.system, 2, 0.5, y, yp, A.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(captured.out(), "");
  EXPECT_EQ(captured.err(), "\n\nUnable to complete linearization.\n\n\nWas not able to reduce implicit system.\n");
}

TEST(DaeLinearisation, LargeSystemsAreReducedSparse) {
  // y_i' = -y_i for i < 50, 0 = y_50 - y_0: y_50' = -y_0.
  const int n = 51;
  DaeSystem s(n, 1, [](double, double* y, double* yp, double* res, double*, int*) {
    for (int i = 0; i + 1 < 51; ++i) res[i] = -y[i] - yp[i];
    res[50] = y[50] - y[0];
  });
  s.Specify("1\n0\n0 fixed states 0\n0\n0\n");
  // A consistent start: with all y = 1 the first 50 rows ask for y' = -1, and the last unknown
  // follows y_0 in both value and slope.
  std::vector<double> y(n, 1.0), yp(n, -1.0);
  WriteLinearAnalysisFile(s.system, n, 0, y.data(), yp.data());
  const std::vector<std::string> lines = Lines(ReadText(s.ModelFile(0)));
  // Header, n rows of A, the index line and n lines of state values; without controls and
  // observers there are no B, C or D rows.
  ASSERT_EQ(lines.size(), static_cast<size_t>(1 + n + 1 + n));
  for (int i = 0; i < n; ++i) {
    std::vector<double> row(n, 0.0);
    if (i < 50) row[static_cast<size_t>(i)] = -1;
    else row[0] = -1;
    ExpectRow(lines[static_cast<size_t>(1 + i)], row, "A");
  }
  EXPECT_EQ(lines[static_cast<size_t>(1 + n)], "Index of nilpotency is 1");
}

TEST(DaeLinearisation, ExplicitModelThroughTheDerivativeResidual) {
  // x0' = -x0 + x1^2 + u, x1' = sin(x0) - 2 x1 u; observer w = x0 x1 + u^2.
  linear_testing::TestSystem s(2, 2, [](double, const double* x, double* xp, double* v, int*) {
    const double u = v[0];
    xp[0] = -x[0] + x[1] * x[1] + u;
    xp[1] = std::sin(x[0]) - 2 * x[1] * u;
    v[1] = x[0] * x[1] + u * u;
  });
  // Presents the derivative function as a residual, so that the same model can go through both
  // linearisation paths.
  s.system->residual = &DerivativeResidual;
  const int fixedVariable = 0;
  SetGlobalSystemFixed(s.system, 1, &fixedVariable);
  ReadLAFile(s.Write("m.la", "1\n0\n0 fixed states 0\n1\n0\n1\n1\n").c_str(), 2, 2, 0.0, 0, 0, 0);
  const double u = 0.7;
  s.system->variables[0] = u;
  double x[2] = {0.4, -1.3};
  // The slopes must belong to x and u, so that the residual is zero at the nominal point.
  double xp[2] = {-x[0] + x[1] * x[1] + u, std::sin(x[0]) - 2 * x[1] * u};

  Ptr A = Make(2, 2, {}, 0), B = Make(2, 1, {}, 0), C = Make(1, 2, {}, 0), D = Make(1, 1, {}, 0);
  Ptr A2 = Make(2, 2, {}, 0), B2 = Make(2, 1, {}, 0), C2 = Make(1, 2, {}, 0), D2 = Make(1, 1, {}, 0);
  // The explicit path runs first and serves as the reference for the implicit one.
  ASSERT_EQ(LALinearize(s.system, 2, 0, x, A.get(), B.get(), C.get(), D.get()), 1);
  CapturedOutput captured;
  ASSERT_EQ(LinearizeImplicitModel(s.system, 2, 0, x, xp, A2.get(), B2.get(), C2.get(), D2.get()), 1);
  EXPECT_EQ(captured.out(), "Index of nilpotency is 0\n");
  // Row by row the partial derivatives of x0', x1' and w. With x1 = -1.3 and u = 0.7, for example,
  // the second entry of A is -2.6 and the last one -1.4.
  const std::vector<double> analytic[4] = {{-1, 2 * x[1], std::cos(x[0]), -2 * u},
                                           {1, -2 * x[1]},
                                           {x[1], x[0]},
                                           {2 * u}};
  const SparseMatrix* paths[4][2] = {{A.get(), A2.get()}, {B.get(), B2.get()}, {C.get(), C2.get()},
                                     {D.get(), D2.get()}};
  for (int k = 0; k < 4; ++k) {
    const std::vector<double> lsoda = RowMajor(paths[k][0]);
    const std::vector<double> dae = RowMajor(paths[k][1]);
    ASSERT_EQ(dae.size(), analytic[k].size());
    for (size_t i = 0; i < dae.size(); ++i) {
      EXPECT_NEAR(dae[i], lsoda[i], 1e-8 * std::max(1.0, std::fabs(lsoda[i]))) << "matrix " << k << " entry " << i;
      EXPECT_NEAR(dae[i], analytic[k][i], 1e-8 * std::max(1.0, std::fabs(analytic[k][i])))
          << "matrix " << k << " entry " << i;
    }
  }
}

TEST(DaeDifferences, FirstPerturbationAndZeroColumns) {
  // G = [y0 + 2 y0', y1 - y0]: column 1 of -dG/dy' is zero.
  std::vector<double> seenY0, seenYp1;
  int evaluations = 0;
  DaeSystem s(2, 1, [&](double, double* y, double* yp, double* res, double*, int* flag) {
    // Flag 5 marks a perturbed evaluation, and the linearising flag must be up during each one.
    EXPECT_EQ(*flag, 5);
    EXPECT_EQ(GetLinearizingFlag(), 1);
    ++evaluations;
    seenY0.push_back(y[0]);
    seenYp1.push_back(yp[1]);
    res[0] = y[0] + 2 * yp[0];
    res[1] = y[1] - y[0];
  });
  double y[2] = {-2, 3};
  double yp[2] = {0.5, 0};
  Ptr A = Make(2, 2, {}, 0);
  // The 1 before the matrix asks for all unknowns, so no specification has to be read.
  ASSERT_EQ(GetLinMatrixStates(s.system, 2, 2, 0, y, yp, 1, A.get()), 1);
  // The step fits 1e-7 |y| + 1e-8, here with |y0| = 2; the exact comparisons below rely on the
  // same order of operations.
  const double h = 2e-7 + 1e-8;
  ASSERT_GE(seenY0.size(), 2u);
  EXPECT_EQ(seenY0[0], -2 + h);
  EXPECT_EQ(seenY0[1], -2 - h);
  const std::vector<double> a = RowMajor(A.get());
  EXPECT_NEAR(a[0], 1, 1e-8);
  EXPECT_EQ(a[1], 0.0);
  EXPECT_NEAR(a[2], -1, 1e-8);
  EXPECT_NEAR(a[3], 1, 1e-8);
  // Two columns of five pairs with two evaluations each.
  EXPECT_EQ(evaluations, 20);  // five pairs per column

  evaluations = 0;
  seenYp1.clear();
  Ptr E = Make(2, 2, {}, 0);
  ASSERT_EQ(GetLinMatrixDotStates(s.system, 2, 2, 0, y, yp, 1, E.get()), 1);
  // The routine returns -dG/dy', so 2 y0' in the residual appears as -2.
  EXPECT_NEAR(Get(E.get(), 0, 0), -2, 2e-8);
  EXPECT_EQ(Get(E.get(), 1, 0), 0.0);
  EXPECT_EQ(Get(E.get(), 0, 1), 0.0);
  EXPECT_EQ(Get(E.get(), 1, 1), 0.0);
  // Column 0: five pairs; column 1: three all-zero tries with h, 1000 h and
  // 1e6 h (yp1 = 0, so h = 1e-8), nothing more.
  EXPECT_EQ(evaluations, 10 + 6);
  // Skips the ten evaluations of column 0, in which yp1 stayed at its nominal value.
  const std::vector<double> tries(seenYp1.begin() + 10, seenYp1.end());
  ASSERT_EQ(tries.size(), 6u);
  EXPECT_EQ(tries[0], 1e-8);
  EXPECT_EQ(tries[1], -1e-8);
  // Written as products, since the comparison is exact and 1e-5 as a literal might differ in the
  // last bit.
  EXPECT_EQ(tries[2], 1e-8 * 1000);
  EXPECT_EQ(tries[4], 1e-8 * 1000 * 1000);
  EXPECT_EQ(yp[1], 0.0);
}

TEST(DaeDifferences, AllUnknownsIgnoreTheSpecification) {
  DaeSystem s(2, 1, [](double, double* y, double* yp, double* res, double*, int*) {
    // The offsets make the residual zero at the nominal point, so the differences hardly suffer
    // from rounding and 1e-10 can be asked for.
    res[0] = 3 * (y[1] - 1) - yp[0];
    res[1] = (y[0] - 1) - 4 * yp[1];
  });
  // Fixes unknown 1, which the calls with the flag set must ignore.
  s.Specify("1\n0\n1 fixed states 0\n1\n0\n0\n");
  double y[2] = {1, 1};
  double yp[2] = {0, 0};
  Ptr E = Make(2, 2, {}, 0), A = Make(2, 2, {}, 0);
  ASSERT_EQ(GetLinMatrixDotStates(s.system, 2, 2, 0, y, yp, 1, E.get()), 1);
  ASSERT_EQ(GetLinMatrixStates(s.system, 2, 2, 0, y, yp, 1, A.get()), 1);
  const std::vector<double> e = RowMajor(E.get()), a = RowMajor(A.get());
  const std::vector<double> wantE = {1, 0, 0, 4}, wantA = {0, 3, 1, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(e[i], wantE[i], 1e-10);
    EXPECT_NEAR(a[i], wantA[i], 1e-10);
  }
  // Without the flag only the free unknown 0 counts: 1 x 1; other sizes are
  // refused.
  Ptr E1 = Make(1, 1, {}, 0);
  ASSERT_EQ(GetLinMatrixDotStates(s.system, 2, 1, 0, y, yp, 0, E1.get()), 1);
  EXPECT_NEAR(Get(E1.get(), 0, 0), 1, 1e-10);
  EXPECT_EQ(GetLinMatrixDotStates(s.system, 2, 2, 0, y, yp, 0, E.get()), 0);
  EXPECT_EQ(GetLinMatrixDotStates(s.system, 2, 1, 0, y, yp, 0, nullptr), 0);
}

// A computed control u = variable 0 of value 2 y0; the residual row of the
// only unknown is 3 u - y0', the observer variable 1 is u^2.
struct ComputedControl {
  int calls;  // how many submodels call ApplyControlPerturbation
  void operator()(double, double* y, double* yp, double* res, double* v, int*) const {
    // The order matters: the control is computed, then perturbed, and only then used. A
    // perturbation applied after the residual row would have no effect on it.
    v[0] = 2 * y[0];
    int changed = 0;
    // Several submodels may make this call in one evaluation, but the step must be added once;
    // adding it twice would double the derivatives expected below.
    for (int k = 0; k < calls; ++k) ApplyControlPerturbation(&changed);
    res[0] = 3 * v[0] - yp[0];
    v[1] = v[0] * v[0];
  }
};

TEST(DaeControls, ComputedControlIsPerturbedOncePerEvaluation) {
  for (int calls : {1, 2}) {
    SCOPED_TRACE(calls);
    DaeSystem s(1, 2, ComputedControl{calls});
    s.Specify("1\n0\n0 fixed states 0\n1\n0\n1\n1\n");
    double y[1] = {0.5};
    double yp[1] = {0};
    Ptr B = Make(1, 1, {}, 0), D = Make(1, 1, {}, 0);
    ASSERT_EQ(GetLinMatrixInputs(s.system, 1, 1, 1, 0, y, yp, B.get()), 1);
    ASSERT_EQ(GetLinOutputMatrixInputs(s.system, 1, 1, 1, 0, y, yp, D.get()), 1);
    // At y0 = 0.5 the control is 1, and the row 3 u - y0' gives 3.
    EXPECT_NEAR(Get(B.get(), 0, 0), 3, 1e-9);
    EXPECT_NEAR(Get(D.get(), 0, 0), 2 * 1.0, 1e-9);  // d(u^2)/du at u = 1
    // After the columns no control is perturbed any more.
    s.system->variables[0] = 1.25;
    // With the columns finished the call must neither report a change nor touch the 1.25.
    int changed = 0;
    ApplyControlPerturbation(&changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(s.system->variables[0], 1.25);
    EXPECT_EQ(GetLinearizingFlag(), 0);
  }
}

TEST(DaeControls, DirectlySetControlIsRestored) {
  DaeSystem s(1, 2, [](double, double* y, double* yp, double* res, double* v, int*) {
    int changed = 0;
    ApplyControlPerturbation(&changed);  // nothing to add for a set control
    EXPECT_EQ(changed, 0);
    res[0] = -4 * v[0] + y[0] - yp[0];
    v[1] = 0;
  });
  const int fixedVariable = 0;
  // Without this mark the control would count as computed by the model; here it is perturbed by
  // the routine itself, so the call in the lambda finds nothing to do.
  SetGlobalSystemFixed(s.system, 1, &fixedVariable);
  s.Specify("1\n0\n0 fixed states 0\n1\n0\n0\n");
  s.system->variables[0] = -2;
  double y[1] = {0};
  double yp[1] = {0};
  Ptr B = Make(1, 1, {}, 0);
  ASSERT_EQ(GetLinMatrixInputs(s.system, 1, 1, 1, 0, y, yp, B.get()), 1);
  EXPECT_NEAR(Get(B.get(), 0, 0), -4, 1e-9);
  EXPECT_EQ(s.system->variables[0], -2.0);

  // More controls or observers than the specification names are refused.
  Ptr B2 = Make(1, 2, {}, 0);
  // The specification names one control and no observer, so two controls here and one observer
  // below both return 0.
  EXPECT_EQ(GetLinMatrixInputs(s.system, 1, 1, 2, 0, y, yp, B2.get()), 0);
  Ptr C = Make(1, 1, {}, 0);
  EXPECT_EQ(GetLinOutputMatrixStates(s.system, 1, 1, 1, 0, y, yp, C.get()), 0);
}

TEST(DaeControls, NoControlStaysPerturbedAfterAStop) {
  int evaluations = 0;
  DaeSystem s(1, 2, [&](double, double* y, double* yp, double* res, double* v, int*) {
    v[0] = 2 * y[0];
    if (++evaluations == 3) StopSimulation(4);  // inside a perturbed evaluation
    res[0] = v[0] - yp[0];
  });
  s.Specify("1\n0\n0 fixed states 0\n1\n0\n0\n");
  double y[1] = {0.5};
  double yp[1] = {0};
  Ptr B = Make(1, 1, {}, 0);
  // The stop leaves the difference routine in mid-column; RunGuarded returns its code, 4, and the
  // checks below show what the unwinding has restored.
  const int code = RunGuarded("test", [&] { GetLinMatrixInputs(s.system, 1, 1, 1, 0, y, yp, B.get()); });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(GetLinearizingFlag(), 0);
  // The nominal control is 2 * 0.5 = 1, without any step left on it.
  EXPECT_EQ(s.system->variables[0], 1.0);  // the nominal value is back
  int changed = 0;
  ApplyControlPerturbation(&changed);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(s.system->variables[0], 1.0);
}

TEST(DaeControls, UncomputedControlGivesAZeroColumn) {
  DaeSystem s(1, 2, [](double, double* y, double* yp, double* res, double* v, int* flag) {
    // The nominal evaluation sets the control, but with flag 5 it's left alone, so no perturbation
    // reaches the residual.
    if (*flag != 5) v[0] = 2 * y[0];  // never computed in a perturbed evaluation
    res[0] = -yp[0];
  });
  s.Specify("1\n0\n0 fixed states 0\n1\n0\n0\n");
  double y[1] = {0.5};
  double yp[1] = {0};
  // Starts at 7 so that the expected zero must have been written and can't be a leftover.
  Ptr B = Make(1, 1, {7}, 0);
  ASSERT_EQ(GetLinMatrixInputs(s.system, 1, 1, 1, 0, y, yp, B.get()), 1);
  EXPECT_EQ(Get(B.get(), 0, 0), 0.0);
  EXPECT_EQ(s.system->variables[0], 1.0);
}

}  // namespace
