// The step core and the driver's edge cases, through ddassl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dassl_fixture.h"
#include "runtime/cnumbers.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/nextnum.h"
#include "support/capture.h"

namespace {

using dassl_testing::Dassl;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void Growth(double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; }

// Runs call and gives back the stop code (0 when it did not stop).
int StopCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const FatalStop& stop) {
    return stop.code;
  }
  return 0;
}

struct EdgeCase {
  const char* name;
  std::function<void(Dassl&)> setup;
  int idid;
  double t;  // the time returned (NaN: not checked)
  const char* err;
};

class DasslEdge : public Dassl, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DasslEdge, ReturnsItsCodeWithItsText) {
  const EdgeCase& c = GetParam();
  model.g = Growth;
  Init({1.0}, {1.0}, 1e-6, 1e-6);
  c.setup(*this);
  CapturedOutput capture;
  Call();
  EXPECT_EQ(idid, c.idid);
  if (!std::isnan(c.t)) {
    EXPECT_EQ(t, c.t);
  }
  EXPECT_EQ(capture.err(), c.err);
}

const double kTooClose = 1.0 + 2.0 * std::numeric_limits<double>::epsilon();

INSTANTIATE_TEST_SUITE_P(
    Cases, DasslEdge,
    ::testing::Values(
        EdgeCase{"TEqualsTout", [](Dassl& d) { d.tout = 0.0; }, 3, 0.0, ""},
        EdgeCase{"ToutTooClose",
                 [](Dassl& d) {
                   d.t = 1.0;
                   d.tout = kTooClose;
                 },
                 3, 1.0, ""},
        EdgeCase{"ZeroTolerances",
                 [](Dassl& d) {
                   d.rtol[0] = 0;
                   d.atol[0] = 0;
                 },
                 -33, NAN, "Values of rtol and atol zero\n\n"},
        EdgeCase{"NegativeRtol", [](Dassl& d) { d.rtol[0] = -1; }, -33, NAN, "Value of rtol -ve\n\n"},
        EdgeCase{"NegativeAtol", [](Dassl& d) { d.atol[0] = -1; }, -33, NAN, "Value of atol -ve\n\n"},
        EdgeCase{"InfoNotZeroOrOne", [](Dassl& d) { d.info[2] = 2; }, -33, NAN,
                 "\n\nSome element of the info vector is 0\n\n"},
        EdgeCase{"BadMaximumOrder",
                 [](Dassl& d) {
                   d.info[8] = 1;
                   d.iwork[2] = 6;
                 },
                 -33, NAN, "\n\nIllegal value of maximum order 6\n\n"},
        EdgeCase{"BadMl",
                 [](Dassl& d) {
                   d.info[5] = 1;
                   d.iwork[0] = 1;
                 },
                 -33, NAN, "\n\nThe value of ml=1 should be between 0 and 1 inclusive\n\n"},
        EdgeCase{"ShortRealWork", [](Dassl& d) { d.lrw = 49; }, -33, NAN, "\n\nNot enough real storage space\n\n"},
        EdgeCase{"ShortIntegerWork", [](Dassl& d) { d.liw = 20; }, -33, NAN,
                 "\n\nNot enough integer storage space\n\n"},
        EdgeCase{"NegativeHmax",
                 [](Dassl& d) {
                   d.info[6] = 1;
                   d.rwork[1] = -2;
                 },
                 -33, NAN, "\n\nThe value of hmax (-2) is -ve\n\n"},
        EdgeCase{"GivenStepZero", [](Dassl& d) { d.info[7] = 1; }, -33, NAN,
                 "\n\nThe value of info[7]=1 and ho=0\n\n"},
        // The output logic only goes forward: a first call towards an
        // earlier time is refused, not answered by extrapolation.
        EdgeCase{"ToutBeforeT", [](Dassl& d) { d.tout = -1.0; }, -33, NAN,
                 "\n\nThe value of tout=-1 is less than t=0\n\n"},
        EdgeCase{"ToutNotANumber", [](Dassl& d) { d.tout = kNaN; }, -33, NAN,
                 "\n\nThe value of tout=nan is less than t=0\n\n"},
        // A first step that is not finite would be divided by 10 for ever
        // without ever passing below hmin.
        EdgeCase{"InfiniteToutWithoutDerivative",
                 [](Dassl& d) {
                   d.yp[0] = 0.0;
                   d.tout = std::numeric_limits<double>::infinity();
                 },
                 -33, NAN, "\n\nThe initial step size h0=inf is not finite\n\n"},
        EdgeCase{"InfiniteGivenStep",
                 [](Dassl& d) {
                   d.info[7] = 1;
                   d.rwork[2] = std::numeric_limits<double>::infinity();
                 },
                 -33, NAN, "\n\nThe initial step size h0=inf is not finite\n\n"},
        EdgeCase{"TstopBeforeT",
                 [](Dassl& d) {
                   d.info[3] = 1;
                   d.rwork[0] = -1;
                 },
                 -33, NAN, "\n\nThe value of info[3]=1 and tstop=-1 is less than t=0\n\n"},
        EdgeCase{"TstopReachedExactly",
                 [](Dassl& d) {
                   d.info[3] = 1;
                   d.rwork[0] = 0.5;
                 },
                 2, 0.5, ""},
        EdgeCase{"TooMuchAccuracy",
                 [](Dassl& d) {
                   d.rtol[0] = 1e-20;
                   d.atol[0] = 1e-20;
                 },
                 -2, 0.0,
                 "\n\nError detected in DASSL\n\nToo much accuracy requested for precision of machine.\n\n"
                 "Try again with a increased tolerance.\n\n"}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// The tolerances are scaled up by r = |y / wt| 100 roundoff: y = 1 and
// wt = 2e-20 give r = 5e21 roundoff.
TEST_F(Dassl, TooMuchAccuracyScalesBothTolerances) {
  model.g = Growth;
  Init({1.0}, {1.0}, 1e-20, 1e-20);
  CapturedOutput capture;
  Call();
  ASSERT_EQ(idid, -2);
  const double r = (1.0 / 2e-20) * 100.0 * std::numeric_limits<double>::epsilon();
  EXPECT_DOUBLE_EQ(rtol[0], 1e-20 * r);
  EXPECT_DOUBLE_EQ(atol[0], 1e-20 * r);
  EXPECT_EQ(info[0], -1);
}

TEST_F(Dassl, RepeatedIllegalInputStops) {
  model.g = Growth;
  Init({1.0}, {1.0}, 0.0, 0.0);
  CapturedOutput capture;
  Call();
  ASSERT_EQ(idid, -33);
  EXPECT_EQ(info[0], -1);
  EXPECT_EQ(StopCode([&] { Call(); }), 1);
  EXPECT_EQ(capture.err(), "Values of rtol and atol zero\n\n\n\nRepeated illegal input values.\n");
}

TEST_F(Dassl, UserJacobianStopsWithItsOwnText) {
  model.g = Growth;
  Init({1.0}, {1.0}, 1e-6, 1e-6);
  info[4] = 1;
  CapturedOutput capture;
  EXPECT_EQ(StopCode([&] { Call(); }), 1);
  EXPECT_NE(capture.err().find("user-supplied Jacobian"), std::string::npos);
  EXPECT_EQ(iwork[3], 1);
}

// Sizes in 64 bits: 50,000 unknowns need 2.5e9 doubles for the matrix,
// which a 32-bit product wraps.
TEST(DasslSizes, LargeSystemsAreMeasuredWithoutOverflow) {
  int n = 50000;
  std::vector<double> y(n, 0.0), yp(n, 0.0), rtol(n, 1e-6), atol(n, 1e-6), ye(n), ype(n);
  std::vector<int> flags(n, 0);
  int liw = n + 20;
  std::vector<int> iwork(liw, 0);
  int lrw = 2147483647;
  int info[15] = {};
  double rwork[40] = {};
  double t = 0, tout = 1, minStep = 0, maxStep = 0, eventTime = 0;
  int64_t bdf[5] = {};
  int idid = 0;
  CapturedOutput capture;
  ddassl(nullptr, nullptr, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(), atol.data(), &idid, rwork, &lrw,
         iwork.data(), &liw, &minStep, &maxStep, bdf, flags.data(), &eventTime, ye.data(), ype.data());
  EXPECT_EQ(idid, -33);
  EXPECT_EQ(capture.err(), "\n\nNot enough real storage space\n\n");
}

// A continuation towards a time that is not a number is refused as one
// towards an earlier time.
TEST_F(Dassl, ContinuationTowardsNotANumberIsRefused) {
  model.g = Growth;
  Init({1.0}, {1.0}, 1e-6, 1e-6);
  IntegrateTo(0.5);
  tout = kNaN;
  CapturedOutput capture;
  Call();
  EXPECT_EQ(idid, -33);
  EXPECT_EQ(t, 0.5);
  EXPECT_EQ(capture.err(), "\n\nThe value of tout=nan is less than t=0.5\n\n");
}

// The band sizes in 64 bits too: ML + MU + 1 passes 32 bits for the widest
// band of the largest system.
TEST(DasslSizes, WidestBandIsMeasuredWithoutOverflow) {
  int n = 2147483647;
  int liw = 20;
  std::vector<int> iwork(liw, 0);
  iwork[0] = n - 1;
  iwork[1] = n - 1;
  int lrw = 2147483647;
  int info[15] = {};
  info[5] = 1;
  double rwork[40] = {};
  double t = 0, tout = 1, minStep = 0, maxStep = 0, eventTime = 0;
  int64_t bdf[5] = {};
  int idid = 0;
  CapturedOutput capture;
  ddassl(nullptr, nullptr, &n, &t, nullptr, nullptr, &tout, info, nullptr, nullptr, &idid, rwork, &lrw, iwork.data(),
         &liw, &minStep, &maxStep, bdf, nullptr, &eventTime, nullptr, nullptr);
  EXPECT_EQ(idid, -33);
  EXPECT_EQ(capture.err(), "\n\nNot enough real storage space\n\n");
}

// A residual that is not a number while poisoned: every corrector fails
// with a regular matrix; each return has X unchanged and h a tenth.
TEST_F(Dassl, TwoCorrectorFailuresReturnWithAHundredthOfTheStep) {
  bool poisoned = true;
  model.g = [&](double, const double*, const double* yp, double* g) { g[0] = poisoned ? kNaN : yp[0] - 1.0; };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  info[2] = 1;
  info[7] = 1;
  const double h0 = 0.01;
  rwork[2] = h0;
  Call();
  ASSERT_EQ(idid, 1);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(rwork[2], h0 / 10);
  info[0] = 1;
  Call();
  ASSERT_EQ(idid, 1);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(rwork[2], h0 / 10 / 10);
  EXPECT_EQ(iwork[14], 2);
  EXPECT_EQ(iwork[10], 0);
  poisoned = false;
  Call();
  ASSERT_EQ(idid, 1);
  EXPECT_EQ(t, h0 / 100);
  EXPECT_NEAR(y[0], t, 1e-15);
}

// The second row does not depend on the second unknown or its derivative:
// every matrix is singular, and the third one ends the step.
TEST_F(Dassl, ThreeSingularMatricesEndTheStep) {
  model.g = [](double t, const double* y, const double* yp, double* g) {
    g[0] = yp[0] - 1.0;
    g[1] = y[0] - t;
  };
  Init({0.0, 0.0}, {1.0, 0.0}, 1e-6, 1e-6);
  info[7] = 1;
  rwork[2] = 0.01;
  CapturedOutput capture;
  Call();
  EXPECT_EQ(idid, -8);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(info[0], -1);
  EXPECT_EQ(capture.err(),
            "\n\nError detected in DASSL\n\n"
            "At t=0 and step size h=0.00015625 the Jacobian matrix is repeatedly singular\n"
            "This means the equations being solved are badly conditioned.\n"
            "A system of differential algebraic equations is being solved\n"
            "and such systems do not always have a solution.\n"
            "Check the parameters of the submodels.\n"
            "If you have just added a new submodel, check the code.\n\n");
}

// y' = t^2 lets the order climb; then the derivative jumps by 1000 for
// any step from where the last one ended, so the step fails its error test
// repeatedly: the third failure restarts at order 1.
TEST_F(Dassl, ThirdErrorTestFailureRestartsAtOrderOne) {
  bool armed = false;
  double from = 0;
  model.g = [&](double t, const double*, const double* yp, double* g) {
    g[0] = yp[0] - t * t - (armed && t > from + 1e-9 ? 1000.0 : 0.0);
  };
  Init({0.0}, {0.0}, 1e-6, 1e-6);
  info[2] = 1;
  tout = 10.0;
  while (iwork[6] < 3 && t < 5.0) {
    Call();
    ASSERT_EQ(idid, 1);
    info[0] = 1;
  }
  ASSERT_GE(iwork[6], 3);
  const int failuresBefore = iwork[13];
  armed = true;
  from = t;
  Call();
  ASSERT_EQ(idid, 1);
  EXPECT_GE(iwork[13] - failuresBefore, 3);
  EXPECT_EQ(iwork[6], 1);
}

// The corrector fails at every try, h falls by ten per return, and the
// step ends with -7 once h is below hmin = 4 roundoff max(|t|, |tout|): the
// step size has fallen to zero in the resolution of the time. (Taken on
// down to h = 0, the driver's test t + 1000 h = t would end every such run
// with -11 first, "step unacceptably small", and neither -7 report would
// ever be given.) Either from a panic-step request at every evaluation, with
// its report, or from a Newton iteration that never converges.
struct CorrectorFailureCase {
  const char* name;
  double t0;
  bool panic;
};

class DasslCorrectorFailure : public Dassl, public ::testing::WithParamInterface<CorrectorFailureCase> {};

TEST_P(DasslCorrectorFailure, EndsWithMinusSevenOnceTheStepIsBelowHmin) {
  const CorrectorFailureCase& c = GetParam();
  int evaluations = 0;
  if (c.panic) {
    model.g = [](double, const double*, const double* yp, double* g) {
      g[0] = yp[0] - 1.0;
      RequestPanicStep();
    };
  } else {
    // A residual that jumps from one corrector evaluation to the next by
    // 2 / h (h = t - t0, the step tried): each Newton correction (h times
    // the residual, about 1 against weights of 1e-6) undoes the last, and no
    // iteration converges. The evaluations that form the iteration matrix
    // keep the last jump: the matrix is that of G = y' - 1.
    model.g = [&, jump = 0.0](double t, const double*, const double* yp, double* g) mutable {
      const double h = t - c.t0;
      if (!GetJacobianEvaluation()) jump = (++evaluations % 2 ? 1.0 : -1.0) / h;
      g[0] = yp[0] - 1.0 + jump;
    };
  }
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  t = c.t0;
  info[2] = 1;
  tout = c.t0 + 1.0;
  CapturedOutput capture;
  int returns = 0;
  double h0 = 0;
  while (returns < 100) {
    Call();
    if (returns == 0) h0 = 10 * rwork[2];
    ++returns;
    if (idid != 1) break;
    EXPECT_EQ(t, c.t0);
    info[0] = 1;
  }
  ASSERT_EQ(idid, -7) << capture.err();
  const double hmin = 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(c.t0), std::fabs(tout));
  EXPECT_LT(rwork[2], hmin);
  EXPECT_GE(rwork[2], hmin / 10);
  EXPECT_LE(returns, std::log10(h0 / hmin) + 1);
  const std::string& err = capture.err();
  if (c.panic) {
    EXPECT_NE(err.find(FormatC("at t=%g.\nThe integrator indicates that there is a problem with panic step "
                               "reductions.\n\n",
                               c.t0)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(FormatC("Currently the step size used is %g.\n\n", rwork[2])), std::string::npos);
  } else {
    EXPECT_EQ(err, FormatC("\n\nError detected in DASSL\n\nAt t=%g and step size h=%g the corrector has failed to "
                           "converge repeatedly.\n\n",
                           c.t0, rwork[2]));
  }

  // Called again without a restart: the run ends.
  capture.clear();
  EXPECT_EQ(StopCode([&] { Call(); }), 1);
  EXPECT_EQ(capture.err(),
            "\n\nError detected in DASSL\n\nThe last step terminated with idid = -7\n\nRun terminating\n\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DasslCorrectorFailure,
                         ::testing::Values(CorrectorFailureCase{"PanicFromZero", 0.0, true},
                                           CorrectorFailureCase{"PanicFromFive", 5.0, true},
                                           CorrectorFailureCase{"PanicFromMinusThree", -3.0, true},
                                           CorrectorFailureCase{"NoConvergenceFromZero", 0.0, false},
                                           CorrectorFailureCase{"NoConvergenceFromFive", 5.0, false}),
                         [](const ::testing::TestParamInfo<CorrectorFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The steps since the last restart are counted for the whole process: a
// long run without discontinuities still checks every step.
TEST_F(Dassl, ChecksGoOnAfterTheStepCountPassesItsRange) {
  model.g = Growth;
  model.submodel = [](double, const double* y, int call, int* s) {
    if (call == 2 && y[0] > 1.5) *s = 4;
  };
  Init({1.0}, {1.0}, 1e-6, 1e-6);
  GetDasslWork().stepsSinceRestart = std::numeric_limits<int>::max();
  tout = 3.0;
  Call();
  EXPECT_EQ(idid, 4);
  EXPECT_GT(t, 0.5);
}

// A discontinuity reported on the second step after each of 20 restarts
// stops the run with the report.
TEST_F(Dassl, TwentyConsecutiveRestartsStopTheRun) {
  model.g = Growth;
  model.submodel = [](double, const double*, int call, int* s) {
    if (call == 2) *s = 4;
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  SetMaxConsecutiveRestarts(20);
  tout = 1e6;
  CapturedOutput capture;
  int restarts = 0;
  const int code = StopCode([&] {
    for (;;) {
      info[0] = 0;
      Call();
      ASSERT_EQ(idid, 4);
      ++restarts;
      yp[0] = 1.0;
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(restarts, 19);
  EXPECT_EQ(capture.err().rfind("\n\nThere have been 20 consecutive restarts.\n", 0), 0u) << capture.err();
  EXPECT_EQ(GetDasslWork().consecutiveRestarts, 20);
}

// A discontinuity found later than the second step resets the count.
TEST_F(Dassl, ALaterDiscontinuityResetsTheRestartCount) {
  int checks = 0;
  model.g = Growth;
  model.submodel = [&](double, const double*, int call, int* s) {
    if (call == 2 && ++checks % 3 != 2) *s = 4;
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  SetMaxConsecutiveRestarts(3);
  tout = 1e6;
  for (int k = 0; k < 10; ++k) {
    info[0] = 0;
    Call();
    ASSERT_EQ(idid, 4);
    yp[0] = 1.0;
    EXPECT_LE(GetDasslWork().consecutiveRestarts, 2);
  }
}

// The time event of the other tests, reached by a call whose tout is
// beyond it, returns without taking a step.
TEST_F(Dassl, PendingEventIsReturnedWithoutAStep) {
  const double te = 0.25;
  model.g = Growth;
  model.submodel = [&](double, const double*, int call, int*) {
    if (call == 2) RegisterTimeDiscon(&te);
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  tout = 0.2;
  for (;;) {
    Call();
    ASSERT_EQ(idid, 3);
    info[0] = 1;
    if (iwork[liw - 1] == 1) break;
    tout += 0.0001;
    ASSERT_LT(tout, te);
  }
  const int steps = iwork[10];
  const int evaluations = static_cast<int>(model.evaluations.size());
  tout = 1.0;
  Call();
  EXPECT_EQ(idid, 4);
  EXPECT_EQ(iwork[10], steps);
  EXPECT_EQ(static_cast<int>(model.evaluations.size()), evaluations);
  EXPECT_EQ(t, std::nextafter(te, 2.0));
  EXPECT_EQ(eventTime, te);
  EXPECT_NEAR(yEvent[0], te, 1e-12);
}

// In the assignment mode a check evaluates a copy of y with call flag 0;
// when the model assigned a changed value it comes back as 3.
TEST_F(Dassl, AssignmentModeEvaluatesACopyAndReportsAnAssignment) {
  double var = 0;
  int flagSeen = -1;
  model.g = [&](double, const double* v, const double* vp, double* g) {
    g[0] = vp[0] - 1.0;
    AssignIfChanged(&var, v[0] > 0.5 ? 1.0 : 0.0);
  };
  model.submodel = [&](double, const double*, int call, int*) { flagSeen = call; };
  Init({1.0}, {1.0}, 1e-6, 1e-6);
  SetDasslAssignmentMode(1);
  std::vector<double> delta(1);
  int flag = 2;
  evalfunc(sys, 0.0, y.data(), yp.data(), delta.data(), &flag);
  EXPECT_EQ(flagSeen, 0);
  EXPECT_EQ(flag, 3);
  EXPECT_EQ(var, 1.0);
  EXPECT_EQ(y[0], 1.0);
  // Nothing assigned: the flag stays.
  flag = 2;
  evalfunc(sys, 0.0, y.data(), yp.data(), delta.data(), &flag);
  EXPECT_EQ(flag, 2);
  // Flags 0 and 5 go to the model as they are.
  flag = 5;
  evalfunc(sys, 0.0, y.data(), yp.data(), delta.data(), &flag);
  EXPECT_EQ(flagSeen, 5);
  SetDasslAssignmentMode(0);
}

// A check after a sample reports a discontinuity that the step's own check
// did not: the warning comes once in the process.
TEST_F(Dassl, DiscontinuityAfterASampleIsReportedAsLateOnce) {
  double ts = 0.4;
  bool sampled = false;
  model.g = Growth;
  model.submodel = [&](double, const double*, int call, int* s) {
    const double at = ts;
    if (AtLocatedDiscon(&at) && call == 1) {
      sampled = true;
      ts += 0.4;
    }
    if (call == 2 && sampled) *s = 3;
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  sys->firstEvaluation = 0;
  SetCommunicationInterval(10.0);
  CapturedOutput capture;
  tout = 10.0;
  info[2] = 1;
  while (!sampled && t < 5.0) {
    Call();
    ASSERT_GT(idid, 0);
    info[0] = 1;
  }
  ASSERT_TRUE(sampled);
  EXPECT_EQ(capture.err(),
            "Be careful!\nA discontinuity has been registered too late.\nNo discontinuities were registered in the step\n"
            "but one was registered after a sample was taken\nat time 0.4\nThis message will only be printed once.\n");
  EXPECT_EQ(GetDasslWork().lateWarnings, 1);
}

// An interrupt ends the call after the step, as after an error but
// without a message.
TEST_F(Dassl, InterruptEndsTheCallQuietly) {
  model.g = [&](double t, const double*, const double* yp, double* g) {
    g[0] = yp[0] - 1.0;
    if (t > 0.01) sys->interruptFlag = 1;
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  CapturedOutput capture;
  Call();
  EXPECT_EQ(info[0], -1);
  EXPECT_EQ(t, GetDasslWork().tn);
  EXPECT_GT(t, 0.01);
  EXPECT_LT(t, 1.0);
  EXPECT_EQ(rwork[3], t);
  EXPECT_EQ(capture.err(), "");
}

}  // namespace
