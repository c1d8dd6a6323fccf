#include "runtime/realtime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "platform/clock.h"
#include "runtime/atend.h"
#include "runtime/globalsystem.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "solvers/fixedstep.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

// A wall clock that only moves when the test says so or when the pacing
// sleeps.
struct FakeClock {
  int64_t now = 0;
  std::vector<int> sleeps;
};
FakeClock g_clock;

int64_t FakeWall() { return g_clock.now; }
void FakeSleep(int ms) {
  g_clock.sleeps.push_back(ms);
  g_clock.now += static_cast<int64_t>(ms) * 10000;
}
void AtSeconds(double s) { g_clock.now = static_cast<int64_t>(std::llround(s * 1e7)); }

class RealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock = FakeClock();
    const ClockSource fake{&FakeWall, &FakeSleep, nullptr, nullptr};
    InstallClockSource(&fake);
    system = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(system);
    SetRunType(8);
  }
  void TearDown() override {
    EndTestRun(system);
    InstallClockSource(nullptr);
  }
  RealTimeState& State() { return *system->realTime; }

  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

struct SleepCase {
  double seconds;
  std::vector<int> sleeps;
};
void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.seconds << " s"; }

class SleepSecondsTable : public RealTime, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepSecondsTable, TruncatesToWholeMillisecondsAndClamps) {
  const SleepCase c = GetParam();
  SleepSeconds(&c.seconds);
  EXPECT_EQ(g_clock.sleeps, c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(Table, SleepSecondsTable,
                         ::testing::Values(SleepCase{0.0009, {}}, SleepCase{0.0019, {1}}, SleepCase{0.25, {250}},
                                           SleepCase{0.0, {}}, SleepCase{-3.0, {}},
                                           SleepCase{std::numeric_limits<double>::quiet_NaN(), {}},
                                           SleepCase{1e12, {INT_MAX}},
                                           SleepCase{std::numeric_limits<double>::infinity(), {INT_MAX}}));

TEST_F(RealTime, ElapsedIsMeasuredFromTheStart) {
  AtSeconds(10.0);
  RealTimeStart();
  EXPECT_EQ(State().start, 100000000);
  EXPECT_EQ(State().now, 100000000);
  AtSeconds(12.5);
  EXPECT_DOUBLE_EQ(RealTimeElapsed(), 2.5);
  EXPECT_EQ(State().now, 125000000);
}

TEST_F(RealTime, ElapsedOfAClockThatJumpsTooFarSaturates) {
  g_clock.now = std::numeric_limits<int64_t>::min();
  RealTimeStart();
  g_clock.now = std::numeric_limits<int64_t>::max();
  EXPECT_DOUBLE_EQ(RealTimeElapsed(), static_cast<double>(std::numeric_limits<int64_t>::max()) * 1e-7);
}

struct SyncCase {
  int setMode;  // -1: pacing never enabled
  double finalTime, t, wallSeconds;
  std::vector<int> sleeps;
  double elapsed, slack;
};
void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << "mode " << c.setMode << ", final " << c.finalTime << ", t " << c.t << ", wall " << c.wallSeconds;
}

class RealTimeSyncTable : public RealTime, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(RealTimeSyncTable, SleepsForTheLeadClippedToTheFinalTime) {
  const SyncCase c = GetParam();
  SetFinalTime(c.finalTime);
  if (c.setMode >= 0) RealTimeSetMode(c.setMode, 3.0);
  RealTimeStart();
  AtSeconds(c.wallSeconds);
  RealTimeSync(c.t);
  EXPECT_EQ(g_clock.sleeps, c.sleeps);
  EXPECT_DOUBLE_EQ(State().elapsed, c.elapsed);
  EXPECT_DOUBLE_EQ(State().slack, c.slack);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealTimeSyncTable,
    ::testing::Values(SyncCase{1, 2.0, 5.0, 1.5, {500}, 1.5, 0.5},   // clipped to the final time
                      SyncCase{1, 10.0, 5.0, 1.5, {3500}, 1.5, 3.5},  // time scale not applied
                      SyncCase{1, 10.0, 1.0, 1.5, {}, 1.5, -0.5},     // behind: no sleep
                      SyncCase{0, 10.0, 5.0, 1.5, {}, 1.5, 0.0},      // measure only
                      SyncCase{-1, 10.0, 5.0, 1.5, {}, 0.0, 0.0}));   // not enabled

struct FixedStepSyncCase {
  double wallSeconds;
  int inStages;
  double slackIn;
  std::vector<int> sleeps;
  double slackOut, accumulated;
};
void PrintTo(const FixedStepSyncCase& c, std::ostream* os) {
  *os << "wall " << c.wallSeconds << ", in stages " << c.inStages << ", slack " << c.slackIn;
}

class RealTimeFixedStepTable : public RealTime, public ::testing::WithParamInterface<FixedStepSyncCase> {};

TEST_P(RealTimeFixedStepTable, PacesEachCompletedStepByTheScale) {
  const FixedStepSyncCase c = GetParam();
  SetFixedStepCode(204);
  SetFixedTimeStep(0.1);
  ResetFixedStepRecord(system);
  SetFixedStepInStages(system, c.inStages);
  RealTimeSetMode(1, 2.0);
  RealTimeStart();
  AtSeconds(c.wallSeconds);
  double elapsed = -1.0, slack = c.slackIn;
  RealTimeSyncFixedStep(&elapsed, &slack);
  EXPECT_DOUBLE_EQ(elapsed, c.wallSeconds);
  EXPECT_EQ(g_clock.sleeps, c.sleeps);
  EXPECT_NEAR(slack, c.slackOut, 1e-12);
  EXPECT_NEAR(State().accumulated, c.accumulated, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealTimeFixedStepTable,
    ::testing::Values(FixedStepSyncCase{0.05, 0, 9.0, {150}, 0.15, 0.1},  // ahead by 0.2 - 0.05
                      FixedStepSyncCase{1.0, 0, 9.0, {}, 0.0, 0.1},       // lagging reports 0
                      FixedStepSyncCase{0.05, 1, 0.04, {40}, 0.04, 0.0},  // in the stages: caller's slack
                      FixedStepSyncCase{0.05, 1, -2.0, {}, 0.0, 0.0}));

TEST_F(RealTime, FixedStepPacingDoesNothingUntilEnabledAndOnlyMeasuresInOtherModes) {
  double elapsed = -1.0, slack = 7.0;
  AtSeconds(3.0);
  RealTimeSyncFixedStep(&elapsed, &slack);
  EXPECT_EQ(elapsed, -1.0);
  EXPECT_EQ(slack, 7.0);
  RealTimeSetMode(2, 1.0);
  RealTimeSyncFixedStep(&elapsed, &slack);
  EXPECT_DOUBLE_EQ(elapsed, 3.0);
  EXPECT_EQ(slack, 7.0);
  EXPECT_TRUE(g_clock.sleeps.empty());
}

TEST_F(RealTime, StatusReportsANegativeOrUndefinedLeadAsZero) {
  RealTimeStart();
  AtSeconds(4.0);
  double elapsed = 0, slack = 0;
  for (double stored : {1.25, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    State().slack = stored;
    RealTimeStatus(&elapsed, &slack);
    EXPECT_DOUBLE_EQ(elapsed, 4.0);
    EXPECT_DOUBLE_EQ(slack, stored > 0 ? stored : 0.0);
  }
}

TEST_F(RealTime, InitZeroesTheRecordTheSystemHas) {
  RealTimeSetMode(1, 2.0);
  State().accumulated = 4.0;
  RealTimeState* record = RealTimeInit(system);
  EXPECT_EQ(record, system->realTime.get());
  EXPECT_EQ(record->enabled, 0);
  EXPECT_EQ(record->accumulated, 0.0);
}

TEST_F(RealTime, TheEndOfTheRunStopsPacing) {
  RealTimeSetMode(1, 2.0);
  KivcallAtEnd(0);
  FreeAtEndRecord();
  EXPECT_EQ(State().enabled, 0);
  EXPECT_EQ(State().mode, 0);
  EXPECT_EQ(State().scale, 0.0);
}

TEST_F(RealTime, InitCreatesTheRecordOfASystemWithoutOne) {
  GlobalSystem* bare = new GlobalSystem();
  RealTimeState* record = RealTimeInit(bare);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record, bare->realTime.get());
  SetGlobalSystem(bare);
  RealTimeSetMode(1, 2.0);
  EXPECT_EQ(record->enabled, 1);
  KivcallAtEnd(0);
  EXPECT_EQ(record->enabled, 0);
  FreeAtEndRecord();
  SetGlobalSystem(system);
  FreeGlobalSystem(bare);
}

TEST(RealTimeWithoutSystem, CallsDoNothing) {
  SetGlobalSystem(nullptr);
  RealTimeSetMode(1, 1.0);
  RealTimeStart();
  RealTimeSync(1.0);
  double elapsed = 5, slack = 5;
  RealTimeStatus(&elapsed, &slack);
  EXPECT_EQ(elapsed, 0.0);
  EXPECT_EQ(slack, 0.0);
  EXPECT_EQ(RealTimeInit(nullptr), nullptr);
}

}  // namespace
