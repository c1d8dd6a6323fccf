#include "solvers/lsoda/cosimintegrate.h"

#include "runtime/slave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "runtime/coupling.h"
#include "runtime/cputime.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/snapshot.h"
#include "runtime/timeevents.h"
#include "solvers/dassl/myaini.h"
#include "solvers/lsoda/lsoda.h"
#include "solvers/lsoda/nordsieck.h"
#include "runtime/nextnum.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/autola.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/linearize.h"

namespace {

// The relative margin by which a restart must be past the next output time
// to move it on; taken on |t| so that it works for negative times too.
constexpr double kOutputMargin = 0.999999999999;
double BelowByMargin(double x) { return x >= 0 ? kOutputMargin * x : x + (1.0 - kOutputMargin) * x; }

// The stabilizing run: the consistent initialisation of the explicit
// system in its stabilizing mode brings the unlocked states to equilibrium,
// with the history array as the derivative vector.
void StabilizeInitialState(GlobalSystem* system, IntegrateSolver* solver, double t0, std::vector<double>& rwork,
                           std::vector<int>& iwork) {
  const RunParameters* p = system->runParameters.get();
  const int n = system->numStates;
  int failures = 0;
  int result = 0;
  myaini(system, solver->matrix, &n, &t0, system->states.data(), system->history.data(), &n, rwork.data(),
         iwork.data(), &solver->unitRoundoff, solver->rtol.data(), solver->atol.data(), nullptr, solver->bdfCounts,
         nullptr, &failures, solver->discontinuities, p->stabilizingOptions, &result, p->minimalDisconHandling, 1);
}

// Whether the ".la" file asks for a linear model at exactly t.
bool LinearAnalysisTimeIs(double t) { return NextLATime(t) == t; }
void WriteLinearAnalysisSnapshot(GlobalSystem* system, int n, double t, double* y) { LAWriteSnapshot(system, n, t, y); }

// The "LA;" lines of the analyses made during the last integrator call.
void WriteAutomaticAnalysisEvents() {
  if (ALA_IsActive()) ALA_WriteEvents();
}

void Evaluate(GlobalSystem* system, double* derivatives, double* y, double t, int flag) {
  int f = flag;
  system->evaluate(system, derivatives, y, t, &f);
}

void EmitOutput(GlobalSystem* system, double t, double* y, double* derivatives, int* flag) {
  if (system->outputAtTime) system->outputAtTime(system, t, y, derivatives, flag);
}

IntegrateSolver* CreateIntegrateSolver(int n) {
  IntegrateSolver* s = new (std::nothrow) IntegrateSolver();
  if (!s) MemoryError("Integrate");
  try {
    const size_t size = static_cast<size_t>(std::max(n, 0));
    s->correction.assign(size, 0.0);
    s->derivativeWork.assign(size, 0.0);
    s->errorWeights.assign(size, 0.0);
    s->frozen.assign(size, 0);
    s->atol.assign(size, 0.0);
    s->rtol.assign(size, 0.0);
    s->derivatives.assign(size, 0.0);
  } catch (const std::bad_alloc&) {
    delete s;
    MemoryError("Integrate");
  }
  s->unitRoundoff = GetUnitRoundoff();
  s->finalTime = GetFinalTime();
  if (n > 0) {
    s->matrix = GetSparseMatrixPtr(n, n, UseSparseStorage());
    if (!s->matrix) {
      delete s;
      MemoryError("Integrate");
    }
  }
  s->minStep = &s->ownMinStep;
  s->maxStep = &s->ownMaxStep;
  s->discontinuities = &s->ownDiscontinuities;
  s->adamsCounts = s->ownAdamsCounts;
  s->bdfCounts = s->ownBdfCounts;
  return s;
}

// A target inside the integrator's last step, which ended at a smooth
// target event and goes on from the continuation time: the states at the
// target and at the output times before it come from that step's
// interpolating polynomial, as the step itself gives them for its own
// target. The integration goes on from the same step unless the target is
// hard (the end of the run), where it restarts.
void ServeFromLastStep(GlobalSystem* system, IntegrateSolver* s, double tout, double tcrit, double interval) {
  const int n = system->numStates;
  const double* yh = system->history.data();
  int iflag = 0;
  while (s->nextOutputTime <= tout) {
    intdy(n, s->nextOutputTime, 0, yh, s->derivatives.data(), &iflag);
    int flag = 1;
    if (!(BelowByMargin(s->nextOutputTime) > tcrit))
      EmitOutput(system, s->nextOutputTime, s->derivatives.data(), s->correction.data(), &flag);
    const double next = s->nextOutputTime + interval;
    if (next == s->nextOutputTime) break;
    s->nextOutputTime = next;
  }
  intdy(n, tout, 0, yh, system->states.data(), &iflag);
  if (system->targetTimeHard) s->continuationFlag = 0;
}

}  // namespace

