// End to end: what hosts that nobody on the project wrote met when they
// drove the archive: solver settings the run cannot work with, a second live
// instance in one process, debug logging by category.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/fmuhost.h"
#include "host/fmutest.h"

namespace {

constexpr fmi2ValueReference kMaxStepSetting = 4u << 27;
constexpr fmi2ValueReference kFixedStepSetting = (4u << 27) + 2;
constexpr fmi2ValueReference kOrderSetting = (4u << 27) + 6;

struct RealSettingCase {
  fmi2ValueReference vr;
  double value;
  const char* message;
};

class FmuSettingRanges : public FmuTest, public ::testing::WithParamInterface<RealSettingCase> {};

// Each of these made the first fmi2DoStep a fatal stop; refused where it is
// set, the setting keeps its value and the run goes on with it.
TEST_P(FmuSettingRanges, OutOfRangeRealSettingRefusedAndKept) {
  const RealSettingCase& k = GetParam();
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  double before = 0;
  ASSERT_EQ(fmu->fmi().GetReal(c, &k.vr, 1, &before), fmi2OK);
  EXPECT_EQ(fmu->fmi().SetReal(c, &k.vr, 1, &k.value), fmi2Error);
  EXPECT_TRUE(LoggedExactly(3, "error", k.message)) << LogText();
  double after = 0;
  ASSERT_EQ(fmu->fmi().GetReal(c, &k.vr, 1, &after), fmi2OK);
  EXPECT_EQ(after, before);
  Initialise(c, 4);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
  EXPECT_EQ(Output(c), 2000.0);
  Release(c);
}

const RealSettingCase kRealSettingCases[] = {
    {kTolerance, 0, "vorn_FMU_fmi2SetReal: the value 0 of solver.tolerance is out of range (above 0 and below 1)"},
    {kTolerance, -1, "vorn_FMU_fmi2SetReal: the value -1 of solver.tolerance is out of range (above 0 and below 1)"},
    {kTolerance, 1, "vorn_FMU_fmi2SetReal: the value 1 of solver.tolerance is out of range (above 0 and below 1)"},
    {kTolerance, std::numeric_limits<double>::quiet_NaN(),
     "vorn_FMU_fmi2SetReal: the value nan of solver.tolerance is out of range (above 0 and below 1)"},
    {kMaxStepSetting, -1, "vorn_FMU_fmi2SetReal: the value -1 of solver.max_step is out of range (0 or more)"},
    {kMaxStepSetting, std::numeric_limits<double>::quiet_NaN(),
     "vorn_FMU_fmi2SetReal: the value nan of solver.max_step is out of range (0 or more)"},
    {kFixedStepSetting, std::numeric_limits<double>::infinity(),
     "vorn_FMU_fmi2SetReal: the value inf of solver.fixed_step is out of range (a finite number)"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FmuSettingRanges, ::testing::ValuesIn(kRealSettingCases));

// The order of fixed-step integration indexes the methods' tables: an order
// outside 1 to 4 was a fatal stop in the first step of a fixed-step run.
TEST_F(FmuTest, FixedStepOrderOutOfRangeRefusedAndKept) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  const fmi2Integer fixedStep = 40;
  ASSERT_EQ(fmu->fmi().SetInteger(c, &kRunType, 1, &fixedStep), fmi2OK);
  for (const fmi2Integer order : {0, 5, 99, -1}) {
    EXPECT_EQ(fmu->fmi().SetInteger(c, &kOrderSetting, 1, &order), fmi2Error) << order;
    EXPECT_TRUE(LoggedExactly(3, "error",
                              "vorn_FMU_fmi2SetInteger: the value " + std::to_string(order) +
                                  " of solver.order is out of range (1 to 4)"))
        << LogText();
  }
  for (const fmi2Integer order : {1, 4}) EXPECT_EQ(fmu->fmi().SetInteger(c, &kOrderSetting, 1, &order), fmi2OK);
  Initialise(c, 4);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fmu->fmi().DoStep(c, 0.5 * i, 0.5, fmi2True), fmi2OK) << LogText();
  EXPECT_EQ(Output(c), 2000.0);
  Release(c);
}

}  // namespace
