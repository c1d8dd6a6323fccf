#include "solvers/lsoda/cosimintegrate.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "lsoda_testing.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/nextnum.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "support/capture.h"
#include "../late_discontinuity.h"
#include "support/freshprocess.h"

namespace {

using lsoda_testing::TestModel;

void Decay(double, const double* y, double* yp) { yp[0] = -y[0]; }

class Driver : public ::testing::Test {
 protected:
  void TearDown() override { lsoda_testing::ReleaseSystem(sys); }

  void Make(int n) {
    sys = lsoda_testing::MakeSystem(model, n);
    RunParameters* p = sys->runParameters.get();
    p->printInterval = 0.1;
    p->maxStep = 1e30;
    p->tolerance = tol;
    p->errorType = 0;
    p->finalTime = 1.0;
    p->printMode = 2;
    SetFinalTime(1.0);
    const int mixed = 0;
    setintol(&tol, &mixed);
  }

  void Start(std::vector<double> y0) {
    Make(static_cast<int>(y0.size()));
    for (size_t i = 0; i < y0.size(); ++i) sys->states[i] = y0[i];
    ASSERT_EQ(Integrate(sys, 0.0), 1);
  }

  // One communication step as the native step makes it.
  int Step(double t, double tout, int hard) {
    sys->targetTime = tout;
    sys->targetTimeHard = hard;
    const int result = IntegrateStep(sys, t, tout);
    sys->time = tout;
    return result;
  }

