/*
 * Prints what the initialisation yields, with flags at 0, for a third state whose value enters no
 * residual; the sole assertion is that Init returns 1.
 */
#include <gtest/gtest.h>
#include "dae_driver_fixture.h"
#include "solvers/dassl/initwork.h"
#include "support/capture.h"
namespace {
using dassl_testing::DaeDriver;
TEST_F(DaeDriver, ProbeAbsentFreeStateBitOneOff) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = -(y[0] - 3.0) - yp[0];
    g[1] = -(y[1] - 1.0) + 0.5 * (y[0] - 3.0) - yp[1];
    g[2] = -yp[2];
  };
  Make({0.0, 0.0, 0.123456789}, 3, 12);
  flags = 0;
  CapturedOutput capture;
  ASSERT_EQ(Init(0.0, 0.5), 1);
  // Seventeen significant digits identify a double uniquely, so even a last-bit change of y[2]
  // shows.
  printf("y=%.17g %.17g %.17g yp=%g %g %g evals=%zu damping=%g\n", y[0], y[1], y[2], yp[0], yp[1], yp[2], model.evaluations.size(), GetInitWork().damping);
  printf("ERR[%s]\n", capture.err().c_str());
}
}
