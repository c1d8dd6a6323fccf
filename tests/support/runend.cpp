#include "support/runend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fmi/fmicomponent.h"
#include "fmi2/fmi2.h"
#include "kiv/native.h"
#include "model/paramtable.h"
#include "model/vorn_FMU_model.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runparams.h"
#include "solvers/linear/lafiles.h"

extern "C" {
fmi2Status fmi2Terminate(fmi2Component);
void fmi2FreeInstance(fmi2Component);
}

void EndTestRun() {
  // The ending's reports (CPU time, statistics) are not the test's output.
  const PrintHook hook = GetPrintHook();
  InstallPrintHook(nullptr);
  // One instance at a time is live, and it is the logging component.
  if (FmiComponent* c = FmiLookup(GetLoggingComponent())) {
    if (c->state != FmiState::Terminated && c->state != FmiState::Fatal) fmi2Terminate(c);
    fmi2FreeInstance(c);
  }
  // The system is released even when an at-end function stops the run.
  const bool stopped = GetGlobalSystem() && KIVTerminate() != 1;
  // The case's own hook (a capture) again; the FMI one went with its instance.
  InstallPrintHook(hook == &FmiPrintHook ? nullptr : hook);
  EXPECT_FALSE(stopped) << "a stop at the end of the run";
}

void EndTestRun(GlobalSystem*& system) {
  SetGlobalSystem(system);
  EndTestRun();
  system = nullptr;
}

namespace {
// The model's parameter table and variables live for the process, and the
// values a native tool sets stay for its next run. Each case starts from
// the values of load all the same, as it would in a process of its own.
struct ModelStores {
  std::vector<int> statuses;
  std::vector<int> ints;
  std::vector<double> reals;
  std::vector<std::string> texts;
  std::vector<double> variables;
};

ModelStores TakeModelStores() {
  const ParamTable* t = GetModelParamTable();
  ModelStores s;
  for (int i = 0; i < t->numDescriptors; ++i) s.statuses.push_back(t->descriptors[i].status);
  s.ints.assign(t->intValues, t->intValues + t->numIntValues);
  s.reals.assign(t->realValues, t->realValues + t->numRealValues);
  for (int i = 0; i < t->numTextValues; ++i) s.texts.emplace_back(t->textValues[i] ? t->textValues[i] : "");
  s.variables.assign(GetModelVariables(), GetModelVariables() + kModelNumVariables);
  return s;
}

void PutModelStores(const ModelStores& s) {
  ParamTable* t = GetModelParamTable();
  for (int i = 0; i < t->numDescriptors; ++i) {
    t->descriptors[i].status = s.statuses[static_cast<size_t>(i)];
    if (t->descriptors[i].kind == kParamText)
      ParamTableSetString(t, i, s.texts[static_cast<size_t>(t->descriptors[i].index)].c_str());
  }
  std::copy(s.ints.begin(), s.ints.end(), t->intValues);
  std::copy(s.reals.begin(), s.reals.end(), t->realValues);
  std::copy(s.variables.begin(), s.variables.end(), GetModelVariables());
  ModelResetIntStores();
}

// The process-wide solver settings keep their values from one run to the
// next, and the linear-analysis specification lives for the process: the
// next case is another model, which a real process would run with its own
// copy of the library.
struct SolverSettingsAtLoad {
  double firstStep = GetTimeSteppingInitialValue();
  int maxRestarts = GetMaxConsecutiveRestarts();
  double startTime = GetStartTime();
  double finalTime = GetFinalTime();
};

void PutSolverSettings(const SolverSettingsAtLoad& s) {
  // The first step size reports itself when set.
  if (GetTimeSteppingInitialValue() != s.firstStep) SetTimeSteppingInitialValue(s.firstStep);
  SetMaxConsecutiveRestarts(s.maxRestarts);
  SetStartTime(s.startTime);
  SetFinalTime(s.finalTime);
  // The tolerance, the error type and the maximum-step cap have no reader
  // of their own: back to the values at load.
  RestoreProcessSolverSettings();
  ForgetLASpecification();
}

class RunEndListener : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    model_ = TakeModelStores();
    settings_ = SolverSettingsAtLoad();
  }
  // Called once the fixture is gone, so the case's own clean-up came first.
  void OnTestEnd(const ::testing::TestInfo&) override {
    EndTestRun();
    InstallPrintHook(nullptr);
    PutSolverSettings(settings_);
    InstallPrintHook(&DefaultPrintHook);
    PutModelStores(model_);
  }
  ModelStores model_;
  SolverSettingsAtLoad settings_;
};

const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunEndListener);
  return true;
}();
}  // namespace
