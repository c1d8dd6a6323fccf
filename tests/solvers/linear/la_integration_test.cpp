// Linear-model files written by an LSODA run at the times of its ".la" file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "linear_testing.h"
#include "platform/tempdir.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "runtime/runparams.h"
#include "solvers/linear/lafiles.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "solvers/lsoda/lsoda_testing.h"

namespace {

using linear_testing::Exists;
using linear_testing::Lines;
using linear_testing::Numbers;
using linear_testing::ReadText;

class LsodaLinearAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    char* d = MakeTempDirectory("lalsoda");
    dir = d;
    std::free(d);
  }
  void TearDown() override {
    lsoda_testing::ReleaseSystem(sys);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  void Start(double y0, double tf) {
    sys = lsoda_testing::MakeSystem(model, 1);
    RunParameters* p = sys->runParameters.get();
    p->printInterval = 0.1;
    p->maxStep = 1e30;
    p->tolerance = 1e-10;
    p->errorType = 0;
    p->finalTime = tf;
    p->printMode = 2;
    SetFinalTime(tf);
    const double tol = 1e-10;
    const int mixed = 0;
    setintol(&tol, &mixed);
    SetCircuitFileNames(sys, (dir + "/m").c_str(), nullptr);
    sys->states[0] = y0;
  }
  void Run(double tf) {
    ASSERT_EQ(Integrate(sys, 0.0), 1);
    for (int k = 0; k < static_cast<int>(std::lround(tf / 0.1)); ++k) {
      const double t = 0.1 * k, tout = 0.1 * (k + 1);
      sys->targetTime = tout;
      sys->targetTimeHard = 0;
      ASSERT_EQ(IntegrateStep(sys, t, tout), 1);
      sys->time = tout;
    }
  }
  std::string dir;
  lsoda_testing::TestModel model;
  GlobalSystem* sys = nullptr;
};

TEST_F(LsodaLinearAnalysis, WritesOneFileAtEachTimeWithTheStateThere) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -2 * y[0]; };
  Start(1.0, 2.0);
  const std::string la = dir + "/m.la";
  std::FILE* f = std::fopen(la.c_str(), "w");
  std::fputs("2\n1.25\n0.5\n0 fixed states 0\n0\n0\n", f);
  std::fclose(f);
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  Run(2.0);
  const double times[2] = {0.5, 1.25};
  const char* headers[2] = {"1 0 0      5.00000000000000e-01", "1 0 0      1.25000000000000e+00"};
  for (int k = 0; k < 2; ++k) {
    const std::string path = dir + "/m.jac" + std::to_string(k);
    ASSERT_TRUE(Exists(path)) << path;
    const std::vector<std::string> lines = Lines(ReadText(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], headers[k]);
    EXPECT_NEAR(Numbers(lines[1])[0], -2, 1e-8);
    EXPECT_NEAR(Numbers(lines[2])[0], std::exp(-2 * times[k]), 1e-7);
  }
  EXPECT_FALSE(Exists(dir + "/m.jac2"));
  EXPECT_EQ(IsLATimePending(), 0);
}

}  // namespace
