/*
 * Drives the integration from t towards tout by calling ddastp until an output time, a stop time,
 * a discontinuity or an error ends the call. A first call checks its input, chooses the initial
 * step and fills the first two columns of the difference history; a continuation takes TN, H and
 * the roundoff back from rwork and may answer from the last step without a new one. Results at
 * requested times are interpolated from that history, so the integrator's own time can lie beyond
 * the t it returns. The history is process-wide, hence a continuation must follow its own earlier
 * call with no other integration in between.
 */
#include "solvers/dassl/ddassl.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/cnumbers.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/print.h"
#include "runtime/realtime.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/dassl/ddastp.h"
#include "runtime/nextnum.h"

namespace {

// Counted from the step number at entry, so each continuation gets the full allowance. The text
// for code -1 spells the number out and has to change with it.
constexpr int kMaxStepsPerCall = 500000;

// rwork header positions. ALPHA to SIGMA take six places each (orders 1 to
// 5 and the k + 1 term), which fills the header up to 40 exactly.
enum RworkIndex {
  kTstop = 0,
  kHmax = 1,
  kH = 2,
  kTn = 3,
  kCj = 4,
  kCjold = 5,
  kHold = 6,
  kS = 7,
  kRoundoff = 8,
  kAlpha = 10,
  kBeta = 16,
  kGamma = 22,
  kPsi = 28,
  kSigma = 34,
};

// iwork positions.
enum IworkIndex {
  kMl = 0,
  kMu = 1,
  kMaxord = 2,
  kMtype = 3,
  kJcalc = 4,
  kIphase = 5,
  kK = 6,
  kKold = 7,
  kNs = 8,
  kNstl = 9,
  kNst = 10,
  kNre = 11,
  kNje = 12,
  kLenpd = 15,
};

// The text goes in as an argument, so a percent sign in it is not read as a format.
void Err(const std::string& text) { PrintMessage(stderr, "%s", text.c_str()); }

void ErrorMessage(int idid, double tn, double h, double tout) {
  switch (idid) {
    case -1:
      Err("\n\nError detected in DASSL\n\n");
      Err(FormatC("At t=%g 500000 steps taken without reaching %g.\n\n", tn, tout));
      break;
    case -2:
      Err("\n\nError detected in DASSL\n\n");
      Err("Too much accuracy requested for precision of machine.\n\n");
      Err("Try again with a increased tolerance.\n\n");
      break;
    case -3:
      Err("\n\nError detected in DASSL\n\n");
      Err(FormatC("At t=%g an invalid number has been generated.\n", tn));
      Err("This is usually the result of an invalid operation like a division by zero.\n\n");
      break;
    case -6:
      Err("\n\nError detected in DASSL\n\n");
      Err(FormatC("At t=%g and step size h=%g the error test has failed repeatedly.\n", tn, h));
      Err("You could try a continuation run with a increased tolerance.\n\n");
      break;
    case -7: {
      // The panic form when the corrector failed on a panic-step request.
      const int panic = TakePanicStepRequest();
      // ddastp asks for the same request right after convergence and notes it in panicFailure, so
      // both places are looked at here.
      if (panic || GetDasslWork().panicFailure) {
        PrintLastDisconMessage(stderr);
        Err(FormatC("at t=%g.\nThe integrator indicates that there is a ", tn));
        Err("problem with panic step reductions.\n\n");
        Err("With Corvane submodels, this normally means that ");
        Err("a value (such as a pressure or temperature) has ");
        Err("reached a physically impossible value.\n\n");
        Err("Try the Cautious option and/or a severe reduction ");
        Err("in the maximum step size. Currently the step size ");
        Err(FormatC("used is %g.\n\n", h));
      } else {
        Err("\n\nError detected in DASSL\n\n");
        Err(FormatC("At t=%g and step size h=%g the corrector has failed to converge repeatedly.\n\n", tn, h));
      }
      break;
    }
    case -8:
      Err("\n\nError detected in DASSL\n\n");
      Err(FormatC("At t=%g and step size h=%g the Jacobian matrix is repeatedly singular\n", tn, h));
      Err("This means the equations being solved are badly conditioned.\n");
      Err("A system of differential algebraic equations is being solved\n");
      Err("and such systems do not always have a solution.\n");
      Err("Check the parameters of the submodels.\n");
      Err("If you have just added a new submodel, check the code.\n\n");
      break;
    case -11:
      Err("\n\nError detected in DASSL\n\n");
      Err(FormatC("At t=%g and step size h=%g the step is\n", tn, h));
      Err(" unacceptably small.\n\n");
      break;
    default:
      Err(FormatC("\n\nIllegal value of itemp=%d\n\n", -idid));
      StopSimulation(1);
  }
}

}  // namespace

