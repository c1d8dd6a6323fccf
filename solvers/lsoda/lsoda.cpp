#include "solvers/lsoda/lsoda.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "runtime/cnumbers.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/perffile.h"
#include "runtime/print.h"
#include "runtime/realtime.h"
#include "runtime/runparams.h"
#include "runtime/timeevents.h"
#include "solvers/lsoda/lsoda_common.h"
#include "runtime/nextnum.h"
#include "solvers/lsoda/nordsieck.h"
#include "solvers/lsoda/stoda.h"
#include "solvers/linear/autola.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/linearize.h"

namespace {

// Process-wide state of the integrator around the step core; one system is
// integrated at a time.
struct LsodaDriverState {
  int repeatedCalls = 0;        // consecutive calls with istate 1 and t = tout
  int illegalInputs = 0;        // consecutive returns for illegal input
  double h0 = 0;                // first step size (0: estimate it)
  int stepsSinceStart = 0;      // steps since the last istate 1
  int consecutiveRestarts = 0;  // restarts followed at once by a discontinuity
  int stepCountAtCall = 0;      // step count when the call began
  double lower = 0;             // bisection bounds: lower free of discontinuities
  double upper = 0;
  int lateWarnings = 0;  // late discontinuities seen (the warning is printed once)
  double told = 0;       // start of the last step
};
LsodaDriverState g_driver;

constexpr int kMaxStepsPerCall = 500;

// The relative margin before an output time. Taken on |x|, so that it lies
// below x whatever the sign of x.
constexpr double kOutputMargin = 0.999999999999;
double BelowByMargin(double x) { return x >= 0 ? kOutputMargin * x : x + (1.0 - kOutputMargin) * x; }

template <class... Args>
void Error(const char* format, Args... args) {
  PrintMessage(stderr, "%s", FormatC(format, args...).c_str());
}
void Error(const char* text) { PrintMessage(stderr, "%s", text); }

// The next time of the ".la" file reached at t, when one is.
bool NextLinearAnalysisTime(double t, double* time) {
  if (!IsLATimePending()) return false;
  const double next = NextLATime(t);
  if (next >= 1e30) return false;
  *time = next;
  return true;
}
void WriteLinearAnalysisSnapshot(GlobalSystem* system, int n, double t, double* y) { LAWriteSnapshot(system, n, t, y); }

bool AutomaticLinearAnalysisActive() { return ALA_IsActive() != 0; }

void Interpolate(int n, double t, const double* yh, double* out) {
  int iflag = 0;
  intdy(n, t, 0, yh, out, &iflag);
}

void EmitOutput(GlobalSystem* system, double t, double* states, double* derivatives, int* flag) {
  if (system->outputAtTime) system->outputAtTime(system, t, states, derivatives, flag);
}

// The periodic analyses of the automatic linear analysis due before t (and
// not after its final time), at the solution interpolated there.
void PeriodicAnalysesUpTo(GlobalSystem* system, int n, double t, const double* yh, double* ywork, double* savf) {
  if (!AutomaticLinearAnalysisActive() || !ALA_IsPeriodicDue(t)) return;
  for (double s = ALA_GetNextTime(); s < t && s <= ALA_GetFinalTime();) {
    Interpolate(n, s, yh, ywork);
    ALA_DoJob(2, system, n, s, ywork, savf);
    ALA_AdvanceNextTime();
    const double next = ALA_GetNextTime();
    if (!(next > s)) break;  // a grid that cannot move any more
    s = next;
  }
}

// Linear-analysis snapshots at every pending time up to t, each with an
// analysis job there when the automatic analysis is on and jobs are wanted.
void LinearAnalysisSnapshotsUpTo(GlobalSystem* system, int n, double t, const double* yh, double* ywork, double* savf,
                                 bool withJobs = true) {
  double time = 0;
  while (NextLinearAnalysisTime(t, &time)) {
    Interpolate(n, time, yh, ywork);
    WriteLinearAnalysisSnapshot(system, n, time, ywork);
    if (withJobs && AutomaticLinearAnalysisActive()) ALA_DoJob(2, system, n, time, ywork, savf);
  }
}

void IllegalInput(int* istate) {
  LsodaDriverState& d = g_driver;
  if (d.illegalInputs < 5) {
    ++d.illegalInputs;
    *istate = -3;
    return;
  }
  Error("\n\nRepeated occurrences of illegal input\n\n");
  Error("\n\nApparent infinite loop. Aborting run.\n\n");
  // The run is aborted: a caller that kept calling would loop for ever.
  *istate = -3;
}

// What one call works on, handed to the discontinuity handling.
struct Call {
  GlobalSystem* system;
  int n;
  double* y;
  double* t;
  double* tout;
  double tcrit;
  double tend;
  double* yh;
  double* ywork;
  double* scratch;
  double* savf;
  int* flag;
  double interval;
  int outdisc;
  int* contFlag;
  double* contTime;
};

// Outputs at the output times before a located discontinuity at tl that a
// submodel registered inside the last step, a sample there, and the check of
// the end of the step at tc; repeated while another one lies in (tl, tc].
void LateDiscontinuity(Call& k, double tc) {
  LsodaDriverState& d = g_driver;
  double tl = 0;
  for (;;) {
    SetDisconLocated();
    tl = GetLocatedDisconTime();
    LinearAnalysisSnapshotsUpTo(k.system, k.n, tl, k.yh, k.ywork, k.savf, false);
    while (*k.tout < BelowByMargin(tl)) {
      Interpolate(k.n, *k.tout, k.yh, k.ywork);
      int outputFlag = 1;
      EmitOutput(k.system, *k.tout, k.ywork, k.scratch, &outputFlag);
      const double next = *k.tout + k.interval;
      if (next > k.tcrit || next == *k.tout) break;
      *k.tout = next;
    }
    Interpolate(k.n, tl, k.yh, k.ywork);
    int sampleFlag = 1;
    evalfunc(k.system, k.scratch, k.ywork, tl, &sampleFlag);
    ClearDisconLocated();

    Interpolate(k.n, tc, k.yh, k.ywork);
    int checkFlag = 2;
    evalfunc(k.system, k.scratch, k.ywork, tc, &checkFlag);
    if (checkFlag != 2) {
      const DisconState* ds = GetDisconState();
      const bool timeEventAtEnd = checkFlag == kDisconTimeHard && ds && ds->timeDisconPending && GetTimeDiscon() == tc;
      if (!timeEventAtEnd) {
        if (d.lateWarnings == 0) {
          // One message, so that a logger shows the sentences whole.
          Error(
              "Be careful!\nA discontinuity has been registered too late.\n"
              "No discontinuities were registered in the step\nbut one was registered after a sample was taken\n"
              "at time %g\nThis message will only be printed once.\n",
              tl);
        }
        if (d.lateWarnings < INT_MAX) ++d.lateWarnings;
      }
    }
    // A located time not after tl was sampled already; only a later one
    // needs another pass.
    if (!(IsLocatedDisconIn(tl, tc) && GetLocatedDisconTime() > tl)) break;
  }
}

// The accepted step from told to tn reported a discontinuity (flag > 2):
// find where it happens and end the call there.
void HandleDiscontinuity(Call& k, int* istate) {
  LsodaCommon& c = GetLsodaCommon();
  LsodaDriverState& d = g_driver;
  GlobalSystem* system = k.system;
  const int n = k.n;
  const double told = d.told;
  const double tn = c.tn;
  double& lo = d.lower;
  double& up = d.upper;
  int* flag = k.flag;

  *k.contFlag = 0;
  bool located = false;
  double tdisc = 0;
  // The pending time event is taken before the evaluation of minimal
  // handling below, which starts a new evaluation time and so drops it.
  double pendingTime = 0;
  if (*flag == kDisconTimeSmooth) pendingTime = GetTimeSmoothDiscon();
  else if (*flag == kDisconTimeHard) pendingTime = GetTimeDiscon();
  if (c.mindisc) {
    Interpolate(n, told, k.yh, k.y);
    int initFlag = 0;
    evalfunc(system, k.ywork, k.y, told, &initFlag);
  }

  if (*flag == kDisconTimeSmooth) {
    *k.contFlag = 1;
    tdisc = pendingTime;
    located = true;
    CloseTimeEventWindow();
    // The end of the step checked again with the smooth target event out of
    // the way, from the step's own solution at tn.
    std::copy(k.yh, k.yh + n, k.y);
    *flag = 2;
    evalfunc(system, k.ywork, k.y, tn, flag);
    if (*flag >= 3) {
      // Something else happens in the step too: the target time becomes a
      // hard event, checked from just below it like any other.
      *flag = kDisconTimeHard;
      *k.contFlag = 0;
    }
  }

  bool bisect = true;
  if (*flag == kDisconTimeHard || located) {
    if (!located) {
      tdisc = pendingTime;
      *k.contFlag = 0;
    }
    *flag = 2;
    Interpolate(n, tdisc, k.yh, k.y);
    // The neighbours of tdisc, whatever its sign.
    const double below = NextDouble(tdisc, -2 * std::fabs(tdisc) - 0.1);
    SetDisconCurrentTime(below);
    evalfunc(system, k.ywork, k.y, below, flag);
    if (*flag < 3) {
      // Nothing happens before it: the discontinuity is the time event.
      lo = tdisc;
      up = NextDouble(tdisc, 2 * std::fabs(tdisc) + 0.1);
      bisect = false;
    } else {
      up = tdisc;
      // A state event before the time event: the integration restarts there.
      *k.contFlag = 0;
    }
  } else {
    up = tn;
    *k.contFlag = 0;
    if (d.stepsSinceStart == 1) {
      ++d.consecutiveRestarts;
      if (d.consecutiveRestarts > 5) SetAssignForced();
      if (d.consecutiveRestarts == GetMaxConsecutiveRestarts()) {
        Error("\n\nThere have been %d consecutive restarts.\n", d.consecutiveRestarts);
        PrintDisconMessages(1);
        StopSimulation(1);
      }
    } else {
      ClearAssignForced();
      d.consecutiveRestarts = 0;
    }
    d.stepsSinceStart = 0;
  }

  if (bisect) {
    lo = told;
    // Until the bounds are adjacent doubles; every check that finds a
    // discontinuity (whatever kind) lowers the upper bound.
    for (;;) {
      const double mid = lo + (up - lo) / 1.99999;
      if (mid == lo || mid == up) {
        Interpolate(n, up, k.yh, k.y);
        break;
      }
      *flag = 2;
      Interpolate(n, mid, k.yh, k.y);
      evalfunc(system, k.ywork, k.y, mid, flag);
      if (*flag == 2) {
        CountDisconMessage();
        lo = mid;
      } else {
        up = mid;
      }
    }
    *flag = 4;
  }

  *k.t = lo;
  if (IsLocatedDisconIn(GetTimeEventWindowStart(), *k.t)) LateDiscontinuity(k, *k.t);

  if (*k.t >= *k.tout) {
    do {
      Interpolate(n, *k.tout, k.yh, k.ywork);
      *flag = 1;
      if (!(BelowByMargin(*k.tout) > k.tcrit)) EmitOutput(system, *k.tout, k.ywork, k.scratch, flag);
      const double next = *k.tout + k.interval;
      if (next == *k.tout) break;
      *k.tout = next;
    } while (!(up <= BelowByMargin(*k.tout)));
  }

  if (k.outdisc) {
    int outputFlag = 1;
    if (*k.t <= k.tcrit) {
      Interpolate(n, *k.t, k.yh, k.y);
      EmitOutput(system, *k.t, k.y, k.scratch, &outputFlag);
    } else {
      Interpolate(n, k.tcrit, k.yh, k.ywork);
      EmitOutput(system, k.tcrit, k.ywork, k.scratch, &outputFlag);
    }
  }

  LinearAnalysisSnapshotsUpTo(system, n, *k.t, k.yh, k.ywork, k.savf);

  if (*k.contFlag == 0) {
    *k.t = up;
    *k.contTime = up;
    Interpolate(n, up, k.yh, k.y);
  } else {
    // No restart: the next call continues from tn.
    *k.contTime = c.tn;
    Interpolate(n, k.tend, k.yh, k.y);
    evalfunc(system, k.ywork, k.y, k.tend, flag);
    *k.t = k.tend;
  }

  *flag = 4;
  *istate = 2;
  PeriodicAnalysesUpTo(system, n, *k.t, k.yh, k.ywork, k.savf);
}

}  // namespace

