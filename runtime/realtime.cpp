#include "runtime/realtime.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "platform/clock.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"

namespace {

// Whether a fixed-step run is between the stages of one step; the fixed-step
// integrator installs the question with its record.
struct StageQuery {
  int (*inStages)() = nullptr;
};
StageQuery g_stages;

int FixedStepInStages() { return g_stages.inStages ? g_stages.inStages() : 0; }

RealTimeState* CurrentRecord() {
  GlobalSystem* system = GetGlobalSystem();
  return system ? system->realTime.get() : nullptr;
}

// At the end of the run pacing stops with it.
void ZeroRealTimeAtEnd(int, void* record) {
  if (record) *static_cast<RealTimeState*>(record) = RealTimeState();
}

// now - start in seconds; a clock that jumps by more than an int64 can hold
// saturates instead of overflowing.
double ElapsedSeconds(int64_t now, int64_t start) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(now, start, &difference)) difference = now > start ? INT64_MAX : INT64_MIN;
  return static_cast<double>(difference) * 1e-7;
}

}  // namespace

RealTimeState* CreateRealTimeState() {
  RealTimeState* record = new (std::nothrow) RealTimeState();
  if (!record) MemoryError("RealTimeInit");
  return record;
}

void FreeRealTimeState(RealTimeState* record) { delete record; }

RealTimeState* RealTimeInit(GlobalSystem* system) {
  if (!system) return nullptr;
  if (!system->realTime) {
    system->realTime = Own(CreateRealTimeState(), &FreeRealTimeState);
    InstallAtEndPtrSys(system, &ZeroRealTimeAtEnd, system->realTime.get());
  } else {
    *system->realTime = RealTimeState();
  }
  return system->realTime.get();
}

void RealTimeSetMode(int mode, double scale) {
  RealTimeState* record = CurrentRecord();
  if (!record) return;
  record->mode = mode;
  record->scale = scale;
  record->enabled = 1;
}

void RealTimeStart() {
  RealTimeState* record = CurrentRecord();
  if (!record) return;
  record->now = record->start = GetWallTime100ns();
}

double RealTimeElapsed() {
  RealTimeState* record = CurrentRecord();
  if (!record) return 0.0;
  record->now = GetWallTime100ns();
  return ElapsedSeconds(record->now, record->start);
}

void RealTimeSync(double t) {
  RealTimeState* record = CurrentRecord();
  if (!record || record->enabled != 1) return;
  record->elapsed = RealTimeElapsed();
  if (record->mode != 1) return;
  record->slack = std::min(GetFinalTime(), t) - record->elapsed;
  if (record->slack > 0) {
    const double seconds = record->slack;
    SleepSeconds(&seconds);
  }
}

void RealTimeSyncFixedStep(double* elapsed, double* slack) {
  RealTimeState* record = CurrentRecord();
  if (!record || record->enabled != 1 || !elapsed || !slack) return;
  *elapsed = RealTimeElapsed();
  if (record->mode != 1) return;
  if (!FixedStepInStages()) {
    const double h = getfixedtimestep();
    *slack = (record->accumulated + h) * record->scale - *elapsed;
    record->accumulated += h;
    record->slack = *slack;
  }
  if (*slack > 0) SleepSeconds(slack);
  *slack = *slack >= 0 ? *slack : 0.0;  // a NaN lead reports 0 as well
}

void RealTimeStatus(double* elapsed, double* slack) {
  RealTimeState* record = CurrentRecord();
  const double e = RealTimeElapsed();
  if (elapsed) *elapsed = e;
  if (slack) *slack = record && record->slack >= 0 ? record->slack : 0.0;
}

void SleepSeconds(const double* seconds) {
  if (!seconds) return;
  const double ms = std::trunc(*seconds * 1000.0);
  // NaN and leads beyond the int range are clamped rather than converted.
  if (!(ms > 0)) return;
  const int count = ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
  SleepMilliseconds(count);
}

void SetFixedStepStageQuery(int (*inStages)()) { g_stages.inStages = inStages; }
