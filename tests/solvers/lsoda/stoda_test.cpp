#include "solvers/lsoda/stoda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "runtime/discon.h"
#include "runtime/enabledstates.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "solvers/linalg/linpack.h"
#include "solvers/lsoda/lsoda_common.h"
#include "runtime/nextnum.h"
#include "solvers/lsoda/nordsieck.h"
#include "solvers/linalg/sparse.h"
#include "solvers/lsoda/lsoda.h"
#include "support/capture.h"
#include "support/runend.h"
#include "../solver_run.h"

namespace {

// The model seen through the system's slots.
struct TestModel {
  std::function<void(double t, const double* y, double* yp)> f;
  std::function<void(double t, const double* y, double* yp, int* flag)> hook;  // after f
  int evaluations = 0;
  int columnEvaluations = 0;
  std::vector<int> callFlags;
  std::vector<int> columns;
  std::vector<int> jacobianFlagDuringCall;
};
TestModel* g_model = nullptr;

void EvaluateSlot(GlobalSystem* system, double* yp, double* y, double t, int* flag) {
  ++g_model->evaluations;
  g_model->callFlags.push_back(*flag);
  g_model->jacobianFlagDuringCall.push_back(GetJacobianEvaluation());
  g_model->f(t, y, yp);
  if (g_model->hook) g_model->hook(t, y, yp, flag);
}

void ColumnSlot(GlobalSystem* system, double* yp, double* y, double t, int column) {
  ++g_model->columnEvaluations;
  g_model->columns.push_back(column);
  g_model->f(t, y, yp);
}

// Drives the step core the way the integrator does (solvers/lsoda_common.h).
class StodaStep : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeSparseMatrix(matrix);
    matrix = nullptr;
    EndTestRun(sys);
    g_model = nullptr;
  }

  void Start(int size, std::vector<double> y0, double t0, double h0, double tolerance, double maximumStep,
             int kind = 0) {
    n = size;
    rtol = atol = tolerance;
    hmax = maximumStep;
    g_model = &model;
    sys = InitGlobalSystem(n, 1, n, 0);
    SetGlobalSystem(sys);
    sys->evaluate = EvaluateSlot;
    sys->evaluateColumn = ColumnSlot;
    matrix = GetSparseMatrixPtr(n, n, kind);
    solver_testing::StartRun();
    LsodaCommon& s = GetLsodaCommon();
    s.uround = GetUnitRoundoff();
    s.tn = t0;
    s.hmin = 0;
    s.maxord = s.mxordn = 12;
    s.mxords = 5;
    s.meth = 1;
    s.miter = 0;
    s.jstart = 0;
    s.hu = 0;
    s.nqu = 1;
    s.mused = 0;
    s.ccmax = 0.3;
    s.msbp = 20;
    s.mxncf = 20;
    s.mindisc = 0;
    yh.assign(13 * static_cast<size_t>(n), 0.0);
    y.assign(n, 0.0);
    savf.assign(n, 0.0);
    acor.assign(n, 0.0);
    ywork.assign(n, 0.0);
    ewt.assign(n, 0.0);
    frozen.assign(n, 1);
    std::copy(y0.begin(), y0.end(), yh.begin());
    model.f(t0, yh.data(), yh.data() + n);
    s.h = h0;
    for (int i = 0; i < n; ++i) yh[n + i] *= h0;
    SetFinalTime(1e6);
  }

  // One call of the step core; returns kflag.
  int Step() {
    LsodaCommon& s = GetLsodaCommon();
    for (int i = 0; i < n; ++i) ewt[i] = 1.0 / (rtol * std::fabs(yh[i]) + atol);
    StartTimeEventWindow(s.tn);
    flag = 1;
    stoda(sys, matrix, &n, y.data(), yh.data(), ewt.data(), savf.data(), acor.data(), ywork.data(), &told, &hmax,
          frozen.data(), &flag, &count);
    ++count;
    if (s.kflag == 0 && s.meth != s.mused) {
      s.maxord = s.meth == 1 ? s.mxordn : s.mxords;
      s.jstart = -1;
    }
    return s.kflag;
  }

  double State(double t, int i) {
    std::vector<double> out(n);
    int iflag = 0;
    intdy(n, t, 0, yh.data(), out.data(), &iflag);
    return out[i];
  }

  CapturedOutput capture;
  TestModel model;
  GlobalSystem* sys = nullptr;
  SparseMatrix* matrix = nullptr;
  int n = 0;
  double rtol = 0, atol = 0, hmax = 0, told = 0;
  int flag = 1, count = 0;
  std::vector<double> yh, y, savf, acor, ywork, ewt;
  std::vector<int> frozen;
};

