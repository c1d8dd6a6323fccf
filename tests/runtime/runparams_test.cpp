/*
 * Checks the solver settings of a run, from the texts or file they are read from to the
 * tolerances, step cap and output times the integrator gets. Parsing fills a RunParameters record,
 * all or nothing, and GetDefaultTolerances takes tolerance and error type from it once. The
 * settings belong to the process and carry over from test to test, so tests that need load values
 * either restore them or run in a fresh process. Per-state error tests override the stored type
 * for chosen states until their run ends. The last group passes a master's settings, or local
 * ones, to a cosimulation slave.
 */
#include "runtime/runparams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/fatal.h"
#include "comma_locale.h"
#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/freshprocess.h"
#include "support/runend.h"

namespace {

// The spacing of doubles at 1, written as a power of two so that the exact comparisons below use
// the same value on any platform with IEEE doubles.
const double kEps = std::ldexp(1.0, -52);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A current system for the settings that read one.
class WithSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = InitGlobalSystem(3, 4, 3, 0);
    SetGlobalSystem(system_);
    capture_.clear();
  }
  // The end of the run releases the per-state error tests it made.
  void TearDown() override { EndTestRun(system_); }
  CapturedOutput capture_;
  GlobalSystem* system_ = nullptr;
};

// The settings live for the process: their values of load are seen only
// before any run set them.
TEST(SolverSettings, InitialValues) {
  ExpectInFreshProcess([] {
    EXPECT_EQ(IsOptimizedSolverDisabled(), 0);
    EXPECT_EQ(GetTimeSteppingInitialValue(), 0.0);
    EXPECT_EQ(GetMaxConsecutiveRestarts(), 20);
    EXPECT_EQ(GetCommunicationInterval(), 0.0);
    EXPECT_EQ(GetStartTime(), 0.0);
    EXPECT_EQ(GetFinalTime(), 100.0);
    // Far above any cap, so the value left after clamping is the cap itself, 1e30 at load.
    double step = 1e40;
    ClampMaxStep(&step);
    EXPECT_EQ(step, 1e30);
    // The question uses up its own answer: the first call gives 1, and later calls give 0.
    EXPECT_EQ(IsFirstSettingsCall(), 1);
    EXPECT_EQ(IsFirstSettingsCall(), 0);
  });
}

TEST(SolverSettings, SettersAndGetters) {
  DisableOptimizedSolver();
  EXPECT_EQ(IsOptimizedSolverDisabled(), 1);
  SetMaxConsecutiveRestarts(7);
  EXPECT_EQ(GetMaxConsecutiveRestarts(), 7);
  SetStartTime(1.5);
  SetFinalTime(2.5);
  EXPECT_EQ(GetStartTime(), 1.5);
  EXPECT_EQ(GetFinalTime(), 2.5);
  // Capturing starts just before this setter, so the text compared is its message alone.
  CapturedOutput capture;
  SetTimeSteppingInitialValue(0.001);
  EXPECT_EQ(capture.out(), "Setting time stepping initial value to 0.001...\n");
  EXPECT_EQ(GetTimeSteppingInitialValue(), 0.001);
}

struct TolCase {
  int type;
  double absolute, relative;
};

// The outputs start at -5, a value no type produces, so a type that writes nothing can be told
// from one that writes 0.
class ComputeTolerancesByType : public ::testing::TestWithParam<TolCase> {};

TEST_P(ComputeTolerancesByType, FromTheStoredTolerance) {
  const TolCase c = GetParam();
  const double tol = 1e-7;
  const int mixed = 0;
  setintol(&tol, &mixed);
  double absolute = -5, relative = -5;
  // The type passed in decides, not the type 0 stored just above; the stored settings supply the
  // tolerance only.
  ComputeTolerances(&absolute, &relative, c.type);
  EXPECT_EQ(absolute, c.absolute);
  EXPECT_EQ(relative, c.relative);
}

// Type 0 uses the tolerance for both parts, type 1 puts a floor of 1e-16 in the absolute part, and
// type 2 sets the relative part to 0. Types 3 and -1 leave both outputs alone.
INSTANTIATE_TEST_SUITE_P(Types, ComputeTolerancesByType,
                         ::testing::Values(TolCase{0, 1e-7, 1e-7}, TolCase{1, 1e-16, 1e-7}, TolCase{2, 1e-7, 0.0},
                                           TolCase{3, -5, -5}, TolCase{-1, -5, -5}));

