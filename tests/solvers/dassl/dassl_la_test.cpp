// Linear-model files written by a DASSL run at the times of its ".la" file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dae_driver_fixture.h"
#include "platform/tempdir.h"
#include "runtime/runfilenames.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/linear_testing.h"
#include "support/capture.h"

namespace {

using dassl_testing::DaeDriver;
using linear_testing::Exists;
using linear_testing::Lines;
using linear_testing::Numbers;
using linear_testing::ReadText;

// Gives each test a temporary directory of its own for the run's files; dir holds its path without
// a trailing slash.
class DasslLinearAnalysis : public DaeDriver {
 public:
  void SetUp() override {
    char* d = MakeTempDirectory("ladassl");
    dir = d;
    // The path was copied into dir, so the C string can be released here.
    std::free(d);
  }
  void TearDown() override {
    // The run ends before its directory is removed.
    DaeDriver::TearDown();
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string dir;
};

// y' = -2 y: at 0.5 and 1.25 the files hold A = -2 and the state there.
TEST_F(DasslLinearAnalysis, WritesOneFileAtEachTimeWithTheStateThere) {
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -2.0 * y[0] - yp[0]; };
  // Make passes on the tolerance, so it is tightened before that call; the states read back below
  // are compared to 1e-7.
  tol = 1e-10;
  interval = 0.1;
  Make({1.0}, 1);
  SetCircuitFileNames(sys, (dir + "/m").c_str(), nullptr);
  const std::string la = dir + "/m.la";
  std::FILE* f = std::fopen(la.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The two times are listed out of order on purpose: the files are still numbered by rising time,
  // 0.5 in m.jac0 and 1.25 in m.jac1.
  std::fputs("2\n1.25\n0.5\n0 fixed states 0\n0\n0\n", f);
  std::fclose(f);
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.1), 1);
  // Twenty steps of 0.1 reach t = 2, beyond both times. 1.25 lies between the step ends 1.2 and
  // 1.3, so its state is needed inside a step.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(Step(0.1 * k, 0.1 * (k + 1)), 1);
  const double times[2] = {0.5, 1.25};
  const char* headers[2] = {"1 0 0      5.00000000000000e-01", "1 0 0      1.25000000000000e+00"};
  for (int k = 0; k < 2; ++k) {
    const std::string path = dir + "/m.jac" + std::to_string(k);
    ASSERT_TRUE(Exists(path)) << path;
    const std::vector<std::string> lines = Lines(ReadText(path));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], headers[k]);
    EXPECT_NEAR(Numbers(lines[1])[0], -2, 1e-6);
    // The last line holds the state, e^-1 = 0.3679 for the first file and e^-2.5 = 0.0821 for the
    // second.
    EXPECT_NEAR(Numbers(lines.back())[0], std::exp(-2 * times[k]), 1e-7);
  }
  EXPECT_FALSE(Exists(dir + "/m.jac2"));
  EXPECT_EQ(IsLATimePending(), 0);
}

}  // namespace
