#include "params/lockedmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

class LockedMath : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = InitGlobalSystem(0, 0, 0, 0);
    SetGlobalSystem(system_);
    system_->firstEvaluation = 0;
    output_.clear();
  }
  void TearDown() override { EndTestRun(system_); }
  // A check evaluation (flag 2) shows a signalled change as merged flag 3.
  static void SetCallFlag(int flag) { SetDisconFlags(&flag); }
  static bool ChangeSignalled() { return GetDisconFlag() == 3; }

  GlobalSystem* system_ = nullptr;
  CapturedOutput output_;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST_F(LockedMath, RoundHalfUp) {
  const double cases[][2] = {{0.5, 1}, {-0.5, 0}, {1.4999, 1}, {2.5, 3}, {-2.5, -2}, {-2.6, -3}, {3, 3}, {-7.2, -7}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(&c[0]), c[1]) << c[0];
}

TEST_F(LockedMath, InverseHyperbolicFunctions) {
  const double points[] = {1e-300, 1e-10, 0.3, 0.49, 0.5, 0.99, 1.5, 2, 2.5, 10, 1e5, 3e8, 1e300};
  for (double x : points) {
    EXPECT_NEAR(kiv_asinh(x), std::asinh(x), 4e-16 * std::fabs(std::asinh(x))) << x;
    EXPECT_NEAR(kiv_asinh(-x), std::asinh(-x), 4e-16 * std::fabs(std::asinh(x))) << x;
    EXPECT_NEAR(kiv_log1p(x), std::log1p(x), 4e-16 * std::fabs(std::log1p(x))) << x;
    if (x < 1) {
      EXPECT_NEAR(kiv_atanh(x), std::atanh(x), 4e-16 * std::fabs(std::atanh(x))) << x;
      EXPECT_NEAR(kiv_atanh(-x), std::atanh(-x), 4e-16 * std::fabs(std::atanh(x))) << x;
    }
    const double y = 1 + x;
    EXPECT_NEAR(kiv_acosh(y), std::acosh(y), 4e-16 * std::fabs(std::acosh(y)) + 1e-300) << y;
  }
  EXPECT_EQ(kiv_acosh(1), 0);
  EXPECT_TRUE(std::isnan(kiv_acosh(0.5)));
  EXPECT_TRUE(std::isnan(kiv_acosh(kNaN)));
  EXPECT_EQ(kiv_acosh(kInf), kInf);
  EXPECT_EQ(kiv_atanh(1), kInf);
  EXPECT_EQ(kiv_atanh(-1), -kInf);
  EXPECT_TRUE(std::isnan(kiv_atanh(2)));
  EXPECT_EQ(kiv_asinh(-kInf), -kInf);
  EXPECT_TRUE(std::signbit(kiv_asinh(-0.0)));
  EXPECT_EQ(kiv_log1p(1e-20), 1e-20);
  EXPECT_EQ(kiv_log1p(-1), -kInf);
}

TEST_F(LockedMath, SetFpuControl) {
  SetFpuControl();
#if defined(__x86_64__) || defined(__i386__)
  uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  EXPECT_EQ(control & 0x1f3f, 0x023f) << "masks, 53-bit precision, nearest, projective";
  uint32_t mxcsr = 0;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  EXPECT_EQ(mxcsr & 0x7f80u, 0x1f80u);
#endif
  volatile double zero = 0;
  EXPECT_EQ(1 / zero, kInf) << "division by zero stays masked";
}

// One row: the function (with its fixed arguments), the caller's state
// before the call, the argument, the flag at call, and what comes out.
struct LockedCase {
  const char* function;
  double state;
  double x;
  int flag;
  double result;
  double newState;
  bool change;
};

// abs: AbsLocked; clamp: ClampLocked into [0, 1]; ssqrt, ssqrt-locked,
// ssqrt-free: SignedSqrt with xcrit 4 and lock switch 1, SignedSqrtLocked,
// SignedSqrt with lock switch 0; wrap, wrap-locked, wrap-free: WrapPeriodic
// into [0, 2] with offset 0 (the state is the wrap counter), lock switch 1,
// WrapPeriodicLocked, lock switch 0.
double CallLocked(const std::string& function, double x, double* state) {
  int s = static_cast<int>(*state);
  double r = 0;
  const double lo = 0, hi = 1, two = 2, xcrit = 4, zero = 0;
  const int on = 1, off = 0;
  if (function == "abs") r = AbsLocked(&x, &s);
  else if (function == "clamp") r = ClampLocked(&x, &lo, &hi, &s);
  else if (function == "ssqrt") r = SignedSqrt(&x, &xcrit, &s, &on);
  else if (function == "ssqrt-locked") r = SignedSqrtLocked(&x, &xcrit, &s);
  else if (function == "ssqrt-free") r = SignedSqrt(&x, &xcrit, &s, &off);
  else if (function == "wrap") return WrapPeriodic(&x, &zero, &zero, &two, state, &on);
  else if (function == "wrap-locked") return WrapPeriodicLocked(&x, &zero, &zero, &two, state);
  else if (function == "wrap-free") return WrapPeriodic(&x, &zero, &zero, &two, state, &off);
  *state = s;
  return r;
}