// y' = -k (y - cos t), y(0) = 1: y = (k^2 cos t + k sin t) / (k^2 + 1) + e^(-kt) / (k^2 + 1).
double StiffExact(double k, double t) {
  return (k * k * std::cos(t) + k * std::sin(t)) / (k * k + 1) + std::exp(-k * t) / (k * k + 1);
}

void StiffModel(TestModel& m, int n, double k) {
  m.f = [n, k](double t, const double* y, double* yp) {
    for (int i = 0; i < n; ++i) yp[i] = -k * (y[i] - std::cos(t));
  };
}

TEST_F(StodaStep, NonstiffOscillatorStaysAdamsAndIsAccurate) {
  model.f = [](double, const double* y, double* yp) {
    yp[0] = y[1];
    yp[1] = -y[0];
  };
  Start(2, {0.0, 1.0}, 0.0, 1e-4, 1e-9, 1e30);
  int maxOrder = 0;
  while (GetLsodaCommon().tn < 10) {
    ASSERT_EQ(Step(), 0);
    EXPECT_EQ(GetLsodaCommon().meth, 1);
    maxOrder = std::max(maxOrder, GetLsodaCommon().nqu);
  }
  EXPECT_GT(maxOrder, 4) << "the order rises on a smooth problem";
  EXPECT_NEAR(State(10, 0), std::sin(10.0), 1e-6);
  EXPECT_NEAR(State(10, 1), std::cos(10.0), 1e-6);
  EXPECT_NEAR(State(9.9, 0), std::sin(9.9), 1e-6) << "interpolation inside the last step";
}

TEST_F(StodaStep, StiffLinearSystemSwitchesToBdf) {
  // y1' = -y1 + y2, y2' = -1e4 y2, y(0) = (1, 1):
  // y2 = e^(-1e4 t), y1 = (1 + 1/9999) e^(-t) - e^(-1e4 t) / 9999.
  model.f = [](double, const double* y, double* yp) {
    yp[0] = -y[0] + y[1];
    yp[1] = -1e4 * y[1];
  };
  Start(2, {1.0, 1.0}, 0.0, 1e-7, 1e-6, 1e30);
  double switchedAt = -1;
  while (GetLsodaCommon().tn < 2) {
    ASSERT_EQ(Step(), 0);
    if (switchedAt < 0 && GetLsodaCommon().meth == 2) switchedAt = GetLsodaCommon().tn;
  }
  ASSERT_GT(switchedAt, 0) << "Adams hands over to BDF";
  EXPECT_LT(switchedAt, 0.01);
  EXPECT_EQ(GetLsodaCommon().mused, 2);
  EXPECT_EQ(GetLsodaCommon().miter, 2);
  EXPECT_GT(GetJacobianEvaluationCount(sys), 0);
  EXPECT_LT(count, 1000) << "BDF is not limited by stability (Adams would need about 3e4 steps)";
  EXPECT_NEAR(State(2, 0), (1 + 1.0 / 9999) * std::exp(-2.0), 1e-5);
  EXPECT_NEAR(State(2, 1), 0.0, 1e-5);
}

TEST_F(StodaStep, SparseIterationMatrixGivesTheSameSteps) {
  // The dense and the sparse iteration matrix give identical arithmetic on a
  // diagonal Jacobian.
  std::vector<double> tn[2];
  for (int kind = 0; kind < 2; ++kind) {
    StiffModel(model, 5, 1e4);
    Start(5, {1, 1, 1, 1, 1}, 0.0, 1e-6, 1e-6, 1e30, kind);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(Step(), 0);
      tn[kind].push_back(GetLsodaCommon().tn);
    }
    EXPECT_EQ(GetLsodaCommon().meth, 2);
    TearDown();
    model = TestModel();
  }
  EXPECT_EQ(tn[0], tn[1]);
}

