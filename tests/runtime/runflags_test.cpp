/*
 * Pins down how a run's option word becomes flags, and when those flags may be read. SetRunType
 * builds the flag record of the current global system; the setters and getters then work on that
 * record, while the optimized-solver switch outlives it. The fixture makes a system current before
 * a test and ends its run afterwards, and error exits are turned into return codes so that the
 * stop code and the captured text can both be compared. The last tests cover the option and work
 * arrays of the Krylov solver, whose sizes follow from the number of equations and the maximum
 * order.
 */
#include "runtime/runflags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class RunFlagsTest : public ::testing::Test {
 protected:
  // The capture is cleared last, so text printed while the system is made cannot reach a test's
  // exact comparison of the output.
  void SetUp() override {
    system_ = InitGlobalSystem(2, 2, 2, 0);
    SetGlobalSystem(system_);
    capture_.clear();
  }
  // Works on the fixture's own pointer, so the run is ended properly even when a test has set the
  // current system to null.
  void TearDown() override { EndTestRun(system_); }
  CapturedOutput capture_;
  GlobalSystem* system_ = nullptr;
};

const char kInvalidRunType[] =
    "\nThe runtype option is not valid\nDynamic or Stabilizing, or both, needs to be selected\n";
const char kContinuationWarning[] =
    "\nWarning: continuation run selected with 'use old final values' option. The second one is not needed.\n";

struct RunTypeCase {
  unsigned int word;
  int stopCode;
  const char* message;
  int continuation, useOldFinalValues, stabilizing, dynamic, holdInputs, optimizedDisabled;
};

// WithParamInterface is used because the fixture already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class SetRunTypeWords : public RunFlagsTest, public ::testing::WithParamInterface<RunTypeCase> {};

TEST_P(SetRunTypeWords, FlagsAndMessages) {
  const RunTypeCase c = GetParam();
  // The switch lives for the process: a word without 0x100 leaves it as an
  // earlier run set it.
  const int disabledBefore = IsOptimizedSolverDisabled();
  EXPECT_EQ(RunGuarded("test", [&] { SetRunType(c.word); }), c.stopCode);
  EXPECT_EQ(capture_.err(), c.message);
  EXPECT_EQ(capture_.out(), "");
  EXPECT_EQ(IsOptimizedSolverDisabled(), c.optimizedDisabled ? 1 : disabledBefore);
  // A refused word must leave no record behind. The getters below would stop without one, so the
  // test returns here.
  if (c.stopCode) {
    EXPECT_EQ(system_->runFlags, nullptr);
    return;
  }
  EXPECT_EQ(isconrun(), c.continuation);
  EXPECT_EQ(isusefinval(), c.useOldFinalValues);
  EXPECT_EQ(isstabrun(), c.stabilizing);
  EXPECT_EQ(isdynrun(), c.dynamic);
  EXPECT_EQ(holdinputs(), c.holdInputs);
  EXPECT_EQ(isconstartrun(), 0);
  // Compared again after the getters ran: reading a flag must add no text to what SetRunType
  // printed.
  EXPECT_EQ(capture_.err(), c.message);
}

// The bits read here are 0x1 continuation, 0x2 old final values, 0x4 stabilizing, 0x8 dynamic,
// 0x10 held inputs and 0x100 optimized solver off. 0xB is 0x8 + 0x2 + 0x1: it warns and drops the
// old-final-values flag. 0x7 is 0x4 + 0x2 + 0x1, has no dynamic bit, and keeps both flags without
// a warning. In 0x7C the bits 0x20 and 0x40 change none of the flags compared.
INSTANTIATE_TEST_SUITE_P(
    Words, SetRunTypeWords,
    ::testing::Values(RunTypeCase{0x1, 1, kInvalidRunType, 0, 0, 0, 0, 0, 0},
                      RunTypeCase{0x10, 1, kInvalidRunType, 0, 0, 0, 0, 0, 0},
                      RunTypeCase{0x0, 1, kInvalidRunType, 0, 0, 0, 0, 0, 0},
                      RunTypeCase{0x4, 0, "", 0, 0, 1, 0, 0, 0},
                      RunTypeCase{0x8, 0, "", 0, 0, 0, 1, 0, 0},
                      RunTypeCase{0xB, 0, kContinuationWarning, 1, 0, 0, 1, 0, 0},
                      RunTypeCase{0x7, 0, "", 1, 1, 1, 0, 0, 0},
                      RunTypeCase{0x108, 0, "", 0, 0, 0, 1, 0, 1},
                      RunTypeCase{0x7C, 0, "", 0, 0, 1, 1, 1, 0}));

