// Co-simulation steps through the native interface: inputs that change at a
// smooth communication point, runs without (or past) a final time, and
// minimal discontinuity handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kiv/native.h"
#include "model/native.h"
#include "model/vorn_FMU_model.h"
#include "runtime/globalsystem.h"
#include "runtime/runparams.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "solvers/lsoda/lsoda_testing.h"
#include "support/capture.h"

namespace {

using lsoda_testing::TestModel;

// y' = u with one input and the output y, started at 0 with smooth
// communication points as a co-simulation run has them.
class InputModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model.f = [this](double, const double* y, double* yp) { yp[0] = sys->inputs[0]; };
    sys = lsoda_testing::MakeSystem(model, 1);
    sys->numInputs = 1;
    sys->inputs.assign(1, 1.0);
    sys->numOutputs = 1;
    sys->outputs.assign(1, 0.0);
    RunParameters* p = sys->runParameters.get();
    p->printInterval = 1.0;
    p->maxStep = 1e30;
    p->tolerance = 1e-8;
    p->printMode = 2;
    SetFinalTime(10.0);
    const int mixed = 0;
    setintol(&p->tolerance, &mixed);
    sys->states[0] = 0.0;
    sys->targetTimeHard = 1;
    ASSERT_EQ(Integrate(sys, 0.0), 1);
    sys->time = 0.0;
  }
  void TearDown() override { lsoda_testing::ReleaseSystem(sys); }

  TestModel model;
  GlobalSystem* sys = nullptr;
  CapturedOutput captured;
};

// u drops from 1 to 0 at t = 2, a communication point where nothing else
// happens: y(6) = 2 on both step paths. (Going on from a step taken past 2
// with the old input gave 3 and 2.5.)
TEST_F(InputModel, InputChangeAtASmoothPointRestartsThere) {
  double output = 0;
  for (int k = 1; k <= 12; ++k) {
    const double t = 0.5 * k;
    // The inputs of the interval that ends at t.
    double u = t <= 2.0 ? 1.0 : 0.0;
    ASSERT_EQ(ModelDoAStep2(sys, t, 1, 1, &u, &output), 1) << t;
    EXPECT_NEAR(sys->states[0], std::fmin(t, 2.0), 1e-9) << t;
  }
  EXPECT_NEAR(sys->states[0], 2.0, 1e-9);
}

TEST_F(InputModel, InputChangeAfterAStepRestartsAtItsEnd) {
  double output = 0;
  for (int k = 1; k <= 12; ++k) {
    const double t = 0.5 * k;
    // The inputs that hold after t.
    double u = t < 2.0 ? 1.0 : 0.0;
    ASSERT_EQ(ModelDoAStep(sys, t, 1, 1, &u, &output), 1) << t;
    EXPECT_NEAR(sys->states[0], std::fmin(t, 2.0), 1e-9) << t;
  }
  EXPECT_NEAR(sys->states[0], 2.0, 1e-9);
}

// Inputs that change at every point restart every step and stay right.
TEST_F(InputModel, InputsChangingEveryStep) {
  double output = 0;
  double expected = 0;
  for (int k = 1; k <= 12; ++k) {
    const double t = 0.5 * k;
    double u = k % 2 ? 1.0 : -2.0;
    ASSERT_EQ(ModelDoAStep2(sys, t, 1, 1, &u, &output), 1) << t;
    expected += 0.5 * u;
    EXPECT_NEAR(sys->states[0], expected, 1e-9) << t;
  }
}

class NativeRun : public ::testing::Test {
 protected:
  void TearDown() override { KIVTerminate(); }
  int Init() { return KIVInitModel(0.0, -1, 1e30, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &output); }
  double output = -1;
  CapturedOutput captured;
};