// For y = -2, rtol = 1e-3 and atol = 1e-6 the weight is 0.002001. A NaN in y takes the second
// branch and gives a NaN weight, which the callers' test !(wt > 0) catches.
void ddawts(const int* neq, const double* rtol, const double* atol, const double* y, double* wt) {
  for (int i = 0; i < *neq; ++i)
    wt[i] = y[i] >= 0 ? rtol[i] * y[i] + atol[i] : -rtol[i] * y[i] + atol[i];
}

// A result of 1 means that the entries are, in the root mean square, as large as their weights:
// ratios 3 and 4 give sqrt(25 / 2), about 3.54. The weights must not be 0.
double ddanrm(const int* neq, const double* v, const double* w) {
  const int n = *neq;
  if (n <= 0) return 0;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double r = v[i] / w[i];
    sum += r * r;
  }
  return std::sqrt(sum / n);
}

// The mean is taken over the counted unknowns, not over neq: ratios 3 and 4 with the second one
// flagged give 3.
double ddanrmx(const int* neq, const double* v, const double* w, const int* flags) {
  double sum = 0;
  int count = 0;
  for (int i = 0; i < *neq; ++i) {
    if (flags && flags[i]) continue;
    const double r = v[i] / w[i];
    sum += r * r;
    ++count;
  }
  return count ? std::sqrt(sum / count) : 0.0;
}

