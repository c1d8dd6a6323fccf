#include "runtime/disclog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class DiscLog : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(sys);
    capture.clear();
  }
  void TearDown() override { EndTestRun(sys); }
  DISCLOG* log() { return sys->discLog.get(); }
  void TurnOn(int capacity = 0) {
    DISCLOG_SetParam(1);
    DISCLOG_Init(log(), capacity);
  }
  // "name-instance,count" in sorted order.
  std::vector<std::string> Sorted() {
    std::vector<std::string> out;
    for (int i = 0; i < log()->count; ++i) {
      const DISCLOGEntry& e = log()->entries[static_cast<size_t>(log()->sorted[static_cast<size_t>(i)])];
      out.push_back(std::string(e.name) + "-" + std::to_string(e.instance) + "," + std::to_string(e.count));
    }
    return out;
  }
  CapturedOutput capture;
  GlobalSystem* sys = nullptr;
};

TEST_F(DiscLog, OffAtCreation) {
  ASSERT_NE(log(), nullptr);
  EXPECT_EQ(DISCLOG_IsOn(), 0);
  EXPECT_EQ(log()->capacity, 0);
  EXPECT_EQ(log()->count, 0);
  DISCLOG_Add(0, "STEP0", 1);
  EXPECT_EQ(log()->count, 0) << "no storage before DISCLOG_Init";
  DISCLOG_Init(log(), 0);
  EXPECT_EQ(log()->capacity, 0) << "initialised only when logging is on";
}

TEST_F(DiscLog, SortedByNameThenInstance) {
  TurnOn();
  EXPECT_EQ(DISCLOG_IsOn(), 1);
  EXPECT_EQ(log()->capacity, 20);
  DISCLOG_Add(0, "STEP0", 1);
  DISCLOG_Add(0, "ABC", 2);
  DISCLOG_Add(0, "STEP0", 1);
  DISCLOG_Add(0, "ABC", 1);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{"ABC-1,1", "ABC-2,1", "STEP0-1,2"}));
  // Storage keeps the order of first occurrence.
  EXPECT_STREQ(log()->entries[0].name, "STEP0");
  EXPECT_STREQ(log()->entries[1].name, "ABC");
  EXPECT_EQ(log()->entries[2].instance, 1);
}

TEST_F(DiscLog, ByteOrderOfNames) {
  TurnOn();
  DISCLOG_Add(0, "b", 1);
  DISCLOG_Add(0, "B", 1);
  DISCLOG_Add(0, "AB", 1);
  DISCLOG_Add(0, "A", 1);
  DISCLOG_Add(0, "\xE9t", 1);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{"A-1,1", "AB-1,1", "B-1,1", "b-1,1", "\xE9t-1,1"}));
}

TEST_F(DiscLog, OnlySubmodelAndInputChangesAreLogged) {
  TurnOn();
  DISCLOG_Add(1, "PANIC", 1);
  DISCLOG_Add(3, "UNKNOWN", 1);
  DISCLOG_Add(2, "MODEL_INPUT_CHANGE", 0);
  ASSERT_EQ(log()->count, 1);
  EXPECT_EQ(log()->entries[0].type, 2);
}

TEST_F(DiscLog, TypeIsThatOfTheFirstOccurrence) {
  TurnOn();
  DISCLOG_Add(2, "X", 0);
  DISCLOG_Add(0, "X", 0);
  ASSERT_EQ(log()->count, 1);
  EXPECT_EQ(log()->entries[0].type, 2);
  EXPECT_EQ(log()->entries[0].count, 2);
}

TEST_F(DiscLog, LongNamesAreCut) {
  TurnOn();
  const std::string name(100, 'Q');
  DISCLOG_Add(0, name.c_str(), 1);
  DISCLOG_Add(0, (name + "R").c_str(), 1);  // the same key once cut
  ASSERT_EQ(log()->count, 1);
  EXPECT_EQ(std::string(log()->entries[0].name), std::string(79, 'Q'));
  EXPECT_EQ(log()->entries[0].count, 2);
}

TEST_F(DiscLog, TwentiethEntryGrowsTheLogInSortedOrder) {
  TurnOn();
  std::vector<std::string> expected;
  for (int i = 19; i >= 1; --i) DISCLOG_Add(0, "M", i);
  EXPECT_EQ(log()->capacity, 20);
  EXPECT_EQ(log()->count, 19);
  DISCLOG_Add(0, "M", 20);
  EXPECT_EQ(log()->capacity, 39) << "count + 20 at the growth";
  EXPECT_EQ(log()->count, 20);
  // After the growth the storage is in sorted order; the new entry follows.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(log()->entries[static_cast<size_t>(i)].instance, i + 1);
  EXPECT_EQ(log()->entries[19].instance, 20);
  for (int i = 1; i <= 20; ++i) expected.push_back("M-" + std::to_string(i) + ",1");
  EXPECT_EQ(Sorted(), expected);
  for (int i = 21; i <= 45; ++i) DISCLOG_Add(0, "M", i);
  EXPECT_EQ(log()->count, 45);
  EXPECT_GT(log()->capacity, log()->count);
  for (int i = 21; i <= 45; ++i) expected.push_back("M-" + std::to_string(i) + ",1");
  EXPECT_EQ(Sorted(), expected);
}

TEST_F(DiscLog, SmallCapacityNeverRunsFull) {
  TurnOn(1);
  EXPECT_EQ(log()->capacity, 1);
  DISCLOG_Add(0, "C", 1);
  DISCLOG_Add(0, "A", 1);
  DISCLOG_Add(0, "B", 1);
  EXPECT_LT(log()->count, log()->capacity);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{"A-1,1", "B-1,1", "C-1,1"}));
}

TEST_F(DiscLog, ClearEmptiesTheEntries) {
  TurnOn();
  DISCLOG_Add(0, "A", 1);
  DISCLOG_Clear(log());
  EXPECT_EQ(log()->count, 0);
  DISCLOG_Add(0, "A", 1);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{"A-1,1"}));
}

TEST_F(DiscLog, InvalidModeStops) {
  EXPECT_EQ(RunGuarded("test", [] { DISCLOG_SetParam(2); }), 1);
  EXPECT_EQ(capture.err(), "Invalid value for discontinuity logging mode in DISCLOG_SetParam\n");
  capture.clear();
  EXPECT_EQ(RunGuarded("test", [] { DISCLOG_SetParam(-1); }), 1);
  EXPECT_EQ(capture.err(), "Invalid value for discontinuity logging mode in DISCLOG_SetParam\n");
}

TEST_F(DiscLog, FreedLogIsHarmless) {
  TurnOn();
  DISCLOG_Add(0, "A", 1);
  DISCLOG_Free();
  EXPECT_EQ(sys->discLog, nullptr);
  EXPECT_EQ(DISCLOG_IsOn(), 0);
  DISCLOG_Add(0, "A", 1);
  DISCLOG_SetParam(1);
  DISCLOG_Init(nullptr, 0);
  DISCLOG_Clear(nullptr);
  DISCLOG_Free();
  EXPECT_EQ(capture.all(), "");
}

TEST(DiscLogWithoutSystem, CallsAreHarmless) {
  SetGlobalSystem(nullptr);
  EXPECT_EQ(DISCLOG_IsOn(), 0);
  DISCLOG_Add(0, "A", 1);
  DISCLOG_SetParam(0);
  DISCLOG_Free();
}

}  // namespace
