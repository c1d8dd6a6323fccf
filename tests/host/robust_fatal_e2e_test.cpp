// Fatal stops in the middle of a communication step, through the built
// archive: the host gets Fatal, frees the instance, and a new instance runs
// the standard experiment with the right outputs. Under the sanitizers these
// also show that nothing touched the runtime records the stop released.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/fmuhost.h"

namespace {

using fmihost::Fmu;
using fmihost::LogRecord;

constexpr fmi2ValueReference kTolerance = (4u << 27) + 1;
constexpr fmi2ValueReference kStepLimit = (4u << 27) + 5;
constexpr fmi2ValueReference kFixedStep = (4u << 27) + 2;
constexpr fmi2ValueReference kRunType = (4u << 27) + 4;

class FatalStep : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    fmu = Fmu::Open(KIV_FMU_PATH, error);
    ASSERT_NE(fmu, nullptr) << error;
  }
  fmi2Component Instantiate() {
    return fmu->fmi().Instantiate("inst", fmi2CoSimulation, fmu->description().guid.c_str(),
                                  fmu->resourceLocation().c_str(), fmu->callbacks(), fmi2False, fmi2False);
  }
  bool LoggedExactly(int status, const std::string& category, const std::string& text) const {
    for (const LogRecord& r : fmu->log())
      if (r.status == status && r.category == category && r.message == text) return true;
    return false;
  }
  std::string LogText() const {
    std::string s;
    for (const LogRecord& r : fmu->log()) s += std::to_string(r.status) + "|" + r.category + "|" + r.message + "\n";
    return s;
  }
  // The standard experiment on a fresh instance: the step of 2000 at t = 2
  // (the model's default step time) is seen from 2 on.
  void ExpectSecondLifecycleRight() {
    fmu->log().clear();
    fmihost::RunOptions o;
    o.stopTime = 4;
    o.stepSize = 0.5;
    const fmihost::RunResult r = fmihost::RunSimulation(*fmu, o);
    ASSERT_TRUE(r.ok) << r.error << "\n" << LogText();
    ASSERT_EQ(r.rows.size(), 9u);
    for (size_t k = 0; k < r.rows.size(); ++k) {
      const double t = 0.5 * static_cast<double>(k);
      EXPECT_EQ(r.rows[k][0], t);
      EXPECT_EQ(r.rows[k][1], t > 2.0 ? 2000.0 : 0.0) << "t = " << t;
    }
  }
  std::unique_ptr<Fmu> fmu;
};

// A tolerance of 0 is an accuracy the integrator would refuse in the first
// step, as a fatal stop: it is refused where it is set, and the run goes on
// with the tolerance it had.
TEST_F(FatalStep, ZeroToleranceThroughItsSettingRefused) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  const double zero = 0;
  EXPECT_EQ(fmu->fmi().SetReal(c, &kTolerance, 1, &zero), fmi2Error);
  EXPECT_TRUE(LoggedExactly(3, "error",
                            "vorn_FMU_fmi2SetReal: the value 0 of solver.tolerance is out of range (above 0 and "
                            "below 1)"))
      << LogText();
  double now = 0;
  ASSERT_EQ(fmu->fmi().GetReal(c, &kTolerance, 1, &now), fmi2OK);
  EXPECT_EQ(now, 1e-7);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, 10), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK) << LogText();
  EXPECT_EQ(fmu->fmi().DoStep(c, 0, 1, fmi2True), fmi2OK) << LogText();
  fmu->fmi().FreeInstance(c);
  ExpectSecondLifecycleRight();
}

// Steps far below the resolution of the times involved.
TEST_F(FatalStep, SubnormalStepsBeforeATinyStopTime) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1e-300), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK) << LogText();
  ASSERT_EQ(fmu->fmi().DoStep(c, 0, 5e-324, fmi2True), fmi2OK) << LogText();
  EXPECT_EQ(fmu->fmi().DoStep(c, 5e-324, 2, fmi2True), fmi2Fatal);
  EXPECT_TRUE(LoggedExactly(4, "error", "vorn_FMU_fmi2DoStep failed at 0.000000")) << LogText();
  fmu->fmi().FreeInstance(c);
  ExpectSecondLifecycleRight();
}

