/*
 * Advances the solution by one accepted BDF step, then asks the model whether a discontinuity lies
 * in that step. ddastp predicts from the scaled differences in PHI, corrects with ddajac and
 * ddaslv, tests the error, and picks the order and size of the next step. A failed attempt must
 * undo its changes to PHI and PSI before the next one, because both are updated in place. Once the
 * step is accepted, ddatrp supplies the state at any time inside it, which the bisection for a
 * discontinuity, the analyses and the late outputs all use without a new step. Those
 * interpolations overwrite y and yprime, while PHI stays as it was.
 */
#include "solvers/dassl/ddastp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "runtime/cnumbers.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/perffile.h"
#include "runtime/print.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/dassl/ddajac.h"
#include "solvers/dassl/ddassl.h"
#include "runtime/nextnum.h"
#include "solvers/linear/autola.h"
#include "solvers/linear/daelinearise.h"
#include "solvers/linear/lafiles.h"

namespace {

constexpr int kMaxIterations = 4;
// Gives the bounds 0.75 / 1.25 = 0.6 and 1.667 for CJ / CJOLD, outside which the old matrix is
// given up.
constexpr double kRate = 0.25;  // XRATE

// The relative margin before an output time, taken on |x| so that it lies
// below x whatever the sign of x.
constexpr double kOutputMargin = 0.999999999999;
// 2 becomes 1.999999999998 and -2 becomes -2.000000000002; 0 stays 0.
double BelowByMargin(double x) { return x >= 0 ? kOutputMargin * x : x + (1.0 - kOutputMargin) * x; }

// Only these are discontinuities to locate: 5 (linearisation), 7 (merges
// into nothing) and 8 (the smooth end of a communication step, which the
// driver reaches exactly through tstop) are not.
bool IsDiscontinuity(int flag) { return flag == kDisconHard || flag == kDisconSmooth || flag == kDisconTimeHard; }

// The smooth time event of the step's end outranks a state event in the
// merge of one evaluation, so a check that returns it says nothing about
// the branches. The end is checked again without it; the window stays
// closed for the rest of the step, whose later checks (the location, a
// late discontinuity) must not meet it either. The next step opens it.
int CheckWithoutTargetEvent(GlobalSystem* sys, double x, double* y, double* yprime, double* delta) {
  CloseTimeEventWindow();
  int flag = 2;
  evalfunc(sys, x, y, yprime, delta, &flag);
  return flag;
}

// The flag goes in as the kind of evaluation and comes back as what the model reports: a 2 that
// returns as 2 means no discontinuity. Unlike evalfunc, this passes y itself even in the
// assignment mode.
void Residual(GlobalSystem* sys, double t, double* y, double* yprime, double* delta, int flag, int* result) {
  *result = flag;
  sys->residual(sys, t, y, yprime, delta, result);
}

void EmitOutput(GlobalSystem* sys, double t, double* y, double* yprime) {
  int flag = 1;
  if (sys->outputAtTime) sys->outputAtTime(sys, t, y, yprime, &flag);
}

// The automatic analysis' periodic times before t (and not after its final
// time), each with a DAE job on the interpolated state.
void PeriodicAnalysesBefore(GlobalSystem* sys, double x, double t, double* y, double* yprime, int n, int kold,
                            const double* phi, const double* psi) {
  if (!ALA_IsActive() || !ALA_IsPeriodicDue(t)) return;
  for (;;) {
    const double tj = ALA_GetNextTime();
    // Written as a negation so that a NaN time ends the loop. A time equal to t is left for a
    // later call, unlike in DoPendingLinearAnalyses.
    if (!(tj < t) || tj > ALA_GetFinalTime()) break;
    ddatrp(&x, &tj, y, yprime, &n, &kold, phi, psi);
    ALA_DoJob(1, sys, n, tj, y, yprime);
    ALA_AdvanceNextTime();
  }
}

// Both kinds of analysis leave y and yprime at the last time they handled, so a caller that needs
// another time must interpolate again.
void AnalysesUpTo(GlobalSystem* sys, double x, double t, double* y, double* yprime, int n, int kold,
                  const double* phi, const double* psi) {
  if (IsLATimePending()) DoPendingLinearAnalyses(sys, &x, &t, y, yprime, &n, &kold, phi, psi);
  PeriodicAnalysesBefore(sys, x, t, y, yprime, n, kold, phi, psi);
}

}  // namespace