TEST_F(LockedMath, LockedFunctionsKeepTheirBranch) {
  const double r2 = std::sqrt(2.0);
  const LockedCase cases[] = {
      {"abs", 7, 2, 0, 2, 1, false},
      {"abs", 7, -2, 0, 2, -1, false},
      {"abs", 7, 0, 0, 0, 1, false},
      {"abs", 1, -2, 2, -2, 1, true},
      {"abs", 1, 3, 2, 3, 1, false},
      {"abs", -1, 2, 2, -2, -1, true},
      {"abs", -1, -2, 2, 2, -1, false},
      {"abs", 1, -2, 1, -2, 1, false},  // kept, but only a check evaluation reports
      {"clamp", 9, 1, 0, 1, 1, false},  // hi is tested first
      {"clamp", 9, 0, 0, 0, -1, false},
      {"clamp", 9, 0.5, 0, 0.5, 0, false},
      {"clamp", 9, 2, 0, 1, 1, false},
      {"clamp", 9, -1, 0, 0, -1, false},
      {"clamp", 1, 0.5, 2, 1, 1, true},
      {"clamp", 1, 2, 2, 1, 1, false},
      {"clamp", 1, 1, 2, 1, 1, false},
      {"clamp", -1, 0.5, 2, 0, -1, true},
      {"clamp", -1, -1, 2, 0, -1, false},
      {"clamp", 0, 2, 2, 2, 0, true},
      {"clamp", 0, -1, 2, -1, 0, true},
      {"clamp", 0, 0.5, 2, 0.5, 0, false},
      {"clamp", 0, 1, 2, 1, 0, true},
      {"ssqrt", 9, 9, 0, 3, 1, false},
      {"ssqrt", 9, -9, 0, -3, -1, false},
      {"ssqrt", 9, 2, 0, 1, 0, false},
      {"ssqrt", 9, 4, 0, 2, 1, false},
      {"ssqrt", 9, -4, 0, -2, 0, false},
      {"ssqrt", 1, 2, 2, r2, 1, true},
      {"ssqrt", -1, -2, 2, -r2, -1, true},
      {"ssqrt", 0, 9, 2, 4.5, 0, true},
      {"ssqrt", 0, -5, 2, -2.5, 0, true},
      {"ssqrt", 1, 16, 2, 4, 1, false},
      {"ssqrt", 1, -16, 2, 4, 1, true},
      {"ssqrt", -1, -4, 2, -2, -1, true},
      {"ssqrt-locked", 1, 2, 2, r2, 1, true},
      {"ssqrt-locked", 0, 2, 2, 1, 0, false},
      {"ssqrt-free", 0, 9, 2, 3, 1, false},
      {"ssqrt-free", 1, 2, 2, 1, 0, false},
      {"wrap", 0, 2, 0, 2, 0, false},  // the upper bound belongs to the range
      {"wrap", 0, 7.5, 0, 1.5, 3, false},
      {"wrap", 5, -3, 0, 1, -2, false},
      {"wrap", 3, 8.5, 2, 2.5, 3, true},
      {"wrap", 2, 5, 2, 1, 2, false},
      {"wrap", 2, 3.5, 2, -0.5, 2, true},
      {"wrap-locked", 3, 8.5, 2, 2.5, 3, true},
      {"wrap-free", 3, 8.5, 2, 0.5, 4, false},
  };
  for (const LockedCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " state " + std::to_string(c.state) + " x " + std::to_string(c.x) +
                 " flag " + std::to_string(c.flag));
    SetCallFlag(c.flag);
    double state = c.state;
    EXPECT_DOUBLE_EQ(CallLocked(c.function, c.x, &state), c.result);
    EXPECT_EQ(state, c.newState);
    EXPECT_EQ(ChangeSignalled(), c.change);
  }
}