TEST_F(StodaStep, StepCappedByMaximumStaysAdams) {
  StiffModel(model, 1, 1e4);
  Start(1, {1.0}, 0.0, 1e-6, 1e-6, 1e-5);
  int atCap = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(Step(), 0);
    ASSERT_EQ(GetLsodaCommon().meth, 1) << "step " << i;
    EXPECT_LE(GetLsodaCommon().hu, 1e-5);
    atCap += GetLsodaCommon().hu == 1e-5;
  }
  EXPECT_GT(atCap, 2900);
  EXPECT_NEAR(yh[0], StiffExact(1e4, GetLsodaCommon().tn), 1e-5);
}

TEST_F(StodaStep, NearTimeEventStaysAdams) {
  // 40 stiff components and the next time event always three steps ahead:
  // 5.25 * 3 < 40 refuses the switch.
  StiffModel(model, 40, 1e4);
  Start(40, std::vector<double>(40, 1.0), 0.0, 1e-6, 1e-6, 1e30);
  for (int i = 0; i < 1500; ++i) {
    SetFinalTime(GetLsodaCommon().tn + 3 * GetLsodaCommon().h);
    ASSERT_EQ(Step(), 0);
    ASSERT_EQ(GetLsodaCommon().meth, 1) << "step " << i;
  }
}

TEST_F(StodaStep, FarTimeEventAllowsTheSwitch) {
  StiffModel(model, 40, 1e4);
  Start(40, std::vector<double>(40, 1.0), 0.0, 1e-6, 1e-6, 1e30);
  bool switched = false;
  for (int i = 0; i < 1500 && !switched; ++i) {
    SetFinalTime(GetLsodaCommon().tn + 100 * GetLsodaCommon().h);
    ASSERT_EQ(Step(), 0);
    switched = GetLsodaCommon().meth == 2;
  }
  EXPECT_TRUE(switched);
}

TEST_F(StodaStep, FrozenZeroDerivativeStaysBitIdentical) {
  const double held = 0.1234567890123;
  model.f = [](double t, const double* y, double* yp) {
    yp[0] = -y[0];
    yp[1] = 0;
    yp[2] = t > 0.5 ? 1.0 : 0.0;  // frozen until its derivative first moves
  };
  Start(3, {1.0, held, held}, 0.0, 1e-4, 1e-8, 1e30);
  while (GetLsodaCommon().tn < 0.5) {
    ASSERT_EQ(Step(), 0);
    ASSERT_EQ(yh[1], held);
    if (GetLsodaCommon().tn <= 0.5) {
      ASSERT_EQ(yh[2], held);
    }
  }
  EXPECT_EQ(frozen[0], 0);
  EXPECT_EQ(frozen[1], 1);
  while (GetLsodaCommon().tn < 1) {
    ASSERT_EQ(Step(), 0);
    ASSERT_EQ(yh[1], held);
  }
  EXPECT_EQ(frozen[1], 1);
  EXPECT_EQ(frozen[2], 0);
  EXPECT_NEAR(State(1.0, 2), held + 0.5, 1e-5) << "corrected normally once released";
  EXPECT_NEAR(State(1.0, 0), std::exp(-1.0), 1e-6);
}

TEST_F(StodaStep, TinyStepStillAdvancesTime) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  Start(1, {1.0}, 1.0, 1e-20, 1e-6, 1e30);
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(told, 1.0);
  EXPECT_EQ(GetLsodaCommon().tn, 1.0 + std::ldexp(1.0, -52));
  EXPECT_EQ(GetLsodaCommon().nst, 1);
}

TEST_F(StodaStep, CheckEvaluationFollowsEveryAcceptedStep) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  for (int i = 0; i < 5; ++i) {
    model.callFlags.clear();
    ASSERT_EQ(Step(), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_FALSE(model.callFlags.empty());
    EXPECT_EQ(model.callFlags.back(), 2);
    EXPECT_EQ(GetDisconCurrentTime(), GetLsodaCommon().tn);
  }
  EXPECT_EQ(sys->runStatistics->currentStep, GetLsodaCommon().hu);
  EXPECT_EQ(sys->stepControlCounts[0], 5);
}

