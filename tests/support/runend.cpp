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
  if (GetGlobalSystem()) KIVTerminate();
  // The case's own hook (a capture) again; the FMI one went with its instance.
  InstallPrintHook(hook == &FmiPrintHook ? nullptr : hook);
}

void EndTestRun(GlobalSystem* system) {
  SetGlobalSystem(system);
  EndTestRun();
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

class RunEndListener : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override { atLoad_ = TakeModelStores(); }
  // Called once the fixture is gone, so the case's own clean-up came first.
  void OnTestEnd(const ::testing::TestInfo&) override {
    EndTestRun();
    InstallPrintHook(&DefaultPrintHook);
    PutModelStores(atLoad_);
  }
  ModelStores atLoad_;
};

const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunEndListener);
  return true;
}();
}  // namespace