// In the assignment mode the model works on a copy of y, so values it assigns do not reach the
// corrector's iterate. A check (flag 2) during which an assignment was noted comes back as 3;
// otherwise the caller's flag is unchanged.
void evalfunc(GlobalSystem* sys, double t, double* y, double* yprime, double* delta, int* flag) {
  DasslWork& w = GetDasslWork();
  if (!w.assignmentMode || *flag == 0 || *flag == 5) {
    sys->residual(sys, t, y, yprime, delta, flag);
    return;
  }
  const int n = sys->numUnknowns;
  EnsureDasslWork(n);
  std::copy(y, y + std::max(n, 0), w.evalCopy.begin());
  ClearAssignFlag();
  int callFlag = 0;
  sys->residual(sys, t, w.evalCopy.data(), yprime, delta, &callFlag);
  if (GetAssignFlag() && *flag == 2) *flag = 3;
}

// Evaluates the polynomial through the stored differences, and its derivative, at XOUT. At order 1
// with psi[0] = 0.1 and XOUT 0.05 before X, c is -0.5, so the result is the first column minus
// half the second.
void ddatrp(const double* x, const double* xout, double* yout, double* ypout, const int* neq, const int* kold,
            const double* phi, const double* psi) {
  const int n = *neq;
  const double temp1 = *xout - *x;
  for (int i = 0; i < n; ++i) {
    yout[i] = phi[i];
    ypout[i] = 0.0;
  }
  double c = 1.0;
  double d = 0.0;
  double gamma = temp1 / psi[0];
  for (int j = 1; j <= *kold; ++j) {
    // d is the derivative of c and needs the c of the previous term, so it must be updated first.
    d = d * gamma + c / psi[j - 1];
    c = c * gamma;
    // The last pass reads psi[kold], which is why PSI needs a place more than the order.
    gamma = (temp1 + psi[j - 1]) / psi[j];
    const double* col = phi + static_cast<std::ptrdiff_t>(j) * n;
    for (int i = 0; i < n; ++i) {
      yout[i] += c * col[i];
      ypout[i] += d * col[i];
    }
  }
}

// The index is 1-based. The first of equal ratios wins, and 1 is returned when no ratio is above
// 0.
void FindControllingUnknown(const int* neq, const double* v, const double* w, int* index) {
  *index = 1;
  double largest = 0;
  for (int i = 0; i < *neq; ++i) {
    const double r = std::fabs(v[i]) / w[i];
    if (r > largest) {
      largest = r;
      *index = i + 1;
    }
  }
}

void DoPendingLinearAnalyses(GlobalSystem* sys, const double* x, const double* t, double* y, double* yprime,
                             const int* neq, const int* kold, const double* phi, const double* psi) {
  for (;;) {
    const double tl = NextLATime(*t);
    if (!(tl <= *t)) break;
    ddatrp(x, &tl, y, yprime, neq, kold, phi, psi);
    WriteLinearAnalysisFile(sys, *neq, tl, y, yprime);
    if (ALA_IsActive()) ALA_DoJob(1, sys, *neq, tl, y, yprime);
  }
}