TEST_F(StodaStep, DiscontinuityAtCheckReturnsAcceptedStepUnchangedInSize) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  model.hook = [](double t, const double*, double*, int* flag) {
    if (*flag == 2 && t > 0.01) *flag = 3;
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  while (true) {
    const double before = GetLsodaCommon().tn;
    const double hBefore = GetLsodaCommon().h;
    const int nqBefore = GetLsodaCommon().nq;
    ASSERT_EQ(Step(), 0);
    if (flag > 2) {
      EXPECT_EQ(flag, 3);
      EXPECT_EQ(told, before);
      EXPECT_GT(GetLsodaCommon().tn, 0.01) << "the step is accepted";
      EXPECT_EQ(GetLsodaCommon().hu, hBefore);
      EXPECT_EQ(GetLsodaCommon().h, hBefore) << "no step change";
      EXPECT_EQ(GetLsodaCommon().nq, nqBefore) << "no order change";
      EXPECT_NEAR(yh[0], std::exp(-GetLsodaCommon().tn), 1e-5) << "history updated";
      break;
    }
  }
}

TEST_F(StodaStep, NonFiniteDerivativeCutsTheStepByTen) {
  bool poison = false;
  model.f = [&poison](double, const double* y, double* yp) {
    yp[0] = poison ? std::numeric_limits<double>::quiet_NaN() : -y[0];
    poison = false;
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Step(), 0);
  const double h = GetLsodaCommon().h;
  poison = true;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(GetLsodaCommon().hu, h * 0.1);
  EXPECT_EQ(GetLsodaCommon().panicFailure, 0);
  EXPECT_EQ(GetLsodaCommon().goodSteps, 1);
}

TEST_F(StodaStep, TwentyCloseReturnsOfPanicFail) {
  bool poison = false;
  model.f = [&poison](double, const double* y, double* yp) {
    yp[0] = poison ? std::numeric_limits<double>::infinity() : -y[0];
    poison = false;
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Step(), 0);

  // Five quiet calls between panics reset the count.
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 15; ++k) {
      poison = true;
      ASSERT_EQ(Step(), 0);
      ASSERT_EQ(GetLsodaCommon().panicFailure, 0);
    }
    for (int k = 0; k < 5; ++k) ASSERT_EQ(Step(), 0);
  }
  // A panic in each call: the first resets, the next twenty count.
  for (int k = 0; k < 20; ++k) {
    poison = true;
    ASSERT_EQ(Step(), 0);
    ASSERT_EQ(GetLsodaCommon().panicFailure, 0) << k;
  }
  const double lastTime = GetLsodaCommon().tn;
  const double lastState = yh[0];
  poison = true;
  Step();
  EXPECT_EQ(GetLsodaCommon().panicFailure, 1);
  EXPECT_EQ(GetLsodaCommon().panicCount, 20);
  EXPECT_EQ(GetLsodaCommon().tn, lastTime) << "back at the last successful step";
  EXPECT_DOUBLE_EQ(yh[0], lastState);
  EXPECT_EQ(flag, 1);
}

