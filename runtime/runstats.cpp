/*
 * Gathers step and evaluation counts for a run in the RunStatistics record of its system and
 * prints them as a report. Some numbers arrive through the counting functions here, others are
 * written straight into the record through the addresses from GetRunStatisticsPointers.
 * ResetRunStatistics puts in the starting values that the report later uses to tell whether steps
 * were taken. Counting evaluations also sets the pace of a periodic check, whose spacing adapts to
 * the speed of the run. Without a record the counters do nothing and the getters give zeros.
 */
#include "runtime/runstats.h"

#include <cmath>
#include <cstdint>

#include "runtime/atend.h"
#include "runtime/cnumbers.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/perffile.h"
#include "runtime/print.h"
#include "runtime/statereports.h"

namespace {
// Both the starting interval and the fallback when a computed one is not positive.
constexpr int32_t kPeriodicCheckInterval = 50000;

// The system keeps ownership of the record; the result is null without a system or without a
// record.
RunStatistics* StatsOf(GlobalSystem* system) { return system ? system->runStatistics.get() : nullptr; }

bool TakesAdamsSteps(const RunStatistics& st) { return st.adamsSteps[0] != -1; }

// Call only after TakesAdamsSteps has said yes, since the -1 marker would otherwise be added to
// the sum.
int64_t AdamsTotal(const RunStatistics& st) {
  int64_t total = 0;
  for (int64_t n : st.adamsSteps) total += n;
  return total;
}

int64_t BdfTotal(const RunStatistics& st) {
  int64_t total = 0;
  for (int64_t n : st.bdfSteps) total += n;
  return total;
}

// Zero stands for no step recorded, but a step of exactly 1 gives 0 too.
double Log10OrZero(double h) { return h > 0.0 ? std::log10(h) : 0.0; }
}  // namespace

RunStatistics* CreateRunStatistics() {
  RunStatistics* st = new RunStatistics();
  st->periodicCheckInterval = kPeriodicCheckInterval;
  return st;
}

void FreeRunStatistics(RunStatistics* record) { delete record; }

// The record is overwritten in place rather than replaced, so addresses handed out by
// GetRunStatisticsPointers stay good across a reset.
void ResetRunStatistics(GlobalSystem* system) {
  RunStatistics* st = StatsOf(system);
  if (!st) return;
  *st = RunStatistics();
  st->periodicCheckInterval = kPeriodicCheckInterval;
  // Starting values that any ordinary step replaces; WriteRunStatistics takes the unchanged pair
  // to mean that no step was made.
  st->minimumStep = 1e30;
  st->maximumStep = -1e30;
}

namespace {
// Out of line: once in tens of thousands of evaluations.
[[gnu::noinline]] void PeriodicCheck(RunStatistics* st) {
  const double x = RunPeriodic();
  // Zero restarts the count of evaluations; a value between 0 and 5 changes nothing, being too
  // short to judge the rate by.
  if (x == 0.0) {
    st->evaluationsSincePeriodic = 0;
  } else if (x >= 5.0) {
    // About one minute's worth of evaluations at the present rate; an
    // interval beyond the int range is capped there.
    int interval = 0;
    // For example, 50000 evaluations with x = 10 give 50000 * 60 / 10 = 300000 as the next
    // interval.
    if (!TruncateToInt(static_cast<double>(st->evaluationsSincePeriodic) * 60.0 / x, &interval))
      interval = INT32_MAX;
    // A result truncated to 0 must not be stored, because CountFunctionEvaluation divides by the
    // interval.
    st->periodicCheckInterval = interval > 0 ? interval : kPeriodicCheckInterval;
  }
}
}  // namespace

void CountFunctionEvaluation(GlobalSystem* system) {
  RunStatistics* st = StatsOf(system);
  if (!st) return;
  // The check falls on the multiples of the check interval. The next one is
  // kept, so that the evaluations between them divide nothing.
  if (st->functionEvaluations >= st->nextPeriodicCheck) {
    // The check runs before the count goes up, so the very first evaluation, at count 0, triggers
    // it.
    if (st->functionEvaluations % st->periodicCheckInterval == 0) PeriodicCheck(st);
    // Read after the check, which may have changed it. At 50000 evaluations with a new interval of
    // 300000, the next check falls at (0 + 1) * 300000.
    const int64_t interval = st->periodicCheckInterval;
    st->nextPeriodicCheck = (st->functionEvaluations / interval + 1) * interval;
  }
  // Stops at the largest value instead of overflowing, which is undefined for signed integers.
  if (st->evaluationsSincePeriodic < INT32_MAX) st->evaluationsSincePeriodic += 1;
  st->functionEvaluations += 1;
}

void CountJacobianEvaluation(GlobalSystem* system) {
  if (RunStatistics* st = StatsOf(system)) st->jacobianEvaluations += 1;
}

// The addresses point into the record itself and must not be used after it is freed.
void GetRunStatisticsPointers(GlobalSystem* system, int64_t** discontinuities, int64_t** adamsSteps,
                              int64_t** bdfSteps, double** maximumStep, double** minimumStep) {
  RunStatistics* st = StatsOf(system);
  *discontinuities = st ? &st->discontinuities : nullptr;
  *adamsSteps = st ? st->adamsSteps : nullptr;
  *bdfSteps = st ? st->bdfSteps : nullptr;
  *maximumStep = st ? &st->maximumStep : nullptr;
  *minimumStep = st ? &st->minimumStep : nullptr;
}

