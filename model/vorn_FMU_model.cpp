#include "model/vorn_FMU_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "model/step0.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/cputime.h"
#include "runtime/discon.h"
#include "runtime/enabledstates.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "solvers/linear/linearize.h"

const char* const ParamDefaultStrings[kModelNumParams] = {
    "0.00000000000000e+00",  // STEP0 value before the step
    "2.00000000000000e+03",  // STEP0 value after the step
    "2.00000000000000e+00",  // STEP0 step time in s
};

const char* const SolverSettingsStrings[kSolverSettingsCount] = {
    "0 10 0.01 1e+30 1e-07 0.001 1 0.1",
    "0 0 0 0 8 0 0 0 0 0",
};

const char* VariableInfoList[kVariableInfoCount] = {
    "1 STEP0 instance 1 step output Param_Id=4 Data_Path=out@step",
};

namespace {

const char* const kInstanceNames[1] = {"STEP0 instance 1"};

// The model's process-wide stores. Everything here is constant-initialised:
// the library has no start-up code, and the parameters hold their defaults
// from the moment it is loaded.
struct ModelStores {
  double variables[kModelNumVariables];
  double step0RealParams[kStep0RealParamCount];
  int step0Stepped;
  int exitStatus;
  int* flagAtCall;   // the discontinuity state's fields, fetched at every
  int* mergedFlag;   // first evaluation
  ParamDescriptor descriptors[kModelNumParams];
  ParamTable table;
};

ModelStores g_model = {
    {0.0},
    {0.0, 2000.0, 2.0},
    0,
    0,
    nullptr,
    nullptr,
    {
        {kParamReal, kParamTakeDefault, 0, -1, 0, 0},
        {kParamReal, kParamTakeDefault, 1, -1, 0, 0},
        {kParamReal, kParamTakeDefault, 2, -1, 0, 0},
    },
    {
        g_model.descriptors, kModelNumParams,
        nullptr, 0,
        g_model.step0RealParams, kStep0RealParamCount,
        nullptr, 0,
        nullptr, 0,  // variables, states and fixed values: linked at creation
        nullptr, 0,
        nullptr, 0,
        kInstanceNames,
    },
};

constexpr int kMessageSize = 1024;

// A linearisation evaluation (flag 5) applies the linearisation's pending
// perturbation once the control's submodel has computed it.
void ApplyPendingLinearisationPerturbation(int* flag) { LAApplyPendingPerturbation(flag); }

// The per-submodel merge of the evaluation's discontinuity flag.
void MergeSubmodelFlag(int* flag, int* merged, int* callFlag, const char* name, int instance, int* marker) {
  if (*merged < 3) *merged = GetDisconFlag();
  if (*flag == 5) ApplyPendingLinearisationPerturbation(flag);
  else if (*callFlag != 5) ProcessSubmodelDisconFlag(flag, merged, callFlag, name, instance, marker);
}

void WriteDisconFlags(int value) {
  if (g_model.flagAtCall) *g_model.flagAtCall = value;
  if (g_model.mergedFlag) *g_model.mergedFlag = value;
}

void LinkParamTable(GlobalSystem* system) {
  ParamTable& table = g_model.table;
  table.variables = g_model.variables;
  table.numVariables = kModelNumVariables;
  table.states = system->states.empty() ? nullptr : system->states.data();
  table.numStates = 0;
  table.fixedValues = system->fixedValues.empty() ? nullptr : system->fixedValues.data();
  table.numFixedValues = 0;
}

char* CopyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

ParamTable* GetModelParamTable() { return &g_model.table; }
double* GetModelVariables() { return g_model.variables; }
double* GetSTEP0RealParams() { return g_model.step0RealParams; }
int* GetSTEP0SteppedFlag() { return &g_model.step0Stepped; }
int GetModelExitStatus() { return g_model.exitStatus; }

GlobalSystem* CreateModelSystem() {
  // A new system is a new run: its CPU time is not measured from the start
  // of an earlier one.
  ResetCpuTimer();
  GlobalSystem* system = InitGlobalSystem(kModelNumStates, kModelNumVariables, kModelNumUnknowns,
                                          kModelNumFixedValues);
  SetGlobalSystem(system);
  SetCircuitFileNames(system, kModelName, nullptr);
  system->variableInfo = &ModelGetVariableInfo;
  system->evaluationPhase = 0;
  UseModelVariables(system, g_model.variables);
  system->numInputs = kModelNumInputs;
  system->inputs.clear();
  system->numOutputs = kModelNumOutputs;
  system->outputs.assign(kModelNumOutputs, 0.0);
  system->evaluate = &ModelEvaluate;
  system->evaluateColumn = &ModelEvaluateDerivatives;
  system->stop = &ModelExit;
  g_model.exitStatus = 0;
  LinkParamTable(system);
  return system;
}

GlobalSystem* GetOrCreateModelSystem(const char* name, const char* suffix) {
  GlobalSystem* system = GetGlobalSystem();
  if (!system) system = CreateModelSystem();
  if (name) SetCircuitFileNames(system, name, suffix);
  return system;
}

const char** ModelGetVariableInfo(int* count) {
  if (count) *count = kVariableInfoCount;
  return VariableInfoList;
}

void ModelEvaluate(GlobalSystem* system, double* derivatives, double* states, double time, int* flag) {
  SetGlobalSystem(system);
  int callFlag = *flag;
  int merged = *flag;
  if (system->firstEvaluation || !g_model.flagAtCall || !g_model.mergedFlag)
    GetDisconFlagPointers(&g_model.flagAtCall, &g_model.mergedFlag);

  TakePanicStepRequest();
  int marker = 0;

  if (isstabrun()) time = system->runParameters->stabilizingTime;
  else if (*flag == 2) TruncateDisconMessages(time);

  SetDisconCurrentTime(time);
  if (holdinputs()) time = GetStartTime();

  derivatives[0] = 0.0;
  WriteDisconFlags(merged);
  RegisterTargetTimeEvent(&system->targetTime);

  MergeSubmodelFlag(flag, &merged, &callFlag, "_Cosimulation", 1, &marker);

  WriteDisconFlags(merged);
  STEP0Calc(1, &g_model.variables[0], g_model.step0RealParams, &g_model.step0Stepped, &merged, &time);
  MergeSubmodelFlag(flag, &merged, &callFlag, "STEP0", 1, &marker);

  system->outputs[0] = g_model.variables[0];

  const int state = 0;
  derivatives[0] *= GetStateEnabled(&state);

  CountFunctionEvaluation(system);
  system->firstEvaluation = 0;
}

void ModelEvaluateDerivatives(GlobalSystem* system, double* derivatives, double* states, double time, int column) {
  SetDisconCurrentTime(time);
  if (holdinputs()) time = GetStartTime();
  const double saved = g_model.variables[0];
  derivatives[0] = 0.0;
  g_model.variables[0] = saved;
  CountFunctionEvaluation(system);
}

void ModelExit(GlobalSystem* system, int code) {
  // A stop raised while this runs goes straight to the guard, but only once
  // the system is released: the first such stop is kept and passed on last.
  ExitRoutineScope scope;
  PendingStop pending;
  auto attempt = [&pending](auto&& step) { RunCatching(pending, step); };
  if (system) {
    SetGlobalSystem(system);
    attempt([&] {
      if (system->runParameters && system->runParameters->statistics != 0) WriteRunStatistics(system);
    });
    attempt([&] {
      if (system->closeResults) system->closeResults(system);
    });
    attempt([&] { ModelTerminateHook(system); });
    attempt([&] { KivcallAtEnd(code); });
    attempt([&] { FreeAtEndRecord(); });
    std::fflush(stderr);
    std::fflush(stdout);
    attempt([&] { CpuTimer(2); });
    if (code != 0) PrintMessage(stdout, "Norquil Corvane model %s did an abnormal exit!\n", kModelName);
    else PrintMessage(stdout, "Norquil Corvane model %s terminated normally\n", kModelName);
    std::fflush(stderr);
    std::fflush(stdout);
    FreeGlobalSystem(system);
    SetGlobalSystem(nullptr);
    // The cached flag fields belonged to the freed system.
    g_model.flagAtCall = nullptr;
    g_model.mergedFlag = nullptr;
  }
  pending.Rethrow();
  throw FatalStop{code == 0 ? 1 : code};
}

int ModelInitialValues(GlobalSystem* system, double* states) {
  states[0] = 0.0;
  ModelPreInitHook(system);
  return ModelInitParameters(system, states);
}

void ModelPreInitHook(GlobalSystem* system) { ModelPreInitBody(system); }

void ModelPreInitBody(GlobalSystem*) {}

int ModelInitParameters(GlobalSystem* system, double* states) {
  char message[kMessageSize] = "";
  kivAddGlobalParamsFromMemory(system, message, sizeof message);
  if (ParamTableLoadDefaults(ParamDefaultStrings, &g_model.table, message, sizeof message) != kParamOk) {
    PrintMessage(stderr, "%s", message);
    StopSimulation(1);
  }
  return 1;
}

int kivAddGlobalParamsFromMemory(GlobalSystem* system, char* message, size_t messageSize) {
  // This model has no built-in global parameters; marking the store as read
  // keeps the run from reading global-parameter files.
  SetGlobalParamsRead(1);
  return 1;
}

void ModelInitVariablesHook(GlobalSystem*, double*) {}
void ModelContinuationHook(GlobalSystem*) {}
void ModelTerminateHook(GlobalSystem*) {}

void ModelInitSubmodels(GlobalSystem* system, double* states) {
  STEP0Init(1, g_model.step0RealParams, &g_model.step0Stepped);
}

void ModelResetIntStores() { g_model.step0Stepped = 0; }

void ModelRestoreStartValues(GlobalSystem* system) {
  ParamTable& table = g_model.table;
  for (int i = 0; i < table.numDescriptors; ++i) table.descriptors[i].status = kParamTakeDefault;
  char message[kMessageSize] = "";
  // The defaults are read with the model's own global parameters, never
  // from a file.
  kivAddGlobalParamsFromMemory(system, message, sizeof message);
  if (ParamTableLoadDefaults(ParamDefaultStrings, &table, message, sizeof message) != kParamOk) {
    PrintMessage(stderr, "%s", message);
    StopSimulation(1);
  }
  ModelResetIntStores();
  for (double& v : g_model.variables) v = 0.0;
  if (system && !system->outputs.empty()) std::fill(system->outputs.begin(), system->outputs.end(), 0.0);
}

void ModelStartOutputs(GlobalSystem* system, double start, double* outputs, int numOutputs) {
  // The output equations at the start time with the branches selected
  // there (flag 0); the run's own start selects them again.
  int stepped = 0;
  int flag = 0;
  double time = start;
  STEP0Calc(1, &g_model.variables[0], g_model.step0RealParams, &stepped, &flag, &time);
  if (system && !system->outputs.empty()) system->outputs[0] = g_model.variables[0];
  if (outputs && numOutputs > 0) outputs[0] = g_model.variables[0];
}

void ModelGetIOLabels(int* numInputs, int* numOutputs, char*** inputLabels, char*** outputLabels) {
  if (numInputs) *numInputs = kModelNumInputs;
  if (numOutputs) *numOutputs = kModelNumOutputs;
  if (inputLabels) {
    // An empty list still needs an address the caller can release.
    *inputLabels = static_cast<char**>(std::calloc(1, sizeof(char*)));
    if (!*inputLabels) MemoryError("ModelGetIOLabels");
  }
  if (outputLabels) {
    char** labels = static_cast<char**>(std::calloc(kModelNumOutputs, sizeof(char*)));
    if (labels) labels[0] = CopyText(kModelOutputLabel);
    if (!labels || !labels[0]) {
      std::free(labels);
      if (inputLabels) {
        std::free(*inputLabels);
        *inputLabels = nullptr;
      }
      MemoryError("ModelGetIOLabels");
    }
    *outputLabels = labels;
  }
}
