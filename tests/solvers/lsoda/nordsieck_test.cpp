#include "solvers/lsoda/nordsieck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solvers/lsoda/lsoda.h"
#include "solvers/lsoda/lsoda_common.h"
#include "support/capture.h"

namespace {

struct Coefficients {
  double elco[13][14] = {};
  double tesco[13][4] = {};
};

// Hand derivations from the published construction.
// Adams order 2: p(x) = x + 1, integral of p over [-1, 0] = 1/2, of -x p(x) = 1/6,
// so l = (1/2, 1, 1/2) and the error constant 1 / (1/2! * 1/6) = 12; order 3
// (p = (x + 1)(x + 2)) gives 24, stored as tesco[2][3].
TEST(Cfode, AdamsSpotValues) {
  Coefficients c;
  cfode(1, c.elco, c.tesco);
  EXPECT_EQ(c.elco[1][1], 1.0);
  EXPECT_EQ(c.elco[1][2], 1.0);
  EXPECT_EQ(c.tesco[1][1], 0.0);
  EXPECT_EQ(c.tesco[1][2], 2.0);
  EXPECT_DOUBLE_EQ(c.tesco[1][3], 12.0);

  EXPECT_DOUBLE_EQ(c.elco[2][1], 0.5);
  EXPECT_EQ(c.elco[2][2], 1.0);
  EXPECT_DOUBLE_EQ(c.elco[2][3], 0.5);
  EXPECT_EQ(c.tesco[2][1], 1.0);
  EXPECT_DOUBLE_EQ(c.tesco[2][2], 12.0);
  EXPECT_DOUBLE_EQ(c.tesco[2][3], 24.0);

  // Order 3: l = (5/12, 1, 3/4, 1/6).
  EXPECT_DOUBLE_EQ(c.elco[3][1], 5.0 / 12);
  EXPECT_DOUBLE_EQ(c.elco[3][3], 0.75);
  EXPECT_DOUBLE_EQ(c.elco[3][4], 1.0 / 6);
  EXPECT_DOUBLE_EQ(c.tesco[3][2], 24.0);
  EXPECT_EQ(c.tesco[12][3], 0.0);
}

// l0 of the Adams method of order q is the Adams-Moulton weight of f(n+1):
// 1, 1/2, 5/12, 3/8, 251/720, 95/288.
TEST(Cfode, AdamsLeadingCoefficientsAreAdamsMoultonWeights) {
  Coefficients c;
  cfode(1, c.elco, c.tesco);
  const double beta0[7] = {0, 1, 0.5, 5.0 / 12, 3.0 / 8, 251.0 / 720, 95.0 / 288};
  for (int q = 1; q <= 6; ++q) {
    EXPECT_NEAR(c.elco[q][1], beta0[q], 1e-15) << q;
    EXPECT_EQ(c.elco[q][2], 1.0) << q;
  }
}

// BDF order q: l(x) = prod_{j=1..q} (1 + x / j), scaled so that the x
// coefficient is 1; BDF2: (1 + x)(1 + x/2) = 1 + 3/2 x + 1/2 x^2 gives
// (2/3, 1, 1/3), error constants (1, 3 / (2/3), 4 / (2/3)) = (1, 4.5, 6).
TEST(Cfode, BdfSpotValues) {
  Coefficients c;
  cfode(2, c.elco, c.tesco);
  EXPECT_EQ(c.elco[1][1], 1.0);
  EXPECT_EQ(c.elco[1][2], 1.0);
  EXPECT_EQ(c.tesco[1][1], 1.0);
  EXPECT_EQ(c.tesco[1][2], 2.0);
  EXPECT_EQ(c.tesco[1][3], 3.0);

  EXPECT_DOUBLE_EQ(c.elco[2][1], 2.0 / 3);
  EXPECT_EQ(c.elco[2][2], 1.0);
  EXPECT_DOUBLE_EQ(c.elco[2][3], 1.0 / 3);
  EXPECT_EQ(c.tesco[2][1], 1.0);
  EXPECT_DOUBLE_EQ(c.tesco[2][2], 4.5);
  EXPECT_DOUBLE_EQ(c.tesco[2][3], 6.0);

  // BDF3: 1 + 11/6 x + x^2 + 1/6 x^3 gives (6/11, 1, 6/11, 1/11).
  EXPECT_DOUBLE_EQ(c.elco[3][1], 6.0 / 11);
  EXPECT_DOUBLE_EQ(c.elco[3][3], 6.0 / 11);
  EXPECT_DOUBLE_EQ(c.elco[3][4], 1.0 / 11);
  EXPECT_DOUBLE_EQ(c.tesco[3][1], 0.5);
}

TEST(Cfode, BdfAllOrdersFromTheProductForm) {
  Coefficients c;
  cfode(2, c.elco, c.tesco);
  for (int q = 1; q <= 5; ++q) {
    std::vector<double> p{1.0};  // coefficients of prod (1 + x / j), constant first
    for (int j = 1; j <= q; ++j) {
      std::vector<double> next(p.size() + 1, 0.0);
      for (size_t i = 0; i < p.size(); ++i) {
        next[i] += p[i];
        next[i + 1] += p[i] / j;
      }
      p = next;
    }
    for (int i = 0; i <= q; ++i) EXPECT_NEAR(c.elco[q][i + 1], p[i] / p[1], 1e-14) << q << " " << i;
  }
}

TEST(LsodaNorms, HandValues) {
  const double v[3] = {1, -4, 2};
  const double w[3] = {3, 0.5, 1};
  EXPECT_EQ(vmnorm(3, v, w), 3.0);
  int index = 0;
  EXPECT_EQ(vmnormi(3, v, w, &index), 3.0);
  EXPECT_EQ(index, 1) << "the first component reaching the maximum";
  const double zero[3] = {0, 0, 0};
  EXPECT_EQ(vmnormi(3, zero, w, &index), 0.0);
  EXPECT_EQ(index, 1);
  const double later[3] = {0, -10, 0};
  vmnormi(3, later, w, &index);
  EXPECT_EQ(index, 2);

  // a = [[1, -2], [3, 4]] column-major; w = (1, 2):
  // row 0: 1 * (1/1 + 2/2) = 2; row 1: 2 * (3/1 + 4/2) = 10.
  const double a[4] = {1, 3, -2, 4};
  const double w2[2] = {1, 2};
  EXPECT_EQ(fnorm(2, a, w2), 10.0);
}

class NordsieckHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    LsodaCommon& s = GetLsodaCommon();
    s.nq = 3;
    s.tn = 1.0;
    s.h = 0.5;
  }
};

