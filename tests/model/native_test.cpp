// The native exports over the runtime archive: parameters, sizes, labels,
// the fixed-step advance, the fatal texts and the calls without a system.
#include "kiv/native.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "model/native.h"
#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"
#include "platform/tempdir.h"
#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "solvers/fixedstep.h"
#include "solvers/lsoda/lsoda_common.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

// Goes to the ordinary output while the reason goes to the error output. Tests search for it
// instead of comparing the whole stream, so other text there does no harm.
const char kAbnormalExit[] = "Norquil Corvane model vorn_FMU_ did an abnormal exit!\n";

// The capture is a member, so it outlives TearDown and still takes what ending the run prints.
// EndTestRun keeps one test's system from reaching the next.
class Native : public ::testing::Test {
 protected:
  void TearDown() override { EndTestRun(); }
  CapturedOutput capture;
};

// Fixed-step set-up as the FMI layer makes it: Adams-Bashforth order 1 with
// a step of 0.001 and no results.
GlobalSystem* SetUpFixedStep(double step = 0.001) {
  // EXPECT, because ASSERT cannot be used in a function that returns a value. The returned pointer
  // is borrowed from the global system and must not be used after a stop or a termination.
  EXPECT_EQ(KIVSetUpFixedStepSolver(0.0, 0, 1, 1, 1, step, -1), 0);
  return GetGlobalSystem();
}

// Records the time of every model evaluation and can raise the interrupt
// after a given number of them.
struct EvaluationLog {
  std::vector<double> times;
  // The count of evaluations never equals -1, so no interrupt is raised unless a test sets this.
  int interruptAfter = -1;
  double interruptPast = 1e300;  // raise it at the first evaluation just after this time
};
// Global because the system holds a plain function pointer, which cannot carry a log of its own.
EvaluationLog g_log;

void LoggingEvaluate(GlobalSystem* system, double* derivatives, double* states, double time, int* flag) {
  // The model runs first, so the evaluation that raises the interrupt is itself complete and its
  // time is in the log.
  ModelEvaluate(system, derivatives, states, time, flag);
  g_log.times.push_back(time);
  // An equality, so the interrupt is raised once, at exactly that evaluation, and not again at
  // later ones.
  if (static_cast<int>(g_log.times.size()) == g_log.interruptAfter) KIVRequestSimulationInterupt();
  // Strictly after the time and within 1e-12 of it: with 2.0 set, an evaluation at 2.0 does not
  // count but one a few roundings later does.
  if (time > g_log.interruptPast && time < g_log.interruptPast + 1e-12) {
    // Disarmed before the request, so further evaluations inside the same window do not interrupt
    // again.
    g_log.interruptPast = 1e300;
    KIVRequestSimulationInterupt();
  }
}

void LogEvaluations(GlobalSystem* system) {
  // Clears the interrupt settings as well, so tests set those after this call. The function is
  // hooked into one system; a new system needs a new call.
  g_log = EvaluationLog();
  system->evaluate = &LoggingEvaluate;
}

