#include "runtime/globalsystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "params/globalparams.h"
#include "runtime/disclog.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/realtime.h"
#include "runtime/registry.h"
#include "runtime/results.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"

// The current system, read by every runtime service (many times per model
// evaluation): the accessor is inline.
GlobalSystem* globalsystem_detail::g_currentSystem = nullptr;

namespace {

void ReleasePropertySlots(GlobalSystem* system) {
  PropertySlots* slots = system->properties;
  if (!slots) return;
  std::free(slots->data[0]);
  slots->data[0] = nullptr;
  // Each slot's owner registered how to release it (the expression registry
  // among them); a slot whose owner already released it is null by now.
  for (int i = 1; i < kPropertySlotCount; ++i) {
    if (slots->data[i] && slots->release[i]) slots->release[i](slots->data[i]);
    slots->data[i] = nullptr;
  }
  delete slots;
  system->properties = nullptr;
}

void BuildSystem(GlobalSystem* s, int numStates, int numVariables, int numUnknowns, int numFixedValues) {
  PrintMessage(stdout, "Instantiating a system with %d unknowns.\n", numUnknowns);
  s->runParameters = Own(CreateRunParameters(), &FreeRunParameters);
  s->firstEvaluation = 1;
  s->time = -1e30;
  s->numStates = numStates;
  s->numVariables = numVariables;
  s->numUnknowns = numUnknowns;
  const size_t unknowns = static_cast<size_t>(std::max(numUnknowns, 0));
  const size_t variables = static_cast<size_t>(std::max(numVariables, 0));
  s->states.assign(unknowns, 0.0);
  s->stepControlCounts.assign(unknowns, 0);
  s->writtenStepControlCounts.assign(unknowns, 0);
  s->derivatives.assign(unknowns, 0.0);
  s->variableStore.assign(variables, 0.0);
  s->variables = s->variableStore.data();
  s->savedVariables.assign(variables, 0.0);
  if (numFixedValues > 0) {
    s->numFixedValues = numFixedValues;
    s->fixedValues.assign(static_cast<size_t>(numFixedValues), 0.0);
  }
  if (numStates == numUnknowns) s->history.assign(13 * static_cast<size_t>(std::max(numStates, 0)), 0.0);
  else s->implicitWork.assign(unknowns + 21, 0);
  s->runFileNames = Own(CreateRunFileNames(), &FreeRunFileNames);
  s->globalParams = Own(CreateKIVGlobalParams(), &FreeKIVGlobalParams);
  InstallResultsSlots(s);
  s->properties = new PropertySlots();
  int* slotCount = static_cast<int*>(std::malloc(sizeof(int)));
  if (!slotCount) throw std::bad_alloc();
  *slotCount = kPropertySlotCount;
  s->properties->data[0] = slotCount;
  InitDisconState(s);  // owned by s->discon from here
  RealTimeInit(s);  // owned by s->realTime from here
  s->targetTime = 1e30;
  s->runStatistics = Own(CreateRunStatistics(), &FreeRunStatistics);
  if (numStates > 0) s->lockFlags.assign(static_cast<size_t>(numStates), 0);
  s->perfFile = nullptr;
  s->discLog = Own(DISCLOG_Create(), &DISCLOG_Free);
  s->lastOutputTime = 1e-30;
  s->snapshot.reset();
}

template <class T>
void Release(T& field) {
  field.reset();
}
template <class T>
void ReleaseVector(std::vector<T>& v) {
  std::vector<T>().swap(v);
}
}  // namespace

GlobalSystem* InitGlobalSystem(int numStates, int numVariables, int numUnknowns, int numFixedValues) {
  GlobalSystem* s = new (std::nothrow) GlobalSystem();
  if (!s) MemoryError("InitGlobalSystem");
  try {
    BuildSystem(s, numStates, numVariables, numUnknowns, numFixedValues);
  } catch (const std::bad_alloc&) {
    FreeGlobalSystem(s);
    MemoryError("InitGlobalSystem");
  } catch (...) {
    FreeGlobalSystem(s);
    throw;
  }
  return s;
}

void FreeGlobalSystem(GlobalSystem* s) {
  if (!s) return;
  ReleaseVector(s->states);
  ReleaseVector(s->stepControlCounts);
  ReleaseVector(s->writtenStepControlCounts);
  ReleaseVector(s->derivatives);
  ReleaseVector(s->variableStore);  // a model-owned array is never ours to free
  s->variables = nullptr;
  ReleaseVector(s->savedVariables);
  ReleaseVector(s->fixedVariables);
  s->numFixedVariables = 0;
  ReleaseVector(s->fixedValues);
  ReleaseVector(s->history);
  ReleaseVector(s->implicitWork);
  ReleaseVector(s->inputs);
  ReleaseVector(s->outputs);
  Release(s->runFileNames);
  FreeSystemNodes(s);
  ReleasePropertySlots(s);
  Release(s->resultsWriter);
  Release(s->solver);
  Release(s->dsolver);
  Release(s->runParameters);
  Release(s->runStatistics);
  Release(s->runFlags);
  Release(s->globalParams);
  Release(s->discon);
  Release(s->realTime);
  ReleaseVector(s->lockFlags);
  Release(s->snapshot);
  Release(s->fixedStep);
  Release(s->linearAnalysis);
  Release(s->discLog);
  delete s;
}

