#include "runtime/perffile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/atend.h"
#include "runtime/disclog.h"
#include "runtime/stepstats.h"
#include "runtime/timeevents.h"
#include "tests/runtime/disc_files.h"

namespace {

using PerfFile = DiscFilesFixture;

std::string HeaderText(int linearAnalysis, int discLogging) {
  FILE* f = std::tmpfile();
  WritePerfFileHeader(f, linearAnalysis, discLogging);
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

TEST_F(PerfFile, HeaderVariants) {
  const std::string sc = DiscFilesFixture::ReadAll(FixturePath("disc_perf_header_sc.kivperf"));
  ASSERT_FALSE(sc.empty());
  EXPECT_EQ(HeaderText(0, 0), sc);
  EXPECT_EQ(HeaderText(1, 0), DiscFilesFixture::ReadAll(FixturePath("disc_perf_header_la.kivperf")));
  EXPECT_EQ(HeaderText(1, 1), DiscFilesFixture::ReadAll(FixturePath("disc_perf_header_all.kivperf")));
}

TEST_F(PerfFile, RunWithDiscontinuityLogging) {
  DISCLOG_SetParam(1);
  OpenPerfFile(sys, 0.0, 10.0);
  ASSERT_NE(sys->perfFile, nullptr);
  CountStateStepControl(sys, 1);
  CountStateStepControl(sys, 1);
  CountStateStepControl(sys, 3);
  SetDisconCurrentTime(0.5);
  WritePerfStepControlEvent(sys);
  DISCLOG_Add(0, "STEP0", 1);
  DISCLOG_Add(0, "ABC", 2);
  DISCLOG_Add(0, "STEP0", 1);
  DISCLOG_Add(0, "ABC", 1);
  DISCLOG_Add(2, "MODEL_INPUT_CHANGE", 0);
  SetDisconCurrentTime(1.5);
  WritePerfDisconEvent(sys);
  EXPECT_EQ(sys->discLog->count, 0) << "cleared after the line";
  WritePerfDisconEvent(sys);  // nothing counted since
  SetDisconCurrentTime(2.0);
  WritePerfStepControlEvent(sys);
  CountStateStepControl(sys, 2);
  SetDisconCurrentTime(-0.00125);
  WritePerfStepControlEvent(sys);
  ClosePerfFile(sys);
  EXPECT_EQ(sys->perfFile, nullptr);
  EXPECT_EQ(sys->discLog, nullptr) << "the log goes with the file";
  ClosePerfFile(sys);
  WritePerfDisconEvent(sys);
  EXPECT_EQ(ReadAll("disc_model.kivperf"), ReadAll(FixturePath("disc_perf_run.kivperf")));
  EXPECT_EQ(capture.all(), "");
}

TEST_F(PerfFile, WithoutLoggingNoDiscDescriptionAndNoDiscLine) {
  OpenPerfFile(sys, 0.0, 10.0);
  DISCLOG_Add(0, "STEP0", 1);
  SetDisconCurrentTime(1.0);
  WritePerfDisconEvent(sys);
  KivcallAtEnd(0);  // closes the file
  EXPECT_EQ(sys->perfFile, nullptr);
  EXPECT_EQ(ReadAll("disc_model.kivperf"), ReadAll(FixturePath("disc_perf_header_sc.kivperf")) + "</kivperf>\n");
}

TEST_F(PerfFile, StepStatisticsAndStepControlShareTheWrittenCounts) {
  OpenPerfFile(sys, 0.0, 10.0);
  CountStateStepControl(sys, 1);
  SetDisconCurrentTime(1.0);
  WritePerfStepControlEvent(sys);
  CountStateStepControl(sys, 2);
  WriteErrFile(sys, 1);
  CountStateStepControl(sys, 3);
  WritePerfStepControlEvent(sys);
  ClosePerfFile(sys);
  EXPECT_EQ(ReadAll("disc_model.err"), "#2.0 11.0.0\n         1.00000000000000 2,1\n");
  EXPECT_EQ(ReadAll("disc_model.kivperf"), ReadAll(FixturePath("disc_perf_header_sc.kivperf")) +
                                               "SC;000001.00000000000000e+00;1,1 \n"
                                               "SC;000001.00000000000000e+00;3,1 \n"
                                               "</kivperf>\n");
}

TEST_F(PerfFile, FailedOpenIsReportedAndTheRunGoesOn) {
  ASSERT_EQ(mkdir("disc_model.kivperf", 0700), 0);
  OpenPerfFile(sys, 0.0, 10.0);
  EXPECT_EQ(sys->perfFile, nullptr);
  EXPECT_EQ(capture.out(), "\nUnable to open the performance analyzer file \n");
  CountStateStepControl(sys, 1);
  WritePerfStepControlEvent(sys);
  WritePerfDisconEvent(sys);
  ClosePerfFile(sys);
  EXPECT_EQ(sys->writtenStepControlCounts[0], 0) << "nothing was written";
  EXPECT_NE(sys->discLog, nullptr) << "the log stays without a file to close";
}

// An analysis reports through the file by the hooks it installs: its run
// starts with the file, its description is in the header and its footer
// comes before the closing tag.
struct StandInAnalysis {
  static int active;
  static double start, final;
  static FILE* footerFile;
  static int IsActive() { return active; }
  static void Start(double t0, double tf) {
    start = t0;
    final = tf;
  }
  static void Footer() {
    if (footerFile) std::fputs("   <footer>\n   </footer>\n", footerFile);
  }
};
int StandInAnalysis::active = 0;
double StandInAnalysis::start = -1;
double StandInAnalysis::final = -1;
FILE* StandInAnalysis::footerFile = nullptr;

TEST_F(PerfFile, AnAnalysisReportsThroughTheHooksItInstalls) {
  SetPerfLinearAnalysisHooks({&StandInAnalysis::IsActive, &StandInAnalysis::Start, &StandInAnalysis::Footer});
  StandInAnalysis::active = 1;
  OpenPerfFile(sys, 0.5, 10.0);
  ASSERT_NE(sys->perfFile, nullptr);
  EXPECT_EQ(StandInAnalysis::start, 0.5);
  EXPECT_EQ(StandInAnalysis::final, 10.0);
  StandInAnalysis::footerFile = sys->perfFile;
  ClosePerfFile(sys);
  SetPerfLinearAnalysisHooks({nullptr, nullptr, nullptr});
  EXPECT_EQ(ReadAll("disc_model.kivperf"),
            ReadAll(FixturePath("disc_perf_header_la.kivperf")) + "   <footer>\n   </footer>\n</kivperf>\n");
}

}  // namespace
