#pragma once
// The process-wide state of the LSODA integrator, shared by the step core
// and the integrator around it (lsoda). One system is integrated at a time.
// The step core is in solvers/stoda.h (stoda, evalfunc, jaclu, the two
// correctors); coefficients, norms, intdy and the history-array operations
// are in solvers/nordsieck.h.
//
// How lsoda drives the step core
// ------------------------------
// Start (istate 1): ResetLsodaCommon() (everything back to its load value but
// the good-step and panic counters), then set
//   uround = GetUnitRoundoff(); tn = t; hmin = 0;
//   maxord = mxordn = 12; mxords = 5; meth = 1; miter = 0;
//   jstart = 0; hu = 0; nqu = 1; mused = 0 (no method used yet);
//   ccmax = 0.3; msbp = 20; mxncf = 20 (maxcor stays 3);
//   mindisc = the run's minimal-discontinuity switch (read by evalfunc);
// fill yh row 0 with y and row 1 with f(t, y), choose h0 (capped by hmax),
// then h = h0 and scale row 1 by h0. Row j of yh starts at yh + j * n (the
// system's 13 * n history array). The first stoda call (jstart 0) sets up
// the coefficients itself.
// Continue with new settings (istate 3): change the settings, jstart = -1.
//
// Each step: StartTimeEventWindow(tn), then
//   stoda(system, matrix, &n, y, yh, ewt, savf, acor, ywork, &told, &hmax,
//         frozen, &flag, &count);
// with flag = 1 on entry, ewt from ewset, matrix the n x n iteration matrix
// (kind from UseSparseStorage), hmax the absolute maximum step (positive),
// frozen the solver record's flags (all 1 after a start) and count the run's
// total step count (read only). On return told is tn at entry; check, in
// this order:
//   panicFailure != 0       the panic limit was reached (istate -8); tn and
//                           yh are those of the last successful step;
//   system->interruptFlag   interrupt (kflag is -4 when a failing step saw it);
//   flag > 2                the step from told to tn was accepted and its
//                           check evaluation reported a discontinuity (3, 4,
//                           5, 6, 8): locate it with intdy and evalfunc;
//   kflag -1 / -2           repeated error-test / corrector failures; tn and
//                           yh are those of the last successful step, flag 1;
//   kflag 0                 success: tn, yh, hu, nqu and mused are updated.
// Statistics read hu, nqu and mused (1 Adams, 2 BDF, 0 none yet) whatever
// the outcome. When meth differs from mused after a successful step, the step
// core switched method: set maxord = mxordn (meth 1) or mxords (meth 2) and
// jstart = -1 before the next call, which then loads the new coefficients.
// Outputs and location: intdy(n, t, 0, yh, dky, &iflag) interpolates the
// state at any t from tn, h and nq; evalfunc() is the model evaluation with
// the minimal discontinuity handling, also for the late-discontinuity
// samples. y, savf, acor and ywork are the caller's n-vectors; acor holds the
// scaled last correction after a successful step.

struct LsodaCommon {
  double tn = 0;      // current time of the history array
  double h = 0;       // next step size
  double hold = 0;    // step size of the last call
  double hu = 0;      // step size of the last successful step
  double hmin = 0;    // minimum step size
  double uround = 0;  // unit roundoff
  int nq = 0;         // current order
  int nqu = 0;        // order of the last successful step
  int meth = 1;       // 1 Adams, 2 BDF
  int mused = 0;      // method of the last successful step (0: none yet)
  int miter = 0;      // 0 functional iteration, 2 Newton with difference Jacobian
  int maxord = 12;    // current maximum order
  int mxordn = 12;    // maximum Adams order
  int mxords = 5;     // maximum BDF order
  int jstart = 0;     // 0 first step, 1 continue, -1 new method or settings, -2 new h
  int kflag = 0;      // 0 success, -1 error test, -2 corrector, -4 interrupt

  double rc = 0;      // h * l0 relative to the last Jacobian
  double el0 = 0;     // l0 of the last Jacobian
  double crate = 0;   // convergence rate estimate
  double rmax = 0;    // largest allowed step ratio
  double conit = 0;   // 0.5 / (nq + 2), with the coefficients
  int ialth = 0;      // steps before the next step or order change
  int ipup = 0;       // Jacobian update request
  int nslp = 0;       // nst at the last Jacobian
  int nst = 0;        // successful steps
  int icount = 0;     // steps until the next method-switch test
  int irflag = 0;     // step size limited by Adams stability
  double pdest = 0, pdlast = 0, pdnorm = 0;  // Lipschitz estimates
  double ratio = 0;   // step advantage needed to switch

  // Method coefficients, 1-based as published: el[1..13], elco[nq][1..13],
  // tesco[nq][1..3], cm1[1..12], cm2[1..5].
  double el[14] = {};
  double elco[13][14] = {};
  double tesco[13][4] = {};
  double cm1[13] = {};
  double cm2[6] = {};

  double ccmax = 0.3;  // change of rc that forces a new Jacobian
  int msbp = 20;       // steps between Jacobians
  int mxncf = 20;      // corrector failures per step
  int maxcor = 3;      // corrector iterations

  int ncf = 0;    // corrector failures in this step
  int ierpj = 0;  // Jacobian failure
  int jcur = 0;   // Jacobian current in this attempt
  int iredo = 0;  // why the step is redone
  int iret = 0;   // where the coefficient reset returns

  int goodSteps = 100;     // stoda returns since the last panic step (kept over restarts)
  int panicCount = 0;      // panics within 1 to 4 returns of the previous (kept over restarts)
  int panicReduction = 0;  // next corrector-failure cut is 0.1 instead of 0.25
  int panicFailure = 0;    // the panic limit was reached in this call

  int mindisc = 0;  // minimal discontinuity handling of the current integration
};

// The one instance of the process.
LsodaCommon& GetLsodaCommon();

// Back to the values at load, except the good-step and panic counters: what
// every start of an integration (istate 1) does. A new run resets them too
// (ResetLsodaForRun, solvers/lsoda/lsoda.h).
void ResetLsodaCommon();
