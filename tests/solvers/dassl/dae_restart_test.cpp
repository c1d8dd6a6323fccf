// Restarts of the DAE driver after a located discontinuity, and the
// bisection towards one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dae_driver_fixture.h"
#include "dassl_testing.h"
#include "runtime/coupling.h"
#include "solvers/dassl/initwork.h"
#include "solvers/dassl/myaini.h"
#include "runtime/fatal.h"
#include "runtime/lockedstates.h"
#include "solvers/dassl/initjac.h"
#include "solvers/linalg/sparse.h"
#include "support/capture.h"

namespace {

using dassl_testing::DaeDriver;

// y' = 1 until a clock branch, chosen at flag 0, passes t = 0.75; then
// y' = 2. A coupling stop ends the step at the discontinuity after its
// re-initialisation; the next step goes on from the re-initialised values
// with a fresh DASSL: y = 0.75 + 2 (t - 0.75).
TEST_F(DaeDriver, StepAfterACouplingStopAtADiscontinuityRestarts) {
  bool late = false;
  model.g = [&](double, const double*, const double* yp, double* g) { g[0] = (late ? 2.0 : 1.0) - yp[0]; };
  model.submodel = [&](double t, const double*, int call, int* s) {
    if (call == 0) late = t >= 0.75;
    if (call == 2 && (t >= 0.75) != late) *s = 3;
  };
  Make({0.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  ASSERT_EQ(Step(0.0, 0.5), 1);
  EXPECT_NEAR(y[0], 0.5, 1e-9);
  SetCouplingStopMode(1, 1);
  RequestCouplingStop(0.75);
  ASSERT_EQ(IsCouplingStopRequested(), 1);
  ASSERT_EQ(Step(0.5, 1.0), 1);
  EXPECT_TRUE(late);
  EXPECT_NEAR(y[0], 0.75, 1e-6);
  EXPECT_NEAR(yp[0], 2.0, 1e-9);
  SetCouplingMode(0);
  ASSERT_EQ(IsCouplingStopRequested(), 0);
  ASSERT_EQ(Step(0.75, 1.0), 1);
  EXPECT_NEAR(y[0], 1.25, 1e-6);
  ASSERT_EQ(Step(1.0, 1.5), 1);
  EXPECT_NEAR(y[0], 2.25, 1e-6);
  EXPECT_NEAR(yp[0], 2.0, 1e-8);
}

// A previous value that is not finite gives no midpoint: the bisection ends
// rather than halving a bracket of NaN for ever.
TEST_F(DaeDriver, BisectionWithANonFiniteEndEnds) {
  int checks = 0;
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; };
  model.submodel = [&](double, const double*, int call, int* s) {
    if (call != 2) return;
    if (++checks > 10000) throw std::runtime_error("bisection does not end");
    *s = 3;
  };
  Make({1.0}, 1, 12);
  EnsureInitWork(1);
  GetInitWork().classes[0] = kInitFree;
  std::vector<double> zold = {std::numeric_limits<double>::infinity()};
  std::vector<double> r(1);
  EXPECT_NO_THROW(LocateDiscontinuity(sys, 1, 0.0, y.data(), yp.data(), zold.data(), r.data(), 3));
  EXPECT_LE(checks, 10000);
}

}  // namespace

namespace {

using dassl_testing::DaeDriver;

// A stabilizing DAE start with y2 locked at 5: y1' = -(y1 - 3) + y2 settles
// at 8 with derivative 0, y2 keeps 5 and its derivative is -(5 - 1) = -4.
TEST_F(DaeDriver, StabilizingStartKeepsTheLockedStateAndSolvesItsDerivative) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -(y[0] - 3.0) + y[1] - yp[0];
    g[1] = -(y[1] - 1.0) - yp[1];
  };
  Make({0.0, 5.0}, 2, 12);
  const int lockFlags[2] = {0, 1};
  ASSERT_EQ(SetLockedStates(sys, 2, lockFlags), 0);
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_NEAR(y[0], 8.0, 1e-8);
  EXPECT_EQ(y[1], 5.0);
  EXPECT_NEAR(yp[0], 0.0, 1e-8);
  EXPECT_NEAR(yp[1], -4.0, 1e-9);
  EXPECT_EQ(capture.err(), "");
}

