/*
 * Integrates with a constant step by Adams-Bashforth or explicit Runge-Kutta formulas. The history
 * array holds rows of n derivatives, with row 0 belonging to the current t and y. A step routine
 * fills row 0 itself only on the first step; afterwards FixedStepIntegrate evaluates the model
 * after each step, which serves the output and supplies the next step's first derivative. Leaving
 * out that evaluation would make the next step use a stale derivative. The step counter, stage
 * mark and variant live in a record attached to the system.
 */
#include "solvers/fixedstep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/cputime.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/realtime.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"

namespace {

// Evaluation flags handed to the model by address; each keeps what the
// evaluations leave in it.
struct FixedStepFlags {
  int adamsBashforth = 0;
  int rungeKutta = 0;
  int integrate = 0;
};
FixedStepFlags g_flags;

constexpr uint32_t kCounterWrap = 9999999;
// Restarting at 10 rather than 0 keeps the counter above the highest order, so a wrap does not set
// off the start-up of either method again.
constexpr uint32_t kCounterRestart = 10;

// Adams-Bashforth weights by order used, for rows 0 (newest) to 3.
constexpr double kAdamsWeights[4][4] = {
    {1.0, 0.0, 0.0, 0.0},
    {3.0 / 2.0, -1.0 / 2.0, 0.0, 0.0},
    {23.0 / 12.0, -16.0 / 12.0, 5.0 / 12.0, 0.0},
    {55.0 / 24.0, -59.0 / 24.0, 37.0 / 24.0, -9.0 / 24.0},
};

// An explicit Runge-Kutta tableau of up to four stages.
struct Tableau {
  // c places each stage as a fraction of h, a[s][j] weights earlier stage j in the argument of
  // stage s, and b combines the stages into the step.
  double c[4];
  double a[4][4];
  double b[4];
};

// [variant][order - 1]
constexpr Tableau kTableaux[2][4] = {
    {
        {{0}, {{0}}, {1.0, 0, 0, 0}},  // Euler
        // Midpoint rule.
        {{0, 0.5}, {{0}, {0.5}}, {0.0, 1.0}},
        // Heun's third-order method.
        {{0, 1.0 / 3.0, 2.0 / 3.0}, {{0}, {1.0 / 3.0}, {0, 2.0 / 3.0}}, {1.0 / 4.0, 0.0, 3.0 / 4.0}},
        // The 3/8 rule, with its own nodes and stage matrix (fourth order).
        {{0, 1.0 / 3.0, 2.0 / 3.0, 1.0},
         {{0}, {1.0 / 3.0}, {-1.0 / 3.0, 1.0}, {1.0, -1.0, 1.0}},
         {1.0 / 8.0, 3.0 / 8.0, 3.0 / 8.0, 1.0 / 8.0}},
    },
    {
        {{0}, {{0}}, {1.0, 0, 0, 0}},  // Euler
        // Heun's second-order method.
        {{0, 1.0}, {{0}, {1.0}}, {0.5, 0.5}},
        // Ralston's third-order method.
        {{0, 0.5, 0.75}, {{0}, {0.5}, {0, 0.75}}, {2.0 / 9.0, 3.0 / 9.0, 4.0 / 9.0}},
        // The classic fourth-order method.
        {{0, 0.5, 0.5, 1.0},
         {{0}, {0.5}, {0, 0.5}, {0, 0, 1.0}},
         {1.0 / 6.0, 2.0 / 6.0, 2.0 / 6.0, 1.0 / 6.0}},
    },
};

FixedStepRecord* RecordOf(GlobalSystem* system) {
  if (!system) return nullptr;
  if (!system->fixedStep) ResetFixedStepRecord(system);
  return system->fixedStep.get();
}

void CountStep(FixedStepRecord* record) {
  ++record->stepCounter;
  if (record->stepCounter == kCounterWrap) record->stepCounter = kCounterRestart;
}

// The step routines index their tables by the order: anything outside 1 to 4
// is a configuration error, not something to integrate with.
void CheckOrder(int order) {
  if (order >= 1 && order <= 4) return;
  PrintMessageErr("Fixed step integration: invalid order %d (valid orders are 1 to 4)\n", order);
  StopSimulation(1);
}

double* Row(double* history, int n, int row) { return history + static_cast<size_t>(row) * static_cast<size_t>(n); }

bool AtOutputPoint(double next, double t, double interval) {
  // Accepts a time that falls short by rounding: with an interval of 0.1, being 1e-12 early is a
  // relative gap of 1e-11 and counts as reached.
  return next <= t || (next - t) / interval < 1e-10;
}

}  // namespace