void RecordStepSize(GlobalSystem* system, double h) {
  RunStatistics* st = StatsOf(system);
  if (!st) return;
  st->currentStep = h;
  // Zero means nothing recorded yet, so the first step sets both extremes. Steps of 0.1 and then
  // 0.01 leave 0.1 as largest and 0.01 as smallest. These fields are apart from maximumStep and
  // minimumStep, which this function does not touch.
  if (st->largestRecordedStep == 0.0 || h > st->largestRecordedStep) st->largestRecordedStep = h;
  if (st->smallestRecordedStep == 0.0 || st->smallestRecordedStep > h) st->smallestRecordedStep = h;
}

void WriteRunStatistics(GlobalSystem* system) {
  RunStatistics* st = StatsOf(system);
  if (!st) return;
  PrintMessage(stdout, "\n\n----------------------- Run statistics -----------------------\n");
  PrintMessage(stdout, "\nNumber of function evaluations  %lld\n", static_cast<long long>(st->functionEvaluations));
  PrintMessage(stdout, "Number of Jacobian evaluations  %lld\n\n", static_cast<long long>(st->jacobianEvaluations));
  int64_t successful = 0;
  // A run marked as having no Adams steps skips the whole block, so the marker is neither printed
  // nor added to the total.
  if (TakesAdamsSteps(*st)) {
    for (int order = 1; order <= 12; ++order)
      if (st->adamsSteps[order - 1] != 0)
        PrintMessage(stdout, "Number of Adams steps order %d  %lld\n", order,
                     static_cast<long long>(st->adamsSteps[order - 1]));
    const int64_t adams = AdamsTotal(*st);
    PrintMessage(stdout, "Total number of Adams steps is %lld\n\n", static_cast<long long>(adams));
    successful += adams;
  }
  for (int order = 1; order <= 5; ++order)
    if (st->bdfSteps[order - 1] != 0)
      PrintMessage(stdout, "Number of BDF steps order %d   %lld\n", order,
                   static_cast<long long>(st->bdfSteps[order - 1]));
  const int64_t bdf = BdfTotal(*st);
  PrintMessage(stdout, "Total number of BDF steps is  %lld\n\n", static_cast<long long>(bdf));
  successful += bdf;
  PrintMessage(stdout, "Total number of successful steps   %lld\n", static_cast<long long>(successful));
  // One changed starting value is enough to show that steps were recorded; otherwise the report
  // would print 1e30 as a step size.
  const bool steps = st->maximumStep != -1e30 || st->minimumStep != 1e30;
  if (steps) {
    PrintMessage(stdout, "%s", FormatC("Maximum integration step used      %g\n", st->maximumStep).c_str());
    PrintMessage(stdout, "%s", FormatC("Minimum integration step used      %g\n", st->minimumStep).c_str());
  }
  PrintMessage(stdout, "Discontinuities processed          %lld\n", static_cast<long long>(st->discontinuities));
  // Both events have to be written before the perf file is closed.
  WritePerfStepControlEvent(system);
  WritePerfDisconEvent(system);
  ClosePerfFile(system);
  if (steps) PrintStateStepControl(system);
  PrintMessage(stdout, "\n\n--------------------------------------------------------------\n");
}

int64_t GetFunctionEvaluationCount(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  return st ? st->functionEvaluations : 0;
}

int64_t GetJacobianEvaluationCount(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  return st ? st->jacobianEvaluations : 0;
}

int64_t GetDiscontinuityCount(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  return st ? st->discontinuities : 0;
}

// Gives the same total as the report: BDF steps, plus Adams steps unless the run is marked as
// having none.
int64_t GetSuccessfulStepCount(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  if (!st) return 0;
  return (TakesAdamsSteps(*st) ? AdamsTotal(*st) : 0) + BdfTotal(*st);
}

// The whole array is filled in each case, with zeros when there is no record or no Adams steps, so
// the -1 marker does not reach the caller.
void GetAdamsStepCounts(GlobalSystem* system, double counts[12]) {
  const RunStatistics* st = StatsOf(system);
  for (int i = 0; i < 12; ++i)
    counts[i] = st && TakesAdamsSteps(*st) ? static_cast<double>(st->adamsSteps[i]) : 0.0;
}

void GetBdfStepCounts(GlobalSystem* system, double counts[5]) {
  const RunStatistics* st = StatsOf(system);
  for (int i = 0; i < 5; ++i) counts[i] = st ? static_cast<double>(st->bdfSteps[i]) : 0.0;
}

double GetLogCurrentStep(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  if (!st || st->currentStep == 0.0) return 0.0;
  return std::log10(st->currentStep);
}

// A smallest step of 0.001 gives -3.
double GetLogSmallestStep(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  return st ? Log10OrZero(st->smallestRecordedStep) : 0.0;
}

double GetLogLargestStep(GlobalSystem* system) {
  const RunStatistics* st = StatsOf(system);
  return st ? Log10OrZero(st->largestRecordedStep) : 0.0;
}
