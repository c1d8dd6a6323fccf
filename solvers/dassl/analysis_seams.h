#pragma once
// The calls of the DAE integration into the linear analysis: the
// linear-analysis times and linear-model files, the automatic analysis, the
// DAE linearisation and the sparse rank and condition estimate. They are
// gathered here so that they meet the modules that provide them in one
// place.
struct GlobalSystem;
struct SparseMatrix;

namespace dassl_seams {

int IsLATimePending();
double NextLATime(double t);
void WriteLinearAnalysisFile(GlobalSystem* system, int n, double t, double* y, double* yp);

int ALA_IsActive();
int ALA_IsPeriodicOff();
int ALA_CheckStep(double t);
int ALA_IsPeriodicDue(double t);
double ALA_GetNextTime();
void ALA_AdvanceNextTime();
double ALA_GetFinalTime();
void ALA_DoJob(int type, GlobalSystem* system, int n, double t, double* y, double* yp);
void ALA_DiscardJobsAfter(double t);
void ALA_SetBusy();
void ALA_ClearBusy();
void ALA_WriteEvents();

// -dG/dy' and dG/dy over all n unknowns into m; 1 on success, 0 on failure.
int GetLinMatrixDotStates(GlobalSystem* system, int n, int rows, double t, double* y, double* yp, int all,
                          SparseMatrix* m);
int GetLinMatrixStates(GlobalSystem* system, int n, int rows, double t, double* y, double* yp, int all,
                       SparseMatrix* m);

int SparseLURank(SparseMatrix* m);
void SparseCondEstimate(SparseMatrix* m, double* rcond, double* work, int* info);

}  // namespace dassl_seams
