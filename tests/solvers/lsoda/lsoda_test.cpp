#include "solvers/lsoda/lsoda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "lsoda_testing.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runparams.h"
#include "solvers/lsoda/lsoda_common.h"
#include "solvers/linalg/sparse.h"
#include "support/capture.h"

namespace {

using lsoda_testing::Evaluation;
using lsoda_testing::TestModel;

constexpr double kInf = std::numeric_limits<double>::infinity();

// One integration driven through lsoda's own arguments.
class Lsoda : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeSparseMatrix(matrix);
    matrix = nullptr;
    lsoda_testing::ReleaseSystem(sys);
  }

  // A run of lsoda on its own: it starts as Integrate starts one.
  void Init(std::vector<double> y0, double relative, double absolute) {
    n = static_cast<int>(y0.size());
    solver_testing::StartRun();
    sys = lsoda_testing::MakeSystem(model, n);
    matrix = GetSparseMatrixPtr(n, n, 0);
    y = y0;
    rtol.assign(n, relative);
    atol.assign(n, absolute);
    ywork.assign(n, 0.0);
    scratch.assign(n, 0.0);
    ewt.assign(n, 0.0);
    savf.assign(n, 0.0);
    frozen.assign(n, 1);
  }

  void Call() {
    lsoda(sys, matrix, &n, y.data(), &t, &tout, &tcrit, &tend, &itol, rtol.data(), atol.data(), &istate,
          sys->history.data(), ywork.data(), scratch.data(), ewt.data(), savf.data(), adams, bdf, &count, &stepCount,
          &minStep, &maxStep, &flag, &interval, &outdisc, &hmax, frozen.data(), 0, &contFlag, &contTime);
  }

  // Integrates to tout, continuing after the first call.
  void IntegrateTo(double target) {
    tout = target;
    flag = 1;
    Call();
    ASSERT_EQ(istate, 2) << "at " << target;
    ASSERT_EQ(flag, 1);
    ASSERT_EQ(t, target);
  }

  TestModel model;
  GlobalSystem* sys = nullptr;
  SparseMatrix* matrix = nullptr;
  int n = 0;
  std::vector<double> y, rtol, atol, ywork, scratch, ewt, savf;
  std::vector<int> frozen;
  double t = 0, tout = 1, tcrit = 1e30, tend = 1e30;
  int itol = 2, istate = 1;
  int64_t adams[12] = {}, bdf[5] = {};
  int count = 0, stepCount = 0;
  double minStep = 1e30, maxStep = -1e30;
  int flag = 1;
  double interval = 1;
  int outdisc = 0;
  double hmax = 1e30;
  int contFlag = 0;
  double contTime = 0;
};

void Decay(double, const double* y, double* yp) { yp[0] = -y[0]; }

TEST_F(Lsoda, FourCallsWithTEqualToToutReturnQuietlyTheFifthAborts) {
  model.f = Decay;
  Init({1.0}, 1e-6, 1e-6);
  t = tout = 0.5;
  CapturedOutput capture;
  for (int call = 1; call <= 4; ++call) {
    Call();
    EXPECT_EQ(istate, 1);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(t, 0.5);
    EXPECT_EQ(capture.all(), "") << "call " << call;
  }
  EXPECT_TRUE(model.evaluations.empty());
  const std::string abort =
      "\n\nRepeated calls with istate=1 and t=0.5\n\n"
      "\n\nApparent infinite loop. Aborting run.\n\n";
  Call();
  // The abort ends the call as a failure, so that no caller goes on.
  EXPECT_EQ(istate, -3);
  EXPECT_EQ(capture.err(), abort);
  capture.clear();
  istate = 1;
  Call();
  EXPECT_EQ(istate, -3);
  EXPECT_EQ(capture.err(), abort);
  EXPECT_TRUE(model.evaluations.empty());
}

