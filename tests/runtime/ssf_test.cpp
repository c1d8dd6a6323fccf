#include "runtime/ssf.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/atend.h"
#include "support/capture.h"
#include "support/runend.h"
#include "tests/runtime/results_testing.h"

namespace {

class SsfRank : public ::testing::Test {
 protected:
  void SetUp() override {
    circuit = dir.File("circ");
    system = MakeResultsSystem(circuit, 3, 0x8);
    capture.clear();
  }
  void TearDown() override { EndTestRun(system); }
  ScratchDir dir;
  std::string circuit;
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

const std::string kLines = "1 " + std::string(3000, 'd') + " pump instance 1 flow \n" +
                           "0 pump instance 1 pressure \n"
                           "1 pump instance 12 flow \n"
                           "1 pump instance 2 flow rate \n";

TEST_F(SsfRank, FirstLineHoldingTheKey) {
  WriteTextFile(circuit + ".ssf", kLines);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 1, "flow"), 0);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 1, "pressure"), 1);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 12, "flow"), 2);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 2, "flow rate"), 3);
  EXPECT_EQ(capture.all(), "");
}

TEST_F(SsfRank, UnknownVariable) {
  WriteTextFile(circuit + ".ssf", kLines);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 3, "flow"), -1);
  EXPECT_EQ(capture.err(), "\nUnable to find rank of variable ' pump instance 3 flow '\n");
}

TEST_F(SsfRank, MissingFileIsTriedAgainNextTime) {
  EXPECT_EQ(GetVariableRankFromSsf("pump", 1, "flow"), -1);
  EXPECT_EQ(capture.err(), "Unable to open '" + circuit +
                               ".ssf'\n"
                               "\nUnable to find rank of variable ' pump instance 1 flow '\n");
  WriteTextFile(circuit + ".ssf", kLines);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 12, "flow"), 2);
}

TEST_F(SsfRank, LinesAreReadOncePerRun) {
  WriteTextFile(circuit + ".ssf", kLines);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 12, "flow"), 2);
  WriteTextFile(circuit + ".ssf", "1 pump instance 12 flow \n");
  EXPECT_EQ(GetVariableRankFromSsf("pump", 12, "flow"), 2);
  KivcallAtEnd(0);
  EXPECT_EQ(GetVariableRankFromSsf("pump", 12, "flow"), 0);
}

}  // namespace
