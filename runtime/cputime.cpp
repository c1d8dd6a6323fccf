#include "runtime/cputime.h"

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "runtime/cnumbers.h"
#include "runtime/numutil.h"
#include "runtime/print.h"

namespace {
struct CpuTimerState {
  bool processOpen = false;  // CPU times could be read at the start
  int64_t userStart = 0;     // 100-ns units
  int64_t kernelStart = 0;
  int64_t clockStart = 0;    // wall-clock milliseconds
  double lastCpuTime = 0;
  double lastElapsedTime = 0;
};
CpuTimerState g_timer;
}  // namespace

double CpuTimer(int mode) {
  if (mode == 0) {
    g_timer.clockStart = GetTickMilliseconds();
    g_timer.processOpen = GetProcessCpuTimes(&g_timer.userStart, &g_timer.kernelStart);
    return 0.0;
  }
  double cpu = 0.0;
  int64_t user = 0, kernel = 0;
  if (g_timer.processOpen && GetProcessCpuTimes(&user, &kernel))
    cpu = static_cast<double>((user - g_timer.userStart) + (kernel - g_timer.kernelStart)) / 1e7;
  const double elapsed = static_cast<double>(GetTickMilliseconds() - g_timer.clockStart) / 1000.0;
  if (mode == 2) PrintCpuTime(cpu);
  g_timer.lastCpuTime = cpu;
  g_timer.lastElapsedTime = elapsed;
  return cpu;
}

void ResetCpuTimer() { g_timer = CpuTimerState{}; }

void PrintCpuTime(double t) {
  std::string text = FormatC("\nTotal CPU time: %g seconds", t);
  int h = 0, m = 0;
  if (t > 3600) {
    if (TruncateToInt(t / 3600, &h)) {
      const double r = t - 3600.0 * h;
      if (TruncateToInt(r / 60, &m)) text += FormatC(" (%d hours %d min %g seconds)", h, m, r - 60.0 * m);
    }
  } else if (t > 60) {
    if (TruncateToInt(t / 60, &m)) text += FormatC(" (%d min %g seconds)", m, t - 60.0 * m);
  }
  PrintMessage(stdout, "%s.\n", text.c_str());
}

double GetLastCpuTime() { return g_timer.lastCpuTime; }
double GetLastElapsedTime() { return g_timer.lastElapsedTime; }
double GetTickSeconds() { return static_cast<double>(GetTickMilliseconds()) * 0.001; }