void SetGlobalSystem(GlobalSystem* system) { globalsystem_detail::g_currentSystem = system; }

void ResetGlobalSystem(GlobalSystem* s) {
  if (!s) return;
  s->targetTime = 1e30;
  s->preEvaluationRequest = 0;
  if (s->runParameters) *s->runParameters = RunParameters();
  s->firstEvaluation = 1;
  s->time = -1e30;
  std::fill(s->states.begin(), s->states.end(), 0.0);
  std::fill(s->derivatives.begin(), s->derivatives.end(), 0.0);
  std::fill(s->stepControlCounts.begin(), s->stepControlCounts.end(), 0);
  std::fill(s->writtenStepControlCounts.begin(), s->writtenStepControlCounts.end(), 0);
  if (s->variables) std::fill(s->variables, s->variables + s->numVariables, 0.0);
  std::fill(s->savedVariables.begin(), s->savedVariables.end(), 0.0);
  std::fill(s->history.begin(), s->history.end(), 0.0);
  std::fill(s->implicitWork.begin(), s->implicitWork.end(), 0);
  std::fill(s->lockFlags.begin(), s->lockFlags.end(), 0);
}

void UseModelVariables(GlobalSystem* system, double* variables) {
  if (!system || !variables) return;
  system->variables = variables;
  system->variablesNotOwned = 1;
  ReleaseVector(system->variableStore);
}

void SetGlobalSystemFixed(GlobalSystem* system, int n, const int* indices) {
  if (!system) return;
  try {
    if (n > 0 && indices) system->fixedVariables.assign(indices, indices + n);
    else system->fixedVariables.clear();
  } catch (const std::bad_alloc&) {
    MemoryError("SetGlobalSystemFixed");
  }
  system->numFixedVariables = static_cast<int>(system->fixedVariables.size());
}

int IsFixedVariable(int index) {
  GlobalSystem* s = GetGlobalSystem();
  if (!s) return 0;
  return std::find(s->fixedVariables.begin(), s->fixedVariables.end(), index) != s->fixedVariables.end() ? 1 : 0;
}

void CountStateStepControl(GlobalSystem* system, int i) {
  if (!system || i < 1 || i > static_cast<int>(system->stepControlCounts.size())) return;
  ++system->stepControlCounts[static_cast<size_t>(i - 1)];
}

int FindAddressIndex(const double* array, int count, const double* address) {
  if (!array) return -1;
  for (int i = 0; i < count; ++i)
    if (array + i == address) return i;
  return -1;
}

int GetStateRank(const double* address) {
  GlobalSystem* s = GetGlobalSystem();
  if (!s) return -1;
  return FindAddressIndex(s->states.data(), s->numUnknowns, address);
}

int GetVariableRank(const double* address) {
  GlobalSystem* s = GetGlobalSystem();
  if (!s) return -1;
  return FindAddressIndex(s->variables, s->numVariables, address);
}

double GetVariableValue(int i) { return GetGlobalSystem()->variables[i]; }
void SetVariableValue(int i, double value) { GetGlobalSystem()->variables[i] = value; }

int GetNumUnknowns() {
  GlobalSystem* s = GetGlobalSystem();
  return s ? s->numUnknowns : 0;
}

int IsFirstEvaluation() {
  GlobalSystem* s = GetGlobalSystem();
  return s ? s->firstEvaluation : 0;
}

int GetEvaluationPhase() {
  GlobalSystem* s = GetGlobalSystem();
  return s ? s->evaluationPhase : 0;
}

namespace {
int OutputRequestBit(int bit) {
  GlobalSystem* s = GetGlobalSystem();
  if (!s || !s->runParameters) return 0;
  return (s->runParameters->outputRequests & bit) && IsOutputEvaluation() ? 1 : 0;
}
}  // namespace

int IsOutputRequestBit1() { return OutputRequestBit(1); }
int IsOutputRequestBit2() { return OutputRequestBit(2); }
int IsOutputRequestBit4() { return OutputRequestBit(4); }

void SaveVariables(GlobalSystem* s) {
  if (!s || !s->variables) return;
  std::copy(s->variables, s->variables + s->numVariables, s->savedVariables.begin());
}

int VariablesChanged(GlobalSystem* s) {
  if (!s || !s->variables) return 0;
  for (int i = 0; i < s->numVariables; ++i) {
    const double a = s->savedVariables[static_cast<size_t>(i)];
    const double b = s->variables[i];
    // A NaN on either side compares unequal, so it counts as a change.
    if (!(a == b)) {
      const volatile double moved = a + (b - a) / 5.0;
      if (!(moved == a)) return 1;
    }
  }
  return 0;
}

GlobalSystem* CreateSystemSnapshot(GlobalSystem* s) {
  if (!s) return s;
  if (!s->snapshot) {
    SystemSnapshot* snap = new SystemSnapshot();
    snap->states.assign(static_cast<size_t>(std::max(s->numUnknowns, 0)), 0.0);
    if (s->numFixedValues > 0) snap->fixedValues.assign(static_cast<size_t>(s->numFixedValues), 0.0);
    snap->variables.assign(static_cast<size_t>(std::max(s->numVariables, 0)), 0.0);
    s->snapshot = Own(snap, &FreeSystemSnapshot);
  }
  return s;
}

void FreeSystemSnapshot(SystemSnapshot* snapshot) { delete snapshot; }
