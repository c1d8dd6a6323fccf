/*
 * Takes the vorn_FMU_ model through creation, queries of its parameters and labels, evaluation,
 * initialisation and exit, and checks what each leaves in the shared state. The fixture's tests
 * start from CreateModelSystem, which makes the new system the current one; evaluations then pass
 * through the real STEP0 source, the discontinuity state and the evaluation counter. The model's
 * variables, parameters and stepped flag are reached without naming a system, and the parameter
 * values outlast it. Exits unwind to RunGuarded, which turns them into a return code so that the
 * test can go on.
 */
#include "model/vorn_FMU_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kiv/native.h"
#include "model/step0.h"
#include "params/globalparams.h"
#include "platform/clock.h"
#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/enabledstates.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

// The double two representable steps below t.
double TwoBelow(double t) { return std::nextafter(std::nextafter(t, -INFINITY), -INFINITY); }

// Gives each test a newly created current system. The derivative starts at 7.0, a value no test
// expects, so a result of 0.0 proves that the evaluation wrote it.
class Model : public ::testing::Test {
 protected:
  void SetUp() override {
    system = CreateModelSystem();
    // Creating the system can print a message, which must not count as output of the test itself.
    capture.clear();
  }
  // No system is passed, because after an exit test there is no current system left and the stored
  // pointer must not be used.
  void TearDown() override { EndTestRun(); }
  void Evaluate(double t, int* flag) { ModelEvaluate(system, derivatives, system->states.data(), t, flag); }

  CapturedOutput capture;
  GlobalSystem* system = nullptr;
  double derivatives[1] = {7.0};
};

TEST_F(Model, CreationFillsTheSystem) {
  EXPECT_EQ(GetGlobalSystem(), system);
  EXPECT_EQ(system->numStates, 1);
  EXPECT_EQ(system->numVariables, 1);
  EXPECT_EQ(system->numUnknowns, 1);
  EXPECT_EQ(system->numFixedValues, 0);
  EXPECT_EQ(system->numInputs, 0);
  EXPECT_TRUE(system->inputs.empty());
  EXPECT_EQ(system->numOutputs, 1);
  EXPECT_EQ(system->outputs, std::vector<double>{0.0});
  // The system points at the model's own variable array instead of holding one, which is why it is
  // marked as not owning it.
  EXPECT_EQ(system->variables, GetModelVariables());
  EXPECT_EQ(system->variablesNotOwned, 1);
  EXPECT_EQ(system->evaluationPhase, 0);
  EXPECT_EQ(system->evaluate, &ModelEvaluate);
  EXPECT_EQ(system->evaluateColumn, &ModelEvaluateDerivatives);
  EXPECT_EQ(system->stop, &ModelExit);
  EXPECT_EQ(system->variableInfo, &ModelGetVariableInfo);
  EXPECT_STREQ(GetCircuitName(), "vorn_FMU_");
  EXPECT_EQ(GetRunSuffix(), nullptr);
  EXPECT_EQ(GetModelExitStatus(), 0);
  ParamTable* table = GetModelParamTable();
  EXPECT_EQ(table->variables, GetModelVariables());
  EXPECT_EQ(table->numVariables, 1);
  EXPECT_EQ(table->states, system->states.data());
  // The table has the address of the states but counts none of them, although the system has one;
  // its three descriptors are the real parameters of STEP0.
  EXPECT_EQ(table->numStates, 0);
  EXPECT_EQ(table->numFixedValues, 0);
  EXPECT_EQ(table->realValues, GetSTEP0RealParams());
  EXPECT_EQ(table->numDescriptors, 3);
}

// Null names leave the circuit name and suffix as they are; given names replace them, and in both
// cases the existing system is returned instead of a new one.
TEST_F(Model, GetOrCreateKeepsTheCurrentSystem) {
  EXPECT_EQ(GetOrCreateModelSystem(nullptr, nullptr), system);
  EXPECT_STREQ(GetCircuitName(), "vorn_FMU_");
  EXPECT_EQ(GetOrCreateModelSystem("/work/dir/vorn_FMU_", "2"), system);
  EXPECT_STREQ(GetCircuitName(), "/work/dir/vorn_FMU_");
  EXPECT_STREQ(GetRunSuffix(), "2");
}

