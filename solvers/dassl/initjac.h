#pragma once
// The iteration matrix of the consistent initialisation: M = -dG/dz plus the
// regularisation 1/D of the pseudo step tau, for the mixed vector z of
// values (classes 0 and 1) and derivatives (classes 2 and 3). Formed from
// the linearisation when the unknowns are classified and by differences
// during the iteration; its rank, its condition, the damping of the Newton
// steps and the advice on locks.
struct GlobalSystem;
struct SparseMatrix;

// Evaluates R, classifies the unknowns, tests the rank of M (advising on
// locks when it is short) and leaves M regularised with tau and factored
// when the rank is full (request 0) or request -1. Returns the
// unflagged-implicit mark.
int ClassifyAndTestRank(GlobalSystem* sys, SparseMatrix* matrix, int n, int nexp, double t, double* y,
                        double* yprime, double* r, double* zwork, int* classes, double* d, const int* implicitFlags,
                        double* tau, int* request);
// A := -dG/dy', B := -dG/dy over all unknowns, then AssembleInitMatrix; 0,
// or -1 when a derivative cannot be formed (the caller releases A and B).
int FormMixedJacobian(GlobalSystem* sys, int n, double t, double* y, double* yprime, int* classes, double tau,
                      SparseMatrix* matrix, double* d, SparseMatrix* a, SparseMatrix* b);
void AssembleInitMatrix(int n, int* classes, double tau, double* d, SparseMatrix* m, const SparseMatrix* a,
                        const SparseMatrix* b);
void RegulariseInitMatrix(int n, const int* classes, double tau, SparseMatrix* m, double* d);
// M by differences, regularised and factored with a condition estimate; ier
// 0 or the factorisation's info.
void myjac(GlobalSystem* sys, SparseMatrix* matrix, int n, double t, double* y, double* yprime, double* r, int* ier,
           const double* w, const int* iwork, double roundoff, double tau, const double* zold, int* classes,
           double* d);
// One column of M into out; returns its number of zero elements.
int GetColumnOfJac(GlobalSystem* sys, int n, int column, double del, double t, double* y, double* yprime,
                   const double* r, double* out);
// The rank of the square M (destroyed); perm holds the column order.
int MatrixRank(SparseMatrix* m);
void DoColumnOps(int n, SparseMatrix* m, int k, double* max, int* perm);
// The damping of the Newton steps from the last condition estimate.
void SetNewtonDamping();
void AdviseOnLocks(int n, int rank, double t, double* y, double* yprime, int* classes, double tau, double* d,
                   SparseMatrix* m, const SparseMatrix* a, const SparseMatrix* b);
