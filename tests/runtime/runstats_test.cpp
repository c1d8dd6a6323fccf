#include "runtime/runstats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock.h"
#include "runtime/atend.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class RunStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = InitGlobalSystem(2, 2, 2, 0);
    SetGlobalSystem(system_);
    capture_.clear();
  }
  void TearDown() override {
    InstallClockSource(nullptr);
    EndTestRun(system_);
  }
  RunStatistics& stats() { return *system_->runStatistics; }
  CapturedOutput capture_;
  GlobalSystem* system_ = nullptr;
};

TEST_F(RunStatisticsTest, CreatedZeroedWithTheCheckInterval) {
  const RunStatistics& st = stats();
  EXPECT_EQ(st.functionEvaluations, 0);
  EXPECT_EQ(st.periodicCheckInterval, 50000);
  EXPECT_EQ(st.minimumStep, 0.0);
  EXPECT_EQ(st.maximumStep, 0.0);
}

TEST_F(RunStatisticsTest, ResetClearsEverything) {
  RunStatistics& st = stats();
  st.functionEvaluations = 5;
  st.jacobianEvaluations = 6;
  st.adamsSteps[3] = 7;
  st.bdfSteps[4] = 8;
  st.discontinuities = 9;
  st.evaluationsSincePeriodic = 10;
  st.periodicCheckInterval = 11;
  st.currentStep = 1;
  st.largestRecordedStep = 2;
  st.smallestRecordedStep = 3;
  ResetRunStatistics(system_);
  EXPECT_EQ(st.functionEvaluations, 0);
  EXPECT_EQ(st.jacobianEvaluations, 0);
  EXPECT_EQ(st.adamsSteps[3], 0);
  EXPECT_EQ(st.bdfSteps[4], 0);
  EXPECT_EQ(st.discontinuities, 0);
  EXPECT_EQ(st.evaluationsSincePeriodic, 0);
  EXPECT_EQ(st.periodicCheckInterval, 50000);
  EXPECT_EQ(st.minimumStep, 1e30);
  EXPECT_EQ(st.maximumStep, -1e30);
  EXPECT_EQ(st.currentStep, 0.0);
  EXPECT_EQ(st.largestRecordedStep, 0.0);
  EXPECT_EQ(st.smallestRecordedStep, 0.0);
}

TEST_F(RunStatisticsTest, RecordStepSize) {
  RecordStepSize(system_, 0.1);
  RecordStepSize(system_, 0.01);
  RecordStepSize(system_, 0.5);
  EXPECT_EQ(stats().largestRecordedStep, 0.5);
  EXPECT_EQ(stats().smallestRecordedStep, 0.01);
  EXPECT_EQ(stats().currentStep, 0.5);
  EXPECT_DOUBLE_EQ(GetLogCurrentStep(system_), std::log10(0.5));
  EXPECT_DOUBLE_EQ(GetLogSmallestStep(system_), -2.0);
  EXPECT_DOUBLE_EQ(GetLogLargestStep(system_), std::log10(0.5));
}

TEST_F(RunStatisticsTest, LogarithmsOfNoStepAreZero) {
  EXPECT_EQ(GetLogCurrentStep(system_), 0.0);
  EXPECT_EQ(GetLogSmallestStep(system_), 0.0);
  EXPECT_EQ(GetLogLargestStep(system_), 0.0);
  RecordStepSize(system_, -1.0);
  EXPECT_EQ(GetLogSmallestStep(system_), 0.0);
}

TEST_F(RunStatisticsTest, CountsAndGetters) {
  ResetRunStatistics(system_);
  CountFunctionEvaluation(system_);
  CountFunctionEvaluation(system_);
  CountJacobianEvaluation(system_);
  int64_t *discontinuities, *adams, *bdf;
  double *maxStep, *minStep;
  GetRunStatisticsPointers(system_, &discontinuities, &adams, &bdf, &maxStep, &minStep);
  *discontinuities = 4;
  adams[0] = 3;
  adams[11] = 2;
  bdf[4] = 1;
  *maxStep = 0.2;
  *minStep = 0.001;
  EXPECT_EQ(GetFunctionEvaluationCount(system_), 2);
  EXPECT_EQ(GetJacobianEvaluationCount(system_), 1);
  EXPECT_EQ(GetDiscontinuityCount(system_), 4);
  EXPECT_EQ(GetSuccessfulStepCount(system_), 6);
  EXPECT_EQ(stats().maximumStep, 0.2);
  EXPECT_EQ(stats().minimumStep, 0.001);
  double a[12], b[5];
  GetAdamsStepCounts(system_, a);
  GetBdfStepCounts(system_, b);
  EXPECT_EQ(a[0], 3.0);
  EXPECT_EQ(a[11], 2.0);
  EXPECT_EQ(a[5], 0.0);
  EXPECT_EQ(b[4], 1.0);
  adams[0] = -1;  // a DAE run: no Adams steps
  EXPECT_EQ(GetSuccessfulStepCount(system_), 1);
  GetAdamsStepCounts(system_, a);
  for (double v : a) EXPECT_EQ(v, 0.0);
}

