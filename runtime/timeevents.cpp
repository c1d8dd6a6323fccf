#include "runtime/timeevents.h"

#include <limits>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/nextnum.h"

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool InCheckEvaluation(const DisconState* ds) { return ds && ds->flagAtCall == kDisconCheck; }

double Magnitude(double x) { return x < 0 ? -x : x; }
}  // namespace

void StartTimeEventWindow(double t) {
  DisconState* ds = GetDisconState();
  if (!ds) return;
  ds->windowStart = t;
  ds->timeDisconPending = 0;
  ds->smoothTimeDisconPending = 0;
  ds->nextTimeEvent = GetFinalTime();
  ds->windowActive = 1;
}

void SetDisconCurrentTime(double t) {
  DisconState* ds = GetDisconState();
  if (!ds) return;
  ds->currentTime = t;
  ds->timeDisconPending = 0;
  ds->smoothTimeDisconPending = 0;
  if (ds->located == 0) ds->locatedTime = kInfinity;
}

void CloseTimeEventWindow() {
  if (DisconState* ds = GetDisconState()) ds->windowActive = 0;
}

double GetDisconCurrentTime() {
  DisconState* ds = GetDisconState();
  return ds ? ds->currentTime : 0.0;
}

double GetTimeEventWindowStart() {
  DisconState* ds = GetDisconState();
  return ds ? ds->windowStart : 0.0;
}

double GetNextTimeEvent() {
  DisconState* ds = GetDisconState();
  return ds ? ds->nextTimeEvent : 0.0;
}

double StepsToNextTimeEvent(double t, double h) {
  DisconState* ds = GetDisconState();
  if (!ds || ds->nextTimeEvent <= t) return 0.0;
  return (ds->nextTimeEvent - t) / h;
}

double GetTimeDiscon() {
  DisconState* ds = GetDisconState();
  if (!ds || !ds->timeDisconPending) {
    PrintMessage(stderr, "Utility GetTimeDiscon reports the following error:\n");
    PrintMessage(stderr, "Request for time of discontinuity when none has been reported.\n");
    PrintMessage(stderr, "This error is fatal.\n");
    StopSimulation(1);
  }
  return ds->timeDisconTime;
}

double GetTimeSmoothDiscon() {
  DisconState* ds = GetDisconState();
  if (!ds || !ds->smoothTimeDisconPending) {
    PrintMessage(stderr, "Utility GetTimeSmoothDiscon reports the following error:\n");
    PrintMessage(stderr, "Request for time of smooth discontinuity when none has been reported.\n");
    PrintMessage(stderr, "This error is fatal.\n");
    StopSimulation(1);
  }
  return ds->smoothTimeDisconTime;
}

int IsSmoothTimeDisconIn(double a, double b) {
  DisconState* ds = GetDisconState();
  if (!ds || !ds->smoothTimeDisconPending) return 0;
  return a <= ds->smoothTimeDisconTime && ds->smoothTimeDisconTime <= b ? 1 : 0;
}

void RegisterTimeDiscon(const double* time) {
  DisconState* ds = GetDisconState();
  if (!time || !InCheckEvaluation(ds)) return;
  const double t = *time;
  if (!(t <= ds->currentTime)) {
    // Beyond this evaluation: only the next step needs to know.
    if (t < ds->nextTimeEvent) ds->nextTimeEvent = t;
    return;
  }
  if (t <= ds->windowStart) return;
  if (ds->smoothTimeDisconPending) {
    if (t <= ds->smoothTimeDisconTime) {
      ds->smoothTimeDisconPending = 0;
      ds->timeDisconPending = 1;
      ds->timeDisconTime = t;
      ds->mergedFlag = kDisconTimeHard;
    }
  } else if (ds->timeDisconPending) {
    if (t < ds->timeDisconTime) {
      ds->timeDisconTime = t;
      ds->mergedFlag = kDisconTimeHard;
    }
  } else {
    ds->timeDisconPending = 1;
    ds->timeDisconTime = t;
    ds->mergedFlag = kDisconTimeHard;
  }
}

