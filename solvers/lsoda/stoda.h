#pragma once
// The LSODA step core: one step of the current method and order with
// prediction, corrector iteration, local error test, order and step-size
// selection and the automatic switch between Adams and BDF methods. The
// shared integrator state and the way lsoda drives this are described in
// solvers/lsoda_common.h; coefficients, norms and the history-array
// operations are in solvers/nordsieck.h.

struct GlobalSystem;
struct SparseMatrix;

// One step from tn. matrix is the n x n iteration matrix (dense or sparse
// kind); y, savf, acor and ywork are work vectors of n doubles; yh is the
// 13 * n history array; frozen holds the n frozen-component flags; count is
// the driver's total step count. On return told is tn at entry, kflag and the
// panic failure flag of the shared state report the outcome, and flag is 1,
// or above 2 when the check evaluation of the accepted step reported a
// discontinuity.
void stoda(GlobalSystem* system, SparseMatrix* matrix, const int* n, double* y, double* yh, double* ewt,
           double* savf, double* acor, double* ywork, double* told, const double* hmax, int* frozen, int* flag,
           const int* count);

// The model's derivatives yp at (t, y) through the system's evaluation slot,
// with the minimal discontinuity handling of the current integration: then y
// is evaluated through a copy, and a check evaluation (flag 2) in which a
// submodel assigned a changed discrete value comes back as a hard
// discontinuity (flag 3).
void evalfunc(GlobalSystem* system, double* yp, double* y, double t, int* flag);

// The model-access state back to its value at load for a new run: the
// Jacobian mode is decided again (the run's solver setting may differ) and
// the evaluation flags start afresh. The work vectors stay allocated.
void ResetStepCoreForRun();

// Forms P = I - h l0 J with J by forward differences around (tn, y), where
// savf = f(tn, y), factors it in place and sets pdnorm; ier 0 on success, 1
// when the factorisation met a zero pivot. y is restored on return.
void jaclu(GlobalSystem* system, SparseMatrix* matrix, int n, double* y, const double* savf, const double* ewt,
           double tn, double uround, double srur, double el0, double h, double* pdnorm, int* ier);

// One chord-Newton corrector iteration with the factors of jaclu. Returns
// the weighted norm of the change, or -1 when it is not finite (then acor is
// left as it was).
double corrnewton(const SparseMatrix* matrix, int n, double* y, const double* yh, const double* savf, double* acor,
                  const double* ewt, int* frozen, double h, double el1);
// One functional corrector iteration; savf holds f and becomes h f - yh[1].
// Returns the weighted norm of the change, or -1 when it is not finite.
double corrfunc(int n, double* y, const double* yh, double* savf, double* acor, const double* ewt, int* frozen,
                double h, double el1);