// An existing record is overwritten in place, so pointers to it stay valid, but its counter and
// chosen variant return to their defaults.
FixedStepRecord* ResetFixedStepRecord(GlobalSystem* system) {
  if (!system) return nullptr;
  if (!system->fixedStep) {
    FixedStepRecord* record = new (std::nothrow) FixedStepRecord();
    if (!record) MemoryError("ResetFixedStepRecord");
    system->fixedStep = Own(record, &FreeFixedStepRecord);
    SetFixedStepStageQuery(&IsFixedStepInStages);
  }
  *system->fixedStep = FixedStepRecord();
  return system->fixedStep.get();
}

void FreeFixedStepRecord(FixedStepRecord* record) { delete record; }

void AdamsBashforthStep(GlobalSystem* system, int n, int order, double* t, double h, double* y, double* history) {
  CheckOrder(order);
  FixedStepRecord* record = RecordOf(system);
  CountStep(record);
  // The order builds up as derivatives become available: order 4 runs its first steps with 1, 2, 3
  // and then 4 rows. History must have room for order rows.
  const int k = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(order), record->stepCounter));
  if (record->stepCounter == 1) system->evaluate(system, Row(history, n, 0), y, *t, &g_flags.adamsBashforth);

  const double* w = kAdamsWeights[k - 1];
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    // On the second step of order 2 or higher this gives y += h * (1.5 * f0 - 0.5 * f1), with f0
    // the newest derivative.
    for (int r = 0; r < k; ++r) sum += w[r] * Row(history, n, r)[i];
    y[i] += h * sum;
  }

  // Keep the derivative just used: the newest k rows move down one row (as
  // many as the order can use next time), so that the next step finds the
  // k latest derivatives in rows 1 to k and its own evaluation in row 0.
  if (order > 1) {
    const int kept = std::min(k, order - 1);
    // The two ranges overlap when more than one row moves, hence memmove.
    std::memmove(Row(history, n, 1), Row(history, n, 0),
                 static_cast<size_t>(kept) * static_cast<size_t>(n) * sizeof(double));
  }
  *t += h;
}

void RungeKuttaStep(GlobalSystem* system, int n, int order, double* t, double h, double* y, double* history) {
  CheckOrder(order);
  FixedStepRecord* record = RecordOf(system);
  // Tested before CountStep, while the counter still shows that no step has been taken.
  if (record->stepCounter == 0) system->evaluate(system, Row(history, n, 0), y, *t, &g_flags.rungeKutta);
  CountStep(record);
  record->inStages = 1;

  const int variant = record->variant == 1 ? 1 : 0;
  const Tableau& tab = kTableaux[variant][order - 1];
  if (order > 1) {
    // The row after the last stage is scratch space for stage arguments, so orders above 1 need
    // order + 1 rows; y itself stays untouched until all stages are done.
    double* stage = Row(history, n, order);
    for (int s = 1; s < order; ++s) {
      for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < s; ++j) sum += tab.a[s][j] * Row(history, n, j)[i];
        stage[i] = y[i] + h * sum;
      }
      system->evaluate(system, Row(history, n, s), stage, *t + tab.c[s] * h, &g_flags.rungeKutta);
    }
  }
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j < order; ++j) sum += tab.b[j] * Row(history, n, j)[i];
    y[i] += h * sum;
  }

  // Cleared before returning, so that the caller's evaluation at the new time is not reported as a
  // stage.
  record->inStages = 0;
  *t += h;
}

int IsFixedStepInStages() {
  GlobalSystem* system = GetGlobalSystem();
  return system && system->fixedStep ? system->fixedStep->inStages : 0;
}

int SetFixedStepInStages(GlobalSystem* system, int value) {
  if (!system || !system->fixedStep) return 0;
  system->fixedStep->inStages = value;
  return 1;
}

void SetRungeKuttaVariant(int variant) {
  GlobalSystem* system = GetGlobalSystem();
  // Has no effect until a record exists, and a later reset discards the choice.
  if (system && system->fixedStep) system->fixedStep->variant = variant;
}

int GetRungeKuttaVariant() {
  GlobalSystem* system = GetGlobalSystem();
  return system && system->fixedStep ? system->fixedStep->variant : 0;
}