void RegisterTargetTimeEvent(const double* time) {
  DisconState* ds = GetDisconState();
  if (!ds || !time) return;
  if (ds->parametersChanged && isstabrun()) ds->parametersChanged = 0;
  if (!InCheckEvaluation(ds)) return;
  if (ds->parametersChanged) {
    // Restart right after the step's start, with the new parameter values.
    const double t = NextDouble(ds->windowStart, 2.0 * Magnitude(ds->windowStart) + 0.1);
    RegisterTimeDiscon(&t);
    return;
  }
  if (ds->targetTimeHard) {
    RegisterTimeDiscon(time);
    return;
  }
  if (!ds->windowActive) return;
  const double t = *time;
  if (!(t <= ds->currentTime)) {
    if (t < ds->nextTimeEvent) ds->nextTimeEvent = t;
    return;
  }
  if (t <= ds->windowStart) return;
  if (ds->timeDisconPending) {
    if (t < ds->timeDisconTime) {
      ds->timeDisconPending = 0;
      ds->smoothTimeDisconPending = 1;
      ds->smoothTimeDisconTime = t;
      ds->mergedFlag = kDisconTimeSmooth;
    }
  } else if (ds->smoothTimeDisconPending) {
    if (t < ds->smoothTimeDisconTime) ds->smoothTimeDisconTime = t;
    ds->mergedFlag = kDisconTimeSmooth;
  } else {
    ds->smoothTimeDisconPending = 1;
    ds->smoothTimeDisconTime = t;
    ds->mergedFlag = kDisconTimeSmooth;
  }
}

void SetTargetTimeHard(const int* value) {
  DisconState* ds = GetDisconState();
  if (ds && value) ds->targetTimeHard = *value;
}

int IsTargetTimeHard() {
  DisconState* ds = GetDisconState();
  return ds ? ds->targetTimeHard : 0;
}

void CheckInputsChanged(const double* previous, const double* inputs, int n, int stepCount, int* changed) {
  if (!changed || stepCount < 2) return;
  *changed = 0;
  if (!previous || !inputs) return;
  for (int i = 0; i < n; ++i) {
    // Equal values, infinite ones included, are unchanged; a NaN on either
    // side never compares equal and so counts as a change.
    if (!(previous[i] == inputs[i])) {
      *changed = 1;
      return;
    }
  }
}

int AtLocatedDiscon(const double* time) {
  GlobalSystem* system = GetGlobalSystem();
  DisconState* ds = GetDisconState();
  if (!ds || !time) return 0;
  if (system->firstEvaluation) return 1;
  if (ds->located && ds->currentTime == *time) return 1;
  if (InCheckEvaluation(ds) && *time < ds->locatedTime) ds->locatedTime = *time;
  return 0;
}

int IsLocatedDisconIn(double a, double b) {
  DisconState* ds = GetDisconState();
  if (!ds) return 0;
  return a <= ds->locatedTime && ds->locatedTime <= b ? 1 : 0;
}

double GetLocatedDisconTime() {
  DisconState* ds = GetDisconState();
  return ds ? ds->locatedTime : kInfinity;
}

void SetDisconLocated() {
  if (DisconState* ds = GetDisconState()) ds->located = 1;
}

void ClearDisconLocated() {
  DisconState* ds = GetDisconState();
  if (!ds) return;
  ds->located = 0;
  ds->locatedTime = kInfinity;
}

int IsDisconLocated() {
  DisconState* ds = GetDisconState();
  return ds ? ds->located : 0;
}

void DisconSignalChange(const int* changeWanted) {
  DisconState* ds = GetDisconState();
  if (!InCheckEvaluation(ds) || !changeWanted || !*changeWanted) return;
  if (ds->mergedFlag == kDisconCheck || ds->mergedFlag == kDisconSmooth) ds->mergedFlag = kDisconHard;
}

void DisconSignalChangeSmooth(const int* changeWanted, const int* smooth) {
  DisconState* ds = GetDisconState();
  if (!InCheckEvaluation(ds) || !changeWanted || !*changeWanted) return;
  const bool isSmooth = smooth && *smooth;
  if (ds->mergedFlag == kDisconCheck) ds->mergedFlag = isSmooth ? kDisconSmooth : kDisconHard;
  else if (ds->mergedFlag == kDisconSmooth && !isSmooth) ds->mergedFlag = kDisconHard;
}

int LockIntBranch(const int* wanted, int* locked) {
  DisconState* ds = GetDisconState();
  if (!locked) return 0;
  if (!ds || !wanted) return *locked;
  if (ds->flagAtCall == kDisconInit) *locked = *wanted;
  else if (ds->flagAtCall == kDisconCheck && *locked != *wanted) ds->mergedFlag = kDisconHard;
  return *locked;
}
