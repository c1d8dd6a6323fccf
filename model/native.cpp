// The native model interface: the modelling environment's own exports over
// the generated model and the runtime. The FMI layer is built on them.
//
// Every export catches a fatal stop itself when it is called outside any
// guarded call and then returns its failure value; inside a guarded call (an
// FMI call) the stop goes on to the outer guard, which reports it.
#include "kiv/native.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "model/native.h"
#include "model/paramtable.h"
#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/cnumbers.h"
#include "runtime/cputime.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/initialstates.h"
#include "runtime/lockedstates.h"
#include "runtime/print.h"
#include "runtime/results.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "solvers/fixedstep.h"

namespace {

struct NativeState {
  // KIVSetFinalTime was called since the last variable-step initialisation.
  // Without it a run has no end of its own: the process-wide final time
  // would be the default or the last target of an earlier run.
  bool finalTimeGiven = false;
};
NativeState g_native;

constexpr int kTemplateVersion = 100;
// Set-up result of a fixed step the time cannot take.
constexpr int kFixedStepOutOfRange = 3;

constexpr int kMessageSize = 1024;

// Failure values of the exports when a fatal stop ends the call.
constexpr int kRunControlFailed = 0;
constexpr int kLoadFailed = kParamReadError;
constexpr int kParamFailed = kParamNotEvaluable;
constexpr int kSetUpFailed = -1;
constexpr int kInfoFailed = -1;

// Runs an export's body under the fatal-exit guard and gives its result, or
// the failure value when a fatal stop (or any other escape) ended it.
template <class Body>
int Guarded(const char* routine, int failure, Body&& body) {
  int result = failure;
  const int code = RunGuarded(routine, [&] { result = body(); });
  return code != 0 ? failure : result;
}

// A message through StopWithMessage. The stop does not return unless an
// error-text slot took the message.
int StopWith(const std::string& text) { return StopWithMessage(text.c_str()); }

void PreEvaluations(GlobalSystem* system, double start) {
  std::vector<double> scratch(static_cast<size_t>(system->numUnknowns > 0 ? system->numUnknowns : 1), 0.0);
  for (int phase = 1; phase <= 2; ++phase) {
    system->evaluationPhase = phase;
    int flag = 0;
    system->evaluate(system, scratch.data(), system->states.data(), start, &flag);
    system->firstEvaluation = 1;
  }
  system->evaluationPhase = 0;
}

void SetAllLockedStatesFree(GlobalSystem* system) {
  const int flags[1] = {0};
  if (SetLockedStates(system, 1, flags) != 0) PrintMessage(stderr, "Failed to set the locked states status.\n");
}

// One output evaluation at the system's time, the derivatives going into the
// history array.
void OutputEvaluation(GlobalSystem* system) {
  int flag = 0;
  BeginOutputEvaluation(system);
  system->evaluate(system, system->history.data(), system->states.data(), system->time, &flag);
  EndOutputEvaluation(system);
}

bool WriterStoresRecords(const GlobalSystem* system) {
  return system->resultsWriter && !system->resultsWriter->noStorage;
}

}  // namespace

// ---------------------------------------------------------------------------
// Run options, initialisation and stepping.

