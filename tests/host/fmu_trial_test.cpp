// End to end: what hosts that nobody on the project wrote met when they
// drove the archive: solver settings the run cannot work with, a second live
// instance in one process, debug logging by category.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "host/fmuhost.h"
#include "host/fmutest.h"

namespace {

constexpr fmi2ValueReference kMaxStepSetting = 4u << 27;
constexpr fmi2ValueReference kFixedStepSetting = (4u << 27) + 2;
constexpr fmi2ValueReference kOrderSetting = (4u << 27) + 6;

class FmuTrial : public FmuTest {};

struct RealSettingCase {
  const char* name;
  fmi2ValueReference vr;
  double value;
  const char* message;
};

class FmuSettingRanges : public FmuTest, public ::testing::WithParamInterface<RealSettingCase> {};

// Each of these made the first fmi2DoStep a fatal stop; refused where it is
// set, the setting keeps its value and the run goes on with it.
TEST_P(FmuSettingRanges, OutOfRangeRealSettingRefusedAndKept) {
  const RealSettingCase& k = GetParam();
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  double before = 0;
  ASSERT_EQ(fmu->fmi().GetReal(c, &k.vr, 1, &before), fmi2OK);
  EXPECT_EQ(fmu->fmi().SetReal(c, &k.vr, 1, &k.value), fmi2Error);
  EXPECT_TRUE(LoggedExactly(3, "error", k.message)) << LogText();
  double after = 0;
  ASSERT_EQ(fmu->fmi().GetReal(c, &k.vr, 1, &after), fmi2OK);
  EXPECT_EQ(after, before);
  Initialise(c, 4);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
  EXPECT_EQ(Output(c), 2000.0);
  Release(c);
}

const RealSettingCase kRealSettingCases[] = {
    {"ToleranceZero", kTolerance, 0,
     "vorn_FMU_fmi2SetReal: the value 0 of solver.tolerance is out of range (above 0 and below 1)"},
    {"ToleranceNegative", kTolerance, -1,
     "vorn_FMU_fmi2SetReal: the value -1 of solver.tolerance is out of range (above 0 and below 1)"},
    {"ToleranceOne", kTolerance, 1,
     "vorn_FMU_fmi2SetReal: the value 1 of solver.tolerance is out of range (above 0 and below 1)"},
    {"ToleranceNaN", kTolerance, std::numeric_limits<double>::quiet_NaN(),
     "vorn_FMU_fmi2SetReal: the value nan of solver.tolerance is out of range (above 0 and below 1)"},
    {"MaxStepNegative", kMaxStepSetting, -1,
     "vorn_FMU_fmi2SetReal: the value -1 of solver.max_step is out of range (0 or more)"},
    {"MaxStepNaN", kMaxStepSetting, std::numeric_limits<double>::quiet_NaN(),
     "vorn_FMU_fmi2SetReal: the value nan of solver.max_step is out of range (0 or more)"},
    {"FixedStepInfinite", kFixedStepSetting, std::numeric_limits<double>::infinity(),
     "vorn_FMU_fmi2SetReal: the value inf of solver.fixed_step is out of range (a finite number)"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FmuSettingRanges, ::testing::ValuesIn(kRealSettingCases),
                         [](const ::testing::TestParamInfo<RealSettingCase>& info) { return info.param.name; });

// The order of fixed-step integration indexes the methods' tables: an order
// outside 1 to 4 was a fatal stop in the first step of a fixed-step run.
TEST_F(FmuTrial, FixedStepOrderOutOfRangeRefusedAndKept) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  const fmi2Integer fixedStep = 40;
  ASSERT_EQ(fmu->fmi().SetInteger(c, &kRunType, 1, &fixedStep), fmi2OK);
  for (const fmi2Integer order : {0, 5, 99, -1}) {
    EXPECT_EQ(fmu->fmi().SetInteger(c, &kOrderSetting, 1, &order), fmi2Error) << order;
    EXPECT_TRUE(LoggedExactly(
        3, "error",
        "vorn_FMU_fmi2SetInteger: the value " + std::to_string(order) + " of solver.order is out of range (1 to 4)"))
        << LogText();
  }
  for (const fmi2Integer order : {1, 4}) EXPECT_EQ(fmu->fmi().SetInteger(c, &kOrderSetting, 1, &order), fmi2OK);
  Initialise(c, 4);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
  EXPECT_EQ(Output(c), 2000.0);
  Release(c);
}

}  // namespace

