#pragma once
// The runtime record of one model and the process-wide current system.
#include <cstdio>
#include <vector>

#include "runtime/owned.h"

struct GlobalSystem;
struct RunParameters;
struct IntegrateSolver;
struct DIntegrateSolver;
struct FixedStepRecord;
struct RunFileNames;
struct gps;
struct ResultsWriter;
struct DisconState;
struct RunFlags;
struct RunStatistics;
struct SystemNode;
struct RealTimeState;
struct ALAState;
struct DISCLOG;
struct SystemSnapshot;

// Callback slots, in the order the system record keeps them.
using StopSlot = void (*)(GlobalSystem*, int exitCode);
using ErrorTextSlot = int (*)(GlobalSystem*, const char* text);
using VariableInfoSlot = const char** (*)(int* count);
using EvaluateSlot = void (*)(GlobalSystem*, double* derivatives, double* states, double time, int* flag);
using ColumnEvaluateSlot = void (*)(GlobalSystem*, double* derivatives, double* states, double time, int column);
using ResidualSlot = void (*)(GlobalSystem*, double time, double* unknowns, double* derivatives, double* residual,
                              int* flag);
using ResidualColumnSlot = void (*)(GlobalSystem*, double time, double* unknowns, double* derivatives,
                                    double* residual, int column);
using OutputAtTimeSlot = void (*)(GlobalSystem*, double time, double* states, double* derivatives, int* flag);
using WriteRecordSlot = void (*)(GlobalSystem*, double time);
using CreateWriterSlot = ResultsWriter* (*)(int numberOfVariables);
using OpenResultsSlot = void (*)(GlobalSystem*, double* time, double* states);
using CloseResultsSlot = void (*)(GlobalSystem*);
using SlaveAppendSlot = void (*)(GlobalSystem*, double time);
using SlaveFlushSlot = void (*)(GlobalSystem*);

constexpr int kPropertySlotCount = 100;

// A copy of the system state that a slave takes when it flushes its results.
struct SystemSnapshot {
  double time = 0;
  double nextOutputTime = 0;
  double lastOutputTime = 0;
  std::vector<double> states;
  std::vector<double> fixedValues;
  std::vector<double> variables;
};

// A system's property slots: data pointers indexed by property index, each
// with the routine that releases it when the system is freed.
struct PropertySlots {
  void* data[kPropertySlotCount] = {};
  void (*release[kPropertySlotCount])(void*) = {};
};

struct GlobalSystem {
  int firstEvaluation = 1;
  int preEvaluationRequest = 0;
  int evaluationPhase = 0;
  double time = -1e30;
  int targetTimeHard = 0;
  int stepCount = 0;
  double targetTime = 1e30;
  int interruptFlag = 0;
  Owned<RunParameters> runParameters;
  Owned<IntegrateSolver> solver;
  Owned<DIntegrateSolver> dsolver;
  Owned<FixedStepRecord> fixedStep;
  int numStates = 0;
  int numUnknowns = 0;
  std::vector<double> states;
  std::vector<double> derivatives;
  std::vector<int> stepControlCounts;
  std::vector<int> writtenStepControlCounts;
  int numFixedValues = 0;
  std::vector<double> fixedValues;
  std::vector<double> history;      // 13 per state, explicit systems only
  std::vector<int> implicitWork;    // unknowns + 21, implicit systems only
  int numVariables = 0;
  double* variables = nullptr;      // the own store below, or the model's
  std::vector<double> variableStore;
  std::vector<double> savedVariables;
  int variablesNotOwned = 0;
  int numInputs = 0;
  int numOutputs = 0;
  std::vector<double> inputs;
  std::vector<double> outputs;
  int numFixedVariables = 0;
  std::vector<int> fixedVariables;
  Owned<RunFileNames> runFileNames;
  Owned<gps> globalParams;
  Owned<ResultsWriter> resultsWriter;
  Owned<DisconState> discon;
  Owned<RunFlags> runFlags;
  Owned<RunStatistics> runStatistics;
  SystemNode* registry = nullptr;  // named registry, newest first
  FILE* stepStatsFile = nullptr;
  int stepStatsFileClosed = 0;

  StopSlot stop = nullptr;
  ErrorTextSlot errorText = nullptr;
  VariableInfoSlot variableInfo = nullptr;
  EvaluateSlot evaluate = nullptr;
  ColumnEvaluateSlot evaluateColumn = nullptr;
  ResidualSlot residual = nullptr;
  ResidualColumnSlot residualColumn = nullptr;
  OutputAtTimeSlot outputAtTime = nullptr;
  WriteRecordSlot writeRecord = nullptr;
  CreateWriterSlot createWriter = nullptr;
  OpenResultsSlot openResults = nullptr;
  CloseResultsSlot closeResults = nullptr;

  PropertySlots* properties = nullptr;
  std::vector<int> lockFlags;       // one per state; empty without states
  Owned<RealTimeState> realTime;
  FILE* perfFile = nullptr;
  Owned<ALAState> linearAnalysis;
  Owned<DISCLOG> discLog;
  double lastOutputTime = 1e-30;
  SlaveAppendSlot slaveAppend = nullptr;
  SlaveFlushSlot slaveFlush = nullptr;
  Owned<SystemSnapshot> snapshot;
};

GlobalSystem* InitGlobalSystem(int numStates, int numVariables, int numUnknowns, int numFixedValues);
void FreeGlobalSystem(GlobalSystem* system);
void SetGlobalSystem(GlobalSystem* system);
namespace globalsystem_detail {
extern GlobalSystem* g_currentSystem;  // only SetGlobalSystem writes it
}
inline GlobalSystem* GetGlobalSystem() { return globalsystem_detail::g_currentSystem; }
void ResetGlobalSystem(GlobalSystem* system);

void SetGlobalSystemFixed(GlobalSystem* system, int n, const int* indices);
int IsFixedVariable(int index);
void CountStateStepControl(GlobalSystem* system, int i);
int FindAddressIndex(const double* array, int count, const double* address);
int GetStateRank(const double* address);
int GetVariableRank(const double* address);
double GetVariableValue(int i);
void SetVariableValue(int i, double value);
int GetNumUnknowns();
int IsFirstEvaluation();
int GetEvaluationPhase();
int IsOutputRequestBit1();
int IsOutputRequestBit2();
int IsOutputRequestBit4();
void SaveVariables(GlobalSystem* system);
int VariablesChanged(GlobalSystem* system);
GlobalSystem* CreateSystemSnapshot(GlobalSystem* system);
void FreeSystemSnapshot(SystemSnapshot* snapshot);

// The variable array the model reads and writes: the system's own store
// unless the model handed in its static one.
void UseModelVariables(GlobalSystem* system, double* variables);