TEST_F(Native, VersionAndSizes) {
  EXPECT_EQ(KIVGetTemplateVersion(), 100);
  // Both exports share one signature and must give the same answers. The -7 seeds show that each
  // value is really written.
  for (auto sizes : {&KIVInitSizes, &KIVGetSizes}) {
    int a = -7, b = -7, c = -7, d = -7;
    EXPECT_EQ(sizes(&a, &b, &c, &d), 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(d, 0);
    // Null pointers are accepted for sizes the caller does not want.
    EXPECT_EQ(sizes(nullptr, &b, nullptr, nullptr), 1);
  }
}

TEST_F(Native, ParameterResults) {
  int type = -1;
  EXPECT_EQ(KIVGetParam_type(0, &type), 1);
  EXPECT_EQ(type, 1);
  // Valid indices run from 0 to 2; 3 and -1 probe just outside either end.
  EXPECT_EQ(KIVGetParam_type(3, &type), -3);
  EXPECT_EQ(KIVGetParam_type(-1, &type), -3);

  double value = -1;
  EXPECT_EQ(KIVGetParam_double(1, &value), 1);
  EXPECT_EQ(value, 2000.0);  // the default, before any initialisation

  int integer = 0;
  char* text = nullptr;
  // Index 0 exists but holds a double, so the wrong kind gives -4, kept apart from the -3 of a bad
  // index.
  EXPECT_EQ(KIVGetParam_int(0, &integer), -4);
  EXPECT_EQ(KIVSetParam_int(0, 5), -4);
  EXPECT_EQ(KIVGetParam_string(0, &text), -4);
  EXPECT_EQ(KIVSetParam_string(0, "x"), -4);
  EXPECT_EQ(KIVSetParam_double(3, 1.0), -3);

  int index = 9, auxiliary = 9;
  EXPECT_EQ(KIVFindParamFromVariable(4, &index, &auxiliary), -3);
  // The failed lookup still writes the index, replacing the 9 with -1, so a caller cannot mistake
  // an old value for a result.
  EXPECT_EQ(index, -1);

  // A refused set leaves the status alone.
  EXPECT_EQ(GetModelParamTable()->descriptors[0].status, kParamTakeDefault);
}

TEST_F(Native, SetDoubleMarksTheParameterAndTheSystem) {
  // The changed flag is checked from 0 to 1 around the set, so the system has to exist first; the
  // next test covers the set without one.
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(GetParamChangedFlag(), 0);
  EXPECT_EQ(KIVSetParam_double(2, 3.0), 1);
  EXPECT_EQ(GetModelParamTable()->descriptors[2].status, kParamChanged);
  EXPECT_EQ(GetSTEP0RealParams()[2], 3.0);
  EXPECT_EQ(GetParamChangedFlag(), 1);
  double value = 0;
  EXPECT_EQ(KIVGetParam_double(2, &value), 1);
  EXPECT_EQ(value, 3.0);
}

TEST_F(Native, SetDoubleWithoutASystem) {
  // The set succeeds and marks the parameter, but must not create a system as a side effect.
  EXPECT_EQ(KIVSetParam_double(0, 7.0), 1);
  EXPECT_EQ(GetModelParamTable()->descriptors[0].status, kParamChanged);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

TEST_F(Native, LoadParametersFromTheWorkingDirectory) {
  char* dir = MakeTempDirectory("native");
  ASSERT_NE(dir, nullptr);
  const std::string data = std::string(dir) + "/vorn_FMU_.data";
  FILE* f = std::fopen(data.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // One value a line, each of which may be an expression. 7/2 gives 3.5, so the division is not an
  // integer one.
  std::fputs("1.5\n2*3\n7/2\n", f);
  std::fclose(f);

  // Has to come before the load: it fixes the directory the file name is built from and makes the
  // system, without which the load gives -1. Its own success value is 0, the load's is 1.
  EXPECT_EQ(KIVWorkingDir(dir), 0);
  EXPECT_EQ(KIVLoadParameters(), 1);
  const double* p = GetSTEP0RealParams();
  EXPECT_EQ(p[0], 1.5);
  EXPECT_EQ(p[1], 6.0);
  EXPECT_EQ(p[2], 3.5);

  // With the file gone the same load fails at the opening, and the text for -1 then names the full
  // path it tried.
  std::remove(data.c_str());
  EXPECT_EQ(KIVLoadParameters(), -1);
  char message[256];
  EXPECT_EQ(KIVGetErrorMsg(-1, message, sizeof message), 1);
  EXPECT_EQ(std::string(message), "Unable to open " + data + ".");
  // The directory must be empty to be removed, so the data file goes first. The path string
  // belongs to the caller and is freed last, after its final use.
  std::remove(dir);
  std::free(dir);
}

TEST_F(Native, ErrorMessages) {
  char message[64];
  EXPECT_EQ(KIVGetErrorMsg(-3, message, sizeof message), 1);
  EXPECT_STREQ(message, "Invalid parameter index.");
  // An unknown code still gives a text. A size of 5 leaves four characters and the terminating
  // null: "Unkn".
  EXPECT_EQ(KIVGetErrorMsg(-7, message, 5), 1);
  EXPECT_STREQ(message, "Unkn");
}

TEST_F(Native, WorkingDirComposesTheCircuitName) {
  struct Case {
    const char* directory;
    const char* circuit;
  };
  const Case cases[] = {
      {"/tmp/run", "/tmp/run/vorn_FMU_"},
      {"/tmp/run/", "/tmp/run/vorn_FMU_"},
      {"C:\\sim\\", "C:\\sim\\vorn_FMU_"},
  };
  // A separator is added only where the directory does not end in one, and a trailing backslash
  // counts as one. No run is ended between the cases, so the third also shows that a later call
  // replaces the name.
  for (const Case& c : cases) {
    EXPECT_EQ(KIVWorkingDir(c.directory), 0);
    ASSERT_NE(GetGlobalSystem(), nullptr);
    EXPECT_STREQ(GetCircuitName(), c.circuit) << c.directory;
  }
}

TEST_F(Native, WorkingDirRefusesAMissingDirectory) {
  // Null and an empty text are refused alike, each with its own line on the error output, and
  // neither leaves a system behind.
  EXPECT_EQ(KIVWorkingDir(nullptr), -1);
  EXPECT_EQ(KIVWorkingDir(""), -1);
  EXPECT_EQ(capture.err(), "KIVWorkingDir> No directory given\nKIVWorkingDir> No directory given\n");
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

TEST_F(Native, GlobalParameters) {
  EXPECT_EQ(KIVChangeOrAddRealGlobalParamValue("gain", 2.5), 0);  // no store yet
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  SetGlobalParamsRead(1);
  EXPECT_EQ(KIVChangeOrAddRealGlobalParamValue("gain", 2.5), 1);
  EXPECT_EQ(KIVChangeOrAddIntGlobalParamValue("count", 4), 1);
  EXPECT_EQ(KIVChangeOrAddTextGlobalParamValue("label", "abc"), 1);
  double value = 0;
  // Mixes the real and the integer parameter in one expression: 2.5 * 4 = 10.
  ASSERT_EQ(EvalGlobalParamExpression("gain*count", &value), 1);
  EXPECT_EQ(value, 10.0);
  int n = 0;
  char** texts = GetTextGlobalParamValues(&n);
  // Three parameters were added, but only the text one is counted here.
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(texts[0], "abc");
}

TEST_F(Native, DisplayVariableValues) {
  // Index 0 names a variable, index 5 does not.
  const int indices[2] = {0, 5};
  double values[2] = {0, 0};
  EXPECT_EQ(KIVGetDisplayVariableValues(2, indices, values), -1);  // no system
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  GetModelVariables()[0] = 12.5;
  // A bad index does not stop the call: the good one is still filled in, the bad one gets 1e40,
  // and the result reports that something was wrong.
  EXPECT_EQ(KIVGetDisplayVariableValues(2, indices, values), -1000);
  EXPECT_EQ(values[0], 12.5);
  EXPECT_EQ(values[1], 1e40);
  EXPECT_EQ(KIVGetDisplayVariableValues(1, indices, values), 0);
  // An empty request and null arrays give the same -1 as a missing system.
  EXPECT_EQ(KIVGetDisplayVariableValues(0, indices, values), -1);
  EXPECT_EQ(KIVGetDisplayVariableValues(1, nullptr, values), -1);
  EXPECT_EQ(KIVGetDisplayVariableValues(1, indices, nullptr), -1);
}

TEST_F(Native, LabelsAndTheirRelease) {
  int n = -1;
  char** inputs = nullptr;
  EXPECT_EQ(KIVModelGetInputVariables(&n, &inputs), 0);
  EXPECT_EQ(n, 0);
  // Even with no labels there is an array to hand back, so the caller releases it the same way as
  // a filled one.
  EXPECT_NE(inputs, nullptr);
  EXPECT_EQ(KIVModelFreeVariableLablesAndUnits(&n, &inputs, nullptr), 0);
  EXPECT_EQ(inputs, nullptr);

  char** outputs = nullptr;
  EXPECT_EQ(KIVModelGetOutputVariables(&n, &outputs), 0);
  ASSERT_EQ(n, 1);
  ASSERT_NE(outputs, nullptr);
  EXPECT_STREQ(outputs[0], "T_vorn");
  // Built on the C heap because the release call takes over the array and its strings. Both
  // pointers must come back null, so they cannot be released twice by mistake.
  char** units = static_cast<char**>(std::calloc(1, sizeof(char*)));
  units[0] = static_cast<char*>(std::calloc(2, 1));
  EXPECT_EQ(KIVModelFreeVariableLablesAndUnits(&n, &outputs, &units), 0);
  EXPECT_EQ(outputs, nullptr);
  EXPECT_EQ(units, nullptr);
}

TEST_F(Native, FixedStepSetUpRefusesWrongSizes) {
  EXPECT_EQ(KIVSetUpFixedStepSolver(0.0, 1, 1, 1, 1, 0.001, -1), 1);
  EXPECT_EQ(capture.err(), "Expected numinputs = 0, got 1 - exit!");
  // Cleared so the second message is compared alone; without it the texts would run together.
  capture.clear();
  EXPECT_EQ(KIVSetUpFixedStepSolver(0.0, 0, 2, 1, 1, 0.001, -1), 2);
  EXPECT_EQ(capture.err(), "Expected numoutputs = 1, got 2 - exit!");
}

TEST_F(Native, FixedStepSetUpFillsTheRun) {
  struct Case {
    int explicitFlag;
    int order;
    int code;
  };
  // In both cases the code is the order plus 100 for the explicit flag or 200 without it: order 3
  // explicit is 103, order 2 not explicit is 202.
  for (const Case c : {Case{1, 3, 103}, Case{0, 2, 202}}) {
    // The second case is set up over the system of the first, so the checks on time and counters
    // also show that a set-up starts over.
    ASSERT_EQ(KIVSetUpFixedStepSolver(1.5, 0, 1, c.explicitFlag, c.order, 0.002, -1), 0);
    GlobalSystem* system = GetGlobalSystem();
    ASSERT_NE(system, nullptr);
    const RunParameters* p = system->runParameters.get();
    EXPECT_EQ(GetFixedStepCode(), c.code);
    EXPECT_EQ(p->order, c.order);
    EXPECT_EQ(p->explicitFlag, c.explicitFlag);
    EXPECT_EQ(p->fixedStepFlag, 1);
    EXPECT_EQ(p->fixedStep, 0.002);
    // Nothing set a final time here, so the run is left open-ended.
    EXPECT_EQ(p->finalTime, 1e30);
    EXPECT_EQ(p->printMode, 2);
    EXPECT_EQ(p->noResults, 1);
    EXPECT_EQ(isdynrun(), 1);
    EXPECT_EQ(isstabrun(), 0);
    EXPECT_EQ(GetStartTime(), 1.5);
    EXPECT_EQ(system->time, 1.5);
    EXPECT_EQ(system->stepCount, 0);
    ASSERT_NE(system->fixedStep, nullptr);
    EXPECT_EQ(system->fixedStep->stepCounter, 0u);
  }
}

// dt over a step of 0.001: how many steps the advance takes and of what
// size (0 steps: the time stays where it was).
TEST_F(Native, FixedStepAdvanceTable) {
  // One step more than fits is taken only if its size stays within 0.1 % of the fixed step.
  // 0.009995 holds 9 whole steps, but ten of 0.0009995 are just 0.05 % short, so ten are taken.
  // For 0.0005 a single step would be half the size, so none is.
  struct Case {
    double dt;
    unsigned steps;
    double h;
  };
  const Case cases[] = {
      {0.01, 10, 0.001},     // whole steps
      {0.0105, 10, 0.00105},  // 11 steps of 0.000955 differ by more than 0.1 %
      {0.0005, 0, 0.0},       // no whole step fits
      {0.009995, 10, 0.0009995},  // 10 steps within 0.1 % of the step
      {0.0015, 1, 0.0015},    // 2 steps of 0.00075 are too short: one long step
  };
  for (const Case& c : cases) {
    GlobalSystem* system = SetUpFixedStep();
    ASSERT_NE(system, nullptr);
    // After the set-up, because the log is hooked into the system that the set-up returned.
    LogEvaluations(system);
    double out = -1;
    EXPECT_EQ(KIVOutputs(c.dt, 1, &out), 1);
    EXPECT_EQ(system->fixedStep->stepCounter, c.steps) << c.dt;
    if (c.steps == 0) {
      EXPECT_EQ(system->time, 0.0);
      EXPECT_EQ(g_log.times, std::vector<double>{0.0});  // the first output evaluation only
      // Skips the TearDown below; the next case's set-up starts over on the system left here.
      continue;
    }
    // Exact: the time must be the target itself. The last evaluation time comes from summed steps
    // and is only checked to be near it.
    EXPECT_EQ(system->time, c.dt);
    // The first output evaluation, the step's own start evaluation, then
    // one evaluation at the end of every step.
    ASSERT_EQ(g_log.times.size(), c.steps + 2) << c.dt;
    EXPECT_EQ(g_log.times[0], 0.0);
    EXPECT_EQ(g_log.times[1], 0.0);
    // Entry 1 is the start of the first step and entry k + 1 the end of step k, so each difference
    // is one step size. Ten steps make 12 entries.
    for (unsigned k = 1; k <= c.steps; ++k)
      EXPECT_NEAR(g_log.times[k + 1] - g_log.times[k], c.h, 1e-15) << c.dt << " step " << k;
    EXPECT_NEAR(g_log.times.back(), c.dt, 1e-15);
    // Ends the run so the next case starts without a system. The fixture calls it once more at the
    // end, so ending a run twice has to be harmless.
    TearDown();
  }
}

TEST_F(Native, FixedStepTimeThatStaysIsCaughtUpLater) {
  GlobalSystem* system = SetUpFixedStep();
  double out = -1;
  EXPECT_EQ(KIVOutputs(0.0005, 1, &out), 1);
  EXPECT_EQ(system->time, 0.0);
  EXPECT_EQ(KIVOutputs(0.0003, 1, &out), 1);  // not backwards: the time stayed
  // The interval is measured from the time reached, not from the last target. From 0 to 0.001 one
  // step fits; from 0.0003 only 0.0007 would be left and none would.
  EXPECT_EQ(KIVOutputs(0.001, 1, &out), 1);
  EXPECT_EQ(system->fixedStep->stepCounter, 1u);
  EXPECT_EQ(system->time, 0.001);
}

TEST_F(Native, FixedStepWithoutAPositiveStepTakesOneStep) {
  // With a step of 0 there is no size to divide by, so the whole interval of 0.25 becomes one
  // step.
  GlobalSystem* system = SetUpFixedStep(0.0);
  double out = -1;
  EXPECT_EQ(KIVOutputs(0.25, 1, &out), 1);
  EXPECT_EQ(system->fixedStep->stepCounter, 1u);
  EXPECT_EQ(system->time, 0.25);
}

// A fixed step the time cannot take from the start is refused at the set-up,
// naming the step and the range; the system stays for another set-up.
TEST_F(Native, FixedStepThatCannotAdvanceTheStartIsRefused) {
  struct Case {
    double start, step;
    const char* err;
  };
  // Doubles near 1 lie about 2e-16 apart, so 1 + 1e-17 is still 1 and the time would never move.
  // Infinity and NaN are refused whatever the start.
  const Case cases[] = {
      {1.0, 1e-17,
       "The fixed step 1e-17 is out of range (a finite number, and when positive one that advances the start time 1) "
       "- exit!"},
      {0.0, std::numeric_limits<double>::infinity(),
       "The fixed step inf is out of range (a finite number, and when positive one that advances the start time 0) "
       "- exit!"},
      {0.0, std::numeric_limits<double>::quiet_NaN(),
       "The fixed step nan is out of range (a finite number, and when positive one that advances the start time 0) "
       "- exit!"},
  };
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ(KIVSetUpFixedStepSolver(c.start, 0, 1, 1, 1, c.step, -1), 3) << c.err;
    EXPECT_EQ(capture.err(), c.err);
    // Unlike a fatal stop, a refused set-up keeps the system.
    EXPECT_NE(GetGlobalSystem(), nullptr);
  }
  // The smallest step that moves the start, and one of 0 (a step per call).
  for (const double step : {std::numeric_limits<double>::denorm_min(), 0.0}) {
    capture.clear();
    EXPECT_EQ(KIVSetUpFixedStepSolver(0.0, 0, 1, 1, 1, step, -1), 0) << step;
    EXPECT_EQ(capture.err(), "");
  }
}

// An advance whose steps would not fit an int (each taking about a
// microsecond, 2^31 of them would take most of an hour, 2 / 5e-324 never
// end), or whose step cannot move the time at the end of the interval,
// fails the step with the reason and ends the run, instead of stepping.
TEST_F(Native, FixedStepAdvanceThatCannotEndFails) {
  struct Case {
    double start, step, target;
    const char* err;
  };
  // 2^52 - 1 moves by 0.3 (to 2^52 - 0.5), 2^52 + 10 does not.
  const double belowTwo52 = 4503599627370495.0;
  // 3 / 1e-9 is 3e9 steps, more than an int holds. In the last case 11 / 0.3 is 36.67: 37 steps
  // would be 0.9 % too short, so 36 of 0.305556 are planned. Past 2^52 doubles lie 1 apart, and
  // adding 0.305556 rounds back to the same time.
  const Case cases[] = {
      {0.0, std::numeric_limits<double>::denorm_min(), 2.0,
       "KIVOutputs> The fixed step 4.94066e-324 needs more than 2147483647 steps from t=0 to t=2\n\n"},
      {0.0, 1e-9, 3.0, "KIVOutputs> The fixed step 1e-09 needs more than 2147483647 steps from t=0 to t=3\n\n"},
      {belowTwo52, 0.3, belowTwo52 + 11.0,
       "KIVOutputs> The fixed step 0.305556 cannot advance the time from t=4503599627370495 to "
       "t=4503599627370506\n\n"},
  };
  for (const Case& c : cases) {
    // Each set-up succeeds because the step does move the start time; only the advance, which
    // knows the target, can find the trouble.
    ASSERT_EQ(KIVSetUpFixedStepSolver(c.start, 0, 1, 1, 1, c.step, -1), 0) << c.err;
    GlobalSystem* system = GetGlobalSystem();
    ASSERT_NE(system, nullptr);
    LogEvaluations(system);
    capture.clear();
    double out = -1;
    EXPECT_EQ(KIVOutputs(c.target, 1, &out), 0) << c.err;
    EXPECT_EQ(capture.err(), c.err);
    EXPECT_NE(capture.out().find(kAbnormalExit), std::string::npos) << c.err;
    // The failure ends the run and releases the system, so the pointer above is dead and the next
    // case needs its own set-up.
    EXPECT_EQ(GetGlobalSystem(), nullptr) << c.err;
    EXPECT_EQ(g_log.times.size(), 1u) << c.err;  // the first output evaluation, no step
  }
}

TEST_F(Native, FixedStepRunOfTheModel) {
  KIVSetFinalTime(10.0);
  ASSERT_NE(SetUpFixedStep(), nullptr);
  double out = -1;
  // 2.0 is left out on purpose: it is reached by summing 0.001, and rounding decides on which side
  // of the change the sum falls.
  const struct {
    double t;
    double expected;
  } points[] = {{0.5, 0}, {1.0, 0}, {1.5, 0}, {2.5, 2000}, {3.0, 2000}};
  for (const auto& point : points) {
    ASSERT_EQ(KIVdoAStep2(point.t, 0, 1, nullptr, &out), 1);
    EXPECT_EQ(out, point.expected) << point.t;
  }
  // Counts the calls that advanced the run, five here, not the thousands of fixed steps taken
  // inside them.
  EXPECT_EQ(GetGlobalSystem()->stepCount, 5);
  EXPECT_EQ(KIVTerminate(), 1);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  EXPECT_EQ(KIVTerminate(), 0);
}

TEST_F(Native, InterruptedFixedStepKeepsTheTimeReached) {
  GlobalSystem* system = SetUpFixedStep();
  double out = -1;
  // Uses up the extra first output evaluation before the log is attached, so the count below
  // starts with the first real step.
  ASSERT_EQ(KIVOutputs(0.0005, 1, &out), 1);  // the first output evaluation, no step
  LogEvaluations(system);
  // Evaluations: the first step's start, then the ends of steps 1, 2, 3.
  g_log.interruptAfter = 4;
  // An interrupt is not a failure: the call still returns 1, and the caller learns from the time
  // how far it came.
  EXPECT_EQ(KIVOutputs(0.01, 1, &out), 1);
  // The fourth evaluation is the end of step 3, so the remaining seven steps are not taken and the
  // time is 0.003 instead of 0.01.
  EXPECT_EQ(system->fixedStep->stepCounter, 3u);
  EXPECT_NEAR(system->time, 0.003, 1e-15);
  // Exact, because the time has to be the one the states were last evaluated at.
  EXPECT_EQ(system->time, g_log.times.back());
}

TEST_F(Native, IntegratingBackwardsStops) {
  GlobalSystem* system = SetUpFixedStep();
  double out = -1;
  ASSERT_EQ(KIVOutputs(1.0, 1, &out), 1);
  // Makes sure the time has really moved to 1.0; otherwise 0.5 would not be backwards.
  ASSERT_EQ(system->time, 1.0);
  capture.clear();
  EXPECT_EQ(KIVOutputs(0.5, 1, &out), 0);
  EXPECT_EQ(capture.err(), "trying to integrate backwards\n\n");
  EXPECT_NE(capture.out().find(kAbnormalExit), std::string::npos);
  EXPECT_EQ(GetGlobalSystem(), nullptr);

  // The library goes on: a new run from the start.
  ASSERT_NE(SetUpFixedStep(), nullptr);
  // One call straight across 2.0 is enough to see the new run switch its output.
  EXPECT_EQ(KIVdoAStep2(2.5, 0, 1, nullptr, &out), 1);
  EXPECT_EQ(out, 2000.0);
}

TEST_F(Native, AStopInsideAGuardedCallReachesThatGuard) {
  GlobalSystem* system = SetUpFixedStep();
  // Set by hand, so the target 0.5 is backwards without any stepping.
  system->time = 1.0;
  double out = -1;
  bool returned = false;
  // Called on its own, an export turns a stop into a result of 0. Inside another guarded call the
  // stop goes past the export to the outer guard, so the line after it is never reached and the
  // guard gives the stop's code.
  const int code = RunGuarded("outer", [&] {
    KIVOutputs(0.5, 1, &out);
    returned = true;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(returned);
  EXPECT_EQ(capture.err(), "trying to integrate backwards\n\n");
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

TEST_F(Native, SizeMismatchesStop) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so each case can hold its own
    // call with one count wrong.
    int (*call)();
    const char* text;
  };
  const Case cases[] = {
      {"inputs", [] { double in[1] = {0}, out[1] = {0}; return KIVdoAStep2(1.0, 1, 1, in, out); },
       "KIVInputs> Expected 0 inputs but got 1\n\n"},
      {"inputs alone", [] { double in[2] = {0, 0}; return KIVInputs(2, in); },
       "KIVInputs> Expected 0 inputs but got 2\n\n"},
      {"outputs", [] { double out[2] = {0, 0}; return KIVOutputs(1.0, 2, out); },
       "KIVOutputs> Expected 1 outputs but got 2\n\n"},
      {"outputs first", [] { double out[2] = {0, 0}; return KIVdoAStep(1.0, 0, 0, nullptr, out); },
       "KIVOutputs> Expected 1 outputs but got 0\n\n"},
      {"initial conditions", [] { double out[2] = {0, 0}; return KIVInitializeConditions(0.0, 2, out); },
       "KIVInitializeConditions> The number of outputs does not correspond\n\n"},
  };
  // Every case ends its system, so each needs a fresh set-up; the capture is cleared after it so
  // that only the call's own text is compared.
  for (const Case& c : cases) {
    ASSERT_NE(SetUpFixedStep(), nullptr);
    capture.clear();
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(capture.err(), c.text) << c.name;
    EXPECT_NE(capture.out().find(kAbnormalExit), std::string::npos) << c.name;
    EXPECT_EQ(GetGlobalSystem(), nullptr) << c.name;
  }
}

TEST_F(Native, StabilizingOnlyRunLeavesTheOutputs) {
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  system->runParameters->runType = 4;
  // Ahead of the target 1.0, so an ordinary run would stop here for going backwards.
  system->time = 5.0;
  capture.clear();
  double out = 42.0;
  EXPECT_EQ(KIVOutputs(1.0, 1, &out), 1);  // not even the backwards check
  // 42 is a value the call would have to overwrite if it computed outputs at all.
  EXPECT_EQ(out, 42.0);
  EXPECT_EQ(system->time, 5.0);
  EXPECT_EQ(capture.all(), "");
}

TEST_F(Native, CallsWithoutASystemFail) {
  double out[1] = {0};
  EXPECT_EQ(KIVInputs(0, nullptr), 0);
  EXPECT_EQ(KIVOutputs(1.0, 1, out), 0);
  EXPECT_EQ(KIVdoAStep(1.0, 0, 1, nullptr, out), 0);
  EXPECT_EQ(KIVdoAStep2(1.0, 0, 1, nullptr, out), 0);
  EXPECT_EQ(KIVInitializeConditions(0.0, 1, out), 0);
  // Reports a missing system with -1, where the calls around it give 0.
  EXPECT_EQ(KIVLoadParameters(), -1);
  EXPECT_EQ(KIVTerminate(), 0);
  EXPECT_EQ(KIVSignalModelUnload(), 0);
  // These four return nothing; the test is that they neither crash nor create a system.
  KIVRequestSimulationInterupt();
  KIVSetStabilizingOptions(3);
  KIVSetMinDisHanOption(1);
  KIVDerivatives();
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

TEST_F(Native, StepBeforeInitialisationFails) {
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  double out[1] = {0};
  // A system exists but no run was set up, so this failure gives its reason, unlike the step
  // without a system.
  EXPECT_EQ(KIVdoAStep2(1.0, 0, 1, nullptr, out), 0);
  EXPECT_EQ(capture.err(), "KIVOutputs> The model has not been initialised\n\n");
}

TEST_F(Native, RunControlOnTheSystem) {
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  KIVSetStabilizingOptions(5);
  EXPECT_EQ(system->runParameters->stabilizingOptions, 5);
  KIVSetMinDisHanOption(0);
  EXPECT_EQ(system->runParameters->minimalDisconHandling, 0);
  KIVSetMinDisHanOption(1);
  EXPECT_EQ(system->runParameters->minimalDisconHandling, 1);
  KIVRequestSimulationInterupt();
  EXPECT_EQ(system->interruptFlag, 1);
  EXPECT_EQ(KIVSetFinalTime(7.5), 1);
  EXPECT_EQ(GetFinalTime(), 7.5);
  KIVDisableOptimizedSolver(0);
  EXPECT_EQ(IsOptimizedSolverDisabled(), 0);
  // Any nonzero argument is stored as 1.
  KIVDisableOptimizedSolver(2);
  EXPECT_EQ(IsOptimizedSolverDisabled(), 1);
}

TEST_F(Native, NonFiniteTargetTimeStops) {
  // Comparisons with NaN are false, so a backwards check alone would let it through; the target
  // needs its own test for being finite.
  for (double t : {NAN, INFINITY}) {
    ASSERT_NE(SetUpFixedStep(), nullptr);
    capture.clear();
    double out = -1;
    EXPECT_EQ(KIVOutputs(t, 1, &out), 0);
    const std::string text = std::isnan(t) ? "nan" : "inf";
    EXPECT_EQ(capture.err(), "KIVOutputs> The target time " + text + " is not a finite number\n\n");
    EXPECT_EQ(GetGlobalSystem(), nullptr);
  }
}

TEST_F(Native, TerminateOfASystemNeverInitialised) {
  // Creates a system without starting a run. Terminating it still counts as success and must print
  // no error.
  ASSERT_EQ(KIVWorkingDir("/tmp"), 0);
  EXPECT_EQ(KIVTerminate(), 1);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  EXPECT_EQ(capture.err(), "");
}

TEST_F(Native, UnloadFreesTheSystem) {
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  // Returns 1 when there was a system to free and 0 when there was none, so a repeated unload does
  // no harm.
  EXPECT_EQ(KIVSignalModelUnload(), 1);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  EXPECT_EQ(KIVSignalModelUnload(), 0);
}

TEST_F(Native, PrintHookInstall) {
  // Null is accepted as a hook and silences the library: a message then reports 0 characters and
  // reaches no stream.
  EXPECT_EQ(KIVInstallfprintf(nullptr), 1);
  EXPECT_EQ(PrintMessage(stderr, "dropped\n"), 0);
  EXPECT_EQ(capture.all(), "");
}

TEST_F(Native, RunOptionsReduceTheMaximumStep) {
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  // The sign of the print interval turns results off and its size stays in use: -0.5 gives an
  // interval of 0.5, which also brings the maximum step down from 1e30.
  ModelSetRunOptions(system, -0.5, 1e30, 1e-6, 2, 1, 1, 1, 8, 0);
  const RunParameters* p = system->runParameters.get();
  EXPECT_EQ(capture.err(),
            "Since the model has no state variable,\nthe maximum time step has been reduced to 0.5s.\n");
  EXPECT_EQ(p->noResults, 1);
  EXPECT_EQ(p->printInterval, 0.5);
  EXPECT_EQ(p->maxStep, 0.5);
  EXPECT_EQ(p->printMode, 1);
  EXPECT_EQ(p->disconOutput, 1);
  EXPECT_EQ(p->statistics, 1);
  EXPECT_EQ(p->runType, 8);
  EXPECT_EQ(p->tolerance, 1e-6);
  EXPECT_EQ(p->errorType, 0);  // the argument is not used
  // The one tolerance given serves as both the absolute and the relative one.
  EXPECT_EQ(p->absoluteTolerance, 1e-6);
  EXPECT_EQ(p->relativeTolerance, 1e-6);
  EXPECT_EQ(isdynrun(), 1);

  capture.clear();
  // A maximum step of 1 is already below the interval of 2, so nothing is reduced and no warning
  // appears. The positive interval turns results back on.
  ModelSetRunOptions(system, 2.0, 1.0, 1e-6, 0, 0, 0, 0, 8, 0);
  EXPECT_EQ(capture.all(), "");
  EXPECT_EQ(p->noResults, 0);
  EXPECT_EQ(p->maxStep, 1.0);
}

TEST_F(Native, NonPositiveMaximumStepIsRefused) {
  struct Case {
    double maxStep;
    const char* text;
  };
  // NaN is neither above nor below 0, so the check has to ask whether the step is positive; asking
  // whether it is 0 or less would accept NaN.
  const Case cases[] = {
      {0.0, "The maximum time step must be positive; 0 was given.\n"},
      {-0.5, "The maximum time step must be positive; -0.5 was given.\n"},
      {NAN, "The maximum time step must be positive; nan was given.\n"},
  };
  for (const Case& c : cases) {
    capture.clear();
    double out = -1;
    EXPECT_EQ(KIVInitModel(0.0, -1, c.maxStep, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &out), 0);
    EXPECT_EQ(capture.err(), c.text);
    EXPECT_NE(capture.out().find(kAbnormalExit), std::string::npos);
    EXPECT_EQ(GetGlobalSystem(), nullptr);
  }
}

// A variable-step run as the FMI layer starts it, with communication steps
// of the given length and no results file.
int InitVariableStep(double interval, int stepLimit = 0) {
  // The initial output is dropped; tests that use this helper look at the system or at later
  // steps.
  double out = -1;
  return KIVInitModel(0.0, -interval, 1e30, 1e-7, 0, 0, 0, 0, 8, stepLimit, 0, 1, nullptr, &out);
}

TEST_F(Native, InitModelStartsTheRun) {
  KIVSetFinalTime(10.0);
  ASSERT_EQ(InitVariableStep(0.5), 1);
  GlobalSystem* system = GetGlobalSystem();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->time, 0.0);
  EXPECT_EQ(system->stepCount, 0);
  EXPECT_NE(system->solver, nullptr);
  EXPECT_EQ(GetStartTime(), 0.0);
  EXPECT_EQ(system->runParameters->maxStep, 0.5);
  double out = -1;
  ASSERT_EQ(KIVdoAStep2(0.5, 0, 1, nullptr, &out), 1);
  ASSERT_EQ(KIVdoAStep(1.0, 0, 1, nullptr, &out), 1);
  EXPECT_EQ(system->stepCount, 2);
  EXPECT_EQ(system->time, 1.0);
  EXPECT_EQ(system->targetTime, 1.0);
  // 10 was set before the start, yet the final time is now 1: it follows the target of the latest
  // step.
  EXPECT_EQ(GetFinalTime(), 1.0);
}

TEST_F(Native, EveryInitialisationAddsTheStepLimitToTheStabilizingOptions) {
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  KIVSetStabilizingOptions(3);
  ASSERT_EQ(InitVariableStep(0.5, 1), 1);
  ASSERT_EQ(InitVariableStep(0.5, 1), 1);
  // Each initialisation with a step limit of 1 adds 4 to what is there: 3 + 4 + 4 = 11. Setting a
  // bit instead would stop at 7, so repeated starts on one system do accumulate.
  EXPECT_EQ(GetGlobalSystem()->runParameters->stabilizingOptions, 11);
}

struct PhaseRecord {
  int phase;
  int first;
  double time;
};
std::vector<PhaseRecord> g_phases;

void PhaseEvaluate(GlobalSystem* system, double* derivatives, double* states, double time, int* flag) {
  // Recorded before the model runs, so the values are those the caller had set for this
  // evaluation.
  g_phases.push_back({system->evaluationPhase, system->firstEvaluation, time});
  ModelEvaluate(system, derivatives, states, time, flag);
}

TEST_F(Native, PreEvaluationsRunInTheirPhases) {
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  // Hooked in before the initialisation, which keeps the existing system and its evaluation
  // function; otherwise the first evaluations would be missed.
  system->evaluate = &PhaseEvaluate;
  const int request = 1;
  SetInitEvaluationFlag(&request);
  double out = -1;
  // A start of 1.5 instead of 0 shows that the pre-evaluations get the start time and not a
  // default.
  ASSERT_EQ(KIVInitModel(1.5, -0.5, 1e30, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &out), 1);
  // Fatal, because the lines below index the first entries. The number of ordinary evaluations
  // after the two pre-evaluations is left open.
  ASSERT_GE(g_phases.size(), 3u);
  EXPECT_EQ(g_phases[0].phase, 1);
  EXPECT_EQ(g_phases[1].phase, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g_phases[i].first, 1) << i;
    EXPECT_EQ(g_phases[i].time, 1.5) << i;
  }
  for (size_t i = 2; i < g_phases.size(); ++i) EXPECT_EQ(g_phases[i].phase, 0) << i;
  EXPECT_EQ(system->evaluationPhase, 0);
}

TEST_F(Native, InterruptedVariableStepKeepsTheTimeReached) {
  KIVSetFinalTime(10.0);
  // One long communication step, so the integrator is still on its way to 5 when the sixth
  // evaluation interrupts it.
  ASSERT_EQ(InitVariableStep(5.0), 1);
  GlobalSystem* system = GetGlobalSystem();
  LogEvaluations(system);
  g_log.interruptAfter = 6;
  double out = -1;
  EXPECT_EQ(KIVdoAStep2(5.0, 0, 1, nullptr, &out), 1);
  EXPECT_GT(system->time, 0.0);
  EXPECT_LT(system->time, 5.0);
  // The time has to be the integrator's own, since the states belong to it.
  EXPECT_EQ(system->time, GetLsodaCommon().tn);

  // The next step starts where the states are and reaches its target.
  g_log.interruptAfter = -1;
  // The same target again is not backwards, because the interrupted step stopped short of it.
  EXPECT_EQ(KIVdoAStep2(5.0, 0, 1, nullptr, &out), 1);
  EXPECT_EQ(system->time, 5.0);
}

TEST_F(Native, InterruptAfterTheStepTimeKeepsTheTimeOfTheStates) {
  // The step at 2.0 is located and the integrator restarts just after it;
  // an interrupt raised there reports the time of the states, not the target.
  KIVSetFinalTime(10.0);
  ASSERT_EQ(InitVariableStep(5.0), 1);
  GlobalSystem* system = GetGlobalSystem();
  LogEvaluations(system);
  // The change at 2.0 makes the integrator restart just after it, and that restart falls into the
  // window the log watches.
  g_log.interruptPast = 2.0;
  double out = -1;
  EXPECT_EQ(KIVdoAStep2(5.0, 0, 1, nullptr, &out), 1);
  EXPECT_LT(system->time, 5.0);
  EXPECT_GE(system->time, 2.0);
  EXPECT_EQ(system->time, IntegrateGetTimeReached(system));
  EXPECT_EQ(KIVdoAStep2(5.0, 0, 1, nullptr, &out), 1) << "the next step continues from the states";
  EXPECT_EQ(system->time, 5.0);
  // The interrupt must not lose the change already located: the resumed step ends with the new
  // value.
  EXPECT_EQ(out, 2000.0);
}

// An at-end function that stops the run.
void StoppingAtEnd(int, int) { StopSimulation(6); }

TEST_F(Native, StopInAnAtEndFunctionStillReleasesTheSystem) {
  KIVSetFinalTime(10.0);
  ASSERT_EQ(InitVariableStep(0.5), 1);
  InstallAtEnd(&StoppingAtEnd, 0);
  // The stop leaves KIVTerminate halfway and reaches the guard with the at-end function's code, 6.
  // The release of the system must not depend on the at-end functions returning.
  EXPECT_EQ(RunGuarded("test", [] { KIVTerminate(); }), 6);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

TEST_F(Native, StopInAnAtEndFunctionDuringAFatalStopStillReleasesTheSystem) {
  KIVSetFinalTime(10.0);
  ASSERT_EQ(InitVariableStep(0.5), 1);
  InstallAtEnd(&StoppingAtEnd, 0);
  // The run stops with 3, but the at-end function stops again with 6 during that, and the later
  // code is what the guard reports.
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(3); }), 6);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  EXPECT_NE(capture.out().find("Norquil Corvane model vorn_FMU_ did an abnormal exit!\n"), std::string::npos);
}

}  // namespace
