#pragma once
// The generated model "vorn_FMU_": its sizes, parameter table, embedded
// solver settings, variable labels, the callbacks the integrators reach it
// through, and the initialisation steps the native interface runs.
#include <cstddef>

#include "model/paramtable.h"

struct GlobalSystem;

// Sizes and constants of this model.
constexpr const char* kModelName = "vorn_FMU_";
constexpr int kModelNumStates = 1;
constexpr int kModelNumVariables = 1;
constexpr int kModelNumUnknowns = 1;
constexpr int kModelNumFixedValues = 0;
constexpr int kModelNumInputs = 0;
constexpr int kModelNumOutputs = 1;
constexpr int kModelNumParams = 3;
constexpr int kModelHistoryPerState = 13;
constexpr int kSolverSettingsCount = 2;
constexpr int kVariableInfoCount = 1;
constexpr const char* kModelOutputLabel = "T_vorn";

// Generated data.
extern const char* const ParamDefaultStrings[kModelNumParams];
extern const char* const SolverSettingsStrings[kSolverSettingsCount];
extern const char* VariableInfoList[kVariableInfoCount];

// The model's static stores. They live for the process and start with the
// default values, so parameters read before initialisation give their
// defaults.
ParamTable* GetModelParamTable();
double* GetModelVariables();
double* GetSTEP0RealParams();
int* GetSTEP0SteppedFlag();
// The exit status the termination runs the at-end functions with (0).
int GetModelExitStatus();

// System creation.
GlobalSystem* CreateModelSystem();
GlobalSystem* GetOrCreateModelSystem(const char* name, const char* suffix);

// Model slots.
const char** ModelGetVariableInfo(int* count);
void ModelEvaluate(GlobalSystem* system, double* derivatives, double* states, double time, int* flag);
void ModelEvaluateDerivatives(GlobalSystem* system, double* derivatives, double* states, double time, int column);
// The stop slot: statistics, results, at-end functions, the exit message and
// the release of the system, then the unwinding to the fatal-exit guard.
[[noreturn]] void ModelExit(GlobalSystem* system, int code);

// Initialisation steps, in the order the native initialisation calls them.
int ModelInitialValues(GlobalSystem* system, double* states);
void ModelPreInitHook(GlobalSystem* system);
void ModelPreInitBody(GlobalSystem* system);
int ModelInitParameters(GlobalSystem* system, double* states);
// Adds the model's built-in global parameters (none) and marks the store as
// read. Writes nothing into the message.
int kivAddGlobalParamsFromMemory(GlobalSystem* system, char* message, size_t messageSize);
void ModelInitVariablesHook(GlobalSystem* system, double* states);
void ModelContinuationHook(GlobalSystem* system);
void ModelTerminateHook(GlobalSystem* system);
void ModelInitSubmodels(GlobalSystem* system, double* states);
void ModelResetIntStores();
// Back to the start values of the model description: every parameter takes
// its default again (status 1), the integer stores and variables are cleared.
void ModelRestoreStartValues(GlobalSystem* system);
// The outputs (and variables) the model gives at the start time from the
// values set so far, before the run is initialised.
void ModelStartOutputs(GlobalSystem* system, double start, double* outputs, int numOutputs);

// Input and output labels; each pointer may be null. The lists and texts are
// new (malloc) and the caller releases them.
void ModelGetIOLabels(int* numInputs, int* numOutputs, char*** inputLabels, char*** outputLabels);