void ddassl(GlobalSystem* sys, SparseMatrix* matrix, const int* neq, double* t, double* y, double* yprime,
            double* tout, int* info, double* rtol, double* atol, int* idid, double* rwork, const int* lrw, int* iwork,
            const int* liw, double* minStep, double* maxStep, int64_t* bdfCounts, const int* implicitFlags,
            double* eventTime, double* yEvent, double* ypEvent) {
  DasslWork& w = GetDasslWork();
  const int n = *neq;

  // Reports -33 and marks the call as failed. The mark is tested before it is set, so a caller
  // that comes back without clearing info[0] stops the run.
  auto illegal = [&]() {
    *idid = -33;
    if (info[0] == -1) {
      Err("\n\nRepeated illegal input values.\n");
      StopSimulation(1);
    }
    info[0] = -1;
  };

  if (info[0] == 0) {
    w.eventTime = 1e30;
    for (int i = 1; i <= 10; ++i)
      if (info[i] != 0 && info[i] != 1) {
        Err("\n\nSome element of the info vector is 0\n\n");
        illegal();
        return;
      }
    if (n < 1) {
      Err(FormatC("\n\nIllegal value of neq %d\n\n", n));
      illegal();
      return;
    }
    int maxord = 5;
    if (info[8] == 1) {
      maxord = iwork[kMaxord];
      if (maxord < 1 || maxord > 5) {
        Err(FormatC("\n\nIllegal value of maximum order %d\n\n", maxord));
        illegal();
        return;
      }
    }
    iwork[kMaxord] = maxord;
    // 64-bit sizes: neq^2 passes 32 bits from about 46341 unknowns.
    const int64_t n64 = n;
    int64_t lenpd = 0;
    int64_t lenrw = 0;
    int mtype = 2;
    if (info[5] == 0) {
      lenpd = n64 * n64;
      // The size counts maxord + 4 vectors: n = 10 at order 5 needs 40 + 90 + 100 = 230.
      lenrw = 40 + (maxord + 4) * n64 + lenpd;
      mtype = info[4] == 1 ? 1 : 2;
    } else {
      const int ml = iwork[kMl];
      const int mu = iwork[kMu];
      if (ml < 0 || ml >= n) {
        Err(FormatC("\n\nThe value of ml=%d should be between 0 and %d inclusive\n\n", ml, n));
        illegal();
        return;
      }
      if (mu < 0 || mu >= n) {
        Err(FormatC("\n\nThe value of mj=%d should be between 0 and %d inclusive\n\n", mu, n));
        illegal();
        return;
      }
      // The widest band of the largest system passes even 64 bits; any
      // size above what lrw can declare is refused alike.
      if (__builtin_mul_overflow(2 * static_cast<int64_t>(ml) + mu + 1, n64, &lenpd)) lenpd = INT64_MAX / 2;
      if (info[4] == 0) {
        mtype = 5;
        // The last term is the room for the y and y' values saved by the grouped differences. With
        // n = 10 and ml = mu = 1 the sum is 40 + 90 + 40 + 8 = 178.
        lenrw = 40 + (maxord + 4) * n64 + lenpd + 2 * (n64 / (static_cast<int64_t>(ml) + mu + 1) + 1);
      } else {
        mtype = 4;
        lenrw = 40 + (maxord + 4) * n64 + lenpd;
      }
    }
    const int64_t leniw = n64 + 20;
    if (*lrw < lenrw) {
      Err("\n\nNot enough real storage space\n\n");
      illegal();
      return;
    }
    if (*liw < leniw) {
      Err("\n\nNot enough integer storage space\n\n");
      illegal();
      return;
    }
    iwork[kMtype] = mtype;
    iwork[kLenpd] = static_cast<int>(std::min<int64_t>(lenpd, INT_MAX));
    // The size check above makes liw at least 21, so the pending-event mark in the last place
    // cannot fall on a named iwork entry.
    iwork[*liw - 1] = 0;
    // Nothing is integrated and info[0] stays 0, so the next call is again a first call.
    if (*t == *tout) {
      *idid = 3;
      return;
    }
    // Written as a negation so that a NaN is refused too; the tolerance tests below do the same.
    if (info[6] == 1 && !(rwork[kHmax] > 0)) {
      Err(FormatC("\n\nThe value of hmax (%g) is -ve\n\n", rwork[kHmax]));
      illegal();
      return;
    }
    iwork[kNstl] = 0;
    iwork[kNst] = 0;
    iwork[kNre] = 0;
    iwork[kNje] = 0;
    *idid = 1;
  } else if (info[0] == 1) {
    iwork[kNstl] = iwork[kNst];
  } else if (info[0] == -1) {
    // After an illegal input the caller only repeats it.
    if (*idid == -33) {
      illegal();
      return;
    }
    Err("\n\nError detected in DASSL\n\n");
    Err(FormatC("The last step terminated with idid = %d\n", *idid));
    Err("\nRun terminating\n\n");
    StopSimulation(1);
  } else {
    Err("\n\nSome element of the info vector is 0\n\n");
    illegal();
    return;
  }

  for (int i = 0; i < n; ++i) {
    if (!(rtol[i] >= 0)) {
      Err("Value of rtol -ve\n\n");
      illegal();
      return;
    }
    if (!(atol[i] >= 0)) {
      Err("Value of atol -ve\n\n");
      illegal();
      return;
    }
    if (rtol[i] <= 0 && atol[i] <= 0) {
      Err("Values of rtol and atol zero\n\n");
      illegal();
      return;
    }
  }
  // Sizing comes before the pointers are taken, since growing a vector may move it.
  EnsureDasslWork(n);
  // LENPD was capped at INT_MAX above, where adding 1 would overflow.
  const int ntemp = iwork[kLenpd] < INT_MAX ? iwork[kLenpd] + 1 : INT_MAX;
  double* wt = w.wt.data();
  double* cw = w.cw.data();
  double* phi = w.phi.data();
  int* z = w.z.data();
  int& pending = iwork[*liw - 1];
  // TN, H and the roundoff are worked on in the process-wide structure and copied to rwork, from
  // which a continuation reads them.
  double& tn = w.tn;
  double& h = w.h;
  double& roundoff = w.roundoff;

  // With loose tolerances the corrector is held to a tighter measure than the error test: for rtol
  // = 1e-3 and y = 9 the corrector weight is 1e-4, while the error weight is at least 9e-3.
  auto correctorWeights = [&]() {
    for (int i = 0; i < n; ++i)
      cw[i] = (rtol[i] > 1e-5 || atol[i] > 1e-5) ? (std::fabs(y[i]) + 1.0) * 1e-5 : wt[i];
  };
  // Uses the order and step history of the last accepted step, so the time asked for should lie
  // within that step.
  auto interpolate = [&](double at, double* yout, double* ypout) {
    ddatrp(&tn, &at, yout, ypout, neq, &iwork[kKold], phi, &rwork[kPsi]);
  };
  auto normalExit = [&]() {
    rwork[kTn] = tn;
    rwork[kH] = h;
  };
  auto errorExit = [&]() {
    ErrorMessage(*idid, tn, h, *tout);
    info[0] = -1;
    *t = tn;
    rwork[kTn] = tn;
    rwork[kH] = h;
  };
  auto atTout = [&]() {
    interpolate(*tout, y, yprime);
    *t = *tout;
    *idid = 3;
    normalExit();
  };
  // 1 when tstop is reached (the call returns), else h is cut to end at it.
  auto tstopReached = [&]() {
    const double tstop = rwork[kTstop];
    if (std::fabs(tn - tstop) <= 100.0 * roundoff * (std::fabs(tn) + std::fabs(h))) {
      interpolate(tstop, y, yprime);
      *t = tstop;
      *idid = 2;
      normalExit();
      return true;
    }
    // The next step is made to end on tstop: from tn = 0.9 with h = 0.2 and tstop = 1, h becomes
    // 0.1.
    if (tn + h > tstop) {
      h = tstop - tn;
      rwork[kH] = h;
    }
    return false;
  };

  if (info[0] == 1) {
    roundoff = rwork[kRoundoff];
    tn = rwork[kTn];
    h = rwork[kH];
    if (info[6] == 1 && std::fabs(h) > rwork[kHmax]) h = std::copysign(rwork[kHmax], h);
    // An event past the earlier tout was held back and is reported once tout reaches it. A step to
    // 1.5 with an event at 1.3 answers tout = 1.2 first with code 3; a call with tout = 1.4 then
    // returns code 4 at 1.3.
    if (pending == 1 && w.eventTime <= *tout) {
      pending = 0;
      *idid = 4;
      interpolate(w.eventTime, y, yprime);
      interpolate(*eventTime, yEvent, ypEvent);
      *t = w.eventTime;
      normalExit();
      return;
    }
    if (*t == *tout) {
      *idid = 3;
      normalExit();
      return;
    }
    if (!(*t < *tout)) {
      Err(FormatC("\n\nThe value of tout=%g is less than t=%g\n\n", *tout, *t));
      illegal();
      return;
    }
    if (info[3] == 1 && tn > rwork[kTstop]) {
      Err(FormatC("\n\nThe value of info[3]=1 and tstop=%g is less than t=%g\n\n", rwork[kTstop], tn));
      illegal();
      return;
    }
    // In single-step mode the last step may already have passed the t that was returned, so its
    // end, or tout if that comes first, is given without a new step.
    if (info[2] == 1 && tn > *t) {
      if (tn > *tout) {
        atTout();
      } else {
        interpolate(tn, y, yprime);
        *t = tn;
        *idid = 1;
        normalExit();
      }
      return;
    }
    if (info[2] == 0 && tn >= *tout) {
      atTout();
      return;
    }
    if (info[3] == 1 && tstopReached()) return;
  } else {
    tn = *t;
    *idid = 1;
    ddawts(neq, rtol, atol, y, wt);
    for (int i = 0; i < n; ++i)
      if (!(wt[i] > 0)) {
        Err("\n\nSome value of the wt array is zero\n\n");
        illegal();
        return;
      }
    correctorWeights();
    roundoff = GetUnitRoundoff();
    rwork[kRoundoff] = roundoff;
    // An interval this short cannot be told from rounding in t, so it counts as reached and y is
    // left alone.
    if (std::fabs(*tout - *t) < 4 * roundoff * std::max(std::fabs(*t), std::fabs(*tout))) {
      *idid = 3;
      return;
    }
    // The output logic only goes forward: a first call towards an earlier
    // time would step backward and answer by extrapolation.
    if (!(*tout >= *t)) {
      Err(FormatC("\n\nThe value of tout=%g is less than t=%g\n\n", *tout, *t));
      illegal();
      return;
    }
    double h0 = 0;
    if (info[7] == 0) {
      h0 = 0.001 * std::fabs(*tout - *t);
      const double ypnorm = ddanrm(neq, yprime, wt);
      // Limits the first change h0 y' to half a weight. Over an interval of 10, h0 starts at 0.01;
      // with a norm of 200 it drops to 0.5 / 200 = 0.0025.
      if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
      const double direction = *tout - *t;
      h0 = DSign(&h0, &direction);
    } else {
      h0 = rwork[kH];
      if (!(h0 > 0)) {
        Err("\n\nThe value of info[7]=1 and ho=0\n\n");
        illegal();
        return;
      }
    }
    if (info[6] == 1 && std::fabs(h0) > rwork[kHmax]) h0 = std::copysign(rwork[kHmax], h0);
    if (info[3] == 1) {
      const double tstop = rwork[kTstop];
      if (tstop < *t) {
        Err(FormatC("\n\nThe value of info[3]=1 and tstop=%g is less than t=%g\n\n", tstop, *t));
        illegal();
        return;
      }
      if (*t + h0 > tstop) h0 = tstop - *t;
    }
    // An infinite first step (an infinite tout, or a given one) would be
    // divided by 10 for ever without passing below hmin.
    if (!std::isfinite(h0)) {
      Err(FormatC("\n\nThe initial step size h0=%g is not finite\n\n", h0));
      illegal();
      return;
    }
    h = h0;
    rwork[kH] = h0;
    // All unknowns start marked as having a zero residual; ddastp clears a mark at the first
    // residual that is not 0.
    std::fill(z, z + n, 1);
    // Order 1 needs the solution and h0 y' as its history. If ddastp changes the step, it rescales
    // the second column by the ratio of the steps.
    double* phi1 = PhiColumn(phi, n, 1);
    for (int i = 0; i < n; ++i) {
      phi[i] = y[i];
      phi1[i] = h0 * yprime[i];
    }
  }

  for (;;) {
    if (iwork[kNst] - iwork[kNstl] >= kMaxStepsPerCall) {
      *idid = -1;
      errorExit();
      return;
    }
    // The weights follow the first history column, which is the solution at the last accepted
    // point.
    ddawts(neq, rtol, atol, phi, wt);
    bool badWeight = false;
    for (int i = 0; i < n; ++i)
      if (!(wt[i] > 0)) badWeight = true;
    if (badWeight) {
      *idid = -3;
      errorExit();
      return;
    }
    correctorWeights();
    // A value above 1 asks for more digits than rounding leaves. With rtol = 1e-16, atol = 0, y =
    // 1 and a roundoff of 2e-16, r is 200, and the caller's own tolerances are raised by that
    // factor.
    const double r = ddanrm(neq, phi, wt) * 100.0 * roundoff;
    if (r > 1.0) {
      for (int i = 0; i < n; ++i) {
        rtol[i] *= r;
        atol[i] *= r;
      }
      *idid = -2;
      errorExit();
      return;
    }
    const double hmin = 4.0 * roundoff * std::max(std::fabs(tn), std::fabs(*tout));
    if (info[6] == 1 && std::fabs(h) > rwork[kHmax]) h = std::copysign(rwork[kHmax], h);

    ddastp(sys, matrix, &tn, &w.eventTime, y, yprime, neq, &h, wt, info, idid, phi, rwork + 40, iwork,
           &rwork[kAlpha], &rwork[kBeta], &rwork[kGamma], &rwork[kPsi], &rwork[kSigma], &rwork[kCj], &rwork[kCjold],
           &rwork[kHold], &rwork[kS], &hmin, &roundoff, &iwork[kIphase], &iwork[kJcalc], &iwork[kK], &iwork[kKold],
           &iwork[kNs], &info[9], &ntemp, minStep, maxStep, bdfCounts, cw, implicitFlags, z, eventTime, yEvent,
           ypEvent, tout);
    RealTimeSync(tn);

    if (sys->interruptFlag) {
      // An interrupted call keeps its idid, but the -1 makes a further call stop the run unless
      // the caller sets info[0] anew.
      info[0] = -1;
      *t = tn;
      rwork[kTn] = tn;
      rwork[kH] = h;
      return;
    }
    // The step no longer moves the time noticeably. The test comes before the look at idid and
    // replaces whatever code ddastp returned.
    if (tn + 1000.0 * h == tn) *idid = -11;
    if (*idid < 0) {
      errorExit();
      return;
    }
    if (*idid == 4) {
      // The equations may take another branch after a discontinuity, so the zero-residual marks
      // start afresh.
      std::fill(z, z + n, 1);
      if (*tout >= w.eventTime) {
        // The time goes back from the step's end to the event; y and yprime already hold the
        // solution there from ddastp's last interpolation.
        tn = w.eventTime;
        *t = tn;
        normalExit();
        return;
      }
      pending = 1;
    }

    if (info[3] == 0) {
      if (tn < *tout) {
        if (info[2] == 0) continue;
        *t = tn;
        *idid = 1;
        normalExit();
        return;
      }
      atTout();
      return;
    }
    // tout is tested before tstop, so a step that ends on both returns code 3, not 2.
    if (tn >= *tout) {
      atTout();
      return;
    }
    if (tstopReached()) return;
    if (info[2] == 1) {
      *t = tn;
      *idid = 1;
      normalExit();
      return;
    }
  }
}
