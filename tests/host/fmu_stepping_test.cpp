// End to end: communication steps as real hosts make them (many small ones
// with or without a stop time, time sums that round), the set-up's
// tolerance, fresh instances in one loaded library, fixed settings, outputs
// in initialisation mode and what reaches the logger and the host's
// standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "host/fmuhost.h"
#include "host/fmutest.h"

namespace {

constexpr fmi2ValueReference kValueBefore = 3u << 27;
constexpr fmi2ValueReference kStatistics = (4u << 27) + 3;
constexpr fmi2ValueReference kMaxStep = 4u << 27;

class FmuStepping : public FmuTest {
 protected:
  // The number the run statistics give on the line that starts with the
  // label (logged at termination with statistics and logging on).
  long long Statistic(const std::string& label) const {
    for (const LogRecord& r : fmu->log()) {
      const size_t at = r.message.find(label);
      if (at != std::string::npos) return std::atoll(r.message.c_str() + at + label.size());
    }
    return -1;
  }
  double LastTime(fmi2Component c) {
    double t = -1;
    EXPECT_EQ(fmu->fmi().GetRealStatus(c, fmi2LastSuccessfulTime, &t), fmi2OK);
    return t;
  }
  void AskForStatistics(fmi2Component c) {
    const fmi2Integer on = 1;
    ASSERT_EQ(fmu->fmi().SetInteger(c, &kStatistics, 1, &on), fmi2OK);
  }
};

// 10^5 communication steps of 0.001 with no stop time, across the step at
// t = 2: the output is right at every point, and the integrator's work per
// communication step stays bounded (a constant model needs next to none;
// the fault made it grow with the time since the event).
TEST_F(FmuStepping, ManySmallStepsWithoutAStopTimeStayBounded) {
  fmi2Component c = Instantiate(true);
  ASSERT_NE(c, nullptr);
  AskForStatistics(c);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
  constexpr int kSteps = 100000;
  int wrong = 0;
  for (int k = 0; k < kSteps; ++k) {
    const double t = k * 0.001;
    ASSERT_EQ(fmu->fmi().DoStep(c, t, (k + 1) * 0.001 - t, fmi2True), fmi2OK) << "t = " << t;
    const double end = LastTime(c);
    // The output switches just after the step time: at 2 itself it is the
    // value before.
    const double expected = end > 2.0 ? 2000.0 : 0.0;
    if (Output(c) != expected && ++wrong <= 5) ADD_FAILURE() << "T_vorn(" << end << ") = " << Output(c);
    if (k % 1000 == 0) fmu->log().clear();
  }
  EXPECT_EQ(wrong, 0);
  fmu->log().clear();
  ASSERT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  const long long steps = Statistic("Total number of successful steps");
  const long long evaluations = Statistic("Number of function evaluations");
  ASSERT_GE(steps, 1) << LogText();
  EXPECT_LE(steps, 2LL * kSteps);
  EXPECT_LE(evaluations, 12LL * kSteps);
  fmu->fmi().FreeInstance(c);
}

// The same with a far stop time and a small maximum step, which made every
// step cost more and more.
TEST_F(FmuStepping, ManySmallStepsWithAFarStopTimeAndASmallMaximumStep) {
  fmi2Component c = Instantiate(true);
  ASSERT_NE(c, nullptr);
  AskForStatistics(c);
  const double maxStep = 0.01;
  ASSERT_EQ(fmu->fmi().SetReal(c, &kMaxStep, 1, &maxStep), fmi2OK);
  Initialise(c, 1e9);
  constexpr int kSteps = 10000;
  for (int k = 0; k < kSteps; ++k) {
    const double t = k * 0.001;
    ASSERT_EQ(fmu->fmi().DoStep(c, t, (k + 1) * 0.001 - t, fmi2True), fmi2OK) << "t = " << t;
    ASSERT_EQ(Output(c), LastTime(c) > 2.0 ? 2000.0 : 0.0) << "t = " << LastTime(c);
    if (k % 1000 == 0) fmu->log().clear();
  }
  fmu->log().clear();
  ASSERT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  const long long steps = Statistic("Total number of successful steps");
  ASSERT_GE(steps, 1) << LogText();
  // 10 s at a maximum step of 0.01 need 1000 steps; a few per restart more.
  EXPECT_LE(steps, 2LL * kSteps);
  fmu->fmi().FreeInstance(c);
}

// A host that adds 0.1 thirty times ends its last step at
// 3.0000000000000013, one that takes the start plus n steps of 0.05 from 0.7
// at 3.1500000000000004: the last step ends on the stop time, with OK.
TEST_F(FmuStepping, StepsThatRoundPastTheStopTimeEndOnIt) {
  struct Case {
    double start, stop, step;
    int steps;
    bool summed;  // t += h, else t = start + n h
  };
  for (const Case& k : {Case{0.0, 3.0, 0.1, 30, true}, Case{0.7, 3.15, 0.05, 49, false}}) {
    SCOPED_TRACE(testing::Message() << "start " << k.start << " stop " << k.stop);
    fmu->log().clear();
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, k.start, fmi2True, k.stop), fmi2OK);
    ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
    double t = k.start;
    for (int i = 0; i < k.steps; ++i) {
      EXPECT_LE(t, k.stop);
      ASSERT_EQ(fmu->fmi().DoStep(c, t, k.step, fmi2True), fmi2OK) << "step " << i << " at " << t << "\n" << LogText();
      if (i + 1 == k.steps) {
        EXPECT_GT(t + k.step, k.stop) << "meant to round past the stop time";
      }
      t = k.summed ? t + k.step : k.start + (i + 1) * k.step;
    }
    EXPECT_EQ(LastTime(c), k.stop);
    fmi2Boolean terminated = -1;
    ASSERT_EQ(fmu->fmi().GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2False);
    EXPECT_FALSE(Logged(1, "stepping", "Going beyond the final time")) << LogText();
    EXPECT_EQ(Output(c), 2000.0);
    Release(c);
  }
}