// Fixed steps the time cannot take, through their setting and a fixed-step
// run type. The smallest double from 0: a communication step of 2 would
// take 4e323 steps (and one of 1 took 5 s at 1e-7); it fails at once with
// the reason instead of never returning. 1e-17 cannot move the start time
// 1: the set-up refuses it. Either way a new instance then runs right.
struct TinyFixedStepCase {
  const char* name;
  double start, step;
  fmi2Status exitStatus, stepStatus;
  const char* modelText;  // the runtime's reason, a Warning of category "model"
  int status;             // and the call's report
  const char* report;
};

class FatalFixedStep : public FatalStep, public ::testing::WithParamInterface<TinyFixedStepCase> {};

TEST_P(FatalFixedStep, FailsWithTheReasonInsteadOfSteppingWithoutEnd) {
  const TinyFixedStepCase& k = GetParam();
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  const fmi2Integer fixedRun = 0x20;
  ASSERT_EQ(fmu->fmi().SetReal(c, &kFixedStep, 1, &k.step), fmi2OK);
  ASSERT_EQ(fmu->fmi().SetInteger(c, &kRunType, 1, &fixedRun), fmi2OK);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, k.start, fmi2True, 10), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), k.exitStatus) << LogText();
  if (k.exitStatus == fmi2OK) {
    EXPECT_EQ(fmu->fmi().DoStep(c, k.start, 2, fmi2True), k.stepStatus);
  }
  EXPECT_TRUE(LoggedExactly(1, "model", k.modelText)) << LogText();
  EXPECT_TRUE(LoggedExactly(k.status, "error", k.report)) << LogText();
  fmu->fmi().FreeInstance(c);
  ExpectSecondLifecycleRight();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FatalFixedStep,
    ::testing::Values(
        TinyFixedStepCase{"SmallestDoubleFailsTheStep", 0, 5e-324, fmi2OK, fmi2Fatal,
                          "KIVOutputs> The fixed step 4.94066e-324 needs more than 2147483647 steps from t=0 to t=2\n\n",
                          4, "vorn_FMU_fmi2DoStep failed at 0.000000"},
        TinyFixedStepCase{"BelowTheStartResolutionRefusedAtSetUp", 1, 1e-17, fmi2Error, fmi2OK,
                          "The fixed step 1e-17 is out of range (a finite number, and when positive one that "
                          "advances the start time 1) - exit!",
                          3, "vorn_FMU_fmi2ExitInitializationMode: error during fixed step solver setup"}),
    [](const ::testing::TestParamInfo<TinyFixedStepCase>& info) { return std::string(info.param.name); });

// A step-limit setting whose effect on the stabilizing options no int can
// hold is refused where it is set; the run then goes on with the old one.
TEST_F(FatalStep, StepLimitExtremeRefused) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  fmi2Integer before = -1;
  ASSERT_EQ(fmu->fmi().GetInteger(c, &kStepLimit, 1, &before), fmi2OK);
  for (const fmi2Integer extreme : {-1191174908, 536870912, -536870913, 2147483647}) {
    EXPECT_EQ(fmu->fmi().SetInteger(c, &kStepLimit, 1, &extreme), fmi2Error) << extreme;
    fmi2Integer now = -1;
    ASSERT_EQ(fmu->fmi().GetInteger(c, &kStepLimit, 1, &now), fmi2OK);
    EXPECT_EQ(now, before);
  }
  EXPECT_TRUE(LoggedExactly(3, "error",
                            "vorn_FMU_fmi2SetInteger: the step-limit flag -1191174908 is out of range "
                            "(-536870912 to 536870911)"))
      << LogText();
  fmu->fmi().FreeInstance(c);
  ExpectSecondLifecycleRight();
}

// A release without termination keeps the runtime system for the next
// instance; its run, like the first, asks for no results file and makes none.
TEST_F(FatalStep, RunOnAKeptSystemMakesNoResultsFile) {
  const std::string results = fmu->directory() + "/resources/vorn_FMU_.results";
  for (int run = 0; run < 2; ++run) {
    fmi2Component c = Instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, 4), fmi2OK);
    ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK) << LogText();
    for (int k = 0; k < 4; ++k) ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * k, 0.5, fmi2True), fmi2OK) << LogText();
    fmu->fmi().FreeInstance(c);
    EXPECT_NE(::access(results.c_str(), F_OK), 0) << "run " << run;
  }
  ExpectSecondLifecycleRight();
}

}  // namespace
