/*
 * Drives G(t, y, y') towards 0 in repeated pseudo steps. myaini classifies the unknowns and calls
 * Newton for each step, whose outcome steers tau: easy successes raise it, failures lower it and
 * bring back zold. An accepted step is then checked for a discontinuity, which LocateDiscontinuity
 * brackets before the continuation resumes from there; ddaini may estimate derivatives at the end.
 * The routines share the process-wide InitWork, so two calls must not overlap, and zold has to
 * hold the last accepted unknowns before Newton runs, because it anchors the pseudo step.
 */
#include "solvers/dassl/myaini.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/cnumbers.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/perffile.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/statereports.h"
#include "runtime/timeevents.h"
#include "solvers/dassl/cosimdintegrate.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/dassl/ddajac.h"
#include "solvers/dassl/ddassl.h"
#include "solvers/dassl/ddastp.h"
#include "solvers/dassl/initjac.h"
#include "solvers/dassl/initwork.h"
#include "runtime/nextnum.h"
#include "solvers/linalg/sparse.h"

namespace {

constexpr int kMaxOuterIterations = 10000;
constexpr double kExtremeValue = 1e10;

void Err(const std::string& text) { PrintMessage(stderr, "%s", text.c_str()); }

enum class PseudoStep { kFailed, kSucceeded, kNegligible };

// The counters of one call of myaini.
struct Continuation {
  // tau is the pseudo step being tried, s the pseudo time it would reach and sprev the pseudo time
  // already accepted; s falls back to sprev when a step is not kept.
  double tau = 1e30;
  double s = 0;
  double sprev = 0;
  double smallestTau = 1e30;
  // -1 makes Newton build a new matrix; 0 means the factored one in place can be used.
  int request = -1;
  int maxit = 20;
  int consecutiveFailures = 0;
  int successesAtTau = 0;
  int successesSinceDiscon = 0;
  // Accepted steps at this tau since Newton last needed more than half of maxit.
  int quickSuccesses = 0;
  int growths = 0;
  int firstIterationDiscons = 0;
  int newtonCount = 0;
  double previousNorm = 0;
};

// Everything one call works on.
struct Call {
  GlobalSystem* sys;
  SparseMatrix* matrix;
  int nexp;
  double t;
  double* y;
  double* yprime;
  int n;
  int* iwork;
  double roundoff;
  const double* rtol;
  const double* atol;
};

void Evaluate(const Call& c, double* r, int callFlag, int* flag) {
  *flag = callFlag;
  evalfunc(c.sys, c.t, c.y, c.yprime, r, flag);
}

void Weights(const Call& c) {
  InitWork& w = GetInitWork();
  // The weight follows the quantity being solved for, so a held unknown is scaled by its
  // derivative: rtol 1e-4, atol 1e-6 and a derivative of 50 give 0.005001.
  for (int i = 0; i < c.n; ++i) w.w[i] = c.rtol[i] * std::fabs(NewtonUnknown(w, i, c.y, c.yprime)) + c.atol[i];
}

void SaveUnknowns(const Call& c) {
  InitWork& w = GetInitWork();
  for (int i = 0; i < c.n; ++i) w.zold[i] = NewtonUnknown(w, i, c.y, c.yprime);
}

void RestoreUnknowns(const Call& c) {
  InitWork& w = GetInitWork();
  for (int i = 0; i < c.n; ++i) NewtonUnknown(w, i, c.y, c.yprime) = w.zold[i];
}

// For a held explicit state G is the model's derivative minus y': the
// residual goes into the derivative.
void AbsorbHeldExplicit(const Call& c) {
  InitWork& w = GetInitWork();
  for (int i = 0; i < c.nexp; ++i)
    if (w.classes[i] == kInitHeld) {
      // Since G = f - y', adding the residual solves the equation at once: f = 5 and y' = 2 give r
      // = 3, so y' becomes 5 and r is cleared to match.
      c.yprime[i] += w.r[i];
      w.r[i] = 0;
    }
}

int Classify(const Call& c, Continuation& k, const int* implicitFlags) {
  InitWork& w = GetInitWork();
  // tau and request go by address because the call can change both; request 0 on return lets the
  // next Newton reuse the matrix factored here.
  return ClassifyAndTestRank(c.sys, c.matrix, c.n, c.nexp, c.t, c.y, c.yprime, w.r.data(), w.conditionWork.data(),
                             w.classes.data(), w.d.data(), implicitFlags, &k.tau, &k.request);
}

// The RMS of R / W over the unknowns of classes 0 and 1 (0 when none).
double ValueResidualNorm(int n) {
  // Without any value unknown the result of 0 passes Newton's negligible test, so the second
  // pseudo step can already end the run.
  const InitWork& w = GetInitWork();
  double sum = 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int cl = w.classes[i];
    if (cl != kInitFree && cl != kInitAlgebraic) continue;
    const double q = w.r[i] / w.w[i];
    sum += q * q;
    ++count;
  }
  return count ? std::sqrt(sum / count) : 0.0;
}

