#pragma once
// The LSODA co-simulation driver: starts a variable-step run of an explicit
// system and advances it one communication interval at a time, producing
// the outputs due on the way and restarting the integrator after every
// discontinuity.
#include <cstdint>
#include <vector>

struct GlobalSystem;
struct SparseMatrix;

// The driver's record of one system, owned by the system's solver field.
struct IntegrateSolver {
  std::vector<double> correction;  // step core's correction vector, output slot's derivative work
  std::vector<double> derivativeWork;
  std::vector<double> errorWeights;
  std::vector<int> frozen;  // all 1 at every start and restart
  std::vector<double> atol;
  std::vector<double> rtol;
  double unitRoundoff = 0;
  double finalTime = 0;
  SparseMatrix* matrix = nullptr;   // owned iteration matrix, n x n
  std::vector<double> derivatives;  // derivatives at outputs and restarts
  double continuationTime = 0;
  int continuationFlag = 0;  // 1: the last step ended at a smooth target event
  int itol = 0;
  int64_t* discontinuities = nullptr;  // into the run statistics
  int64_t* adamsCounts = nullptr;
  int64_t* bdfCounts = nullptr;
  int stepCount = 0;
  double nextOutputTime = 0;
  double* minStep = nullptr;
  double* maxStep = nullptr;
  int stepLimitCount = 0;  // what lsoda's step limit reads; nothing advances it
  // Where the pointers above point when the system keeps no statistics.
  int64_t ownDiscontinuities = 0;
  int64_t ownAdamsCounts[12] = {};
  int64_t ownBdfCounts[5] = {};
  double ownMinStep = 0;
  double ownMaxStep = 0;
  double timeReached = 0;  // the time of the states when IntegrateStep returned
};

// The release that the system's solver field calls.
void FreeIntegrateSolver(IntegrateSolver* solver);

// Starts the run at t0; returns 1.
int Integrate(GlobalSystem* system, double t0);
// Advances the system from t to tout (the caller sets the system time to
// tout afterwards). 1, or 0 when the integrator failed.
int IntegrateStep(GlobalSystem* system, double t, double tout);
// The (re)start bookkeeping at t.
void IntegrateRestart(GlobalSystem* system, int* itol, int* istate, int64_t* discontinuities, int* frozen, int first,
                      int discontinuityOutput, int n, double t, double* y, double* interval, double* nextOutputTime,
                      double* derivatives, double unitRoundoff, int printMode, int continuationFlag,
                      int targetTimeHard);
// Releases the record and clears the field; 0 for a null system, else 1.
int IntegrateFree(GlobalSystem* system);
// End-of-run hook; returns 1.
int IntegrateEnd(GlobalSystem* system);

// The time the states reached in the last IntegrateStep: the target, or
// less after an interrupt or a failure. 1e-30 without a record.
double IntegrateGetTimeReached(GlobalSystem* system);
// 1e-30 without a record.
double IntegrateGetNextCommTime(GlobalSystem* system);
void IntegrateSetNextCommTime(GlobalSystem* system, double t);
void IntegrateSetFinalTime(GlobalSystem* system, double t);

// The implicit-residual slots of an explicit system: res = f(t, y) - yp over
// the states, through the evaluation slot (with the flag) or the one-column
// slot (with the column).
void DerivativeResidual(GlobalSystem* system, double t, double* y, double* yp, double* res, int* flag);
void DerivativeResidual2(GlobalSystem* system, double t, double* y, double* yp, double* res, int column);
