#pragma once
// Real-time pacing: holds a run back so that it does not get ahead of the
// wall clock. Off unless a caller sets a mode.
#include <cstdint>

struct GlobalSystem;

struct RealTimeState {
  int64_t now = 0;          // wall clock of the latest query, 100-ns units
  int64_t start = 0;        // wall clock when pacing started
  int32_t mode = 0;         // 1 paces to the wall clock; other values only measure
  int32_t enabled = 0;      // 1 once a mode has been set
  double scale = 0;         // wall-clock seconds per simulated second (fixed step)
  double accumulated = 0;   // simulated time summed over completed fixed steps
  double slack = 0;         // latest lead of the simulation in seconds
  double elapsed = 0;       // wall-clock seconds at the latest variable-step pacing
};

// A fresh zeroed record, and its release (the system record's pair).
RealTimeState* CreateRealTimeState();
void FreeRealTimeState(RealTimeState* record);
// Creates the system's record (registering its zeroing at the end of the
// run) or zeroes the one it has; returns it.
RealTimeState* RealTimeInit(GlobalSystem* system);

// All act on the current system's record.
void RealTimeSetMode(int mode, double scale);
void RealTimeStart();
double RealTimeElapsed();
void RealTimeSync(double t);
void RealTimeSyncFixedStep(double* elapsed, double* slack);
// Installed by the fixed-step integrator: whether its step is between stages.
void SetFixedStepStageQuery(int (*inStages)());
void RealTimeStatus(double* elapsed, double* slack);

// Sleeps the given seconds, truncated to whole milliseconds.
void SleepSeconds(const double* seconds);