// The Newton iteration of one pseudo step.
PseudoStep Newton(const Call& c, Continuation& k, int outer) {
  InitWork& w = GetInitWork();
  const int n = c.n;
  // The limit grows with the system and is fixed on the first pseudo step; myaini later measures
  // how hard a step was as a fraction of it.
  if (outer == 1) k.maxit = std::max(5 * n, 20);
  Weights(c);
  double n0 = ddanrm(&n, w.zold.data(), w.w.data());
  double rate = 0;
  double e1 = 0;
  int count = 0;
  int matrices = 0;
  SetFirstEvalFlag();
  PseudoStep outcome = PseudoStep::kFailed;
  int j = 1;
  for (;; ++j) {
    // Past maxit the iteration goes on only while it still contracts by better than 0.9, and at
    // most to 25 times maxit.
    if (j > k.maxit && (rate >= 0.9 || j >= 25 * k.maxit)) break;
    ++count;
    int flag = 1;
    Evaluate(c, w.r.data(), 1, &flag);
    if (j == 1) ClearFirstEvalFlag();
    if (TakePanicStepRequest()) break;
    // The first residual is taken at the accepted unknowns, before any correction, so a tiny one
    // means that a further pseudo step would not move them.
    if (outer > 1 && count == 1 && ValueResidualNorm(n) <= 100000.0 * c.roundoff * n0) {
      outcome = PseudoStep::kNegligible;
      break;
    }
    // A mark survives only while its residual has been exactly 0 at each evaluation since the
    // marks were set; marked unknowns are skipped in the update below.
    for (int i = 0; i < n; ++i) w.z[i] = w.z[i] == 1 && w.r[i] == 0 ? 1 : 0;
    if (k.request == -1) {
      int ier = 0;
      myjac(c.sys, c.matrix, n, c.t, c.y, c.yprime, w.r.data(), &ier, w.w.data(), c.iwork, c.roundoff, k.tau,
            w.zold.data(), w.classes.data(), w.d.data());
      // The convergence rate belongs to one matrix, so its measurement starts again with the new
      // one.
      count = 1;
      ++matrices;
      if (ier != 0) break;
      k.request = 0;
      SetNewtonDamping();
    }
    // The pseudo step solves (z - zold) / d - G = 0, whose derivative is M. This builds its left
    // side, the solve turns that into a correction in place, and a fraction of it is subtracted.
    // The test for 0 avoids dividing by an empty d.
    for (int i = 0; i < n; ++i)
      w.r[i] = w.d[i] == 0 ? 0.0 : (NewtonUnknown(w, i, c.y, c.yprime) - w.zold[i]) / w.d[i] - w.r[i];
    ddaslv(c.matrix, &n, w.r.data(), c.iwork);
    if (FindBadNumber(n, w.r.data())) break;
    const double d = w.damping;
    for (int i = 0; i < n; ++i)
      if (w.z[i] == 0) NewtonUnknown(w, i, c.y, c.yprime) -= d * w.r[i];
    // Dividing by the damping makes the tests stricter when only a small part of the correction is
    // applied.
    const double e = ddanrm(&n, w.r.data(), w.w.data()) / d;
    if (e <= 100.0 * c.roundoff * n0) {
      outcome = PseudoStep::kSucceeded;
      break;
    }
    if (count == 1) {
      e1 = 1.5 * e;
    } else {
      // Mean reduction per iteration since the first correction, which was inflated by 1.5.
      // Corrections of 3 and then 0.9 give e1 = 4.5 and rate 0.2; 0.2 * 0.9 = 0.18 is below 0.33 *
      // 0.8 = 0.264, so the step succeeds.
      rate = std::pow(e / e1, 1.0 / (count - 1));
      if (matrices > 5 && rate > 0.99) break;
      // A slow rate calls for a new matrix. Between 0.8 and 0.9 it must pay: n + count has to be
      // below 80% of the iterations projected to roundoff level. With n = 10, count = 6, rate 0.85
      // and a remaining factor of 1e-10, that is 16 against about 113.
      if (rate > 0.9) {
        k.request = -1;
      } else if (count > 5 && rate > 0.8 &&
                 n + count < 0.8 * std::log(100.0 * c.roundoff * n0 / e1) / std::log(rate)) {
        k.request = -1;
      }
    }
    // The reference of the next convergence test from the new unknowns.
    std::vector<double>& zw = w.columnWork;
    for (int i = 0; i < n; ++i) zw[i] = NewtonUnknown(w, i, c.y, c.yprime);
    n0 = ddanrm(&n, zw.data(), w.w.data());
    // The rate exists from the second iteration on; before it, a first
    // damped step would pass the test with rate 0.
    if (count > 1 && rate < 1 && rate * e <= 0.33 * (1 - rate)) {
      outcome = PseudoStep::kSucceeded;
      break;
    }
  }
  ClearFirstEvalFlag();
  k.newtonCount = j;
  return outcome;
}

}  // namespace