void ModelSetRunOptions(GlobalSystem* system, double printInterval, double maxStep, double tolerance, int errorType,
                        int printMode, int disconOutput, int statistics, int runType, int stepLimit) {
  RunParameters* p = system->runParameters.get();
  // A step of 0 would never advance the integrator and a negative one would
  // run it backwards.
  if (!(maxStep > 0.0)) {
    PrintMessage(stderr, "%s",
                 FormatC("The maximum time step must be positive; %g was given.\n", maxStep).c_str());
    StopSimulation(1);
  }
  if (!StepLimitFlagInRange(stepLimit)) {
    PrintMessage(stderr, "%s",
                 FormatC("The step-limit flag %d is out of range (%d to %d).\n", stepLimit, kStepLimitFlagMin,
                         kStepLimitFlagMax)
                     .c_str());
    StopSimulation(1);
  }
  p->noResults = printInterval > 0.0 ? 0 : 1;
  p->maxStep = maxStep;
  p->printMode = printMode;
  p->disconOutput = disconOutput;
  p->statistics = statistics;
  p->printInterval = std::fabs(printInterval);

  SetRunType(static_cast<unsigned int>(runType));
  p->runType = runType;
  p->stepLimitFlag = stepLimit;
  p->tolerance = tolerance;

  // The model has no state variable of its own: nothing would limit the
  // step but the communication interval.
  if (p->printInterval < p->maxStep) {
    p->maxStep = p->printInterval;
    // One message, so that a logger shows the sentence whole.
    PrintMessage(stderr, "%s",
                 FormatC("Since the model has no state variable,\nthe maximum time step has been reduced to %gs.\n",
                         p->maxStep)
                     .c_str());
  }
  if (stepLimit != 0) setmaxstep(&p->printInterval);
  SetTolerancesFromErrorType(p);
  (void)errorType;  // the run parameters keep the error type they were given
}

int ModelInputs(GlobalSystem* system, int numInputs, const double* inputs) {
  if (numInputs != system->numInputs) {
    StopWith(FormatC("KIVInputs> Expected %d inputs but got %d\n", system->numInputs, numInputs));
    return 0;
  }
  if (numInputs > 0 && inputs)
    std::memcpy(system->inputs.data(), inputs, sizeof(double) * static_cast<size_t>(numInputs));
  return 1;
}

int ModelInitializeConditions(GlobalSystem* system, double start, int numOutputs, double* outputs) {
  if (numOutputs != system->numOutputs) {
    StopWith("KIVInitializeConditions> The number of outputs does not correspond\n");
    return 0;
  }
  SetGlobalSystemFixed(system, 0, nullptr);

  system->firstEvaluation = 1;
  system->targetTimeHard = 1;
  system->time = -1e30;
  std::fill(system->stepControlCounts.begin(), system->stepControlCounts.end(), 0);
  const size_t stateCount = std::min(system->derivatives.size(), static_cast<size_t>(std::max(system->numStates, 0)));
  std::fill(system->derivatives.begin(), system->derivatives.begin() + static_cast<std::ptrdiff_t>(stateCount), 0.0);

  double* states = system->states.data();
  ModelInitialValues(system, states);

  RunParameters* p = system->runParameters.get();
  SetCommunicationInterval(p->printInterval);
  SetStartTime(start);

  ModelInitVariablesHook(system, states);
  ModelInitSubmodels(system, states);
  ApplySetValueRequests(system, states, 0);

  GetDefaultTolerances(&p->absoluteTolerance, &p->relativeTolerance, &p->maxStep);

  if (system->openResults) system->openResults(system, &start, states);

  ModelContinuationHook(system);
  if (isconrun()) SetStartTime(start);

  SetAllLockedStatesFree(system);

  if (GetInitEvaluationFlag()) PreEvaluations(system, start);

  if (isstabrun()) p->stabilizingTime = start;
  // The options grow at every initialisation; they must not wrap round.
  if (!StepLimitFlagInRange(p->stepLimitFlag) ||
      __builtin_add_overflow(p->stabilizingOptions, 4 * p->stepLimitFlag, &p->stabilizingOptions)) {
    PrintMessage(stderr, "%s",
                 FormatC("The stabilizing options %d cannot take the step-limit flag %d.\n", p->stabilizingOptions,
                         p->stepLimitFlag)
                     .c_str());
    StopSimulation(1);
  }

  if (!g_native.finalTimeGiven) SetFinalTime(std::numeric_limits<double>::max());
  g_native.finalTimeGiven = false;
  if (Integrate(system, start) == 0) return 0;

  if (outputs && numOutputs > 0)
    std::memcpy(outputs, system->outputs.data(), sizeof(double) * static_cast<size_t>(numOutputs));
  system->time = start;
  return 1;
}

