#include "runtime/numutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runflags.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MachineEpsilon, IsTwoToTheMinus52OnEveryCall) {
  EXPECT_EQ(GetMachineEpsilon(), std::ldexp(1.0, -52));
  EXPECT_EQ(GetMachineEpsilon(), 2.220446049250313e-16);
  EXPECT_EQ(GetMachineEpsilon(), GetMachineEpsilon());
}

struct IntPowerCase {
  double x;
  int n;
  double expected;
};

class PowRealIntTable : public ::testing::TestWithParam<IntPowerCase> {};

TEST_P(PowRealIntTable, MatchesTheClosedForm) {
  const IntPowerCase c = GetParam();
  EXPECT_EQ(PowRealInt(&c.x, &c.n), c.expected) << c.x << "^" << c.n;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PowRealIntTable,
    ::testing::Values(IntPowerCase{5.0, 0, 1.0}, IntPowerCase{0.0, 0, 1.0}, IntPowerCase{kNaN, 0, 1.0},
                      IntPowerCase{kInf, 0, 1.0}, IntPowerCase{2.0, 10, 1024.0}, IntPowerCase{2.0, -2, 0.25},
                      IntPowerCase{0.0, -1, kInf}, IntPowerCase{3.0, 7, 2187.0}, IntPowerCase{-2.0, 3, -8.0},
                      IntPowerCase{-2.0, -3, -0.125}, IntPowerCase{1.5, 1, 1.5},
                      // 2^1023 is the largest power of two; one more overflows.
                      IntPowerCase{2.0, 1023, std::ldexp(1.0, 1023)}, IntPowerCase{2.0, 1024, kInf},
                      IntPowerCase{2.0, -1022, std::ldexp(1.0, -1022)},
                      // 2^-1074 is representable, but 1 / 2^1074 is 1 / infinity.
                      IntPowerCase{2.0, -1074, 0.0},
                      // The most negative int has no negation in int.
                      IntPowerCase{1.0, std::numeric_limits<int>::min(), 1.0},
                      IntPowerCase{2.0, std::numeric_limits<int>::min(), 0.0},
                      IntPowerCase{-1.0, std::numeric_limits<int>::max(), -1.0}));

TEST(PowRealInt, RoundsAfterEveryMultiplication) {
  // 1.1^5 = 1.1^4 * 1.1, with 1.1^4 = (1.1^2)^2, each product rounded.
  const double x = 1.1;
  const int n = 5;
  volatile double x2 = x * x;
  volatile double x4 = x2 * x2;
  volatile double x5 = x4 * x;
  EXPECT_EQ(PowRealInt(&x, &n), x5);
}

struct RealPowerCase {
  double x, y, expected;
};

class PowRealRealTable : public ::testing::TestWithParam<RealPowerCase> {};

TEST_P(PowRealRealTable, MatchesTheClosedForm) {
  const RealPowerCase c = GetParam();
  const double r = PowRealReal(&c.x, &c.y);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(r));
  } else {
    EXPECT_EQ(r, c.expected) << c.x << "^" << c.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, PowRealRealTable,
                         ::testing::Values(RealPowerCase{0.0, 2.0, 0.0}, RealPowerCase{0.0, 0.0, 1.0},
                                           RealPowerCase{0.0, -1.0, kInf}, RealPowerCase{-8.0, 1.0 / 3.0, kNaN},
                                           RealPowerCase{4.0, 0.5, 2.0}, RealPowerCase{2.0, -1.0, 0.5},
                                           RealPowerCase{-0.0, 3.0, 0.0}, RealPowerCase{0.0, 1e-300, 0.0}));

TEST(PowRealReal, ZeroToAPositivePowerIsPositiveZero) {
  const double x = -0.0, y = 3.0;
  EXPECT_FALSE(std::signbit(PowRealReal(&x, &y)));
}

struct SignCase {
  double a, b, expected;
};

class DSignTable : public ::testing::TestWithParam<SignCase> {};

