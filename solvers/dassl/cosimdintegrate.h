#pragma once
// The DAE co-simulation driver: starts a DASSL run of an implicit model
// (tolerances, statistics, the consistent initialisation, the first output,
// a linear analysis at the start) and advances it one communication step at
// a time, with outputs at the communication times and, at every located
// discontinuity, its outputs, a consistent re-initialisation and a restart.
#include <cstdint>
#include <vector>

struct GlobalSystem;
struct SparseMatrix;

// The solver record of a system during a DAE run (the system's dsolver).
struct DIntegrateSolver {
  double firstInterval = 0;  // tout - t of the first start: read by the consistent initialisation
  double startTime = 0;
  double nextCommTime = 0;  // DASSL's tout
  double* maxStep = nullptr;
  double* minStep = nullptr;
  int info[15] = {};
  int initFailures = 0;
  int64_t* discCount = nullptr;
  int64_t* bdfCounts = nullptr;
  int64_t* adamsCounts = nullptr;
  double finalTime = 0;
  SparseMatrix* matrix = nullptr;  // owned, neq x neq
  std::vector<double> rwork;       // the 40-element header
  std::vector<double> yEvent, ypEvent;
  std::vector<double> atol, rtol;
  // Beyond the published record: the caller's event time between DASSL
  // calls, a re-initialisation owed by a step that ended at a discontinuity,
  // and the statistics when the system keeps none.
  double eventTime = 0;
  int reinitOwed = 0;
  double reinitTime = 0;
  int64_t ownDiscCount = 0;
  int64_t ownBdfCounts[5] = {};
  int64_t ownAdamsCounts[12] = {};
  double ownMinStep = 0;
  double ownMaxStep = 0;
};

void FreeDIntegrateSolver(DIntegrateSolver* solver);

// Arguments by position: 1 sys, 2 nexp, 3 t, 4 tout, 5 interval, 6 y, 7
// yprime, 8 hmax, 9 neq, 10 iwork (liw elements, at least neq + 20), 11
// roundoff, 12 to 15 not used, 16 outputs at discontinuities, 17 liw, 18
// lrw, 19 not used, 20 flags (consistent-initialisation options), 21 print
// mode (2 suppresses the discontinuity message), 22 assignment mode; then
// for the start 23 implicit flags, for the step 23 consistent run first, 24
// implicit flags and 25 the stop request.
int DIntegrateInit(GlobalSystem* sys, int nexp, double t, double tout, double interval, double* y, double* yprime,
                   double hmax, int neq, int* iwork, double roundoff, int unused12, int unused13, int unused14,
                   int unused15, int outdisc, int liw, int lrw, int unused19, int flags, int printMode,
                   int assignMode, const int* implicitFlags);
// 1 when the step ended normally, 0 after an integration error.
int DIntegrateStep(GlobalSystem* sys, int nexp, double t, double tout, double interval, double* y, double* yprime,
                   double hmax, int neq, int* iwork, double roundoff, int unused12, int unused13, int unused14,
                   int unused15, int outdisc, int liw, int lrw, int unused19, int flags, int printMode,
                   int assignMode, int consistentFirst, const int* implicitFlags, const int* stop);
void DIntegrateFree(GlobalSystem* sys);
int DIntegrateEnd();
// 1e-30 without a record.
double DIntegrateGetNextCommTime(GlobalSystem* sys);
void DIntegrateSetNextCommTime(GlobalSystem* sys, double t);
void DIntegrateSetFinalTime(GlobalSystem* sys, double t);