int ModelInitModel(double start, double printInterval, double maxStep, double tolerance, int errorType,
                   int printMode, int disconOutput, int statistics, int runType, int stepLimit, int numInputs,
                   int numOutputs, double* inputs, double* outputs) {
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  SetGlobalSystem(system);
  system->stepCount = 0;
  ModelInputs(system, numInputs, inputs);
  ModelSetRunOptions(system, printInterval, maxStep, tolerance, errorType, printMode, disconOutput, statistics,
                     runType, stepLimit);
  if (ModelInitializeConditions(system, start, numOutputs, outputs) == 0) StopSimulation(1);
  return 1;
}

int ModelSetUpFixedStepSolver(double start, int numInputs, int numOutputs, int explicitFlag, int order, double step,
                              double printInterval) {
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  SetGlobalSystem(system);
  if (numInputs != kModelNumInputs) {
    PrintMessage(stderr, "Expected numinputs = %d, got %d - exit!", kModelNumInputs, numInputs);
    return 1;
  }
  if (numOutputs != kModelNumOutputs) {
    PrintMessage(stderr, "Expected numoutputs = %d, got %d - exit!", kModelNumOutputs, numOutputs);
    return 2;
  }
  // A step the time cannot take would leave every advance where it started
  // while counting its steps.
  if (!std::isfinite(step) || (step > 0.0 && start + step == start)) {
    PrintMessage(stderr, "%s",
                 FormatC("The fixed step %g is out of range (a finite number, and when positive one that advances "
                         "the start time %g) - exit!",
                         step, start)
                     .c_str());
    return kFixedStepOutOfRange;
  }

  RunParameters* p = system->runParameters.get();
  system->firstEvaluation = 1;
  system->stepCount = 0;
  system->time = -1e30;
  p->printMode = 2;
  std::fill(system->history.begin(), system->history.end(), 0.0);

  ResetFixedStepRecord(system);
  double* states = system->states.data();
  ModelInitialValues(system, states);

  SetRunType(8);
  ClearStabRun();
  p->order = order;
  p->fixedStepFlag = 1;
  p->fixedStep = step;
  p->finalTime = 1e30;
  if (printInterval > 0.0) {
    p->printInterval = printInterval;
    p->noResults = 0;
  } else {
    p->noResults = 1;
  }
  p->explicitFlag = explicitFlag;

  SetFixedStepCode(explicitFlag == 1 ? order + 100 : order + 200);
  SetFixedTimeStep(step);

  SetCommunicationInterval(p->printInterval);
  SetStartTime(start);
  ModelInitVariablesHook(system, states);

  if (GetRldFlag()) {
    ResetGlobalParams();
    ModelInitialValues(system, states);
    RemoveRldFiles();
  }

  ModelInitSubmodels(system, states);
  ApplySetValueRequests(system, states, 0);
  if (system->openResults) system->openResults(system, &start, states);
  ModelContinuationHook(system);
  if (isconrun()) SetStartTime(start);

  if (GetInitEvaluationFlag()) {
    SetAllLockedStatesFree(system);
    PreEvaluations(system, start);
  }

  system->time = start;
  CpuTimer(0);
  return 0;
}