void FinishConsistentInit(GlobalSystem* sys, double t, double* y, double* yprime, double* r) {
  // Both flags are cleared first, so the closing evaluation runs as neither kind of
  // initialisation; after an interrupt r keeps its old contents.
  ClearStabRun();
  ClearConStartRun();
  if (!sys->interruptFlag) {
    int flag = 0;
    sys->residual(sys, t, y, yprime, r, &flag);
  }
}

void LocateDiscontinuity(GlobalSystem* sys, int n, double t, double* y, double* yprime, double* zold, double* r,
                         int flag) {
  InitWork& w = GetInitWork();
  double* yb = w.yb.data();
  double* ypb = w.ypb.data();
  auto bracketPoint = [&](int i) -> double& {
    const int c = w.classes[i];
    return c == kInitFree || c == kInitAlgebraic ? yb[i] : ypb[i];
  };
  // In assignment mode the model is first evaluated with call flag 0 at the old unknowns, the near
  // end of the bracket.
  if (GetDasslWork().assignmentMode) {
    std::copy(y, y + n, yb);
    std::copy(yprime, yprime + n, ypb);
    for (int i = 0; i < n; ++i) bracketPoint(i) = zold[i];
    int initFlag = 0;
    sys->residual(sys, t, yb, ypb, r, &initFlag);
  }
  // The bisection overwrites just the Newton unknown of each pair; its partner keeps the current
  // value from these copies.
  std::copy(y, y + n, yb);
  std::copy(yprime, yprime + n, ypb);
  while (flag != kDisconSmooth) {
    // All components are halved together, so the trial point stays on the line between the two
    // ends. The search is exhausted once no component has a representable number strictly between
    // its ends.
    bool exhausted = true;
    for (int i = 0; i < n; ++i) {
      const double lo = zold[i];
      const double hi = NewtonUnknown(w, i, y, yprime);
      const double mid = lo + (hi - lo) / 2;
      // A bracket with an end that is not finite has no midpoint to halve.
      if (std::isfinite(mid) && mid != lo && mid != hi) exhausted = false;
      bracketPoint(i) = mid;
    }
    if (exhausted) break;
    flag = 2;
    sys->residual(sys, t, yb, ypb, r, &flag);
    if (flag == kDisconSmooth) break;
    // A flag still at 2 moves the near end zold up to the midpoint, any other value pulls the
    // current unknowns back to it. The caller therefore continues from the far end, just beyond
    // the discontinuity.
    for (int i = 0; i < n; ++i) {
      if (flag == 2)
        zold[i] = bracketPoint(i);
      else
        NewtonUnknown(w, i, y, yprime) = bracketPoint(i);
    }
  }
}

