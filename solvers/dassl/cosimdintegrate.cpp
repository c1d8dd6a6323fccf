#include "solvers/dassl/cosimdintegrate.h"
#include "solvers/dassl/dassl_work.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "runtime/coupling.h"
#include "runtime/cputime.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/perffile.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/slave.h"
#include "runtime/snapshot.h"
#include "solvers/dassl/ddassl.h"
#include "solvers/dassl/myaini.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/autola.h"
#include "solvers/linear/daelinearise.h"
#include "solvers/linear/lafiles.h"

namespace {

// Two output times closer than this fraction of the interval are one point.
constexpr double kSamePoint = 1e-6;

template <class T>
void Assign(std::vector<T>& v, int n) {
  try {
    v.assign(static_cast<size_t>(std::max(n, 0)), T());
  } catch (const std::bad_alloc&) {
    MemoryError("DIntegrate");
  }
}

DIntegrateSolver* Record(GlobalSystem* sys) {
  if (!sys->dsolver) {
    DIntegrateSolver* s = new (std::nothrow) DIntegrateSolver();
    if (!s) MemoryError("DIntegrate");
    s->minStep = &s->ownMinStep;
    s->maxStep = &s->ownMaxStep;
    s->discCount = &s->ownDiscCount;
    s->bdfCounts = s->ownBdfCounts;
    s->adamsCounts = s->ownAdamsCounts;
    s->finalTime = GetFinalTime();
    sys->dsolver = Own(s, &FreeDIntegrateSolver);
    SetSnapshotDriverClock(true, {&DIntegrateGetNextCommTime, &DIntegrateSetNextCommTime});
  }
  return sys->dsolver.get();
}

// The work arrays the record owns, made when missing.
void EnsureWork(DIntegrateSolver* s, int neq) {
  if (s->rwork.empty()) Assign(s->rwork, 40);
  if (static_cast<int>(s->yEvent.size()) < neq) Assign(s->yEvent, neq);
  if (static_cast<int>(s->ypEvent.size()) < neq) Assign(s->ypEvent, neq);
  // A matrix of another size would be written past its end.
  if (s->matrix && s->matrix->ncols != neq) {
    FreeSparseMatrix(s->matrix);
    s->matrix = nullptr;
  }
  if (!s->matrix && neq > 0) {
    s->matrix = GetSparseMatrixPtr(neq, neq, UseSparseStorage());
    if (!s->matrix) MemoryError("DIntegrate");
  }
}

// The communication time after next. Summed interval by interval it drifts
// off the points start + k interval (by thousands of units in the last place
// over 10^5 steps) and can end just below the final time, to be written
// there and once more at the final time: a next on those points is followed
// by the next of them. Off them (moved by a changed interval) it is the sum.
double FollowingCommTime(const DIntegrateSolver* s, double next, double interval) {
  const double sum = next + interval;
  const double onPoint = s->startTime + (std::round((next - s->startTime) / interval) + 1) * interval;
  return std::fabs(onPoint - sum) < kSamePoint * interval ? onPoint : sum;
}

void EmitOutput(GlobalSystem* sys, double t, double* y, double* yprime) {
  int flag = 1;
  if (sys->outputAtTime) sys->outputAtTime(sys, t, y, yprime, &flag);
}

// A consistent re-initialisation after a discontinuity (start 0).
int Reinitialise(GlobalSystem* sys, DIntegrateSolver* s, int nexp, double t, double* y, double* yprime, int neq,
                 int* iwork, double roundoff, int flags, int assignMode, const int* implicitFlags) {
  iwork[3] = 2;
  SuppressDisconMessages();
  int result = 0;
  myaini(sys, s->matrix, &nexp, &t, y, yprime, &neq, s->rwork.data(), iwork, &roundoff, s->rtol.data(),
         s->atol.data(), s, s->bdfCounts, implicitFlags, &s->initFailures, s->discCount, flags, &result, assignMode, 0);
  return result;
}

}  // namespace

void FreeDIntegrateSolver(DIntegrateSolver* solver) {
  if (!solver) return;
  FreeSparseMatrix(solver->matrix);
  delete solver;
}