// Fields are set away from their start values first, so the second call with the same word proves
// a full reset and not just a rewrite of the run type bits. The step of -0.1 and the order of 5
// are the values of a fresh record.
TEST_F(RunFlagsTest, SecondSetRunTypeResetsTheRecord) {
  SetRunType(0x8);
  SetConStartRun();
  SetOutputRequest(system_);
  SetJacobianEvaluation(1);
  SetLinearisationEvaluation(1);
  EXPECT_EQ(SetFixedStepCode(104), 104);
  SetRunFlagsAuxInt(9);
  SetIsInit();
  SetRunType(0x8);
  EXPECT_EQ(isconstartrun(), 0);
  EXPECT_EQ(GetOutputRequest(), 0);
  EXPECT_EQ(GetJacobianEvaluation(), 0);
  EXPECT_EQ(GetLinearisationEvaluation(), 0);
  EXPECT_EQ(GetFixedStepCode(), 0);
  EXPECT_EQ(GetRunFlagsAuxInt(), 0);
  EXPECT_EQ(isinit(), 0);
  EXPECT_EQ(system_->runFlags->fixedTimeStep, -0.1);
  EXPECT_EQ(system_->runFlags->daeMaxOrder, 5);
}

// initnec is 1 while neither continuation nor old final values is set; staborcs is 1 when either
// the stabilizing or the continuation-start flag is set. One flag is cleared before the next is
// set, so that each is seen to decide the answer alone.
TEST_F(RunFlagsTest, InitnecAndStaborcs) {
  SetRunType(0x8);
  EXPECT_EQ(initnec(), 1);
  EXPECT_EQ(staborcs(), 0);
  SetConRun();
  EXPECT_EQ(initnec(), 0);
  ClearConRun();
  SetUseFinVal();
  EXPECT_EQ(initnec(), 0);
  ClearUseFinVal();
  EXPECT_EQ(initnec(), 1);
  SetConStartRun();
  EXPECT_EQ(staborcs(), 1);
  ClearConStartRun();
  SetStabRun();
  EXPECT_EQ(staborcs(), 1);
  ClearStabRun();
  EXPECT_EQ(staborcs(), 0);
  ClearDynRun();
  EXPECT_EQ(isdynrun(), 0);
  SetDynRun();
  EXPECT_EQ(isdynrun(), 1);
  SetHoldInputs();
  EXPECT_EQ(holdinputs(), 1);
  ClearHoldInputs();
  EXPECT_EQ(holdinputs(), 0);
}

TEST_F(RunFlagsTest, InitialisationPhases) {
  SetRunType(0x4);
  EXPECT_EQ(isinit(), 0);
  EXPECT_EQ(InitPassed(), 0);
  SetIsInit();
  EXPECT_EQ(isinit(), 1);
  // One call ends the phase and records that it has passed, so isinit falls back to 0 without a
  // separate clear.
  SetInitPassed();
  EXPECT_EQ(isinit(), 0);
  EXPECT_EQ(InitPassed(), 1);
}

TEST_F(RunFlagsTest, EvaluationFlagsTakeOnlyZeroAndOne) {
  SetRunType(0x8);
  SetJacobianEvaluation(1);
  // A value other than 0 or 1 is ignored and not treated as true or clamped: 2 leaves the 1, and
  // -1 below leaves the 0.
  SetJacobianEvaluation(2);
  EXPECT_EQ(GetJacobianEvaluation(), 1);
  SetJacobianEvaluation(0);
  SetJacobianEvaluation(-1);
  EXPECT_EQ(GetJacobianEvaluation(), 0);
  SetLinearisationEvaluation(1);
  SetLinearisationEvaluation(5);
  EXPECT_EQ(GetLinearisationEvaluation(), 1);
}

// Unlike the guarded getters, these two may be asked before SetRunType or with no system, and then
// answer 1 instead of stopping. A new record starts both at 0.
TEST_F(RunFlagsTest, OutputFlagsAnswerOneWithoutRecord) {
  EXPECT_EQ(IsOutputEvaluation(), 1);
  EXPECT_EQ(GetOutputRequest(), 1);
  SetRunType(0x8);
  EXPECT_EQ(IsOutputEvaluation(), 0);
  EXPECT_EQ(GetOutputRequest(), 0);
  BeginOutputEvaluation(system_);
  EXPECT_EQ(IsOutputEvaluation(), 1);
  EndOutputEvaluation(system_);
  EXPECT_EQ(IsOutputEvaluation(), 0);
  SetOutputRequest(system_);
  EXPECT_EQ(GetOutputRequest(), 1);
  ClearOutputRequest(system_);
  EXPECT_EQ(GetOutputRequest(), 0);
  SetGlobalSystem(nullptr);
  EXPECT_EQ(IsOutputEvaluation(), 1);
  EXPECT_EQ(GetOutputRequest(), 1);
}