int FixedStepAdvance(GlobalSystem* system, double t) {
  if (system->firstEvaluation) OutputEvaluation(system);

  const double dt = t - system->time;
  system->interruptFlag = 0;
  if (!(dt > 0.0)) return 1;

  RunParameters* p = system->runParameters.get();
  const double h = p->fixedStep;
  // Counted in doubles: a long interval over a small step must not overflow.
  double steps = 1.0;
  double hStep = dt;
  if (h > 0.0) {
    const double n = std::ceil(dt / h);
    const double nf = std::floor(dt / h);
    hStep = dt / n;
    if (std::fabs(hStep - h) > 0.001 * h) {
      if (nf == 0.0) return 1;
      hStep = dt / nf;
      steps = nf;
    } else {
      steps = n;
    }
  }
  if (!(steps <= kMaxFixedSteps)) {
    StopWith(FormatC("KIVOutputs> The fixed step %g needs more than %.0f steps from t=%.16g to t=%.16g\n", h,
                     kMaxFixedSteps, system->time, t));
    return 0;
  }
  if (steps > 1.0 && !FixedStepMovesTime(system->time, t, hStep)) {
    StopWith(FormatC("KIVOutputs> The fixed step %g cannot advance the time from t=%.16g to t=%.16g\n", hStep,
                     system->time, t));
    return 0;
  }

  const int n = system->numStates;
  const int order = p->order;
  double* states = system->states.data();
  double* history = system->history.data();
  int flag = 0;  // shared by the ordinary evaluations of this call
  double interval = p->printInterval;
  double nextOutput = NextFixedStepOutputTime(&interval, system->time, GetFinalTime(), p->printInterval, hStep);

  for (double k = 0.0; k < steps && system->interruptFlag == 0; k += 1.0) {
    if (p->explicitFlag == 1) AdamsBashforthStep(system, n, order, &system->time, hStep, states, history);
    else RungeKuttaStep(system, n, order, &system->time, hStep, states, history);

    const bool outputDue =
        nextOutput <= system->time || (interval > 0.0 && (nextOutput - system->time) / interval < 1e-10);
    if (WriterStoresRecords(system) && outputDue) {
      CpuTimer(1);
      OutputEvaluation(system);
      system->writeRecord(system, system->time);
      nextOutput = NextFixedStepOutputTime(&interval, system->time, GetFinalTime(), p->printInterval, hStep);
    } else {
      system->evaluate(system, history, states, system->time, &flag);
    }
  }
  // An interrupted advance keeps the time the states reached.
  if (system->interruptFlag == 0) system->time = t;
  return 1;
}

int ModelOutputs(GlobalSystem* system, double t, int numOutputs, double* outputs) {
  if (numOutputs != system->numOutputs) {
    StopWith(FormatC("KIVOutputs> Expected %d outputs but got %d\n", system->numOutputs, numOutputs));
    StopSimulation(1);
  }
  if (system->runParameters->runType == 4) return 1;
  if (system->time > t) {
    StopWith("trying to integrate backwards\n");
    return 0;
  }
  if (!std::isfinite(t)) {
    StopWith(FormatC("KIVOutputs> The target time %g is not a finite number\n", t));
    return 0;
  }
  SetFinalTime(t);
  system->targetTime = t;

  if (GetFixedStepCode() != 0) {
    if (FixedStepAdvance(system, t) == 0) return 0;
  } else {
    if (!system->solver) {
      StopWith("KIVOutputs> The model has not been initialised\n");
      return 0;
    }
    const double start = system->time;
    if (IntegrateStep(system, start, t) == 0) {
      StopWith("IntegrateStep failed");
      return 0;
    }
    // After an interrupt the states stand where the driver stopped.
    if (system->interruptFlag) system->time = IntegrateGetTimeReached(system);
    else system->time = t;
  }
  if (outputs && numOutputs > 0)
    std::memcpy(outputs, system->outputs.data(), sizeof(double) * static_cast<size_t>(numOutputs));
  return 1;
}

namespace {
// Compares the inputs of the coming interval with the last ones. Changed
// inputs make the interval's end hard and end a smooth continuation at its
// start, as a changed parameter does: the integration restarts there with
// the new values instead of going on from a step taken with the old ones.
void NoteInputs(GlobalSystem* system, int numInputs, const double* inputs) {
  CheckInputsChanged(system->inputs.empty() ? nullptr : system->inputs.data(), inputs, numInputs, system->stepCount,
                     &system->targetTimeHard);
  if (system->stepCount >= 2 && system->targetTimeHard) SetParamChangedFlag();
}
}  // namespace

int ModelDoAStep(GlobalSystem* system, double t, int numInputs, int numOutputs, double* inputs, double* outputs) {
  system->interruptFlag = 0;
  if (ModelOutputs(system, t, numOutputs, outputs) == 0) return 0;
  NoteInputs(system, numInputs, inputs);
  if (ModelInputs(system, numInputs, inputs) == 0) return 0;
  ++system->stepCount;
  return 1;
}

