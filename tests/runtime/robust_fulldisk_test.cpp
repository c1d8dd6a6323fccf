// The optional run files on a full disk: the step-statistics and the
// performance-analyzer writers report the write that failed, with the
// file's name, and close the file instead of leaving it cut short silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/perffile.h"
#include "runtime/stepstats.h"
#include "runtime/timeevents.h"
#include "support/fulldisk.h"
#include "tests/runtime/disc_files.h"

namespace {

using FullDisk = DiscFilesFixture;

constexpr size_t kDiskBytes = 4096;
constexpr int kMaxReports = 100000;

// Checks in the child, whose disk is full; a non-zero result names the
// check that failed.
TEST_F(FullDisk, StepStatisticsFileReportsTheFailedWrite) {
  fulldisk::Kind kind = fulldisk::Kind::FileSizeLimit;
  const int result = fulldisk::Run(
      directory, kDiskBytes,
      [&](fulldisk::Kind) {
        // A tmpfs mounted over the working directory is entered anew.
        if (chdir(directory.c_str()) != 0) return 10;
        int reports = 0;
        for (; reports < kMaxReports && !sys->stepStatsFileClosed; ++reports) {
          SetDisconCurrentTime(reports);
          CountStateStepControl(sys, 1 + reports % 3);
          WriteErrFile(sys, 0);
        }
        if (!sys->stepStatsFileClosed || sys->stepStatsFile) return 11;
        // Each report line has fewer than 40 characters: the disk was full.
        if (reports * 40 < static_cast<int>(kDiskBytes)) return 12;
        if (capture.err() != "\nCannot write to file 'disc_model.err'\n") return 13;
        CountStateStepControl(sys, 1);
        WriteErrFile(sys, 0);
        if (sys->stepStatsFile || capture.err() != "\nCannot write to file 'disc_model.err'\n") return 14;
        return 0;
      },
      &kind);
  EXPECT_EQ(result, 0) << (kind == fulldisk::Kind::Tmpfs ? "on a tmpfs" : "under a file-size limit");
}

TEST_F(FullDisk, PerformanceFileReportsTheFailedWrite) {
  const int result = fulldisk::Run(directory, kDiskBytes, [&](fulldisk::Kind) {
    if (chdir(directory.c_str()) != 0) return 10;
    OpenPerfFile(sys, 0.0, 10.0);
    if (!sys->perfFile) return 11;
    int events = 0;
    for (; events < kMaxReports && sys->perfFile; ++events) {
      SetDisconCurrentTime(events);
      CountStateStepControl(sys, 1 + events % 3);
      WritePerfStepControlEvent(sys);
    }
    if (sys->perfFile || events < 10) return 12;
    if (capture.err() != "\nCannot write to file 'disc_model.kivperf'\n") return 13;
    // The closing finds no file to close and adds no message.
    ClosePerfFile(sys);
    if (capture.err() != "\nCannot write to file 'disc_model.kivperf'\n") return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// The closing tag that no longer fits is reported by the close.
TEST_F(FullDisk, PerformanceFileClosingTagThatDoesNotFit) {
  const int result = fulldisk::Run(directory, kDiskBytes, [&](fulldisk::Kind) {
    if (chdir(directory.c_str()) != 0) return 10;
    OpenPerfFile(sys, 0.0, 10.0);
    if (!sys->perfFile) return 11;
    // Fill the file to within a few bytes of the disk's end.
    long size = std::ftell(sys->perfFile);
    const std::string filler(64, 'x');
    while (size + static_cast<long>(filler.size()) + 1 < static_cast<long>(kDiskBytes)) {
      std::fputs(filler.c_str(), sys->perfFile);
      size += static_cast<long>(filler.size());
    }
    const long rest = static_cast<long>(kDiskBytes) - size - 2;
    std::fputs(std::string(static_cast<size_t>(rest > 0 ? rest : 0), 'y').c_str(), sys->perfFile);
    ClosePerfFile(sys);
    if (sys->perfFile) return 12;
    if (capture.err() != "\nCannot write to file 'disc_model.kivperf'\n") return 13;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