// An implicit unknown without its flag is held in a consistent start; its
// derivative is then estimated by one backward-Euler step of 0.001 of the
// first interval: for y2' = 2 - y2 from y2 = 1 with h = 0.0005 that is
// (2 - 1) / (1 + h).
TEST_F(DaeDriver, UnflaggedImplicitUnknownGetsTheBackwardEulerDerivative) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -y[0] - yp[0];
    g[1] = yp[1] + y[1] - 2.0;
  };
  Make({1.0, 1.0}, 1, 8);
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_NEAR(yp[0], -1.0, 1e-9);
  EXPECT_NEAR(yp[1], 1.0 / 1.0005, 1e-9);
  EXPECT_EQ(capture.err(), "");
}

}  // namespace

namespace {

// A stop raised by the model while the classification linearises it
// releases the scratch matrices on the way to the guard (the sanitizer
// build's leak check sees them otherwise).
TEST(ClassifyStop, StopDuringTheLinearisationReleasesTheScratchMatrices) {
  dassl_testing::DaeModel model;
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; };
  model.submodel = [](double, const double*, int call, int*) {
    if (call == 5) StopSimulation(3);
  };
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 1);
  SetRunType(12);
  GetInitWork().options = 0;
  EnsureInitWork(1);
  SparseMatrix* m = GetSparseMatrixPtr(1, 1, 0);
  std::vector<double> y = {1.0}, yp = {0.0}, r(1), zw(1), d(1);
  std::vector<int> classes(1, 0);
  double tau = -1;
  int request = 0;
  CapturedOutput capture;
  const int code = RunGuarded("test", [&] {
    ClassifyAndTestRank(sys, m, 1, 1, 0.0, y.data(), yp.data(), r.data(), zw.data(), classes.data(), d.data(),
                        nullptr, &tau, &request);
  });
  EXPECT_EQ(code, 3);
  FreeSparseMatrix(m);
  dassl_testing::ReleaseSystem(sys);
}

}  // namespace

namespace {

using dassl_testing::DaeDriver;

// Every evaluation of the iteration asks for a panic step, so every pseudo
// step fails: the first one at tau 1e30 brings tau down to 1 and starts the
// count again, then the 51st failure in a row ends the initialisation.
TEST_F(DaeDriver, FiftyOneFailedPseudoStepsInARowGiveNoGoodSolution) {
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -(y[0] - 1.0) - yp[0]; };
  model.submodel = [](double, const double*, int call, int*) {
    if (call == 1) RequestPanicStep();
  };
  Make({0.0}, 1, 12);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  SetRunType(12);
  y = {0.0};
  int failures = 0, result = -1;
  int64_t bdf[5] = {};
  int64_t disc = 0;
  const double t = 0, roundoff = GetUnitRoundoff();
  std::vector<double> rwork(40), rtol(1, 1e-8), atol(1, 1e-8);
  CapturedOutput capture;
  myaini(sys, sys->dsolver->matrix, &nexp, &t, y.data(), yp.data(), &neq, rwork.data(), iwork.data(), &roundoff,
         rtol.data(), atol.data(), nullptr, bdf, nullptr, &failures, &disc, 0, &result, 0, 1);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(failures, 52);
  EXPECT_EQ(bdf[0], 0);
  EXPECT_EQ(y[0], 0.0);
  EXPECT_EQ(capture.err(), "No good solution obtained for stabilizing/consistent starting values run.\n");
  EXPECT_EQ(GetInitWork().options & kRegulariseAll, kRegulariseAll);
}

}  // namespace