// Without KIVSetFinalTime the run integrates to every target, past the
// default final time of 100 and past an earlier run's last target.
TEST_F(NativeRun, RunWithoutAFinalTimeReachesEveryTarget) {
  KIVSetFinalTime(5.0);
  ASSERT_EQ(Init(), 1);
  for (int k = 1; k <= 5; ++k) ASSERT_EQ(KIVdoAStep(k, 0, 1, nullptr, &output), 1);
  ASSERT_EQ(KIVTerminate(), 1);

  for (auto step : {&KIVdoAStep, &KIVdoAStep2}) {
    ASSERT_EQ(Init(), 1);
    for (int k = 1; k <= 30; ++k) {
      ASSERT_EQ(step(10.0 * k, 0, 1, nullptr, &output), 1) << 10 * k;
      EXPECT_EQ(output, 2000.0) << 10 * k;
    }
    EXPECT_EQ(IntegrateGetTimeReached(GetGlobalSystem()), 300.0);
    ASSERT_EQ(KIVTerminate(), 1);
  }
  EXPECT_EQ(captured.err().find("Apparent infinite loop"), std::string::npos) << captured.err();
}

// 10^5 communication steps of 0.001 as the FMI layer makes them (no results,
// no final time): the integrator's steps per communication step stay
// bounded before and after the step at 2 (a restart takes a few dozen at
// most; going on needs at most one), and the output is right at every
// point.
TEST_F(NativeRun, IntegratorStepsPerCommunicationStepStayBounded) {
  ASSERT_EQ(Init(), 1);
  const IntegrateSolver* solver = GetGlobalSystem()->solver.get();
  ASSERT_NE(solver, nullptr);
  int most = 0, mostAfterThree = 0, wrong = 0;
  for (int k = 1; k <= 100000; ++k) {
    const double t = k * 0.001;
    const int before = solver->stepCount;
    ASSERT_EQ(KIVdoAStep2(t, 0, 1, nullptr, &output), 1) << t;
    const int steps = solver->stepCount - before;
    most = std::max(most, steps);
    if (t > 3.0) mostAfterThree = std::max(mostAfterThree, steps);
    if (output != (t > 2.0 ? 2000.0 : 0.0)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(most, 40);
  EXPECT_LE(mostAfterThree, 1);
}

// A target past the given final time moves the end of the run there.
TEST_F(NativeRun, StepsPastTheFinalTimeGoOn) {
  KIVSetFinalTime(5.0);
  ASSERT_EQ(Init(), 1);
  for (int k = 1; k <= 8; ++k) {
    ASSERT_EQ(KIVdoAStep(k, 0, 1, nullptr, &output), 1) << k;
    EXPECT_EQ(output, k > 2 ? 2000.0 : 0.0) << k;
  }
  // The end of the run is hard: the states stand just after it.
  EXPECT_NEAR(IntegrateGetTimeReached(GetGlobalSystem()), 8.0, 1e-14);
  EXPECT_EQ(captured.err().find("Apparent infinite loop"), std::string::npos) << captured.err();
}

// Minimal discontinuity handling still registers the communication target
// and the time events: a step from 0 to 0.25 ends there (the first two are
// hard, so the states stand just after it), before the step time of 0.75.
TEST_F(NativeRun, MinimalHandlingKeepsTheTargetAndTheTimeEvents) {
  KIVSetFinalTime(10.0);
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  KIVSetMinDisHanOption(1);
  ASSERT_EQ(KIVSetParam_double(2, 0.75), 1);
  ASSERT_EQ(Init(), 1);
  for (auto step : {&KIVdoAStep, &KIVdoAStep2}) {
    SCOPED_TRACE(step == &KIVdoAStep ? "KIVdoAStep" : "KIVdoAStep2");
    ASSERT_EQ(step(0.25, 0, 1, nullptr, &output), 1) << captured.all();
    EXPECT_EQ(output, 0.0);
    EXPECT_NEAR(IntegrateGetTimeReached(GetGlobalSystem()), 0.25, 1e-14);
    ASSERT_EQ(step(0.5, 0, 1, nullptr, &output), 1);
    EXPECT_EQ(output, 0.0);
    EXPECT_NEAR(IntegrateGetTimeReached(GetGlobalSystem()), 0.5, 1e-14);
    ASSERT_EQ(step(1.0, 0, 1, nullptr, &output), 1);
    EXPECT_EQ(output, 2000.0);
    EXPECT_NEAR(IntegrateGetTimeReached(GetGlobalSystem()), 1.0, 1e-14);
    ASSERT_EQ(KIVTerminate(), 1);
    ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
    KIVSetMinDisHanOption(1);
    KIVSetFinalTime(10.0);
    ASSERT_EQ(KIVSetParam_double(2, 0.75), 1);
    ASSERT_EQ(Init(), 1);
  }
}

}  // namespace
