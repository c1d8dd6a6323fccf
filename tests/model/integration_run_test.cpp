// One whole run through the native interface, the model, the co-simulation
// driver and LSODA (or the fixed-step advance), watched through an
// instrumented evaluation slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "kiv/native.h"
#include "model/vorn_FMU_model.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "platform/tempdir.h"
#include "runtime/runstats.h"
#include "support/capture.h"

namespace {

struct Evaluation {
  double time;
  int flagIn;
  int flagOut;
  double output;
};
std::vector<Evaluation> g_evaluations;

void WatchedEvaluate(GlobalSystem* system, double* derivatives, double* states, double time, int* flag) {
  const int in = *flag;
  ModelEvaluate(system, derivatives, states, time, flag);
  g_evaluations.push_back({time, in, *flag, system->outputs[0]});
}

const double kAfterTwo = std::nextafter(2.0, 3.0);

class IntegrationRun : public ::testing::Test {
 protected:
  void SetUp() override { g_evaluations.clear(); }
  void TearDown() override { KIVTerminate(); }

  // The variable-step start as the FMI layer makes it: stop time, negative
  // print interval (no results), embedded maximum step and tolerance.
  void InitVariableStep(double interval, double stop = 10.0, int statistics = 0) {
    KIVSetFinalTime(stop);
    ASSERT_EQ(KIVInitModel(0.0, -interval, 1e30, 1e-7, 0, 0, 0, statistics, 8, 0, 0, 1, nullptr, &output), 1);
    Watch();
  }
  // The fixed-step start as the FMI layer makes it for run types 0x28 and 0x68.
  void InitFixedStep(int explicitFlag) {
    ASSERT_EQ(KIVSetUpFixedStepSolver(0.0, 0, 1, explicitFlag, 1, 0.001, -1), 0);
    Watch();
  }
  void Watch() {
    GetGlobalSystem()->evaluate = &WatchedEvaluate;
    g_evaluations.clear();
  }
  // Communication steps of h up to the stop time, as a host advances them.
  std::vector<std::pair<double, double>> Run(double h, double stop) {
    std::vector<std::pair<double, double>> points;
    for (int k = 1; k * h <= stop + 1e-9; ++k) {
      const double t = std::fmin(k * h, stop);
      EXPECT_EQ(KIVdoAStep2(t, 0, 1, nullptr, &output), 1) << t;
      points.emplace_back(t, output);
    }
    return points;
  }
  // Restarts: the evaluations with flag 0 that begin a fresh integration,
  // whose first step is tiny. (A smooth communication point also re-selects
  // the branches with flag 0, but the integration goes on with its step; a
  // step that ends on a discontinuity takes it with flag 0 at its end, just
  // before the next step restarts there: one restart time.)
  static std::vector<double> RestartTimes() {
    std::vector<double> times;
    for (size_t i = 0; i + 1 < g_evaluations.size(); ++i) {
      const Evaluation& e = g_evaluations[i];
      if (e.flagIn != 0) continue;
      size_t j = i + 1;
      while (j < g_evaluations.size() && g_evaluations[j].time == e.time) ++j;
      if (j < g_evaluations.size() && g_evaluations[j].time - e.time < 1e-9 * (1 + std::fabs(e.time)) &&
          (times.empty() || times.back() != e.time))
        times.push_back(e.time);
    }
    return times;
  }
  // The first evaluation that gives the value after the step.
  static double SwitchTime() {
    for (const Evaluation& e : g_evaluations)
      if (e.output == 2000.0) return e.time;
    return -1;
  }
  // Every evaluation before the restart at the switch time gives the value
  // before the step, every one from it on the value after.
  static void ExpectSwitchAt(double when) {
    EXPECT_EQ(SwitchTime(), when);
    bool switched = false;
    for (const Evaluation& e : g_evaluations) {
      switched |= e.flagIn == 0 && e.time == when;
      EXPECT_EQ(e.output, switched ? 2000.0 : 0.0) << e.time << " flag " << e.flagIn;
    }
    EXPECT_TRUE(switched);
  }
  double output = -1;
};

// Without inputs, only the first two communication points (where the input
// test does not act yet), the step at 2.0 and the stop time are hard: the
// others are smooth and the integration goes on through them.
TEST_F(IntegrationRun, CommunicationPointsWithoutInputsAreSmooth) {
  CapturedOutput captured;
  InitVariableStep(0.5);
  const auto points = Run(0.5, 10.0);
  ASSERT_EQ(points.size(), 20u);
  for (const auto& [t, value] : points) EXPECT_EQ(value, t <= 2.0 ? 0.0 : 2000.0) << t;
  EXPECT_EQ(RestartTimes(), (std::vector<double>{0.5, 1.0, 2.0}));
}

// Inside a communication interval the step time is located to the double
// just after it, where the integrator restarts and the output switches.
TEST_F(IntegrationRun, StepInsideAnIntervalSwitchesJustAfterTwo) {
  for (const double h : {0.3, 0.7}) {
    SCOPED_TRACE(h);
    CapturedOutput captured;
    InitVariableStep(h);
    const auto points = Run(h, 10.0);
    for (const auto& [t, value] : points) EXPECT_EQ(value, t <= 2.0 ? 0.0 : 2000.0) << t;
    ExpectSwitchAt(kAfterTwo);
    EXPECT_EQ(KIVTerminate(), 1);
    g_evaluations.clear();
  }
}

// A step time changed between steps acts at the next step: the integrator
// restarts just after the step's start and switches at the new time.
TEST_F(IntegrationRun, StepTimeChangedMidRunSwitchesThere) {
  CapturedOutput captured;
  InitVariableStep(0.5);
  Run(0.5, 1.0);
  g_evaluations.clear();
  ASSERT_EQ(KIVSetParam_double(2, 3.25), 1);
  for (int k = 3; k <= 10; ++k) {
    ASSERT_EQ(KIVdoAStep2(0.5 * k, 0, 1, nullptr, &output), 1);
    EXPECT_EQ(output, 0.5 * k < 3.25 ? 0.0 : 2000.0) << 0.5 * k;
  }
  ExpectSwitchAt(std::nextafter(3.25, 4.0));
  double stepTime = 0;
  ASSERT_EQ(KIVGetParam_double(2, &stepTime), 1);
  EXPECT_EQ(stepTime, 3.25);
}

// Fixed-step runs (Adams-Bashforth for run type 0x28, Runge-Kutta for 0x68)
// switch in the same communication interval.
TEST_F(IntegrationRun, FixedStepRunsSwitchInTheSameInterval) {
  for (const int explicitFlag : {1, 0}) {
    for (const double h : {0.3, 0.5, 0.7}) {
      SCOPED_TRACE(testing::Message() << "explicit " << explicitFlag << " h " << h);
      CapturedOutput captured;
      InitFixedStep(explicitFlag);
      const auto points = Run(h, 4.2);
      for (const auto& [t, value] : points) {
        if (std::fabs(t - 2.0) < 1e-9) continue;  // the switch point itself is left to rounding
        EXPECT_EQ(value, t <= 2.0 ? 0.0 : 2000.0) << t;
      }
      EXPECT_EQ(KIVTerminate(), 1);
    }
  }
}

TEST_F(IntegrationRun, FixedStepRunSwitchesAtTheChangedStepTime) {
  CapturedOutput captured;
  InitFixedStep(1);
  Run(0.5, 1.0);
  ASSERT_EQ(KIVSetParam_double(2, 3.25), 1);
  for (int k = 3; k <= 10; ++k) {
    ASSERT_EQ(KIVdoAStep2(0.5 * k, 0, 1, nullptr, &output), 1);
    EXPECT_EQ(output, 0.5 * k < 3.25 ? 0.0 : 2000.0) << 0.5 * k;
  }
}

// Statistics asked for by the solver settings are written at termination in
// the report's own form, then the CPU time.
TEST_F(IntegrationRun, StatisticsAtTerminationHaveTheReportForm) {
  CapturedOutput captured;
  InitVariableStep(0.5, 10.0, 1);
  Run(0.5, 10.0);
  const long long evaluations = GetFunctionEvaluationCount(GetGlobalSystem());
  // Every evaluation since the start is counted: the one at the start and
  // those seen by the watch.
  EXPECT_EQ(evaluations, static_cast<long long>(g_evaluations.size()) + 1);
  captured.clear();
  ASSERT_EQ(KIVTerminate(), 1);
  const std::string& out = captured.out();
  const std::regex form(
      "\n\n----------------------- Run statistics -----------------------\n"
      "\nNumber of function evaluations  " + std::to_string(evaluations) + "\n"
      "Number of Jacobian evaluations  [0-9]+\n\n"
      "(Number of Adams steps order [0-9]+  [0-9]+\n)*"
      "Total number of Adams steps is [0-9]+\n\n"
      "(Number of BDF steps order [0-9]   [0-9]+\n)*"
      "Total number of BDF steps is  [0-9]+\n\n"
      "Total number of successful steps   [0-9]+\n"
      "Maximum integration step used      [0-9.e+-]+\n"
      "Minimum integration step used      [0-9.e+-]+\n"
      "Discontinuities processed          [0-9]+\n"
      "\nState  1 controlled step +[0-9]+ times\n\n"
      "\n\n--------------------------------------------------------------\n"
      "\nTotal CPU time: [0-9.e+-]+ seconds\\.\n");
  EXPECT_TRUE(std::regex_match(out, form)) << out;
  EXPECT_EQ(GetGlobalSystem(), nullptr);
}

// A fatal stop during a step ends in the model's exit routine: statistics
// when asked, the at-end functions, the exit text, the system released, and
// the code at the guard.
TEST_F(IntegrationRun, FatalStopDuringARunReachesTheGuard) {
  CapturedOutput captured;
  InitVariableStep(0.5, 10.0, 1);
  Run(0.5, 1.0);
  captured.clear();
  EXPECT_EQ(KIVdoAStep2(0.5, 0, 1, nullptr, &output), 0);
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  const std::string& out = captured.out();
  EXPECT_NE(out.find("----------------------- Run statistics -----------------------"), std::string::npos);
  EXPECT_NE(out.find("Norquil Corvane model vorn_FMU_ did an abnormal exit!\n"), std::string::npos);
  EXPECT_EQ(captured.err(), "trying to integrate backwards\n\n");
}

// A real parameter changed between two smooth steps restarts the integrator
// at the start of the next step, with the new value.
TEST_F(IntegrationRun, ParameterChangeRestartsAtTheStepStart) {
  CapturedOutput captured;
  InitVariableStep(0.5);
  Run(0.5, 3.0);
  ASSERT_EQ(output, 2000.0);
  g_evaluations.clear();
  ASSERT_EQ(KIVSetParam_double(1, 1000.0), 1);  // the value after the step
  ASSERT_EQ(KIVdoAStep2(3.5, 0, 1, nullptr, &output), 1);
  EXPECT_EQ(output, 1000.0);
  EXPECT_EQ(RestartTimes(), std::vector<double>{3.0});
  for (const Evaluation& e : g_evaluations) EXPECT_GE(e.time, 3.0) << "evaluated before the step";
  // The next smooth step does not restart again.
  g_evaluations.clear();
  ASSERT_EQ(KIVdoAStep2(4.0, 0, 1, nullptr, &output), 1);
  EXPECT_TRUE(RestartTimes().empty());
}

// A run that starts later than 0 writes each output time once: the start's
// record is not written again by the first step.
TEST_F(IntegrationRun, LaterStartWritesEachOutputTimeOnce) {
  char* dir = MakeTempDirectory("integration");
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(KIVWorkingDir(dir), 0);
  CapturedOutput captured;
  KIVSetFinalTime(3.0);
  ASSERT_EQ(KIVInitModel(1.0, 0.5, 1e30, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &output), 1);
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(KIVdoAStep2(1.0 + 0.5 * k, 0, 1, nullptr, &output), 1);
  KIVTerminate();
  std::vector<std::string> reports;
  const std::string& text = captured.out();
  for (size_t p = text.find("Time = "); p != std::string::npos; p = text.find("Time = ", p + 1))
    reports.push_back(text.substr(p, text.find('\n', p) - p));
  EXPECT_EQ(reports, (std::vector<std::string>{"Time = 1", "Time = 1.5", "Time = 2", "Time = 2.5", "Time = 3"}));
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
  std::free(dir);
}

}  // namespace
