/*
 * Takes one integration step as a state machine: stoda picks an entry stage from jstart, and each
 * stage names its successor until one of them returns. A step predicts the history array in place,
 * iterates the corrector through evalfunc with corrfunc or corrnewton, tests the local error and
 * then folds the correction into the history. Between prediction and acceptance yh holds predicted
 * values, so failure paths retract it before the step is retried or given up. Newton iterations
 * need a matrix factored earlier by jaclu, which is renewed when h times the leading coefficient
 * has drifted or the matrix has grown old. Method, order, step size and failure counts persist
 * between calls in the shared LSODA state, while g_work keeps the scratch vectors and evaluation
 * flags.
 */
#include "solvers/lsoda/stoda.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "runtime/discon.h"
#include "runtime/enabledstates.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "solvers/linalg/linpack.h"
#include "solvers/lsoda/lsoda_common.h"
#include "runtime/nextnum.h"
#include "solvers/lsoda/nordsieck.h"
#include "solvers/linear/autola.h"
#include "solvers/linalg/sparse.h"

namespace {

// Process-wide work areas of the model access; created on first use and
// grown for a larger system.
struct StepCoreWork {
  std::vector<double> evalCopy;  // evalfunc's copy of y
  int evalFlag = 0;              // evalfunc's own flag under minimal discontinuity handling
  std::vector<double> ftem;      // one Jacobian column
  // The first jaclu call settles this and later calls reuse it, so a changed system size or solver
  // setting takes effect only after ResetStepCoreForRun.
  int fullEvaluation = -1;       // -1 undecided; 1 a full evaluation per column, 0 one-column slot
  int jacobianFlag = 1;          // flag of the full Jacobian evaluations
};
StepCoreWork g_work;

// The vector only grows. After a larger system it stays longer than n, so loops must run to n and
// not to size(). A negative n counts as 0.
void EnsureSize(std::vector<double>& v, int n, const char* routine) {
  const size_t need = static_cast<size_t>(std::max(n, 0));
  if (v.size() >= need) return;
  try {
    v.resize(need);
  } catch (const std::bad_alloc&) {
    MemoryError(routine);
  }
}

// The automatic linear analysis after a Jacobian: at every one while its
// periodic analysis is off, else when the step history asks for an extra
// analysis; never after its final time.
void LinearAnalysisAfterJacobian(GlobalSystem* system, int n, double tn, const double* yh, double* ywork,
                                 double* savf) {
  if (!ALA_IsActive()) return;
  if (!ALA_IsPeriodicOff() && !ALA_CheckStep(tn)) return;
  if (tn > ALA_GetFinalTime()) return;
  int iflag = 0;
  // At t = tn the interpolating polynomial reduces to row 0, here the predicted state. It goes
  // into ywork because the corrector still needs y.
  intdy(n, tn, 0, yh, ywork, &iflag);
  ALA_DoJob(2, system, n, tn, ywork, savf);
}
// The step falls back to t: the analyses made from there on are forgotten.
void LinearAnalysisSetBack(double t) {
  if (ALA_IsActive()) ALA_DiscardJobsAfter(t);
}

// kStep makes a prediction; kCorrectorStart restarts the iteration from the prediction already in
// yh. Both end stages return, and kPanicTest can also return directly.
enum class Stage {
  kCoefficientReset,
  kStepSizeCheck,
  kRescale,
  kStep,
  kCorrectorStart,
  kIterate,
  kConverged,
  kPanicTest,
  kAfterAccepted,
  kOrderSelection,
  kErrorTestFailure,
  kCorrectorFailure,
  kEndSuccess,
  kEndFailure,
};

// The step ratio that an error estimate allows, 1 / (a e^x + b).
double StepRatio(double error, double exponent, double a, double b) {
  // The small b keeps the ratio finite for a zero error: with a = 1.2 and b = 0.0000012 it is
  // about 833000, which the caller then limits. An error of exactly 1 gives about 0.83, a slightly
  // smaller step.
  return 1.0 / (a * std::pow(error, exponent) + b);
}
// The growing factors 1.2, 1.3 and 1.4 favour keeping the order, then lowering it, then raising
// it. For error^exponent = 0.5 the three ratios are about 1.67, 1.54 and 1.43.
double RatioSame(double error, double exponent) { return StepRatio(error, exponent, 1.2, 0.0000012); }
double RatioDown(double error, double exponent) { return StepRatio(error, exponent, 1.3, 0.0000013); }
double RatioUp(double error, double exponent) { return StepRatio(error, exponent, 1.4, 0.0000014); }

}  // namespace