void ddaini(GlobalSystem* sys, SparseMatrix* matrix, const double* t, const double* y, const double* yprime,
            double* y1, double* yp1, const int* neq, double* h, double* w, int* idid, double* r, double* rwork,
            int* iwork, const double* hmin, const double* roundoff, const int* nonneg, const int* ntemp,
            const double* rtol, const double* atol) {
  const int n = *neq;
  EnsureDasslWork(n);
  double* e = GetDasslWork().e.data();
  double* delta = GetDasslWork().delta.data();
  *idid = 1;
  int singular = 0;
  for (;;) {
    double n0 = ddanrm(neq, y, w);
    std::copy(y, y + n, y1);
    std::copy(yprime, yprime + n, yp1);
    const double cj = 1.0 / *h;
    const double t1 = *t + *h;
    // The prediction sets y1 - y = h * yp1, and each correction r lowers y1 by r and yp1 by r / h,
    // which keeps that relation. With h = 0.01, a correction of 0.02 changes the derivative by 2.
    for (int i = 0; i < n; ++i) y1[i] += *h * yp1[i];
    bool request = true;
    bool failed = false;
    bool singularMatrix = false;
    double previous = 1e60;
    for (int m = 0;; ++m) {
      int flag = 1;
      evalfunc(sys, t1, y1, yp1, r, &flag);
      if (TakePanicStepRequest()) {
        failed = true;
        break;
      }
      ddawts(neq, rtol, atol, y1, w);
      if (request) {
        int ier = 0;
        ++iwork[12];
        ddajac(sys, matrix, neq, &t1, y1, yp1, r, &cj, h, &ier, w, e, rwork + 40, iwork, roundoff, ntemp);
        if (ier != 0) {
          failed = singularMatrix = true;
          break;
        }
        request = false;
      }
      // The solve is linear, so scaling the residual damps the correction to three quarters.
      for (int i = 0; i < n; ++i) r[i] *= 0.75;
      ddaslv(matrix, neq, r, iwork);
      if (FindBadNumber(n, r) || IsBadNumber(cj)) {
        failed = true;
        break;
      }
      for (int i = 0; i < n; ++i) {
        y1[i] -= r[i];
        yp1[i] -= cj * r[i];
      }
      n0 = ddanrm(neq, y1, w);
      const double err = ddanrm(neq, r, w);
      // Stops only when the correction is down at roundoff level and has also ceased to shrink.
      if (!(err > 100.0 * *roundoff * n0 || err < previous)) break;
      previous = err;
      if (m + 1 >= 100) {
        failed = true;
        break;
      }
      if ((m + 1) % 5 == 0) request = true;
    }
    if (!failed && *nonneg) {
      // delta holds the negative parts. Small ones are clipped to 0, with the derivative adjusted
      // to match; larger ones fail the step.
      for (int i = 0; i < n; ++i) delta[i] = std::min(y1[i], 0.0);
      if (ddanrm(neq, delta, w) > 0.33) {
        failed = true;
      } else {
        for (int i = 0; i < n; ++i) {
          y1[i] -= delta[i];
          yp1[i] -= cj * delta[i];
        }
      }
    }
    if (!failed) return;
    std::copy(y, y + n, y1);
    std::copy(yprime, yprime + n, yp1);
    // Only a singular matrix earns another try, with h halved. The third one gives up, as does an
    // h no longer above hmin; the outputs then hold the input values again.
    if (singularMatrix) {
      ++singular;
      *h /= 2;
      if (singular < 3 && std::fabs(*h) > *hmin) continue;
    }
    *idid = -12;
    return;
  }
}

