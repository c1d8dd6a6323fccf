#pragma once
// How a case of the solver tests starts its run: the integrators from their
// state at load, as the drivers start them. A run ends as every test run
// ends (support/runend.h).
#include "solvers/dassl/dassl_work.h"
#include "solvers/lsoda/lsoda.h"

namespace solver_testing {

// What Integrate and DIntegrateInit do first, for the cases that drive an
// integrator's parts directly.
inline void StartRun() {
  ResetLsodaForRun();
  ResetDasslForRun();
}

}  // namespace solver_testing
