#pragma once
// Consistent initialisation of implicit systems: values y and derivatives
// y' with G(t, y, y') = 0 by a pseudo-transient continuation (a damped
// Newton iteration on a mixed set of unknowns, regularised by a pseudo time
// step that grows while the iteration succeeds), bisecting towards the
// discontinuities the model reports. A stabilizing run also brings the
// unlocked states to equilibrium; a consistent-start run keeps every state.
#include <cstdint>

struct GlobalSystem;
struct SparseMatrix;
struct DIntegrateSolver;

// All by address except flags, mode and start. nexp explicit states come
// first among the n unknowns; rwork and iwork are the driver's DASSL work
// (iwork[3] is set to 2); solver is the DAE driver's record, of which only
// the first interval is read (null: no derivative estimate); implicitFlags
// may be null. flags: bit 1 lock non-propagating states, 2 advise on locks,
// 4 regularise held and algebraic unknowns; mode the assignment mode; start
// 1 for a start run, 0 for a re-initialisation after a discontinuity.
// result: 0 success, 1 no good solution, 2 success with extreme values.
void myaini(GlobalSystem* sys, SparseMatrix* matrix, const int* nexp, const double* t, double* y, double* yprime,
            const int* n, double* rwork, int* iwork, const double* roundoff, const double* rtol, const double* atol,
            const DIntegrateSolver* solver, int64_t* bdfCounts, const int* implicitFlags, int* failureCount,
            int64_t* discCount, int flags, int* result, int mode, int start);

// Bisects between the previous Newton unknowns zold and the current ones
// towards the discontinuity the check reported with flag.
void LocateDiscontinuity(GlobalSystem* sys, int n, double t, double* y, double* yprime, double* zold, double* r,
                         int flag);

// Clears the stabilizing and consistent-start flags and, unless the system
// is interrupted, evaluates the residual with call flag 0.
void FinishConsistentInit(GlobalSystem* sys, double t, double* y, double* yprime, double* r);

// One damped backward-Euler step of size h from (t, y, yprime) that
// estimates derivatives into y1 and yp1; idid 1, or -12 on failure.
void ddaini(GlobalSystem* sys, SparseMatrix* matrix, const double* t, const double* y, const double* yprime,
            double* y1, double* yp1, const int* n, double* h, double* w, int* idid, double* r, double* rwork,
            int* iwork, const double* hmin, const double* roundoff, const int* nonneg, const int* ntemp,
            const double* rtol, const double* atol);