void evalfunc(GlobalSystem* system, double* yp, double* y, double t, int* flag) {
  // On this path the model works on the caller's y and flag directly. Below, it gets a copy and a
  // separate flag, so the caller's y is untouched and its flag changes only for a reported
  // discontinuity.
  if (!GetLsodaCommon().mindisc || *flag == 0 || *flag == 5) {
    system->evaluate(system, yp, y, t, flag);
    return;
  }
  const int n = system->numStates;
  EnsureSize(g_work.evalCopy, n, "evalfunc");
  std::copy(y, y + std::max(n, 0), g_work.evalCopy.begin());
  if (*flag == kDisconCheck) {
    // Time events (the communication target among them) are registered
    // only by a check evaluation; minimal handling reduces the location of
    // state events, not these.
    int check = kDisconCheck;
    // Only a time event is taken over from this evaluation. With any other result yp is computed
    // again below with flag 0.
    system->evaluate(system, yp, g_work.evalCopy.data(), t, &check);
    if (check == kDisconTimeHard || check == kDisconTimeSmooth) {
      *flag = check;
      return;
    }
    // The check evaluation had write access to the copy, so it is filled again from y.
    std::copy(y, y + std::max(n, 0), g_work.evalCopy.begin());
  }
  // Cleared after the check evaluation, so that only assignments made by the evaluation below can
  // turn flag 2 into 3.
  ClearAssignFlag();
  // Every evaluation selects its branches afresh; a result flag left by the
  // previous one must not become the next call flag.
  g_work.evalFlag = 0;
  system->evaluate(system, yp, g_work.evalCopy.data(), t, &g_work.evalFlag);
  if (GetAssignFlag() && *flag == 2) {
    *flag = 3;
    RecordDisconMessage(kDisconMsgUnknown, "none", 0);
  }
}

void ResetStepCoreForRun() {
  // A default-constructed object carries the member initialisers, which keeps the load-time values
  // in one place.
  const StepCoreWork atLoad;
  g_work.evalFlag = atLoad.evalFlag;
  g_work.fullEvaluation = atLoad.fullEvaluation;
  g_work.jacobianFlag = atLoad.jacobianFlag;
}

// Each column is the scaled difference -h l0 (f(y + r e_j) - f(y)) / r, and the identity is added
// once the norm has been taken. For f = -100 y, h = 0.01 and l0 = 1 the single entry is 1, pdnorm
// is 1 / 0.01 = 100 and P becomes 2.
void jaclu(GlobalSystem* system, SparseMatrix* matrix, int n, double* y, const double* savf, const double* ewt,
           double tn, double uround, double srur, double el0, double h, double* pdnorm, int* ier) {
  if (g_work.fullEvaluation < 0) g_work.fullEvaluation = (n < 4 || IsOptimizedSolverDisabled()) ? 1 : 0;
  EnsureSize(g_work.ftem, n, "jaclu");
  double* ftem = g_work.ftem.data();
  // A system without a one-column slot gets full evaluations whatever mode was decided.
  const bool full = g_work.fullEvaluation == 1 || !system->evaluateColumn;

  ZeroSparseMatrix(matrix);
  CountJacobianEvaluation(system);
  SetJacobianEvaluation(1);
  const double hl0 = h * el0;
  const double fnormSavf = vmnorm(n, savf, ewt);
  // Lower bound of the increment, scaled to the rounding noise of f. It matters for components
  // near 0, where srur * |yj| vanishes; when f is entirely 0 the value 1 keeps r from being 0 and
  // fac from dividing by it.
  double r0 = 1000.0 * std::fabs(h) * uround * n * fnormSavf;
  if (r0 == 0) r0 = 1;
  for (int j = 0; j < n; ++j) {
    // Starting from savf makes entries that a one-column evaluation leaves alone difference to 0.
    // A disabled state is not evaluated at all, so its column becomes a plain identity column.
    std::copy(savf, savf + n, ftem);
    const double yj = y[j];
    const double r = std::max(srur * std::fabs(yj), r0 / ewt[j]);
    y[j] = yj + r;
    const double fac = -hl0 / r;
    if (full) {
      // A result flag left by the previous column must not become this
      // column's call flag.
      g_work.jacobianFlag = 1;
      system->evaluate(system, ftem, y, tn, &g_work.jacobianFlag);
    } else if (GetStateEnabled(&j)) {
      system->evaluateColumn(system, ftem, y, tn, j);
    }
    for (int i = 0; i < n; ++i) ftem[i] = (ftem[i] - savf[i]) * fac;
    if (matrix->kind == 1)
      IncludeExpandedColumnToSparseMatrix(matrix, ftem, j);
    else
      std::copy(ftem, ftem + n, matrix->dense.begin() + static_cast<std::ptrdiff_t>(j) * n);
    // Putting the saved value back, instead of subtracting r, leaves no rounding error for the
    // next column.
    y[j] = yj;
  }
  SetJacobianEvaluation(0);

  int info = 0;
  // The norm must be taken before the identity is added and before the factors overwrite the
  // matrix; dividing by |hl0| then turns it into the norm of J itself.
  if (matrix->kind == 1) {
    *pdnorm = MatrixNorm(matrix, ewt) / std::fabs(hl0);
    for (int i = 0; i < n; ++i) SetSparseElement(matrix, i, i, GetSparseElement(matrix, i, i) + 1.0);
    SparseLUFactor(matrix, &info);
  } else {
    double* a = matrix->dense.data();
    *pdnorm = fnorm(n, a, ewt) / std::fabs(hl0);
    // In column-major storage the diagonal lies n + 1 apart: indices 0, 4 and 8 for n = 3.
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i) * (static_cast<size_t>(n) + 1)] += 1.0;
    dgefa(a, &n, matrix->perm.data(), &info);
  }
  *ier = info != 0 ? 1 : 0;
}

