#include "runtime/statereports.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class StateReports : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = InitGlobalSystem(3, 0, 3, 0);
    SetGlobalSystem(system_);
    system_->stepControlCounts = {7, 0, 123456};
    capture_.clear();
  }
  void TearDown() override { EndTestRun(system_); }
  CapturedOutput capture_;
  GlobalSystem* system_ = nullptr;
};

TEST_F(StateReports, StepControlWithTitlesUntilTheFileEnds) {
  SetCircuitFileNames(system_, FixturePath("num_titles").c_str(), nullptr);
  PrintStateStepControl(system_);
  EXPECT_EQ(capture_.out(),
            "\n"
            "State  1 controlled step     7 times\n"
            "    Capacitor voltage\n"
            "State  2 controlled step     0 times\n"
            "    Inductor current\n"
            "State  3 controlled step 123456 times\n"
            "\n");
}

TEST_F(StateReports, StepControlWithoutTheFile) {
  SetCircuitFileNames(system_, FixturePath("num_missing").c_str(), nullptr);
  PrintStateStepControl(system_);
  EXPECT_EQ(capture_.out(),
            "\n"
            "State  1 controlled step     7 times\n\n"
            "State  2 controlled step     0 times\n\n"
            "State  3 controlled step 123456 times\n\n");
  EXPECT_EQ(capture_.err(), "");
}

TEST_F(StateReports, TitleOfOneState) {
  SetCircuitFileNames(system_, FixturePath("num_titles").c_str(), nullptr);
  PrintStateTitle(stdout, 2);
  EXPECT_EQ(capture_.out(), " Inductor current\n\n");
  capture_.clear();
  PrintStateTitle(stderr, 1);
  EXPECT_EQ(capture_.err(), " Capacitor voltage\n\n");
  capture_.clear();
  PrintStateTitle(stdout, 3);  // the file has two lines
  EXPECT_EQ(capture_.all(), "");
}

TEST_F(StateReports, TitleOutsideTheRange) {
  PrintStateTitle(stdout, 0);
  EXPECT_EQ(capture_.err(), "Call to PrintStateTitle ignored.\nState number 0 should be in the range 1 to 3\n");
  capture_.clear();
  PrintStateTitle(stdout, 4);
  EXPECT_EQ(capture_.err(), "Call to PrintStateTitle ignored.\nState number 4 should be in the range 1 to 3\n");
  EXPECT_EQ(capture_.out(), "");
}

TEST_F(StateReports, TitleWithoutTheFile) {
  const std::string base = FixturePath("num_missing");
  SetCircuitFileNames(system_, base.c_str(), nullptr);
  PrintStateTitle(stdout, 1);
  EXPECT_EQ(capture_.err(), "Can't open file " + base + ".state\n");
}

}  // namespace