TEST_F(StodaStep, TwentyCorrectorFailuresEndTheStep) {
  model.f = [](double t, const double* y, double* yp) {
    yp[0] = t > 0 ? std::numeric_limits<double>::quiet_NaN() : -y[0];
  };
  // A normal evaluation that reports a discontinuity does not make the failed
  // step look like one.
  model.hook = [](double, const double*, double*, int* flag) {
    if (*flag == 1) *flag = 3;
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  const double h0 = GetLsodaCommon().h;
  const double y0 = yh[0];
  EXPECT_EQ(Step(), -2);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(GetLsodaCommon().ncf, 20);
  EXPECT_EQ(GetLsodaCommon().panicFailure, 0);
  EXPECT_EQ(GetLsodaCommon().tn, 0.0);
  EXPECT_DOUBLE_EQ(yh[0], y0);
  EXPECT_NEAR(GetLsodaCommon().h / h0, std::pow(0.1, 19), 1e-25) << "each retry a tenth of the last";
}

TEST_F(StodaStep, PanicRequestOfASubmodelCutsTheStep) {
  int requests = 0;
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  model.hook = [&requests](double, const double*, double*, int* flag) {
    if (*flag == 2 && requests > 0) {
      --requests;
      RequestPanicStep();
    }
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Step(), 0);
  const double h = GetLsodaCommon().h;
  requests = 1;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(GetLsodaCommon().hu, h * 0.1);
}

TEST_F(StodaStep, InterruptEndsAFailingStep) {
  model.f = [](double t, const double* y, double* yp) {
    yp[0] = t > 0 ? std::numeric_limits<double>::quiet_NaN() : -y[0];
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  sys->interruptFlag = 1;
  EXPECT_EQ(Step(), -4);
  EXPECT_EQ(GetLsodaCommon().ncf, 1);
  EXPECT_EQ(GetLsodaCommon().tn, 0.0);
}

TEST_F(StodaStep, RepeatedErrorTestFailuresEndTheStep) {
  // A derivative that is noise of size 1e30 in t (the same at the same t, so
  // the corrector converges) never passes the error test.
  model.f = [](double t, const double*, double* yp) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    bits = (bits ^ (bits >> 29)) * 0xbf58476d1ce4e5b9ull;
    bits ^= bits >> 32;
    yp[0] = t > 0 ? 1e30 * (static_cast<double>(bits >> 11) / 9007199254740992.0 - 0.5) : 0.0;
  };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  const double y0 = yh[0];
  EXPECT_EQ(Step(), -1);
  EXPECT_EQ(GetLsodaCommon().tn, 0.0);
  EXPECT_EQ(yh[0], y0);
  EXPECT_EQ(GetLsodaCommon().nq, 1) << "back to order 1 after three failures";
  EXPECT_EQ(GetLsodaCommon().nst, 0);
}

TEST_F(StodaStep, BdfHandsBackToAdamsWhenStiffnessEnds) {
  model.f = [](double t, const double* y, double* yp) {
    const double k = t < 0.05 ? 1e4 : 1.0;
    yp[0] = -k * (y[0] - std::cos(t));
  };
  Start(1, {1.0}, 0.0, 1e-7, 1e-6, 1e30);
  bool bdf = false, backToAdams = false;
  while (GetLsodaCommon().tn < 50 && !backToAdams) {
    ASSERT_EQ(Step(), 0);
    if (GetLsodaCommon().meth == 2) bdf = true;
    if (bdf && GetLsodaCommon().meth == 1) backToAdams = true;
  }
  EXPECT_TRUE(bdf);
  EXPECT_TRUE(backToAdams);
  EXPECT_EQ(GetLsodaCommon().miter, 0);
}

TEST_F(StodaStep, CallerMayChangeTheStepSize) {
  model.f = [](double, const double* y, double* yp) { yp[0] = -y[0]; };
  Start(1, {1.0}, 0.0, 1e-3, 1e-6, 1e30);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Step(), 0);
  LsodaCommon& s = GetLsodaCommon();
  const double half = s.h / 2;
  s.h = half;
  s.jstart = -2;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(s.hu, half);
  EXPECT_NEAR(yh[0], std::exp(-s.tn), 1e-5);
  EXPECT_NEAR(yh[1] / s.h, -yh[0], 1e-4) << "history rescaled to the new h";
}

// --- iteration matrix ---

class LsodaIterationMatrix : public ::testing::Test {
 protected:
  // A run of size states: the Jacobian mode is decided in it.
  void Make(int size, int kind) {
    n = size;
    g_model = &model;
    solver_testing::StartRun();
    sys = InitGlobalSystem(n, 1, n, 0);
    SetGlobalSystem(sys);
    SetRunType(8);
    sys->evaluate = EvaluateSlot;
    sys->evaluateColumn = ColumnSlot;
    matrix = GetSparseMatrixPtr(n, n, kind);
    // f = A y with A(i, j) = a[i][j]: diagonal -(i + 1), one coupling.
    model.f = [this](double, const double* y, double* yp) {
      for (int i = 0; i < n; ++i) yp[i] = -(i + 1.0) * y[i];
      yp[0] += 2 * y[n - 1];
    };
    y.assign(n, 1.0);
    savf.assign(n, 0.0);
    ewt.assign(n, 1.0);
    model.f(0, y.data(), savf.data());
  }
  void TearDown() override {
    FreeSparseMatrix(matrix);
    matrix = nullptr;
    EndTestRun(sys);
    g_model = nullptr;
  }
  // x = P^-1 b with the factors in the matrix.
  std::vector<double> Solve(std::vector<double> b) {
    if (matrix->kind == 1)
      SparseLUSolve(matrix, b.data());
    else
      dgesl(matrix->dense.data(), &n, matrix->perm.data(), b.data());
    return b;
  }
  void Form(int* ier, double* pdnorm) {
    const double uround = GetUnitRoundoff();
    jaclu(sys, matrix, n, y.data(), savf.data(), ewt.data(), 0.0, uround, std::sqrt(uround), 1.0, 0.1, pdnorm, ier);
  }

