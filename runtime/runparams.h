#pragma once
// Run parameters of a system and the process-wide solver settings.
#include <cstddef>

struct GlobalSystem;

struct RunParameters {
  double startTime = 0;
  double finalTime = 0;
  double printInterval = 0;
  double maxStep = 0;
  double tolerance = 0;
  double fixedStep = 0;
  int order = 0;
  int errorType = 0;
  int printMode = 0;
  int disconOutput = 0;
  int statistics = 0;
  int runType = 0;
  double stabilizingTime = 0;
  int fixedStepFlag = 0;
  int explicitFlag = 0;
  int stepLimitFlag = 0;
  int stabilizingOptions = 0;
  int minimalDisconHandling = 0;
  int outputRequests = 0;
  double absoluteTolerance = 0;
  double relativeTolerance = 0;
  int noResults = 0;
  int ninthInteger = 0;
  double eighthReal = 0;
};

// The step-limit flag adds four times itself to the stabilizing options at
// every initialisation: only a flag whose quadruple an int holds is taken.
constexpr int kStepLimitFlagMin = -536870912;
constexpr int kStepLimitFlagMax = 536870911;
inline bool StepLimitFlagInRange(int flag) { return flag >= kStepLimitFlagMin && flag <= kStepLimitFlagMax; }

RunParameters* CreateRunParameters();
void FreeRunParameters(RunParameters* p);

// Embedded settings: eight reals r0..r7 and ten integers i0..i9. Returns 1,
// or 0 (record untouched) when the order r6 is NaN or outside the int range
// or the step-limit flag i5 is outside its range.
int FillRunParameters(RunParameters* p, const double reals[8], const int integers[10]);
// Two texts: eight reals and ten integers. 1 on success, else 0.
int ParseSolverSettings(RunParameters* p, const char* const* texts, int count);
void SetTolerancesFromErrorType(RunParameters* p);
// Reads eight reals and ten integers from a file. 1 on success; else 0 with
// "Unable to open file %s\n" or "Unable to read file %s\n" in message when
// one is given. The unsized form assumes a buffer large enough for the path
// plus 32 characters; our own callers use the sized one.
int ReadSolverSettingsFile(RunParameters* p, const char* path, char* message);
int ReadSolverSettingsFile(RunParameters* p, const char* path, char* message, size_t messageSize);

// Process-wide solver settings; they keep their values from one run to the
// next within the process.
void setintol(const double* tolerance, const int* type);
int setmaxstep(const double* step);
// Back to the values of a fresh process for the settings that a run's own
// settings reach (the error test, its tolerance, the maximum-step cap and
// the optimized-solver switch of the run type): an FMI instance starts from
// these, not from an earlier instance's run.
void RestoreProcessSolverSettings();
void ClampMaxStep(double* step);
void ComputeTolerances(double* absolute, double* relative, int type);
void GetDefaultTolerances(double* absolute, double* relative, double* maximumStep);
void SetStateErrorTestMode(const double* state, int mode);
int GetIntegratorTolerances(double* absolute, double* relative, int n);
void SetMinDisHanOption(GlobalSystem* system);
void DisableOptimizedSolver();
int IsOptimizedSolverDisabled();
void SetTimeSteppingInitialValue(double h);
double GetTimeSteppingInitialValue();
void SetMaxConsecutiveRestarts(int n);
int GetMaxConsecutiveRestarts();
void SetCommunicationInterval(double h);
double GetCommunicationInterval();
void AlignNextOutputTime(double t, double* interval, double* nextOutputTime, double margin);
void SetStartTime(double t);
double GetStartTime();
void SetFinalTime(double t);
double GetFinalTime();

// Master/slave exchange of run parameters.
struct SlaveRunOptions {
  int useMaster;          // 1: take the master's settings
  int errorType;          // error type + 1
  int option3;
  int option4;            // not used
  int option5;
  int option6;
  int continuation;       // 1: continuation run
  int oldFinalValues;     // 1: use old final values
  int noOptimizedSolver;  // 1: no optimized solver
  int holdInputs;         // 1: hold inputs
  int lastOption;
};
struct SlaveSolverOptions {
  int errorType;
  int option2;
  int option3;
  int option4;
  int option5;
  int option6;
  int runType;
  int lastOption;
};
void SetMasterRunParameters(int errorType, double tolerance, int a, int b, int c, int d, int runType, int e,
                            double interval, double start, double final, double maximumStep);
// local: interval, tolerance, maximum step; result: maximum step, interval,
// tolerance.
void GetSlaveRunParameters(const SlaveRunOptions* in, SlaveSolverOptions* out, const double local[3],
                           double result[3]);
int IsFirstSettingsCall();