TEST_F(RunFlagsTest, AuxiliaryIntegersAndPreEvaluation) {
  // No SetRunType comes first: the auxiliary integers and the pre-evaluation request can be used
  // before the run type is known.
  SetRunFlagsAuxInt(17);
  EXPECT_EQ(GetRunFlagsAuxInt(), 17);
  EXPECT_EQ(GetRunFlagsAuxInt2(), 0);
  const int request = 3;
  SetInitEvaluationFlag(&request);
  EXPECT_EQ(GetInitEvaluationFlag(), 3);
  EXPECT_EQ(system_->preEvaluationRequest, 3);
}

TEST_F(RunFlagsTest, SetterBeforeSetRunTypeKeepsTheGuard) {
  // A setter may be called early, but it must not make the flags count as initialized; otherwise
  // isconrun would answer from a record that no run type has filled.
  SetConRun();
  EXPECT_EQ(RunGuarded("test", [] { isconrun(); }), 1);
}

class GuardedGetters : public RunFlagsTest, public ::testing::WithParamInterface<std::string> {};

// An unknown name returns -1 without stopping, so RunGuarded gives 0 and a misspelt entry in the
// name list fails its test.
int CallGetter(const std::string& name) {
  if (name == "isconrun") return isconrun();
  if (name == "isusefinval") return isusefinval();
  if (name == "isstabrun") return isstabrun();
  if (name == "isbatchrun") return isbatchrun();
  if (name == "isinit") return isinit();
  if (name == "InitPassed") return InitPassed();
  if (name == "isdynrun") return isdynrun();
  if (name == "isconstartrun") return isconstartrun();
  if (name == "initnec") return initnec();
  if (name == "staborcs") return staborcs();
  if (name == "holdinputs") return holdinputs();
  return -1;
}

TEST_P(GuardedGetters, StopBeforeTheRunTypeIsSet) {
  const std::string name = GetParam();
  EXPECT_EQ(RunGuarded("test", [&] { CallGetter(name); }), 1);
  // The message carries the name of the getter that was called. initnec and staborcs must
  // therefore report themselves, not a getter whose flag they combine.
  EXPECT_EQ(capture_.err(), "A call has been made to the function " + name +
                                " before critical variables have been initialized. \n"
                                "Do not call this function from the initialization  function of a submodel.\n");
}

TEST_P(GuardedGetters, StopWithoutASystem) {
  SetGlobalSystem(nullptr);
  EXPECT_EQ(RunGuarded("test", [&] { CallGetter(GetParam()); }), 1);
}

INSTANTIATE_TEST_SUITE_P(Names, GuardedGetters,
                         ::testing::Values("isconrun", "isusefinval", "isstabrun", "isbatchrun", "isinit",
                                           "InitPassed", "isdynrun", "isconstartrun", "initnec", "staborcs",
                                           "holdinputs"));

TEST_F(RunFlagsTest, IsBatchRunFollowsTheRunSuffix) {
  SetRunType(0x8);
  SetCircuitFileNames(system_, "num_circuit", nullptr);
  EXPECT_EQ(isbatchrun(), 0);
  SetCircuitFileNames(system_, "num_circuit", "7");
  EXPECT_EQ(isbatchrun(), 1);
}

TEST_F(RunFlagsTest, FixedTimeStep) {
  SetRunType(0x8);
  // The record still has its start value of -0.1 here, and asking for a fixed step then ends the
  // run with code 1.
  EXPECT_EQ(RunGuarded("test", [] { getfixedtimestep(); }), 1);
  EXPECT_EQ(capture_.err(), "getfixedtimestep> using variable step solver\n");
  // The statistics are reset before the step is set, so the 0.02 found in them below comes from
  // the calls that follow.
  ResetRunStatistics(system_);
  SetFixedTimeStep(0.02);
  EXPECT_EQ(SetFixedStepCode(204), 204);
  EXPECT_EQ(GetFixedStepCode(), 204);
  EXPECT_EQ(getfixedtimestep(), 0.02);
  EXPECT_EQ(system_->runStatistics->currentStep, 0.02);
  EXPECT_EQ(system_->runStatistics->largestRecordedStep, 0.02);
}

TEST_F(RunFlagsTest, KrylovOptionsOfTenEquations) {
  SetRunType(0x8);
  const int n = 10;
  int ipar[11], info[20], lrw = 0, liw = 0;
  double rpar[2];
  std::vector<int> iwork(40 + n, -99);
  std::vector<double> rwork(20, -99);
  SetUpKrylovDaeOptions(ipar, rpar, info, iwork.data(), rwork.data(), &lrw, &liw, n);
  EXPECT_EQ(std::vector<int>(ipar, ipar + 11), (std::vector<int>{9, 9, 10, 10, 2, 9, 1, 1, 1, 0, 1}));
  EXPECT_EQ(rpar[0], 0.005);
  EXPECT_EQ(rpar[1], 0.05);
  // The two preconditioner lengths for n = 10: 3*100 + 2*10 = 320 reals and 5*100 + 7*10 + 1 = 571
  // integers.
  EXPECT_EQ(iwork[26], 320);
  EXPECT_EQ(iwork[27], 571);
  // With the maximum order 5, lrw = 60 + 10*10 + 13*10 + 13*10 + 1 + 320 + 10 = 751, and liw = 40
  // + 571 + 10 = 621.
  EXPECT_EQ(lrw, 751);
  EXPECT_EQ(liw, 621);
  const std::vector<int> expectedInfo = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0};
  EXPECT_EQ(std::vector<int>(info, info + 20), expectedInfo);
  EXPECT_EQ(rwork[1], 1e30);
  EXPECT_EQ(rwork[2], 0.001);
}

