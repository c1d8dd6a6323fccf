#include "runtime/perffile.h"

#include <string>

#include "runtime/atend.h"
#include "runtime/cnumbers.h"
#include "runtime/disclog.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/timeevents.h"
#include "solvers/linear/autola.h"

namespace {

// The automatic linear analysis reports through this file: its run starts
// when the file opens and its footer comes before the closing tag.
int LinearAnalysisIsActive() { return ALA_IsActive(); }
void StartLinearAnalysis(double startTime, double finalTime) { ALA_Init(startTime, finalTime); }
void WriteLinearAnalysisFooter() { ALA_WriteFooter(); }

void Put(FILE* file, const char* text) { std::fputs(text, file); }

const char kTimeProperty[] = "            <property index=\"1\" key=\"time\" type=\"double\"/>\n";

}  // namespace

void WritePerfFileHeader(FILE* file, int linearAnalysis, int discLogging) {
  if (!file) return;
  Put(file, "<kivperf>\n");
  Put(file, "   <header run_analysis=\"true\" doc_version=\"1\">\n");
  Put(file, "      <events_desc separator=\";\">\n");
  Put(file, "         <event_desc id=\"SC\">\n");
  Put(file, kTimeProperty);
  Put(file, "            <property index=\"2\" key=\"var_id_counts\" type=\"string\"/>\n");
  Put(file, "         </event_desc>\n");
  if (linearAnalysis) {
    Put(file, "         <event_desc id=\"LA\">\n");
    Put(file, kTimeProperty);
    Put(file, "            <property index=\"2\" key=\"instantaneous_freq\" type=\"double\"/>\n");
    Put(file, "            <property index=\"3\" key=\"maximum_freq\" type=\"double\"/>\n");
    Put(file, "            <property index=\"4\" key=\"instantaneous_damping\" type=\"double\"/>\n");
    Put(file, "         </event_desc>\n");
  }
  if (discLogging) {
    Put(file, "         <event_desc id=\"DISC\">\n");
    Put(file, kTimeProperty);
    Put(file, "            <property index=\"2\" key=\"submodelname_counts\" type=\"string\"/>\n");
    Put(file, "         </event_desc>\n");
  }
  Put(file, "      </events_desc>\n");
  Put(file, "   </header>\n");
}

void OpenPerfFile(GlobalSystem* system, double startTime, double finalTime) {
  if (!system) return;
  InstallAtEnd(&ClosePerfFileAtEnd, 0);
  StartLinearAnalysis(startTime, finalTime);
  DISCLOG_Init(system->discLog.get(), 0);
  // A second opening replaces the first file rather than leaking it.
  if (system->perfFile) {
    std::fclose(system->perfFile);
    system->perfFile = nullptr;
  }
  const char* name = GetPerfFileName();
  system->perfFile = name ? std::fopen(name, "w") : nullptr;
  if (!system->perfFile) {
    PrintMessage(stdout, "\nUnable to open the performance analyzer file \n");
    return;
  }
  WritePerfFileHeader(system->perfFile, LinearAnalysisIsActive(), system->discLog ? system->discLog->loggingOn : 0);
  std::fflush(system->perfFile);
}

void WritePerfStepControlEvent(GlobalSystem* system) {
  if (!system || !system->perfFile) return;
  std::string line = FormatC("SC;%025.14e;", GetDisconCurrentTime());
  const size_t n = system->stepControlCounts.size();
  for (size_t i = 0; i < n && i < system->writtenStepControlCounts.size(); ++i) {
    const int count = system->stepControlCounts[i];
    if (count == system->writtenStepControlCounts[i]) continue;
    line += FormatC("%d,%d ", static_cast<int>(i + 1), count);
    system->writtenStepControlCounts[i] = count;
  }
  line += '\n';
  Put(system->perfFile, line.c_str());
  std::fflush(system->perfFile);
}

void WritePerfDisconEvent(GlobalSystem* system) {
  if (!system || !system->perfFile) return;
  DISCLOG* log = system->discLog.get();
  if (!log || !log->loggingOn || log->count == 0) return;
  FILE* file = system->perfFile;
  Put(file, FormatC("DISC;%025.14e;", GetDisconCurrentTime()).c_str());
  for (int i = 0; i < log->count; ++i) {
    const DISCLOGEntry& e = log->entries[static_cast<size_t>(log->sorted[static_cast<size_t>(i)])];
    if (e.type == 2) Put(file, FormatC("%s,%d ", "DYNAMIC_INPUT_CHANGE", e.count).c_str());
    else Put(file, FormatC("%s-%d,%d ", e.name, e.instance, e.count).c_str());
    std::fflush(file);
  }
  Put(file, "\n");
  std::fflush(file);
  DISCLOG_Clear(log);
}

void ClosePerfFile(GlobalSystem* system) {
  if (!system || !system->perfFile) return;
  system->discLog.reset();
  WriteLinearAnalysisFooter();
  Put(system->perfFile, "</kivperf>\n");
  std::fclose(system->perfFile);
  system->perfFile = nullptr;
}

void ClosePerfFileAtEnd(int, int) { ClosePerfFile(GetGlobalSystem()); }