void FreeIntegrateSolver(IntegrateSolver* solver) {
  if (!solver) return;
  if (solver->matrix) FreeSparseMatrix(solver->matrix);
  delete solver;
}

int Integrate(GlobalSystem* system, double t0) {
  const int n = system->numStates;
  // The integrator's counters are process-wide: a failed or stopped run
  // before this one must not shorten its limits.
  ResetLsodaForRun();
  if (!system->solver) {
    system->solver = Own(CreateIntegrateSolver(n), &FreeIntegrateSolver);
    SetSnapshotDriverClock(false, {&IntegrateGetNextCommTime, &IntegrateSetNextCommTime});
    system->residual = &DerivativeResidual;
    system->residualColumn = &DerivativeResidual2;
  }
  IntegrateSolver* s = system->solver.get();
  RunParameters* p = system->runParameters.get();

  GetIntegratorTolerances(s->atol.data(), s->rtol.data(), n);
  s->nextOutputTime = t0;

  int64_t* discontinuities = nullptr;
  int64_t* adams = nullptr;
  int64_t* bdf = nullptr;
  double* maxStep = nullptr;
  double* minStep = nullptr;
  GetRunStatisticsPointers(system, &discontinuities, &adams, &bdf, &maxStep, &minStep);
  if (discontinuities && adams && bdf && maxStep && minStep) {
    s->discontinuities = discontinuities;
    s->adamsCounts = adams;
    s->bdfCounts = bdf;
    s->maxStep = maxStep;
    s->minStep = minStep;
  }
  ResetRunStatistics(system);
  *s->maxStep = -1e30;
  *s->minStep = 1e30;
  s->stepCount = 0;
  *s->discontinuities = -1;
  std::fill(s->adamsCounts, s->adamsCounts + 12, 0);
  std::fill(s->bdfCounts, s->bdfCounts + 5, 0);
  s->continuationFlag = 0;

  SetCommunicationInterval(p->printInterval);
  CpuTimer(0);

  int istate = 0;
  // The print interval takes the stored communication interval here.
  IntegrateRestart(system, &s->itol, &istate, s->discontinuities, s->frozen.data(), 1, p->disconOutput, n, t0,
                   system->states.data(), &p->printInterval, &s->nextOutputTime, s->derivatives.data(), s->unitRoundoff,
                   p->printMode, 0, system->targetTimeHard);
  s->finalTime = GetFinalTime();

  if (isstabrun()) {
    SuppressDisconMessages();
    *s->discontinuities = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;
    try {
      rwork.assign(40, 0.0);
      iwork.assign(static_cast<size_t>(std::max(n, 0)) + 20, 0);
    } catch (const std::bad_alloc&) {
      MemoryError("Integrate");
    }
    StabilizeInitialState(system, s, t0, rwork, iwork);
    AllowDisconMessages();
    int flag = 1;
    EmitOutput(system, t0, system->states.data(), s->derivatives.data(), &flag);
    if (LinearAnalysisTimeIs(t0)) WriteLinearAnalysisSnapshot(system, n, t0, system->states.data());
  }
  return 1;
}