// Stands outside the fixture because it needs a start without a current system.
TEST(ModelWithoutSystem, GetOrCreateCreatesOne) {
  CapturedOutput capture;
  ASSERT_EQ(GetGlobalSystem(), nullptr);
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(GetGlobalSystem(), system);
  EXPECT_EQ(capture.out(), "Instantiating a system with 1 unknowns.\n");
  FreeGlobalSystem(system);
  // With no fixture to clean up, the pointer to the freed system has to be cleared here, or the
  // next test would find it as the current one.
  SetGlobalSystem(nullptr);
}

TEST(ModelData, GeneratedTexts) {
  int count = 0;
  const char** info = ModelGetVariableInfo(&count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(info[0], "1 STEP0 instance 1 step output Param_Id=4 Data_Path=out@step");
  EXPECT_STREQ(SolverSettingsStrings[0], "0 10 0.01 1e+30 1e-07 0.001 1 0.1");
  EXPECT_STREQ(SolverSettingsStrings[1], "0 0 0 0 8 0 0 0 0 0");
  EXPECT_STREQ(ParamDefaultStrings[0], "0.00000000000000e+00");
  EXPECT_STREQ(ParamDefaultStrings[1], "2.00000000000000e+03");
  EXPECT_STREQ(ParamDefaultStrings[2], "2.00000000000000e+00");
  const ParamDescriptor* d = GetModelParamTable()->descriptors;
  // Each descriptor's index is its place in the real parameter store, so descriptor 1 stands for
  // the 2000.0 that is output after the step.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d[i].kind, kParamReal);
    EXPECT_EQ(d[i].status, 1);
    EXPECT_EQ(d[i].index, i);
    EXPECT_EQ(d[i].variableKey, -1);
    EXPECT_EQ(d[i].auxiliary, 0);
    EXPECT_EQ(d[i].instanceName, 0);
  }
  EXPECT_STREQ(GetModelParamTable()->instanceNames[0], "STEP0 instance 1");
  RunParameters p;
  // The final time 10 comes from the first settings string and the run type 8 from the second, so
  // both must be parsed.
  EXPECT_EQ(ParseSolverSettings(&p, SolverSettingsStrings, kSolverSettingsCount), 1);
  EXPECT_EQ(p.finalTime, 10.0);
  EXPECT_EQ(p.runType, 8);
  EXPECT_EQ(p.order, 1);
}

TEST(ModelData, IOLabels) {
  int inputs = -1, outputs = -1;
  char** in = nullptr;
  char** out = nullptr;
  ModelGetIOLabels(&inputs, &outputs, &in, &out);
  EXPECT_EQ(inputs, 0);
  EXPECT_EQ(outputs, 1);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out[0], "T_vorn");
  // The caller owns the label strings and both arrays and releases them with free, strings first.
  // The input array exists even with no inputs, so it is freed as well.
  std::free(out[0]);
  std::free(out);
  std::free(in);
  // Only the pointers given are used.
  outputs = -1;
  ModelGetIOLabels(nullptr, &outputs, nullptr, nullptr);
  EXPECT_EQ(outputs, 1);
}