TEST(RunStatistics, WithoutASystemNothingHappens) {
  CountFunctionEvaluation(nullptr);
  RecordStepSize(nullptr, 1.0);
  WriteRunStatistics(nullptr);
  int64_t *d, *a, *b;
  double *mx, *mn;
  GetRunStatisticsPointers(nullptr, &d, &a, &b, &mx, &mn);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(mn, nullptr);
  EXPECT_EQ(GetSuccessfulStepCount(nullptr), 0);
}

// The report of a run with Adams and BDF steps, written out from the format.
TEST_F(RunStatisticsTest, GoldenReport) {
  SetCircuitFileNames(system_, FixturePath("num_titles").c_str(), nullptr);
  ResetRunStatistics(system_);
  RunStatistics& st = stats();
  st.functionEvaluations = 1234;
  st.jacobianEvaluations = 56;
  st.adamsSteps[0] = 10;
  st.adamsSteps[2] = 5;
  st.adamsSteps[11] = 1;
  st.bdfSteps[1] = 7;
  st.discontinuities = 3;
  st.maximumStep = 0.5;
  st.minimumStep = 1e-6;
  system_->stepControlCounts = {3, 12};
  capture_.clear();
  WriteRunStatistics(system_);
  EXPECT_EQ(capture_.out(),
            "\n\n----------------------- Run statistics -----------------------\n"
            "\nNumber of function evaluations  1234\n"
            "Number of Jacobian evaluations  56\n\n"
            "Number of Adams steps order 1  10\n"
            "Number of Adams steps order 3  5\n"
            "Number of Adams steps order 12  1\n"
            "Total number of Adams steps is 16\n\n"
            "Number of BDF steps order 2   7\n"
            "Total number of BDF steps is  7\n\n"
            "Total number of successful steps   23\n"
            "Maximum integration step used      0.5\n"
            "Minimum integration step used      1e-06\n"
            "Discontinuities processed          3\n"
            "\n"
            "State  1 controlled step     3 times\n"
            "    Capacitor voltage\n"
            "State  2 controlled step    12 times\n"
            "    Inductor current\n"
            "\n\n--------------------------------------------------------------\n");
  EXPECT_EQ(capture_.err(), "");
}

TEST_F(RunStatisticsTest, DaeRunWithoutStepsHasNoAdamsLinesNorStepReport) {
  ResetRunStatistics(system_);
  RunStatistics& st = stats();
  st.functionEvaluations = 2;
  st.adamsSteps[0] = -1;
  st.bdfSteps[0] = 4;
  st.bdfSteps[4] = 1;
  capture_.clear();
  WriteRunStatistics(system_);
  EXPECT_EQ(capture_.out(),
            "\n\n----------------------- Run statistics -----------------------\n"
            "\nNumber of function evaluations  2\n"
            "Number of Jacobian evaluations  0\n\n"
            "Number of BDF steps order 1   4\n"
            "Number of BDF steps order 5   1\n"
            "Total number of BDF steps is  5\n\n"
            "Total number of successful steps   5\n"
            "Discontinuities processed          0\n"
            "\n\n--------------------------------------------------------------\n");
}

// A calendar clock the test moves by hand.
int64_t g_now = 1000000;
int64_t TestCalendar() { return g_now; }
int g_periodicRuns = 0;
void CountPeriodicRun(int, int) { ++g_periodicRuns; }

TEST_F(RunStatisticsTest, PeriodicChecksAdaptToTheEvaluationRate) {
  ClockSource source{};
  source.calendarSeconds = &TestCalendar;
  InstallClockSource(&source);
  InstallPeriodic(&CountPeriodicRun, 0);
  ResetRunStatistics(system_);
  RunStatistics& st = stats();

  // The first evaluation runs the periodic functions.
  CountFunctionEvaluation(system_);
  EXPECT_EQ(g_periodicRuns, 1);
  EXPECT_EQ(st.evaluationsSincePeriodic, 1);
  EXPECT_EQ(st.functionEvaluations, 1);

  // A check 3 s later leaves the interval alone.
  g_now += 3;
  for (int i = 1; i < 50000; ++i) CountFunctionEvaluation(system_);
  CountFunctionEvaluation(system_);
  EXPECT_EQ(st.periodicCheckInterval, 50000);
  EXPECT_EQ(g_periodicRuns, 1);

  // A check 10 s after the periodic run: 100000 evaluations took 10 s, so
  // a minute is 600000 evaluations.
  g_now += 7;
  for (int i = 50001; i < 100000; ++i) CountFunctionEvaluation(system_);
  EXPECT_EQ(st.evaluationsSincePeriodic, 100000);
  CountFunctionEvaluation(system_);
  EXPECT_EQ(st.periodicCheckInterval, 600000);
  EXPECT_EQ(g_periodicRuns, 1);

  // After 600 s the functions run again at the next check.
  g_now += 601;
  for (int i = 100001; i < 600000; ++i) CountFunctionEvaluation(system_);
  EXPECT_EQ(g_periodicRuns, 1);
  CountFunctionEvaluation(system_);
  EXPECT_EQ(g_periodicRuns, 2);
  EXPECT_EQ(st.evaluationsSincePeriodic, 1);
}

}  // namespace