// Deals with times the model located inside a step whose end showed no discontinuity. For each
// one, the outputs and analyses due before it come first, then an evaluation at that time, then a
// check back at t, because the evaluation may have changed what the model reports there.
void HandleLateDiscontinuity(GlobalSystem* sys, const double* x, const double* t, const int* neq, const int* kold,
                             double* y, double* yprime, double* delta, const double* phi, const double* psi,
                             double* nextOutput) {
  DasslWork& w = GetDasslWork();
  const int n = *neq;
  for (;;) {
    SetDisconLocated();
    const double tl = GetLocatedDisconTime();
    // With the next output at 1.0, an interval of 0.1 and tl = 1.25, outputs go out at 1.0, 1.1
    // and 1.2, and 1.3 is left as the next one.
    while (BelowByMargin(tl) > *nextOutput) {
      ddatrp(x, nextOutput, y, yprime, neq, kold, phi, psi);
      EmitOutput(sys, *nextOutput, y, yprime);
      const double next = *nextOutput + GetCommunicationInterval();
      // An interval of 0, or one lost in rounding, would repeat the same output without end.
      if (next == *nextOutput) break;
      *nextOutput = next;
    }
    AnalysesUpTo(sys, *x, tl, y, yprime, n, *kold, phi, psi);
    ddatrp(x, &tl, y, yprime, neq, kold, phi, psi);
    int flag = 1;
    Residual(sys, tl, y, yprime, delta, 1, &flag);
    ClearDisconLocated();

    ddatrp(x, t, y, yprime, neq, kold, phi, psi);
    Residual(sys, *t, y, yprime, delta, 2, &flag);
    if (flag != 2) {
      const DisconState* ds = GetDisconState();
      // A hard time event due exactly at t was expected there and does not count as late.
      const bool timeEventAtT = flag == kDisconTimeHard && ds && ds->timeDisconPending && GetTimeDiscon() == *t;
      if (!timeEventAtT) {
        if (w.lateWarnings == 0) {
          PrintMessage(stderr, "Be careful!\n");
          PrintMessage(stderr, "A discontinuity has been registered too late.\n");
          PrintMessage(stderr, "No discontinuities were registered in the step\n");
          PrintMessage(stderr, "but one was registered after a sample was taken\n");
          PrintMessage(stderr, "%s", FormatC("at time %g\n", tl).c_str());
          PrintMessage(stderr, "This message will only be printed once.\n");
        }
        if (w.lateWarnings < INT_MAX) ++w.lateWarnings;
      }
    }
    // A located time not after tl was sampled already: only a later one
    // needs another pass (else a submodel that keeps its time would loop).
    if (!(IsLocatedDisconIn(tl, *t) && GetLocatedDisconTime() > tl)) break;
  }
}