int DIntegrateInit(GlobalSystem* sys, int nexp, double t, double tout, double interval, double* y, double* yprime,
                   double hmax, int neq, int* iwork, double roundoff, int, int, int, int, int /*outdisc*/, int /*liw*/,
                   int /*lrw*/, int, int flags, int /*printMode*/, int assignMode, const int* implicitFlags) {
  // The integrator's counters are process-wide: a failed or stopped run
  // before this one must not shorten its limits.
  ResetDasslForRun();
  ALA_SetBusy();
  DIntegrateSolver* s = Record(sys);
  EnsureWork(s, neq);
  if (static_cast<int>(s->atol.size()) < neq) Assign(s->atol, neq);
  if (static_cast<int>(s->rtol.size()) < neq) Assign(s->rtol, neq);
  GetIntegratorTolerances(s->atol.data(), s->rtol.data(), neq);
  SetCommunicationInterval(interval);

  s->startTime = s->nextCommTime = t;
  int64_t* disc = nullptr;
  int64_t* adams = nullptr;
  int64_t* bdf = nullptr;
  double* maxStep = nullptr;
  double* minStep = nullptr;
  GetRunStatisticsPointers(sys, &disc, &adams, &bdf, &maxStep, &minStep);
  if (disc && adams && bdf && maxStep && minStep) {
    s->discCount = disc;
    s->adamsCounts = adams;
    s->bdfCounts = bdf;
    s->maxStep = maxStep;
    s->minStep = minStep;
  }
  ResetRunStatistics(sys);
  s->adamsCounts[0] = -1;
  std::fill(s->bdfCounts, s->bdfCounts + 5, 0);
  *s->discCount = 0;
  *s->minStep = 1e30;
  *s->maxStep = -1e30;
  std::fill(s->info, s->info + 15, 0);
  s->finalTime = GetFinalTime();
  s->firstInterval = tout - t;
  s->info[6] = 1;
  s->reinitOwed = 0;
  iwork[3] = 2;

  SuppressDisconMessages();
  CpuTimer(0);
  SetIsInit();
  // The initialisation clears the stabilizing flag: ask before.
  const bool stabilizing = isstabrun() != 0;
  int result = 0;
  myaini(sys, s->matrix, &nexp, &t, y, yprime, &neq, s->rwork.data(), iwork, &roundoff, s->rtol.data(),
         s->atol.data(), s, s->bdfCounts, implicitFlags, &s->initFailures, s->discCount, flags, &result, assignMode, 1);

  interval = GetCommunicationInterval();
  AllowDisconMessages();
  EmitOutput(sys, t, y, yprime);
  SetInitPassed();
  if (stabilizing) {
    if (result != 0) {
      PrintMessage(stderr, "Warning stabilizing run may have been unsuccessful.\n");
      PrintMessage(stderr, "Examine results carefully!\n\n");
    }
    if (IsLATimePending() && NextLATime(t) == t) WriteLinearAnalysisFile(sys, neq, t, y, yprime);
    iwork[13] = 0;
    iwork[14] = 0;
  }
  s->rwork[1] = hmax;
  s->nextCommTime += interval;
  ALA_ClearBusy();
  return 1;
}