// The first run of a process, or of an FMI instance (which starts from the
// same settings): nothing taken yet.
TEST_F(WithSystem, ComputeTolerancesTakesTheRunParametersOnce) {
  RestoreProcessSolverSettings();
  system_->runParameters->tolerance = 1e-5;
  system_->runParameters->errorType = 2;
  double absolute = 0, relative = 0, maxStep = 1e40;
  GetDefaultTolerances(&absolute, &relative, &maxStep);
  // The stored type was still -1 when the call began: nothing written.
  EXPECT_EQ(absolute, 0.0);
  EXPECT_EQ(relative, 0.0);
  EXPECT_EQ(maxStep, 1e30);
  // The first call stored 1e-5 and type 2 after it had read the old type, so this second call is
  // the first to return tolerances: type 2 gives 1e-5 absolute and 0 relative.
  GetDefaultTolerances(&absolute, &relative, &maxStep);
  EXPECT_EQ(absolute, 1e-5);
  EXPECT_EQ(relative, 0.0);
  // Later runs keep the settings taken.
  system_->runParameters->tolerance = 1e-3;
  system_->runParameters->errorType = 0;
  GetDefaultTolerances(&absolute, &relative, &maxStep);
  EXPECT_EQ(absolute, 1e-5);
  EXPECT_EQ(relative, 0.0);
}

struct SetintolCase {
  double tolerance;
  int type;
  const char* message;
};

class SetintolMessages : public ::testing::TestWithParam<SetintolCase> {};

TEST_P(SetintolMessages, ReportsAndIgnores) {
  const SetintolCase c = GetParam();
  const double before = 1e-4;
  const int beforeType = 1;
  // A known good pair goes in first, so that a refused call can be seen to keep it.
  setintol(&before, &beforeType);
  CapturedOutput capture;
  setintol(&c.tolerance, &c.type);
  EXPECT_EQ(capture.err(), c.message);
  EXPECT_EQ(capture.out(), "");
  double absolute = 0, relative = 0;
  // Asked with type 0, the absolute part is the stored tolerance itself, whichever error type
  // setintol stored.
  ComputeTolerances(&absolute, &relative, 0);
  EXPECT_EQ(absolute, c.message[0] ? before : c.tolerance);
}

// The tolerance is tested before the type: 0.0 with type 5 reports the tolerance. NaN is refused
// like zero and negative values, so the test must be one that NaN fails, not a plain comparison
// with zero that lets it through.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SetintolMessages,
    ::testing::Values(SetintolCase{0.0, 0, "Invalid value for error tolerance in setintol\n"},
                      SetintolCase{-1e-3, 1, "Invalid value for error tolerance in setintol\n"},
                      SetintolCase{kNaN, 1, "Invalid value for error tolerance in setintol\n"},
                      SetintolCase{0.0, 5, "Invalid value for error tolerance in setintol\n"},
                      SetintolCase{1e-3, 3, "Invalid value error test in setintol\n"},
                      SetintolCase{1e-3, -1, "Invalid value error test in setintol\n"},
                      SetintolCase{1e-3, 2, ""}, SetintolCase{1e-6, 0, ""}));

// setmaxstep returns 1 when it lowers the cap, 0 when the value is not below the present cap, and
// -1 when the value is invalid. After 0.5 a request for 2.0 changes nothing, so a cap can be
// tightened but not loosened through this call.
TEST(Setmaxstep, LowersTheCapOnly) {
  RestoreProcessSolverSettings();  // no cap yet
  CapturedOutput capture;
  const double half = 0.5, two = 2.0, zero = 0.0;
  EXPECT_EQ(setmaxstep(&half), 1);
  double step = 1.0;
  ClampMaxStep(&step);
  EXPECT_EQ(step, 0.5);
  EXPECT_EQ(setmaxstep(&two), 0);
  step = 1.0;
  ClampMaxStep(&step);
  EXPECT_EQ(step, 0.5);
  // The cap is an upper bound, so a step already below 0.5 passes unchanged.
  step = 0.25;
  ClampMaxStep(&step);
  EXPECT_EQ(step, 0.25);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(setmaxstep(&zero), -1);
  EXPECT_EQ(capture.err(), "Invalid value for maximum time step in setmaxstep\n");
  EXPECT_EQ(setmaxstep(&kNaN), -1);
}

// The stored interval is slightly longer than the one given, by a relative 10 epsilon, about
// 2.2e-15. Code that compares with GetCommunicationInterval must expect that and not the bare
// 0.01.
TEST(CommunicationInterval, StoredWithTenEpsilonMargin) {
  SetCommunicationInterval(0.01);
  EXPECT_EQ(GetCommunicationInterval(), 0.01 * (1 + 10 * kEps));
}