  TestModel model;
  GlobalSystem* sys = nullptr;
  const double tol = 1e-8;
};

TEST_F(Driver, StartCountsAsDiscontinuityZeroAndOutputsTheStart) {
  model.f = Decay;
  Start({2.0});
  EXPECT_EQ(GetDiscontinuityCount(sys), 0);
  ASSERT_EQ(model.outputs.size(), 1u);
  EXPECT_EQ(model.outputs[0].t, 0.0);
  EXPECT_EQ(model.outputs[0].y[0], 2.0);
  EXPECT_EQ(model.outputs[0].flag, 1);
  const double interval = 0.1 * (1 + 10 * DBL_EPSILON);
  EXPECT_EQ(GetCommunicationInterval(), interval);
  EXPECT_EQ(sys->runParameters->printInterval, interval);
  EXPECT_EQ(IntegrateGetNextCommTime(sys), interval);
  EXPECT_EQ(sys->residual, &DerivativeResidual);
  EXPECT_EQ(sys->residualColumn, &DerivativeResidual2);
  // The first evaluation re-selects the branches.
  ASSERT_FALSE(model.evaluations.empty());
  EXPECT_EQ(model.evaluations[0].callFlag, 0);
  for (int frozen : sys->solver->frozen) EXPECT_EQ(frozen, 1);
}

TEST_F(Driver, HardCommunicationPointsRestartEveryStep) {
  model.f = Decay;
  Start({1.0});
  for (int k = 1; k <= 10; ++k) {
    ASSERT_EQ(Step(0.1 * (k - 1), 0.1 * k, 1), 1);
    EXPECT_NEAR(sys->states[0], std::exp(-0.1 * k), 20 * tol) << "step " << k;
    EXPECT_EQ(GetDiscontinuityCount(sys), k);
    EXPECT_EQ(sys->solver->continuationFlag, 0);
  }
  for (const lsoda_testing::Output& o : model.outputs) EXPECT_NEAR(o.y[0], std::exp(-o.t), 20 * tol) << o.t;
  EXPECT_GE(model.outputs.size(), 10u);
}

TEST_F(Driver, SmoothCommunicationPointsContinueOneIntegration) {
  model.f = Decay;
  Start({1.0});
  for (int k = 1; k <= 10; ++k) {
    ASSERT_EQ(Step(0.1 * (k - 1), 0.1 * k, 0), 1);
    EXPECT_NEAR(sys->states[0], std::exp(-0.1 * k), 20 * tol) << "step " << k;
    // Only the first step starts the integrator afresh.
    EXPECT_EQ(GetDiscontinuityCount(sys), 1) << "step " << k;
    if (k < 10) {
      EXPECT_EQ(sys->solver->continuationFlag, 1);
      EXPECT_GE(sys->solver->continuationTime, 0.1 * k);
    }
  }
  // The final time is a hard event: nothing is carried over.
  EXPECT_EQ(sys->solver->continuationFlag, 0);
  ASSERT_GE(model.outputs.size(), 10u);
  for (size_t i = 0; i < model.outputs.size(); ++i) {
    EXPECT_NEAR(model.outputs[i].t, 0.1 * static_cast<double>(i), 1e-14);
    EXPECT_NEAR(model.outputs[i].y[0], std::exp(-model.outputs[i].t), 20 * tol);
  }
}

// Communication steps much smaller than the integrator's: most targets lie
// inside a step already taken and come from its polynomial, as do the
// output times on the way; each output time is produced once.
TEST_F(Driver, SmallSmoothStepsInsideOneIntegratorStep) {
  model.f = Decay;
  Start({1.0});
  int lsodaSteps = 0;
  for (int k = 1; k <= 100; ++k) {
    const int before = sys->solver->stepCount;
    ASSERT_EQ(Step(0.01 * (k - 1), 0.01 * k, 0), 1);
    lsodaSteps += sys->solver->stepCount - before;
    EXPECT_NEAR(sys->states[0], std::exp(-0.01 * k), 20 * tol) << "step " << k;
  }
  // Far fewer integrator steps than communication steps, and no restart
  // but the first.
  EXPECT_LT(lsodaSteps, 100);
  EXPECT_EQ(GetDiscontinuityCount(sys), 1);
  ASSERT_EQ(model.outputs.size(), 11u);
  for (size_t i = 0; i < model.outputs.size(); ++i) {
    EXPECT_NEAR(model.outputs[i].t, 0.1 * static_cast<double>(i), 1e-12) << i;
    EXPECT_NEAR(model.outputs[i].y[0], std::exp(-model.outputs[i].t), 20 * tol) << i;
  }
}

TEST_F(Driver, NonPositiveMaximumStepFailsTheStep) {
  model.f = Decay;
  Start({1.0});
  sys->runParameters->maxStep = 0;
  CapturedOutput capture;
  EXPECT_EQ(Step(0.0, 0.1, 1), 0);
  EXPECT_EQ(capture.err(), "\n\nIllegal maximum step size hmax=0\n\n");
  EXPECT_EQ(sys->states[0], 1.0);
}

// A maximum step below the resolution of the time (from 1e-300 no step of
// the smallest denormal moves it) or of the distance to the target (0.1
// would take 2e322 of them) fails the step at once instead of stepping
// without end.
struct TinyMaximumStep {
  const char* name;
  double t, maxStep;
  const char* err;
};

std::ostream& operator<<(std::ostream& os, const TinyMaximumStep& c) { return os << c.name; }

class DriverTinyMaximumStep : public Driver, public ::testing::WithParamInterface<TinyMaximumStep> {};

TEST_P(DriverTinyMaximumStep, FailsTheStep) {
  const TinyMaximumStep& c = GetParam();
  model.f = Decay;
  Start({1.0});
  sys->runParameters->maxStep = c.maxStep;
  CapturedOutput capture;
  EXPECT_EQ(Step(c.t, 0.1, 1), 0);
  EXPECT_EQ(capture.err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverTinyMaximumStep,
    ::testing::Values(TinyMaximumStep{"DenormalFromTinyTime", 1e-300, std::numeric_limits<double>::denorm_min(),
                                      "At t=1e-300, the maximum step size 4.94066e-324 is too small to reach t=0.1\n\n"},
                      TinyMaximumStep{"DenormalFromZero", 0.0, std::numeric_limits<double>::denorm_min(),
                                      "At t=0, the maximum step size 4.94066e-324 is too small to reach t=0.1\n\n"},
                      TinyMaximumStep{"BelowTheDistanceResolution", 0.0, 1e-18,
                                      "At t=0, the maximum step size 1e-18 is too small to reach t=0.1\n\n"}),
    [](const ::testing::TestParamInfo<TinyMaximumStep>& info) { return std::string(info.param.name); });

// Just above the resolution of the distance, the step is taken.
TEST_F(Driver, MaximumStepAboveTheResolutionIsTaken) {
  model.f = Decay;
  Start({1.0});
  sys->runParameters->maxStep = 1e-3;
  CapturedOutput capture;
  EXPECT_EQ(Step(0.0, 0.1, 1), 1);
  EXPECT_EQ(capture.err(), "");
  EXPECT_NEAR(sys->states[0], std::exp(-0.1), 1e-5);
}

// Every start is followed at once by a discontinuity in its first step: the
// twentieth stops the run. Each start is located at the next double after
// the previous one (k times the smallest denormal); the last message is the
// failing check at the end of the first step of 0.5.
TEST_F(Driver, TwentyConsecutiveRestartsStopTheRun) {
  model.f = [](double, const double*, double* yp) { yp[0] = 0.0; };
  model.submodel = [](double, const double*, int call, int* s) {
    if (call == 2) *s = 3;
  };
  Start({1.0});
  SetTimeSteppingInitialValue(0.5);
  CapturedOutput capture;
  EXPECT_EQ(RunGuarded("test", [&] { Step(0.0, 1.0, 0); }), 1);

  std::string expected = "\n\nThere have been 20 consecutive restarts.\n";
  expected += "The last 20 discontinuity messages were:\n\n";
  const double tiny = std::numeric_limits<double>::denorm_min();
  char line[128];
  for (int k = 1; k <= 19; ++k) {
    std::snprintf(line, sizeof line, "   TESTSUB instance 1 discontinuity at  %g s\n", k * tiny);
    expected += line;
  }
  expected += "   TESTSUB instance 1 discontinuity at  0.5 s\n";
  expected +=
      "\n"
      "There is probably an error in your model.\n\n"
      "IF YOU HAVE JUST ADDED A NEW SUBMODEL,\n"
      "CHECK THE DISCONTINUITY HANDLING.\n\n"
      "However, you could try the following:\n\n"
      "(i)   Restart the run as a continuation run.\n"
      "(ii)  Restart the run as a continuation run\n"
      "      with a REDUCED tolerance.\n"
      "(iii) Repeat the whole run from the beginning\n"
      "      with a REDUCED tolerance.\n\n";
  EXPECT_EQ(capture.err(), expected);
}

// A restart moves the next output time on only when it is more than a
// relative 1e-12 past it, for negative times as for positive ones.
struct MarginCase {
  const char* name;
  double t;
  double next;
  bool moved;
};
void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class RestartMargin : public Driver, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(RestartMargin, MovesTheNextOutputTimeOnlyPastTheMargin) {
  const MarginCase c = GetParam();
  model.f = Decay;
  Make(1);
  sys->firstEvaluation = 0;
  SetCommunicationInterval(0.5);
  int itol = 0;
  int istate = 0;
  int64_t discontinuities = 0;
  int frozen[1] = {0};
  double y[1] = {1.0};
  double derivatives[1] = {7.0};
  double interval = 0;
  double next = c.next;
  IntegrateRestart(sys, &itol, &istate, &discontinuities, frozen, 0, 0, 1, c.t, y, &interval, &next, derivatives,
                   DBL_EPSILON, 2, 0, 0);
  EXPECT_EQ(itol, 2);
  EXPECT_EQ(istate, 1);
  EXPECT_EQ(discontinuities, 1);
  EXPECT_EQ(frozen[0], 1);
  EXPECT_EQ(derivatives[0], 0.0);
  EXPECT_EQ(interval, GetCommunicationInterval());
  EXPECT_EQ(next, c.moved ? c.next + interval : c.next);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartMargin,
                         ::testing::Values(MarginCase{"PositiveAt", 1.0, 1.0, false},
                                           MarginCase{"PositiveWithinMargin", 1.0, 1.0 - 0.5e-12, false},
                                           MarginCase{"PositivePastMargin", 1.0, 1.0 - 2e-12, true},
                                           MarginCase{"NegativeAt", -1.0, -1.0, false},
                                           MarginCase{"NegativeWithinMargin", -1.0, -1.0 - 0.5e-12, false},
                                           MarginCase{"NegativePastMargin", -1.0, -1.0 - 2e-12, true},
                                           MarginCase{"Before", -1.0, -0.5, false}),
                         [](const ::testing::TestParamInfo<MarginCase>& info) { return std::string(info.param.name); });

TEST_F(Driver, ContinuationFlagSkipsTheCountOfARestart) {
  model.f = Decay;
  Make(1);
  SetCommunicationInterval(0.5);
  int itol = 0, istate = 0, frozen[1] = {0};
  int64_t discontinuities = 3;
  double y[1] = {1.0}, derivatives[1] = {0.0}, interval = 0, next = 10;
  IntegrateRestart(sys, &itol, &istate, &discontinuities, frozen, 0, 0, 1, 0.25, y, &interval, &next, derivatives,
                   DBL_EPSILON, 2, 1, 0);
  EXPECT_EQ(discontinuities, 3);
  // The first evaluation of a run starts the output times at t, and a
  // restart right at an output time keeps it.
  EXPECT_EQ(next, 0.25);
}

TEST(DriverRecord, AccessorsWithoutAndWithARecord) {
  TestModel model;
  model.f = Decay;
  GlobalSystem* sys = lsoda_testing::MakeSystem(model, 1);
  EXPECT_EQ(IntegrateGetNextCommTime(sys), 1e-30);
  EXPECT_EQ(IntegrateGetNextCommTime(nullptr), 1e-30);
  IntegrateSetNextCommTime(sys, 5.0);  // no record: nothing to set
  IntegrateSetFinalTime(sys, 5.0);
  EXPECT_EQ(IntegrateGetNextCommTime(sys), 1e-30);
  EXPECT_EQ(IntegrateFree(nullptr), 0);

  sys->runParameters->printInterval = 0.25;
  sys->runParameters->maxStep = 1e30;
  sys->runParameters->tolerance = 1e-6;
  const double tolerance = 1e-6;
  const int mixed = 0;
  setintol(&tolerance, &mixed);
  ASSERT_EQ(Integrate(sys, 0.0), 1);
  IntegrateSetNextCommTime(sys, 3.5);
  EXPECT_EQ(IntegrateGetNextCommTime(sys), 3.5);
  IntegrateSetFinalTime(sys, 7.0);
  EXPECT_EQ(sys->solver->finalTime, 7.0);
  EXPECT_EQ(IntegrateEnd(sys), 1);
  EXPECT_EQ(IntegrateFree(sys), 1);
  EXPECT_EQ(sys->solver, nullptr);
  EXPECT_EQ(IntegrateGetNextCommTime(sys), 1e-30);
  // A second start creates a fresh record, which the system frees.
  ASSERT_EQ(Integrate(sys, 0.0), 1);
  EXPECT_NE(sys->solver, nullptr);
  lsoda_testing::ReleaseSystem(sys);
}

TEST(DriverRecord, ResidualSlotsGiveDerivativeMinusRate) {
  TestModel model;
  model.f = [](double t, const double* y, double* yp) {
    yp[0] = -y[0];
    yp[1] = t * y[1];
  };
  GlobalSystem* sys = lsoda_testing::MakeSystem(model, 2);
  double y[2] = {2.0, 3.0};
  double yp[2] = {0.5, 1.0};
  double res[2] = {};
  int flag = 1;
  DerivativeResidual(sys, 2.0, y, yp, res, &flag);
  EXPECT_EQ(res[0], -2.5);
  EXPECT_EQ(res[1], 5.0);
  ASSERT_EQ(model.evaluations.size(), 1u);
  EXPECT_EQ(model.evaluations[0].callFlag, 1);
  res[0] = res[1] = 0;
  DerivativeResidual2(sys, 1.0, y, yp, res, 1);
  EXPECT_EQ(res[0], -2.5);
  EXPECT_EQ(res[1], 2.0);
  lsoda_testing::ReleaseSystem(sys);
}

// Two runs in one process, as when a host instantiates the model again in
// the library it keeps loaded, or the native interface runs it once more:
// the second run starts from the integrator's state at load, whatever the
// first one left in it.
class SecondRun : public Driver {
 protected:
  // The run ends as a run ends; the next one has a model of its own.
  void EndTheRun() {
    lsoda_testing::ReleaseSystem(sys);
    model = TestModel();
  }
};

// Five failed steps (a host that retries) leave the illegal-input count at
// its abort level; the next run's first illegal input is refused with its
// message only.
TEST_F(SecondRun, CountsIllegalInputFromZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string refusal = "\n\nIllegal maximum step size hmax=nan\n\n";
  model.f = Decay;
  Start({1.0});
  sys->runParameters->maxStep = nan;
  CapturedOutput capture;
  for (int k = 0; k < 5; ++k) {
    capture.clear();
    EXPECT_EQ(Step(0.0, 0.1, 1), 0);
    EXPECT_EQ(capture.err(), refusal) << "step " << k;
  }
  EndTheRun();

  model.f = Decay;
  Start({1.0});
  sys->runParameters->maxStep = nan;
  capture.clear();
  EXPECT_EQ(Step(0.0, 0.1, 1), 0);
  EXPECT_EQ(capture.err(), refusal);
}

// A run that ends with the panic failure (twenty panics, each one step call
// after the previous one) leaves the next run its full allowance: a single
// panic there cuts one step and the run goes on.
TEST_F(SecondRun, HasItsFullPanicAllowance) {
  model.f = Decay;
  int checks = 0;
  model.submodel = [&checks](double, const double*, int call, int*) {
    if (call == 2 && ++checks % 2 == 1) RequestPanicStep();
  };
  Start({1.0});
  CapturedOutput capture;
  EXPECT_EQ(Step(0.0, 1.0, 1), 0);
  EXPECT_NE(capture.err().find("problem with panic step reductions"), std::string::npos) << capture.err();
  EndTheRun();

  model.f = Decay;
  int laterChecks = 0;
  model.submodel = [&laterChecks](double, const double*, int call, int*) {
    if (call == 2 && ++laterChecks == 2) RequestPanicStep();
  };
  Start({1.0});
  capture.clear();
  EXPECT_EQ(Step(0.0, 1.0, 1), 1);
  EXPECT_EQ(capture.err(), "");
  EXPECT_GE(laterChecks, 2);
  EXPECT_NEAR(sys->states[0], std::exp(-1.0), 20 * tol);
}

// A run stopped by the consecutive-restart limit leaves the count at the
// limit and forced assignment on. The next run is stopped at the limit
// again (the count is met by equality: a count past it never stops a run)
// and assigns only real changes.
TEST_F(SecondRun, HasItsOwnConsecutiveRestartLimit) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Every start is followed at once by a discontinuity, 25 times.
    int starts = 0;
    model.f = [](double, const double*, double* yp) { yp[0] = 0.0; };
    model.submodel = [&starts](double, const double*, int call, int* s) {
      if (call == 0) ++starts;
      if (call == 2 && starts <= 25) *s = 3;
    };
    Start({1.0});
    double v = 1.0;
    AssignIfChanged(&v, std::nextafter(1.0, 2.0));
    EXPECT_EQ(v, 1.0) << "a change below a fifth of a unit in the last place is no change";
    SetTimeSteppingInitialValue(0.5);
    CapturedOutput capture;
    EXPECT_EQ(RunGuarded("test", [&] { Step(0.0, 1.0, 0); }), 1);
    EXPECT_EQ(capture.err().rfind("\n\nThere have been 20 consecutive restarts.\n", 0), 0u) << capture.err();
    EndTheRun();
  }
}

