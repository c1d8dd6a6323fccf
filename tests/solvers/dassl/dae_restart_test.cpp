// Restarts of the DAE driver after a located discontinuity, and the
// bisection towards one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dae_driver_fixture.h"
#include "dassl_testing.h"
#include "runtime/coupling.h"
#include "solvers/dassl/initwork.h"
#include "solvers/dassl/myaini.h"

namespace {

using dassl_testing::DaeDriver;

// y' = 1 until a clock branch, chosen at flag 0, passes t = 0.75; then
// y' = 2. A coupling stop ends the step at the discontinuity after its
// re-initialisation; the next step goes on from the re-initialised values
// with a fresh DASSL: y = 0.75 + 2 (t - 0.75).
TEST_F(DaeDriver, StepAfterACouplingStopAtADiscontinuityRestarts) {
  bool late = false;
  model.g = [&](double, const double*, const double* yp, double* g) { g[0] = (late ? 2.0 : 1.0) - yp[0]; };
  model.submodel = [&](double t, const double*, int call, int* s) {
    if (call == 0) late = t >= 0.75;
    if (call == 2 && (t >= 0.75) != late) *s = 3;
  };
  Make({0.0}, 1);
  ASSERT_EQ(Init(0.0, 0.5), 1);
  ASSERT_EQ(Step(0.0, 0.5), 1);
  EXPECT_NEAR(y[0], 0.5, 1e-9);
  SetCouplingStopMode(1, 1);
  RequestCouplingStop(0.75);
  ASSERT_EQ(IsCouplingStopRequested(), 1);
  ASSERT_EQ(Step(0.5, 1.0), 1);
  EXPECT_TRUE(late);
  EXPECT_NEAR(y[0], 0.75, 1e-6);
  EXPECT_NEAR(yp[0], 2.0, 1e-9);
  SetCouplingMode(0);
  ASSERT_EQ(IsCouplingStopRequested(), 0);
  ASSERT_EQ(Step(0.75, 1.0), 1);
  EXPECT_NEAR(y[0], 1.25, 1e-6);
  ASSERT_EQ(Step(1.0, 1.5), 1);
  EXPECT_NEAR(y[0], 2.25, 1e-6);
  EXPECT_NEAR(yp[0], 2.0, 1e-8);
}

// A previous value that is not finite gives no midpoint: the bisection ends
// rather than halving a bracket of NaN for ever.
TEST_F(DaeDriver, BisectionWithANonFiniteEndEnds) {
  int checks = 0;
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = -y[0] - yp[0]; };
  model.submodel = [&](double, const double*, int call, int* s) {
    if (call != 2) return;
    if (++checks > 10000) throw std::runtime_error("bisection does not end");
    *s = 3;
  };
  Make({1.0}, 1, 12);
  EnsureInitWork(1);
  GetInitWork().classes[0] = kInitFree;
  std::vector<double> zold = {std::numeric_limits<double>::infinity()};
  std::vector<double> r(1);
  EXPECT_NO_THROW(LocateDiscontinuity(sys, 1, 0.0, y.data(), yp.data(), zold.data(), r.data(), 3));
  EXPECT_LE(checks, 10000);
}

}  // namespace