// The alignment is done once: the second call, with next again at 10, only reports the interval.
// The tests here begin by setting the interval, which makes an alignment due again in the same
// process.
TEST(AlignNextOutputTime, MovesNextBackOnceThenKeeps) {
  SetCommunicationInterval(1.0);
  const double h = GetCommunicationInterval();
  double interval = 0, next = 10;
  AlignNextOutputTime(0, &interval, &next, 0);
  EXPECT_EQ(interval, h);
  // Nine subtractions of h from 10.
  double expected = 10;
  // Subtracted one by one because every step rounds; 10 - 9*h in a single expression could differ
  // in the last bits and fail the exact comparison.
  for (int i = 0; i < 9; ++i) expected -= h;
  EXPECT_EQ(next, expected);
  EXPECT_NEAR(next, 1.0, 1e-13);
  next = 10;
  AlignNextOutputTime(0, &interval, &next, 0);
  EXPECT_EQ(next, 10.0);
}

// A call that finds next too near or already behind t must not use up the one alignment, or the
// later call that needs it would do nothing.
TEST(AlignNextOutputTime, FlagStaysWhileNothingToAlign) {
  SetCommunicationInterval(1.0);
  double interval = 0, next = 0.5;
  AlignNextOutputTime(0, &interval, &next, 0);  // next - t below the interval
  EXPECT_EQ(next, 0.5);
  next = 5;
  AlignNextOutputTime(6, &interval, &next, 0);  // t past next
  EXPECT_EQ(next, 5.0);
  next = 5;
  // With a margin of 0.5, h is subtracted while next is more than about 1.5 ahead of t: 5, 4, 3
  // and 2 each lose an interval, and 1 stays.
  AlignNextOutputTime(0, &interval, &next, 0.5);  // now it aligns, with the margin
  EXPECT_NEAR(next, 1.0, 1e-13);
}

TEST(AlignNextOutputTime, MarginKeepsOneMoreInterval) {
  SetCommunicationInterval(1.0);
  double interval = 0, next = 10;
  AlignNextOutputTime(0, &interval, &next, 1.5);
  // Subtract while 1 + 1.5 < next: 10, 9, 8, 7, 6, 5, 4, 3, then 2 stops.
  EXPECT_NEAR(next, 2.0, 1e-13);
}

// Host times 17.34 and 17.35 lie one interval of 0.01 apart but for their
// rounding (17.35 - 17.34 exceeds 0.01 (1 + 10 eps) by 1.5e-15): next is
// within one interval of t. One interval less would be 17.34 itself, a
// point already served.
TEST(AlignNextOutputTime, NextBeyondByRoundingStays) {
  SetCommunicationInterval(0.01);
  const double h = GetCommunicationInterval();
  // These asserts check the premise in the doubles of this machine: a bare comparison with h would
  // subtract once more and land exactly on t. If they did not hold, the rest would prove nothing.
  ASSERT_GT(17.35 - 17.34, h);
  ASSERT_EQ(17.35 - h, 17.34);
  double interval = 0, next = 17.35;
  AlignNextOutputTime(17.34, &interval, &next, kEps);
  EXPECT_EQ(next, 17.35);
  // The alignment is still owed: a next two intervals ahead comes back.
  next = 17.36;
  AlignNextOutputTime(17.34, &interval, &next, kEps);
  EXPECT_NEAR(next, 17.35, 1e-13);
}

struct FarCase {
  double t, next, h;
};

class AlignFarAhead : public ::testing::TestWithParam<FarCase> {};

// Subtracting h repeatedly cannot work for these cases. At 1e20 neighbouring doubles are 16384
// apart, so taking 1 away changes nothing and a loop would not end; from 1e7 down to 5 in steps of
// 1e-3 it would need about 1e10 rounds. The result must still lie after t by no more than one
// interval.
TEST_P(AlignFarAhead, EndsAtTheIntervalHoldingT) {
  const FarCase c = GetParam();
  SetCommunicationInterval(c.h);
  const double h = GetCommunicationInterval();
  double interval = 0, next = c.next;
  AlignNextOutputTime(c.t, &interval, &next, 0);
  EXPECT_GT(next - c.t, 0.0);
  // The small relative slack allows for the rounding left by a direct calculation of next.
  EXPECT_LE(next - c.t, h * (1 + 1e-6));
  // Nothing more on a second call.
  const double aligned = next;
  AlignNextOutputTime(c.t, &interval, &next, 0);
  EXPECT_EQ(next, aligned);
}

// h lost in the rounding of next, and too many intervals to step singly.
INSTANTIATE_TEST_SUITE_P(Ends, AlignFarAhead,
                         ::testing::Values(FarCase{0, 1e300, 1.0}, FarCase{0, 1e20, 1.0}, FarCase{5, 1e7, 1e-3},
                                           FarCase{-1e10, 1e10, 0.5}));

