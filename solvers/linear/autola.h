#pragma once
// Automatic linear analysis: while a run goes on, the model is linearised
// at the ".la" times, on a periodic grid and when the integrator stalls; the
// eigenvalues of each state matrix give the fastest eigenfrequency, its
// damping and, for explicit models, the largest stable explicit-Euler step,
// reported through the performance file.
#include <cstdint>
#include <memory>
#include <vector>

struct GlobalSystem;
struct SparseMatrix;

// One analysis.
struct ALAJob {
  int number = 0;
  double time = 0;
  SparseMatrix* matrix = nullptr;  // owned until the eigenvalues exist
  int n = 0;
  std::vector<double> re;  // eigenvalues, kept for the footer only when it lists them
  std::vector<double> im;
  int state = 0;  // 1 created, 2 eigenvalues computed, 3 reported
  double eulerStep = 0;
  double frequency = 0;
  double damping = 0;
  ~ALAJob();
};

// The analysis state of one system (made on first use, freed with it).
struct ALAState {
  int mode = 0;
  int eigenvalueOutput = 0;
  int jobKind = 0;  // of the latest job: 1 explicit, 2 implicit
  int jobCounter = 0;
  double nextTime = 0;  // gridStart + gridIndex * period
  double period = 0;
  int periodicOff = 0;
  double finalTime = 0;
  int instability = 0;
  double minEulerStep = 1e20;
  double maxFrequency = 0;
  int busy = 0;
  double ring[10] = {};
  int64_t callCount = 0;
  int extraLimit = 0;
  int extraDone = 0;
  int hits = 0;
  std::vector<std::unique_ptr<ALAJob>> jobs;
  double gridStart = 0;
  int64_t gridIndex = 0;
};

ALAState* ALA_Create();
void ALA_Free(ALAState* state);

// mode 1 on (with eigenvalue output and period), 0 off; any other mode
// stops the run.
void LASetParam(int mode, int eigenvalueOutput, double period);
void ALA_Init(double t0, double tf);
int ALA_IsActive();
// The extra-analysis trigger, at every iteration-matrix update while the
// periodic analysis is on: 1 when an extra analysis is due at t.
int ALA_CheckStep(double t);
int ALA_IsPeriodicDue(double t);
double ALA_GetNextTime();
void ALA_AdvanceNextTime();
double ALA_GetFinalTime();
int ALA_IsPeriodicOff();
// The DAE start-up brackets its consistent initialisation with these.
void ALA_SetBusy();
void ALA_ClearBusy();
// One analysis at t: type 2 explicit (y the states), type 1 implicit (y and
// yp the unknowns and their derivatives).
void ALA_DoJob(int type, GlobalSystem* system, int nu, double t, double* y, double* yp);
// The eigenvalues of a job (its matrix is released); 0 when LAPACK failed.
int ALA_ExecJob(ALAJob* job);
// The "LA;" line of every job with eigenvalues not yet reported.
void ALA_WriteEvents();
// Forgets the jobs made at or after t (the integration went back to t).
void ALA_DiscardJobsAfter(double t);
void ALA_WriteFooter();
void ALA_OrderList();