void IntegrateRestart(GlobalSystem* system, int* itol, int* istate, int64_t* discontinuities, int* frozen, int first,
                      int discontinuityOutput, int n, double t, double* y, double* interval, double* nextOutputTime,
                      double* derivatives, double unitRoundoff, int printMode, int continuationFlag,
                      int targetTimeHard) {
  (void)targetTimeHard;
  *itol = 2;
  *istate = 1;
  if (IsFirstEvaluation()) *nextOutputTime = t;
  if (!continuationFlag) ++*discontinuities;
  Evaluate(system, derivatives, y, t, 0);
  AlignNextOutputTime(t, interval, nextOutputTime, unitRoundoff);
  bool outputAtT = false;
  if (!isstabrun()) {
    if (first || discontinuityOutput) {
      if (printMode != 2) PrintLastDisconMessage(stdout);
      int flag = 1;
      EmitOutput(system, t, y, derivatives, &flag);
      outputAtT = true;
    }
    if (!first) LogLastDisconMessage();
  }
  // An output time at t was just served by the output above; the margin
  // alone would keep it for a start time above 0 and write t twice.
  if (BelowByMargin(t) >= *nextOutputTime || (outputAtT && *nextOutputTime <= t)) *nextOutputTime += *interval;
  std::fill(frozen, frozen + std::max(n, 0), 1);
  std::fill(derivatives, derivatives + std::max(n, 0), 0.0);
}

