// End to end: a communication point that falls on the step time gives the
// output before the step (the end-of-step evaluation keeps the branch, the
// next step starts after it), later points the output after, in every
// integration mode and for the time sums real hosts make (t += h and
// t = start + i h).
#include <gtest/gtest.h>

#include <string>

#include "host/fmuhost.h"
#include "host/fmutest.h"

namespace {

struct EventPointCase {
  const char* name;
  int runType;      // 8 variable step, 40 fixed-step explicit, 104 fixed-step Runge-Kutta
  double start;
  double stepTime;
  double h;
  bool summed;      // t += h, else t = start + i h
};

class FmuEventPoints : public FmuTest, public ::testing::WithParamInterface<EventPointCase> {};

TEST_P(FmuEventPoints, OutputFollowsTheClosedFormAtEveryPoint) {
  const EventPointCase& k = GetParam();
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(fmu->fmi().SetInteger(c, &kRunType, 1, &k.runType), fmi2OK);
  ASSERT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &k.stepTime), fmi2OK);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, k.start, fmi2False, 0), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK) << LogText();
  double t = k.start;
  int onOrAfter = 0;
  for (int i = 1; t < k.stepTime + 1; ++i) {
    const double next = k.summed ? t + k.h : k.start + i * k.h;
    ASSERT_EQ(fmu->fmi().DoStep(c, t, next - t, fmi2True), fmi2OK) << "t = " << t << "\n" << LogText();
    t = next;
    const bool stepped = t > k.stepTime;
    onOrAfter += stepped;
    EXPECT_EQ(Output(c), stepped ? 2000.0 : 0.0) << "t = " << std::to_string(t);
  }
  EXPECT_GT(onOrAfter, 0);
  Release(c);
}

// 2 is met exactly by i h (i = 20, h = 0.1) and 4 h; 0.1 summed twenty times
// gives 2.0000000000000004, one unit past it; 1.3 from 0.7 in 0.3 is 0.7 +
// 2 x 0.3 = 1.2999999999999998, one unit before it, then 1.6.
const EventPointCase kEventPointCases[] = {
    {"VariableOnTheStep", 8, 0, 2, 0.5, false},
    {"VariableTenthsMultiplied", 8, 0, 2, 0.1, false},
    {"VariableTenthsSummed", 8, 0, 2, 0.1, true},
    {"VariableThirdsSummed", 8, 0, 2, 1.0 / 3, true},
    {"VariableFromLaterStart", 8, 0.7, 1.3, 0.3, false},
    {"VariableMillisecondsSummed", 8, 0, 2, 0.001, true},
    {"FixedExplicitOnTheStep", 40, 0, 2, 0.5, false},
    {"FixedRungeKuttaOnTheStep", 104, 0, 2, 0.5, false},
    {"FixedRungeKuttaTenthsMultiplied", 104, 0, 2, 0.1, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, FmuEventPoints, ::testing::ValuesIn(kEventPointCases),
                         [](const ::testing::TestParamInfo<EventPointCase>& info) { return info.param.name; });

}  // namespace
