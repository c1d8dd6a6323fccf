#pragma once
// The performance-analyzer file ".kivperf": a header describing the event
// lines, "SC;", "LA;" and "DISC;" event lines, a footer and the closing tag.
#include <cstdio>

struct GlobalSystem;

void OpenPerfFile(GlobalSystem* system, double startTime, double finalTime);
void WritePerfStepControlEvent(GlobalSystem* system);
void WritePerfDisconEvent(GlobalSystem* system);
void ClosePerfFile(GlobalSystem* system);
// At-end signature; closes the current system's file.
void ClosePerfFileAtEnd(int exitCode, int argument);

// The header, with the linear-analysis and the discontinuity descriptions as
// asked.
void WritePerfFileHeader(FILE* file, int linearAnalysis, int discLogging);

// What the automatic linear analysis, which reports through this file, does
// at its opening and closing. The analysis installs them when it comes into
// being; until then the file reports no analysis.
struct PerfLinearAnalysisHooks {
  int (*isActive)();                                // the analysis is on
  void (*start)(double startTime, double finalTime);  // its run starts
  void (*writeFooter)();                            // its footer, before the closing tag
};
void SetPerfLinearAnalysisHooks(const PerfLinearAnalysisHooks& hooks);
