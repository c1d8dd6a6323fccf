#include "runtime/lockedstates.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class LockedStates : public ::testing::Test {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(5, 1, 5, 0);
    SetGlobalSystem(system);
    capture.clear();
  }
  void TearDown() override { EndTestRun(system); }
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

TEST_F(LockedStates, SetLockedStatesCopiesOneFlagPerState) {
  const int flags[6] = {1, 0, 1, 1, 0, 1};
  EXPECT_EQ(SetLockedStates(system, 6, flags), 0);
  EXPECT_EQ(system->lockFlags, (std::vector<int>{1, 0, 1, 1, 0}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(IsStateLocked(i), flags[i]);
}

TEST_F(LockedStates, SetLockedStatesRefusesWhatItCannotCopy) {
  const int flags[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(SetLockedStates(system, 4, flags), 1);    // fewer flags than states
  EXPECT_EQ(SetLockedStates(system, 5, nullptr), 1);  // no array
  EXPECT_EQ(SetLockedStates(nullptr, 5, flags), 1);   // no system
  EXPECT_EQ(system->lockFlags, (std::vector<int>(5, 0)));

  GlobalSystem* noStates = InitGlobalSystem(0, 1, 2, 0);
  EXPECT_EQ(SetLockedStates(noStates, 5, flags), 1);
  FreeGlobalSystem(noStates);
}

TEST(LockedStatesOneState, InitialisationUnlocksTheOnlyState) {
  GlobalSystem* system = InitGlobalSystem(1, 1, 1, 0);
  system->lockFlags[0] = 1;
  const int zero[1] = {0};
  EXPECT_EQ(SetLockedStates(system, 1, zero), 0);
  EXPECT_EQ(system->lockFlags[0], 0);
  FreeGlobalSystem(system);
}

TEST_F(LockedStates, LockFileWithTooFewNumbersUnlocksTheRest) {
  system->lockFlags.assign(5, 1);
  const std::string name = FixturePath("res_two");
  ReadLockedStates(name.c_str());
  EXPECT_EQ(system->lockFlags, (std::vector<int>{1, 0, 0, 0, 0}));
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "Cannot read file " + name +
                               ".lock.\n"
                               "Will assume explicit states 3 to 5 are unlocked.\n");
}

TEST_F(LockedStates, MissingLockFileLeavesTheFlags) {
  system->lockFlags.assign(5, 1);
  const std::string name = FixturePath("res_absent");
  ReadLockedStates(name.c_str());
  EXPECT_EQ(system->lockFlags, (std::vector<int>(5, 1)));
  EXPECT_EQ(capture.err(), "Unable to open file " + name + ".lock\n");
}

struct BadIndex {
  const char* name;
  int index;
  const char* text;
};

class LockedStatesBadIndex : public LockedStates, public ::testing::WithParamInterface<BadIndex> {};

TEST_P(LockedStatesBadIndex, StopsWithTheStateNumber) {
  const int code = RunGuarded("test", [&] { IsStateLocked(GetParam().index); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(capture.err(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Indices, LockedStatesBadIndex,
    ::testing::Values(BadIndex{"TooLarge", 5,
                               "Fatal error in IsStateLocked.\n"
                               "Request for status of explicit state number 6 but there are 5 explicit states"
                               ".\nTerminating the simulation.\n\n"},
                      BadIndex{"Negative", -1,
                               "Fatal error in IsStateLocked.\n"
                               "Request for status of explicit state number 0"
                               ".\nTerminating the simulation.\n\n"}),
    [](const ::testing::TestParamInfo<BadIndex>& info) { return std::string(info.param.name); });

TEST(LockedStatesNoSystem, StopsWithoutTheCount) {
  CapturedOutput capture;
  SetGlobalSystem(nullptr);
  EXPECT_EQ(RunGuarded("test", [] { IsStateLocked(0); }), 1);
  EXPECT_EQ(capture.err(),
            "Fatal error in IsStateLocked.\nRequest for status of explicit state number 1"
            ".\nTerminating the simulation.\n\n");
}

}  // namespace