int IntegrateStep(GlobalSystem* system, double t, double tout) {
  IntegrateSolver* s = system->solver.get();
  if (!s) return 0;
  // Every return tells the caller where the states are. A fatal stop leaves
  // no trace: the exit routine has released the record before it unwinds.
  auto finish = [s, &t](int result) {
    s->timeReached = t;
    return result;
  };
  RunParameters* p = system->runParameters.get();
  const int n = system->numStates;
  double* y = system->states.data();

  // The end of the run is the solver's final time (the stop time): the run
  // parameters' own final time is not filled in a co-simulation run, and the
  // process-wide one follows every step's target, so either would make every
  // communication point hard.
  // A target past the final time moves the end of the run there; kept
  // below it, every output time would stay at the final time and the step
  // would never get beyond it.
  if (s->finalTime < tout) s->finalTime = tout;
  if (IsLastStepRequested() || s->finalTime <= tout) system->targetTimeHard = 1;
  SetTargetTimeHard(&system->targetTimeHard);

  double interval = GetCommunicationInterval();
  int istate = 1;
  const double tcrit = s->finalTime + interval;
  // Parameters changed since the last step end a smooth continuation: the
  // integration restarts at t, from the states interpolated there, and its
  // fresh evaluation takes the new values. (Left set, the mark would restart
  // it only after the step the integrator had already taken past t.)
  if (s->continuationFlag && GetParamChangedFlag()) s->continuationFlag = 0;
  if (!s->continuationFlag) {
    IntegrateRestart(system, &s->itol, &istate, s->discontinuities, s->frozen.data(), 0, p->disconOutput, n, t, y,
                     &interval, &s->nextOutputTime, s->derivatives.data(), s->unitRoundoff, p->printMode,
                     s->continuationFlag, system->targetTimeHard);
    ClearParamChangedFlag();
  }

  while (tout > t && system->interruptFlag == 0) {
    if (IsSlaveProcess() && IsSnapshotRequested()) {
      if (system->slaveFlush) system->slaveFlush(system);
      SaveSnapshotOde(system, t);
      ClearSnapshotRequest();
    }
    int flag = 1;
    s->nextOutputTime = std::min(s->nextOutputTime, s->finalTime);
    if (s->continuationFlag && s->continuationTime >= tout) {
      // The integrator's last step already reaches past this target: a
      // further step would start beyond it and never meet its time event.
      ServeFromLastStep(system, s, tout, tcrit, interval);
      t = tout;
      flag = 4;
    } else {
      if (s->continuationFlag) {
        istate = 2;
        t = s->continuationTime;
      }
      s->continuationFlag = 0;

      const double hmax = p->maxStep;
      lsoda(system, s->matrix, &n, y, &t, &s->nextOutputTime, &tcrit, &tout, &s->itol, s->rtol.data(),
            s->atol.data(), &istate, system->history.data(), s->derivatives.data(), s->correction.data(),
            s->errorWeights.data(), s->derivativeWork.data(), s->adamsCounts, s->bdfCounts, &s->stepCount,
            &s->stepLimitCount, s->minStep, s->maxStep, &flag, &interval, &p->disconOutput, &hmax, s->frozen.data(),
            p->minimalDisconHandling, &s->continuationFlag, &s->continuationTime);
      WriteAutomaticAnalysisEvents();
      if (istate < 0) return finish(0);
    }

    if (flag == 1 && s->nextOutputTime <= t) {
      EmitOutput(system, t, y, s->derivatives.data(), &flag);
      s->nextOutputTime += interval;
    } else if (flag == 4) {
      const double savedNext = s->nextOutputTime;
      const double savedInterval = interval;
      // Going on through a smooth target, the bookkeeping below evaluates
      // the model there anyway.
      if (tout <= t && !s->continuationFlag) {
        // The integrator stops on the double after the discontinuity. When
        // that is the communication point itself, the point lies after the
        // discontinuity: its outputs are those the next step starts from.
        // Otherwise the discontinuity is on the point and belongs to the
        // next interval.
        if (tout == t)
          Evaluate(system, s->derivatives.data(), y, t, 0);
        else if (!p->disconOutput)
          Evaluate(system, s->derivatives.data(), y, t, 1);
        return finish(1);
      }
      IntegrateRestart(system, &s->itol, &istate, s->discontinuities, s->frozen.data(), 0, p->disconOutput, n, t, y,
                       &interval, &s->nextOutputTime, s->derivatives.data(), s->unitRoundoff, p->printMode,
                       s->continuationFlag, system->targetTimeHard);
      ClearParamChangedFlag();
      if (savedNext > t && interval == savedInterval) s->nextOutputTime = savedNext;
      if (IsCouplingStopRequested()) return finish(1);
    } else if (system->interruptFlag == 0) {
      PrintMessage(stderr, "Illegal return from lsoda\n");
      StopSimulation(1);
    }
  }
  return finish(1);
}

int IntegrateFree(GlobalSystem* system) {
  if (!system) return 0;
  system->solver.reset();
  return 1;
}

int IntegrateEnd(GlobalSystem* /*system*/) { return 1; }

double IntegrateGetTimeReached(GlobalSystem* system) {
  if (!system || !system->solver) return 1e-30;
  return system->solver->timeReached;
}

double IntegrateGetNextCommTime(GlobalSystem* system) {
  if (!system || !system->solver) return 1e-30;
  return system->solver->nextOutputTime;
}

void IntegrateSetNextCommTime(GlobalSystem* system, double t) {
  if (system && system->solver) system->solver->nextOutputTime = t;
}

void IntegrateSetFinalTime(GlobalSystem* system, double t) {
  if (system && system->solver) system->solver->finalTime = t;
}

void DerivativeResidual(GlobalSystem* system, double t, double* y, double* yp, double* res, int* flag) {
  system->evaluate(system, res, y, t, flag);
  for (int i = 0; i < system->numStates; ++i) res[i] -= yp[i];
}

void DerivativeResidual2(GlobalSystem* system, double t, double* y, double* yp, double* res, int column) {
  system->evaluateColumn(system, res, y, t, column);
  for (int i = 0; i < system->numStates; ++i) res[i] -= yp[i];
}