// Solves P x = h f - (yh[1] + acor) and adds x to acor, so the right-hand side goes to 0 as h f
// approaches yh[1] + acor. During the solve y holds the right-hand side and then x; it becomes the
// state yh[0] + el1 * acor only in the last loop.
double corrnewton(const SparseMatrix* matrix, int n, double* y, const double* yh, const double* savf, double* acor,
                  const double* ewt, int* frozen, double h, double el1) {
  const double* yh0 = yh;
  const double* yh1 = yh + n;
  for (int i = 0; i < n; ++i) {
    // A frozen component stays out of the correction while its derivative is exactly 0. The first
    // nonzero derivative clears the flag, and nothing here sets it again.
    if (savf[i] == 0 && frozen[i]) {
      y[i] = 0;
    } else {
      frozen[i] = 0;
      y[i] = h * savf[i] - (yh1[i] + acor[i]);
    }
  }
  if (matrix->kind == 1)
    SparseLUSolve(matrix, y);
  else
    dgesl(matrix->dense.data(), &n, matrix->perm.data(), y);
  if (FindBadNumber(n, y)) return -1;
  const double del = vmnorm(n, y, ewt);
  for (int i = 0; i < n; ++i) {
    // Coupling in the matrix can give a frozen component a nonzero solution, which is dropped
    // here.
    if (savf[i] == 0 && frozen[i]) y[i] = 0;
    acor[i] += y[i];
    y[i] = yh0[i] + el1 * acor[i];
  }
  return del;
}

// Here the new correction h f - yh[1] replaces acor instead of adding to it. y first holds the
// difference between new and old correction for the norm, then the state.
double corrfunc(int n, double* y, const double* yh, double* savf, double* acor, const double* ewt, int* frozen,
                double h, double el1) {
  const double* yh0 = yh;
  const double* yh1 = yh + n;
  for (int i = 0; i < n; ++i) {
    // For a frozen component savf stays 0, so its correction is 0 and y keeps the predicted value.
    if (!(savf[i] == 0 && frozen[i])) {
      frozen[i] = 0;
      savf[i] = h * savf[i] - yh1[i];
    }
    y[i] = savf[i] - acor[i];
  }
  if (FindBadNumber(n, y)) return -1;
  const double del = vmnorm(n, y, ewt);
  for (int i = 0; i < n; ++i) {
    y[i] = yh0[i] + el1 * savf[i];
    acor[i] = savf[i];
  }
  return del;
}