// The evaluations go through the real discontinuity state of the system.
TEST_F(Model, EvaluationsStepTheSourceAndRegisterItsTimeEvent) {
  SetRunType(8);
  int flag = 0;
  Evaluate(1.0, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(GetModelVariables()[0], 0.0);
  EXPECT_EQ(system->outputs[0], 0.0);
  EXPECT_EQ(derivatives[0], 0.0);
  EXPECT_EQ(*GetSTEP0SteppedFlag(), 0);
  EXPECT_EQ(system->firstEvaluation, 0);

  // A check evaluation whose window spans the step time.
  StartTimeEventWindow(1.5);
  flag = 2;
  // The window (1.5, 2.5] holds the step time 2.0, so the flag rises from 2 to 6. The output stays
  // at 0.0, since a check only registers the event and leaves the step to an evaluation with flag
  // 0.
  Evaluate(2.5, &flag);
  EXPECT_EQ(flag, 6);
  EXPECT_EQ(GetTimeDiscon(), 2.0);
  EXPECT_EQ(system->outputs[0], 0.0);
  EXPECT_EQ(*GetSTEP0SteppedFlag(), 0);
  const DisconState* d = GetDisconState();
  ASSERT_EQ(d->messageCount, 1);
  // Name, instance and type are stored by slot, which has to be looked up through the order list,
  // while the time is read by age.
  const int slot = d->messageOrder[0];
  EXPECT_STREQ(d->messageName[slot], "STEP0");
  EXPECT_EQ(d->messageInstance[slot], 1);
  EXPECT_EQ(d->messageType[slot], 0);
  // The message is dated two representable doubles before the event, whereas GetTimeDiscon gives
  // exactly 2.0.
  EXPECT_EQ(d->messageTimeByAge[0], TwoBelow(2.0));

  // The integrator restarts at the event with an initialisation evaluation.
  flag = 0;
  Evaluate(2.0, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(GetModelVariables()[0], 2000.0);
  EXPECT_EQ(system->outputs[0], 2000.0);
  EXPECT_EQ(*GetSTEP0SteppedFlag(), 1);
  // Counts the evaluations at 1.0, 2.5 and 2.0, the check included.
  EXPECT_EQ(GetFunctionEvaluationCount(system), 3);

  // Once stepped, a check evaluation finds nothing more.
  StartTimeEventWindow(2.0);
  flag = 2;
  Evaluate(2.5, &flag);
  EXPECT_EQ(flag, 2);
  EXPECT_EQ(system->outputs[0], 2000.0);
}

// Uses the same window and time as the check that registers an event, so the flag 1 alone makes
// the difference.
TEST_F(Model, AnEvaluationOutsideACheckRegistersNothing) {
  SetRunType(8);
  StartTimeEventWindow(1.5);
  int flag = 1;
  Evaluate(2.5, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(system->outputs[0], 0.0);
  EXPECT_EQ(GetDisconState()->messageCount, 0);
}

TEST_F(Model, HeldInputsEvaluateAtTheStartTime) {
  // The added bit holds the inputs: the source sees the start time 0.5 and stays before its step,
  // although 3.0 is past 2.0.
  SetRunType(8 | 0x10);
  SetStartTime(0.5);
  int flag = 0;
  Evaluate(3.0, &flag);
  EXPECT_EQ(*GetSTEP0SteppedFlag(), 0);
  EXPECT_EQ(system->outputs[0], 0.0);
  EXPECT_EQ(GetDisconCurrentTime(), 3.0) << "the discontinuity state keeps the true time";
}

TEST_F(Model, AStabilizingRunEvaluatesAtItsStabilizingTime) {
  SetRunType(4);
  // The source is evaluated at 3.0 and not at the 0.0 passed in, so with flag 0 it takes the step
  // at once.
  system->runParameters->stabilizingTime = 3.0;
  int flag = 0;
  Evaluate(0.0, &flag);
  EXPECT_EQ(*GetSTEP0SteppedFlag(), 1);
  EXPECT_EQ(system->outputs[0], 2000.0);
}

TEST_F(Model, ADisabledStateHasNoDerivative) {
  SetRunType(8);
  const int off = 0;
  // The state is identified by its address within the system, and the switch is passed by address
  // too.
  ASSERT_EQ(EnableState(&system->states[0], &off), 1);
  int flag = 0;
  Evaluate(0.0, &flag);
  EXPECT_EQ(derivatives[0], 0.0);
}

TEST_F(Model, ColumnEvaluationKeepsTheVariable) {
  SetRunType(8);
  // An ordinary evaluation at 1.0 would overwrite this with 0.0; the column evaluation must leave
  // it alone, yet still counts as an evaluation and moves the discontinuity time.
  GetModelVariables()[0] = 42.0;
  ModelEvaluateDerivatives(system, derivatives, system->states.data(), 1.0, 0);
  EXPECT_EQ(derivatives[0], 0.0);
  EXPECT_EQ(GetModelVariables()[0], 42.0);
  EXPECT_EQ(GetDisconCurrentTime(), 1.0);
  EXPECT_EQ(GetFunctionEvaluationCount(system), 1);
}

TEST_F(Model, InitialisationTakesTheDefaultsAndKeepsChangedValues) {
  ParamTable* table = GetModelParamTable();
  // Set but not marked as changed, so initialisation puts the default 0.0 back over 9.0; parameter
  // 1 is marked and keeps its 500.0.
  ASSERT_EQ(ParamTableSetDouble(table, 0, 9.0), 1);
  ASSERT_EQ(ParamTableSetDouble(table, 1, 500.0), 1);
  ASSERT_EQ(ParamTableMarkChanged(table, 1), 1);
  system->states[0] = 5.0;
  EXPECT_EQ(ModelInitialValues(system, system->states.data()), 1);
  EXPECT_EQ(system->states[0], 0.0);
  const double* p = GetSTEP0RealParams();
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(p[1], 500.0);
  EXPECT_EQ(p[2], 2.0);
  EXPECT_EQ(capture.all(), "");
  // The store is marked as read: no global-parameter file is looked for.
  int count = -1;
  GetGlobalParamValues(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(Model, SubmodelInitialisationAndTheIntegerStore) {
  *GetSTEP0SteppedFlag() = 1;
  ModelInitSubmodels(system, system->states.data());
  EXPECT_EQ(capture.all(), "");
  // The stepped flag lives in the integer store, so resetting that store takes the source back to
  // before its step.
  ModelResetIntStores();
  EXPECT_EQ(*GetSTEP0SteppedFlag(), 0);
}

// A stop code, the code the guard returns for it, and the closing message; the two codes differ
// for a normal end, where 0 comes back as 1.
struct ExitCase {
  int code;
  int guardCode;
  const char* message;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << "code " << c.code; }

// Adds the table parameter to the existing fixture, so every row gets its own system to exit from.
class ModelExitTable : public Model, public ::testing::WithParamInterface<ExitCase> {};

// The callback is a plain function and cannot capture, so it leaves its code here; -100 is no code
// of the table and shows a callback that never ran.
int g_atEndCode = -100;
void RecordAtEndCode(int code, int) { g_atEndCode = code; }

TEST_P(ModelExitTable, ReportsFreesAndUnwindsToTheGuard) {
  const ExitCase c = GetParam();
  InstallAtEnd(&RecordAtEndCode, 0);
  const int code = RunGuarded("test", [&] { StopSimulation(c.code); });
  EXPECT_EQ(code, c.guardCode);
  // The callback receives the code as given, also 0 in the row where the guard returns 1.
  EXPECT_EQ(g_atEndCode, c.code);
  EXPECT_EQ(capture.out(), std::string("\nTotal CPU time: 0 seconds.\n") + c.message);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  // The parameter values survive the system.
  double v = 0;
  EXPECT_EQ(ParamTableGetDouble(GetModelParamTable(), 1, &v), 1);
  EXPECT_EQ(v, 2000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelExitTable,
    ::testing::Values(ExitCase{3, 3, "Norquil Corvane model vorn_FMU_ did an abnormal exit!\n"},
                      ExitCase{1, 1, "Norquil Corvane model vorn_FMU_ did an abnormal exit!\n"},
                      ExitCase{0, 1, "Norquil Corvane model vorn_FMU_ terminated normally\n"}));

// CPU times of 100 ns that only the test advances.
int64_t g_cpu100ns = 0;
// Reports all the time as user time, so the total is the test's counter alone.
bool FakeCpu(int64_t* user, int64_t* kernel) {
  *user = g_cpu100ns;
  *kernel = 0;
  return true;
}

// Two runs in one process. The first measures from its start; the second
// stops before it starts its timer and reports no time, as the first run of
// a process does (it reported the time since the first run's start).
TEST(ModelRuns, AStopBeforeTheTimerStartsReportsNoTimeOfAnEarlierRun) {
  ClockSource clock{};
  clock.processCpuTimes = &FakeCpu;
  InstallClockSource(&clock);
  CapturedOutput capture;
  double output = -1;
  KIVSetFinalTime(1.0);
  ASSERT_EQ(KIVInitModel(0.0, -1, 1e30, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &output), 1);
  // 30000000 units of 100 ns make the 3 seconds expected below.
  g_cpu100ns += 30000000;
  capture.clear();
  ASSERT_EQ(KIVTerminate(), 1);
  EXPECT_EQ(capture.out(), "\nTotal CPU time: 3 seconds.\n");

  // Another 2 seconds pass, so a timer still counting from the first run's start would report 5
  // instead of 0.
  g_cpu100ns += 20000000;
  ASSERT_NE(CreateModelSystem(), nullptr);
  capture.clear();
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(3); }), 3);
  EXPECT_EQ(capture.out(), "\nTotal CPU time: 0 seconds.\nNorquil Corvane model vorn_FMU_ did an abnormal exit!\n");
  // The clock source is a local variable installed by address, so it is withdrawn before it goes
  // out of scope.
  InstallClockSource(nullptr);
}

TEST_F(Model, ExitWritesTheStatisticsWhenAsked) {
  system->runParameters->statistics = 1;
  const int code = RunGuarded("test", [] { StopSimulation(2); });
  EXPECT_EQ(code, 2);
  // Only the heading is looked for, which leaves the figures of the statistics free to change.
  EXPECT_NE(capture.out().find("----------------------- Run statistics -----------------------"), std::string::npos);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

}  // namespace