void myaini(GlobalSystem* sys, SparseMatrix* matrix, const int* nexp, const double* t, double* y, double* yprime,
            const int* np, double* rwork, int* iwork, const double* roundoff, const double* rtol, const double* atol,
            const DIntegrateSolver* solver, int64_t* bdfCounts, const int* implicitFlags, int* failureCount,
            int64_t* discCount, int flags, int* result, int mode, int start) {
  InitWork& w = GetInitWork();
  const int n = *np;
  if (!isstabrun()) SetConStartRun();
  if (n <= 0) {
    // Nothing to make consistent (and no matrix to do it with).
    *result = 0;
    w.startMode = 0;
    ClearStabRun();
    ClearConStartRun();
    return;
  }
  EnsureInitWork(n);
  EnsureDasslWork(n);
  std::fill(w.z.begin(), w.z.begin() + n, 1);
  Continuation k;
  iwork[3] = 2;
  if (start == 1) w.startMode = 1;
  const bool report = w.startMode && !isconrun();
  Call c{sys, matrix, *nexp, *t, y, yprime, n, iwork, *roundoff, rtol, atol};

  // The argument lies below t for either sign: t = 5 and t = -5 both give -10.1, and t = 0 gives
  // -0.1.
  StartTimeEventWindow(-2 * std::fabs(*t) - 0.1);
  SetDisconCurrentTime(*t);
  // Each start takes the options, the assignment mode, the first
  // classification and the Jacobian mode afresh: a later run must not
  // inherit an earlier one's.
  if (!w.optionsTaken || start == 1) {
    w.optionsTaken = 1;
    w.options = flags;
    SetDasslAssignmentMode(mode);
    w.firstClassification = 1;
    w.unflaggedImplicit = 0;
    w.fullEvaluation = -1;
  }
  ClearAssignFlag();

  int flag = 1;
  // When repeated evaluations with flags 1, 0 and 1 leave the model's variables unchanged, a
  // re-initialisation needs no continuation: adding the residual makes the explicit derivatives
  // consistent.
  if (w.startMode == 0) {
    SaveVariables(sys);
    Evaluate(c, w.r.data(), 1, &flag);
    Evaluate(c, w.r.data(), 0, &flag);
    Evaluate(c, w.r.data(), 1, &flag);
    if (!VariablesChanged(sys)) {
      for (int i = 0; i < c.nexp; ++i) yprime[i] += w.r[i];
      FinishConsistentInit(sys, *t, y, yprime, w.r.data());
      *result = 0;
      w.startMode = 0;
      return;
    }
  } else {
    std::fill(yprime, yprime + n, 0.0);
    Evaluate(c, w.r.data(), 0, &flag);
  }

  k.tau = (w.options & kRegulariseAll) ? 1.0 : -1.0;
  int unflagged = Classify(c, k, implicitFlags);
  for (int i = 0; i < n; ++i)
    if (w.classes[i] == kInitFree) yprime[i] = 0;
  if (k.request == -1 || k.tau <= 0) k.tau = 1;
  // This comes before SaveUnknowns because it alters held derivatives, which are Newton unknowns;
  // zold would otherwise anchor the first step to stale ones.
  AbsorbHeldExplicit(c);
  SaveUnknowns(c);
  Weights(c);

  bool converged = false;
  bool negligible = false;
  bool failed = false;
  for (int outer = 1; outer <= kMaxOuterIterations && !sys->interruptFlag && !failed; ++outer) {
    k.s = k.sprev + k.tau;
    k.smallestTau = std::min(k.smallestTau, k.tau);
    if (!(w.options & kLockNonPropagating) && w.emptyColumn && outer > 1000 && k.successesSinceDiscon > 100 &&
        k.tau < 1e6) {
      Err("\n\tConvergence is very slow. The run will continue\n");
      Err("\twith non-propagating states locked.\n");
      w.options |= kLockNonPropagating;
      k.request = -1;
    }
    const PseudoStep step = Newton(c, k, outer);
    if (step == PseudoStep::kNegligible) {
      converged = negligible = true;
      break;
    }
    if (step == PseudoStep::kFailed) {
      ++*failureCount;
      k.s = k.sprev;
      k.request = -1;
      k.firstIterationDiscons = 0;
      // A tau that never worked is cut hard, by 10 and then by 1000 each time: 1, 0.1, 1e-4, 1e-7.
      // The fifth failure in a row also regularises every class, and more than 50 end the run.
      if (k.successesAtTau == 0) {
        ++k.consecutiveFailures;
        if (k.consecutiveFailures > 50) {
          failed = true;
          break;
        }
        if (k.consecutiveFailures == 5 && !(w.options & kRegulariseAll)) w.options |= kRegulariseAll;
        if (outer == 1 && k.tau > 1) {
          k.tau = 1;
          k.consecutiveFailures = 0;
        } else {
          k.tau /= k.consecutiveFailures == 1 ? 10.0 : 1000.0;
        }
      } else {
        // A tau that had worked is lowered more gently once at least four easy steps succeeded
        // with it.
        k.tau /= k.quickSuccesses < 4 ? 10.0 : 2.0;
        k.consecutiveFailures = 0;
      }
      k.successesAtTau = 0;
      k.quickSuccesses = 0;
      RestoreUnknowns(c);
      Weights(c);
      continue;
    }

    if (report && (outer - 1) % 100 == 0) {
      if (!isstabrun()) {
        int outputFlag = 1;
        if (sys->outputAtTime) sys->outputAtTime(sys, *t, y, yprime, &outputFlag);
        WritePerfStepControlEvent(sys);
      }
    }
    ++bdfCounts[0];
    ++k.successesAtTau;
    ++k.successesSinceDiscon;
    k.consecutiveFailures = 0;
    int check = 2;
    Evaluate(c, w.r.data(), 2, &check);
    if (check == kDisconLinearise || check < kDisconHard) {
      SaveUnknowns(c);
      if (!(w.options & kRegulariseAll) && outer < 10) {
        Evaluate(c, w.r.data(), 0, &flag);
        unflagged = Classify(c, k, implicitFlags);
      }
      // At this pseudo time the term 1 / tau has practically vanished, so the accepted unknowns
      // count as the solution.
      if (outer > 1 && k.s > 1e30) {
        converged = true;
        break;
      }
      const double norm = ddanrm(&n, w.r.data(), w.w.data());
      // Growth of over 1% must persist to matter: ten times in a row force a new matrix, 200 end
      // the run.
      if (norm > 1.01 * k.previousNorm) {
        ++k.growths;
        if (k.growths == 10) k.request = -1;
        if (k.growths >= 200) {
          failed = true;
          break;
        }
      } else {
        k.growths = 0;
      }
      k.previousNorm = norm;
      k.sprev = k.s;
      // tau stays while steps are hard or fewer than 11 easy ones have been counted, but not past
      // 26 successes. A run of easy steps thus raises it at the twelfth success.
      if (((k.newtonCount > k.maxit / 4 && k.newtonCount > 4) || k.quickSuccesses < 11) && k.successesAtTau < 26) {
        if (k.newtonCount > k.maxit / 2) {
          k.request = -1;
          k.quickSuccesses = 0;
        } else {
          ++k.quickSuccesses;
        }
      } else {
        k.tau *= 10;
        k.growths = 0;
        k.quickSuccesses = 0;
        k.successesAtTau = 0;
        if (k.tau < 1e10) k.request = -1;
      }
      continue;
    }

    // A discontinuity: bisect towards it and start the continuation again
    // from there.
    ++*discCount;
    // Counts discontinuities met by the very first step after the last restart; from the second in
    // a row the evaluation below runs with forced assignment.
    k.firstIterationDiscons = k.successesSinceDiscon == 1 ? k.firstIterationDiscons + 1 : 0;
    LocateDiscontinuity(sys, n, *t, y, yprime, w.zold.data(), w.r.data(), check);
    k.s = k.sprev;
    k.request = -1;
    k.successesAtTau = 0;
    k.successesSinceDiscon = 0;
    k.quickSuccesses = 0;
    // With y' at 0 the residual of an explicit state is its model derivative, which
    // AbsorbHeldExplicit then moves into y' for the held ones.
    for (int i = 0; i < c.nexp; ++i) yprime[i] = 0;
    std::fill(w.z.begin(), w.z.begin() + n, 1);
    if (k.firstIterationDiscons > 1) SetAssignForced();
    Evaluate(c, w.r.data(), 0, &flag);
    ClearAssignForced();
    AbsorbHeldExplicit(c);
    SaveUnknowns(c);
    Weights(c);
    unflagged = Classify(c, k, implicitFlags);
  }

  if (!converged) {
    // An interrupted run prints nothing here and leaves result as the caller set it.
    if (!sys->interruptFlag) {
      Err("No good solution obtained for stabilizing/consistent");
      Err(" starting values run.\n");
      *result = 1;
    }
  } else {
    *result = 0;
    if (negligible) ++bdfCounts[0];
    bool warned = false;
    for (int i = 0; i < n; ++i) {
      if (!(std::fabs(y[i]) > kExtremeValue)) continue;
      if (!warned) {
        Err("\n\tExtreme value(s) detected in state variables vector.\n");
        Err("\tConfidence in the results is low.\n");
        warned = true;
      }
      *result = 2;
      Err(FormatC("The following state variable has reached: %e \n", y[i]));
      PrintStateTitle(stderr, i + 1);
    }
    if (w.startMode && isconstartrun() && unflagged && solver) {
      double h = 0.001 * solver->firstInterval;
      const double hmin = 1e-10 * solver->firstInterval;
      const int nonneg = 0;
      const int ntemp = n * n + 1;
      int idid = 1;
      ddaini(sys, matrix, t, y, yprime, w.y1.data(), w.yp1.data(), np, &h, w.w.data(), &idid, w.r.data(), rwork, iwork,
             &hmin, roundoff, &nonneg, &ntemp, rtol, atol);
      // Only the derivatives of implicit algebraic and held unknowns are taken over; the stepped
      // values in y1 are dropped, so y stays as the continuation left it.
      if (idid == 1)
        for (int i = c.nexp; i < n; ++i)
          if (w.classes[i] == kInitAlgebraic || w.classes[i] == kInitHeld) yprime[i] = w.yp1[i];
    }
  }
  w.startMode = 0;
  FinishConsistentInit(sys, *t, y, yprime, w.r.data());
}
