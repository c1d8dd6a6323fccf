#include <gtest/gtest.h>

#include <string>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class Aliases : public ::testing::Test {
 protected:
  void TearDown() override { FreeInstanceAliases(); }
  void Alias(const char* submodel, int instance, const char* alias, int aliasNumber) {
    AddInstanceAlias(alias, &aliasNumber, submodel, &instance);
  }
  CapturedOutput capture;
};

TEST(PrintHookTest, NullHookDropsText) {
  CapturedOutput capture;
  InstallPrintHook(nullptr);
  EXPECT_EQ(PrintMessage(stderr, "lost %d\n", 1), 0);
  EXPECT_EQ(PrintMessageOut("lost\n"), 0);
  InstallPrintHook(GetPrintHook());
  EXPECT_EQ(capture.all(), "");
}

TEST(PrintHookTest, StreamsAreKeptApart) {
  CapturedOutput capture;
  EXPECT_EQ(PrintMessageOut("a=%d\n", 3), 4);
  PrintMessageErr("b=%s\n", "x");
  PrintMessageStdout("c\n");
  PrintMessage(stderr, "%g\n", 0.5);
  EXPECT_EQ(capture.out(), "a=3\nc\n");
  EXPECT_EQ(capture.err(), "b=x\n0.5\n");
}

TEST_F(Aliases, EmptyTableLeavesMessagesUnchanged) {
  PrintMessageErr("%s instance %d failed\n", "STEP0", 1);
  EXPECT_EQ(capture.err(), "STEP0 instance 1 failed\n");
}

struct RewriteCase {
  const char* format;
  const char* expected;
};

TEST_F(Aliases, RewriteTable) {
  Alias("STEP0", 1, "X", 7);
  // Each case prints with the arguments STEP0, 1, 2.5 where its format asks.
  const RewriteCase cases[] = {
      {"%s instance %d failed\n", "X instance 7 failed\n"},
      {"In STEP0 instance %d: %g\n", "In X instance 7: 2.5\n"},
      {"In STEP0 instance 1 now\n", "In X instance 7 now\n"},
      {"STEP0 instance 2 other\n", "STEP0 instance 2 other\n"},
      {"OTHER instance 1 other\n", "OTHER instance 1 other\n"},
  };
  for (const RewriteCase& c : cases) {
    capture.clear();
    const std::string f = c.format;
    if (f.rfind("%s", 0) == 0) PrintMessageErr(c.format, "STEP0", 1);
    else if (f.find("%d") != std::string::npos) PrintMessageErr(c.format, 1, 2.5);
    else PrintMessageErr(c.format, 0);
    EXPECT_EQ(capture.err(), c.expected) << c.format;
  }
}

TEST_F(Aliases, ConversionBeforeTheWordIsNotRewritten) {
  Alias("STEP0", 1, "X", 7);
  PrintMessageErr("%g: STEP0 instance 1\n", 2.5);
  EXPECT_EQ(capture.err(), "2.5: STEP0 instance 1\n");
}

TEST_F(Aliases, ChainsAreFollowedToTheEnd) {
  Alias("P", 1, "Q", 2);
  Alias("Q", 2, "R", 3);
  PrintMessageErr("%s instance %d\n", "P", 1);
  EXPECT_EQ(capture.err(), "R instance 3\n");
  ASSERT_NE(FindInstanceAlias("P", 1), nullptr);
  EXPECT_STREQ(FindInstanceAlias("P", 1)->aliasName, "R");
}

TEST_F(Aliases, LoopingChainEnds) {
  Alias("A", 1, "B", 1);
  Alias("B", 1, "A", 1);
  const InstanceAlias* found = FindInstanceAlias("A", 1);
  ASSERT_NE(found, nullptr);
  PrintMessageErr("%s instance %d\n", "A", 1);
  EXPECT_FALSE(capture.err().empty());
}

TEST_F(Aliases, PercentInAliasStaysLiteral) {
  Alias("STEP0", 1, "50%s", 7);
  PrintMessageErr("%s instance %d done %d\n", "STEP0", 1, 42);
  EXPECT_EQ(capture.err(), "50%s instance 7 done 42\n");
}

TEST_F(Aliases, LongNamesAreNotRewritten) {
  const std::string longName(80, 'n');
  Alias(longName.c_str(), 1, "X", 7);
  PrintMessageErr("%s instance %d\n", longName.c_str(), 1);
  EXPECT_EQ(capture.err(), longName + " instance 1\n");
}