  CapturedOutput capture;
  TestModel model;
  GlobalSystem* sys = nullptr;
  SparseMatrix* matrix = nullptr;
  int n = 0;
  std::vector<double> y, savf, ewt;
};

TEST_F(LsodaIterationMatrix, SmallSystemUsesFullEvaluations) {
  Make(3, 0);
  int ier = -1;
  double pdnorm = 0;
  Form(&ier, &pdnorm);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(model.evaluations, 3);
  EXPECT_EQ(model.columnEvaluations, 0);
  EXPECT_EQ(GetJacobianEvaluationCount(sys), 1);
  EXPECT_EQ(y, std::vector<double>(3, 1.0)) << "y restored";
  // P = I - 0.1 A = [[1.1, 0, -0.2], [0, 1.2, 0], [0, 0, 1.3]]; P (1, 1, 1) = (0.9, 1.2, 1.3).
  const std::vector<double> x = Solve({0.9, 1.2, 1.3});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], 1.0, 1e-7);
  // Weighted norm of A with unit weights: the largest row sum, |-1| + 2 = 3.
  EXPECT_NEAR(pdnorm, 3.0, 1e-6);
}

TEST_F(LsodaIterationMatrix, FlagOfJacobianEvaluationsDoesNotLeak) {
  Make(3, 0);
  model.hook = [](double, const double*, double*, int* flag) { *flag = 3; };
  int ier = -1;
  double pdnorm = 0;
  Form(&ier, &pdnorm);
  Form(&ier, &pdnorm);
  ASSERT_EQ(model.callFlags.size(), 6u);
  for (int f : model.callFlags) EXPECT_EQ(f, 1);
  for (int j : model.jacobianFlagDuringCall) EXPECT_EQ(j, 1);
  EXPECT_EQ(GetJacobianEvaluation(), 0) << "lowered after the matrix";
}

TEST_F(LsodaIterationMatrix, LargerSystemUsesColumnSlotAndSkipsDisabledStates) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    Make(5, kind);
    const int disabled = 2, off = 0;
    EnableState(&sys->states[disabled], &off);
    int ier = -1;
    double pdnorm = 0;
    Form(&ier, &pdnorm);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(model.evaluations, 0);
    EXPECT_EQ(model.columns, (std::vector<int>{0, 1, 3, 4}));
    // The disabled column is zero: P e2 = e2.
    const std::vector<double> x = Solve({0, 0, 1, 0, 0});
    EXPECT_EQ(x, (std::vector<double>{0, 0, 1, 0, 0}));
    // Column 4 carries the coupling: P e4 = (-0.2, 0, 0, 0, 1.5).
    const std::vector<double> z = Solve({-0.2, 0, 0, 0, 1.5});
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(z[i], i == 4 ? 1.0 : 0.0, 1e-7);
    TearDown();
    model = TestModel();
  }
}

TEST_F(LsodaIterationMatrix, SingularMatrixReportsIer) {
  for (int kind = 0; kind < 2; ++kind) {
    Make(3, kind);
    // With h l0 = 1, f0 = y0 and y0 = 1 the perturbation is exactly sqrt(uround)
    // and the first column of P = I - J is exactly zero.
    model.f = [](double, const double* y, double* yp) {
      yp[0] = y[0];
      yp[1] = -y[1];
      yp[2] = -y[2];
    };
    model.f(0, y.data(), savf.data());
    int ier = -1;
    double pdnorm = 0;
    const double uround = GetUnitRoundoff();
    jaclu(sys, matrix, n, y.data(), savf.data(), ewt.data(), 0.0, uround, std::sqrt(uround), 1.0, 1.0, &pdnorm,
          &ier);
    EXPECT_EQ(ier, 1) << "kind " << kind;
    TearDown();
    model = TestModel();
  }
}

