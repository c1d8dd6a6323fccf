#pragma once
// The iteration matrix PD = dG/dy + CJ dG/dy' of the DASSL corrector, formed
// by differences and factored (ddajac), the solve with its factors (ddaslv),
// and its second form from the linearisation's central differences.
struct GlobalSystem;
struct SparseMatrix;

// All by address as published. DELTA holds G(t, y, yprime) on entry; y and
// yprime are perturbed and restored; E is scratch. IER is 0 when the
// factorisation succeeded, else its info. iwork[3] is MTYPE (2 dense or
// sparse by differences, 5 banded with ML = iwork[0], MU = iwork[1]; 1 and 4,
// a user Jacobian, stop the run). WM and NTEMP are the published banded
// arguments; the band lives in the integrator's own work.
void ddajac(GlobalSystem* sys, SparseMatrix* matrix, const int* neq, const double* t, double* y, double* yprime,
            const double* delta, const double* cj, const double* h, int* ier, const double* wt, double* e, double* wm,
            const int* iwork, const double* roundoff, const int* ntemp);

// delta := PD^-1 delta with the factors of the last ddajac.
void ddaslv(const SparseMatrix* matrix, const int* neq, double* delta, const int* iwork);

// PD from -dG/dy' and dG/dy of the linearisation, factored; IER as above.
void IterationMatrixFromLinearisation(GlobalSystem* sys, SparseMatrix* matrix, const double* t, const int* neq,
                                      const double* cj, double* y, double* yprime, int* ier);