// The warning about a discontinuity registered too late is printed once in
// a run, and again in the next. A submodel locates one at 0.4 inside the
// first step (0 to 1) and, once it has been sampled there, reports it.
TEST_F(SecondRun, WarnsOfALateDiscontinuityAgain) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    solver_testing::LateDiscontinuity late;
    model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
    model.submodel = late.Submodel();
    Make(1);
    RunParameters* p = sys->runParameters.get();
    p->printInterval = 2.0;
    p->finalTime = 10.0;
    SetFinalTime(10.0);
    ASSERT_EQ(Integrate(sys, 0.0), 1);
    late.sampled = false;  // the start's evaluations sample every time
    SetTimeSteppingInitialValue(1.0);
    CapturedOutput capture;
    EXPECT_EQ(Step(0.0, 2.0, 0), 1);
    EXPECT_TRUE(late.reported);
    EXPECT_EQ(capture.err(), solver_testing::kLateDiscontinuityWarning);
    EndTheRun();
  }
}

// f = A y with the eigenvalues -1, -10, ..., -10^4: stiff, so that the
// integrator forms iteration matrices.
void StiffDecay(double, const double* y, double* yp) {
  double rate = 1;
  for (int i = 0; i < 5; ++i, rate *= 10) yp[i] = -rate * y[i];
}

