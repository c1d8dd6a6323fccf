#pragma once
// Fixed-step integration of an explicit system: Adams-Bashforth of orders 1
// to 4 (starting up at the lower orders) and explicit Runge-Kutta of orders 1
// to 4 in two variants. The caller evaluates the model at the new point after
// each step; that evaluation leaves f(t, y) in history row 0.
#include <cstdint>

struct GlobalSystem;

// Per-system state, held in the system's fixed-step field.
struct FixedStepRecord {
  int32_t variant = 0;        // Runge-Kutta variant, 0 or 1
  int32_t inStages = 0;       // 1 while a Runge-Kutta step evaluates its stages
  uint32_t stepCounter = 0;   // steps since the reset; 9,999,999 wraps to 10
};

// Creates the record when the system has none and zeroes it.
FixedStepRecord* ResetFixedStepRecord(GlobalSystem* system);
void FreeFixedStepRecord(FixedStepRecord* record);

// One step from *t with step h; *t is advanced by h. The history holds rows
// of n doubles (13 rows per state in the system's history array).
void AdamsBashforthStep(GlobalSystem* system, int n, int order, double* t, double h, double* y, double* history);
void RungeKuttaStep(GlobalSystem* system, int n, int order, double* t, double h, double* y, double* history);

int IsFixedStepInStages();
int SetFixedStepInStages(GlobalSystem* system, int value);
void SetRungeKuttaVariant(int variant);
int GetRungeKuttaVariant();

// The communication interval made to fit a whole number of steps of h.
double AdjustCommunicationInterval(double h, double interval);
// Stores the adjusted interval and returns min(final, t + that interval).
double NextFixedStepOutputTime(double* intervalOut, double t, double finalTime, double interval, double h);

// The most steps one fixed-step loop takes: its count must fit an int. A
// step far below the interval would keep the loop going for hours, or for
// ever where it cannot move the time.
constexpr double kMaxFixedSteps = 2147483647.0;
// Whether a step of h (> 0) moves the time at both ends of [t, tend].
inline bool FixedStepMovesTime(double t, double tend, double h) { return t + h != t && tend + h != tend; }

// Integrates from t to tend with outputs every interval; method 1 is
// Adams-Bashforth, any other Runge-Kutta. Returns 1, or 0 (with a message)
// when the step or the interval is not positive, or the step cannot reach
// tend within kMaxFixedSteps steps that move the time.
int FixedStepIntegrate(GlobalSystem* system, int n, double t, double tend, double interval, double* y,
                       double* history, int method, int order, double h);