TEST_F(Lsoda, NegativeRtolIsIllegalFiveTimesThenAborts) {
  model.f = Decay;
  Init({1.0}, -1e-6, 1e-6);
  CapturedOutput capture;
  for (int call = 1; call <= 5; ++call) {
    capture.clear();
    istate = 1;
    Call();
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(capture.err(), "\n\nIllegal rtol(1)=-1e-06\n\n") << "call " << call;
  }
  capture.clear();
  istate = 1;
  Call();
  EXPECT_EQ(istate, -3);
  EXPECT_EQ(capture.err(),
            "\n\nIllegal rtol(1)=-1e-06\n\n"
            "\n\nRepeated occurrences of illegal input\n\n"
            "\n\nApparent infinite loop. Aborting run.\n\n");
  EXPECT_TRUE(model.evaluations.empty());
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(t, 0.0);
}

struct IllegalCase {
  const char* name;
  int istate;
  int n;
  int itol;
  double rtol0;
  double atol1;
  double hmax;
  const char* message;
};

void PrintTo(const IllegalCase& c, std::ostream* os) { *os << c.name; }

class LsodaIllegalInput : public Lsoda, public ::testing::WithParamInterface<IllegalCase> {};

TEST_P(LsodaIllegalInput, IsRefusedWithItsMessageAndNoWork) {
  const IllegalCase& c = GetParam();
  model.f = [](double, const double* y, double* yp) {
    yp[0] = -y[0];
    yp[1] = -y[1];
  };
  Init({1.0, 2.0}, 1e-6, 1e-6);
  istate = c.istate;
  itol = c.itol;
  rtol[0] = c.rtol0;
  atol[1] = c.atol1;
  hmax = c.hmax;
  int equations = c.n;
  CapturedOutput capture;
  lsoda(sys, matrix, &equations, y.data(), &t, &tout, &tcrit, &tend, &itol, rtol.data(), atol.data(), &istate,
        sys->history.data(), ywork.data(), scratch.data(), ewt.data(), savf.data(), adams, bdf, &count, &stepCount,
        &minStep, &maxStep, &flag, &interval, &outdisc, &hmax, frozen.data(), 0, &contFlag, &contTime);
  EXPECT_EQ(istate, -3);
  EXPECT_EQ(capture.err(), c.message);
  EXPECT_TRUE(model.evaluations.empty());
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 2.0);
  EXPECT_EQ(count, 0);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, LsodaIllegalInput,
    ::testing::Values(
        IllegalCase{"IstateZero", 0, 2, 2, 1e-6, 1e-6, 1e30, "\n\nIllegal value of istate 0\n\n"},
        IllegalCase{"IstateFour", 4, 2, 2, 1e-6, 1e-6, 1e30, "\n\nIllegal value of istate 4\n\n"},
        IllegalCase{"NoEquations", 1, 0, 2, 1e-6, 1e-6, 1e30, "\n\nIllegal number of equations 0\n\n\n"},
        IllegalCase{"ItolFive", 1, 2, 5, 1e-6, 1e-6, 1e30, "\n\nIllegal itol=5\n\n"},
        IllegalCase{"NegativeAtolOfSecond", 1, 2, 2, 1e-6, -1.0, 1e30, "\n\nIllegal atol(2)=-1\n\n"},
        // With itol 1 the first atol stands for all: the second is not read.
        IllegalCase{"RtolNotANumber", 1, 2, 1, kNaN, 1e-6, 1e30, "\n\nIllegal rtol(1)=nan\n\n"},
        IllegalCase{"ZeroMaximumStep", 1, 2, 2, 1e-6, 1e-6, 0.0, "\n\nIllegal maximum step size hmax=0\n\n"},
        IllegalCase{"NegativeMaximumStep", 2, 2, 2, 1e-6, 1e-6, -0.5, "\n\nIllegal maximum step size hmax=-0.5\n\n"},
        IllegalCase{"MaximumStepNotANumber", 1, 2, 2, 1e-6, 1e-6, kNaN, "\n\nIllegal maximum step size hmax=nan\n\n"}),
    [](const ::testing::TestParamInfo<IllegalCase>& info) { return std::string(info.param.name); });