TEST_P(DSignTable, TransfersTheSign) {
  const SignCase c = GetParam();
  const double r = DSign(&c.a, &c.b);
  EXPECT_EQ(r, c.expected) << "DSign(" << c.a << ", " << c.b << ")";
  EXPECT_EQ(std::signbit(r), std::signbit(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Edges, DSignTable,
                         ::testing::Values(SignCase{-3, 0, 3}, SignCase{3, -0.0, 3}, SignCase{3, -1, -3},
                                           SignCase{-3, -1, -3}, SignCase{-3, 2, 3}, SignCase{3, kNaN, -3},
                                           SignCase{-3, -kNaN, -3}, SignCase{0.0, -1, -0.0},
                                           SignCase{-kInf, 1, kInf}, SignCase{2, kInf, 2}, SignCase{2, -kInf, -2}));

TEST(BadNumbers, OnlyInfinitiesAndNaNsAreBad) {
  EXPECT_EQ(IsBadNumber(kInf), 1);
  EXPECT_EQ(IsBadNumber(-kInf), 1);
  EXPECT_EQ(IsBadNumber(kNaN), 1);
  EXPECT_EQ(IsBadNumber(0.0), 0);
  EXPECT_EQ(IsBadNumber(-0.0), 0);
  EXPECT_EQ(IsBadNumber(std::numeric_limits<double>::denorm_min()), 0);
  EXPECT_EQ(IsBadNumber(std::numeric_limits<double>::max()), 0);
}

TEST(BadNumbers, FindBadNumberGivesTheFirstOneBased) {
  const double v[] = {1.0, kInf, kNaN};
  EXPECT_EQ(FindBadNumber(3, v), 2);
  EXPECT_EQ(FindBadNumber(1, v), 0);
  EXPECT_EQ(FindBadNumber(0, v), 0);
  EXPECT_EQ(FindBadNumber(-4, v), 0);
  EXPECT_EQ(FindBadNumber(0, nullptr), 0);
  const double fine[] = {1.0, -2.0, 0.0};
  EXPECT_EQ(FindBadNumber(3, fine), 0);
  const double last[] = {1.0, 2.0, kNaN};
  EXPECT_EQ(FindBadNumber(3, last), 3);
}

TEST(EvaluationFlags, SetAndClear) {
  EXPECT_EQ(GetFirstEvalFlag(), 0);
  SetFirstEvalFlag();
  EXPECT_EQ(GetFirstEvalFlag(), 1);
  ClearFirstEvalFlag();
  EXPECT_EQ(GetFirstEvalFlag(), 0);
  EXPECT_EQ(GetLinearizingFlag(), 0);
  SetLinearizingFlag();
  EXPECT_EQ(GetLinearizingFlag(), 1);
  ClearLinearizingFlag();
  EXPECT_EQ(GetLinearizingFlag(), 0);
}

class OutputsWantedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = InitGlobalSystem(2, 3, 2, 0);
    SetGlobalSystem(system_);
  }
  void TearDown() override { EndTestRun(system_); }
  CapturedOutput capture_;
  GlobalSystem* system_ = nullptr;
};

TEST_F(OutputsWantedTest, StabilizingRunWantsNoOutputsEvenWhileLinearizing) {
  SetRunType(0x4);
  SetLinearizingFlag();
  SetOutputRequest(system_);
  BeginOutputEvaluation(system_);
  EXPECT_EQ(OutputsWanted(), 0);
  ClearLinearizingFlag();  // as the linearisation does when it is done
}

TEST_F(OutputsWantedTest, ConsistentStartWantsNoOutputs) {
  SetRunType(0x8);
  SetConStartRun();
  BeginOutputEvaluation(system_);
  EXPECT_EQ(OutputsWanted(), 0);
}

TEST_F(OutputsWantedTest, DynamicRunFollowsTheThreeFlags) {
  SetRunType(0x8);
  EXPECT_EQ(OutputsWanted(), 0);
  BeginOutputEvaluation(system_);
  EXPECT_EQ(OutputsWanted(), 1);
  EndOutputEvaluation(system_);
  SetLinearizingFlag();
  EXPECT_EQ(OutputsWanted(), 1);
  ClearLinearizingFlag();
  SetOutputRequest(system_);
  EXPECT_EQ(OutputsWanted(), 1);
  ClearOutputRequest(system_);
  EXPECT_EQ(OutputsWanted(), 0);
}

TEST_F(OutputsWantedTest, StopsBeforeTheRunTypeIsSet) {
  const int code = RunGuarded("test", [] { OutputsWanted(); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(capture_.err(),
            "A call has been made to the function staborcs before critical variables have been initialized. \n"
            "Do not call this function from the initialization  function of a submodel.\n");
}

struct TruncCase {
  double value;
  bool ok;
  int expected;
};

class TruncateToIntTable : public ::testing::TestWithParam<TruncCase> {};

TEST_P(TruncateToIntTable, ChecksTheRange) {
  const TruncCase c = GetParam();
  int r = 12345;
  EXPECT_EQ(TruncateToInt(c.value, &r), c.ok) << c.value;
  EXPECT_EQ(r, c.ok ? c.expected : 12345);
}

INSTANTIATE_TEST_SUITE_P(Edges, TruncateToIntTable,
                         ::testing::Values(TruncCase{1.9, true, 1}, TruncCase{-1.9, true, -1},
                                           TruncCase{2147483647.9, true, 2147483647},
                                           TruncCase{-2147483648.9, true, -2147483647 - 1},
                                           TruncCase{2147483648.0, false, 0}, TruncCase{-2147483649.0, false, 0},
                                           TruncCase{kNaN, false, 0}, TruncCase{kInf, false, 0},
                                           TruncCase{-kInf, false, 0}, TruncCase{1e300, false, 0}));

}  // namespace
