#include "solvers/dassl/myaini.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dae_driver_fixture.h"
#include "dassl_testing.h"
#include "runtime/lockedstates.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "solvers/dassl/initwork.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "solvers/lsoda/lsoda_testing.h"
#include "support/capture.h"

namespace {

using dassl_testing::DaeDriver;

// The LSODA driver's stabilizing run brings y1' = -(y1 - 3) + y2,
// y2' = -(y2 - 1) to equilibrium: (4, 1); with y2 locked at 5, (8, 5).
class LsodaStabilizing : public ::testing::TestWithParam<bool> {};

TEST_P(LsodaStabilizing, ReachesTheEquilibriumOfTheUnlockedStates) {
  const bool locked = GetParam();
  lsoda_testing::TestModel model;
  model.f = [](double, const double* y, double* yp) {
    yp[0] = -(y[0] - 3.0) + y[1];
    yp[1] = -(y[1] - 1.0);
  };
  GlobalSystem* sys = lsoda_testing::MakeSystem(model, 2);
  SetRunType(12);
  RunParameters* p = sys->runParameters.get();
  p->printInterval = 0.1;
  p->maxStep = 1e30;
  p->finalTime = 1.0;
  p->printMode = 2;
  SetFinalTime(1.0);
  const double tol = 1e-8;
  const int mixed = 0;
  setintol(&tol, &mixed);
  sys->states = {0.0, locked ? 5.0 : 0.0};
  const int lockFlags[2] = {0, locked ? 1 : 0};
  ASSERT_EQ(SetLockedStates(sys, 2, lockFlags), 0);
  CapturedOutput capture;
  ASSERT_EQ(Integrate(sys, 0.0), 1);
  EXPECT_NEAR(sys->states[0], locked ? 8.0 : 4.0, 1e-7);
  EXPECT_NEAR(sys->states[1], locked ? 5.0 : 1.0, 1e-7);
  if (locked) {
    EXPECT_EQ(sys->states[1], 5.0);
  }
  EXPECT_EQ(isstabrun(), 0);
  EXPECT_EQ(capture.err(), "");
  // The start is output at the stabilized state.
  ASSERT_FALSE(model.outputs.empty());
  EXPECT_NEAR(model.outputs.back().y[0], locked ? 8.0 : 4.0, 1e-7);
  lsoda_testing::ReleaseSystem(sys);
}

INSTANTIATE_TEST_SUITE_P(Locks, LsodaStabilizing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Locked" : "Free"; });

// y1' = -y1 + y2, 0 = y2 - 2 y1 (y2 flagged): a consistent start keeps y1,
// gives y2 = 2 y1(0) and y1' = y1(0).
TEST_F(DaeDriver, ConsistentStartSolvesTheAlgebraicUnknownAndTheDerivative) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -y[0] + y[1] - yp[0];
    g[1] = y[1] - 2.0 * y[0];
  };
  Make({1.5, 0.0}, 1);
  implicitFlags[1] = 1;
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_EQ(y[0], 1.5);
  EXPECT_NEAR(y[1], 3.0, 1e-9);
  EXPECT_NEAR(yp[0], 1.5, 1e-9);
  EXPECT_EQ(isconstartrun(), 0);
  // The progress output of the first pseudo step, then the start's own at
  // the consistent values.
  ASSERT_EQ(model.outputs.size(), 2u);
  EXPECT_EQ(model.outputs[1].t, 0.0);
  EXPECT_NEAR(model.outputs[1].y[1], 3.0, 1e-9);
  EXPECT_NEAR(DIntegrateGetNextCommTime(sys), 0.5, 1e-14);
  EXPECT_EQ(capture.err(), "");
  // Then the run follows y1 = 1.5 e^t.
  for (double t = 0; t < 2.0; t += 0.5) ASSERT_EQ(Step(t, t + 0.5), 1);
  EXPECT_NEAR(y[0], 1.5 * std::exp(2.0), 1e-5 * 1.5 * std::exp(2.0));
  EXPECT_NEAR(y[1], 2 * y[0], 1e-6 * y[1]);
}

// A free state that appears in no residual, option bit 1 on: it is swapped
// to its derivative and stays bit-identical while the others reach their
// equilibrium.
TEST_F(DaeDriver, UnknownInNoResidualStaysWhileTheOthersSettle) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -(y[0] - 3.0) - yp[0];
    g[1] = -(y[1] - 1.0) + 0.5 * (y[0] - 3.0) - yp[1];
    g[2] = -yp[2];
  };
  Make({0.0, 0.0, 0.123456789}, 3, 12);
  flags = 1;
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_NEAR(y[0], 3.0, 1e-8);
  EXPECT_NEAR(y[1], 1.0, 1e-8);
  EXPECT_EQ(y[2], 0.123456789);
  EXPECT_EQ(GetInitWork().damping, 0.75);
  EXPECT_EQ(capture.err(), "");
}