TEST_F(Aliases, LiteralNumberIsTakenWhole) {
  // The number is every digit after " instance ": 1234567890 has no alias,
  // and an alias of its first nine digits must not touch it.
  Alias("STEP0", 123456789, "X", 7);
  Alias("STEP0", 12, "Y", 3);
  PrintMessageErr("STEP0 instance 1234567890 up\n");
  PrintMessageErr("STEP0 instance 12 up\n");
  PrintMessageErr("STEP0 instance 99999999999 up\n");
  EXPECT_EQ(capture.err(), "STEP0 instance 1234567890 up\nY instance 3 up\nSTEP0 instance 99999999999 up\n");
}

TEST_F(Aliases, FirstRegistrationWins) {
  Alias("S", 1, "X", 7);
  Alias("S", 1, "Y", 8);
  EXPECT_EQ(GetInstanceAliasCount(), 1);
  EXPECT_STREQ(FindInstanceAlias("S", 1)->aliasName, "X");
}

// The stop slot of a test system: records what it saw.
struct StopLog {
  int calls = 0;
  int code = -99;
};
StopLog g_stopLog;

void RecordingStop(GlobalSystem*, int code) {
  ++g_stopLog.calls;
  g_stopLog.code = code;
}

void StopAgain(GlobalSystem*, int code) {
  ++g_stopLog.calls;
  StopSimulation(5);
}

class FatalStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stopLog = StopLog();
    sys = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(sys);
  }
  void TearDown() override { EndTestRun(sys); }
  CapturedOutput capture;
  GlobalSystem* sys = nullptr;
};

TEST_F(FatalStopTest, MemoryErrorPrintsAndStopsWithOne) {
  sys->stop = &RecordingStop;
  bool after = false;
  const int code = RunGuarded("test", [&] {
    MemoryError("SetGlobalSystemFixed");
    after = true;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(after);
  EXPECT_EQ(capture.err(), "\n\nCould not allocate storage in SetGlobalSystemFixed\nTerminating program\n");
  EXPECT_EQ(g_stopLog.calls, 1);
  EXPECT_EQ(g_stopLog.code, 1);
}

TEST_F(FatalStopTest, CodeZeroArrivesAsOne) {
  sys->stop = &RecordingStop;
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(0); }), 1);
  EXPECT_EQ(g_stopLog.code, 0) << "the stop slot sees the code as given";
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(3); }), 3);
  EXPECT_EQ(RunGuarded("test", [] {}), 0);
}

TEST_F(FatalStopTest, StopInsideTheStopSlotGoesStraightToTheGuard) {
  sys->stop = &StopAgain;
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(2); }), 5);
  EXPECT_EQ(g_stopLog.calls, 1);
  EXPECT_FALSE(InExitRoutine());
  // The next stop runs the slot again.
  sys->stop = &RecordingStop;
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(4); }), 4);
  EXPECT_EQ(g_stopLog.calls, 2);
}

TEST_F(FatalStopTest, StopWithoutSystemUnwindsAtOnce) {
  SetGlobalSystem(nullptr);
  EXPECT_EQ(RunGuarded("test", [] { StopSimulation(7); }), 7);
  SetGlobalSystem(sys);
}

TEST_F(FatalStopTest, NestedGuardLetsTheOutermostReport) {
  sys->stop = &RecordingStop;
  int inner = -1;
  const int outer = RunGuarded("outer", [&] {
    inner = RunGuarded("inner", [] { StopSimulation(9); });
    inner = 100;  // never reached: the stop passes the inner guard
  });
  EXPECT_EQ(outer, 9);
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(GuardDepth(), 0);
}

TEST_F(FatalStopTest, StopWithMessage) {
  sys->stop = &RecordingStop;
  EXPECT_EQ(RunGuarded("test", [] { StopWithMessage("bad thing"); }), 1);
  EXPECT_EQ(capture.err(), "bad thing\n");
  sys->errorText = [](GlobalSystem*, const char*) { return 42; };
  int result = 0;
  EXPECT_EQ(RunGuarded("test", [&] { result = StopWithMessage("handled"); }), 0);
  EXPECT_EQ(result, 42);
}

TEST_F(FatalStopTest, AllocationFailureBecomesMemoryError) {
  EXPECT_EQ(RunGuarded("SomeRoutine", [] { throw std::bad_alloc(); }), 1);
  EXPECT_EQ(capture.err(), "\n\nCould not allocate storage in SomeRoutine\nTerminating program\n");
}

}  // namespace
