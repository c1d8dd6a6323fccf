#include "runtime/stepstats.h"

#include <cstdio>
#include <string>

#include "runtime/cnumbers.h"
#include "runtime/globalsystem.h"
#include "runtime/optionalfile.h"
#include "runtime/runfilenames.h"
#include "runtime/timeevents.h"

void WriteErrFile(GlobalSystem* system, int close) {
  if (!system || system->stepStatsFileClosed) return;
  if (!system->stepStatsFile) {
    const char* name = GetErrFileName();
    // The file is optional: a failed open is silent and tried again next time.
    if (!name) return;
    system->stepStatsFile = std::fopen(name, "w");
    if (!system->stepStatsFile) return;
    std::fputs("#2.0 11.0.0\n", system->stepStatsFile);
  }
  FILE* file = system->stepStatsFile;
  std::string line = FormatC("%25.14f", GetDisconCurrentTime());
  const size_t n = system->stepControlCounts.size();
  for (size_t i = 0; i < n && i < system->writtenStepControlCounts.size(); ++i) {
    const int count = system->stepControlCounts[i];
    if (count == system->writtenStepControlCounts[i]) continue;
    line += FormatC(" %d,%d", static_cast<int>(i + 1), count);
    system->writtenStepControlCounts[i] = count;
  }
  line += '\n';
  std::fputs(line.c_str(), file);
  // A file that could not take the report is closed for good: a later
  // report would leave a gap in it.
  const char* name = GetErrFileName();
  if (close || !FlushOptionalFile(&system->stepStatsFile, name)) {
    CloseOptionalFile(&system->stepStatsFile, name);
    system->stepStatsFileClosed = 1;
  }
}