// Each pass of the main loop is one attempt at a given order and step size. A singular matrix or a
// failed error test is tried again here with a smaller step; a corrector failure returns at once
// with the step undone, and the driver calls again while idid is still 1.
void ddastp(GlobalSystem* sys, SparseMatrix* matrix, double* x, double* eventTime, double* y, double* yprime,
            const int* neq, double* h, double* wt, int* info, int* idid, double* phi, double* wm, int* iwork,
            double* alpha, double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold,
            double* hold, double* s, const double* hmin, const double* roundoff, int* iphase, int* jcalc, int* k,
            int* kold, int* ns, const int* nonneg, const int* ntemp, double* minStep, double* maxStep,
            int64_t* bdfCounts, const double* cw, const int* implicitFlags, int* z, double* callerEventTime,
            double* yEvent, double* ypEvent, double* nextOutput) {
  DasslWork& w = GetDasslWork();
  const int n = *neq;
  EnsureDasslWork(n);
  double* delta = w.delta.data();
  double* e = w.e.data();
  const int maxord = iwork[2];
  // Published 1-based views: PHI(i, j) is column j - 1, ALPHA(j) alpha[j - 1].
  auto col = [&](int j) { return PhiColumn(phi, n, j - 1); };
  auto A = [&](int j) -> double& { return alpha[j - 1]; };
  auto B = [&](int j) -> double& { return beta[j - 1]; };
  auto G = [&](int j) -> double& { return gamma[j - 1]; };
  auto P = [&](int j) -> double& { return psi[j - 1]; };
  auto S = [&](int j) -> double& { return sigma[j - 1]; };

  *idid = 1;
  const double xold = *x;
  int ncf = 0;
  int nsf = 0;
  int nef = 0;
  int ier = 0;
  StartTimeEventWindow(*x);
  // First call after a start: order 1, with a fresh matrix demanded. PSI(1) = h leaves the second
  // column unscaled in the first attempt.
  if (info[0] == 0) {
    iwork[13] = 0;
    iwork[14] = 0;
    *k = 1;
    *kold = 0;
    *hold = 0;
    info[0] = 1;
    P(1) = *h;
    *cjold = 1.0 / *h;
    *cj = *cjold;
    *s = 100;
    *jcalc = -1;
    *iphase = 0;
    *ns = 0;
  }
  w.panicFailure = 0;

  double ck = 0, erk = 0, terk = 0, est = 0, erkm1 = 0, terkm1 = 0, erkm2 = 0, terkm2 = 0;
  int knew = 0;
  int flag = 1;

  for (;;) {
    // Block 2: the coefficients of the step.
    const int kp1 = *k + 1;
    const int kp2 = *k + 2;
    const int km1 = *k - 1;
    // NS counts the steps taken with the same size and order. Once it exceeds k + 1, the
    // coefficients below no longer change and are kept.
    if (*h != *hold || *k != *kold) *ns = 0;
    *ns = std::min(*ns + 1, *kold + 2);
    const int nsp1 = *ns + 1;
    if (kp1 >= *ns) {
      B(1) = 1.0;
      A(1) = 1.0;
      double temp1 = *h;
      G(1) = 0.0;
      S(1) = 1.0;
      // Each old PSI is read into temp2 before it is overwritten. With an old PSI(1) of 0.1 and h
      // = 0.05, BETA(2) is 0.5, PSI(2) is 0.15 and ALPHA(2) is 1/3.
      for (int i = 2; i <= kp1; ++i) {
        const double temp2 = P(i - 1);
        P(i - 1) = temp1;
        B(i) = B(i - 1) * P(i - 1) / temp2;
        temp1 = temp2 + *h;
        A(i) = *h / temp1;
        S(i) = (i - 1) * S(i - 1) * A(i);
        G(i) = G(i - 1) + A(i - 1) / *h;
      }
      P(kp1) = temp1;
    }
    // CJ is the sum of 1/i up to the order, divided by h: at order 2 with h = 0.1 it is 1.5 / 0.1
    // = 15.
    double alphas = 0.0;
    double alpha0 = 0.0;
    for (int i = 1; i <= *k; ++i) {
      alphas -= 1.0 / i;
      alpha0 -= A(i);
    }
    const double cjlast = *cj;
    *cj = -alphas / *h;
    ck = std::fabs(A(kp1) + alphas - alpha0);
    ck = std::max(ck, A(kp1));
    const double lowRatio = (1.0 - kRate) / (1.0 + kRate);
    const double highRatio = 1.0 / lowRatio;
    // Doubling h at order 1 halves CJ, and 0.5 is below 0.6, so the matrix is renewed; a cut of h
    // to 0.9 gives 1.11 and keeps it.
    if (*cj / *cjold < lowRatio || *cj / *cjold > highRatio) *jcalc = -1;
    // The convergence estimate belongs to the old CJ. With 100 in its place, a first correction
    // passes only if it is very small.
    if (*cj != cjlast) *s = 100;
    // Rescales the older differences to the new step in place; a failed attempt has to divide them
    // by the same factors.
    if (kp1 >= nsp1)
      for (int j = nsp1; j <= kp1; ++j) {
        double* c = col(j);
        for (int i = 0; i < n; ++i) c[i] *= B(j);
      }
    *x = *x + *h;

    // Block 3: predict, then the corrector.
    bool convergenceFailed = false;
    bool matrixFailed = false;
    // Runs at most twice: jcalc is 0 after a fresh matrix, and a retry is asked for only when it
    // is not 0.
    for (;;) {
      for (int i = 0; i < n; ++i) {
        y[i] = col(1)[i];
        yprime[i] = 0.0;
      }
      for (int j = 2; j <= kp1; ++j) {
        const double* c = col(j);
        for (int i = 0; i < n; ++i) {
          y[i] += c[i];
          yprime[i] += G(j) * c[i];
        }
      }
      const double pnorm = ddanrm(neq, y, cw);

      ++iwork[11];
      SetDisconCurrentTime(*x);
      // Marks just the evaluation at the predicted state as the first one; the corrector's later
      // evaluations run without the mark.
      SetFirstEvalFlag();
      flag = 1;
      evalfunc(sys, *x, y, yprime, delta, &flag);
      ClearFirstEvalFlag();

      if (*jcalc == -1) {
        ++iwork[12];
        *jcalc = 0;
        ddajac(sys, matrix, neq, x, y, yprime, delta, cj, h, &ier, wt, e, wm, iwork, roundoff, ntemp);
        *cjold = *cj;
        *s = 100;
        if (ier != 0) {
          matrixFailed = true;
          break;
        }
        nsf = 0;
        // This job uses the predicted state of a step that may still fail, in which case the
        // failure branch discards it.
        if (ALA_IsActive() && (ALA_IsPeriodicOff() || ALA_CheckStep(*x)))
          ALA_DoJob(1, sys, n, *x, y, yprime);
      }

      // ddajac used E as scratch; from here it gathers the total correction to the predicted y, on
      // which the error test rests.
      std::fill(e, e + n, 0.0);
      int m = 0;
      double oldnrm = 0;
      bool converged = false;
      bool retry = false;
      for (;;) {
        // Makes up for a matrix formed with an older CJ: a ratio of 1.5 scales the residual by
        // 0.8, and equal values leave it unchanged.
        const double scale = 2.0 / (1.0 + *cj / *cjold);
        for (int i = 0; i < n; ++i) {
          delta[i] *= scale;
          // Must come before the solve, which replaces the residual in delta by the correction.
          if (z[i] == 1 && delta[i] != 0) z[i] = 0;
        }
        ddaslv(matrix, neq, delta, iwork);
        // A bad number ends the iteration without a retry, so the step counts as a corrector
        // failure.
        if (FindBadNumber(n, delta) || IsBadNumber(*cj)) break;
        for (int i = 0; i < n; ++i) {
          // An equation whose residual has been exactly 0 since the start
          // (or the last located discontinuity) does not move its unknown.
          if (z[i] == 1) delta[i] = 0;
          y[i] -= delta[i];
          e[i] -= delta[i];
          yprime[i] -= *cj * delta[i];
        }
        const double delnrm = ddanrm(neq, delta, cw);
        // A correction this small is at rounding level beside the prediction, and a rate formed
        // from it would mean nothing.
        if (delnrm <= 100.0 * *roundoff * pnorm) {
          converged = true;
          break;
        }
        if (m == 0) {
          oldnrm = delnrm;
        } else {
          // The mean reduction per iteration since the first: a norm falling from 0.4 to 0.1 over
          // m = 2 gives 0.5. S is then 0.5 / 0.5 = 1, the sum of the corrections still to come
          // relative to the latest.
          const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
          if (rate > 0.9) {
            retry = *jcalc != 0;
            break;
          }
          *s = rate / (1.0 - rate);
        }
        if (*s * delnrm <= 0.33) {
          converged = true;
          break;
        }
        ++m;
        if (m >= kMaxIterations) {
          retry = *jcalc != 0;
          break;
        }
        ++iwork[11];
        SetDisconCurrentTime(*x);
        flag = 1;
        evalfunc(sys, *x, y, yprime, delta, &flag);
      }
      if (retry) {
        // Not converged with an old matrix: a fresh one first.
        *jcalc = -1;
        continue;
      }
      if (converged) {
        // The iteration converged, but the model refused the state, so the step is treated as a
        // corrector failure and the reason is kept for the driver's message.
        if (TakePanicStepRequest()) {
          w.panicFailure = 1;
          converged = false;
        } else if (*nonneg) {
          // delta takes the negative part of y. If small, it is moved out through E, from which
          // the history is updated: y = -1e-9 adds 1e-9 to E.
          for (int i = 0; i < n; ++i) delta[i] = std::min(y[i], 0.0);
          if (ddanrm(neq, delta, cw) > 0.33)
            converged = false;
          else
            for (int i = 0; i < n; ++i) e[i] -= delta[i];
        }
      }
      convergenceFailed = !converged;
      break;
    }
    *jcalc = 1;

    bool errorTestFailed = false;
    if (!convergenceFailed && !matrixFailed) {
      // Block 4: error estimates at orders k - 2 to k.
      const double enorm = ddanrmx(neq, e, wt, implicitFlags);
      erk = S(*k + 1) * enorm;
      terk = (*k + 1) * erk;
      est = erk;
      knew = *k;
      if (*k > 1) {
        const double* ck1 = col(kp1);
        // Adding the last difference to E gives the error term one order lower, and the next sum
        // below goes one order lower still.
        for (int i = 0; i < n; ++i) delta[i] = ck1[i] + e[i];
        erkm1 = S(*k) * ddanrmx(neq, delta, wt, implicitFlags);
        terkm1 = *k * erkm1;
        bool lower = false;
        if (*k == 2) {
          lower = terkm1 <= 0.5 * terk;
        } else {
          const double* ckk = col(*k);
          for (int i = 0; i < n; ++i) delta[i] = ckk[i] + delta[i];
          erkm2 = S(*k - 1) * ddanrmx(neq, delta, wt, implicitFlags);
          terkm2 = (*k - 1) * erkm2;
          lower = std::max(terkm1, terkm2) <= terk;
        }
        // The order goes down when the scaled estimates do not grow towards lower orders; at order
        // 2 the lower one must be at most half.
        if (lower) {
          knew = *k - 1;
          est = erkm1;
        }
      }
      // The test uses the constant CK of the variable step, while the estimates above serve the
      // choice of order.
      const double err = ck * enorm;
      errorTestFailed = err > 1.0;
    }

    if (convergenceFailed || matrixFailed || errorTestFailed) {
      // Block 6: the step failed; back to XOLD.
      *iphase = 1;
      if (ALA_IsActive()) ALA_DiscardJobsAfter(xold);
      *x = xold;
      if (kp1 >= nsp1)
        for (int j = nsp1; j <= kp1; ++j) {
          const double r = 1.0 / B(j);
          double* c = col(j);
          for (int i = 0; i < n; ++i) c[i] *= r;
        }
      // Undoes the PSI update and needs the h of the failed attempt, so it comes before any cut.
      // With PSI(2) = 0.15 and h = 0.05, PSI(1) is 0.1 again.
      for (int i = 2; i <= kp1; ++i) P(i - 1) = P(i) - *h;

      if (convergenceFailed || matrixFailed) {
        ++iwork[14];
        if (!matrixFailed) {
          // Give the driver the smaller step. Below hmin it has fallen to
          // zero in the resolution of the time: divided on to 0, it would
          // meet the driver's test t + 1000 h == t first, and the run would
          // end with -11, never with this failure and its panic report.
          ++ncf;
          *h = *h / 10;
          if (*h == 0 || std::fabs(*h) < *hmin) *idid = -7;
          ddatrp(x, x, y, yprime, neq, k, phi, psi);
          return;
        }
        // Three factorisation failures in a row, or a step below hmin, end the run with -8; a
        // successful factorisation resets the count.
        ++nsf;
        *h = *h * 0.25;
        if (nsf >= 3 || std::fabs(*h) < *hmin) {
          *idid = -8;
          ddatrp(x, x, y, yprime, neq, k, phi, psi);
          return;
        }
        continue;
      }
      ++nef;
      ++iwork[13];
      // The first failure trusts the estimate: est = 2 at order 1 gives 0.9 / sqrt(4.0001), about
      // 0.45 of h. The second cuts to a quarter, and later ones also fall back to order 1.
      if (nef == 1) {
        *k = knew;
        const double r = 0.9 * std::pow(2.0 * est + 0.0001, -1.0 / (*k + 1));
        *h = *h * std::max(0.25, std::min(0.9, r));
      } else if (nef == 2) {
        *k = knew;
        *h = 0.25 * *h;
      } else {
        *k = 1;
        *h = 0.25 * *h;
      }
      if (std::fabs(*h) < *hmin) {
        *idid = -6;
        ddatrp(x, x, y, yprime, neq, k, phi, psi);
        return;
      }
      continue;
    }

    // Block 5: the step is accepted.
    int controlling = 1;
    FindControllingUnknown(neq, delta, wt, &controlling);
    CountStateStepControl(sys, controlling);
    *idid = 1;
    ++iwork[10];
    const int kdiff = *k - *kold;
    *kold = *k;
    *hold = *h;
    const int k0 = *k;
    if (knew == km1 || *k == maxord) *iphase = 1;
    // In the starting phase each accepted step raises the order and doubles h; a failure, a
    // lowered order or the maximum order ends the phase.
    if (*iphase == 0) {
      *k = kp1;
      *h = *h * 2.0;
    } else {
      double erkp1 = 0;
      if (knew == km1) {
        *k = km1;
        est = erkm1;
      } else if (!(*k == maxord || kp1 >= *ns || kdiff == 1)) {
        const double* ckp2 = col(kp2);
        for (int i = 0; i < n; ++i) delta[i] = e[i] - ckp2[i];
        erkp1 = (1.0 / (*k + 2)) * ddanrmx(neq, delta, wt, implicitFlags);
        const double terkp1 = (*k + 2) * erkp1;
        if (*k == 1) {
          if (terkp1 < 0.5 * terk) {
            *k = kp1;
            est = erkp1;
          }
        } else if (terkm1 <= std::min(terk, terkp1)) {
          *k = km1;
          est = erkm1;
        } else if (terkp1 < terk && *k != maxord) {
          *k = kp1;
          est = erkp1;
        }
      }
      // The step changes only for a clear gain or loss, which keeps the coefficients and the
      // matrix usable. At order 1, est = 0.001 gives about 21.8 and doubles h, 0.3 gives 1.29 and
      // keeps it, 0.6 gives 0.91 and cuts it to 0.9.
      const double r = std::pow(2.0 * est + 0.0001, -1.0 / (*k + 1));
      if (r >= 2.0)
        *h = 2.0 * *h;
      else if (r <= 1.0)
        *h = *h * std::max(0.5, std::min(0.9, r));
    }
    // The differences for the next step, from the order of this one.
    if (*kold != maxord) std::copy(e, e + n, col(k0 + 2));
    {
      double* c = col(k0 + 1);
      for (int i = 0; i < n; ++i) c[i] += e[i];
    }
    // Runs downwards because each column adds the already updated one above it. The first column
    // thus becomes the predicted y plus E, the new solution.
    for (int j = k0; j >= 1; --j) {
      double* c = col(j);
      const double* c1 = col(j + 1);
      for (int i = 0; i < n; ++i) c[i] += c1[i];
    }
    break;
  }

  // Statistics of the accepted step.
  if (*kold >= 1 && *kold <= 5) ++bdfCounts[*kold - 1];
  int64_t total = 0;
  for (int i = 0; i < 5; ++i) total += bdfCounts[i];
  if ((total - 1) % 1000 == 0) WritePerfStepControlEvent(sys);
  if (total % 1000 == 0) WritePerfDisconEvent(sys);
  if (*hold < *minStep) *minStep = *hold;
  if (*hold > *maxStep) *maxStep = *hold;
  RecordStepSize(sys, *hold);

  // The check evaluation: the model reports the discontinuities it wants.
  // Held at its top: the count only tells the first two steps from later
  // ones, and a long run without discontinuities must keep checking.
  if (w.stepsSinceRestart < INT_MAX) ++w.stepsSinceRestart;
  // The first step after a restart is not checked, so a discontinuity is first looked for in the
  // second.
  if (w.stepsSinceRestart > 1) {
    flag = 2;
    evalfunc(sys, *x, y, yprime, delta, &flag);
    if (flag == kDisconTimeSmooth) flag = CheckWithoutTargetEvent(sys, *x, y, yprime, delta);
  }
  if (flag == kDisconHard || flag == kDisconSmooth) {
    // A discontinuity at the first possible check counts as a consecutive restart. Two in a row
    // force the assignment, and reaching the set maximum stops the run.
    if (w.stepsSinceRestart == 2) {
      ++w.consecutiveRestarts;
      if (w.consecutiveRestarts == 2) {
        SetAssignForced();
      } else if (w.consecutiveRestarts == GetMaxConsecutiveRestarts()) {
        PrintMessage(stderr, "%s", FormatC("\n\nThere have been %d consecutive restarts.\n", w.consecutiveRestarts).c_str());
        PrintDisconMessages(1);
        StopSimulation(1);
      }
    } else {
      ClearAssignForced();
      w.consecutiveRestarts = 0;
    }
    w.stepsSinceRestart = 0;
  }

  if (!IsDiscontinuity(flag)) {
    if (IsLocatedDisconIn(xold, *x))
      HandleLateDiscontinuity(sys, x, x, neq, kold, y, yprime, delta, phi, psi, nextOutput);
    AnalysesUpTo(sys, *x, *x, y, yprime, n, *kold, phi, psi);
    return;
  }

  // Locate the discontinuity inside [XOLD, X].
  if (w.assignmentMode) {
    ddatrp(x, &xold, y, yprime, neq, kold, phi, psi);
    int initFlag = 0;
    Residual(sys, xold, y, yprime, delta, 0, &initFlag);
  }
  double lo = xold;
  double hi = *x;
  bool bisect = true;
  if (flag == kDisconTimeHard) {
    const double td = GetTimeDiscon();
    ddatrp(x, &td, y, yprime, neq, kold, phi, psi);
    // Tests just under the time event whether a discontinuity comes earlier in the step. If not,
    // the event is bracketed by td and the next number above; if so, the bisection looks for it.
    const double below = NextDouble(td, -2 * std::fabs(*x) - 0.1);
    SetDisconCurrentTime(below);
    Residual(sys, below, y, yprime, delta, 2, &flag);
    if (!IsDiscontinuity(flag)) {
      lo = td;
      hi = NextDouble(td, 2 * std::fabs(*x) + 0.1);
      bisect = false;
    }
  }
  // A smooth discontinuity is not searched for: the step's end serves as both sides of it.
  if (bisect && flag == kDisconSmooth) {
    lo = hi = *x;
    bisect = false;
  }
  if (bisect) {
    lo = xold;
    hi = *x;
    // Keeps lo on the side where the check reports nothing and hi where it reports something, and
    // ends when no number is left between them. The divisor puts mid just past the middle:
    // 0.5000025 for 0 and 1.
    for (;;) {
      const double mid = lo + (hi - lo) / 1.99999;
      if (mid <= lo || mid >= hi) break;
      ddatrp(x, &mid, y, yprime, neq, kold, phi, psi);
      Residual(sys, mid, y, yprime, delta, 2, &flag);
      if (flag == 2) {
        lo = mid;
        CountDisconMessage();
      } else {
        hi = mid;
      }
    }
  }
  *eventTime = lo;
  *callerEventTime = lo;
  // The state just before the discontinuity goes to the caller's event arrays. The state at hi is
  // interpolated into y only after the late outputs and analyses, which overwrite y.
  ddatrp(x, &lo, yEvent, ypEvent, neq, kold, phi, psi);
  if (IsLocatedDisconIn(xold, lo))
    HandleLateDiscontinuity(sys, x, &lo, neq, kold, y, yprime, delta, phi, psi, nextOutput);
  AnalysesUpTo(sys, *x, lo, y, yprime, n, *kold, phi, psi);
  ddatrp(x, &hi, y, yprime, neq, kold, phi, psi);
  *eventTime = hi;
  *idid = 4;
  // The integration resumes from hi, so jobs recorded for the rest of the step no longer belong to
  // the solution.
  if (ALA_IsActive()) ALA_DiscardJobsAfter(hi);
}
