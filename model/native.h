#pragma once
// The routines behind the native exports (include/kiv/native.h). They act on
// the given system and stop the run on fatal errors; the exports add the
// fatal-exit guard and the checks for a missing system.
struct GlobalSystem;

// Run options of a variable-step run on the system's run parameters. A
// maximum step that is not positive stops the run.
void ModelSetRunOptions(GlobalSystem* system, double printInterval, double maxStep, double tolerance, int errorType,
                        int printMode, int disconOutput, int statistics, int runType, int stepLimit);

// 1 when the number of inputs is the system's (the inputs are taken); a
// mismatch stops the run.
int ModelInputs(GlobalSystem* system, int numInputs, const double* inputs);

// The common initialisation of a variable-step run, ending in the start of
// the integrator; 1 success, 0 failure.
int ModelInitializeConditions(GlobalSystem* system, double start, int numOutputs, double* outputs);

// Variable-step initialisation of the current system (created when needed).
int ModelInitModel(double start, double printInterval, double maxStep, double tolerance, int errorType,
                   int printMode, int disconOutput, int statistics, int runType, int stepLimit, int numInputs,
                   int numOutputs, double* inputs, double* outputs);

// Fixed-step initialisation; 0 success, 1 wrong number of inputs, 2 wrong
// number of outputs, 3 a step that is not finite or cannot advance the start
// time.
int ModelSetUpFixedStepSolver(double start, int numInputs, int numOutputs, int explicitFlag, int order, double step,
                              double printInterval);

// Advances a fixed-step run to t with whole steps close to the configured
// one; an interval too short for one such step leaves the time where it is.
// 1 success; 0 (after the message, which stops the run) when the steps would
// not fit an int or cannot advance the time.
int FixedStepAdvance(GlobalSystem* system, double t);

// Advances the system to t and copies its outputs; 1 success, 0 failure.
int ModelOutputs(GlobalSystem* system, double t, int numOutputs, double* outputs);

// One communication step: outputs first, then the inputs (KIVdoAStep), or
// inputs first (KIVdoAStep2, used by the FMI layer).
int ModelDoAStep(GlobalSystem* system, double t, int numInputs, int numOutputs, double* inputs, double* outputs);
int ModelDoAStep2(GlobalSystem* system, double t, int numInputs, int numOutputs, double* inputs, double* outputs);

// Ends the run of the system and frees it; 0 when there is none.
int ModelTerminate(GlobalSystem* system);