// With atol 0 a state at 0 has a zero weight: the increments start from a
// positive floor and the initialisation ends.
TEST_F(DaeDriver, ZeroWeightOfAZeroStateEnds) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -(y[0] - 2.0) - yp[0];
    g[1] = -y[1] - yp[1];
  };
  Make({0.0, 0.0}, 2, 12);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  SetRunType(12);
  y = {0.0, 0.0};
  int failures = 0, result = -1;
  int64_t bdf[5] = {};
  int64_t disc = 0;
  const double t = 0, roundoff = GetUnitRoundoff();
  std::vector<double> rwork(40), rtol(2, 1e-8), atol = {1e-8, 0.0};
  CapturedOutput capture;
  myaini(sys, sys->dsolver->matrix, &nexp, &t, y.data(), yp.data(), &neq, rwork.data(), iwork.data(), &roundoff,
         rtol.data(), atol.data(), nullptr, bdf, nullptr, &failures, &disc, 0, &result, 0, 1);
  EXPECT_EQ(y[1], 0.0);
}

// y' = 1 has no equilibrium: the stabilizing start says so twice.
TEST_F(DaeDriver, StabilizingStartWithoutEquilibriumWarns) {
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = 1.0 - yp[0]; };
  Make({0.0}, 1, 12);
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  // The state runs away (the continuation ends with extreme values), and
  // the start warns.
  const std::string err = capture.err();
  EXPECT_EQ(err.rfind("\n\tExtreme value(s) detected in state variables vector.\n", 0), 0u) << err;
  const std::string warning = "Warning stabilizing run may have been unsuccessful.\nExamine results carefully!\n\n";
  ASSERT_GE(err.size(), warning.size());
  EXPECT_EQ(err.substr(err.size() - warning.size()), warning);
  EXPECT_EQ(iwork[13], 0);
  EXPECT_EQ(iwork[14], 0);
}

// A consistent start, then a stabilizing start in the same process, gives
// what a fresh process gives: the classification and options are taken
// afresh.
TEST_F(DaeDriver, StabilizingAfterAConsistentStartIsAsInAFreshProcess) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -(y[0] - 3.0) + y[1] - yp[0];
    g[1] = -(y[1] - 1.0) - yp[1];
  };
  Make({0.0, 0.0}, 2, 8);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_EQ(y[0], 0.0);
  EXPECT_NEAR(yp[0], 3.0, 1e-9);
  SetRunType(12);
  y = {0.0, 0.0};
  ASSERT_EQ(Init(0.0, 0.5), 1);
  EXPECT_NEAR(y[0], 4.0, 1e-8);
  EXPECT_NEAR(y[1], 1.0, 1e-8);
  EXPECT_NEAR(yp[0], 0.0, 1e-8);
}

// A re-initialisation in which three evaluations change no variable only
// corrects the explicit derivatives.
TEST_F(DaeDriver, ReinitialisationWithoutChangeCorrectsTheDerivatives) {
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; };
  Make({2.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  yp[0] = 0.0;
  int failures = 0, result = -1;
  int64_t bdf[5] = {};
  int64_t disc = 0;
  const double t = 0, roundoff = GetUnitRoundoff();
  std::vector<double> rwork(40), rtol(1, 1e-6), atol(1, 1e-6);
  const size_t before = model.evaluations.size();
  myaini(sys, sys->dsolver->matrix, &nexp, &t, y.data(), yp.data(), &neq, rwork.data(), iwork.data(), &roundoff,
         rtol.data(), atol.data(), nullptr, bdf, nullptr, &failures, &disc, 0, &result, 0, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(yp[0], -2.0);
  // Three evaluations and the finishing one.
  EXPECT_EQ(model.evaluations.size() - before, 4u);
  EXPECT_EQ(bdf[0], 0);
}

TEST(ConsistentInit, NoUnknownsIsAtOnceAResult) {
  int n = 0, nexp = 0, failures = 0, result = -1;
  int64_t bdf[5] = {}, disc = 0;
  double t = 0, roundoff = 1e-16;
  int iwork[21] = {};
  double rwork[40] = {};
  dassl_testing::DaeModel model;
  model.g = [](double, const double*, const double*, double*) {};
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 1);
  myaini(sys, nullptr, &nexp, &t, nullptr, nullptr, &n, rwork, iwork, &roundoff, nullptr, nullptr, nullptr, bdf,
         nullptr, &failures, &disc, 0, &result, 0, 1);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(model.evaluations.empty());
  dassl_testing::ReleaseSystem(sys);
}

}  // namespace
