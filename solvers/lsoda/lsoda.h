#pragma once
// LSODA for the explicit states of the current system: integrates from t
// toward the next output time with automatic Adams/BDF switching (the step
// itself is stoda, solvers/stoda.h), tests every accepted step for
// discontinuities reported by the model, locates them by bisection on the
// interpolating polynomial and returns there so that the driver can restart.
#include <cstdint>

struct GlobalSystem;
struct SparseMatrix;

// All arguments by address except system, matrix and mindisc.
//   n        number of equations (the system's explicit states)
//   y        in: state at t (istate 1); out: state at the returned t
//   t        in: start time; out: time reached
//   tout     next output time; advanced by the outputs produced here
//   tcrit    last time at which outputs are produced
//   tend     target time of the communication interval
//   itol     1 to 4: whether rtol and atol are scalars or arrays (checks)
//   istate   in: 1 start, 2 continue, 3 continue with new settings;
//            out: 2 success, -1 step limit, -2 too much accuracy, -3 illegal
//            input, -4 error test, -5 corrector, -8 panic steps
//   yh       the 13 x n history array
//   ywork    states interpolated at output times
//   scratch  the step core's correction vector; the output slot's
//            derivative work area
//   ewt      reciprocal error weights; savf derivative work vector
//   adamsCounts[12], bdfCounts[5]  steps per order
//   count    total steps of the run; stepCount  what the 500-steps-per-call
//            limit and the start-of-problem test read
//   minStep, maxStep  smallest and largest step used
//   flag     1 in; out 1, or 4 when a discontinuity was handled
//   interval output interval; outdisc 1: an output at each discontinuity
//   hmax     maximum step (positive); frozen  the step core's frozen flags
//   mindisc  minimal discontinuity handling on (1) or off (0)
//   contFlag out 1 when the call ended at a smooth time event without
//            restart; contTime  where the next call continues from
void lsoda(GlobalSystem* system, SparseMatrix* matrix, const int* n, double* y, double* t, double* tout,
           const double* tcrit, const double* tend, const int* itol, const double* rtol, const double* atol,
           int* istate, double* yh, double* ywork, double* scratch, double* ewt, double* savf, int64_t* adamsCounts,
           int64_t* bdfCounts, int* count, const int* stepCount, double* minStep, double* maxStep, int* flag,
           const double* interval, const int* outdisc, const double* hmax, int* frozen, int mindisc, int* contFlag,
           double* contTime);

// The integrator's process-wide state back to its value at load, as every
// run starts whatever the last one left: the illegal-input, repeated-call and
// consecutive-restart counts, the step core with its panic counters, the
// once-only late-discontinuity warning, the Jacobian mode and the forced
// assignment that repeated restarts switch on. Work vectors stay allocated.
void ResetLsodaForRun();

// ewt[i] = 1 / (rtol[i] |y[i]| + atol[i]), both tolerances per component;
// with tight set neither tolerance exceeds 1e-10. A weight that is not a
// positive finite number stops the run.
void ewset(int n, int itol, const double* rtol, const double* atol, const double* y, double* ewt, int tight);