void ewset(int n, int itol, const double* rtol, const double* atol, const double* y, double* ewt, int tight) {
  (void)itol;  // both tolerances are always taken per component
  for (int i = 0; i < n; ++i) {
    double a = atol[i];
    if (tight && a > 1e-10) a = 1e-10;
    double r = rtol[i];
    if (tight && r > 1e-10) r = 1e-10;
    const double w = r * std::fabs(y[i]) + a;
    // A state or tolerance that is not a number gives a weight that is none
    // either: it must stop the run, not spread through the norms.
    if (!(w > 0) || std::isinf(w)) {
      Error("\n\nError detected in ewset at time %g.\n", GetLsodaCommon().tn);
      Error("Illegal value of ewt(%d)=%25.14e\n\n", i + 1, w);
      StopSimulation(1);
    }
    ewt[i] = 1.0 / w;
  }
}

void ResetLsodaForRun() {
  g_driver = LsodaDriverState();
  GetLsodaCommon() = LsodaCommon();
  ResetStepCoreForRun();
  ClearAssignForced();
}

void lsoda(GlobalSystem* system, SparseMatrix* matrix, const int* neq, double* y, double* t, double* tout,
           const double* tcrit, const double* tend, const int* itol, const double* rtol, const double* atol,
           int* istate, double* yh, double* ywork, double* scratch, double* ewt, double* savf, int64_t* adamsCounts,
           int64_t* bdfCounts, int* count, const int* stepCount, double* minStep, double* maxStep, int* flag,
           const double* interval, const int* outdisc, const double* hmax, int* frozen, int mindisc, int* contFlag,
           double* contTime) {
  LsodaCommon& c = GetLsodaCommon();
  LsodaDriverState& d = g_driver;

  if (*istate < 1 || *istate > 3) {
    Error("\n\nIllegal value of istate %d\n\n", *istate);
    IllegalInput(istate);
    return;
  }
  if (*istate == 1 && *t == *tout) {
    d.illegalInputs = 0;
    ++d.repeatedCalls;
    if (d.repeatedCalls < 5) return;
    Error("\n\nRepeated calls with istate=1 and t=%g\n\n", *t);
    Error("\n\nApparent infinite loop. Aborting run.\n\n");
    *istate = -3;
    return;
  }
  // A cap that is not positive would make steps of size 0 or run backwards.
  if (!(*hmax > 0)) {
    Error("\n\nIllegal maximum step size hmax=%g\n\n", *hmax);
    IllegalInput(istate);
    return;
  }

  const int n = *neq;
  if (*istate != 2) {
    d.repeatedCalls = 0;
    if (n < 1) {
      Error("\n\nIllegal number of equations %d\n\n\n", n);
      IllegalInput(istate);
      return;
    }
    if (*itol < 1 || *itol > 4) {
      Error("\n\nIllegal itol=%d\n\n", *itol);
      IllegalInput(istate);
      return;
    }
    for (int i = 0; i < n; ++i) {
      const double r = rtol[*itol > 2 ? i : 0];
      const double a = atol[(*itol == 2 || *itol == 4) ? i : 0];
      // Not a number fails the test as well.
      if (!(r >= 0)) {
        Error("\n\nIllegal rtol(%d)=%g\n\n", i + 1, r);
        IllegalInput(istate);
        return;
      }
      if (!(a >= 0)) {
        Error("\n\nIllegal atol(%d)=%g\n\n", i + 1, a);
        IllegalInput(istate);
        return;
      }
    }
    d.h0 = GetTimeSteppingInitialValue();
  }

  d.stepCountAtCall = *stepCount;
  Call k{system, n, y, t, tout, *tcrit, *tend, yh, ywork, scratch, savf, flag, *interval, *outdisc, contFlag, contTime};
  auto errorReturn = [&]() {
    std::copy(yh, yh + n, y);
    *t = c.tn;
    d.illegalInputs = 0;
  };
  auto row1 = yh + n;

  bool firstStep = false;
  if (*istate == 1) {
    ResetLsodaCommon();
    c.mindisc = mindisc;
    c.uround = GetUnitRoundoff();
    c.tn = *t;
    c.hmin = 0;
    c.maxord = c.mxordn = 12;
    c.mxords = 5;
    c.meth = 1;
    c.miter = 0;
    c.jstart = 0;
    c.hu = 0;
    c.nqu = 1;
    c.mused = 0;
    c.ccmax = 0.3;
    c.msbp = 20;
    c.mxncf = 20;
    d.stepsSinceStart = 0;

    system->evaluate(system, row1, y, *t, flag);
    std::copy(y, y + n, yh);
    c.nq = 1;
    c.h = 1;
    ewset(n, *itol, rtol, atol, yh, ewt, 1);

    double h0 = d.h0;
    if (h0 == 0) {
      // Output times too close to t to integrate to are produced at once.
      while (std::fabs(*tout - *t) < 2 * c.uround * std::max(std::fabs(*t), std::fabs(*tout))) {
        int outputFlag = 1;
        EmitOutput(system, *tout, y, scratch, &outputFlag);
        const double next = *tout + *interval;
        if (next == *tout) break;
        *tout = next;
      }
      double tol = rtol[0];
      if (*itol > 2)
        for (int i = 1; i < n; ++i) tol = std::max(tol, rtol[i]);
      if (tol <= 0) {
        for (int i = 0; i < n; ++i) {
          if (y[i] == 0) continue;
          const double a = atol[(*itol == 2 || *itol == 4) ? i : 0];
          tol = std::max(tol, a / std::fabs(y[i]));
        }
      }
      tol = std::max(tol, 100 * c.uround);
      tol = std::min(tol, 0.001);
      const double s = std::min(vmnorm(n, row1, ewt), 1e18);
      const double w0 = std::max(std::fabs(*t), std::fabs(*tout));
      const double tdist = std::fabs(*tout - *t);
      h0 = 1.0 / std::sqrt(tol * (s * s) + 1.0 / (tol * w0 * w0));
      h0 = std::min(h0, tdist);
      h0 = std::min(h0, *hmax);
      const double direction = *tout - *t;
      h0 = DSign(&h0, &direction);
      d.h0 = h0;
    }
    // The maximum step caps a given first step too.
    if (std::fabs(h0) > *hmax) h0 = std::copysign(*hmax, h0);
    c.h = h0;
    for (int i = 0; i < n; ++i) row1[i] *= h0;
    firstStep = true;
  } else {
    if (*istate == 3) {
      c.mindisc = mindisc;
      c.hmin = 0;
      c.jstart = -1;
    }
    if ((c.tn - *tout) * c.h >= 0) {
      Interpolate(n, *tout, yh, y);
      *t = *tout;
      *istate = 2;
      d.illegalInputs = 0;
      return;
    }
  }

  while (firstStep || (c.tn - *tout) * c.h < 0) {
    if (!firstStep) {
      if (*stepCount - d.stepCountAtCall >= kMaxStepsPerCall) {
        Error("At t=%g, %d steps taken before reaching tout\n\n", c.tn, kMaxStepsPerCall);
        *istate = -1;
        errorReturn();
        return;
      }
      ewset(n, *itol, rtol, atol, yh, ewt, d.stepsSinceStart < 6 ? 1 : 0);
    }
    firstStep = false;

    const double tolsf = c.uround * vmnorm(n, yh, ewt);
    if (tolsf > 0.01) {
      if (*stepCount == 0) {
        Error("\n\nAt start of problem too much accuracy is requested.\n\n");
        IllegalInput(istate);
        return;
      }
      Error("\n\nAt t=%g, too much accuracy has been requested\n\n", c.tn);
      *istate = -2;
      errorReturn();
      return;
    }

    // Below the resolution of the time or of the distance left, the maximum
    // step would take steps without end (more than 2^52 of them): the step
    // limit of a call is not in force to stop them.
    if (c.tn + std::copysign(*hmax, *tout - c.tn) == c.tn || std::fabs(*tout - c.tn) * DBL_EPSILON > *hmax) {
      Error("At t=%g, the maximum step size %g is too small to reach t=%g\n\n", c.tn, *hmax, *tout);
      *istate = -1;
      errorReturn();
      return;
    }
    StartTimeEventWindow(c.tn);
    stoda(system, matrix, neq, y, yh, ewt, savf, scratch, ywork, &d.told, hmax, frozen, flag, count);
    RealTimeSync(c.tn);

    *maxStep = std::max(*maxStep, c.hu);
    *minStep = std::min(*minStep, c.hu);
    if (c.mused == 1 && c.nqu >= 1 && c.nqu <= 12)
      ++adamsCounts[c.nqu - 1];
    else if (c.mused == 2 && c.nqu >= 1 && c.nqu <= 5)
      ++bdfCounts[c.nqu - 1];
    ++*count;
    // Held at the top of its range: a long run without restarts must not
    // wrap it negative and lose the count tests above.
    if (d.stepsSinceStart < INT_MAX) ++d.stepsSinceStart;
    if (d.stepsSinceStart > 1) d.consecutiveRestarts = 0;
    if ((*count - 1) % 1000 == 0) WritePerfStepControlEvent(system);
    if (*count % 1000 == 0) WritePerfDisconEvent(system);

    if (c.panicFailure) {
      PrintLastDisconMessage(stderr);
      // One message, so that a logger shows the sentences whole.
      Error(
          "at t=%g.\nThe integrator indicates that there is a problem with panic step reductions.\n\n"
          "With Corvane submodels, this normally means that a value (such as a pressure or temperature) has "
          "reached a physically impossible value.\n\n"
          "Try the Cautious option and/or a severe reduction in the maximum step size. Currently the step size "
          "used is %g.\n\n",
          c.tn, c.h);
      *istate = -8;
      errorReturn();
      return;
    }
    if (system->interruptFlag) {
      errorReturn();
      return;
    }
    if (*flag > 2) {
      HandleDiscontinuity(k, istate);
      d.illegalInputs = 0;
      return;
    }
    if (c.kflag == -1) {
      Error("At t=%g and step size %g, the error test has failed repeatedly or with h=hmin\n\n", c.tn, c.h);
      *istate = -4;
      errorReturn();
      return;
    }
    if (c.kflag == -2) {
      Error("At t=%g and step size %g, the corrector repeatedly failed to converge or with h=hmin\n\n", c.tn, c.h);
      *istate = -5;
      errorReturn();
      return;
    }
    if (c.kflag == -4) {
      errorReturn();
      return;
    }

    if (IsLocatedDisconIn(GetTimeEventWindowStart(), c.tn)) LateDiscontinuity(k, c.tn);
    LinearAnalysisSnapshotsUpTo(system, n, c.tn, yh, ywork, savf);
    PeriodicAnalysesUpTo(system, n, c.tn, yh, ywork, savf);
    if (c.meth != c.mused) {
      // The step core switched method: the next step loads its coefficients.
      c.maxord = c.meth == 1 ? c.mxordn : c.mxords;
      c.jstart = -1;
    }
  }

  Interpolate(n, *tout, yh, y);
  *t = *tout;
  *istate = 2;
  d.illegalInputs = 0;
}