TEST_F(NordsieckHistory, PredictIsTheTaylorShiftAndRetractUndoesIt) {
  // One component, rows (1, 2, 3, 4); row 4 must not take part.
  std::vector<double> yh(13, 0.0);
  yh[0] = 1;
  yh[1] = 2;
  yh[2] = 3;
  yh[3] = 4;
  yh[4] = 100;
  predictyh(1, yh.data());
  // row k := sum over j >= k of C(j, k) row j
  EXPECT_EQ(yh[0], 10.0);
  EXPECT_EQ(yh[1], 2 + 2 * 3 + 3 * 4.0);
  EXPECT_EQ(yh[2], 3 + 3 * 4.0);
  EXPECT_EQ(yh[3], 4.0);
  EXPECT_EQ(yh[4], 100.0);
  retractyh(1, yh.data());
  EXPECT_EQ(yh[0], 1.0);
  EXPECT_EQ(yh[1], 2.0);
  EXPECT_EQ(yh[2], 3.0);
  EXPECT_EQ(yh[3], 4.0);
}

TEST_F(NordsieckHistory, RescaleMultipliesRowJByRToTheJ) {
  // Two components: row j at yh + 2 j.
  std::vector<double> yh(26, 1.0);
  rescaleyh(2, 2.0, yh.data());
  const double expected[5] = {1, 2, 4, 8, 1};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(yh[2 * j], expected[j]) << j;
    EXPECT_EQ(yh[2 * j + 1], expected[j]) << j;
  }
}

TEST_F(NordsieckHistory, IntdyEvaluatesThePolynomialAndItsDerivatives) {
  // y(t) = a + b (t - 1) + c (t - 1)^2 + d (t - 1)^3 with h = 0.5:
  // rows a, h b, h^2 c, h^3 d.
  const double a = 2, b = -1, c = 3, d = 0.5, h = 0.5;
  std::vector<double> yh(13, 0.0);
  yh[0] = a;
  yh[1] = h * b;
  yh[2] = h * h * c;
  yh[3] = h * h * h * d;
  auto poly = [&](double t) {
    const double x = t - 1;
    return a + b * x + c * x * x + d * x * x * x;
  };
  double out = 0;
  int iflag = -9;
  for (double t : {1.0, 0.7, 0.5, 2.0}) {  // 2.0 extrapolates
    intdy(1, t, 0, yh.data(), &out, &iflag);
    EXPECT_EQ(iflag, 0);
    EXPECT_NEAR(out, poly(t), 1e-14) << t;
  }
  intdy(1, 0.7, 1, yh.data(), &out, &iflag);
  EXPECT_NEAR(out, b + 2 * c * (-0.3) + 3 * d * 0.09, 1e-13);
  intdy(1, 0.7, 3, yh.data(), &out, &iflag);
  EXPECT_NEAR(out, 6 * d, 1e-13);
}

TEST_F(NordsieckHistory, IntdyRefusesAnIllegalDerivative) {
  CapturedOutput capture;
  std::vector<double> yh(13, 1.0);
  double out = 0;
  int iflag = 0;
  intdy(1, 1.0, 4, yh.data(), &out, &iflag);
  EXPECT_EQ(iflag, -1);
  intdy(1, 1.0, -1, yh.data(), &out, &iflag);
  EXPECT_EQ(iflag, -1);
  EXPECT_EQ(capture.err(),
            "\n\nIllegal value of k (4) in function intdy\n\n\n\nIllegal value of k (-1) in function intdy\n\n");
}

TEST(LsodaCommonState, ResetKeepsThePanicCounters) {
  ResetLsodaForRun();  // as every run starts
  LsodaCommon& s = GetLsodaCommon();
  EXPECT_EQ(s.goodSteps, 100) << "a run starts at 100";
  s.goodSteps = 3;
  s.panicCount = 7;
  s.nq = 4;
  s.tn = 5;
  s.panicReduction = 1;
  s.ccmax = 9;
  ResetLsodaCommon();
  EXPECT_EQ(s.goodSteps, 3);
  EXPECT_EQ(s.panicCount, 7);
  EXPECT_EQ(s.nq, 0);
  EXPECT_EQ(s.tn, 0.0);
  EXPECT_EQ(s.panicReduction, 0);
  EXPECT_EQ(s.ccmax, 0.3);
  EXPECT_EQ(s.maxcor, 3);
}

TEST(AdamsStability, PublishedBounds) {
  const double expected[13] = {0, 0.5, 0.575, 0.55, 0.45, 0.35, 0.25, 0.2, 0.15, 0.1, 0.075, 0.05, 0.025};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(kAdamsStabilityBound[i], expected[i]);
}

}  // namespace
