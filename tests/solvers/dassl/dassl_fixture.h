#pragma once
// The DASSL test fixture: one integration driven through ddassl's own
// arguments on a dassl_testing model.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dassl_testing.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/dassl/ddassl.h"
#include "solvers/dassl/ddastp.h"
#include "solvers/linalg/sparse.h"

namespace dassl_testing {

// One integration driven through ddassl's own arguments.
class Dassl : public ::testing::Test {
 public:
  void TearDown() override {
    FreeSparseMatrix(matrix);
    matrix = nullptr;
    ReleaseSystem(sys);
  }

  // A run of ddassl on its own: it starts as DIntegrateInit starts one.
  void Init(std::vector<double> y0, std::vector<double> yp0, double relative, double absolute) {
    n = static_cast<int>(y0.size());
    solver_testing::StartRun();
    sys = MakeSystem(model, n);
    matrix = GetSparseMatrixPtr(n, n, 0);
    y = y0;
    yp = yp0;
    rtol.assign(n, relative);
    atol.assign(n, absolute);
    implicitFlags.assign(n, 0);
    yEvent.assign(n, 0.0);
    ypEvent.assign(n, 0.0);
    liw = n + 21;
    iwork.assign(liw, 0);
    lrw = 40 + 9 * n + n * n + 2 * (n + 1);
  }

  void Call() {
    ddassl(sys, matrix, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(), atol.data(), &idid, rwork, &lrw,
           iwork.data(), &liw, &minStep, &maxStep, bdf, implicitFlags.data(), &eventTime, yEvent.data(),
           ypEvent.data());
  }

  // Integrates to target (continuing after the first call).
  void IntegrateTo(double target) {
    tout = target;
    Call();
    ASSERT_EQ(idid, 3) << "towards " << target << " at t = " << t;
    ASSERT_EQ(t, target);
    info[0] = 1;
  }

  // The interpolant of the last step at s.
  void InterpolateAt(double s, std::vector<double>& ys, std::vector<double>& yps) {
    ys.assign(n, 0.0);
    yps.assign(n, 0.0);
    DasslWork& w = GetDasslWork();
    ddatrp(&w.tn, &s, ys.data(), yps.data(), &n, &iwork[7], w.phi.data(), &rwork[28]);
  }

  int CheckEvaluations() const {
    int count = 0;
    for (const Evaluation& e : model.evaluations) count += e.callFlag == 2;
    return count;
  }

  DaeModel model;
  GlobalSystem* sys = nullptr;
  SparseMatrix* matrix = nullptr;
  int n = 0;
  std::vector<double> y, yp, rtol, atol, yEvent, ypEvent;
  std::vector<int> implicitFlags, iwork;
  double t = 0, tout = 1;
  int info[15] = {};
  int idid = 0;
  double rwork[40] = {};
  int lrw = 0, liw = 0;
  double minStep = 1e30, maxStep = -1e30;
  int64_t bdf[5] = {};
  double eventTime = 0;
};

}  // namespace dassl_testing
