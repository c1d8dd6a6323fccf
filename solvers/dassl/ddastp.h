#pragma once
// One step of DASSL (the published DDASTP) with the discontinuity handling
// of the runtime: a check evaluation after each accepted step, the location
// of a discontinuity inside the step by bisection or at a registered time,
// the outputs and analyses due inside the step, statistics and the count of
// consecutive restarts. Also the residual wrapper and the interpolation.
#include <cstdint>

struct GlobalSystem;
struct SparseMatrix;

// All by address. idid on return: 1 a step was taken, or a corrector
// failure left h reduced and X unchanged; 4 a discontinuity was located (y,
// yprime just after it at eventTime; callerEventTime, yEvent, ypEvent just
// before it); -6, -7, -8. nextOutput is the driver's tout, advanced by the
// outputs made here.
void ddastp(GlobalSystem* sys, SparseMatrix* matrix, double* x, double* eventTime, double* y, double* yprime,
            const int* neq, double* h, double* wt, int* info, int* idid, double* phi, double* wm, int* iwork,
            double* alpha, double* beta, double* gamma, double* psi, double* sigma, double* cj, double* cjold,
            double* hold, double* s, const double* hmin, const double* roundoff, int* iphase, int* jcalc, int* k,
            int* kold, int* ns, const int* nonneg, const int* ntemp, double* minStep, double* maxStep,
            int64_t* bdfCounts, const double* cw, const int* implicitFlags, int* z, double* callerEventTime,
            double* yEvent, double* ypEvent, double* nextOutput);

// G(t, y, yprime) into delta through the implicit-residual slot with the
// call flag *flag. In the assignment mode (and unless the flag is 0 or 5)
// the slot evaluates a copy of y with call flag 0, and a check (2) in which
// the model assigned a changed value comes back as 3.
void evalfunc(GlobalSystem* sys, double t, double* y, double* yprime, double* delta, int* flag);

// y and y' at xout from the differences of the last step (from x).
void ddatrp(const double* x, const double* xout, double* yout, double* ypout, const int* neq, const int* kold,
            const double* phi, const double* psi);

// 1-based index of the largest |v[i]| / w[i]; 1 when all are 0.
void FindControllingUnknown(const int* neq, const double* v, const double* w, int* index);

// Linear-model files (and automatic-analysis DAE jobs) at every pending
// linear-analysis time up to t, interpolated from the step that ended at x.
void DoPendingLinearAnalyses(GlobalSystem* sys, const double* x, const double* t, double* y, double* yprime,
                             const int* neq, const int* kold, const double* phi, const double* psi);

// A discontinuity a submodel registered inside the step (a located one)
// that the step passed without reporting: outputs before it, a sample at
// its time, and the check of t; repeated while another lies up to t.
void HandleLateDiscontinuity(GlobalSystem* sys, const double* x, const double* t, const int* neq, const int* kold,
                             double* y, double* yprime, double* delta, const double* phi, const double* psi,
                             double* nextOutput);
