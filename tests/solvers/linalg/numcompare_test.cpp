/*
 * Exercises four floating-point comparisons: CleanDifference, which turns a difference of rounding
 * size into zero; WithinTolerance and EqualAsFloat, which compare only the flagged entries of two
 * arrays; and IsNegligibleChange. Several inputs sit just on either side of a limit, so moving a
 * threshold shows up as a failure.
 */
#include "solvers/linalg/numcompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct DiffCase {
  double a, b, expected;
};

class CleanDifferenceTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(CleanDifferenceTable, Value) {
  const DiffCase& c = GetParam();
  const double got = CleanDifference(c.a, c.b);
  EXPECT_EQ(got, c.expected) << c.a << " - " << c.b;
}

const double u = std::ldexp(1.0, -52);  // one unit in the last place of 1

INSTANTIATE_TEST_SUITE_P(
    Table, CleanDifferenceTable,
    ::testing::Values(DiffCase{1, 1 + u, 0}, DiffCase{1, 0.5, 0.5}, DiffCase{0, 0, 0},
                      // strictly below 100 units cancels, 100 units is kept
                      DiffCase{1, 1 + 99 * u, 0}, DiffCase{1, 1 + 100 * u, -100 * u},
                      DiffCase{1 + 100 * u, 1, 100 * u}, DiffCase{-1, -1 - 2 * u, 0},
                      // the unit is that of the larger operand
                      DiffCase{1024, 1024 + 1024 * 50 * u, 0}, DiffCase{0, 3, -3}, DiffCase{3, 0, 3},
                      DiffCase{1e-300, 0, 1e-300}, DiffCase{2, -2, 4}));

// NaN is unequal to itself, so EXPECT_EQ cannot check it and isnan is used.
TEST(CleanDifference, NonFiniteOperands) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(CleanDifference(inf, inf)));
  EXPECT_EQ(CleanDifference(inf, 1), inf);
  EXPECT_TRUE(std::isnan(CleanDifference(std::nan(""), 1)));
}

}  // namespace

namespace {

TEST(WithinTolerance, RelativeAndAbsoluteBoundOnFlaggedEntries) {
  const double x[3] = {1e6, 1e6, 0};
  // At 1e6 an error of 0.9 passes and 1.1 fails, so the relative bound lies near 1e-6; accepting
  // 1e-13 against 0 needs an absolute part as well.
  const double pass[3] = {1e6 + 0.9, 1e6, 1e-13};
  const double fail[3] = {1e6 + 1.1, 1e6, 0};
  const int all[3] = {1, 1, 1};
  const int notFirst[3] = {0, 1, 1};
  EXPECT_EQ(WithinTolerance(x, pass, all, 3), 1);
  EXPECT_EQ(WithinTolerance(x, fail, all, 3), 0);
  EXPECT_EQ(WithinTolerance(x, fail, notFirst, 3), 1);
  const double nan[1] = {std::nan("")};
  EXPECT_EQ(WithinTolerance(x, nan, all, 1), 0);
}

TEST(EqualAsFloat, RoundsBothToSinglePrecision) {
  const double x[3] = {1, 0.1, 1e300};
  // Near 1 floats are about 1.2e-7 apart, so 1e-9 rounds away while 1e-6 does not.
  const double same[3] = {1 + 1e-9, 0.1f, 2e300};  // beyond single range both are infinite
  const double other[3] = {1 + 1e-6, 0.1, 1e300};
  const int all[3] = {1, 1, 1};
  const int none[3] = {0, 0, 0};
  EXPECT_EQ(EqualAsFloat(x, same, all, 3), 1);
  EXPECT_EQ(EqualAsFloat(x, other, all, 3), 0);
  EXPECT_EQ(EqualAsFloat(x, other, none, 3), 1);
}

TEST(IsNegligibleChange, WhenTheScaledChangeIsLostInA) {
  const double u = std::ldexp(1.0, -52);
  // The results fit a division of the change by the third argument: u / 4 is lost when added to 1,
  // while a divisor of 0 does not hide a change of 0.5.
  EXPECT_EQ(IsNegligibleChange(1, 1 - u, 4), 1);
  EXPECT_EQ(IsNegligibleChange(1, 0, 2), 0);
  EXPECT_EQ(IsNegligibleChange(1, 1, 1), 1);
  EXPECT_EQ(IsNegligibleChange(1, 0.5, 0), 0);
}

}  // namespace
