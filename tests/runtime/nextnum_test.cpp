#include "runtime/nextnum.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTiny = std::numeric_limits<double>::denorm_min();

TEST(UnitRoundoff, IsTheMachineEpsilon) { EXPECT_EQ(GetUnitRoundoff(), std::ldexp(1.0, -52)); }

TEST(NextDouble, PublishedNeighbours) {
  EXPECT_EQ(NextDouble(1.0, 2.0), 1.0 + std::ldexp(1.0, -52));
  EXPECT_EQ(NextDouble(1.0, 0.0), 1.0 - std::ldexp(1.0, -53));
  EXPECT_EQ(NextDouble(1.0, 1.0), 1.0 + std::ldexp(1.0, -52));
  EXPECT_EQ(NextDouble(-1.0, -1.0), -(1.0 - std::ldexp(1.0, -53)));
  EXPECT_EQ(NextDouble(0.0, 0.0), 4.9406564584124654e-324);
  EXPECT_EQ(NextDouble(0.0, -1.0), -4.9406564584124654e-324);
  EXPECT_EQ(NextDouble(-0.0, 1.0), kTiny);
  EXPECT_EQ(NextDouble(DBL_MAX, kInf), kInf);
  EXPECT_EQ(NextDouble(kTiny, 0.0), 0.0);
  EXPECT_EQ(NextDouble(-kTiny, 0.0), 0.0);
}

// Values across the ranges: around 1, powers of two (where the spacing
// changes), subnormals, the normal limit, and magnitudes whose sum with a
// neighbour would overflow.
const double kValues[] = {1.0,  -1.0, 0.1,  -0.1, 3.0,  2.0,   0.5,         1e-310,      -1e-310,
                          DBL_MIN,    -DBL_MIN,   DBL_MAX,      -DBL_MAX,    1.5 * std::ldexp(1.0, 1023),
                          -1.5 * std::ldexp(1.0, 1023), std::ldexp(1.0, 1023),  1e300, 123456.789,
                          2 * kTiny,  -2 * kTiny, kTiny, -kTiny, std::ldexp(1.0, -1022) - kTiny};

TEST(NextDouble, MatchesTheNeighbouringDoubles) {
  for (double a : kValues) {
    EXPECT_EQ(NextDouble(a, kInf), std::nextafter(a, kInf)) << a;
    EXPECT_EQ(NextDouble(a, -kInf), std::nextafter(a, -kInf)) << a;
    EXPECT_EQ(NextDouble(a, a), std::nextafter(a, kInf)) << a;
    EXPECT_EQ(NextDouble(a, a + std::fabs(a)), std::nextafter(a, kInf)) << a;
    EXPECT_EQ(NextDouble(a, a - std::fabs(a)), std::nextafter(a, -kInf)) << a;
    // A NaN direction steps towards zero.
    EXPECT_EQ(NextDouble(a, kNaN), std::nextafter(a, 0.0)) << a;
  }
}

TEST(NextDouble, EndsAtTheInfinities) {
  EXPECT_EQ(NextDouble(kInf, kInf), kInf);
  EXPECT_EQ(NextDouble(kInf, 0.0), DBL_MAX);
  EXPECT_EQ(NextDouble(kInf, -kInf), DBL_MAX);
  EXPECT_EQ(NextDouble(-kInf, -kInf), -DBL_MAX);  // b == a: the next larger
  EXPECT_EQ(NextDouble(-kInf, 0.0), -DBL_MAX);
  EXPECT_EQ(NextDouble(-DBL_MAX, -kInf), -kInf);
  EXPECT_EQ(NextDouble(kInf, kNaN), DBL_MAX);
}

TEST(NextDouble, NaNStaysNaN) { EXPECT_TRUE(std::isnan(NextDouble(kNaN, 1.0))); }

TEST(AssignIfChanged, EqualValueLeavesTheFlag) {
  double v = 3.0;
  ClearAssignFlag();
  AssignIfChanged(&v, 3.0);
  EXPECT_EQ(GetAssignFlag(), 0);
  EXPECT_EQ(v, 3.0);
}

TEST(AssignIfChanged, ChangeBelowRoundingIsIgnored) {
  double v = 1e10;
  const double next = std::nextafter(v, kInf);
  ClearAssignFlag();
  AssignIfChanged(&v, next);
  EXPECT_EQ(GetAssignFlag(), 0);
  EXPECT_EQ(v, 1e10);
}

TEST(AssignIfChanged, RealChangeAssignsAndRaises) {
  double v = 1.0;
  ClearAssignFlag();
  AssignIfChanged(&v, 1.5);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(GetAssignFlag(), 1);
  // The flag stays raised until cleared.
  AssignIfChanged(&v, 1.5);
  EXPECT_EQ(GetAssignFlag(), 1);
  ClearAssignFlag();
  EXPECT_EQ(GetAssignFlag(), 0);
}

TEST(AssignIfChanged, NaNIsAlwaysAssigned) {
  double v = 2.0;
  ClearAssignFlag();
  AssignIfChanged(&v, kNaN);
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(GetAssignFlag(), 1);
}

TEST(AssignIfChanged, ForcedAlwaysAssigns) {
  double v = 1e10;
  SetAssignForced();
  ClearAssignFlag();
  AssignIfChanged(&v, 1e10);
  EXPECT_EQ(GetAssignFlag(), 1);
  ClearAssignFlag();
  const double next = std::nextafter(v, kInf);
  AssignIfChanged(&v, next);
  EXPECT_EQ(v, next);
  EXPECT_EQ(GetAssignFlag(), 1);
  ClearAssignForced();
  ClearAssignFlag();
  AssignIfChanged(&v, 1e10);
  EXPECT_EQ(GetAssignFlag(), 0);
}

}  // namespace