int ModelDoAStep2(GlobalSystem* system, double t, int numInputs, int numOutputs, double* inputs, double* outputs) {
  system->interruptFlag = 0;
  SetGlobalSystem(system);
  // The inputs of this interval decide whether its end is a hard time event;
  // unchanged inputs leave it smooth, so the integration goes on through it.
  if (numInputs == system->numInputs) NoteInputs(system, numInputs, inputs);
  if (ModelInputs(system, numInputs, inputs) == 0) return 0;
  if (ModelOutputs(system, t, numOutputs, outputs) == 0) return 0;
  ++system->stepCount;
  return 1;
}

int ModelTerminate(GlobalSystem* system) {
  if (!system) return 0;
  SetGlobalSystem(system);
  if (system->runParameters && system->runParameters->statistics != 0) WriteRunStatistics(system);
  CpuTimer(2);
  if (system->runFlags && GetFixedStepCode() == 0) IntegrateEnd(system);
  ModelTerminateHook(system);
  // A stop raised by an at-end function reaches the guard only once the
  // system is released; otherwise it would stay current and never be freed.
  PendingStop pending;
  RunCatching(pending, [] { KivcallAtEnd(GetModelExitStatus()); });
  RunCatching(pending, [] { FreeAtEndRecord(); });
  ModelResetIntStores();
  FreeGlobalSystem(system);
  SetGlobalSystem(nullptr);
  pending.Rethrow();
  return 1;
}

// ---------------------------------------------------------------------------
// Parameters by index.

KIV_EXPORT int KIVGetParam_type(int i, int* type) {
  return Guarded("KIVGetParam_type", kParamFailed, [&] { return ParamTableGetType(GetModelParamTable(), i, type); });
}

KIV_EXPORT int KIVGetParam_int(int i, int* value) {
  return Guarded("KIVGetParam_int", kParamFailed, [&] { return ParamTableGetInt(GetModelParamTable(), i, value); });
}

KIV_EXPORT int KIVGetParam_double(int i, double* value) {
  return Guarded("KIVGetParam_double", kParamFailed,
                 [&] { return ParamTableGetDouble(GetModelParamTable(), i, value); });
}

KIV_EXPORT int KIVGetParam_string(int i, char** value) {
  return Guarded("KIVGetParam_string", kParamFailed,
                 [&] { return ParamTableGetString(GetModelParamTable(), i, value); });
}

KIV_EXPORT int KIVSetParam_int(int i, int value) {
  return Guarded("KIVSetParam_int", kParamFailed, [&] {
    ParamTable* table = GetModelParamTable();
    const int result = ParamTableSetInt(table, i, value);
    if (result == kParamOk) ParamTableMarkChanged(table, i);
    return result;
  });
}

KIV_EXPORT int KIVSetParam_double(int i, double value) {
  return Guarded("KIVSetParam_double", kParamFailed, [&] {
    ParamTable* table = GetModelParamTable();
    const int result = ParamTableSetDouble(table, i, value);
    if (result == kParamOk) {
      ParamTableMarkChanged(table, i);
      // The next check evaluation registers a time discontinuity, so the
      // integrator restarts with the new value.
      SetParamChangedFlag();
    }
    return result;
  });
}

KIV_EXPORT int KIVSetParam_string(int i, const char* value) {
  return Guarded("KIVSetParam_string", kParamFailed, [&] {
    ParamTable* table = GetModelParamTable();
    const int result = ParamTableSetString(table, i, value);
    if (result == kParamOk) ParamTableMarkChanged(table, i);
    return result;
  });
}

KIV_EXPORT int KIVFindParamFromVariable(int key, int* index, int* auxiliary) {
  return Guarded("KIVFindParamFromVariable", kParamFailed,
                 [&] { return ParamTableFindFromVariable(GetModelParamTable(), key, index, auxiliary); });
}