// A step that really goes beyond the stop time keeps its clipping.
TEST_F(FmuStepping, StepsBeyondTheStopTimeAreStillClipped) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  Initialise(c, 3.0);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 2.9, fmi2True), fmi2OK);
  EXPECT_EQ(fmu->fmi().DoStep(c, 2.9, 0.1 + 1e-12, fmi2True), fmi2Discard);
  EXPECT_EQ(LastTime(c), 3.0);
  Release(c);
}

// A communication point is the current time up to rounding; the tolerance
// of the set-up does not widen it.
TEST_F(FmuStepping, CommunicationPointsMatchUpToRoundingOnly) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2True, 0.5, 0, fmi2True, 10), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 0.3, fmi2True), fmi2OK);
  EXPECT_EQ(fmu->fmi().DoStep(c, 0.4, 0.1, fmi2True), fmi2Error) << "0.1 away at a tolerance of 0.5";
  EXPECT_EQ(fmu->fmi().DoStep(c, 0.1 + 0.2, 0.2, fmi2True), fmi2OK) << "0.30000000000000004 is 0.3";
  Release(c);
}

// The tolerance of the set-up must be a relative tolerance: above 0, below
// 1, a number.
TEST_F(FmuStepping, SetupRefusesToleranceOutsideZeroToOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double tolerance;
    const char* shown;
  };
  for (const Case& k : {Case{0, "0"}, Case{-1, "-1"}, Case{nan, "nan"}, Case{1, "1"}, Case{DBL_MAX, "1.79769e+308"},
                        Case{inf, "inf"}}) {
    SCOPED_TRACE(k.shown);
    fmu->log().clear();
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(fmu->fmi().SetupExperiment(c, fmi2True, k.tolerance, 0, fmi2True, 1), fmi2Error);
    EXPECT_TRUE(LoggedExactly(3, "error",
                              std::string("vorn_FMU_fmi2SetupExperiment: the tolerance (") + k.shown +
                                  ") must be a number above 0 and below 1"))
        << LogText();
    double kept = 0;
    ASSERT_EQ(fmu->fmi().GetReal(c, &kTolerance, 1, &kept), fmi2OK);
    EXPECT_EQ(kept, 1e-7) << "the refused value is not kept";
    // An undefined tolerance is not looked at.
    EXPECT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, k.tolerance, 0, fmi2True, 1), fmi2OK);
    Release(c);
  }
}

// Two instances one after the other in one loaded library: the second
// starts from the model description's start values, not from the first's
// settings, and integrates at its own tolerance.
TEST_F(FmuStepping, EachInstanceStartsFromTheStartValues) {
  struct Run {
    double output25 = -1, output55 = -1, stepTime = -1;
    long long steps = -1, evaluations = -1;
  };
  auto run = [&](bool changed, bool tolerance) {
    Run r;
    fmu->log().clear();
    fmi2Component c = Instantiate(true);
    EXPECT_NE(c, nullptr);
    EXPECT_FALSE(Logged(1, "model", "ReadGlobalParamFile")) << "no global-parameter file is read";
    AskForStatistics(c);
    EXPECT_EQ(fmu->fmi().GetReal(c, &kStepTime, 1, &r.stepTime), fmi2OK);
    if (changed) {
      const double five = 5;
      EXPECT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &five), fmi2OK);
    }
    EXPECT_EQ(fmu->fmi().SetupExperiment(c, tolerance ? fmi2True : fmi2False, 1e-3, 0, fmi2True, 6), fmi2OK);
    EXPECT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
    for (int k = 0; k < 12; ++k) {
      EXPECT_EQ(fmu->fmi().DoStep(c, 0.5 * k, 0.5, fmi2True), fmi2OK);
      if (k == 4) r.output25 = Output(c);
      if (k == 10) r.output55 = Output(c);
    }
    fmu->log().clear();
    EXPECT_EQ(fmu->fmi().Terminate(c), fmi2OK);
    r.steps = Statistic("Total number of successful steps");
    r.evaluations = Statistic("Number of function evaluations");
    fmu->fmi().FreeInstance(c);
    return r;
  };
  const Run defaults = run(false, false);
  const Run first = run(true, true);
  const Run second = run(false, false);
  EXPECT_EQ(defaults.stepTime, 2.0);
  EXPECT_EQ(first.output25, 0.0);
  EXPECT_EQ(first.output55, 2000.0);
  EXPECT_EQ(second.stepTime, 2.0) << "the first instance's step time was kept";
  EXPECT_EQ(second.output25, 2000.0);
  // The tolerance shows in the integrator's work: the first run's differs,
  // the second's is that of a first instance with the defaults.
  ASSERT_GE(defaults.steps, 1);
  EXPECT_NE(first.steps * 1000000 + first.evaluations, defaults.steps * 1000000 + defaults.evaluations);
  EXPECT_EQ(second.steps, defaults.steps);
  EXPECT_EQ(second.evaluations, defaults.evaluations);
  // A later instance's own tolerance governs it.
  const Run again = run(true, true);
  EXPECT_EQ(again.steps, first.steps);
  EXPECT_EQ(again.evaluations, first.evaluations);
}