// The Jacobian mode is decided in each run: one-column evaluations while
// the optimized solver is on; after a run type that switches it off (for
// good), full evaluations. The switch cannot be undone in a process, so
// the two runs have a process of their own.
TEST_F(SecondRun, DecidesItsJacobianMode) {
  ExpectInFreshProcess([this] {
    model.f = StiffDecay;
    Start({1, 1, 1, 1, 1});
    ASSERT_EQ(Step(0.0, 1.0, 1), 1);
    EXPECT_GT(GetJacobianEvaluationCount(sys), 0);
    EXPECT_GT(model.columnEvaluations, 0);
    EndTheRun();

    model.f = StiffDecay;
    Make(5);
    SetRunType(8 | 0x100);
    ASSERT_EQ(IsOptimizedSolverDisabled(), 1);
    for (int i = 0; i < 5; ++i) sys->states[i] = 1;
    ASSERT_EQ(Integrate(sys, 0.0), 1);
    ASSERT_EQ(Step(0.0, 1.0, 1), 1);
    EXPECT_GT(GetJacobianEvaluationCount(sys), 0);
    EXPECT_EQ(model.columnEvaluations, 0);
    for (int i = 0, rate = 1; i < 5; ++i, rate *= 10) EXPECT_NEAR(sys->states[i], std::exp(-rate), 1e-6) << i;
  });
}

}  // namespace
