#include "solvers/dassl/cosimdintegrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "dae_driver_fixture.h"
#include "dassl_testing.h"
#include "runtime/globalsystem.h"
#include "runtime/snapshot.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "support/capture.h"
#include "../late_discontinuity.h"
#include "support/freshprocess.h"

namespace {

using dassl_testing::DaeDriver;

void Decay(double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; }

TEST_F(DaeDriver, StepWithToutEqualToTReturnsAtOnce) {
  model.g = Decay;
  Make({1.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  const size_t evaluations = model.evaluations.size();
  EXPECT_EQ(Step(0.5, 0.5), 1);
  EXPECT_EQ(model.evaluations.size(), evaluations);
}

// Communication times every 0.2 inside a step to 0.5: two outputs, then
// tout as tstop, output only when outputs at discontinuities are on.
class DaeTwoOutputs : public DaeDriver, public ::testing::WithParamInterface<int> {};

TEST_P(DaeTwoOutputs, InOneStepAndTheEndOnlyWithDiscontinuityOutputs) {
  model.g = Decay;
  interval = 0.2;
  outdisc = GetParam();
  Make({1.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  model.outputs.clear();
  ASSERT_EQ(Step(0.0, 0.5), 1);
  std::vector<double> times;
  for (const auto& o : model.outputs) times.push_back(o.t);
  ASSERT_EQ(times.size(), outdisc ? 3u : 2u);
  EXPECT_NEAR(times[0], 0.2, 1e-12);
  EXPECT_NEAR(times[1], 0.4, 1e-12);
  if (outdisc) {
    EXPECT_EQ(times[2], 0.5);
  }
  EXPECT_NEAR(y[0], std::exp(-0.5), 1e-6);
  for (const auto& o : model.outputs) EXPECT_NEAR(o.y[0], std::exp(-o.t), 1e-6) << o.t;
}

INSTANTIATE_TEST_SUITE_P(Outdisc, DaeTwoOutputs, ::testing::Values(0, 1));

TEST_F(DaeDriver, MissingTolerancesFailTheStepWithTheTexts) {
  model.g = Decay;
  Make({1.0}, 1);
  SetCommunicationInterval(interval);
  CapturedOutput capture;
  EXPECT_EQ(Step(0.0, 0.5), 0);
  EXPECT_EQ(capture.err(),
            "DIntegrateStep> solver->atol=NULL\n"
            "Values of rtol and atol zero\n\n"
            "Did not complete the solution\n");
}

TEST(DaeDriverRecord, AccessorsWithoutARecord) {
  dassl_testing::DaeModel model;
  model.g = Decay;
  GlobalSystem* sys = dassl_testing::MakeSystem(model, 1);
  EXPECT_EQ(DIntegrateGetNextCommTime(sys), 1e-30);
  DIntegrateSetNextCommTime(sys, 3.0);
  DIntegrateSetFinalTime(sys, 3.0);
  EXPECT_EQ(DIntegrateGetNextCommTime(sys), 1e-30);
  DIntegrateFree(sys);
  EXPECT_EQ(DIntegrateEnd(), 1);
  dassl_testing::ReleaseSystem(sys);
}

TEST_F(DaeDriver, SnapshotRestoresTheNextCommunicationTime) {
  model.g = Decay;
  Make({1.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  DIntegrateSetNextCommTime(sys, 1.25);
  SaveSnapshotDae(sys, 0.75);
  DIntegrateSetNextCommTime(sys, 9.0);
  RestoreSnapshotDae(sys);
  EXPECT_EQ(DIntegrateGetNextCommTime(sys), 1.25);
  DIntegrateFree(sys);
  EXPECT_FALSE(sys->dsolver);
}

// y' = 1 until a clock branch, chosen at flag 0, passes t = 1; then y' = 2.
// The smooth change is found by the step ending exactly at the
// communication point 1: the next step re-initialises there, so y = 1 +
// 2 (t - 1). The point is a hard time event or a smooth one (whose check
// hid the change: the branch stayed).
class DaeSmoothChangeAtAPoint : public DaeDriver, public ::testing::WithParamInterface<int> {};

TEST_P(DaeSmoothChangeAtAPoint, IsReinitialisedNextStep) {
  const int targetHard = GetParam();
  bool late = false;
  model.g = [&](double, const double*, const double* yp, double* g) { g[0] = (late ? 2.0 : 1.0) - yp[0]; };
  model.submodel = [&](double t, const double*, int call, int* s) {
    if (call == 0) late = t >= 1.0;
    if (call == 2 && (t >= 1.0) != late) *s = 4;
  };
  interval = 1.0;
  Make({0.0}, 1);
  SetTargetTimeHard(&targetHard);
  ASSERT_EQ(Init(0.0, 1.0), 1);
  ASSERT_EQ(Step(0.0, 1.0), 1);
  EXPECT_NEAR(y[0], 1.0, 1e-9);
  EXPECT_EQ(*sys->dsolver->discCount, 1);
  ASSERT_EQ(Step(1.0, 2.0), 1);
  EXPECT_TRUE(late);
  EXPECT_NEAR(y[0], 3.0, 1e-8);
  EXPECT_NEAR(yp[0], 2.0, 1e-8);
  ASSERT_EQ(Step(2.0, 3.0), 1);
  EXPECT_NEAR(y[0], 5.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(TargetHard, DaeSmoothChangeAtAPoint, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "Hard" : "Smooth"; });

// An interrupt raised by an evaluation ends the step.
TEST_F(DaeDriver, InterruptEndsTheStep) {
  model.g = [&](double t, const double* y, const double* yp, double* g) {
    g[0] = -y[0] - yp[0];
    if (t > 0.3) sys->interruptFlag = 1;
  };
  Make({1.0}, 1);
  ASSERT_EQ(Init(0.0, 1.0), 1);
  EXPECT_EQ(Step(0.0, 1.0), 1);
  EXPECT_EQ(sys->interruptFlag, 1);
  const size_t evaluations = model.evaluations.size();
  EXPECT_EQ(Step(0.0, 1.0), 1);
  EXPECT_LE(model.evaluations.size(), evaluations + 4);
}

// Two DAE runs in one process, as when a host instantiates the model again
// in the library it keeps loaded: the warning about a discontinuity
// registered too late is printed once in a run, and again in the next. A
// submodel locates one at 0.4 inside a step and, once it has been sampled
// there, reports it.
TEST_F(DaeDriver, ASecondRunWarnsOfALateDiscontinuityAgain) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    solver_testing::LateDiscontinuity late;
    model.g = [](double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; };
    model.submodel = late.Submodel();
    interval = 10.0;
    Make({0.0}, 1);
    ASSERT_EQ(Init(0.0, 10.0), 1);
    late.sampled = false;  // the start's evaluations sample every time
    CapturedOutput capture;
    ASSERT_EQ(Step(0.0, 10.0), 1);
    EXPECT_TRUE(late.reported);
    EXPECT_EQ(capture.err(), solver_testing::kLateDiscontinuityWarning);
    dassl_testing::ReleaseSystem(sys);
    model = dassl_testing::DaeModel();
  }
}

// G = y' + A (y - 1) with the eigenvalues of A 1, 10, ..., 10^4: the
// equilibrium is y = 1.
void StiffRelaxation(double, const double* y, const double* yp, double* g) {
  double rate = 1;
  for (int i = 0; i < 5; ++i, rate *= 10) g[i] = yp[i] + rate * (y[i] - 1.0);
}

// The Jacobian modes of the consistent initialisation and of the step are
// decided in each run: the residual-column slot while the optimized solver
// is on; after a run type that switches it off (for good), full residuals.
// The switch cannot be undone in a process, so the two runs have a process
// of their own. Both runs are stabilizing: the start iterates to the
// equilibrium with matrices of its own.
TEST_F(DaeDriver, ASecondRunDecidesItsJacobianModes) {
  ExpectInFreshProcess([this] {
    const unsigned stabilizing = 8 | 4;
    for (const unsigned runType : {stabilizing, stabilizing | 0x100}) {
      SCOPED_TRACE(runType);
      const bool optimized = (runType & 0x100) == 0;
      model.g = StiffRelaxation;
      Make({0, 0, 0, 0, 0}, 5, runType);
      ASSERT_EQ(Init(0.0, 0.5), 1);
      EXPECT_GT(GetJacobianEvaluationCount(sys), 0);
      EXPECT_EQ(model.columnEvaluations > 0, optimized) << "the start";
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(y[i], 1.0, 1e-6) << i;
      const int64_t startMatrices = GetJacobianEvaluationCount(sys);
      const int startColumns = model.columnEvaluations;
      ASSERT_EQ(Step(0.0, 0.5), 1);
      EXPECT_GT(GetJacobianEvaluationCount(sys), startMatrices);
      EXPECT_EQ(model.columnEvaluations > startColumns, optimized) << "the steps";
      dassl_testing::ReleaseSystem(sys);
      model = dassl_testing::DaeModel();
    }
  });
}
// y' = 1 from y = 0 until y passes c, then y' = 2: the branch, chosen at
// flag 0, switches at t = c, and y = c + 2 (t - c) after it. Communication
// steps of 0.01 with smooth ends, so that the DASSL step that holds the
// crossing ends on a communication point; its check there also meets the
// smooth time event of that point, which hid the state event: the branch
// never switched. With a maximum step of 0.004 the crossing lies in the
// last of three DASSL steps of its communication step, with 0.006 in the
// first of two (checked without the time event).
struct HiddenEventCase {
  const char* name;
  double maxStep;
  double crossing;
};

class DaeStateEventAtSmoothEnd : public DaeDriver, public ::testing::WithParamInterface<HiddenEventCase> {};

TEST_P(DaeStateEventAtSmoothEnd, IsLocatedOnceAtItsTime) {
  const HiddenEventCase& c = GetParam();
  constexpr double kStep = 0.01;
  constexpr int kSteps = 100;
  bool switched = false;
  std::vector<double> switchTimes;  // the flag-0 evaluations on the new branch
  model.g = [&](double, const double*, const double* yp, double* g) { g[0] = (switched ? 2.0 : 1.0) - yp[0]; };
  model.submodel = [&](double t, const double* yv, int call, int* s) {
    if (call == 0) {
      switched = yv[0] > c.crossing;
      if (switched && (switchTimes.empty() || switchTimes.back() != t)) switchTimes.push_back(t);
    }
    if (call == 2 && (yv[0] > c.crossing) != switched) *s = 3;
  };
  interval = kStep;
  hmax = c.maxStep;
  finalTime = kSteps * kStep;
  Make({0.0}, 1);
  const int smooth = 0;
  SetTargetTimeHard(&smooth);
  ASSERT_EQ(Init(0.0, kStep), 1);
  model.outputs.clear();
  double t = 0.0;
  for (int k = 1; k <= kSteps; ++k) {
    const double tout = k * kStep;
    ASSERT_EQ(Step(t, tout), 1) << "step " << k;
    t = tout;
  }
  EXPECT_EQ(*sys->dsolver->discCount, 1);
  ASSERT_EQ(switchTimes.size(), 1u);
  EXPECT_NEAR(switchTimes[0], c.crossing, 1e-12);
  ASSERT_EQ(model.outputs.size(), static_cast<size_t>(kSteps));
  for (const auto& o : model.outputs) {
    const double expected = o.t <= c.crossing ? o.t : c.crossing + 2.0 * (o.t - c.crossing);
    EXPECT_NEAR(o.y[0], expected, 1e-9) << o.t;
  }
  EXPECT_NEAR(y[0], 2.0 - c.crossing, 1e-9);
  EXPECT_NEAR(yp[0], 2.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Steps, DaeStateEventAtSmoothEnd,
                         ::testing::Values(HiddenEventCase{"NoMaximumStep", 1e30, 0.5294},
                                           HiddenEventCase{"LastOfThreeSteps", 0.004, 0.5294},
                                           HiddenEventCase{"FirstOfTwoSteps", 0.006, 0.5234}),
                         [](const ::testing::TestParamInfo<HiddenEventCase>& info) { return info.param.name; });

// A submodel samples at 0.5294, a time it registers in its checks, inside a
// step that ends on the smooth communication point 0.53. The sample is
// taken once, and the check of the step end after it is not mistaken for a
// discontinuity registered too late: the smooth end of the step is none.
TEST_F(DaeDriver, SampleInAStepWithASmoothEndIsNoLateDiscontinuity) {
  double sampleTime = 0.5294;
  int samples = 0;
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = 1.0 - yp[0]; };
  model.submodel = [&](double t, const double*, int call, int*) {
    if (AtLocatedDiscon(&sampleTime) && call == 1 && t == sampleTime) ++samples;
  };
  interval = 0.01;
  finalTime = 0.6;
  Make({0.0}, 1);
  const int smooth = 0;
  SetTargetTimeHard(&smooth);
  ASSERT_EQ(Init(0.0, 0.01), 1);
  CapturedOutput capture;
  double t = 0.0;
  for (int k = 1; k <= 60; ++k) {
    ASSERT_EQ(Step(t, k * 0.01), 1) << "step " << k;
    t = k * 0.01;
  }
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(*sys->dsolver->discCount, 0);
  EXPECT_NEAR(y[0], 0.6, 1e-9);
}

// Communication steps of 0.01 to the final time, the host asking for
// k 0.01: after the two outputs of the start (the initialisation's and the
// driver's own), every point is written once, on the time asked for within
// rounding, the last one on the final time. Summed interval by interval the
// driver's communication time drifted off the host's times: over 10^5 steps
// it ended just below the final time 1000, written there and again at the
// final time. With a state event and a hard end in every step, the
// alignment of the next communication time moved it back onto a point
// already written (17.34, written twice).
struct LongRunCase {
  const char* name;
  int steps;
  int stateEvents;   // 0 none, 1 one at y = 17.3334, 2 in every step at y = k 0.01 + 0.0034,
                     // 3 one in every unit at y = k + 0.0034
  int hardTargets;   // 1: the end of every step is a hard time event
  double maxStep;    // 0.006: two DASSL steps in every communication step, the first one checked
                     // without the smooth time event of the step's end
};

class DaeLongRun : public DaeDriver, public ::testing::WithParamInterface<LongRunCase> {};

TEST_P(DaeLongRun, OneOutputPerCommunicationPoint) {
  const LongRunCase& c = GetParam();
  constexpr double kStep = 0.01;
  long branch = 0;
  auto branchOf = [&](double y) {
    if (c.stateEvents == 1) return y > 17.3334 ? 1L : 0L;
    if (c.stateEvents == 3) return static_cast<long>(std::floor(y - 0.0034));
    return static_cast<long>(std::floor(y * 100.0 + 0.66));
  };
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = 1.0 - yp[0]; };
  if (c.stateEvents) {
    model.submodel = [&](double, const double* yv, int call, int* s) {
      if (call == 0) branch = branchOf(yv[0]);
      if (call == 2 && branchOf(yv[0]) != branch) *s = 3;
    };
  }
  interval = kStep;
  hmax = c.maxStep;
  finalTime = c.steps * kStep;
  Make({0.0}, 1);
  SetTargetTimeHard(&c.hardTargets);
  ASSERT_EQ(Init(0.0, kStep), 1);
  ASSERT_EQ(model.outputs.size(), 2u);
  EXPECT_EQ(model.outputs[0].t, 0.0);
  EXPECT_EQ(model.outputs[1].t, 0.0);
  // The outputs after the start: (time, y).
  std::vector<std::pair<double, double>> written;
  written.reserve(static_cast<size_t>(c.steps) + 8);
  double t = 0.0;
  for (int k = 1; k <= c.steps; ++k) {
    model.outputs.clear();
    model.evaluations.clear();
    const double tout = k * kStep;
    ASSERT_EQ(Step(t, tout), 1) << "step " << k;
    for (const auto& o : model.outputs) written.emplace_back(o.t, o.y[0]);
    t = tout;
  }
  ASSERT_EQ(written.size(), static_cast<size_t>(c.steps));
  // The communication interval is the step times 1 + 10 eps: the points lie
  // that much after the host's.
  for (int k = 1; k <= c.steps; ++k) {
    const double point = k * kStep;
    ASSERT_LE(std::fabs(written[k - 1].first - point), 16 * std::numeric_limits<double>::epsilon() * point)
        << "output " << k << ": " << written[k - 1].first << " for " << point;
    ASSERT_NEAR(written[k - 1].second, point, 1e-6 * (1 + point)) << "output " << k;
  }
  EXPECT_EQ(written.back().first, finalTime);
  const int64_t located = *sys->dsolver->discCount;
  if (c.stateEvents == 1) {
    EXPECT_EQ(located, 1);
  } else if (c.stateEvents == 2) {
    EXPECT_GE(located, c.steps);
  } else if (c.stateEvents == 3) {
    EXPECT_EQ(located, c.steps / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, DaeLongRun,
                         ::testing::Values(LongRunCase{"Smooth", 100000, 0, 0, 1e30},
                                           LongRunCase{"OneStateEvent", 100000, 1, 0, 0.006},
                                           LongRunCase{"StateEventEveryUnitSmoothSteps", 100000, 3, 0, 1e30},
                                           LongRunCase{"StateEventAndHardEndEveryStep", 2000, 2, 1, 1e30}),
                         [](const ::testing::TestParamInfo<LongRunCase>& info) { return info.param.name; });

}  // namespace