// The work vector of the first run is grown for a larger system in a later
// run, which decides its own mode.
TEST_F(LsodaIterationMatrix, WorkVectorGrowsForALargerSystem) {
  Make(3, 0);
  int ier = -1;
  double pdnorm = 0;
  Form(&ier, &pdnorm);
  TearDown();
  model = TestModel();
  Make(9, 0);
  Form(&ier, &pdnorm);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(model.evaluations, 0);
  EXPECT_EQ(model.columnEvaluations, 9);
  std::vector<double> b(9);
  for (int i = 0; i < 9; ++i) b[i] = 1 + 0.1 * (i + 1);
  b[0] -= 0.2;
  const std::vector<double> x = Solve(b);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(x[i], 1.0, 1e-7);
}

// --- model-evaluation wrapper ---

class LsodaEvalfunc : public ::testing::Test {
 protected:
  void Make(int size) {
    n = size;
    g_model = &model;
    sys = InitGlobalSystem(n, 1, n, 0);
    SetGlobalSystem(sys);
    sys->evaluate = EvaluateSlot;
    model.f = [this](double, const double* y, double* yp) {
      seen.assign(y, y + n);
      for (int i = 0; i < n; ++i) yp[i] = 2 * y[i];
    };
    solver_testing::StartRun();
  }
  void TearDown() override {
    EndTestRun(sys);
    g_model = nullptr;
  }
  CapturedOutput capture;
  TestModel model;
  GlobalSystem* sys = nullptr;
  int n = 0;
  std::vector<double> seen;
  double discrete = 0;
};

TEST_F(LsodaEvalfunc, WithoutMinimalHandlingPassesTheCallersFlag) {
  Make(2);
  std::vector<double> y{1, 2}, yp(2);
  model.hook = [](double, const double*, double*, int* flag) { *flag = 4; };
  int flag = 2;
  evalfunc(sys, yp.data(), y.data(), 0.5, &flag);
  EXPECT_EQ(flag, 4);
  EXPECT_EQ(model.callFlags, (std::vector<int>{2}));
  EXPECT_EQ(yp, (std::vector<double>{2, 4}));
}

TEST_F(LsodaEvalfunc, MinimalHandlingTurnsAnAssignmentIntoAHardDiscontinuity) {
  Make(2);
  GetLsodaCommon().mindisc = 1;
  std::vector<double> y{1, 2}, yp(2);
  model.hook = [this](double, const double*, double*, int* flag) {
    AssignIfChanged(&discrete, discrete + 1);
    *flag = 3;  // a result flag must not become the next call flag
  };
  model.f = [this](double, const double* y, double* yp) {
    seen.assign(y, y + n);
    for (int i = 0; i < n; ++i) yp[i] = 2 * y[i];
    const_cast<double*>(y)[0] = 99;  // scribbles on its states
  };
  int flag = 2;
  evalfunc(sys, yp.data(), y.data(), 0.5, &flag);
  EXPECT_EQ(flag, 3);
  EXPECT_EQ(y, (std::vector<double>{1, 2})) << "the integrator's y is never changed";
  EXPECT_EQ(seen, (std::vector<double>{1, 2}));
  DisconState* ds = GetDisconState();
  ASSERT_EQ(ds->messageCount, 1);
  EXPECT_EQ(ds->messageType[ds->messageOrder[0]], kDisconMsgUnknown);
  EXPECT_STREQ(ds->messageName[ds->messageOrder[0]], "none");
  EXPECT_EQ(ds->messageInstance[ds->messageOrder[0]], 0);

  flag = 1;  // a normal evaluation only evaluates
  evalfunc(sys, yp.data(), y.data(), 0.6, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ds->messageCount, 1);
  // The check looks for time events first, then selects the branches.
  EXPECT_EQ(model.callFlags, (std::vector<int>{2, 0, 0})) << "branches re-selected at every evaluation";

  for (int direct : {0, 5}) {
    flag = direct;
    evalfunc(sys, yp.data(), y.data(), 0.7, &flag);
    EXPECT_EQ(model.callFlags.back(), direct);
  }
  EXPECT_EQ(y[0], 99) << "initial and linearisation evaluations see y itself";
}

