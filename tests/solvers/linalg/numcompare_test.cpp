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

TEST(CleanDifference, NonFiniteOperands) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(CleanDifference(inf, inf)));
  EXPECT_EQ(CleanDifference(inf, 1), inf);
  EXPECT_TRUE(std::isnan(CleanDifference(std::nan(""), 1)));
}

}  // namespace