namespace {

// One runtime system serves the process: a second instance while the first
// is live would share its model (the second's step time moved the first's
// step). It is refused, the first runs on untouched, and once the first is
// freed a new instance is made again.
TEST_F(FmuTrial, SecondLiveInstanceRefused) {
  fmi2Component first = Instantiate();
  ASSERT_NE(first, nullptr);
  fmi2Component second =
      fmu->fmi().Instantiate("other", fmi2CoSimulation, fmu->description().guid.c_str(),
                             fmu->resourceLocation().c_str(), fmu->callbacks(), fmi2False, fmi2False);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(LoggedExactly(3, "error",
                            "vorn_FMU_fmi2Instantiate: the instance inst is still live; this model can be "
                            "instantiated only once per process at a time"))
      << LogText();
  Initialise(first, 4);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(fmu->fmi().DoStep(first, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
    EXPECT_EQ(Output(first), 0.5 * (i + 1) > 2.0 ? 2000.0 : 0.0) << "t = " << 0.5 * (i + 1);
  }
  Release(first);
  fmi2Component again = Instantiate();
  ASSERT_NE(again, nullptr) << LogText();
  Release(again);
}

}  // namespace

namespace {

int CountWith(const std::vector<LogRecord>& log, int status, const std::string& category) {
  int n = 0;
  for (const LogRecord& r : log) n += r.status == status && r.category == category;
  return n;
}

// A short run with logging as set, ended by termination: the debug texts of
// every call, and the runtime's CPU-time report (status OK, "model").
void ShortRun(Fmu& fmu, fmi2Component c) {
  ASSERT_EQ(fmu.fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
  ASSERT_EQ(fmu.fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu.fmi().ExitInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu.fmi().DoStep(c, 0, 0.5, fmi2True), fmi2OK);
  ASSERT_EQ(fmu.fmi().Terminate(c), fmi2OK);
}

// fmi2SetDebugLogging with categories switches only those: the runtime's
// reports without the debug texts, or the reverse. Errors reach the logger
// whatever the switches say.
TEST_F(FmuTrial, DebugLoggingByCategory) {
  struct Case {
    const char* category;
    bool debugExpected;
    bool modelExpected;
  };
  for (const Case& k : {Case{"model", false, true}, Case{"debug", true, false}}) {
    fmu->log().clear();
    fmi2Component c = Instantiate(false);
    ASSERT_NE(c, nullptr);
    const fmi2String names[] = {k.category};
    ASSERT_EQ(fmu->fmi().SetDebugLogging(c, fmi2True, 1, names), fmi2OK);
    ShortRun(*fmu, c);
    EXPECT_EQ(CountWith(fmu->log(), 0, "debug") > 0, k.debugExpected) << k.category << "\n" << LogText();
    EXPECT_EQ(CountWith(fmu->log(), 0, "model") > 0, k.modelExpected) << k.category << "\n" << LogText();
    fmu->fmi().FreeInstance(c);
  }
  // All on, then one off by name.
  fmu->log().clear();
  fmi2Component c = Instantiate(false);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(fmu->fmi().SetDebugLogging(c, fmi2True, 0, nullptr), fmi2OK);
  const fmi2String debug[] = {"debug"};
  ASSERT_EQ(fmu->fmi().SetDebugLogging(c, fmi2False, 1, debug), fmi2OK);
  const double x = 0;
  EXPECT_EQ(fmu->fmi().SetReal(c, &kTolerance, 1, &x), fmi2Error);
  ShortRun(*fmu, c);
  EXPECT_EQ(CountWith(fmu->log(), 0, "debug"), 0) << LogText();
  EXPECT_GT(CountWith(fmu->log(), 0, "model"), 0) << LogText();
  EXPECT_EQ(CountWith(fmu->log(), 3, "error"), 1) << LogText();
  fmu->fmi().FreeInstance(c);
}

// A category the model description does not declare is refused, and the
// switches stay as they were.
TEST_F(FmuTrial, DebugLoggingUnknownCategoryRefused) {
  fmi2Component c = Instantiate(false);
  ASSERT_NE(c, nullptr);
  const fmi2String names[] = {"debug", "logAll"};
  EXPECT_EQ(fmu->fmi().SetDebugLogging(c, fmi2True, 2, names), fmi2Error);
  EXPECT_TRUE(LoggedExactly(3, "error", "vorn_FMU_fmi2SetDebugLogging: unknown log category \"logAll\"")) << LogText();
  ShortRun(*fmu, c);
  EXPECT_EQ(CountWith(fmu->log(), 0, "debug"), 0) << LogText();
  fmu->fmi().FreeInstance(c);
}

// Every category the logger receives is one the model description declares
// in its LogCategories.
TEST_F(FmuTrial, LoggedCategoriesAreDeclared) {
  std::FILE* f = std::fopen((fmu->directory() + "/modelDescription.xml").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string xml;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) xml.append(buffer, n);
  std::fclose(f);
  const size_t open = xml.find("<LogCategories>"), close = xml.find("</LogCategories>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string declared = xml.substr(open, close - open);
  fmi2Component c = Instantiate(true);
  ASSERT_NE(c, nullptr);
  const double x = 0;
  EXPECT_EQ(fmu->fmi().SetReal(c, &kTolerance, 1, &x), fmi2Error);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
  EXPECT_EQ(fmu->fmi().DoStep(c, 0, 2, fmi2True), fmi2Discard);
  EXPECT_EQ(fmu->fmi().DoStep(c, 0, 2, fmi2True), fmi2Error);
  ASSERT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  fmu->fmi().FreeInstance(c);
  std::set<std::string> seen;
  for (const LogRecord& r : fmu->log()) seen.insert(r.category);
  EXPECT_GE(seen.size(), 4u) << LogText();
  for (const std::string& category : seen)
    EXPECT_NE(declared.find("<Category name=\"" + category + "\""), std::string::npos) << category;
}

}  // namespace

namespace {

struct SetupTimesCase {
  const char* name;
  double start;
  fmi2Boolean stopDefined;
  double stop;
  const char* message;
};

class FmuSetupTimes : public FmuTest, public ::testing::WithParamInterface<SetupTimesCase> {};

// Such times were taken, and then every step was refused with a message on
// a time rollback or the final time. They are refused at the set-up, and a
// set-up with usable times afterwards runs.
TEST_P(FmuSetupTimes, UnusableTimesRefusedAtTheSetUp) {
  const SetupTimesCase& k = GetParam();
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, k.start, k.stopDefined, k.stop), fmi2Error);
  EXPECT_TRUE(LoggedExactly(3, "error", k.message)) << LogText();
  Initialise(c, 4);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
  EXPECT_EQ(Output(c), 2000.0);
  Release(c);
}

const SetupTimesCase kSetupTimesCases[] = {
    {"StartNaN", std::numeric_limits<double>::quiet_NaN(), fmi2True, 10,
     "vorn_FMU_fmi2SetupExperiment: the start time (nan) must be a finite number"},
    {"StartInfinite", std::numeric_limits<double>::infinity(), fmi2False, 0,
     "vorn_FMU_fmi2SetupExperiment: the start time (inf) must be a finite number"},
    {"StopNaN", 0, fmi2True, std::numeric_limits<double>::quiet_NaN(),
     "vorn_FMU_fmi2SetupExperiment: the stop time (nan) must not be before the start time (0)"},
    {"StopBeforeStart", 5, fmi2True, 1,
     "vorn_FMU_fmi2SetupExperiment: the stop time (1) must not be before the start time (5)"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FmuSetupTimes, ::testing::ValuesIn(kSetupTimesCases),
                         [](const ::testing::TestParamInfo<SetupTimesCase>& info) { return info.param.name; });

}  // namespace

namespace {

// fmi2DoStep never answers Pending, so no step is ever in progress: a
// cancel is refused in every state, and the run goes on untouched.
TEST_F(FmuTrial, CancelStepRefusedWithNoStepInProgress) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(fmu->fmi().CancelStep(c), fmi2Error);
  Initialise(c, 4);
  EXPECT_EQ(fmu->fmi().CancelStep(c), fmi2Error);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
    EXPECT_EQ(fmu->fmi().CancelStep(c), fmi2Error);
  }
  EXPECT_EQ(Output(c), 2000.0);
  EXPECT_TRUE(LoggedExactly(3, "error",
                            "vorn_FMU_fmi2CancelStep: no step is in progress (every step is done when fmi2DoStep "
                            "returns)"))
      << LogText();
  Release(c);
}

}  // namespace
