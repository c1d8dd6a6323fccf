#include "solvers/dassl/analysis_seams.h"

#include "solvers/linalg/sparse.h"

// Until the linear analysis is part of the build: no linear-analysis time is
// ever pending, the automatic analysis is off, the linearisation cannot form
// a derivative and the sparse rank and condition tests report a singular
// matrix.
namespace dassl_seams {

int IsLATimePending() { return 0; }
double NextLATime(double /*t*/) { return 1e30; }
void WriteLinearAnalysisFile(GlobalSystem* /*system*/, int /*n*/, double /*t*/, double* /*y*/, double* /*yp*/) {}

int ALA_IsActive() { return 0; }
int ALA_IsPeriodicOff() { return 1; }
int ALA_CheckStep(double /*t*/) { return 0; }
int ALA_IsPeriodicDue(double /*t*/) { return 0; }
double ALA_GetNextTime() { return 1e30; }
void ALA_AdvanceNextTime() {}
double ALA_GetFinalTime() { return 0; }
void ALA_DoJob(int /*type*/, GlobalSystem* /*system*/, int /*n*/, double /*t*/, double* /*y*/, double* /*yp*/) {}
void ALA_DiscardJobsAfter(double /*t*/) {}
void ALA_SetBusy() {}
void ALA_ClearBusy() {}
void ALA_WriteEvents() {}

int GetLinMatrixDotStates(GlobalSystem* /*system*/, int /*n*/, int /*rows*/, double /*t*/, double* /*y*/,
                          double* /*yp*/, int /*all*/, SparseMatrix* /*m*/) {
  return 0;
}
int GetLinMatrixStates(GlobalSystem* /*system*/, int /*n*/, int /*rows*/, double /*t*/, double* /*y*/, double* /*yp*/,
                       int /*all*/, SparseMatrix* /*m*/) {
  return 0;
}

int SparseLURank(SparseMatrix* /*m*/) { return 0; }
void SparseCondEstimate(SparseMatrix* /*m*/, double* rcond, double* /*work*/, int* info) {
  *rcond = 0;
  *info = 1;
}

}  // namespace dassl_seams