TEST_F(LsodaEvalfunc, CopyGrowsForALargerSystem) {
  Make(2);
  GetLsodaCommon().mindisc = 1;
  std::vector<double> y{1, 2}, yp(2);
  int flag = 1;
  evalfunc(sys, yp.data(), y.data(), 0.0, &flag);
  TearDown();
  model = TestModel();
  Make(7);
  GetLsodaCommon().mindisc = 1;
  std::vector<double> y7{1, 2, 3, 4, 5, 6, 7}, yp7(7);
  evalfunc(sys, yp7.data(), y7.data(), 0.0, &flag);
  EXPECT_EQ(seen, y7);
  EXPECT_EQ(yp7, (std::vector<double>{2, 4, 6, 8, 10, 12, 14}));
}

// --- correctors ---

TEST(LsodaCorrectors, FunctionalIterationKeepsFrozenComponents) {
  // yh rows 0 and 1 for three components; savf holds f.
  const int n = 3;
  std::vector<double> yh{1, 2, 3, 0.5, 0.25, 0.0};
  std::vector<double> savf{1, 0, 0}, acor{0, 0, 0}, y(3), ewt{1, 1, 1};
  std::vector<int> frozen{1, 1, 0};
  const double del = corrfunc(n, y.data(), yh.data(), savf.data(), acor.data(), ewt.data(), frozen.data(), 0.1, 0.5);
  // component 0: 0.1 * 1 - 0.5 = -0.4; component 1 frozen: 0; component 2: 0 - 0 = 0
  EXPECT_EQ(frozen, (std::vector<int>{0, 1, 0}));
  EXPECT_DOUBLE_EQ(del, 0.4);
  EXPECT_DOUBLE_EQ(y[0], 1 + 0.5 * -0.4);
  EXPECT_EQ(y[1], 2.0);
  EXPECT_EQ(y[2], 3.0);
  EXPECT_EQ(acor[1], 0.0);

  std::vector<double> bad{std::numeric_limits<double>::quiet_NaN(), 0, 0}, acor2{7, 7, 7};
  EXPECT_EQ(corrfunc(n, y.data(), yh.data(), bad.data(), acor2.data(), ewt.data(), frozen.data(), 0.1, 0.5), -1);
  EXPECT_EQ(acor2, (std::vector<double>{7, 7, 7}));
}

TEST(LsodaCorrectors, NewtonIterationKeepsFrozenComponents) {
  const int n = 2;
  SparseMatrix* p = GetSparseMatrixPtr(n, n, 0);
  p->dense = {2, 0, 0, 1};  // P = diag(2, 1)
  int info = -1;
  dgefa(p->dense.data(), &n, p->perm.data(), &info);
  ASSERT_EQ(info, 0);
  std::vector<double> yh{1, 5, 0.5, 0.25};
  std::vector<double> savf{3, 0}, acor{0.1, 0.0}, y(2), ewt{1, 1};
  std::vector<int> frozen{1, 1};
  const double del =
      corrnewton(p, n, y.data(), yh.data(), savf.data(), acor.data(), ewt.data(), frozen.data(), 0.5, 0.5);
  // r0 = 0.5 * 3 - (0.5 + 0.1) = 0.9, solved by P: 0.45; component 1 frozen.
  EXPECT_DOUBLE_EQ(del, 0.45);
  EXPECT_DOUBLE_EQ(acor[0], 0.55);
  EXPECT_DOUBLE_EQ(y[0], 1 + 0.5 * 0.55);
  EXPECT_EQ(acor[1], 0.0);
  EXPECT_EQ(y[1], 5.0);
  EXPECT_EQ(frozen, (std::vector<int>{0, 1}));

  std::vector<double> inf{std::numeric_limits<double>::infinity(), 0}, acor2{1, 1};
  EXPECT_EQ(corrnewton(p, n, y.data(), yh.data(), inf.data(), acor2.data(), ewt.data(), frozen.data(), 0.5, 0.5),
            -1);
  EXPECT_EQ(acor2, (std::vector<double>{1, 1}));
  FreeSparseMatrix(p);
}

}  // namespace