// Linear systems with known eigenvalues: y' = A y with y(0) = (1, 0), A
// symmetric with eigenvectors (1, 1) and (1, -1), so
// y = 0.5 e^(l1 t) (1, 1) + 0.5 e^(l2 t) (1, -1).
struct LinearCase {
  const char* name;
  double l1;
  double l2;
};

void PrintTo(const LinearCase& c, std::ostream* os) { *os << c.name; }

class LsodaLinear : public Lsoda, public ::testing::WithParamInterface<LinearCase> {};

TEST_P(LsodaLinear, FollowsTheClosedFormWithinTheTolerance) {
  const LinearCase c = GetParam();
  const double diagonal = 0.5 * (c.l1 + c.l2);
  const double coupling = 0.5 * (c.l1 - c.l2);
  model.f = [=](double, const double* y, double* yp) {
    yp[0] = diagonal * y[0] + coupling * y[1];
    yp[1] = coupling * y[0] + diagonal * y[1];
  };
  const double tol = 1e-8;
  Init({1.0, 0.0}, tol, tol);
  SetFinalTime(10.0);
  for (int k = 1; k <= 20; ++k) {
    const double target = 0.5 * k;
    IntegrateTo(target);
    const double a = 0.5 * std::exp(c.l1 * target);
    const double b = 0.5 * std::exp(c.l2 * target);
    EXPECT_NEAR(y[0], a + b, 20 * tol * (std::fabs(a + b) + 1)) << "t=" << target;
    EXPECT_NEAR(y[1], a - b, 20 * tol * (std::fabs(a - b) + 1)) << "t=" << target;
    istate = 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LsodaLinear,
                         ::testing::Values(LinearCase{"NonStiff", -1.0, -3.0}, LinearCase{"Stiff", -1.0, -1000.0},
                                           LinearCase{"Growing", 0.2, -0.5}),
                         [](const ::testing::TestParamInfo<LinearCase>& info) { return std::string(info.param.name); });

TEST_F(Lsoda, ScalarDecayMatchesExpAndCountsSteps) {
  model.f = Decay;
  const double tol = 1e-8;
  Init({1.0}, tol, tol);
  SetFinalTime(10.0);
  for (int k = 1; k <= 10; ++k) {
    IntegrateTo(k);
    EXPECT_NEAR(y[0], std::exp(-k), 20 * tol) << "t=" << k;
    istate = 2;
  }
  int64_t steps = 0;
  for (int64_t s : adams) steps += s;
  for (int64_t s : bdf) steps += s;
  EXPECT_EQ(steps, count);
  EXPECT_GT(count, 0);
  EXPECT_GT(maxStep, 0);
  EXPECT_LE(minStep, maxStep);
}

// Robertson's kinetics. Reference at t = 40 from the stiff test set
// (Hairer and Wanner); y3 follows from the conserved sum y1 + y2 + y3 = 1.
// At t = 4e10 the solution is on its slow manifold: y2 = 4e-6 y1 (1e4 y2 =
// 0.04 y1) and d(y1 + y2)/dt = -3e7 y2^2 give y1 = 1 / (4.8e-4 t) to about
// 1e-5, which the test set's value at 1e11 (2.0833401e-8) confirms.
TEST_F(Lsoda, RobertsonKineticsMatchesReferenceValues) {
  model.f = [](double, const double* y, double* yp) {
    yp[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    yp[2] = 3e7 * y[1] * y[1];
    yp[1] = -yp[0] - yp[2];
  };
  Init({1.0, 0.0, 0.0}, 1e-8, 1e-12);
  atol[1] = 1e-16;
  SetFinalTime(4e10);
  IntegrateTo(40.0);
  EXPECT_NEAR(y[0], 0.7158270687193, 1e-7);
  EXPECT_NEAR(y[1], 9.185534764529e-06, 1e-9);
  EXPECT_NEAR(y[2], 1.0 - 0.7158270687193 - 9.185534764529e-06, 1e-7);
  istate = 2;
  IntegrateTo(4e10);
  const double y1 = 1.0 / (4.8e-4 * 4e10);
  EXPECT_NEAR(y[0], y1, 5e-4 * y1);
  EXPECT_NEAR(y[1], 4e-6 * y1, 5e-4 * 4e-6 * y1);
  EXPECT_NEAR(y[2], 1.0 - y1, 1e-9);
  int64_t bdfSteps = 0;
  for (int64_t s : bdf) bdfSteps += s;
  EXPECT_GT(bdfSteps, 0) << "a stiff problem switches to BDF";
}

// y' = 1 from y = 0; a submodel whose branch y > 0.3 is chosen at flag 0
// wants to change in a check evaluation once y passes 0.3, reporting a
// hard (3), smooth (4) or other (5) state event.
class LsodaStateEvent : public Lsoda, public ::testing::WithParamInterface<int> {};

TEST_P(LsodaStateEvent, IsLocatedBetweenAdjacentDoubles) {
  const int kind = GetParam();
  bool above = false;
  model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
  model.submodel = [&](double, const double* y, int call, int* s) {
    if (call == 0) above = y[0] > 0.3;
    if (call == 2 && (y[0] > 0.3) != above) *s = kind;
  };
  Init({0.0}, 1e-6, 1e-6);
  tout = 1.0;
  Call();
  ASSERT_EQ(istate, 2);
  EXPECT_EQ(flag, 4);
  EXPECT_EQ(contFlag, 0);
  EXPECT_EQ(contTime, t);
  EXPECT_NEAR(t, 0.3, 1e-12);
  EXPECT_GT(y[0], 0.3);
  EXPECT_EQ(tout, 1.0);

  // The last check without the event and the first with it are neighbours,
  // and the returned time is the latter.
  double quiet = -kInf;
  double eventful = kInf;
  size_t firstEvent = model.evaluations.size();
  for (size_t i = 0; i < model.evaluations.size(); ++i) {
    const Evaluation& e = model.evaluations[i];
    if (e.callFlag != 2) continue;
    if (e.resultFlag == 2)
      quiet = std::max(quiet, e.t);
    else {
      eventful = std::min(eventful, e.t);
      if (firstEvent == model.evaluations.size()) firstEvent = i;
    }
  }
  EXPECT_EQ(eventful, t);
  EXPECT_EQ(quiet, std::nextafter(t, -kInf));

  // The first midpoint divides the failed step by 1.99999.
  ASSERT_LT(firstEvent + 1, model.evaluations.size());
  double told = 0.0;
  for (size_t i = 0; i < firstEvent; ++i)
    if (model.evaluations[i].callFlag == 2) told = model.evaluations[i].t;
  const double tn = model.evaluations[firstEvent].t;
  EXPECT_EQ(model.evaluations[firstEvent + 1].callFlag, 2);
  EXPECT_EQ(model.evaluations[firstEvent + 1].t, told + (tn - told) / 1.99999);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LsodaStateEvent, ::testing::Values(3, 4, 5));

// A hard time event at 0.25 inside a first step of 1 (y' = 1): the outputs
// due before it come first, and the call returns just after it.
TEST_F(Lsoda, HardTimeEventReturnsJustAfterItWithEarlierOutputsFirst) {
  const double te = 0.25;
  model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
  model.submodel = [&](double, const double*, int call, int*) {
    if (call == 2) RegisterTimeDiscon(&te);
  };
  Init({0.0}, 1e-6, 1e-6);
  SetTimeSteppingInitialValue(1.0);
  tout = 0.2;
  interval = 0.02;
  CapturedOutput capture;
  Call();
  ASSERT_EQ(istate, 2);
  EXPECT_EQ(flag, 4);
  EXPECT_EQ(contFlag, 0);
  EXPECT_EQ(t, std::nextafter(te, kInf));
  EXPECT_NEAR(y[0], te, 1e-12);

  const double o1 = 0.2;
  const double o2 = o1 + 0.02;
  const double o3 = o2 + 0.02;
  ASSERT_EQ(model.outputs.size(), 3u);
  const double expected[3] = {o1, o2, o3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(model.outputs[i].t, expected[i]);
    EXPECT_NEAR(model.outputs[i].y[0], expected[i], 1e-12);
    EXPECT_EQ(model.outputs[i].flag, 1);
  }
  EXPECT_EQ(tout, o3 + 0.02);
  // Just below the event nothing else happens.
  bool checkedBelow = false;
  for (const Evaluation& e : model.evaluations)
    if (e.callFlag == 2 && e.t == std::nextafter(te, -kInf)) checkedBelow = e.resultFlag == 2;
  EXPECT_TRUE(checkedBelow);
}

// A sampling submodel asks, in the check of a step from 0 to 1, for a
// sample at 0.4 (AtLocatedDiscon) and after each sample for the next one
// 0.4 later: the samples are taken at their exact times, and the outputs
// before each come first.
TEST_F(Lsoda, LateDiscontinuitiesAreSampledAtTheirTimesWithEarlierOutputsFirst) {
  double ts = 0.4;
  std::vector<double> samples;
  std::vector<size_t> outputsBeforeSample;
  model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
  model.submodel = [&](double t, const double*, int call, int*) {
    const double at = ts;
    if (AtLocatedDiscon(&at) && call == 1) {
      samples.push_back(t);
      outputsBeforeSample.push_back(model.outputs.size());
      ts += 0.4;
    }
  };
  Init({0.0}, 1e-6, 1e-6);
  sys->firstEvaluation = 0;
  SetTimeSteppingInitialValue(1.0);
  tout = 0.25;
  interval = 0.25;
  CapturedOutput capture;
  Call();
  ASSERT_EQ(istate, 2);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(tout, 1.0);
  EXPECT_EQ(samples, (std::vector<double>{0.4, 0.8}));
  EXPECT_EQ(outputsBeforeSample, (std::vector<size_t>{1, 3}));
  ASSERT_EQ(model.outputs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(model.outputs[i].t, 0.25 * (i + 1));
  EXPECT_EQ(capture.err(), "");
}

// A check after the sample reports a discontinuity that the step's own
// check did not: the warning comes once.
TEST_F(Lsoda, DiscontinuityAfterASampleIsReportedAsLateOnce) {
  const double ts = 0.4;
  bool sampled = false;
  model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
  model.submodel = [&](double, const double*, int call, int* s) {
    if (AtLocatedDiscon(&ts) && call == 1) sampled = true;
    if (call == 2 && sampled) *s = 3;
  };
  Init({0.0}, 1e-6, 1e-6);
  sys->firstEvaluation = 0;
  SetTimeSteppingInitialValue(1.0);
  tout = 2.0;
  CapturedOutput capture;
  Call();
  EXPECT_TRUE(sampled);
  EXPECT_EQ(capture.err(),
            "Be careful!\n"
            "A discontinuity has been registered too late.\n"
            "No discontinuities were registered in the step\n"
            "but one was registered after a sample was taken\n"
            "at time 0.4\n"
            "This message will only be printed once.\n");
  // The same again from a new start: silent.
  sampled = false;
  capture.clear();
  t = 0.0;
  y[0] = 0.0;
  tout = 2.0;
  istate = 1;
  flag = 1;
  Call();
  EXPECT_TRUE(sampled);
  EXPECT_EQ(capture.err(), "");
}

// A smooth target event at 0.5 and a state event (y = t crossing a level)
// in the same first step from 0 to 1: the target becomes a hard event,
// and whichever comes first ends the call, without a continuation.
struct SmoothAndStateCase {
  const char* name;
  double level;
  bool stateEventFirst;
};
void PrintTo(const SmoothAndStateCase& c, std::ostream* os) { *os << c.name; }

class LsodaSmoothTargetWithStateEvent : public Lsoda, public ::testing::WithParamInterface<SmoothAndStateCase> {};

TEST_P(LsodaSmoothTargetWithStateEvent, EndsAtTheEarlierOfTheTwo) {
  const SmoothAndStateCase c = GetParam();
  bool above = false;
  model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
  model.submodel = [&](double, const double* y, int call, int* s) {
    if (call == 0) above = y[0] > c.level;
    if (call == 2 && (y[0] > c.level) != above) *s = 3;
  };
  Init({0.0}, 1e-6, 1e-6);
  sys->targetTime = 0.5;
  const int smooth = 0;
  SetTargetTimeHard(&smooth);
  SetTimeSteppingInitialValue(1.0);
  tout = 2.0;
  tend = 0.5;
  ASSERT_EQ(RunGuarded("test", [&] { Call(); }), 0);
  ASSERT_EQ(istate, 2);
  EXPECT_EQ(flag, 4);
  EXPECT_EQ(contFlag, 0);
  if (c.stateEventFirst) {
    EXPECT_NEAR(t, c.level, 1e-12);
    EXPECT_GT(y[0], c.level);
  } else {
    EXPECT_EQ(t, std::nextafter(0.5, kInf));
  }
  EXPECT_EQ(contTime, t);
}

INSTANTIATE_TEST_SUITE_P(Cases, LsodaSmoothTargetWithStateEvent,
                         ::testing::Values(SmoothAndStateCase{"StateEventBefore", 0.3, true},
                                           SmoothAndStateCase{"StateEventAfter", 0.7, false}),
                         [](const ::testing::TestParamInfo<SmoothAndStateCase>& info) {
                           return std::string(info.param.name);
                         });

// A smooth target event alone: the call ends at the target with the state
// interpolated there, and the integration continues from the end of the
// step.
TEST_F(Lsoda, SmoothTargetEventEndsAtTheTargetWithoutRestart) {
  model.f = [](double, const double*, double* yp) { yp[0] = 1.0; };
  Init({0.0}, 1e-6, 1e-6);
  sys->targetTime = 0.5;
  const int smooth = 0;
  SetTargetTimeHard(&smooth);
  SetTimeSteppingInitialValue(1.0);
  tout = 2.0;
  tend = 0.5;
  Call();
  ASSERT_EQ(istate, 2);
  EXPECT_EQ(flag, 4);
  EXPECT_EQ(contFlag, 1);
  EXPECT_EQ(t, 0.5);
  EXPECT_NEAR(y[0], 0.5, 1e-12);
  EXPECT_EQ(contTime, GetLsodaCommon().tn);
  EXPECT_EQ(contTime, 1.0);
}

TEST_F(Lsoda, FirstSixStepsAfterAStartUseTightenedWeights) {
  // y stays 1, so the weights show which tolerances were taken.
  model.f = [](double, const double*, double* yp) { yp[0] = 0.0; };
  Init({1.0}, 1e-6, 1e-6);
  SetTimeSteppingInitialValue(0.01);
  hmax = 0.01;
  tout = 0.005;
  Call();
  ASSERT_EQ(istate, 2);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ewt[0], 1.0 / (1e-10 * 1.0 + 1e-10));
  istate = 2;
  IntegrateTo(0.1);
  ASSERT_GE(count, 7);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(ewt[0], 1.0 / (1e-6 * 1.0 + 1e-6));
}

TEST_F(Lsoda, EstimatedFirstStepIsOneOverTheRootOfTolTimesSSquaredPlusTheTimeTerm) {
  // h0 = 1 / sqrt(tol s^2 + 1 / (tol w0^2)) with s the weighted norm of f at
  // the start (weights of the first steps: both tolerances 1e-10), tol = rtol,
  // w0 = |tout|. For y0 = 1.004 the products tol (s s) and (tol s) s differ.
  model.f = Decay;
  const double y0 = 1.004;
  Init({y0}, 1e-4, 1e-4);
  tout = 1.0;
  Call();
  ASSERT_EQ(istate, 2);
  const double s = y0 * (1.0 / (1e-10 * y0 + 1e-10));
  const double tol = 1e-4;
  const double h0 = 1.0 / std::sqrt(tol * (s * s) + 1.0 / (tol * 1.0 * 1.0));
  ASSERT_GE(model.evaluations.size(), 2u);
  EXPECT_EQ(model.evaluations[0].t, 0.0);
  EXPECT_EQ(model.evaluations[1].t, h0);
}

TEST_F(Lsoda, GivenFirstStepIsCappedByTheMaximumStep) {
  model.f = Decay;
  Init({1.0}, 1e-6, 1e-6);
  SetTimeSteppingInitialValue(0.5);
  hmax = 0.01;
  tout = 1.0;
  Call();
  ASSERT_EQ(istate, 2);
  ASSERT_GE(model.evaluations.size(), 2u);
  // The first step's corrector starts at t + h0 with h0 no larger than hmax.
  EXPECT_EQ(model.evaluations[1].t, 0.01);
  EXPECT_LE(maxStep, 0.01);
}

struct WeightCase {
  const char* name;
  double rtol;
  double atol;
  double y;
  int tight;
  double weight;
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class Ewset : public ::testing::TestWithParam<WeightCase> {};

TEST_P(Ewset, WeightsFromPerComponentTolerances) {
  const WeightCase c = GetParam();
  // itol 1 still reads both tolerances per component.
  const double rtol[2] = {1.0, c.rtol};
  const double atol[2] = {1.0, c.atol};
  const double y[2] = {0.0, c.y};
  double ewt[2] = {};
  ewset(2, 1, rtol, atol, y, ewt, c.tight);
  EXPECT_DOUBLE_EQ(ewt[1], c.weight);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ewset,
                         ::testing::Values(WeightCase{"Loose", 1e-3, 1e-4, -2.0, 0, 1.0 / (1e-3 * 2.0 + 1e-4)},
                                           WeightCase{"Tightened", 1e-3, 1e-4, -2.0, 1, 1.0 / (1e-10 * 2.0 + 1e-10)},
                                           WeightCase{"AlreadyTight", 1e-12, 1e-14, 3.0, 1,
                                                      1.0 / (1e-12 * 3.0 + 1e-14)},
                                           WeightCase{"RelativeOnly", 0.0, 1e-6, 5.0, 1, 1.0 / 1e-10}),
                         [](const ::testing::TestParamInfo<WeightCase>& info) { return std::string(info.param.name); });

TEST(EwsetStops, OnNonPositiveWeightWithItsMessage) {
  ResetLsodaCommon();
  GetLsodaCommon().tn = 1.5;
  const double rtol[1] = {0.0};
  const double atol[1] = {-1.0};
  const double y[1] = {0.0};
  double ewt[1] = {};
  CapturedOutput capture;
  EXPECT_EQ(RunGuarded("test", [&] { ewset(1, 1, rtol, atol, y, ewt, 0); }), 1);
  EXPECT_EQ(capture.err(),
            "\n\nError detected in ewset at time 1.5.\n"
            "Illegal value of ewt(1)=    -1.00000000000000e+00\n\n");
}

TEST(EwsetStops, OnAStateThatIsNotANumber) {
  ResetLsodaCommon();
  const double rtol[2] = {1e-6, 1e-6};
  const double atol[2] = {1e-6, 1e-6};
  const double y[2] = {1.0, std::numeric_limits<double>::quiet_NaN()};
  double ewt[2] = {};
  CapturedOutput capture;
  EXPECT_EQ(RunGuarded("test", [&] { ewset(2, 1, rtol, atol, y, ewt, 0); }), 1);
  EXPECT_EQ(capture.err(),
            "\n\nError detected in ewset at time 0.\n"
            "Illegal value of ewt(2)=                      nan\n\n");
}

TEST_F(Lsoda, StartFromAStateThatIsNotANumberStops) {
  model.f = Decay;
  Init({std::numeric_limits<double>::quiet_NaN()}, 1e-6, 1e-6);
  CapturedOutput capture;
  EXPECT_EQ(RunGuarded("test", [&] { Call(); }), 1);
  EXPECT_EQ(capture.err(),
            "\n\nError detected in ewset at time 0.\n"
            "Illegal value of ewt(1)=                      nan\n\n");
}

}  // namespace
