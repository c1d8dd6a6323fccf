// Linear-model files written by an LSODA run at the times of its ".la" file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "linear_testing.h"
#include "platform/tempdir.h"
#include "runtime/globalsystem.h"
#include "runtime/perffile.h"
#include "runtime/runfilenames.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "solvers/linear/autola.h"
#include "solvers/linear/lafiles.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "solvers/lsoda/lsoda_testing.h"
#include "support/capture.h"

namespace {

using linear_testing::Exists;
using linear_testing::Lines;
using linear_testing::Numbers;
using linear_testing::ReadText;

constexpr double kPi = 3.141592653589793;

// A test sets model.f, calls Start, then asks for linear analyses through an ".la" file or
// LASetParam, and integrates with Run last.
class LsodaLinearAnalysis : public ::testing::Test {
 protected:
  // The C string from MakeTempDirectory is ours to free, so it is copied into dir first.
  void SetUp() override {
    char* d = MakeTempDirectory("lalsoda");
    dir = d;
    std::free(d);
  }
  void TearDown() override {
    lsoda_testing::ReleaseSystem(sys);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // A run of n states (1 when the test made no system) to tf.
  void Start(double y0, double tf) { Start(1, tf), sys->states[0] = y0; }
  // The type of the first argument picks the overload: Start(1.0, 2.0) sets the initial value of a
  // single state, while Start(2, 10.0) gives the number of states. A system the test has already
  // made is kept, and n then has no effect.
  void Start(int n, double tf) {
    if (!sys) sys = lsoda_testing::MakeSystem(model, n);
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
    // setintol takes addresses, hence the named locals. They repeat the tolerance and error type
    // put in the run parameters and must agree with them.
    setintol(&tol, &mixed);
    SetCircuitFileNames(sys, (dir + "/m").c_str(), nullptr);
  }
  // Integrates from 0 to tf in intervals of 0.1. The quotient is rounded, not truncated, because
  // it can fall just below a whole number: 0.3 / 0.1 gives 2.999..., which would lose an interval.
  // A failed ASSERT leaves only Run, and the calling test goes on.
  void Run(double tf) {
    ASSERT_EQ(Integrate(sys, 0.0), 1);
    for (int k = 0; k < static_cast<int>(std::lround(tf / 0.1)); ++k) {
      // Both ends come from k instead of a running sum, so rounding does not build up and each
      // interval starts exactly where the one before it ended.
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
  // Two times, out of order on purpose, then no fixed states, no implicit unknowns, no controls
  // and no observers.
  std::fputs("2\n1.25\n0.5\n0 fixed states 0\n0\n0\n", f);
  std::fclose(f);
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  Run(2.0);
  const double times[2] = {0.5, 1.25};
  // The three counts are free states, controls and observers, followed by the time. File 0 must
  // hold 0.5 although the ".la" file names 1.25 first.
  const char* headers[2] = {"1 0 0      5.00000000000000e-01", "1 0 0      1.25000000000000e+00"};
  for (int k = 0; k < 2; ++k) {
    const std::string path = dir + "/m.jac" + std::to_string(k);
    ASSERT_TRUE(Exists(path)) << path;
    const std::vector<std::string> lines = Lines(ReadText(path));
    // Header, the 1 by 1 state matrix and the one state; matrices for absent controls and
    // observers add no line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], headers[k]);
    EXPECT_NEAR(Numbers(lines[1])[0], -2, 1e-8);
    // The time 1.25 lies inside the interval from 1.2 to 1.3, so the state must be exp(-2.5) =
    // 0.0821 and not the value at either end.
    EXPECT_NEAR(Numbers(lines[2])[0], std::exp(-2 * times[k]), 1e-7);
  }
  EXPECT_FALSE(Exists(dir + "/m.jac2"));
  EXPECT_EQ(IsLATimePending(), 0);
}

}  // namespace

// The automatic linear analysis through LSODA and the performance file.
namespace {

struct LaLine {
  double time, frequency, maximum, damping;
};

// Turns a line such as "LA;0.5;0.47;0.47;0.2" into its four numbers. Semicolons become blanks
// because Numbers stops at the first thing that is not a number. A line without exactly four
// numbers is dropped, which shows up where a test compares the count with the footer's.
std::vector<LaLine> LaLines(const std::vector<std::string>& lines) {
  std::vector<LaLine> out;
  for (const std::string& line : lines) {
    if (line.compare(0, 3, "LA;") != 0) continue;
    std::string fields = line.substr(3);
    for (char& c : fields)
      if (c == ';') c = ' ';
    const std::vector<double> v = Numbers(fields);
    if (v.size() == 4) out.push_back({v[0], v[1], v[2], v[3]});
  }
  return out;
}

// The footer's lines, from "   <footer>" on.
std::vector<std::string> Footer(const std::vector<std::string>& lines) {
  // Without a footer the result is empty, so callers assert the size before they index it.
  auto at = std::find(lines.begin(), lines.end(), "   <footer>");
  return std::vector<std::string>(at, lines.end());
}

// Reads the number that follows the first occurrence of open; strtod stops at the closing quote or
// tag. A missing open gives NAN, which fails every EXPECT_NEAR.
double Between(const std::string& line, const std::string& open) {
  const size_t p = line.find(open);
  return p == std::string::npos ? NAN : std::strtod(line.c_str() + p + open.size(), nullptr);
}

class LsodaAutomaticAnalysis : public LsodaLinearAnalysis {
 protected:
  // Start must come first, as it sets the file names. The file is read only once it has been
  // closed, so the footer can be checked as well.
  std::vector<std::string> RunWithPerfFile(double tf) {
    OpenPerfFile(sys, 0.0, tf);
    Run(tf);
    ClosePerfFile(sys);
    return Lines(ReadText(dir + "/m.kivperf"));
  }
};

TEST_F(LsodaAutomaticAnalysis, DampedOscillatorReportsItsFrequencyDampingAndEulerStep) {
  // The eigenvalues are -0.6 ± 2.939i with magnitude w = 3. That gives a frequency of 3 / (2 pi) =
  // 0.477, and explicit Euler stays stable up to 2 * 0.6 / 9 = 0.133, which is 2z / w.
  const double w = 3, z = 0.2;
  model.f = [=](double, const double* y, double* yp) {
    yp[0] = y[1];
    yp[1] = -w * w * y[0] - 2 * z * w * y[1];
  };
  sys = lsoda_testing::MakeSystem(model, 2);
  Start(2, 10.0);
  sys->states[0] = 1;
  sys->states[1] = 0;
  LASetParam(1, 1, 0.5);
  CapturedOutput capture;
  const std::vector<std::string> lines = RunWithPerfFile(10.0);
  EXPECT_NE(capture.err().find("Automatic linearization is active and this will slow down the simulation.\n"),
            std::string::npos);
  const std::vector<std::string> laDescription = {
      "         <event_desc id=\"LA\">",
      "            <property index=\"1\" key=\"time\" type=\"double\"/>",
      "            <property index=\"2\" key=\"instantaneous_freq\" type=\"double\"/>",
      "            <property index=\"3\" key=\"maximum_freq\" type=\"double\"/>",
      "            <property index=\"4\" key=\"instantaneous_damping\" type=\"double\"/>",
      "         </event_desc>"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), laDescription.begin(), laDescription.end()), lines.end());

  const std::vector<LaLine> events = LaLines(lines);
  ASSERT_GE(events.size(), 19u);
  std::vector<double> gridTimes;
  for (const LaLine& e : events) {
    EXPECT_NEAR(e.frequency, w / (2 * kPi), 1e-8) << e.time;
    EXPECT_NEAR(e.maximum, w / (2 * kPi), 1e-8) << e.time;
    EXPECT_NEAR(e.damping, z, 1e-8) << e.time;
    // The filter allows rounding, but the search below compares exactly; multiples of 0.5 have
    // exact doubles. Analyses at other times are allowed.
    if (std::fabs(e.time * 2 - std::round(e.time * 2)) < 1e-12) gridTimes.push_back(e.time);
  }
  for (int k = 1; k < 20; ++k)
    EXPECT_NE(std::find(gridTimes.begin(), gridTimes.end(), 0.5 * k), gridTimes.end()) << 0.5 * k;

  const std::vector<std::string> footer = Footer(lines);
  ASSERT_GE(footer.size(), 8u);
  EXPECT_EQ(footer[1], "      <euler_step_computation>valid</euler_step_computation>");
  EXPECT_EQ(footer[2].substr(0, 22), "      <max_euler_step>");
  EXPECT_NEAR(Between(footer[2], "<max_euler_step>"), 2 * z / w, 1e-8);
  // 22 is the indented opening tag and 17 the closing one.
  EXPECT_EQ(footer[2].size(), 22 + 25 + 17u);  // "%025.14e" between the tags
  EXPECT_EQ(footer[3], "      <numerical_instability>no</numerical_instability>");
  EXPECT_EQ(footer[4], "      <number_of_la>" + std::to_string(events.size()) + "</number_of_la>");
  EXPECT_EQ(footer[5], "      <eigenvalues>");
  // Six lines come before the eigenvalues, four belong to each analysis and three close the file:
  // 19 analyses make 85 lines.
  ASSERT_EQ(footer.size(), 6 + 4 * events.size() + 3);
  double previous = -1;
  for (size_t j = 0; j < events.size(); ++j) {
    const std::string& head = footer[6 + 4 * j];
    EXPECT_EQ(head.substr(0, 24), "         <eigenvalue t=\"");
    const double t = Between(head, "t=\"");
    EXPECT_GE(t, previous);  // sorted by time
    previous = t;
    double imaginary[2];
    for (int k = 0; k < 2; ++k) {
      const std::string& point = footer[7 + 4 * j + static_cast<size_t>(k)];
      EXPECT_EQ(point.substr(0, 22), "            <point x=\"");
      EXPECT_NEAR(Between(point, "x=\""), -z * w, 1e-8);
      imaginary[k] = Between(point, "y=\"");
    }
    // Either member of the conjugate pair may come first, so the size is checked here and the
    // opposite signs next.
    EXPECT_NEAR(std::fabs(imaginary[0]), w * std::sqrt(1 - z * z), 1e-8);
    EXPECT_NEAR(imaginary[0], -imaginary[1], 1e-8);
    EXPECT_EQ(footer[9 + 4 * j], "         </eigenvalue>");
  }
  EXPECT_EQ(footer[footer.size() - 3], "      </eigenvalues>");
  EXPECT_EQ(footer[footer.size() - 2], "   </footer>");
  EXPECT_EQ(footer[footer.size() - 1], "</kivperf>");
}

// Period 0: a job at every Jacobian of the stiff integration.
TEST_F(LsodaAutomaticAnalysis, WithoutPeriodEveryJacobianOfAStiffSystemIsAnalysed) {
  // The Jacobian is triangular, so its eigenvalues are the diagonal entries -1 and -1000.
  model.f = [](double, const double* y, double* yp) {
    yp[0] = -y[0];
    yp[1] = y[0] - 1000 * y[1];
  };
  sys = lsoda_testing::MakeSystem(model, 2);
  Start(2, 10.0);
  sys->states[0] = 1;
  sys->states[1] = 1;
  LASetParam(1, 1, 0);
  CapturedOutput capture;
  const std::vector<std::string> lines = RunWithPerfFile(10.0);
  const std::vector<LaLine> events = LaLines(lines);
  // Without this, zero events and zero Jacobians would agree and the loops would check nothing.
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(static_cast<int64_t>(events.size()), GetJacobianEvaluationCount(sys));
  for (const LaLine& e : events) {
    EXPECT_NEAR(e.frequency, 1000 / (2 * kPi), 1e-6) << e.time;
    EXPECT_NEAR(e.damping, 1, 1e-12) << e.time;
  }
  const std::vector<std::string> footer = Footer(lines);
  ASSERT_GE(footer.size(), 6u);
  // The fastest eigenvalue sets the limit: 2 / 1000, not the 2 that -1 alone would allow.
  EXPECT_NEAR(Between(footer[2], "<max_euler_step>"), 2.0 / 1000, 1e-9);
  EXPECT_EQ(footer[4], "      <number_of_la>" + std::to_string(events.size()) + "</number_of_la>");
  for (size_t j = 0; j < events.size(); ++j) {
    std::vector<double> re = {Between(footer[7 + 4 * j], "x=\""), Between(footer[8 + 4 * j], "x=\"")};
    std::sort(re.begin(), re.end());
    EXPECT_NEAR(re[0], -1000, 1e-6);
    EXPECT_NEAR(re[1], -1, 1e-9);
  }
}

TEST_F(LsodaAutomaticAnalysis, ARunWithoutJobsReportsNone) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  Start(1.0, 1.0);
  // A period of 100 lies far beyond the final time of 1, so no analysis falls due.
  LASetParam(1, 0, 100);
  CapturedOutput capture;
  const std::vector<std::string> lines = RunWithPerfFile(1.0);
  EXPECT_TRUE(LaLines(lines).empty());
  EXPECT_EQ(Footer(lines),
            (std::vector<std::string>{"   <footer>", "      <number_of_la>0</number_of_la>", "   </footer>",
                                      "</kivperf>"}));
}

TEST_F(LsodaAutomaticAnalysis, ASystemWithoutFreeUnknownsRunsToItsEnd) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  Start(1.0, 2.0);
  const std::string la = dir + "/m.la";
  std::FILE* f = std::fopen(la.c_str(), "w");
  // The only state is fixed, with one control and one observer, both index 0. The time 5 lies
  // after the end of the run, so the analyses come from the period of 0.25.
  std::fputs("1\n5\n1 fixed states 0\n0\n1\n0\n1\n0\n", f);
  std::fclose(f);
  ReadLAFile(la.c_str(), 1, 1, 0.0, 0, 0, 0);
  LASetParam(1, 0, 0.25);
  CapturedOutput capture;
  const std::vector<std::string> lines = RunWithPerfFile(2.0);
  // Run sets the time after each successful step, so 2.0 shows that no step failed. Fixing the
  // state affects the linearisation only: it still decays to exp(-2).
  EXPECT_EQ(sys->time, 2.0);
  EXPECT_NEAR(sys->states[0], std::exp(-2.0), 1e-7);
  const std::vector<LaLine> events = LaLines(lines);
  // At least the multiples of 0.25 from 0.25 to 1.75. With no eigenvalue to report, frequency and
  // damping are -1.
  ASSERT_GE(events.size(), 7u);
  for (const LaLine& e : events) {
    EXPECT_EQ(e.frequency, -1);
    EXPECT_EQ(e.damping, -1);
  }
  const std::vector<std::string> footer = Footer(lines);
  ASSERT_GE(footer.size(), 4u);
  // An invalid computation has no <max_euler_step> line, so the instability line moves up to index
  // 2.
  EXPECT_EQ(footer[1], "      <euler_step_computation>invalid</euler_step_computation>");
  EXPECT_EQ(footer[2], "      <numerical_instability>no</numerical_instability>");
}

}  // namespace