// On entry jstart is 0 for a first step, -1 when method or parameters changed, -2 when only h may
// have changed; another value continues. A return leaves it at 1, hold at the current h, and yh
// scaled to that h.
void stoda(GlobalSystem* system, SparseMatrix* matrix, const int* neq, double* y, double* yh, double* ewt,
           double* savf, double* acor, double* ywork, double* told, const double* hmaxp, int* frozen, int* flag,
           const int* count) {
  LsodaCommon& s = GetLsodaCommon();
  const double* sm1 = kAdamsStabilityBound;
  const int n = *neq;
  const double hmax = *hmaxp;
  auto row = [&](int j) { return yh + static_cast<size_t>(j) * static_cast<size_t>(n); };

  if (s.nqu == 0) s.nqu = 1;
  *told = s.tn;
  s.ncf = 0;
  s.kflag = 0;
  s.ierpj = 0;
  s.panicFailure = 0;
  s.jcur = 0;
  double delp = 0;
  double del = 0;
  bool nonFinite = false;
  double dsm = 0;
  double pnorm = 0;
  double rh = 0;
  double rhup = 0;
  double rate = 0;
  int m = 0;

  Stage stage;
  // Start at order 1. The large rmax lets a small initial step grow quickly and drops to 10 after
  // the first rescaling that ends an accepted step. With icount 20 a method switch is first
  // considered at the 21st counted step.
  if (s.jstart == 0) {
    s.nq = 1;
    s.ipup = s.miter;
    s.rc = 0;
    s.el0 = 1;
    s.crate = 0.7;
    s.hold = s.h;
    s.ialth = 2;
    s.nslp = 0;
    s.rmax = 10000;
    s.icount = 20;
    s.irflag = 0;
    s.pdest = 0;
    s.pdlast = 0;
    s.ratio = 5;
    // Both calls fill the same tables. Of the BDF set only the error constants cm2 are kept, and
    // the Adams coefficients, loaded last, remain for the steps that follow.
    cfode(2, s.elco, s.tesco);
    for (int i = 1; i <= 5; ++i) s.cm2[i] = s.tesco[i][2] * s.elco[i][i + 1];
    cfode(1, s.elco, s.tesco);
    for (int i = 1; i <= 12; ++i) s.cm1[i] = s.tesco[i][2] * s.elco[i][i + 1];
    s.iret = 3;
    stage = Stage::kCoefficientReset;
  } else if (s.jstart == -1) {
    s.ipup = s.miter;
    // With ialth 1 the next step would select an order from the correction saved in row maxord.
    // With 2 it saves that correction afresh first.
    if (s.ialth == 1) s.ialth = 2;
    // A switch at the end of a step changes meth but not the coefficient tables. They are loaded
    // here, so the call after a switch has to come with jstart -1.
    if (s.meth != s.mused) {
      cfode(s.meth, s.elco, s.tesco);
      s.ialth = s.nq + 1;
      s.iret = 1;
      stage = Stage::kCoefficientReset;
    } else {
      stage = Stage::kStepSizeCheck;
    }
  } else if (s.jstart == -2) {
    stage = Stage::kStepSizeCheck;
  } else {
    stage = Stage::kStep;
  }

  for (;;) {
    switch (stage) {
      case Stage::kCoefficientReset: {
        for (int i = 1; i <= s.nq + 1; ++i) s.el[i] = s.elco[s.nq][i];
        // rc is the ratio of the current h * el0 to the one the matrix was built with, so it must
        // be updated before el0 is overwritten. Going from el0 = 1 to 0.5 halves rc.
        s.rc = s.rc * s.el[1] / s.el0;
        s.el0 = s.el[1];
        s.conit = 0.5 / (s.nq + 2);
        // iret names the way on: 1 checks for a changed h, 2 rescales by the rh already chosen, 3
        // goes straight to the step.
        stage = s.iret == 1 ? Stage::kStepSizeCheck : s.iret == 2 ? Stage::kRescale : Stage::kStep;
        break;
      }

      case Stage::kStepSizeCheck: {
        if (s.h == s.hold) {
          stage = Stage::kStep;
          break;
        }
        // The history is still scaled to hold. With hold = 0.1 and h = 0.05, rh becomes 0.5 and h
        // goes back to 0.1, so that kRescale changes h and the rows together.
        rh = s.h / s.hold;
        s.h = s.hold;
        s.iredo = 3;
        stage = Stage::kRescale;
        break;
      }

      case Stage::kRescale: {
        rh = std::max(rh, s.hmin / std::fabs(s.h));
        rh = std::min(rh, s.rmax);
        if (s.meth == 1) {
          // Stay inside the stability region of the Adams method.
          s.irflag = 0;
          // pdlast estimates the size of the Jacobian, so pdh is the step in units of the
          // stability bound. With a bound of 0.5 and pdh = 0.25, rh is cut to 2. irflag records
          // that stability set the step, which later speaks for BDF.
          const double pdh = std::max(std::fabs(s.h) * s.pdlast, 0.000001);
          if (rh * pdh * 1.00001 >= sm1[s.nq]) {
            rh = sm1[s.nq] / pdh;
            s.irflag = 1;
          }
        }
        // When hmax cuts the step, rh is recomputed so that the rows are scaled by the ratio
        // really used: h = 0.4, rh = 3 and hmax = 1 give rh = 2.5.
        if (s.h * rh <= hmax) {
          s.h = s.h * rh;
        } else {
          rh = hmax / s.h;
          s.h = hmax;
        }
        rescaleyh(n, rh, yh);
        s.rc = s.rc * rh;
        s.ialth = s.nq + 1;
        // iredo is 0 only after an accepted step, whose work is then finished. Values 1 to 3 stand
        // for a corrector failure, an error test failure and a changed h, and the step is still to
        // be taken.
        if (s.iredo == 0) {
          s.rmax = 10;
          stage = Stage::kEndSuccess;
        } else {
          stage = Stage::kStep;
        }
        break;
      }

      case Stage::kStep: {
        // The matrix is renewed when h * el0 has moved too far from its value at the last
        // factorisation, or after msbp steps. With miter 0 ipup stays 0 and no matrix is formed.
        if (std::fabs(s.rc - 1) > s.ccmax) s.ipup = s.miter;
        if (s.nst >= s.nslp + s.msbp) s.ipup = s.miter;
        s.tn = s.tn + s.h;
        // A step below the resolution of tn still moves time forward.
        if (s.tn == *told) s.tn = NextDouble(*told, 2 * std::fabs(*told) + 0.1);
        predictyh(n, yh);
        pnorm = vmnorm(n, yh, ewt);
        stage = Stage::kCorrectorStart;
        break;
      }

      case Stage::kCorrectorStart: {
        m = 0;
        rate = 0;
        del = 0;
        std::copy(yh, yh + n, y);
        SetFirstEvalFlag();
        evalfunc(system, savf, y, s.tn, flag);
        ClearFirstEvalFlag();
        // This follows the evaluation because jaclu takes differences against savf. The new matrix
        // matches the current h * el0, hence rc = 1, and the old convergence rate no longer
        // applies.
        if (s.ipup > 0) {
          s.crate = 0.7;
          s.ipup = 0;
          s.rc = 1;
          s.nslp = s.nst;
          const double srur = std::sqrt(s.uround);
          jaclu(system, matrix, n, y, savf, ewt, s.tn, s.uround, srur, s.el0, s.h, &s.pdnorm, &s.ierpj);
          s.jcur = 1;
          if (s.ierpj != 0) {
            stage = Stage::kCorrectorFailure;
            break;
          }
          LinearAnalysisAfterJacobian(system, n, s.tn, yh, ywork, savf);
        }
        std::fill(acor, acor + n, 0.0);
        stage = Stage::kIterate;
        break;
      }

      case Stage::kIterate: {
        del = s.miter == 0 ? corrfunc(n, y, yh, savf, acor, ewt, frozen, s.h, s.el[1])
                           : corrnewton(matrix, n, y, yh, savf, acor, ewt, frozen, s.h, s.el[1]);
        // A weighted norm cannot be negative, so -1 is unambiguous as the marker for a non-finite
        // change.
        nonFinite = del == -1;
        if (nonFinite) {
          stage = Stage::kPanicTest;
          break;
        }
        if (del <= 100.0 * pnorm * s.uround) {
          stage = Stage::kConverged;
          break;
        }
        // The first Adams iteration is not tested for convergence, so that a second one can supply
        // the rate from which pdest is estimated.
        if (!(m == 0 && s.meth == 1)) {
          if (m > 0) {
            double rm = 1024.0;
            // The cap of 1024 also covers delp = 0 without dividing by it. The smoothed rate keeps
            // at least a fifth of its old value: crate 0.7 with a new ratio of 0.1 gives 0.14.
            if (del <= 1024.0 * delp) rm = del / delp;
            rate = std::max(rate, rm);
            s.crate = std::max(0.2 * s.crate, rm);
          }
          const double dcon = del * std::min(1.0, 1.5 * s.crate) / (s.tesco[s.nq][2] * s.conit);
          if (dcon <= 1.0) {
            // Functional iteration contracts by about |h * el[1]| times the size of the Jacobian,
            // so dividing the rate by that factor estimates the Jacobian without forming it.
            s.pdest = std::max(s.pdest, rate / std::fabs(s.h * s.el[1]));
            if (s.pdest != 0) s.pdlast = s.pdest;
            stage = Stage::kConverged;
            break;
          }
        }
        ++m;
        // Iteration stops after maxcor passes, or from the second pass on once a change is more
        // than twice the one before.
        if (m < s.maxcor && (m < 2 || del <= 2.0 * delp)) {
          delp = del;
          evalfunc(system, savf, y, s.tn, flag);
          break;  // iterate again
        }
        // The retry goes to kCorrectorStart because yh already holds the prediction; kStep would
        // advance tn and predict a second time.
        if (s.miter != 0 && s.jcur != 1) {
          // Retry with a fresh Jacobian before counting a failure.
          s.ipup = s.miter;
          s.jcur = 1;
          stage = Stage::kCorrectorStart;
          break;
        }
        stage = Stage::kCorrectorFailure;
        break;
      }

      case Stage::kConverged: {
        s.jcur = 0;
        int controlling = 1;
        const double acorNorm = vmnormi(n, acor, ewt, &controlling);
        // dsm is the local error relative to the tolerance, and above 1 the step is rejected.
        // After a single iteration acor is just the first change, so del serves as its norm.
        dsm = (m == 0 ? del : acorNorm) / s.tesco[s.nq][2];
        if (dsm > 1.0) {
          stage = Stage::kErrorTestFailure;
          break;
        }
        CountStateStepControl(system, controlling);
        // Check evaluation of the new solution: a submodel reports here the
        // discontinuities it wants to take.
        *flag = 2;
        SetDisconCurrentTime(s.tn);
        evalfunc(system, savf, y, s.tn, flag);
        RecordStepSize(system, s.h);
        stage = Stage::kPanicTest;
        break;
      }

      case Stage::kPanicTest: {
        const int request = TakePanicStepRequest();
        if (request || nonFinite) {
          *flag = 1;
          // goodSteps counts returns since the last panic. One to four mean panics in close
          // succession and raise the count, five or more clear it, and 0, a repeated panic within
          // one step, leaves it as it is.
          if (s.goodSteps >= 1 && s.goodSteps <= 4) {
            ++s.panicCount;
            if (s.panicCount >= 20) {
              // Give the caller the last successful step back.
              s.panicFailure = 1;
              s.tn = *told;
              retractyh(n, yh);
              s.hold = s.h;
              s.jstart = 1;
              return;
            }
          } else if (s.goodSteps >= 5) {
            s.panicCount = 0;
          }
          s.goodSteps = 0;
          s.jcur = 1;
          s.panicReduction = 1;
          stage = Stage::kCorrectorFailure;
          break;
        }
        s.jcur = 0;
        s.kflag = 0;
        s.iredo = 0;
        ++s.nst;
        s.hu = s.h;
        s.nqu = s.nq;
        s.mused = s.meth;
        // Acceptance: every row in use gets its share of the correction, row j with el[j + 1]
        // because el counts from 1.
        for (int j = 0; j <= s.nq; ++j) {
          double* r = row(j);
          const double e = s.el[j + 1];
          for (int i = 0; i < n; ++i) r[i] += e * acor[i];
        }
        if (*flag > 2) {
          // The step ends at the discontinuity: no switch, no order or step
          // change.
          ++s.goodSteps;
          s.hold = s.h;
          s.jstart = 1;
          return;
        }
        *flag = 1;
        stage = Stage::kAfterAccepted;
        break;
      }

      case Stage::kAfterAccepted: {
        --s.icount;
        bool switched = false;
        if (s.icount < 0) {
          if (s.meth == 1) {
            // Adams to BDF, unless the step is capped or a time event is near.
            if (s.nq <= 5 && s.h != hmax && !(1.5 * (3.5 * StepsToNextTimeEvent(s.tn, s.h)) < n)) {
              pnorm = vmnorm(n, yh, ewt);
              double rh2 = 0;
              int nqm2 = 0;
              bool go = false;
              if (dsm <= 100.0 * pnorm * s.uround || s.pdest == 0) {
                // Rounding dominates the estimates: switch when stability
                // limited the step, and every hundredth step anyway.
                if (s.irflag != 0 || *count % 100 == 0) {
                  rh2 = 2.0;
                  nqm2 = std::min(s.nq, s.mxords);
                  go = true;
                }
              } else {
                const double exsm = 1.0 / (s.nq + 1);
                double rh1 = RatioSame(dsm, exsm);
                // Twice the accuracy-limited ratio stands for no stability limit; the bound
                // replaces it only when the Jacobian estimate is large enough to mean something.
                double rh1it = 2.0 * rh1;
                const double pdh = s.pdlast * std::fabs(s.h);
                if (pdh * rh1 > 0.00001) rh1it = sm1[s.nq] / pdh;
                rh1 = std::min(rh1, rh1it);
                if (s.nq <= s.mxords) {
                  // The error constants convert the Adams error into the one BDF would make at the
                  // same order. Above mxords the history row mxords + 1 supplies the estimate
                  // instead.
                  const double dm2 = dsm * (s.cm1[s.nq] / s.cm2[s.nq]);
                  rh2 = RatioSame(dm2, exsm);
                  nqm2 = s.nq;
                } else {
                  nqm2 = s.mxords;
                  const double exm2 = 1.0 / (s.mxords + 1);
                  const double dm2 = vmnorm(n, row(s.mxords + 1), ewt) / s.cm2[s.mxords];
                  rh2 = RatioSame(dm2, exm2);
                }
                // BDF steps cost more, so they must be larger by the factor ratio, initially 5:
                // with rh1 = 0.4 a BDF ratio of 2.5 switches and 1.5 does not.
                go = rh2 >= s.ratio * rh1;
              }
              if (go) {
                rh = rh2;
                s.icount = 20;
                s.meth = 2;
                s.miter = 2;
                s.pdlast = 0;
                s.nq = nqm2;
                switched = true;
              }
            }
          } else {
            // BDF to Adams.
            const double exsm = 1.0 / (s.nq + 1);
            int nqm1;
            double dm1, rh1, exm1;
            if (s.mxordn >= s.nq) {
              nqm1 = s.nq;
              dm1 = dsm * (s.cm2[s.nq] / s.cm1[s.nq]);
              rh1 = RatioSame(dm1, exsm);
              exm1 = exsm;
            } else {
              nqm1 = s.mxordn;
              exm1 = 1.0 / (s.mxordn + 1);
              dm1 = vmnorm(n, row(s.mxordn + 1), ewt) / s.cm1[s.mxordn];
              rh1 = RatioSame(dm1, exm1);
            }
            double rh1it = 2.0 * rh1;
            const double pdh = s.pdnorm * std::fabs(s.h);
            if (pdh * rh1 > 0.00001) rh1it = sm1[nqm1] / pdh;
            rh1 = std::min(rh1, rh1it);
            const double rh2 = RatioSame(dsm, exsm);
            // With ratio 5 this asks only that the Adams step be at least as large as the BDF
            // step, since Adams needs no matrix.
            if (!(rh1 * s.ratio < 5.0 * rh2)) {
              const double alpha = std::max(0.001, rh1);
              // The error expected at the new step size must stand clear of rounding level, or the
              // Adams estimates would be noise.
              dm1 = std::pow(alpha, exm1) * dm1;
              if (!(dm1 <= 1000.0 * s.uround * pnorm)) {
                rh = rh1;
                s.icount = 20;
                s.meth = 1;
                s.miter = 0;
                s.pdlast = 0;
                s.nq = nqm1;
                switched = true;
              }
            }
          }
        }
        if (switched) {
          stage = Stage::kRescale;  // iredo is 0: the step ends there
          break;
        }
        --s.ialth;
        if (s.ialth == 0) {
          rhup = 0;
          if (s.nq < s.maxord) {
            const double* saved = row(s.maxord);
            // The change in acor since the previous step estimates the error one order higher.
            // savf is free as scratch here, the step being accepted.
            for (int i = 0; i < n; ++i) savf[i] = acor[i] - saved[i];
            const double dup = vmnorm(n, savf, ewt) / s.tesco[s.nq][3];
            rhup = RatioUp(dup, 1.0 / (s.nq + 2));
          }
          stage = Stage::kOrderSelection;
          break;
        }
        // While nq is below maxord the last row holds no history, so it stores this correction for
        // the order decision at the next step.
        if (s.ialth == 1 && s.nq < s.maxord) std::copy(acor, acor + n, row(s.maxord));
        stage = Stage::kEndSuccess;
        break;
      }

      // Reached after an accepted step and after a first or second error test failure. In the
      // latter case rhup is 0, so the order cannot rise.
      case Stage::kOrderSelection: {
        double rhsm = RatioSame(dsm, 1.0 / (s.nq + 1));
        double rhdn = 0;
        if (s.nq > 1) {
          const double ddn = vmnorm(n, row(s.nq), ewt) / s.tesco[s.nq][1];
          rhdn = RatioDown(ddn, 1.0 / s.nq);
        }
        double pdh = 0;
        if (s.meth == 1) {
          pdh = std::max(std::fabs(s.h) * s.pdlast, 0.000001);
          if (s.nq < s.maxord) rhup = std::min(rhup, sm1[s.nq + 1] / pdh);
          rhsm = std::min(rhsm, sm1[s.nq] / pdh);
          if (s.nq > 1) rhdn = std::min(rhdn, sm1[s.nq - 1] / pdh);
          s.pdest = 0;
        }
        enum { kKeep, kLower, kRaise } choice;
        if (rhsm >= rhup)
          choice = rhsm >= rhdn ? kKeep : kLower;
        else
          choice = rhup > rhdn ? kRaise : kLower;
        if (choice == kRaise) {
          rh = rhup;
          // A gain below ten percent does not repay the change; order and step are kept and looked
          // at again three steps later.
          if (rh < 1.1) {
            s.ialth = 3;
            stage = Stage::kEndSuccess;
            break;
          }
          // The new history row is built from acor with the coefficients of the old order, so it
          // must come before kCoefficientReset replaces el.
          const double r = s.el[s.nq + 1] / (s.nq + 1);
          double* next = row(s.nq + 1);
          for (int i = 0; i < n; ++i) next[i] = acor[i] * r;
          s.nq = s.nq + 1;
          s.iret = 2;
          stage = Stage::kCoefficientReset;
          break;
        }
        int newq;
        if (choice == kLower) {
          newq = s.nq - 1;
          rh = rhdn;
          // After a failed step a lower order must not bring a larger step with it.
          if (s.kflag < 0 && rh > 1.0) rh = 1.0;
        } else {
          newq = s.nq;
          rh = rhsm;
        }
        // A change is made after a failure, for a gain of at least ten percent, or when an Adams
        // step has reached its stability bound. From the second failure on the ratio is at most
        // 0.2.
        if ((s.meth == 1 && rh * pdh * 1.00001 >= sm1[newq]) || s.kflag != 0 || rh >= 1.1) {
          if (s.kflag <= -2) rh = std::min(rh, 0.2);
          if (newq == s.nq) {
            stage = Stage::kRescale;
          } else {
            s.nq = newq;
            s.iret = 2;
            stage = Stage::kCoefficientReset;
          }
          break;
        }
        s.ialth = 3;
        stage = Stage::kEndSuccess;
        break;
      }

      case Stage::kErrorTestFailure: {
        // kflag counts the failures of this step downwards: -1 and -2 choose a new order and step,
        // -3 to -9 restart at order 1, and -10 gives up.
        --s.kflag;
        s.tn = *told;
        retractyh(n, yh);
        s.rmax = 2.0;
        if (system->interruptFlag) {
          s.kflag = -4;
          stage = Stage::kEndFailure;
          break;
        }
        if (std::fabs(s.h) <= s.hmin * 1.00001) {
          s.kflag = -1;
          stage = Stage::kEndFailure;
          break;
        }
        if (s.kflag > -3) {
          s.iredo = 2;
          rhup = 0;
          stage = Stage::kOrderSelection;
          break;
        }
        if (s.kflag <= -10) {
          s.kflag = -1;
          stage = Stage::kEndFailure;
          break;
        }
        // Repeated failures: restart at order 1 with a tenth of the step.
        rh = std::max(0.1, s.hmin / std::fabs(s.h));
        rh = std::min(rh, hmax / std::fabs(s.h));
        // h is reduced before row 1 is rebuilt, because that row is h times the derivative. The
        // derivative is evaluated afresh at the last accepted state, and the higher rows are
        // dropped with the order.
        s.h = s.h * rh;
        std::copy(yh, yh + n, y);
        evalfunc(system, savf, y, s.tn, flag);
        double* r1 = row(1);
        for (int i = 0; i < n; ++i) r1[i] = s.h * savf[i];
        s.ipup = s.miter;
        s.ialth = 5;
        if (s.nq != 1) {
          s.nq = 1;
          s.iret = 3;
          stage = Stage::kCoefficientReset;
        } else {
          stage = Stage::kStep;
        }
        break;
      }

      case Stage::kCorrectorFailure: {
        ++s.ncf;
        s.rmax = 2.0;
        s.tn = *told;
        retractyh(n, yh);
        // tn has to be back at told first, since it is the time after which analyses are
        // discarded.
        LinearAnalysisSetBack(s.tn);
        if (system->interruptFlag) {
          s.kflag = -4;
          stage = Stage::kEndFailure;
          break;
        }
        if (std::fabs(s.h) <= s.hmin * 1.00001 || s.ncf >= s.mxncf) {
          s.kflag = -2;
          stage = Stage::kEndFailure;
          break;
        }
        // A quarter of the step after an ordinary corrector failure, a tenth after a panic. The
        // panic mark serves one reduction only.
        rh = s.panicReduction ? 0.1 : 0.25;
        s.panicReduction = 0;
        s.ipup = s.miter;
        s.iredo = 1;
        stage = Stage::kRescale;
        break;
      }

      case Stage::kEndSuccess: {
        // This turns acor into the estimated local error. nqu is the order the step was taken
        // with; nq may already be the order of the next one.
        const double r = 1.0 / s.tesco[s.nqu][2];
        for (int i = 0; i < n; ++i) acor[i] *= r;
        s.hold = s.h;
        s.jstart = 1;
        ++s.goodSteps;
        return;
      }

      // tn and yh are already back at the last accepted step. kflag tells the reason: -1 error
      // test, -2 corrector, -4 interrupt.
      case Stage::kEndFailure: {
        // A failed step has no solution to look for discontinuities in.
        *flag = 1;
        s.hold = s.h;
        s.jstart = 1;
        ++s.goodSteps;
        return;
      }
    }
  }
}
