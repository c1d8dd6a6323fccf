// Fatal stops through the native interface: the results file failing to
// write in the middle of a run (a full disk), and run options that cannot
// be taken. The stop ends the call with its failure value, the runtime
// system is released, and a new run gives the right outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kiv/native.h"
#include "platform/tempdir.h"
#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/fulldisk.h"

namespace {

class NativeFatal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDirectory("nativefatal");
    ASSERT_NE(dir_, nullptr);
  }
  void TearDown() override {
    KIVTerminate();
    const std::string cleanup = std::string("rm -rf '") + dir_ + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
    std::free(dir_);
  }
  char* dir_ = nullptr;
};

// A run without results file from 0 to 4 in steps of 0.5: 0 up to the step
// time 2, 2000 after it. Gives 0 when every output is right.
int SecondRunWrong() {
  double output = -1;
  KIVSetFinalTime(4);
  if (KIVInitModel(0, -1, 1e30, 1e-7, 0, 2, 0, 0, 8, 0, 0, 1, nullptr, &output) != 1) return 1;
  for (int k = 1; k <= 8; ++k) {
    const double t = 0.5 * k;
    if (KIVdoAStep2(t, 0, 1, nullptr, &output) != 1) return 2;
    if (output != (t > 2.0 ? 2000.0 : 0.0)) return 3;
  }
  return KIVTerminate() == 1 ? 0 : 4;
}

TEST_F(NativeFatal, ResultsFileFailingInMidRun) {
  const std::string dir = dir_;
  const int result = fulldisk::Run(dir, 4096, [&](fulldisk::Kind) {
    CapturedOutput captured;
    double output = -1;
    if (KIVWorkingDir(dir.c_str()) != 0) return 10;
    KIVSetFinalTime(100);
    // 16 bytes a record every 0.01 s: the disk is full after some 2.5 s.
    if (KIVInitModel(0, 0.01, 1e30, 1e-7, 0, 2, 0, 0, 8, 0, 0, 1, nullptr, &output) != 1) return 11;
    int failedAt = 0;
    for (int k = 1; k <= 200 && !failedAt; ++k)
      if (KIVdoAStep2(0.5 * k, 0, 1, nullptr, &output) != 1) failedAt = k;
    if (failedAt < 2) return 12;
    if (captured.err().find("Cannot write to file `" + dir + "/vorn_FMU_.results'") == std::string::npos) return 13;
    if (GetGlobalSystem() != nullptr) return 14;  // released by the stop
    return 20 + SecondRunWrong();
  });
  EXPECT_EQ(result, 20);
}

// Four times the flag is added to the stabilizing options: a flag whose
// quadruple no int holds stops the initialisation instead of overflowing.
TEST_F(NativeFatal, StepLimitExtremeStopsTheInitialisation) {
  for (const int extreme : {-1191174908, 536870912, -536870913}) {
    CapturedOutput captured;
    double output = -1;
    KIVSetFinalTime(4);
    EXPECT_EQ(KIVInitModel(0, -1, 1e30, 1e-7, 0, 2, 0, 0, 8, extreme, 0, 1, nullptr, &output), 0) << extreme;
    EXPECT_NE(captured.err().find("The step-limit flag " + std::to_string(extreme) +
                                  " is out of range (-536870912 to 536870911).\n"),
              std::string::npos)
        << captured.err();
    EXPECT_EQ(GetGlobalSystem(), nullptr);
  }
  EXPECT_EQ(SecondRunWrong(), 0);
}

// The largest flag taken is added once; a second initialisation in the same
// process would take the options past the int range and is stopped.
TEST_F(NativeFatal, StabilizingOptionsNeverWrapRound) {
  CapturedOutput captured;
  double output = -1;
  KIVSetFinalTime(4);
  ASSERT_EQ(KIVInitModel(0, -1, 1e30, 1e-7, 0, 2, 0, 0, 8, 536870911, 0, 1, nullptr, &output), 1);
  ASSERT_EQ(KIVInitModel(0, -1, 1e30, 1e-7, 0, 2, 0, 0, 8, 536870911, 0, 1, nullptr, &output), 0);
  EXPECT_NE(captured.err().find("cannot take the step-limit flag 536870911.\n"), std::string::npos) << captured.err();
  EXPECT_EQ(SecondRunWrong(), 0);
}

}  // namespace
