#include "solvers/dassl/ddassl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dassl_fixture.h"
#include "dassl_testing.h"
#include "solvers/lsoda/lsoda.h"
#include "solvers/lsoda/lsoda_testing.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runparams.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/dassl/ddastp.h"
#include "runtime/nextnum.h"
#include "solvers/linalg/sparse.h"
#include "support/capture.h"

namespace {

using dassl_testing::DaeModel;
using dassl_testing::Evaluation;
using dassl_testing::Dassl;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Robertson's kinetics with the conservation law as an algebraic row. The
// reference at t = 40 is the stiff test set's (Hairer and Wanner); at 4e10
// the slow manifold gives y1 = 1 / (4.8e-4 t) to about 1e-5 (see the LSODA
// tests, which use the same values).
void Robertson(double, const double* y, const double* yp, double* g) {
  g[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
  g[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
  // Summed from the small terms up, so that their increments survive.
  g[2] = (y[0] - 1.0) + y[1] + y[2];
}

// Robertson in ODE form through LSODA to tend, on a system of its own.
std::vector<double> RobertsonByLsoda(double tend) {
  lsoda_testing::TestModel m;
  m.f = [](double, const double* y, double* yp) {
    yp[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    yp[2] = 3e7 * y[1] * y[1];
    yp[1] = -yp[0] - yp[2];
  };
  int n = 3;
  GlobalSystem* system = lsoda_testing::MakeSystem(m, n);
  SparseMatrix* matrix = GetSparseMatrixPtr(n, n, 0);
  std::vector<double> y = {1.0, 0.0, 0.0}, rtol(3, 1e-8), atol = {1e-12, 1e-16, 1e-12}, ywork(3), scratch(3),
                      ewt(3), savf(3);
  std::vector<int> frozen(3, 1);
  double t = 0, tout = tend, tcrit = 1e30, tendCall = 1e30, interval = 1, hmax = 1e30, contTime = 0;
  double minStep = 1e30, maxStep = -1e30;
  int itol = 2, istate = 1, count = 0, stepCount = 0, flag = 1, outdisc = 0, contFlag = 0;
  int64_t adams[12] = {}, bdf[5] = {};
  SetFinalTime(tend);
  while (istate > 0 && t < tend) {
    flag = 1;
    lsoda(system, matrix, &n, y.data(), &t, &tout, &tcrit, &tendCall, &itol, rtol.data(), atol.data(), &istate,
          system->history.data(), ywork.data(), scratch.data(), ewt.data(), savf.data(), adams, bdf, &count,
          &stepCount, &minStep, &maxStep, &flag, &interval, &outdisc, &hmax, frozen.data(), 0, &contFlag, &contTime);
  }
  FreeSparseMatrix(matrix);
  lsoda_testing::ReleaseSystem(system);
  return y;
}

TEST_F(Dassl, RobertsonInDaeFormMatchesReferenceAndSlowManifold) {
  const std::vector<double> byLsoda = RobertsonByLsoda(4e10);
  model.g = Robertson;
  Init({1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0}, 1e-8, 1e-12);
  atol[1] = 1e-16;
  implicitFlags[2] = 1;
  IntegrateTo(40.0);
  EXPECT_NEAR(y[0], 0.7158270687193, 1e-6);
  EXPECT_NEAR(y[1], 9.185534764529e-06, 1e-9);
  EXPECT_NEAR(y[2], 1.0 - 0.7158270687193 - 9.185534764529e-06, 1e-6);
  IntegrateTo(4e10);
  const double y1 = 1.0 / (4.8e-4 * 4e10);
  EXPECT_NEAR(y[0], y1, 5e-4 * y1);
  EXPECT_NEAR(y[1], 4e-6 * y1, 5e-4 * 4e-6 * y1);
  EXPECT_NEAR(y[0] + y[1] + y[2], 1.0, 1e-12);
  EXPECT_NEAR(y[0], byLsoda[0], 1e-3 * y1);
  EXPECT_NEAR(y[1], byLsoda[1], 1e-3 * 4e-6 * y1);
  EXPECT_GT(iwork[10], 0);
  EXPECT_GT(iwork[12], 0);
  int64_t steps = 0;
  for (int64_t s : bdf) steps += s;
  EXPECT_EQ(steps, iwork[10]);
  EXPECT_LE(minStep, maxStep);
}

// Written as y1 + y2 + y3 - 1, the conservation row loses the increments
// of the small unknowns at the start: the difference matrix is singular and
// the iteration matrix comes from the linearisation instead.
TEST_F(Dassl, SingularDifferenceMatrixIsFormedFromTheLinearisation) {
  model.g = [](double t, const double* y, const double* yp, double* g) {
    Robertson(t, y, yp, g);
    g[2] = y[0] + y[1] + y[2] - 1.0;
  };
  Init({1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0}, 1e-8, 1e-12);
  atol[1] = 1e-16;
  implicitFlags[2] = 1;
  IntegrateTo(40.0);
  EXPECT_NEAR(y[0], 0.7158270687193, 1e-6);
  EXPECT_NEAR(y[1], 9.185534764529e-06, 1e-9);
}

// The pendulum of length L in index-1 form: the multiplier from the twice
// differentiated constraint. Its period is 4 sqrt(L / g) K(sin(theta0 / 2)).
TEST_F(Dassl, PendulumInIndexOneFormKeepsItsPeriodAndEnergy) {
  const double L = 1.0;
  const double grav = 9.81;
  const double theta0 = 1.0;
  model.g = [&](double, const double* v, const double* vp, double* g) {
    // x, y, u, v, lambda
    g[0] = vp[0] - v[2];
    g[1] = vp[1] - v[3];
    g[2] = vp[2] + v[4] * v[0];
    g[3] = vp[3] + v[4] * v[1] + grav;
    g[4] = v[4] * (v[0] * v[0] + v[1] * v[1]) - (v[2] * v[2] + v[3] * v[3]) + grav * v[1];
  };
  const double x0 = L * std::sin(theta0);
  const double y0 = -L * std::cos(theta0);
  // At rest the multiplier is (u^2 + v^2 - g y) / L^2 = -g y0 / L^2.
  const double lam = -grav * y0 / (L * L);
  Init({x0, y0, 0.0, 0.0, lam}, {0.0, 0.0, -lam * x0, -lam * y0 - grav, 0.0}, 1e-10, 1e-10);
  implicitFlags[4] = 1;
  const double period = 4.0 * std::sqrt(L / grav) * std::comp_ellint_1(std::sin(theta0 / 2.0));
  const double energy0 = grav * y0;

  // One step per call; the zero crossings of x at a quarter and three
  // quarters of the period, found on the interpolant.
  info[2] = 1;
  tout = 1.1 * period;
  std::vector<double> crossings;
  double previousT = 0;
  double previousX = x0;
  double worstEnergy = 0;
  while (t < tout && crossings.size() < 2) {
    Call();
    ASSERT_GT(idid, 0);
    info[0] = 1;
    worstEnergy = std::max(worstEnergy, std::fabs(0.5 * (y[2] * y[2] + y[3] * y[3]) + grav * y[1] - energy0));
    if ((previousX > 0) != (y[0] > 0)) {
      double lo = previousT, hi = t;
      std::vector<double> ys, yps;
      for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        InterpolateAt(mid, ys, yps);
        if ((ys[0] > 0) == (previousX > 0))
          lo = mid;
        else
          hi = mid;
      }
      crossings.push_back(0.5 * (lo + hi));
    }
    previousT = t;
    previousX = y[0];
  }
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_NEAR(2.0 * (crossings[1] - crossings[0]), period, 1e-5 * period);
  EXPECT_NEAR(crossings[0], 0.25 * period, 1e-5 * period);
  EXPECT_LT(worstEnergy, 1e-6);
}

// y1' = y2, 0 = y1 + y2: y1 = y1(0) e^-t.
TEST_F(Dassl, IndexOneLinearSystemFollowsTheExponential) {
  model.g = [](double, const double* y, const double* yp, double* g) {
    g[0] = yp[0] - y[1];
    g[1] = y[0] + y[1];
  };
  Init({2.0, -2.0}, {-2.0, 0.0}, 1e-8, 1e-10);
  implicitFlags[1] = 1;
  for (double target : {0.5, 1.0, 2.0, 5.0}) {
    IntegrateTo(target);
    EXPECT_NEAR(y[0], 2.0 * std::exp(-target), 1e-6 * 2.0 * std::exp(-target) + 1e-9) << target;
    EXPECT_NEAR(y[1], -y[0], 1e-8 * std::fabs(y[0]));
    EXPECT_NEAR(yp[0], y[1], 1e-5 * std::fabs(y[1]) + 1e-8);
  }
}

// y' = 1 from 0; a submodel whose branch y > 0.3 is chosen at flag 0 asks
// in a check evaluation for a hard change once y passes 0.3.
TEST_F(Dassl, StateEventIsLocatedBetweenAdjacentDoubles) {
  bool above = false;
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; };
  model.submodel = [&](double, const double* y, int call, int* s) {
    if (call == 0) above = y[0] > 0.3;
    if (call == 2 && (y[0] > 0.3) != above) *s = 3;
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  tout = 1.0;
  Call();
  ASSERT_EQ(idid, 4);
  EXPECT_NEAR(t, 0.3, 1e-12);
  EXPECT_EQ(t, std::nextafter(eventTime, kInf));
  EXPECT_GT(y[0], 0.3);
  EXPECT_LE(yEvent[0], 0.3);
  EXPECT_NEAR(yEvent[0], eventTime, 1e-12);
  // The last quiet check and the first eventful one are neighbours.
  double quiet = -kInf, eventful = kInf;
  for (const Evaluation& e : model.evaluations) {
    if (e.callFlag != 2) continue;
    if (e.resultFlag == 2)
      quiet = std::max(quiet, e.t);
    else
      eventful = std::min(eventful, e.t);
  }
  EXPECT_EQ(quiet, eventTime);
  EXPECT_EQ(eventful, t);
  for (int i = 0; i < n; ++i) EXPECT_EQ(GetDasslWork().z[i], 1);
}

// A smooth change (4) found by the check ends the step at its end.
TEST_F(Dassl, SmoothChangeEndsTheStepAtItsEnd) {
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; };
  model.submodel = [&](double, const double* y, int call, int* s) {
    if (call == 2 && y[0] > 0.3) *s = 4;
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  Call();
  ASSERT_EQ(idid, 4);
  EXPECT_EQ(eventTime, t);
  EXPECT_EQ(t, GetDasslWork().tn);
  EXPECT_GT(t, 0.3);
  EXPECT_NEAR(y[0], t, 1e-12);
}

// A hard time event at 0.25 (y' = 1): the call to 0.2 returns there first,
// keeping the event pending; the next call reaches it without a step and
// returns just after it.
TEST_F(Dassl, TimeEventReturnsTheNextDoubleAfterItWithEarlierOutputsFirst) {
  const double te = 0.25;
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; };
  model.submodel = [&](double, const double*, int call, int*) {
    if (call == 2) RegisterTimeDiscon(&te);
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  info[3] = 1;
  rwork[0] = 10.0;
  tout = 0.2;
  Call();
  // The step may end before or after the event; the output comes first.
  ASSERT_EQ(idid, 3);
  EXPECT_EQ(t, 0.2);
  EXPECT_NEAR(y[0], 0.2, 1e-12);
  info[0] = 1;
  tout = 0.3;
  Call();
  ASSERT_EQ(idid, 4);
  EXPECT_EQ(t, std::nextafter(te, kInf));
  EXPECT_EQ(eventTime, te);
  EXPECT_NEAR(y[0], te, 1e-12);
  EXPECT_NEAR(yEvent[0], te, 1e-12);
  // Just below the event nothing else happens.
  bool checkedBelow = false;
  for (const Evaluation& e : model.evaluations)
    if (e.callFlag == 2 && e.t == std::nextafter(te, -kInf)) checkedBelow = e.resultFlag == 2;
  EXPECT_TRUE(checkedBelow);
}

// A sampling submodel asks in its checks for a sample at 0.4 and after each
// sample for the next one 0.4 later; outputs every 0.1: the samples come at
// their exact times, after the outputs before them.
TEST_F(Dassl, LateDiscontinuitiesAreSampledAtTheirTimesAfterEarlierOutputs) {
  double ts = 0.4;
  std::vector<double> samples;
  std::vector<size_t> outputsBefore;
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; };
  model.submodel = [&](double t, const double* y, int call, int*) {
    const double at = ts;
    if (AtLocatedDiscon(&at) && call == 1) {
      samples.push_back(t);
      outputsBefore.push_back(model.outputs.size());
      EXPECT_NEAR(y[0], t, 1e-12);
      ts += 0.4;
    }
  };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  sys->firstEvaluation = 0;
  SetCommunicationInterval(0.1);
  CapturedOutput capture;
  tout = 0.1;
  // The caller outputs at every tout returned, as the DAE driver does; the
  // step outputs the times it passes before a sample.
  while (tout < 1.05) {
    Call();
    ASSERT_EQ(idid, 3);
    info[0] = 1;
    int flag = 1;
    sys->outputAtTime(sys, t, y.data(), yp.data(), &flag);
    tout = t + 0.1;
  }
  EXPECT_EQ(samples, (std::vector<double>{0.4, 0.8}));
  EXPECT_EQ(outputsBefore, (std::vector<size_t>{3, 7}));
  ASSERT_EQ(model.outputs.size(), 10u);
  for (size_t i = 0; i < model.outputs.size(); ++i) {
    EXPECT_NEAR(model.outputs[i].t, 0.1 * (i + 1), 1e-12) << i;
    EXPECT_NEAR(model.outputs[i].y[0], 0.1 * (i + 1), 1e-12) << i;
  }
  EXPECT_EQ(capture.err(), "");
}

// A check evaluation that reports a smooth end of a communication step (8,
// the target time) at the step end reached through tstop: no discontinuity.
TEST_F(Dassl, SmoothTargetAtTheStepEndGivesTheOutputNotAnEvent) {
  model.g = [](double, const double*, const double* yp, double* g) { g[0] = yp[0] - 1.0; };
  Init({0.0}, {1.0}, 1e-6, 1e-6);
  sys->targetTime = 1.0;
  int hard = 0;
  SetTargetTimeHard(&hard);
  info[3] = 1;
  rwork[0] = 1.0;
  tout = 1.0;
  Call();
  EXPECT_EQ(idid, 3);
  EXPECT_EQ(t, 1.0);
  bool smoothSeen = false;
  for (const Evaluation& e : model.evaluations) smoothSeen |= e.callFlag == 2 && e.resultFlag == 8;
  EXPECT_TRUE(smoothSeen);
}

// An unknown whose residual is exactly 0 at every evaluation keeps its
// predicted value, though the coupling would move it.
TEST_F(Dassl, ZeroResidualUnknownKeepsItsPrediction) {
  model.g = [](double t, const double* y, const double* yp, double* g) {
    g[0] = yp[0] - 1.0 - t - (y[1] - 1.0);
    g[1] = GetJacobianEvaluation() ? yp[1] + y[1] - 1.0 - 0.5 * y[0] : 0.0;
  };
  Init({0.0, 1.0}, {1.0, 0.0}, 1e-6, 1e-6);
  IntegrateTo(1.0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_NEAR(y[0], 1.5, 1e-5);
  EXPECT_EQ(GetDasslWork().z[1], 1);
  EXPECT_EQ(GetDasslWork().z[0], 0);
}

TEST(DasslNorms, WeightsAndNormsAsPublished) {
  const int n = 3;
  const double rtol[3] = {0.1, 0.1, 0.0};
  const double atol[3] = {1.0, 2.0, 3.0};
  const double y[3] = {10.0, -10.0, 5.0};
  double wt[3];
  ddawts(&n, rtol, atol, y, wt);
  EXPECT_EQ(wt[0], 2.0);
  EXPECT_EQ(wt[1], 3.0);
  EXPECT_EQ(wt[2], 3.0);
  const double v[3] = {2.0, 6.0, 3.0};
  // (1 + 4 + 1) / 3 = 2.
  EXPECT_DOUBLE_EQ(ddanrm(&n, v, wt), std::sqrt(2.0));
  const int flags[3] = {0, 1, 0};
  EXPECT_DOUBLE_EQ(ddanrmx(&n, v, wt, flags), 1.0);
  const int all[3] = {1, 1, 1};
  EXPECT_EQ(ddanrmx(&n, v, wt, all), 0.0);
  int index = 0;
  FindControllingUnknown(&n, v, wt, &index);
  EXPECT_EQ(index, 2);
  const double zeros[3] = {0, 0, 0};
  FindControllingUnknown(&n, zeros, wt, &index);
  EXPECT_EQ(index, 1);
}

}  // namespace

namespace {

// The heat equation on [0, 1] by central differences, the boundary values
// as algebraic rows: from sin(pi x) the semi-discrete solution is
// sin(pi x_i) e^(-lambda t), lambda = 4 / dx^2 sin^2(pi dx / 2).
class DasslHeat : public Dassl, public ::testing::WithParamInterface<bool> {};

TEST_P(DasslHeat, TridiagonalSystemFollowsTheClosedForm) {
  const bool banded = GetParam();
  const int cells = 20;
  const double dx = 1.0 / cells;
  const double lambda = 4.0 / (dx * dx) * std::pow(std::sin(M_PI * dx / 2.0), 2);
  model.g = [&](double, const double* u, const double* up, double* g) {
    g[0] = u[0];
    g[cells] = u[cells];
    for (int i = 1; i < cells; ++i) g[i] = up[i] - (u[i - 1] - 2.0 * u[i] + u[i + 1]) / (dx * dx);
  };
  std::vector<double> u0(cells + 1), up0(cells + 1);
  for (int i = 0; i <= cells; ++i) {
    u0[i] = i == 0 || i == cells ? 0.0 : std::sin(M_PI * i * dx);
    up0[i] = -lambda * u0[i];
  }
  Init(u0, up0, 1e-8, 1e-8);
  implicitFlags[0] = implicitFlags[cells] = 1;
  if (banded) {
    info[5] = 1;
    iwork[0] = 1;
    iwork[1] = 1;
  }
  IntegrateTo(0.1);
  EXPECT_EQ(iwork[3], banded ? 5 : 2);
  for (int i = 0; i <= cells; ++i) EXPECT_NEAR(y[i], u0[i] * std::exp(-lambda * 0.1), 1e-6) << i;
  EXPECT_GT(iwork[12], 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, DasslHeat, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Banded" : "Dense"; });

}  // namespace

namespace {

// A chain of six decays, y_k' = y_(k-1) - y_k from y_1(0) = 1, run down or
// up the unknowns, on bands of unequal halves: y_k = t^(k-1) / (k-1)! e^-t.
struct ChainBand {
  const char* name;
  bool down;  // y_k is unknown k - 1 (else 6 - k): the coupling lies below the diagonal
  int ml, mu;
};

class DasslChain : public Dassl, public ::testing::WithParamInterface<ChainBand> {};

TEST_P(DasslChain, UnequalBandFollowsTheClosedForm) {
  const ChainBand& c = GetParam();
  const int size = 6;
  auto at = [&](int k) { return c.down ? k : size - 1 - k; };
  model.g = [&](double, const double* y, const double* yp, double* g) {
    for (int k = 0; k < size; ++k) g[at(k)] = yp[at(k)] + y[at(k)] - (k > 0 ? y[at(k - 1)] : 0.0);
  };
  std::vector<double> y0(size, 0.0), yp0(size, 0.0);
  y0[at(0)] = 1.0;
  yp0[at(0)] = -1.0;
  yp0[at(1)] = 1.0;
  Init(y0, yp0, 1e-9, 1e-11);
  info[5] = 1;
  iwork[0] = c.ml;
  iwork[1] = c.mu;
  lrw = 40 + 9 * size + (2 * c.ml + c.mu + 1) * size + 2 * (size / (c.ml + c.mu + 1) + 1);
  IntegrateTo(3.0);
  EXPECT_EQ(iwork[3], 5);
  double factorial = 1;
  for (int k = 0; k < size; ++k) {
    if (k > 0) factorial *= k;
    EXPECT_NEAR(y[at(k)], std::pow(3.0, k) / factorial * std::exp(-3.0), 1e-7) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, DasslChain,
                         ::testing::Values(ChainBand{"LowerOnly", true, 1, 0}, ChainBand{"UpperOnly", false, 0, 1},
                                           ChainBand{"WideUpper", true, 2, 3}, ChainBand{"WideLower", false, 3, 1}),
                         [](const ::testing::TestParamInfo<ChainBand>& info) { return std::string(info.param.name); });

// At order 5 a step's coefficients run to the sixth entry (k + 1): ALPHA,
// BETA, GAMMA, PSI and SIGMA take six places each in the header (10, 16,
// 22, 28, 34), or each sixth entry would overwrite the next array's first.
// y' = -y with the step held at hmax = 0.01 reaches order 5 and keeps the
// step: the coefficients are those of a constant step h, PSI(i) = i h,
// ALPHA(i) = 1/i, BETA(i) = 1, GAMMA(i) = (1 + ... + 1/(i-1)) / h and
// SIGMA(i) = (i-1) SIGMA(i-1) ALPHA(i) = 1/i.
TEST_F(Dassl, OrderFiveCoefficientsKeepSixPlacesEach) {
  model.g = [](double, const double* y, const double* yp, double* g) { g[0] = yp[0] + y[0]; };
  Init({1.0}, {-1.0}, 1e-10, 1e-10);
  const double h = 0.01;
  info[6] = 1;
  rwork[1] = h;
  IntegrateTo(1.0);
  ASSERT_EQ(iwork[6], 5);              // the order
  ASSERT_GT(iwork[8], iwork[6] + 1);  // steps at constant h and order: the coefficients are kept
  double harmonic = 0;
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(rwork[10 + i - 1], 1.0 / i, 1e-12);      // ALPHA
    EXPECT_NEAR(rwork[16 + i - 1], 1.0, 1e-12);          // BETA
    EXPECT_NEAR(rwork[22 + i - 1], harmonic / h, 1e-9);  // GAMMA
    EXPECT_NEAR(rwork[28 + i - 1], i * h, 1e-14);        // PSI
    EXPECT_NEAR(rwork[34 + i - 1], 1.0 / i, 1e-12);      // SIGMA
    harmonic += 1.0 / i;
  }
  EXPECT_NEAR(y[0], std::exp(-1.0), 1e-8);
}

}  // namespace
