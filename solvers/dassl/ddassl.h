#pragma once
// DASSL for G(t, y, y') = 0 on the current system's implicit-residual slot:
// the published variable-order, variable-step BDF driver DDASSL with its
// argument order, info options, work-array layout and idid codes. The step
// is ddastp (solvers/dassl/ddastp.h), the iteration matrix ddajac
// (solvers/dassl/ddajac.h). The vectors DELTA, E, WT and PHI live in the
// integrator's own process-wide work (solvers/dassl/dassl_work.h): rwork is
// only the 40-element header, although lrw is checked against the size the
// published layout would need.
//
// info (0-based): [0] 0 start, 1 continue, -1 set after an error; [2] return
// after every step; [3] never pass tstop = rwork[0]; [4] user Jacobian (not
// available); [5] banded, ML = iwork[0], MU = iwork[1]; [6] hmax = rwork[1];
// [7] first step rwork[2]; [8] maximum order iwork[2]; [9] non-negative
// solution; [1] and [10] accepted, no effect.
// rwork: 0 tstop, 1 hmax, 2 h, 3 TN, 4 CJ, 5 CJOLD, 6 HOLD, 7 S, 8 roundoff,
// 10 ALPHA, 16 BETA, 22 GAMMA, 28 PSI, 34 SIGMA (6 each: a step of order k
// sets entries 1 to k + 1, up to 6 at order 5).
// iwork: 0 ML, 1 MU, 2 MAXORD, 3 MTYPE, 4 JCALC, 5 IPHASE, 6 K, 7 KOLD, 8 NS,
// 9 NSTL, 10 NST, 11 NRE, 12 NJE, 13 error-test failures, 14 convergence
// failures, 15 LENPD; liw - 1 the pending-event mark.
// idid: 1 a step (info[2]), 2 tstop reached, 3 tout reached, 4 a
// discontinuity located (t its time), -1 500,000 steps, -2 tolerances too
// small (scaled up), -3 invalid weight, -6 error test, -7 corrector, -8
// singular matrix, -11 step too small, -33 illegal input.
#include <cstdint>

struct GlobalSystem;
struct SparseMatrix;

void ddassl(GlobalSystem* sys, SparseMatrix* matrix, const int* neq, double* t, double* y, double* yprime,
            double* tout, int* info, double* rtol, double* atol, int* idid, double* rwork, const int* lrw, int* iwork,
            const int* liw, double* minStep, double* maxStep, int64_t* bdfCounts, const int* implicitFlags,
            double* eventTime, double* yEvent, double* ypEvent);

// wt[i] = rtol[i] |y[i]| + atol[i].
void ddawts(const int* neq, const double* rtol, const double* atol, const double* y, double* wt);
// sqrt(sum (v[i] / w[i])^2 / neq).
double ddanrm(const int* neq, const double* v, const double* w);
// The same over the unknowns whose flag is 0 (flags may be null: all 0);
// 0 when every flag is set.
double ddanrmx(const int* neq, const double* v, const double* w, const int* flags);