double AdjustCommunicationInterval(double h, double interval) {
  const double r = GetCommunicationInterval();
  if (interval == r) return r;
  // Without a positive step there is no whole number of steps to fit.
  if (!(h > 0.0)) return r;
  // The fraction of r / h decides. Just below a whole number, as with 0.3 / 0.1 in doubles, the
  // interval is shortened slightly so that rounding cannot make a step miss it. A true fraction
  // rounds up to whole steps: r = 0.1 and h = 0.03 give 0.12.
  const double f = r / h;
  const double q = f - std::floor(f);
  if (q > 0.999999) return f * h * 0.99999999;
  if (q > 1e-6) {
    double k = std::floor(f);
    while (k * h < r) k += 1.0;
    return k * h;
  }
  return r;
}

double NextFixedStepOutputTime(double* intervalOut, double t, double finalTime, double interval, double h) {
  const double adjusted = AdjustCommunicationInterval(h, interval);
  if (intervalOut) *intervalOut = adjusted;
  return std::min(finalTime, t + adjusted);
}

int FixedStepIntegrate(GlobalSystem* system, int n, double t, double tend, double interval, double* y,
                       double* history, int method, int order, double h) {
  CpuTimer(0);
  if (!(h > 0.0) || !(interval > 0.0)) {
    PrintMessageErr("FixedStepIntegrate: the step size (%g) and the communication interval (%g) must be positive\n",
                    h, interval);
    return 0;
  }
  const double ratio = interval / h;
  const double q = ratio - std::floor(ratio);
  // An interval that is no multiple of h draws only a notice; the integration goes ahead.
  if (interval < h || (q > 1e-6 && q <= 0.999999)) {
    PrintMessageOut("\n\nFixed step integration:\n");
    PrintMessageOut("   The step size (%g) is not an integer submultiple\n", h);
    PrintMessageOut("   of the communication interval (%g).\n", interval);
    PrintMessageOut("   Output will occur at the next integration step after\n");
    PrintMessageOut("   the communication time.\n\n");
  } else if (q > 0.999999) {
    interval = ratio * h * 0.99999999;
  }

  system->outputAtTime(system, t, y, history, &g_flags.integrate);
  interval = AdjustCommunicationInterval(h, interval);
  if (!(interval > 0.0)) {
    PrintMessageErr("FixedStepIntegrate: the communication interval (%g) must be positive\n", interval);
    return 0;
  }
  double next = std::min(tend, t + interval);

  // The loop also ends on an interrupt, and the function still returns 1; 0 is kept for unusable
  // steps or intervals.
  while (tend >= t && (tend - t) / interval > 1e-10 && system->interruptFlag == 0) {
    const double fixed = getfixedtimestep();
    // A positive fixed time step replaces h and is read anew before each step, so the checks below
    // are repeated too.
    if (fixed > 0.0) h = fixed;
    // Written as a negation so that a ratio that is not a number is refused as well.
    if (!((tend - t) / h <= kMaxFixedSteps) || !FixedStepMovesTime(t, tend, h)) {
      PrintMessageErr("FixedStepIntegrate: the step size (%g) cannot reach %.16g from %.16g in at most %.0f steps\n",
                      h, tend, t, kMaxFixedSteps);
      return 0;
    }
    if (method == 1) AdamsBashforthStep(system, n, order, &t, h, y, history);
    else RungeKuttaStep(system, n, order, &t, h, y, history);

    if (AtOutputPoint(next, t, interval)) {
      CpuTimer(1);
      BeginOutputEvaluation(system);
      system->evaluate(system, history, y, t, &g_flags.integrate);
      EndOutputEvaluation(system);
      system->writeRecord(system, t);
      // h may have changed since the last output. The loop below then passes over all output times
      // a long step has crossed: at t = 0.25 with interval 0.1, next goes from 0.1 to 0.3 after
      // one record.
      interval = AdjustCommunicationInterval(h, interval);
      if (!(interval > 0.0)) {
        PrintMessageErr("FixedStepIntegrate: the communication interval (%g) must be positive\n", interval);
        return 0;
      }
      while (AtOutputPoint(next, t, interval)) next += interval;
      next = std::min(next, tend);
    } else {
      // Refreshes row 0 for the next step although nothing is written.
      system->evaluate(system, history, y, t, &g_flags.integrate);
    }
  }
  return 1;
}
