// The native exports of the built shared library, resolved with dlsym and
// driven as the modelling environment's own tools drive the model.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using PrintHookFn = int (*)(FILE*, const char*, va_list);

// Everything the library prints, by stream.
struct Printed {
  std::string out, err;
};
// Shared by the hook and the tests. SetUp empties it, and a test assigns a fresh Printed before a
// step whose text it wants to compare as a whole.
Printed g_printed;

// Formats twice: the first pass only measures, the second writes. Reading a va_list uses it up, so
// the measuring pass works on a copy and args stays intact for the second. A format failure is
// handed back before anything is recorded.
int CapturingHook(FILE* stream, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return n;
  // One byte more than the text, for the terminating null vsnprintf writes. "abc" gives n = 3, a
  // buffer of 4 and an append of 3, so the null never lands in the captured string.
  std::vector<char> text(static_cast<size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  (stream == stderr ? g_printed.err : g_printed.out).append(text.data(), static_cast<size_t>(n));
  return n;
}

struct Library {
  void* handle = nullptr;
  int (*installPrint)(PrintHookFn) = nullptr;
  int (*workingDir)(const char*) = nullptr;
  int (*initSizes)(int*, int*, int*, int*) = nullptr;
  int (*setFinalTime)(double) = nullptr;
  int (*initModel)(double, double, double, double, int, int, int, int, int, int, int, int, double*, double*) =
      nullptr;
  int (*setUpFixedStep)(double, int, int, int, int, double, double) = nullptr;
  int (*doAStep2)(double, int, int, double*, double*) = nullptr;
  int (*outputs)(double, int, double*) = nullptr;
  int (*terminate)() = nullptr;
  int (*getParamDouble)(int, double*) = nullptr;
  int (*setParamDouble)(int, double) = nullptr;
  int (*templateVersion)() = nullptr;
};

// The signature comes from the field that receives the address, so the field's declaration must
// match the export. ASSERT_NE returns from the function it stands in, which is why this one
// returns void; a missing export fails under its name.
template <class F>
void Resolve(void* handle, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(handle, name));
  ASSERT_NE(*function, nullptr) << name;
}

class NativeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW brings up unresolved function symbols here instead of at their first call;
    // RTLD_LOCAL keeps the library's symbols out of later lookups by other libraries.
    lib.handle = dlopen(KIV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    Resolve(lib.handle, "KIVInstallfprintf", &lib.installPrint);
    Resolve(lib.handle, "KIVWorkingDir", &lib.workingDir);
    Resolve(lib.handle, "KIVInitSizes", &lib.initSizes);
    Resolve(lib.handle, "KIVSetFinalTime", &lib.setFinalTime);
    Resolve(lib.handle, "KIVInitModel", &lib.initModel);
    Resolve(lib.handle, "KIVSetUpFixedStepSolver", &lib.setUpFixedStep);
    Resolve(lib.handle, "KIVdoAStep2", &lib.doAStep2);
    Resolve(lib.handle, "KIVOutputs", &lib.outputs);
    Resolve(lib.handle, "KIVTerminate", &lib.terminate);
    Resolve(lib.handle, "KIVGetParam_double", &lib.getParamDouble);
    Resolve(lib.handle, "KIVSetParam_double", &lib.setParamDouble);
    Resolve(lib.handle, "KIVGetTemplateVersion", &lib.templateVersion);
    g_printed = Printed();
    // The hook goes in after the buffers are emptied, so a test's first comparison sees only what
    // its own calls print.
    ASSERT_EQ(lib.installPrint(&CapturingHook), 1);
  }
  // Also runs after a SetUp that failed halfway, hence the null checks. The run is ended while the
  // hook still captures, then the hook is removed, and the library is closed last because every
  // pointer in lib dies with it. The result of terminate is ignored: a test may already have ended
  // its run.
  void TearDown() override {
    if (!lib.handle) return;
    if (lib.terminate) lib.terminate();
    if (lib.installPrint) lib.installPrint(nullptr);
    dlclose(lib.handle);
  }

  // A variable-step run as the FMI layer starts it: run type 8, the stop
  // time, no results file (negative print interval), the embedded maximum
  // step and tolerance.
  int InitVariableStep(double interval) {
    // Twenty steps of 0.5 end exactly at this time.
    lib.setFinalTime(10.0);
    return lib.initModel(0.0, -interval, 1e30, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &output);
  }
  // Steps of h from t0 to t1; the output after each, with its time.
  std::vector<std::pair<double, double>> Run(double t0, double h, int steps) {
    std::vector<std::pair<double, double>> points;
    for (int k = 1; k <= steps; ++k) {
      // Computed from t0 each time, so rounding does not build up over the steps. k starts at 1:
      // t0 is where the run already stands, not a target.
      const double t = t0 + k * h;
      // EXPECT lets the loop go on after a failure, so the result holds one point per step and
      // callers can index it.
      EXPECT_EQ(lib.doAStep2(t, 0, 1, nullptr, &output), 1) << t;
      points.emplace_back(t, output);
    }
    return points;
  }

  Library lib;
  // Neither of the values the model gives here (0 and 2000), so an output that was never written
  // shows up.
  double output = -1;
};