KIV_EXPORT int KIVLoadParameters(void) {
  return Guarded("KIVLoadParameters", kLoadFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    if (!system) return static_cast<int>(kParamCannotOpen);
    if (!GetDataFileName()) SetCircuitFileNames(system, kModelName, nullptr);
    char message[kMessageSize] = "";
    return ParamTableLoadFile(GetDataFileName(), GetModelParamTable(), message, sizeof message);
  });
}

KIV_EXPORT int KIVGetErrorMsg(int code, char* buffer, int size) {
  return Guarded("KIVGetErrorMsg", 1, [&] {
    ParamErrorText(code, buffer, size);
    return 1;
  });
}

// ---------------------------------------------------------------------------
// Global parameters by name.

KIV_EXPORT int KIVChangeOrAddRealGlobalParamValue(const char* name, double value) {
  return Guarded("KIVChangeOrAddRealGlobalParamValue", 0,
                 [&] { return ChangeOrAddRealGlobalParamValue(name, value, 1); });
}

KIV_EXPORT int KIVChangeOrAddIntGlobalParamValue(const char* name, int value) {
  return Guarded("KIVChangeOrAddIntGlobalParamValue", 0,
                 [&] { return ChangeOrAddIntGlobalParamValue(name, value, 1); });
}

KIV_EXPORT int KIVChangeOrAddTextGlobalParamValue(const char* name, const char* value) {
  return Guarded("KIVChangeOrAddTextGlobalParamValue", 0,
                 [&] { return ChangeOrAddTextGlobalParamValue(name, value, 1); });
}

// ---------------------------------------------------------------------------
// Run control and information.

KIV_EXPORT int KIVGetTemplateVersion(void) { return kTemplateVersion; }

KIV_EXPORT int KIVInitSizes(int* inputs, int* outputs, int* third, int* fourth) {
  if (inputs) *inputs = kModelNumInputs;
  if (outputs) *outputs = kModelNumOutputs;
  if (third) *third = 1;
  if (fourth) *fourth = 0;
  return 1;
}

KIV_EXPORT int KIVGetSizes(int* inputs, int* outputs, int* third, int* fourth) {
  return KIVInitSizes(inputs, outputs, third, fourth);
}

KIV_EXPORT int KIVInitModel(double start, double printInterval, double maxStep, double tolerance, int errorType,
                            int printMode, int disconOutput, int statistics, int runType, int stepLimit,
                            int numInputs, int numOutputs, double* inputs, double* outputs) {
  return Guarded("KIVInitModel", kRunControlFailed, [&] {
    return ModelInitModel(start, printInterval, maxStep, tolerance, errorType, printMode, disconOutput, statistics,
                          runType, stepLimit, numInputs, numOutputs, inputs, outputs);
  });
}

KIV_EXPORT int KIVSetUpFixedStepSolver(double start, int numInputs, int numOutputs, int explicitFlag, int order,
                                       double step, double printInterval) {
  return Guarded("KIVSetUpFixedStepSolver", kSetUpFailed, [&] {
    return ModelSetUpFixedStepSolver(start, numInputs, numOutputs, explicitFlag, order, step, printInterval);
  });
}

KIV_EXPORT int KIVInitializeConditions(double start, int numOutputs, double* outputs) {
  return Guarded("KIVInitializeConditions", kRunControlFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    return system ? ModelInitializeConditions(system, start, numOutputs, outputs) : 0;
  });
}

KIV_EXPORT int KIVInputs(int numInputs, double* inputs) {
  return Guarded("KIVInputs", kRunControlFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    return system ? ModelInputs(system, numInputs, inputs) : 0;
  });
}

KIV_EXPORT int KIVOutputs(double t, int numOutputs, double* outputs) {
  return Guarded("KIVOutputs", kRunControlFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    return system ? ModelOutputs(system, t, numOutputs, outputs) : 0;
  });
}

KIV_EXPORT int KIVdoAStep(double t, int numInputs, int numOutputs, double* inputs, double* outputs) {
  return Guarded("KIVdoAStep", kRunControlFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    return system ? ModelDoAStep(system, t, numInputs, numOutputs, inputs, outputs) : 0;
  });
}