TEST_F(RunFlagsTest, KrylovOptionsWithAnotherMaximumOrder) {
  SetRunType(0x8);
  // Written after SetRunType, which would put the order back to 5. An order other than 5 turns
  // info[8] on and shrinks the first product of lrw.
  system_->runFlags->daeMaxOrder = 3;
  const int n = 2;
  int ipar[11], info[20], lrw = 0, liw = 0;
  double rpar[2];
  std::vector<int> iwork(40 + n, 0);
  std::vector<double> rwork(20, 0);
  SetUpKrylovDaeOptions(ipar, rpar, info, iwork.data(), rwork.data(), &lrw, &liw, n);
  EXPECT_EQ(info[8], 1);
  // lwp = 3*4 + 4 = 16, liwp = 5*4 + 14 + 1 = 35;
  // lrw = 60 + 8*2 + 5*2 + 5*2 + 1 + 16 + 2, liw = 40 + 35 + 2.
  EXPECT_EQ(lrw, 115);
  EXPECT_EQ(liw, 77);
}

TEST_F(RunFlagsTest, KrylovWorkArrays) {
  SetRunType(0x8);
  const int n = 4;
  int ipar[11], info[20], lrw = 0, liw = 0;
  double rpar[2];
  std::vector<int> iwork(40 + n, 0);
  std::vector<double> rwork(20, 0);
  SetUpKrylovDaeOptions(ipar, rpar, info, iwork.data(), rwork.data(), &lrw, &liw, n);
  const int algebraic[4] = {1, 0, 1, 1};
  // The options call leaves info[16] at 0, so it is switched on between the two calls, before the
  // work arrays are filled.
  info[16] = 1;
  SetUpKrylovDaeWork(iwork.data(), rwork.data(), info, algebraic, n, 1);
  // The per-equation marks start at iwork[40], which is why iwork needs 40 + n entries. They are
  // no plain copy of the input: entry 0 gets 1 although its algebraic flag is 1, while entries 2
  // and 3 get -1.
  EXPECT_EQ(std::vector<int>(iwork.begin() + 40, iwork.end()), (std::vector<int>{1, 1, -1, -1}));
  EXPECT_EQ(iwork[2], 5);
  EXPECT_EQ(iwork[23], 4);
  EXPECT_EQ(iwork[24], 4);
  EXPECT_EQ(iwork[25], 5);
  EXPECT_EQ(iwork[26], 3 * 16 + 8);
  EXPECT_EQ(iwork[27], 5 * 16 + 28 + 1);
  EXPECT_EQ(iwork[31], 10);
  EXPECT_EQ(iwork[32], 6);
  EXPECT_EQ(iwork[33], 5);
  EXPECT_EQ(iwork[34], 0);
  EXPECT_EQ(rwork[1], 1e30);
  EXPECT_EQ(rwork[9], 0.05);
  // Epsilon to the power 2/3, about 3.7e-11. It goes through pow, so a few units in the last place
  // are allowed here, unlike the exact comparisons around it.
  EXPECT_DOUBLE_EQ(rwork[13], std::pow(std::ldexp(1.0, -52), 2.0 / 3.0));
  EXPECT_EQ(rwork[14], 0.01);
}

// For 30000 equations the real preconditioner length is 3*9e8 + 60000 = 2700060000, above the int
// limit of 2147483647, so it must be computed in a wider type to be reported correctly. iwork has
// no room for the per-equation marks, so the stop has to come before they are written.
TEST_F(RunFlagsTest, KrylovWorkLengthBeyondTheIntRangeStops) {
  int ipar[11], info[20], lrw = 0, liw = 0;
  double rpar[2];
  std::vector<int> iwork(40, 0);
  std::vector<double> rwork(20, 0);
  EXPECT_EQ(RunGuarded("test", [&] { SetUpKrylovDaeOptions(ipar, rpar, info, iwork.data(), rwork.data(), &lrw, &liw, 30000); }), 1);
  EXPECT_EQ(capture_.err(), "SetUpKrylovDaeOptions: work length 2700060000 is too large.\n");
}

}  // namespace