TEST_F(LockedMath, WrapPeriodicCountsFromTheArgumentInTheFirstEvaluation) {
  const double lo = 0, hi = 2, zero = 0, offset = 2.5;
  const int lock = 1;
  system_->firstEvaluation = 1;
  const double cases[][3] = {{7.5, 1.5, 3}, {2, 0, 1}, {-0.5, 1.5, -1}, {-4, 0, -2}};
  for (const auto& c : cases) {
    double counter = 99;
    EXPECT_EQ(WrapPeriodic(&c[0], &zero, &lo, &hi, &counter, &lock), c[1]) << c[0];
    EXPECT_EQ(counter, c[2]) << c[0];
  }
  system_->firstEvaluation = 0;
  double counter = 0;
  const double x = 1;
  EXPECT_EQ(WrapPeriodic(&x, &offset, &lo, &hi, &counter, &lock), 1.5);
  EXPECT_EQ(counter, 1);
  const double same = 2;
  EXPECT_EQ(WrapPeriodic(&x, &zero, &same, &same, &counter, &lock), 1) << "an empty period leaves x alone";
}

TEST_F(LockedMath, SignedSqrtStopsForANonPositiveXcrit) {
  const double x = 1, xcrit = 0;
  int state = 0;
  const int lock = 1;
  EXPECT_EQ(RunGuarded("test", [&] { SignedSqrt(&x, &xcrit, &state, &lock); }), 1);
  EXPECT_NE(output_.err().find("\nThe value of xcrit must be strictly positive\nxcrit = 0\nTerminating program.\n"),
            std::string::npos)
      << output_.err();
}

TEST_F(LockedMath, WrapPeriodicEndsForHugeAndInfiniteArguments) {
  const double zero = 0;
  const int lock = 1;
  struct HugeCase {
    double x, lo, hi;
    bool countable;  // the number of periods fits a double
  };
  const HugeCase cases[] = {
      {1e300, 0, 2, true}, {-1e300, 0, 2, true}, {1e20, 0, 3, true}, {-7e17, -1, 0.3, true}, {1e300, 0, 1e-300, false},
  };
  for (const HugeCase& c : cases) {
    SetCallFlag(0);
    double counter = 0;
    const double r = WrapPeriodic(&c.x, &zero, &c.lo, &c.hi, &counter, &lock);
    EXPECT_GE(r, c.lo) << c.x;
    EXPECT_LE(r, c.hi) << c.x;
    if (c.countable) {
      EXPECT_NEAR(counter, std::floor((c.x - c.lo) / (c.hi - c.lo)), 1e-9 * std::fabs(counter)) << c.x;
    }
  }
  for (int flag : {0, 2}) {
    SetCallFlag(flag);
    double counter = 0;
    const double lo = 0, hi = 2;
    EXPECT_FALSE(std::isfinite(WrapPeriodic(&kInf, &zero, &lo, &hi, &counter, &lock)));
    EXPECT_EQ(flag == 2, ChangeSignalled());
    EXPECT_FALSE(std::isfinite(WrapPeriodic(&kNaN, &zero, &lo, &hi, &counter, &lock)));
    // A counter spoilt by an infinite argument is taken afresh.
    SetCallFlag(0);
    system_->firstEvaluation = 1;
    EXPECT_TRUE(std::isnan(WrapPeriodic(&kInf, &zero, &lo, &hi, &counter, &lock)));
    system_->firstEvaluation = 0;
    const double x = 5;
    EXPECT_EQ(WrapPeriodic(&x, &zero, &lo, &hi, &counter, &lock), 1);
    EXPECT_EQ(counter, 2);
  }
}

// A jump over many periods lands where stepping one period at a time
// lands: stepping down stops at the first r <= hi, so the upper bound is
// reached, never the lower one; stepping up stops at the first r >= lo.
TEST_F(LockedMath, WrapPeriodicOverManyPeriodsStepsToTheSameBound) {
  const double zero = 0, lo = 0, hi = 2;
  const int lock = 1;
  SetCallFlag(0);
  const double cases[][3] = {{200, 2, 99}, {201, 1, 100}, {-200, 0, -100}, {-199, 1, -100}, {130, 2, 64}};
  for (const auto& c : cases) {
    double counter = 0;
    EXPECT_EQ(WrapPeriodic(&c[0], &zero, &lo, &hi, &counter, &lock), c[1]) << c[0];
    EXPECT_EQ(counter, c[2]) << c[0];
  }
}

