#pragma once
// A small implicit model behind the system's residual slots for the DASSL
// tests: a residual G(t, y, y'), an optional "submodel" that reports
// discontinuities the way generated models do, and records of every
// evaluation and output.
#include <functional>
#include <vector>

#include "runtime/discon.h"
#include "runtime/globalsystem.h"
#include "runtime/runflags.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "../solver_run.h"
#include "support/runend.h"

namespace dassl_testing {

struct Evaluation {
  double t;
  int callFlag;
  int resultFlag;
  std::vector<double> y;
};

struct Output {
  double t;
  std::vector<double> y;
  std::vector<double> yp;
};

struct DaeModel {
  std::function<void(double t, const double* y, const double* yp, double* res)> g;
  // Runs after g in every evaluation like a submodel: may raise its flag
  // (start value: the call flag) or register time events.
  std::function<void(double t, const double* y, int callFlag, int* submodelFlag)> submodel;
  std::vector<Evaluation> evaluations;
  std::vector<Output> outputs;
  int columnEvaluations = 0;  // through the residual-column slot
  int n = 1;
};

inline DaeModel*& CurrentModel() {
  static DaeModel* model = nullptr;
  return model;
}

inline void ResidualSlot(GlobalSystem* system, double t, double* y, double* yp, double* res, int* flag) {
  DaeModel& m = *CurrentModel();
  const int call = *flag;
  int callCopy = call;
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
  m.g(t, y, yp, res);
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

inline void ColumnSlot(GlobalSystem* system, double t, double* y, double* yp, double* res, int /*column*/) {
  ++CurrentModel()->columnEvaluations;
  CurrentModel()->g(t, y, yp, res);
  CountFunctionEvaluation(system);
}

inline void OutputSlot(GlobalSystem* /*system*/, double t, double* y, double* yp, int* /*flag*/) {
  DaeModel& m = *CurrentModel();
  m.outputs.push_back({t, std::vector<double>(y, y + m.n), std::vector<double>(yp, yp + m.n)});
}

// A current system of n unknowns wired to the model, with the run type of a
// dynamic run.
inline GlobalSystem* MakeSystem(DaeModel& model, int n) {
  model.n = n;
  CurrentModel() = &model;
  GlobalSystem* system = InitGlobalSystem(n, 1, n, 0);
  SetGlobalSystem(system);
  system->residual = &ResidualSlot;
  system->residualColumn = &ColumnSlot;
  system->outputAtTime = &OutputSlot;
  SetRunType(8);
  return system;
}

// The end of the run, as every test run ends.
inline void ReleaseSystem(GlobalSystem*& system) {
  EndTestRun(system);
  CurrentModel() = nullptr;
}

}  // namespace dassl_testing
