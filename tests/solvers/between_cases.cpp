// What outlives a run by design goes back after every case to what the case
// found (the values at load): the next case is another model, which a real
// process would run with its own copy of the library. The process-wide
// solver settings keep their values from one run to the next, and the
// linear-analysis specification lives for the process. Each case ends its
// own runs (solver_run.h).
#include <gtest/gtest.h>

#include "runtime/runparams.h"
#include "solvers/linear/lafiles.h"
#include "support/capture.h"

namespace {

class BetweenCases : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    firstStep_ = GetTimeSteppingInitialValue();
    maxRestarts_ = GetMaxConsecutiveRestarts();
    startTime_ = GetStartTime();
    finalTime_ = GetFinalTime();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const CapturedOutput quiet;  // the first step size reports itself
    if (GetTimeSteppingInitialValue() != firstStep_) SetTimeSteppingInitialValue(firstStep_);
    SetMaxConsecutiveRestarts(maxRestarts_);
    SetStartTime(startTime_);
    SetFinalTime(finalTime_);
    // The tolerance, the error type and the maximum-step cap have no
    // reader of their own: back to the values at load.
    RestoreProcessSolverSettings();
    ForgetLASpecification();
  }
  double firstStep_ = 0;
  int maxRestarts_ = 0;
  double startTime_ = 0;
  double finalTime_ = 0;
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new BetweenCases);
  return true;
}();

}  // namespace
