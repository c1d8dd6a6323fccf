/*
 * Runs a DAE integration from start to step on one shared set of state. A test first sets the
 * model's functions, tol and finalTime, then calls Make, Init and Step in that order. Init and
 * Step work on the same y, yp and iwork, so a Step goes on from what the previous call left there.
 */
#pragma once
// A DAE run driven through DIntegrateInit and DIntegrateStep on a
// dassl_testing model.
#include <gtest/gtest.h>

#include <vector>

#include "dassl_testing.h"
#include "runtime/globalsystem.h"
#include "runtime/runparams.h"
#include "solvers/dassl/cosimdintegrate.h"
#include "runtime/nextnum.h"

namespace dassl_testing {

class DaeDriver : public ::testing::Test {
 public:
  void TearDown() override { ReleaseSystem(sys); }

  // A system of y0.size() unknowns, the first nexp explicit.
  void Make(std::vector<double> y0, int explicitStates, unsigned runType = 8) {
    neq = static_cast<int>(y0.size());
    nexp = explicitStates;
    sys = MakeSystem(model, neq);
    // MakeSystem sets run type 8 itself, so the requested type has to be set after it.
    SetRunType(runType);
    const int mixed = 0;
    setintol(&tol, &mixed);
    SetFinalTime(finalTime);
    y = y0;
    yp.assign(neq, 0.0);
    implicitFlags.assign(neq, 0);
    // Both lengths follow from neq: two unknowns give liw = 23 and lrw = 40 + 18 + 4 = 62. A test
    // that changes neq later must work them out again.
    liw = neq + 21;
    iwork.assign(liw, 0);
    lrw = 40 + 9 * neq + neq * neq;
  }

  int Init(double t0, double tout) {
    return DIntegrateInit(sys, nexp, t0, tout, interval, y.data(), yp.data(), hmax, neq, iwork.data(),
                          GetUnitRoundoff(), 0, 0, 0, 0, outdisc, liw, lrw, 0, flags, 2, assignMode,
                          implicitFlags.data());
  }

  int Step(double t, double tout, int consistentFirst = 0) {
    // The model's residual slot registers this field as a time event at each evaluation, so it
    // must hold the new target before the step starts.
    sys->targetTime = tout;
    return DIntegrateStep(sys, nexp, t, tout, interval, y.data(), yp.data(), hmax, neq, iwork.data(),
                          GetUnitRoundoff(), 0, 0, 0, 0, outdisc, liw, lrw, 0, flags, 2, assignMode, consistentFirst,
                          implicitFlags.data(), &stop);
  }

  DaeModel model;
  GlobalSystem* sys = nullptr;
  int neq = 0, nexp = 0;
  std::vector<double> y, yp;
  std::vector<int> implicitFlags, iwork;
  int liw = 0, lrw = 0;
  double tol = 1e-8;
  double finalTime = 10.0;
  double interval = 0.5;
  double hmax = 1e30;
  int outdisc = 0;
  int flags = 0;
  int assignMode = 0;
  int stop = 0;
};

}  // namespace dassl_testing