int DIntegrateStep(GlobalSystem* sys, int nexp, double t, double tout, double interval, double* y, double* yprime,
                   double hmax, int neq, int* iwork, double roundoff, int, int, int, int, int outdisc, int liw,
                   int lrw, int, int flags, int printMode, int assignMode, int consistentFirst,
                   const int* implicitFlags, const int* stop) {
  DIntegrateSolver* s = Record(sys);
  EnsureWork(s, neq);
  if (static_cast<int>(s->atol.size()) < neq || static_cast<int>(s->rtol.size()) < neq) {
    Assign(s->atol, neq);
    Assign(s->rtol, neq);
    PrintMessage(stderr, "DIntegrateStep> solver->atol=NULL\n");
  }
  AlignNextOutputTime(t, &interval, &s->nextCommTime, roundoff);
  s->rwork[1] = hmax;

  // A step that ended at a discontinuity exactly at its end owes the
  // re-initialisation to this one.
  if (!consistentFirst && !s->reinitOwed) {
    // Continue DASSL where the last call left it: info[0] is 0 after the
    // start and after a re-initialisation (the coupling stop that follows
    // one must not carry the history from before the discontinuity), 1
    // after every DASSL call.
  } else {
    // The owed re-initialisation is made where the states are: at the
    // event that ended the last step, just after the caller's t.
    if (s->reinitOwed && s->reinitTime > t && s->reinitTime < tout) t = s->reinitTime;
    s->reinitOwed = 0;
    const int result = Reinitialise(sys, s, nexp, t, y, yprime, neq, iwork, roundoff, flags, assignMode, implicitFlags);
    AllowDisconMessages();
    if (result != 0) {
      PrintMessage(stderr, "Warning consistent starting values run may have been unsuccessful.\n");
      PrintMessage(stderr, "Examine results carefully!\n\n");
    }
    s->info[0] = 0;
  }

  for (;;) {
    if (!isdynrun() || tout <= t || (stop && *stop) || sys->interruptFlag) return 1;
    if (IsSlaveProcess() && IsSnapshotRequested()) {
      if (sys->slaveFlush) sys->slaveFlush(sys);
      SaveSnapshotDae(sys, t);
      ClearSnapshotRequest();
    }
    tout = std::min(tout, s->finalTime);
    s->nextCommTime = std::max(std::min(s->nextCommTime, s->finalTime), t);
    s->info[3] = 1;
    s->rwork[0] = tout;

    int idid = 0;
    ddassl(sys, s->matrix, &neq, &t, y, yprime, &s->nextCommTime, s->info, s->rtol.data(), s->atol.data(), &idid,
           s->rwork.data(), &lrw, iwork, &liw, s->minStep, s->maxStep, s->bdfCounts, implicitFlags, &s->eventTime,
           s->yEvent.data(), s->ypEvent.data());
    s->info[0] = 1;
    if (ALA_IsActive()) ALA_WriteEvents();

    if (idid == 3) {
      EmitOutput(sys, t, y, yprime);
      s->nextCommTime = FollowingCommTime(s, s->nextCommTime, interval);
      continue;
    }
    if (idid == 2) {
      if (outdisc) EmitOutput(sys, t, y, yprime);
      continue;
    }
    if (idid == 1 || idid == -1) continue;
    if (idid < 0) {
      if (sys->interruptFlag) continue;
      PrintMessage(stderr, "Did not complete the solution\n");
      WritePerfStepControlEvent(sys);
      WritePerfDisconEvent(sys);
      ClosePerfFile(sys);
      return 0;
    }
    // idid 4: a discontinuity located.
    s->info[0] = 0;
    ++*s->discCount;
    if (outdisc) {
      EmitOutput(sys, s->eventTime, s->yEvent.data(), s->ypEvent.data());
      if (printMode != 2) PrintLastDisconMessage(stdout);
    }
    LogLastDisconMessage();
    if (tout <= t) {
      s->reinitOwed = 1;
      s->reinitTime = t;
      return 1;
    }
    Reinitialise(sys, s, nexp, t, y, yprime, neq, iwork, roundoff, flags, assignMode, implicitFlags);
    AlignNextOutputTime(t, &interval, &s->nextCommTime, roundoff);
    AllowDisconMessages();
    if (s->nextCommTime - t < kSamePoint * interval) {
      EmitOutput(sys, t, y, yprime);
      s->nextCommTime = FollowingCommTime(s, s->nextCommTime, interval);
    }
    if (outdisc || t == s->startTime) EmitOutput(sys, t, y, yprime);
    s->rwork[1] = hmax;
    if (IsCouplingStopRequested()) return 1;
  }
}

void DIntegrateFree(GlobalSystem* sys) {
  if (sys) sys->dsolver.reset();
}

int DIntegrateEnd() { return 1; }

double DIntegrateGetNextCommTime(GlobalSystem* sys) {
  if (!sys || !sys->dsolver) return 1e-30;
  return sys->dsolver->nextCommTime;
}

void DIntegrateSetNextCommTime(GlobalSystem* sys, double t) {
  if (sys && sys->dsolver) sys->dsolver->nextCommTime = t;
}

void DIntegrateSetFinalTime(GlobalSystem* sys, double t) {
  if (sys && sys->dsolver) sys->dsolver->finalTime = t;
}