TEST(AlignNextOutputTime, NonPositiveIntervalStops) {
  SetCommunicationInterval(0.0);
  CapturedOutput capture;
  // Set again under the capture: the setter takes 0 without a message, so the text compared below
  // comes from AlignNextOutputTime, which is where the run stops.
  SetCommunicationInterval(0.0);
  double interval = 7, next = 10;
  const int code = RunGuarded("test", [&] { AlignNextOutputTime(0, &interval, &next, 0); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(capture.err(), "\nIllegal communication interval detected (0).\nValue should be positive.\n");
}

// Nearly every input has its own value, so a swapped pair of fields would show. The four fields
// preset here have no source in the two arrays and must come through untouched.
TEST(FillRunParameters, MapsTheEmbeddedSettings) {
  RunParameters p;
  p.absoluteTolerance = 3;
  p.relativeTolerance = 4;
  p.stabilizingTime = 5;
  p.noResults = 1;
  const double reals[8] = {1, 2, 3, 4, 5, 6, -2.7, 8};
  const int ints[10] = {1, 2, 3, 4, 0x68, 6, 7, 8, 9, 10};
  EXPECT_EQ(FillRunParameters(&p, reals, ints), 1);
  EXPECT_EQ(p.startTime, 1);
  EXPECT_EQ(p.finalTime, 2);
  EXPECT_EQ(p.printInterval, 3);
  EXPECT_EQ(p.maxStep, 4);
  EXPECT_EQ(p.tolerance, 5);
  EXPECT_EQ(p.fixedStep, 6);
  // The order arrives as a real and is cut toward zero, so -2.7 becomes -2, not -3.
  EXPECT_EQ(p.order, -2);
  EXPECT_EQ(p.eighthReal, 8);
  EXPECT_EQ(p.errorType, 1);
  EXPECT_EQ(p.printMode, 2);
  EXPECT_EQ(p.disconOutput, 3);
  EXPECT_EQ(p.statistics, 4);
  EXPECT_EQ(p.runType, 0x68);
  // Both flags are derived from the run type word and not from integers of their own. 0x68 is 0x40
  // + 0x20 + 0x8 and gives 1 and 0; the plain word 8, in the parsing test below, gives 0 and 1.
  EXPECT_EQ(p.fixedStepFlag, 1);
  EXPECT_EQ(p.explicitFlag, 0);
  EXPECT_EQ(p.stepLimitFlag, 6);
  EXPECT_EQ(p.stabilizingOptions, 7);
  EXPECT_EQ(p.minimalDisconHandling, 8);
  EXPECT_EQ(p.outputRequests, 9);
  EXPECT_EQ(p.ninthInteger, 10);
  EXPECT_EQ(p.absoluteTolerance, 3);
  EXPECT_EQ(p.relativeTolerance, 4);
  EXPECT_EQ(p.stabilizingTime, 5);
  EXPECT_EQ(p.noResults, 1);
}

// Converting NaN or a real beyond the int range to int is undefined in C++, so the order is tested
// before the conversion. The start time still being 0 shows that the test also comes before the
// first field is written.
TEST(FillRunParameters, OrderOutsideTheIntRangeIsRefused) {
  for (double order : {kNaN, 3e9, -3e9, std::numeric_limits<double>::infinity()}) {
    RunParameters p;
    const double reals[8] = {1, 2, 3, 4, 5, 6, order, 8};
    const int ints[10] = {};
    EXPECT_EQ(FillRunParameters(&p, reals, ints), 0) << order;
    EXPECT_EQ(p.startTime, 0.0);
  }
}

// Four times the step-limit flag goes into the stabilizing options: a flag
// whose quadruple no int holds is refused with the whole record.
TEST(FillRunParameters, StepLimitFlagOutsideItsRangeIsRefused) {
  // The limits are not symmetric: 4 * 536870912 = 2147483648 is one above the largest int, while 4
  // * -536870912 = -2147483648 just fits and is accepted below.
  for (int flag : {-1191174908, 536870912, -536870913, 2147483647}) {
    RunParameters p;
    const double reals[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int ints[10] = {0, 0, 0, 0, 8, flag, 0, 0, 0, 0};
    EXPECT_EQ(FillRunParameters(&p, reals, ints), 0) << flag;
    EXPECT_EQ(p.startTime, 0.0);
    EXPECT_EQ(p.stepLimitFlag, 0);
  }
  for (int flag : {-536870912, 536870911, 1, -1}) {
    RunParameters p;
    const double reals[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int ints[10] = {0, 0, 0, 0, 8, flag, 0, 0, 0, 0};
    EXPECT_EQ(FillRunParameters(&p, reals, ints), 1) << flag;
    EXPECT_EQ(p.stepLimitFlag, flag);
  }
}

// The first text holds the eight reals and the second the ten integers, in the order
// FillRunParameters expects.
TEST(ParseSolverSettings, TheModelsSettings) {
  const char* texts[] = {"0 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 8 0 0 0 0 0"};
  RunParameters p;
  ASSERT_EQ(ParseSolverSettings(&p, texts, 2), 1);
  EXPECT_EQ(p.startTime, 0.0);
  EXPECT_EQ(p.finalTime, 10.0);
  EXPECT_EQ(p.printInterval, 0.01);
  EXPECT_EQ(p.maxStep, 1e30);
  EXPECT_EQ(p.tolerance, 1e-7);
  EXPECT_EQ(p.fixedStep, 0.001);
  EXPECT_EQ(p.order, 1);
  EXPECT_EQ(p.eighthReal, 0.1);
  EXPECT_EQ(p.runType, 8);
  EXPECT_EQ(p.fixedStepFlag, 0);
  EXPECT_EQ(p.explicitFlag, 1);
}

struct ParseCase {
  const char* reals;
  const char* ints;
  int count;
};

class ParseSolverSettingsRefuses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSolverSettingsRefuses, BadTexts) {
  const ParseCase c = GetParam();
  const char* texts[] = {c.reals, c.ints};
  RunParameters p;
  // A marker that differs from both the default 0 and the 10 in the texts, so a partly filled
  // record would show after a refusal.
  p.finalTime = 42;
  EXPECT_EQ(ParseSolverSettings(&p, texts, c.count), 0);
  EXPECT_EQ(p.finalTime, 42.0);
}

// Besides missing or unreadable numbers, a value that reads well but fits no int is refused:
// 99999999999 among the integers, and nan or 1e12 as the order. A count of 1 is refused although
// the array holds two good texts.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSolverSettingsRefuses,
    ::testing::Values(ParseCase{"0 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 8 0 0 0 0", 2},    // nine integers
                      ParseCase{"0 10 0.01 1e+30 1e-07 0.001 1", "0 0 0 0 8 0 0 0 0 0", 2},    // seven reals
                      ParseCase{"0 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 8 0 0 0 0 0", 1},  // one text
                      ParseCase{"zero 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 8 0 0 0 0 0", 2},
                      ParseCase{"0 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 eight 0 0 0 0 0", 2},
                      ParseCase{"", "", 2},
                      ParseCase{"0 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 8 0 0 0 0 99999999999", 2},
                      ParseCase{"0 10 0.01 1e+30 1e-07 0.001 nan 0.1", "0 0 0 0 8 0 0 0 0 0", 2},
                      ParseCase{"0 10 0.01 1e+30 1e-07 0.001 1e12 0.1", "0 0 0 0 8 0 0 0 0 0", 2}));

TEST(ParseSolverSettings, NumbersRunTogetherAsScanfReadsThem) {
  // Any white space separates; signs are read; a word after the last value
  // does not matter.
  const char* texts[] = {"\t0\n10 0.01 1e+30 1e-07 0.001 2.9 0.1 trailing", "+1 -2 0 0 48 0 0 0 0 0"};
  RunParameters p;
  ASSERT_EQ(ParseSolverSettings(&p, texts, 2), 1);
  EXPECT_EQ(p.order, 2);
  EXPECT_EQ(p.errorType, 1);
  EXPECT_EQ(p.printMode, -2);
  // "%d" reads the 0 of "0x30" and the next "%d" fails on the x.
  const char* hex[] = {"0 10 0.01 1e+30 1e-07 0.001 2.9 0.1", "1 2 0 0 0x30 0 0 0 0 0"};
  EXPECT_EQ(ParseSolverSettings(&p, hex, 2), 0);
}

// The C library takes its decimal sign from the locale: with a comma, a plain scanf would stop at
// the point of 0.01 and read 0, and printf would write 0,5. Parsing and printing must both keep
// the point.
TEST(ParseSolverSettings, IndependentOfADecimalCommaLocale) {
  CommaLocale locale;
  REQUIRE_COMMA_LOCALE(locale);
  const char* texts[] = {"0 10 0.01 1e+30 1e-07 0.001 1 0.1", "0 0 0 0 8 0 0 0 0 0"};
  RunParameters p;
  ASSERT_EQ(ParseSolverSettings(&p, texts, 2), 1);
  EXPECT_EQ(p.printInterval, 0.01);
  EXPECT_EQ(p.eighthReal, 0.1);
  CapturedOutput capture;
  SetTimeSteppingInitialValue(0.5);
  EXPECT_EQ(capture.out(), "Setting time stepping initial value to 0.5...\n");
}

struct ErrorTypeCase {
  int type;
  double absolute, relative;
};

class SetTolerancesFromErrorTypeTable : public ::testing::TestWithParam<ErrorTypeCase> {};

TEST_P(SetTolerancesFromErrorTypeTable, ByType) {
  const ErrorTypeCase c = GetParam();
  RunParameters p;
  p.tolerance = 1e-6;
  p.errorType = c.type;
  SetTolerancesFromErrorType(&p);
  EXPECT_EQ(p.absoluteTolerance, c.absolute);
  EXPECT_EQ(p.relativeTolerance, c.relative);
}

// Any type other than 0 and 1 is treated as absolute here, so 7 and -1 give 1e-6 and 0.
// ComputeTolerances differs: it writes nothing for a type it does not know.
INSTANTIATE_TEST_SUITE_P(Types, SetTolerancesFromErrorTypeTable,
                         ::testing::Values(ErrorTypeCase{0, 1e-6, 1e-6}, ErrorTypeCase{1, 1e-16, 1e-6},
                                           ErrorTypeCase{2, 1e-6, 0}, ErrorTypeCase{7, 1e-6, 0},
                                           ErrorTypeCase{-1, 1e-6, 0}));

TEST(ReadSolverSettingsFile, ReadsEightRealsAndTenIntegers) {
  RunParameters p;
  // Filled beforehand to show that a successful read leaves the caller's message alone.
  char message[256] = "untouched";
  ASSERT_EQ(ReadSolverSettingsFile(&p, FixturePath("num_settings.txt").c_str(), message), 1);
  EXPECT_STREQ(message, "untouched");
  EXPECT_EQ(p.finalTime, 10.0);
  EXPECT_EQ(p.tolerance, 1e-7);
  EXPECT_EQ(p.order, 1);
  EXPECT_EQ(p.errorType, 2);
  EXPECT_EQ(p.disconOutput, 1);
  EXPECT_EQ(p.statistics, 1);
  EXPECT_EQ(p.runType, 8);
}

TEST(ReadSolverSettingsFile, ReportsAReadFailure) {
  RunParameters p;
  const std::string path = FixturePath("num_settings_bad.txt");
  char message[512] = "";
  EXPECT_EQ(ReadSolverSettingsFile(&p, path.c_str(), message), 0);
  EXPECT_EQ(std::string(message), "Unable to read file " + path + "\n");
  // A file that opens but cannot be read in full changes nothing in the record. The message buffer
  // is optional, as the call with a null pointer shows.
  EXPECT_EQ(p.finalTime, 0.0);
  EXPECT_EQ(ReadSolverSettingsFile(&p, path.c_str(), nullptr), 0);
}

TEST(ReadSolverSettingsFile, ReportsAMissingFile) {
  RunParameters p;
  const std::string path = FixturePath("num_no_such_file.txt");
  char message[512] = "";
  EXPECT_EQ(ReadSolverSettingsFile(&p, path.c_str(), message), 0);
  EXPECT_EQ(std::string(message), "Unable to open file " + path + "\n");
}

TEST(ReadSolverSettingsFile, SizedMessageIsCut) {
  RunParameters p;
  char message[12];
  std::memset(message, 'x', sizeof message);
  // The size counts the terminator: 10 leaves room for the nine characters of "Unable to" and the
  // zero at index 9. The x at index 10 shows that nothing is written past the given size.
  EXPECT_EQ(ReadSolverSettingsFile(&p, "/nonexistent/num_settings", message, 10), 0);
  EXPECT_STREQ(message, "Unable to");
  EXPECT_EQ(message[10], 'x');
}

// No system is made here, so this test needs the ones before it to have left none current; the
// fixtures end their runs for that reason.
TEST(SetStateErrorTestMode, NoSystemStops) {
  CapturedOutput capture;
  double x = 0;
  EXPECT_EQ(RunGuarded("test", [&] { SetStateErrorTestMode(&x, 0); }), 1);
  EXPECT_EQ(capture.err(), "no structure to record error tst. Exiting ! \n");
}

TEST_F(WithSystem, PerStateErrorTests) {
  const double tol = 1e-6;
  const int mixed = 0;
  setintol(&tol, &mixed);
  // A state is named by its address, and its position in the state array picks the entry. States 1
  // and 2 get their own test, while state 0 keeps the stored type.
  SetStateErrorTestMode(&system_->states[1], 1);
  SetStateErrorTestMode(&system_->states[2], 2);
  EXPECT_EQ(capture_.all(), "");
  double absolute[4], relative[4];
  EXPECT_EQ(GetIntegratorTolerances(absolute, relative, 4), 4);
  EXPECT_EQ(absolute[0], 1e-6);  // from the stored error type
  EXPECT_EQ(relative[0], 1e-6);
  EXPECT_EQ(absolute[1], 1e-16);
  EXPECT_EQ(relative[1], 1e-6);
  EXPECT_EQ(absolute[2], 1e-6);
  EXPECT_EQ(relative[2], 0.0);
  EXPECT_EQ(absolute[3], 1e-6);  // past the per-state entries
  EXPECT_EQ(relative[3], 1e-6);
}

// No state has a test of its own here, so the stored type 1 applies throughout. This also needs
// the per-state entries of earlier runs to be gone, which TearDown takes care of.
TEST_F(WithSystem, WithoutPerStateTestsAllComputed) {
  const double tol = 1e-4;
  const int relativeType = 1;
  setintol(&tol, &relativeType);
  double absolute[3], relative[3];
  EXPECT_EQ(GetIntegratorTolerances(absolute, relative, 3), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(absolute[i], 1e-16);
    EXPECT_EQ(relative[i], 1e-4);
  }
}

struct ModeErrorCase {
  int stateIndex;  // -1: an address outside the states
  int mode;
  const char* message;
};

class SetStateErrorTestModeStops : public WithSystem, public ::testing::WithParamInterface<ModeErrorCase> {};

TEST_P(SetStateErrorTestModeStops, WithItsMessage) {
  const ModeErrorCase c = GetParam();
  double outside = 0;
  // An address on the stack belongs to no state. Its mode of 0 is valid, so the failed lookup
  // alone causes the stop.
  const double* address = c.stateIndex < 0 ? &outside : &system_->states[c.stateIndex];
  EXPECT_EQ(RunGuarded("test", [&] { SetStateErrorTestMode(address, c.mode); }), 1);
  EXPECT_EQ(capture_.err(), c.message);
}

// The rank in the message counts from 0, so states[1] is reported as rank 1. Modes are refused on
// both sides of the range 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetStateErrorTestModeStops,
    ::testing::Values(
        ModeErrorCase{-1, 0, "Unable to locate given variable in state array\nwhile trying to enforce error test mode.\n"},
        ModeErrorCase{1, 3,
                      "Trying to enforce invalid mode for error test and var. rank 1.\n"
                      "Valid values are 0:mixed, 1:relative, 2:absolute.\n"},
        ModeErrorCase{2, -1,
                      "Trying to enforce invalid mode for error test and var. rank 2.\n"
                      "Valid values are 0:mixed, 1:relative, 2:absolute.\n"}));

TEST(SetStateErrorTestMode, RankEqualToTheCountIsRefused) {
  CapturedOutput capture;
  // The per-state arrays are sized by the first system that asks; a larger
  // system that follows before the end of that run has ranks past them.
  GlobalSystem* small = InitGlobalSystem(2, 0, 2, 0);
  SetGlobalSystem(small);
  SetStateErrorTestMode(&small->states[0], 1);
  GlobalSystem* large = InitGlobalSystem(3, 0, 3, 0);
  SetGlobalSystem(large);
  capture.clear();
  // The address is found in the large system, but rank 2 in arrays of two entries is one past the
  // end. It must be refused with the same message as an unknown address, or the mode would be
  // written outside the arrays.
  EXPECT_EQ(RunGuarded("test", [&] { SetStateErrorTestMode(&large->states[2], 1); }), 1);
  EXPECT_EQ(capture.err(), "Unable to locate given variable in state array\nwhile trying to enforce error test mode.\n");
  EndTestRun(large);
  EndTestRun(small);  // releases the arrays
}

TEST_F(WithSystem, SetMinDisHanOption) {
  SetMinDisHanOption(system_);
  EXPECT_EQ(system_->runParameters->minimalDisconHandling, 1);
  // A null system must be tolerated: the call returns without a crash.
  SetMinDisHanOption(nullptr);
}

// No master has given its parameters in this process (they would stay).
TEST(MasterSlave, MasterWithoutToleranceStops) {
  ExpectInFreshProcess([] {
    CapturedOutput capture;
    SlaveRunOptions in{};
    in.useMaster = 1;
    SlaveSolverOptions out{};
    const double local[3] = {0.1, 1e-4, 0.5};
    double result[3] = {};
    EXPECT_EQ(RunGuarded("test", [&] { GetSlaveRunParameters(&in, &out, local, result); }), 1);
    EXPECT_EQ(capture.err(),
              "Impossible to load master run parameters when using this cosimulation\n"
              "interface. Change slave settings to use local run parameters.\n");
  });
}

// The master's call changes the process settings as well, so its values appear in the ordinary
// getters before any slave asks for them.
TEST(MasterSlave, SlaveTakesTheMastersSettings) {
  SetMasterRunParameters(2, 1e-5, 11, 12, 13, 14, 0x1D, 15, 0.25, 1.0, 9.0, 0.125);
  EXPECT_EQ(GetCommunicationInterval(), 0.25 * (1 + 10 * kEps));
  EXPECT_EQ(GetStartTime(), 1.0);
  EXPECT_EQ(GetFinalTime(), 9.0);
  double step = 1.0;
  ClampMaxStep(&step);
  EXPECT_EQ(step, 0.125);
  double absolute = 0, relative = 0;
  ComputeTolerances(&absolute, &relative, 2);
  EXPECT_EQ(absolute, 1e-5);

  SlaveRunOptions in{};
  in.useMaster = 1;
  in.lastOption = 77;
  SlaveSolverOptions out{};
  const double local[3] = {0.1, 1e-4, 0.5};
  double result[3] = {};
  // With useMaster set, the local values are passed over. The run type loses its stabilizing bit:
  // 0x1D is 0x10 + 0x8 + 0x4 + 0x1 and becomes 0x19. The last option still comes from the slave's
  // own record.
  GetSlaveRunParameters(&in, &out, local, result);
  EXPECT_EQ(out.errorType, 2);
  EXPECT_EQ(out.option2, 15);
  EXPECT_EQ(out.option3, 11);
  EXPECT_EQ(out.option4, 12);
  EXPECT_EQ(out.option5, 14);
  EXPECT_EQ(out.option6, 0);
  EXPECT_EQ(out.runType, 0x19);  // 0x1D without 0x4
  EXPECT_EQ(out.lastOption, 77);
  EXPECT_EQ(result[0], 0.125);
  // The slave gets the interval as the master gave it, without the 10 epsilon margin that
  // GetCommunicationInterval shows.
  EXPECT_EQ(result[1], 0.25);
  EXPECT_EQ(result[2], 1e-5);
}

TEST(MasterSlave, StartAndFinalOnlyWhenOrdered) {
  SetStartTime(0.5);
  SetFinalTime(7.0);
  // Start and final time are both 5.0, which is not an increasing pair, so the times set before
  // stay in force.
  SetMasterRunParameters(0, 1e-5, 0, 0, 0, 0, 8, 0, 0.1, 5.0, 5.0, 1.0);
  EXPECT_EQ(GetStartTime(), 0.5);
  EXPECT_EQ(GetFinalTime(), 7.0);
}

TEST(MasterSlave, SlaveWithLocalSettings) {
  SlaveRunOptions in{};
  in.errorType = 2;
  in.option3 = 1;
  in.option4 = 1;
  in.option5 = 1;
  in.option6 = 1;
  in.continuation = 1;
  in.oldFinalValues = 1;
  in.noOptimizedSolver = 1;
  in.holdInputs = 1;
  in.lastOption = 5;
  SlaveSolverOptions out{};
  const double local[3] = {0.1, 1e-4, 0.5};
  double result[3] = {};
  // The local error type counts from 1 and the solver's from 0, so 2 becomes 1. The reals change
  // places as well: interval, tolerance, maximum step go in, and maximum step, interval, tolerance
  // come out.
  GetSlaveRunParameters(&in, &out, local, result);
  EXPECT_EQ(out.errorType, 1);
  EXPECT_EQ(out.option2, 0);
  EXPECT_EQ(out.option3, 1);
  EXPECT_EQ(out.option4, 1);
  EXPECT_EQ(out.option5, 0);
  EXPECT_EQ(out.option6, 0);
  // Dynamic (8) is present without being asked for; the options add continuation 1, old final
  // values 2, solver switch 0x100 and held inputs 0x10. Both 1 and 2 stay in the word; SetRunType
  // is where such a pair draws the warning and loses the second.
  EXPECT_EQ(out.runType, 8 + 1 + 2 + 0x100 + 0x10);
  EXPECT_EQ(out.lastOption, 5);
  EXPECT_EQ(result[0], 0.5);
  EXPECT_EQ(result[1], 0.1);
  EXPECT_EQ(result[2], 1e-4);

  SlaveRunOptions plain{};
  plain.errorType = 1;
  plain.option3 = 2;
  plain.option6 = 0;
  // The same output record is used again, so the values checked must be written anew and not just
  // when an option is on. option5 comes out reversed, 0 giving 1 here and 1 giving 0 above, and
  // option3 gives 1 for 1 but 0 for 2.
  GetSlaveRunParameters(&plain, &out, local, result);
  EXPECT_EQ(out.errorType, 0);
  EXPECT_EQ(out.option3, 0);
  EXPECT_EQ(out.option4, 0);
  EXPECT_EQ(out.option5, 1);
  EXPECT_EQ(out.runType, 8);
}

}  // namespace