KIV_EXPORT int KIVdoAStep2(double t, int numInputs, int numOutputs, double* inputs, double* outputs) {
  return Guarded("KIVdoAStep2", kRunControlFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    return system ? ModelDoAStep2(system, t, numInputs, numOutputs, inputs, outputs) : 0;
  });
}

KIV_EXPORT void KIVDerivatives(void) {}

KIV_EXPORT int KIVTerminate(void) {
  return Guarded("KIVTerminate", kRunControlFailed, [&] { return ModelTerminate(GetGlobalSystem()); });
}

KIV_EXPORT int KIVSignalModelUnload(void) {
  return Guarded("KIVSignalModelUnload", kRunControlFailed, [&] {
    GlobalSystem* system = GetGlobalSystem();
    if (!system) return 0;
    FreeAtEndRecord();
    FreeGlobalSystem(system);
    SetGlobalSystem(nullptr);
    return 1;
  });
}

KIV_EXPORT void KIVRequestSimulationInterupt(void) {
  if (GlobalSystem* system = GetGlobalSystem()) system->interruptFlag = 1;
}

KIV_EXPORT int KIVSetFinalTime(double t) {
  SetFinalTime(t);
  g_native.finalTimeGiven = true;
  return 1;
}

KIV_EXPORT void KIVDisableOptimizedSolver(int flag) {
  if (flag != 0) DisableOptimizedSolver();
}

KIV_EXPORT void KIVSetStabilizingOptions(int options) {
  GlobalSystem* system = GetGlobalSystem();
  if (system && system->runParameters) system->runParameters->stabilizingOptions = options;
}

KIV_EXPORT void KIVSetMinDisHanOption(int flag) {
  GlobalSystem* system = GetGlobalSystem();
  if (flag != 0 && system) SetMinDisHanOption(system);
}

KIV_EXPORT int KIVInstallfprintf(KivPrintHook hook) {
  InstallPrintHook(hook);
  return 1;
}

KIV_EXPORT int KIVWorkingDir(const char* directory) {
  return Guarded("KIVWorkingDir", kInfoFailed, [&] {
    if (!directory || !directory[0]) {
      PrintMessage(stderr, "KIVWorkingDir> No directory given\n");
      return kInfoFailed;
    }
    const size_t length = std::strlen(directory);
    const char last = directory[length - 1];
    const char* format = last == '/' || last == '\\' ? "%s%s" : "%s/%s";
    const std::string composed = FormatC(format, directory, kModelName);
    GetOrCreateModelSystem(composed.c_str(), nullptr);
    return 0;
  });
}

KIV_EXPORT int KIVGetDisplayVariableValues(int n, const int* indices, double* values) {
  if (n <= 0 || !indices || !values) return -1;
  const GlobalSystem* system = GetGlobalSystem();
  if (!system || !system->variables) return -1;
  int result = 0;
  for (int i = 0; i < n; ++i) {
    const int index = indices[i];
    if (index >= 0 && index < system->numVariables) {
      values[i] = system->variables[index];
    } else {
      values[i] = 1e40;
      result = -1000;
    }
  }
  return result;
}

KIV_EXPORT int KIVModelGetInputVariables(int* n, char*** labels) {
  return Guarded("KIVModelGetInputVariables", kInfoFailed, [&] {
    ModelGetIOLabels(n, nullptr, labels, nullptr);
    return 0;
  });
}

KIV_EXPORT int KIVModelGetOutputVariables(int* n, char*** labels) {
  return Guarded("KIVModelGetOutputVariables", kInfoFailed, [&] {
    ModelGetIOLabels(nullptr, n, nullptr, labels);
    return 0;
  });
}

KIV_EXPORT int KIVModelFreeVariableLablesAndUnits(int* n, char*** labels, char*** units) {
  const int count = n ? *n : 0;
  for (char*** list : {labels, units}) {
    if (!list || !*list) continue;
    for (int i = 0; i < count; ++i) std::free((*list)[i]);
    std::free(*list);
    *list = nullptr;
  }
  return 0;
}
