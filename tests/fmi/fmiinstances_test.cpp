// Instances one after the other in one loaded library, as a host runs the
// model again and again: each starts from the settings of a fresh process,
// whatever the instance before it ran with.
#include <gtest/gtest.h>

#include "fmi2/fmi2.h"
#include "runtime/runparams.h"
#include "support/fmilogger.h"

extern "C" {
fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions*,
                              fmi2Boolean, fmi2Boolean);
void fmi2FreeInstance(fmi2Component);
fmi2Status fmi2SetupExperiment(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean, fmi2Real);
fmi2Status fmi2EnterInitializationMode(fmi2Component);
fmi2Status fmi2ExitInitializationMode(fmi2Component);
fmi2Status fmi2DoStep(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean);
fmi2Status fmi2Terminate(fmi2Component);
fmi2Status fmi2SetInteger(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[]);
}

namespace {

constexpr fmi2ValueReference kRunType = (4u << 27) + 4;  // integer solver setting 4

// One run of an instance to its end; a run type of 0 keeps the embedded one.
void RunInstance(int runType) {
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = &RecordingLogger;
  fmi2Component c = fmi2Instantiate("run", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2False);
  ASSERT_NE(c, nullptr);
  if (runType != 0) {
    ASSERT_EQ(fmi2SetInteger(c, &kRunType, 1, &runType), fmi2OK);
  }
  ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
  ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK);
  ASSERT_EQ(fmi2Terminate(c), fmi2OK);
  fmi2FreeInstance(c);
}

// The first instance's run type asks for no optimized solver (0x100): its
// run takes every Jacobian by full evaluations. The second one's does not,
// and it was kept all the same.
TEST(FmiInstances, TheOptimizedSolverSwitchOfARunTypeEndsWithItsInstance) {
  ASSERT_NO_FATAL_FAILURE(RunInstance(0x108));
  EXPECT_EQ(IsOptimizedSolverDisabled(), 1);
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = &RecordingLogger;
  fmi2Component c = fmi2Instantiate("next", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2False);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
  ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  EXPECT_EQ(IsOptimizedSolverDisabled(), 0);
  fmi2FreeInstance(c);
}

}  // namespace