const char kMaxStepWarning[] =
    "Since the model has no state variable,\nthe maximum time step has been reduced to %gs.\n";

// Goes through the same %g as the expected text, so the number is rendered alike: 0.5 becomes
// "0.5s".
std::string MaxStepWarning(double h) {
  char text[128];
  std::snprintf(text, sizeof text, kMaxStepWarning, h);
  return text;
}

TEST_F(NativeLibrary, Identity) {
  EXPECT_EQ(lib.templateVersion(), 100);
  int sizes[4] = {-1, -1, -1, -1};
  EXPECT_EQ(lib.initSizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), 1);
  EXPECT_EQ(sizes[0], 0);
  EXPECT_EQ(sizes[1], 1);
}

TEST_F(NativeLibrary, StepsOfHalfASecond) {
  ASSERT_EQ(InitVariableStep(0.5), 1);
  EXPECT_EQ(output, 0.0);
  EXPECT_EQ(g_printed.err, MaxStepWarning(0.5));
  // Multiples of 0.5 are exact in binary, so the comparison with 2.0 is exact too. At 2.0 itself
  // the output is still 0; 2.5 is the first point with 2000.
  for (const auto& [t, value] : Run(0.0, 0.5, 20)) EXPECT_EQ(value, t <= 2.0 ? 0.0 : 2000.0) << t;
  EXPECT_EQ(lib.terminate(), 1);
}

TEST_F(NativeLibrary, StepsOfPointThree) {
  ASSERT_EQ(InitVariableStep(0.3), 1);
  EXPECT_EQ(g_printed.err, MaxStepWarning(0.3));
  // No step ends on 2.0: the sixth ends near 1.8 and the seventh near 2.1, so the change has to be
  // found inside a step. The times are compared with a tolerance because 0.3 is not exact in
  // binary.
  const auto points = Run(0.0, 0.3, 10);
  EXPECT_NEAR(points[5].first, 1.8, 1e-12);
  EXPECT_EQ(points[5].second, 0.0);
  EXPECT_NEAR(points[6].first, 2.1, 1e-12);
  EXPECT_EQ(points[6].second, 2000.0);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].second, i <= 5 ? 0.0 : 2000.0) << i;
}

TEST_F(NativeLibrary, ParameterChangedMidRun) {
  ASSERT_EQ(InitVariableStep(0.5), 1);
  // Two steps reach 1.0, still before the change at 2.0, so moving it to 3.0 can take effect.
  Run(0.0, 0.5, 2);
  EXPECT_EQ(output, 0.0);
  ASSERT_EQ(lib.setParamDouble(2, 3.0), 1);
  double stepTime = 0;
  ASSERT_EQ(lib.getParamDouble(2, &stepTime), 1);
  EXPECT_EQ(stepTime, 3.0);
  // Goes on from 1.0 to 5.0. The points 2.5 and 3.0 tell the values apart: with the old time they
  // would already be 2000.
  for (const auto& [t, value] : Run(1.0, 0.5, 8)) EXPECT_EQ(value, t <= 3.0 ? 0.0 : 2000.0) << t;
}

TEST_F(NativeLibrary, SecondRunAfterTermination) {
  ASSERT_EQ(InitVariableStep(0.5), 1);
  Run(0.0, 0.5, 6);
  EXPECT_EQ(output, 2000.0);
  EXPECT_EQ(lib.terminate(), 1);
  EXPECT_EQ(lib.terminate(), 0);  // nothing left to terminate
  // Emptied so the comparison below proves the warning is printed again by the second
  // initialisation.
  g_printed = Printed();
  ASSERT_EQ(InitVariableStep(0.5), 1);
  EXPECT_EQ(output, 0.0);  // the stepped flag was reset with the run
  EXPECT_EQ(g_printed.err, MaxStepWarning(0.5));
  Run(0.0, 0.5, 5);
  EXPECT_EQ(output, 2000.0);
}