namespace {

using dassl_testing::DaeDriver;

// y' = -(y - c) with c = 5 below y = 1.5 and 2 above it, the branch chosen
// at flag 0: the stabilizing start from 0 heads for 5, is stopped at the
// crossing of 1.5 once, and settles at 2 on the upper branch.
TEST_F(DaeDriver, StabilizingStartCrossesABranchOnceAndSettlesBeyondIt) {
  bool high = false;
  model.g = [&](double, const double* y, const double* yp, double* g) { g[0] = -(y[0] - (high ? 2.0 : 5.0)) - yp[0]; };
  model.submodel = [&](double, const double* y, int call, int* s) {
    if (call == 0) high = y[0] > 1.5;
    if (call == 2 && (y[0] > 1.5) != high) *s = 3;
  };
  Make({0.0}, 1, 12);
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_TRUE(high);
  EXPECT_NEAR(y[0], 2.0, 1e-8);
  EXPECT_NEAR(yp[0], 0.0, 1e-8);
  EXPECT_EQ(*sys->dsolver->discCount, 1);
  EXPECT_EQ(capture.err(), "");
}

}  // namespace

namespace {

using dassl_testing::DaeDriver;

// y1' = -y1 + y2, 0 = y2 - k y1 with k = 2 before t = 1.25 and 0.5 after
// (a clock branch chosen at flag 0, y2 flagged): y1 = e^t up to 1.25, then
// e^1.25 e^(-0.5 (t - 1.25)); the re-initialisation inside the step puts
// y2 on the new branch at once.
TEST_F(DaeDriver, HardChangeInsideAStepIsReinitialisedWithTheAlgebraicUnknown) {
  bool late = false;
  model.g = [&](double, const double* y, const double* yp, double* g) {
    g[0] = -y[0] + y[1] - yp[0];
    g[1] = y[1] - (late ? 0.5 : 2.0) * y[0];
  };
  model.submodel = [&](double t, const double*, int call, int* s) {
    if (call == 0) late = t >= 1.25;
    if (call == 2 && (t >= 1.25) != late) *s = 3;
  };
  Make({1.0, 0.0}, 1);
  implicitFlags[1] = 1;
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_NEAR(y[1], 2.0, 1e-9);
  for (double t = 0; t < 1.99; t += 0.5) ASSERT_EQ(Step(t, t + 0.5), 1);
  EXPECT_TRUE(late);
  const double y1 = std::exp(1.25) * std::exp(-0.5 * 0.75);
  EXPECT_NEAR(y[0], y1, 1e-5 * y1);
  EXPECT_NEAR(y[1], 0.5 * y[0], 1e-9);
  EXPECT_NEAR(yp[0], -0.5 * y[0], 1e-5 * y1);
}

}  // namespace

namespace {

using dassl_testing::DaeDriver;

// A record made for one unknown serves a later start with two: its
// iteration matrix is made again for the new size (y1 = e^-t, y2 = e^-2t).
TEST_F(DaeDriver, StartWithMoreUnknownsRemakesTheIterationMatrix) {
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; };
  Make({1.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  ASSERT_EQ(Step(0.0, 0.5), 1);
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -y[0] - yp[0];
    g[1] = -2.0 * y[1] - yp[1];
  };
  model.n = neq = nexp = 2;
  y = {1.0, 1.0};
  yp.assign(2, 0.0);
  implicitFlags.assign(2, 0);
  liw = neq + 21;
  iwork.assign(liw, 0);
  lrw = 40 + 9 * neq + neq * neq;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_EQ(sys->dsolver->matrix->ncols, 2);
  for (double t = 0; t < 0.99; t += 0.5) ASSERT_EQ(Step(t, t + 0.5), 1);
  EXPECT_NEAR(y[0], std::exp(-1.0), 1e-6);
  EXPECT_NEAR(y[1], std::exp(-2.0), 1e-6);
}

}  // namespace
