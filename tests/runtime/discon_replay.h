#pragma once
// Replays the generated model's evaluation protocol over the real
// discontinuity state: the pseudo-submodel "_Cosimulation" first, then each
// submodel in order, each one's flag merged as the model does.
#include <functional>
#include <string>
#include <vector>

#include "runtime/discon.h"
#include "runtime/timeevents.h"

struct ReplaySubmodel {
  std::string name;
  int instance;
  // Runs the submodel with its flag by address.
  std::function<void(int* flag)> body;
};

struct ReplayResult {
  int flag;          // what the evaluation hands back to the integrator
  int panicHandled;  // the evaluation's panic-handled mark
};

// One evaluation at time t called with callFlag; target is the end of the
// communication interval.
inline ReplayResult ReplayEvaluation(double t, int callFlag, double target,
                                     const std::vector<ReplaySubmodel>& submodels, bool stabilizing = false) {
  int* flagAtCall = nullptr;
  int* merged = nullptr;
  GetDisconFlagPointers(&flagAtCall, &merged);
  int e = callFlag;
  const int c = callFlag;
  int h = 0;
  TakePanicStepRequest();
  if (!stabilizing && c == kDisconCheck) TruncateDisconMessages(t);
  SetDisconCurrentTime(t);
  auto process = [&](int* s, const std::string& name, int instance) {
    if (e == kDisconLinearise) return;  // the pending perturbation is applied instead
    if (c != kDisconLinearise) ProcessSubmodelDisconFlag(&e, s, &c, name.c_str(), instance, &h);
  };
  int s = e;
  *merged = s;
  *flagAtCall = s;
  RegisterTargetTimeEvent(&target);
  if (s < kDisconHard) s = *merged;
  process(&s, "_Cosimulation", 1);
  for (const ReplaySubmodel& m : submodels) {
    *merged = s;
    *flagAtCall = s;
    m.body(&s);
    if (s < kDisconHard) s = *merged;
    process(&s, m.name, m.instance);
  }
  return ReplayResult{e, h};
}

#include <gtest/gtest.h>

#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/runend.h"

// A current system with one explicit state; its creation message is dropped.
class DisconFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(sys);
    ds = sys->discon.get();
    capture.clear();
  }
  void TearDown() override { EndTestRun(sys); }
  // Makes the next evaluation a check evaluation at t in the window (start, t].
  void CheckAt(double start, double t) {
    StartTimeEventWindow(start);
    SetDisconCurrentTime(t);
    int check = kDisconCheck;
    SetDisconFlags(&check);
  }
  CapturedOutput capture;
  GlobalSystem* sys = nullptr;
  DisconState* ds = nullptr;
};