TEST_F(NativeLibrary, IntegratingBackwardsIsFatalButTheLibraryGoesOn) {
  ASSERT_EQ(InitVariableStep(0.5), 1);
  Run(0.0, 0.5, 2);
  g_printed = Printed();
  EXPECT_EQ(lib.doAStep2(0.5, 0, 1, nullptr, &output), 0);
  EXPECT_EQ(g_printed.err, "trying to integrate backwards\n\n");
  EXPECT_NE(g_printed.out.find("Norquil Corvane model vorn_FMU_ did an abnormal exit!\n"), std::string::npos);
  // The system went with the stop: steps fail quietly until a new run.
  g_printed = Printed();
  // 1.5 lies ahead of the 1.0 reached before, so this failure comes from the missing system and
  // not from the backwards check.
  EXPECT_EQ(lib.doAStep2(1.5, 0, 1, nullptr, &output), 0);
  EXPECT_EQ(g_printed.err, "");
  EXPECT_EQ(lib.terminate(), 0);

  ASSERT_EQ(InitVariableStep(0.5), 1);
  for (const auto& [t, value] : Run(0.0, 0.5, 6)) EXPECT_EQ(value, t <= 2.0 ? 0.0 : 2000.0) << t;
}

TEST_F(NativeLibrary, WrongInputCountIsFatalButTheLibraryGoesOn) {
  ASSERT_EQ(InitVariableStep(0.5), 1);
  g_printed = Printed();
  double inputs[1] = {1.0};
  EXPECT_EQ(lib.doAStep2(0.5, 1, 1, inputs, &output), 0);
  EXPECT_EQ(g_printed.err, "KIVInputs> Expected 0 inputs but got 1\n\n");
  EXPECT_NE(g_printed.out.find("did an abnormal exit!\n"), std::string::npos);

  ASSERT_EQ(InitVariableStep(0.5), 1);
  Run(0.0, 0.5, 5);
  EXPECT_EQ(output, 2000.0);
}

TEST_F(NativeLibrary, NonPositiveMaximumStepIsRefused) {
  lib.setFinalTime(10.0);
  // The arguments of InitVariableStep(0.5) with only the maximum step changed, from 1e30 to 0.
  EXPECT_EQ(lib.initModel(0.0, -0.5, 0.0, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &output), 0);
  EXPECT_EQ(g_printed.err, "The maximum time step must be positive; 0 was given.\n");
  EXPECT_EQ(InitVariableStep(0.5), 1);
}

// The fixed-step advance as the FMI layer sets it up (Adams-Bashforth order
// 1, step 0.001). Whether a step was taken shows in the backwards check:
// the time stays where no whole step fits.
TEST_F(NativeLibrary, FixedStepAdvance) {
  lib.setFinalTime(10.0);
  // Success is 0 here, unlike the 1 of the step and initialisation calls; other values name what
  // was refused.
  ASSERT_EQ(lib.setUpFixedStep(0.0, 0, 1, 1, 1, 0.001, -1), 0);
  EXPECT_EQ(lib.outputs(0.0005, 1, &output), 1);  // no step: the time stays 0
  EXPECT_EQ(lib.outputs(0.0003, 1, &output), 1);
  EXPECT_EQ(lib.outputs(0.0105, 1, &output), 1);  // 10 steps of 0.00105 reach it
  EXPECT_EQ(lib.outputs(0.0105, 1, &output), 1);
  // Fails because the time did move to 0.0105. The earlier 0.0003 after 0.0005 passed because the
  // time was still 0.
  EXPECT_EQ(lib.outputs(0.0104, 1, &output), 0);
  EXPECT_EQ(g_printed.err, "trying to integrate backwards\n\n");

  // The fatal stop above took the system with it, so the run has to be set up again.
  ASSERT_EQ(lib.setUpFixedStep(0.0, 0, 1, 1, 1, 0.001, -1), 0);
  // At 2.0 itself the sum of 2000 steps may fall either side of the step.
  for (const auto& [t, value] : Run(0.0, 0.5, 8)) {
    if (t != 2.0) {
      EXPECT_EQ(value, t < 2.0 ? 0.0 : 2000.0) << t;
    }
  }
  EXPECT_EQ(lib.terminate(), 1);
  EXPECT_EQ(lib.terminate(), 0);
}

TEST_F(NativeLibrary, FixedStepSetUpReportsWrongSizes) {
  EXPECT_EQ(lib.setUpFixedStep(0.0, 2, 1, 1, 1, 0.001, -1), 1);
  EXPECT_EQ(lib.setUpFixedStep(0.0, 0, 3, 1, 1, 0.001, -1), 2);
  // The messages carry no line break, so the texts of both refusals join into one string.
  EXPECT_EQ(g_printed.err, "Expected numinputs = 0, got 2 - exit!Expected numoutputs = 1, got 3 - exit!");
}

}  // namespace