TEST_F(LockedMath, SmoothFunctions) {
  struct SmoothCase {
    double (*f)(const double*, const double*, const double*);
    double x, lim, a, result;
  };
  const SmoothCase cases[] = {
      {SmoothMin, 0.5, 1, 0.5, 0.5},   {SmoothMin, 1, 1, 0.5, 0.875}, {SmoothMin, 1.5, 1, 0.5, 1},
      {SmoothMin, 2, 1, 0.5, 1},       {SmoothMin, 0, 1, 0.5, 0},     {SmoothMin, 0.75, 1, 0.5, 0.75 - 0.0625 / 2},
      {SmoothMax, 1.5, 1, 0.5, 1.5},   {SmoothMax, 1, 1, 0.5, 1.125}, {SmoothMax, 0.5, 1, 0.5, 1},
      {SmoothMax, -3, 1, 0.5, 1},
  };
  for (const SmoothCase& c : cases) EXPECT_NEAR(c.f(&c.x, &c.lim, &c.a), c.result, 1e-15) << c.x << " " << c.lim;
  const double absCases[][3] = {{2, 1, 2}, {-2, 1, 2}, {0, 1, 0.5}, {0.5, 1, 0.625}, {1, 1, 1}, {-1, 1, 1}};
  for (const auto& c : absCases) EXPECT_DOUBLE_EQ(SmoothAbs(&c[0], &c[1]), c[2]) << c[0];
  const double lo = 0, hi = 1, a = 0.25;
  const double clampCases[][2] = {{0.5, 0.5}, {2, 1}, {-1, 0}, {1, 0.9375}, {0, 0.0625}};
  for (const auto& c : clampCases) EXPECT_DOUBLE_EQ(SmoothClamp(&c[0], &lo, &hi, &a), c[1]) << c[0];
}

TEST_F(LockedMath, StictionAcceleration) {
  struct StictionCase {
    double m, c1, F, c2, Fc, Fs, c3, v;
    int state, flag, first;
    double acceleration;
    int newState;
    double newV, newFs;
    bool change;
  };
  const StictionCase cases[] = {
      // stuck below the sticking force, breaking loose above it
      {1, 0, 5, 0, 2, 10, 0, 0, 9, 0, 0, 0, 0, 0, 10, false},
      {1, 0, 12, 0, 2, 10, 0, 0, 9, 0, 0, 10, 1, 0, 10, false},
      {1, 0, -12, 0, 2, 10, 0, 0, 9, 0, 0, -10, -1, 0, 10, false},
      // moving, with all coefficients, divided by the mass
      {2, 0.5, 8, 1, 2, 10, 0.25, 2, 9, 0, 0, (8 - 2 - 2 - 1 - 1) / 2.0, 1, 2, 10, false},
      {2, 0.5, 8, 1, 2, 10, 0.25, -2, 9, 0, 0, (8 + 2 + 2 + 1 + 1) / 2.0, -1, -2, 10, false},
      // a reversal while moving forward stops the body; without mass the
      // sticking force is raised to the driving force
      {1, 0, 5, 0, 2, 10, 0, -1, 1, 0, 0, 0, 0, 0, 10, false},
      {0, 0, 15, 0, 2, 10, 0, -1, 1, 0, 0, 0, 0, 0, 15, false},
      {1, 0, 5, 0, 2, 10, 0, -1, 1, 0, 1, 5 + 2, -1, -1, 10, false},  // not in the first evaluation
      {1, 0, 5, 0, 2, 10, 0, 1, -1, 0, 0, 0, 0, 0, 10, false},
      // locked branches report the wanted change
      {1, 0, 12, 0, 2, 10, 0, 0, 0, 2, 0, 0, 0, 0, 10, true},
      {1, 0, 5, 0, 2, 10, 0, -1, 1, 2, 0, 5 - 2 + 0, 1, -1, 10, true},
      {1, 0, 5, 0, 2, 10, 0, 1, 1, 2, 0, 3, 1, 1, 10, false},
      // without friction forces: plain dynamics, nothing kept or reported
      {2, 1, 6, 0.5, 0, 0, 0.25, 2, 7, 2, 0, (6 - 1 - 1 - 2) / 2.0, 7, 2, 0, false},
      {0, 1, 6, 0.5, 0, 0, 0.25, -2, 7, 0, 0, 6 + 1 + 1 + 2, 7, -2, 0, false},
  };
  for (const StictionCase& c : cases) {
    SetCallFlag(c.flag);
    system_->firstEvaluation = c.first;
    double Fs = c.Fs, v = c.v, acceleration = -99;
    int state = c.state;
    StictionAcceleration(&c.m, &c.c1, &c.F, &c.c2, &c.Fc, &Fs, &c.c3, &v, &acceleration, &state);
    EXPECT_DOUBLE_EQ(acceleration, c.acceleration) << c.F << " " << c.v << " " << c.state;
    EXPECT_EQ(state, c.newState) << c.F << " " << c.v << " " << c.state;
    EXPECT_EQ(v, c.newV) << c.F << " " << c.v;
    EXPECT_EQ(Fs, c.newFs) << c.F << " " << c.v;
    EXPECT_EQ(ChangeSignalled(), c.change) << c.F << " " << c.v << " " << c.state;
  }
}

}  // namespace