// The solver settings are fixed: set while stepping they are refused, by
// name.
TEST_F(FmuStepping, FixedSettingsAreRefusedWhileStepping) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  Initialise(c, 10);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 0.5, fmi2True), fmi2OK);
  const double tolerance = 1e-3;
  EXPECT_EQ(fmu->fmi().SetReal(c, &kTolerance, 1, &tolerance), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "solver.tolerance")) << LogText();
  const fmi2Integer statistics = 1;
  EXPECT_EQ(fmu->fmi().SetInteger(c, &kStatistics, 1, &statistics), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "solver.statistics")) << LogText();
  double kept = 0;
  ASSERT_EQ(fmu->fmi().GetReal(c, &kTolerance, 1, &kept), fmi2OK);
  EXPECT_EQ(kept, 1e-7);
  // Tunable parameters are still set.
  const double later = 5;
  EXPECT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &later), fmi2OK);
  Release(c);
}

// An output read in initialisation mode is the model's value at the start
// time from the values set so far.
TEST_F(FmuStepping, OutputsInInitialisationModeAreTheStartValues) {
  struct Case {
    double start, before, stepTime, expected;
  };
  for (const Case& k : {Case{0, 5, 2, 5}, Case{3, 5, 2, 2000}, Case{0, 0, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << "start " << k.start << " before " << k.before);
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu->fmi().SetReal(c, &kValueBefore, 1, &k.before), fmi2OK);
    ASSERT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &k.stepTime), fmi2OK);
    ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, k.start, fmi2True, k.start + 1), fmi2OK);
    ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(Output(c), k.expected) << LogText();
    ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(Output(c), k.expected);
    ASSERT_EQ(fmu->fmi().DoStep(c, k.start, 0.5, fmi2True), fmi2OK);
    EXPECT_EQ(Output(c), k.expected);
    Release(c);
  }
}

// Runtime text never reaches the host's standard output: a host that
// writes its results there gets only its results.
TEST_F(FmuStepping, HostStandardOutputHoldsOnlyTheResults) {
  const std::string command = std::string("'") + KIV_HOST_PATH + "' '" + KIV_FMU_PATH + "' --stop 3 --step 0.5 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) lines.push_back(line);
  EXPECT_EQ(pclose(pipe), 0);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "time,T_vorn\n");
  for (size_t i = 1; i < lines.size(); ++i) {
    double t = -1, v = -1;
    EXPECT_EQ(std::sscanf(lines[i].c_str(), "%lf,%lf", &t, &v), 2) << lines[i];
    EXPECT_EQ(t, 0.5 * static_cast<double>(i - 1));
  }
}

// Every text the slave or the runtime passes to the logger has its "#"
// doubled; the sentence about the maximum step arrives whole.
TEST_F(FmuStepping, LoggedTextsDoubleEveryHash) {
  const std::string dir = fmu->directory() + "/with#hash";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  fmi2Component c = Instantiate(true, ("file://" + dir).c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(LoggedExactly(0, "debug",
                            "vorn_FMU_fmi2Instantiate: successfully instantiated. Corvane working directory set to " +
                                fmu->directory() + "/with##hash"))
      << LogText();
  for (const LogRecord& r : fmu->log()) EXPECT_EQ(r.message.find("with#hash"), std::string::npos) << r.message;
  Initialise(c, 1);
  EXPECT_TRUE(LoggedExactly(1, "model",
                            "Since the model has no state variable,\nthe maximum time step has been reduced to 1s.\n"))
      << LogText();
  Release(c);
}

// The first system of the process is created with the logger in place: its
// creation notice reaches the logger (standard output text, so with
// logging on), never the host's own standard output.
TEST_F(FmuStepping, CreationNoticeReachesTheLogger) {
  fmi2Component c = Instantiate(true);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(LoggedExactly(0, "model", "Instantiating a system with 1 unknowns.\n")) << LogText();
  Release(c);
}

}  // namespace
