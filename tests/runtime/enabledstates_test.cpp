#include "runtime/enabledstates.h"

#include <gtest/gtest.h>

#include "runtime/atend.h"
#include "runtime/globalsystem.h"
#include "runtime/properties.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class EnabledStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(3, 1, 3, 0);
    SetGlobalSystem(system);
    capture.clear();
  }
  void TearDown() override { EndTestRun(system); }
  EnabledStates* Record() {
    return static_cast<EnabledStates*>(GetPropertySlot(system, KivGetPropertyIndex("KIV_STATE_STATUS")));
  }
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

TEST_F(EnabledStatesTest, CreatedOnFirstUseWithEveryStateEnabled) {
  EXPECT_EQ(Record(), nullptr);
  const int index = 2;
  EXPECT_EQ(GetStateEnabled(&index), 1);
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->enabled, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Record()->disabledCount, 0);
  EXPECT_EQ(InitializeEnableStatesIfNecessary(), Record());
}

TEST_F(EnabledStatesTest, DisablingTwiceCountsOnce) {
  const int off = 0, on = 1;
  EXPECT_EQ(EnableState(&system->states[1], &off), 1);
  EXPECT_EQ(EnableState(&system->states[1], &off), 1);
  EXPECT_EQ(Record()->disabledCount, 1);
  const int one = 1;
  EXPECT_EQ(GetStateEnabled(&one), 0);
  EXPECT_EQ(EnableState(&system->states[1], &on), 1);
  EXPECT_EQ(Record()->disabledCount, 0);
  EXPECT_EQ(GetStateEnabled(&one), 1);
  EXPECT_EQ(capture.all(), "");
}

TEST_F(EnabledStatesTest, RefusesOtherValuesAndForeignAddresses) {
  const int two = 2, off = 0;
  EXPECT_EQ(EnableState(&system->states[0], &two), 0);
  EXPECT_EQ(capture.err(), "");
  double elsewhere = 0;
  EXPECT_EQ(EnableState(&elsewhere, &off), 0);
  EXPECT_EQ(capture.err(), "\nEnableState error: variable not found in Y array.\n");
  EXPECT_EQ(Record(), nullptr);
}

TEST_F(EnabledStatesTest, ApplyZeroesOnlyDisabledDerivatives) {
  double d[3] = {1.5, -2.0, 4.0};
  ApplyEnabledStates(d, 3, InitializeEnableStatesIfNecessary());
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], -2.0);
  EXPECT_EQ(d[2], 4.0);
  const int off = 0;
  EnableState(&system->states[1], &off);
  ApplyEnabledStates(d, 3, nullptr);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 4.0);
}

TEST_F(EnabledStatesTest, AtEndFreesTheRecordAndALaterUseMakesANewOne) {
  const int off = 0;
  EnableState(&system->states[0], &off);
  KivcallAtEnd(0);
  FreeAtEndRecord();
  EXPECT_EQ(Record(), nullptr);
  const int zero = 0;
  EXPECT_EQ(GetStateEnabled(&zero), 1);
  EXPECT_NE(Record(), nullptr);
}

}  // namespace
