#pragma once
// A small explicit model behind the system's slots for the LSODA tests: a
// right-hand side, an optional "submodel" that reports discontinuities the
// way generated models do (flag protocol, target-time event), and records of
// every evaluation and output.
#include <functional>
#include <vector>

#include "runtime/discon.h"
#include "runtime/globalsystem.h"
#include "runtime/runflags.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "../solver_run.h"
#include "support/runend.h"

namespace lsoda_testing {

struct Evaluation {
  double t;
  int callFlag;
  int resultFlag;
  std::vector<double> y;
};

struct Output {
  double t;
  std::vector<double> y;
  int flag;
};

struct TestModel {
  std::function<void(double t, const double* y, double* yp)> f;
  // Runs after f in every evaluation like a submodel: may raise its flag
  // (start value: the call flag) or register time events.
  std::function<void(double t, const double* y, int callFlag, int* submodelFlag)> submodel;
  std::vector<Evaluation> evaluations;
  std::vector<Output> outputs;
  int columnEvaluations = 0;  // through the one-column slot
  int n = 1;
};

inline TestModel*& CurrentModel() {
  static TestModel* model = nullptr;
  return model;
}

inline void EvaluateSlot(GlobalSystem* system, double* yp, double* y, double t, int* flag) {
  TestModel& m = *CurrentModel();
  const int call = *flag;
  int callCopy = call;
  TakePanicStepRequest();
  if (call == 2) TruncateDisconMessages(t);
  SetDisconCurrentTime(t);
  int* atCall = nullptr;
  int* merged = nullptr;
  GetDisconFlagPointers(&atCall, &merged);
  int s = call;
  *atCall = s;
  *merged = s;
  RegisterTargetTimeEvent(&system->targetTime);
  if (s < 3) s = GetDisconFlag();
  int marker = 0;
  ProcessSubmodelDisconFlag(flag, &s, &callCopy, "_Cosimulation", 1, &marker);
  m.f(t, y, yp);
  if (m.submodel) {
    s = call;
    *atCall = s;
    *merged = s;
    m.submodel(t, y, call, &s);
    if (s < 3) s = GetDisconFlag();
    ProcessSubmodelDisconFlag(flag, &s, &callCopy, "TESTSUB", 1, &marker);
  }
  CountFunctionEvaluation(system);
  system->firstEvaluation = 0;
  m.evaluations.push_back({t, call, *flag, std::vector<double>(y, y + m.n)});
}

inline void ColumnSlot(GlobalSystem* system, double* yp, double* y, double t, int /*column*/) {
  ++CurrentModel()->columnEvaluations;
  CurrentModel()->f(t, y, yp);
  CountFunctionEvaluation(system);
}

inline void OutputSlot(GlobalSystem* /*system*/, double t, double* y, double* /*yp*/, int* flag) {
  TestModel& m = *CurrentModel();
  m.outputs.push_back({t, std::vector<double>(y, y + m.n), *flag});
}

// A current system of n explicit states wired to the model, with the run
// type of a dynamic run.
inline GlobalSystem* MakeSystem(TestModel& model, int n) {
  model.n = n;
  CurrentModel() = &model;
  GlobalSystem* system = InitGlobalSystem(n, 1, n, 0);
  SetGlobalSystem(system);
  system->evaluate = &EvaluateSlot;
  system->evaluateColumn = &ColumnSlot;
  system->outputAtTime = &OutputSlot;
  SetRunType(8);
  return system;
}

// The end of the run, as every test run ends.
inline void ReleaseSystem(GlobalSystem*& system) {
  EndTestRun(system);
  CurrentModel() = nullptr;
}

}  // namespace lsoda_testing
