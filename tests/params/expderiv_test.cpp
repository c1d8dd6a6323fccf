#include "params/expderiv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/params/exp_support.h"

namespace {

using ExpDeriv = ExpressionTest;

struct DerivCase {
  const char* text;
  std::vector<std::string> names;
  std::vector<double> point;
  double h = 1e-5;  // relative step of the central differences
};

double Step(const DerivCase& c, double x) { return c.h * std::max(1.0, std::fabs(x)); }

double First(int h, int i, const std::vector<double>& x, int* ok) {
  double d = 0;
  *ok = expevald(&h, &i, x.data(), &d);
  return d;
}

// Every function of the language, at points away from its kinks and inside
// and outside the bands of the smooth functions. The first derivatives are
// compared with central differences of the value, the second derivatives
// with central differences of the first.
TEST_F(ExpDeriv, EveryFunctionAgainstCentralDifferences) {
  const std::vector<std::string> x = {"x"};
  const std::vector<std::string> xy = {"x", "y"};
  const DerivCase cases[] = {
      {"sin(x)", x, {0.7}},
      {"cos(x)", x, {0.7}},
      {"tan(x)", x, {0.4}},
      {"asin(x)", x, {0.3}},
      {"acos(x)", x, {-0.4}},
      {"atan(x)", x, {1.3}},
      {"atan2(x,y)", xy, {0.6, -0.8}},
      {"atan2(x,y)", xy, {1, 0}},
      {"atan2(x,y)", xy, {-0.5, 0.2}},
      {"abs(x)", x, {-1.5}},
      {"abs(x)", x, {2}},
      {"fabs(x)", x, {-0.5}},
      {"sqrt(x)", x, {2.5}},
      {"exp(x)", x, {0.3}},
      {"log(x)", x, {1.7}},
      {"log10(x)", x, {3}},
      {"max(x,y)", xy, {1, 2}},
      {"max(x,y)", xy, {3, 2}},
      {"max(x,y,z)", {"x", "y", "z"}, {1, 5, 2}},
      {"min(x,y)", xy, {1, 2}},
      {"min(x,y)", xy, {3, 2}},
      {"sinh(x)", x, {0.4}},
      {"cosh(x)", x, {-0.6}},
      {"tanh(x)", x, {0.8}},
      {"asinh(x)", x, {-0.7}},
      {"acosh(x)", x, {1.8}},
      {"atanh(x)", x, {0.3}},
      {"sign(x,y)", xy, {-2, 3}},
      {"sign(x,y)", xy, {2, -3}},
      {"sign(x,y)", xy, {-1.5, -2}},
      {"lsqrta(x,y)", xy, {9, 4}},
      {"lsqrta(x,y)", xy, {-9, 4}},
      {"lsqrta(x,y)", xy, {2, 4}},
      {"lsqrta(x,y)", xy, {-3, 4}},
      {"mod(x,y)", xy, {7.3, 2}},
      {"mod(x,y)", xy, {-2.5, 1.5}},
      {"mod(x,2)", x, {7.3}},
      {"floor(x)", x, {2.3}},
      {"ceil(x)", x, {2.3}},
      {"round(x)", x, {2.3}},
      {"smin(x,y)", xy, {1.7e-6, 2e-6}, 1e-9},
      {"smin(x,y)", xy, {5, 1}},
      {"smin(x,y)", xy, {-5, 1}},
      {"smin(x,-3)", x, {-3.000002}, 1e-8},
      {"smax(x,y)", xy, {2.3e-6, 2e-6}, 1e-9},
      {"smax(x,y)", xy, {5, 1}},
      {"smax(x,y)", xy, {-5, 1}},
      {"sabs(x,y)", xy, {0.3, 1}},
      {"sabs(x,y)", xy, {-0.6, 1.5}},
      {"sabs(x,y)", xy, {2, 1}},
      {"sabs(x,y)", xy, {-2, 1}},
      {"x^y", xy, {1.3, 2.7}},
      {"x^3", x, {-1.5}},
      {"2^x", x, {0.5}},
      {"x/y", xy, {2, -3}},
      {"x*y-x", xy, {2, -3}},
      {"-x^2+y", xy, {1.2, 0.4}},
      {"sin(x*y)+exp(x)/y", xy, {0.5, 1.5}},
      {"log(x^2+y)", xy, {0.5, 1.5}},
      {"(x>0)*x^2+(x<=0)*x", x, {1.3}},
      {"lsqrta(sin(x)*y,0.5)+smax(x*y,1)", xy, {0.9, 1.2}},
  };
  for (const DerivCase& c : cases) {
    SCOPED_TRACE(c.text + std::string(" at ") + std::to_string(c.point[0]));
    const int h = Create(c.text, c.names);
    ASSERT_GE(h, 0);
    const int n = static_cast<int>(c.names.size());
    for (int i = 1; i <= n; ++i) {
      std::vector<double> up = c.point, down = c.point;
      const double step = Step(c, c.point[static_cast<size_t>(i - 1)]);
      up[static_cast<size_t>(i - 1)] += step;
      down[static_cast<size_t>(i - 1)] -= step;
      const double numeric = (Eval(h, up) - Eval(h, down)) / (2 * step);
      int ok = 0;
      const double d = First(h, i, c.point, &ok);
      EXPECT_EQ(ok, 1) << "d/d" << c.names[static_cast<size_t>(i - 1)];
      EXPECT_NEAR(d, numeric, 1e-6 * (1 + std::fabs(numeric))) << "d/d" << c.names[static_cast<size_t>(i - 1)];
      for (int j = 1; j <= n; ++j) {
        std::vector<double> u = c.point, w = c.point;
        const double s = Step(c, c.point[static_cast<size_t>(j - 1)]);
        u[static_cast<size_t>(j - 1)] += s;
        w[static_cast<size_t>(j - 1)] -= s;
        int okUp = 0, okDown = 0;
        const double second = (First(h, i, u, &okUp) - First(h, i, w, &okDown)) / (2 * s);
        const int ij[] = {i, j};
        double d2 = 0;
        EXPECT_EQ(expevald2(&h, ij, c.point.data(), &d2), 1) << i << "," << j;
        EXPECT_NEAR(d2, second, 1e-5 * (1 + std::fabs(second))) << i << "," << j;
      }
    }
  }
  EXPECT_EQ(output_.all(), "") << "no derivative reported an error";
}

// Closed forms where the literal rules of a simpler derivation would be
// wrong: atan2 on its axis, sign of a negative argument, the smooth
// functions in their bands, lsqrta on every branch, mod in its period.
TEST_F(ExpDeriv, ClosedForms) {
  struct ClosedCase {
    const char* text;
    std::vector<double> point;
    int variable;
    double value;
  };
  const double w = 1e-6 * (2e-6 + 1);
  const ClosedCase cases[] = {
      {"atan2(x,y)", {1, 0}, 1, 0},
      {"atan2(x,y)", {1, 0}, 2, -1},
      {"atan2(x,y)", {0, -2}, 1, -0.5},
      {"sign(x,y)", {-2, 3}, 1, -1},
      {"sign(x,y)", {-2, -3}, 1, 1},
      {"sign(x,y)", {2, -3}, 1, -1},
      {"sabs(x,y)", {0.3, 1}, 1, 0.3},
      {"sabs(x,y)", {0.3, 1}, 2, 0.5 - 0.045},
      {"sabs(x,y)", {-2, 1}, 1, -1},
      {"smin(x,y)", {1.7e-6, 2e-6}, 1, 1 - (1.7e-6 - 2e-6 + w) / (2 * w)},
      {"smax(x,y)", {2.3e-6, 2e-6}, 1, 1 - (2e-6 - 2.3e-6 + w) / (2 * w)},
      {"lsqrta(x,y)", {9, 4}, 1, 1.0 / 6},
      {"lsqrta(x,y)", {-9, 4}, 1, 1.0 / 6},
      {"lsqrta(x,y)", {4, 4}, 1, 0.25},
      {"lsqrta(x,y)", {2, 4}, 1, 0.5},
      {"lsqrta(x,y)", {2, 4}, 2, -2.0 / (2 * 8)},
      {"lsqrta(x,y)", {9, 4}, 2, 0},
      {"mod(x,y)", {7.3, 2}, 1, 1},
      {"mod(x,y)", {7.3, 2}, 2, -3},
      {"mod(x,y)", {7.3, -2}, 2, 0},
      {"max(x,y)", {2, 2}, 1, 1},
      {"min(x,y)", {2, 2}, 2, 1},
      {"abs(x)", {0}, 1, 1},
  };
  for (const ClosedCase& c : cases) {
    const int h = Create(c.text, {"x", "y"});
    int ok = 0;
    EXPECT_NEAR(First(h, c.variable, c.point, &ok), c.value, 1e-9) << c.text << " " << c.point[0];
    EXPECT_EQ(ok, 1) << c.text;
  }
}

double Second(int h, const std::vector<double>& x, int* ok) {
  const int ij[] = {1, 1};
  double d = 0;
  *ok = expevald2(&h, ij, x.data(), &d);
  return d;
}

// A derivative is the derivative of the value as the same evaluation
// computes it: chosen with the flag at call 0 at the first point, then
// evaluated in a check evaluation at the second. The smooth functions and
// the side of a in sign(a, b) choose afresh; only what the value keeps is
// kept, and only the value's own wanted change is reported.
TEST_F(ExpDeriv, LockedDerivativesFollowTheirValue) {
  struct LockedCase {
    const char* text;
    double first;   // branches chosen here
    double second;  // evaluated here under the check flag
    double value, d1, d2;
    bool change;  // the value wants another branch
    double h = 1e-5;
  };
  const LockedCase cases[] = {
      // sabs(x, 1) = x for x >= 1, -x for x <= -1, x²/2 + 1/2 between.
      {"sabs(x,1)", 2, 0.5, 0.625, 0.5, 1, false},
      {"sabs(x,1)", 2, -3, 3, -1, 0, false},
      // sabs(1.5, x) in its band: 2.25/(2x) + x/2, slope 1/2 - 1.125/x².
      {"sabs(1.5,x)", 1, 2, 1.5625, 0.21875, 0.28125, false},
      // smin(x, 1), width w = 2e-6: x below the band; in it, with
      // z = x - 1 + w, x - z²/(4w), slope 1 - z/(2w), curvature -1/(2w).
      {"smin(x,1)", 5, 0.3, 0.3, 1, 0, false},
      {"smin(x,1)", 5, 1, 1 - 5e-7, 0.5, -250000, false, 1e-9},
      {"smin(2,x)", 5, 1, 1, 1, 0, false},
      {"smax(x,1)", -5, 3, 3, 1, 0, false},
      {"smax(2,x)", 5, -1, 2, 0, 0, false},
      // sign(a, b) keeps the side of b only: |a| by the kept side.
      {"sign(x,1)", 2, -2, 2, -1, 0, false},
      {"sign(3,x)", 1, -1, 3, 0, 0, true},
      {"sign(x,x+5)", 2, -6, 6, -1, 0, true},
      // At 0.5: sabs 0.625 (slope 0.5, curvature 1) times sign 0.5 (slope 1)
      // gives 0.3125, 0.875, 1.5; smin(x, 2) is x; smax(1, x²) is 1.
      {"sabs(x,1)*sign(x,1)+smin(x,2)-smax(1,x^2)", 3, 0.5, 0.3125 + 0.5 - 1, 0.875 + 1, 1.5, false},
      // abs keeps x's side: -2 in place of 2, below smax's band, so 1 and
      // flat; abs wants its change in the value and in both derivatives.
      {"smax(abs(x),1)", 3, -2, 1, 0, 0, true},
      {"sign(x,1)*abs(x)", 3, -2, -4, 4, -2, true},
      // max keeps x although 2 - x is now larger, which puts x in smin's
      // band: z = -1e-7 + w, slope 1 - z/(2w) = 0.525, also in the copies
      // of max in the band's branch that were not taken at the first point.
      {"smin(max(x,2-x),1)", 5, 1 - 1e-7, (1 - 1e-7) - 1.9e-6 * 1.9e-6 / 8e-6, 0.525, -250000, true, 1e-9},
  };
  for (const LockedCase& c : cases) {
    SCOPED_TRACE(c.text + std::string(" from ") + std::to_string(c.first) + " to " + std::to_string(c.second));
    const int h = Create(c.text, {"x"});
    ASSERT_GE(h, 0);
    int ok = 0;
    SetCallFlag(0);
    Eval(h, {c.first});
    First(h, 1, {c.first}, &ok);
    Second(h, {c.first}, &ok);

    const int wanted = c.change ? 3 : 2;
    SetCallFlag(2);
    EXPECT_NEAR(Eval(h, {c.second}, &ok), c.value, 1e-12);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), wanted) << "value";
    SetCallFlag(2);
    EXPECT_NEAR(First(h, 1, {c.second}, &ok), c.d1, 1e-9);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), wanted) << "first derivative";
    SetCallFlag(2);
    EXPECT_NEAR(Second(h, {c.second}, &ok), c.d2, 1e-9 * (1 + std::fabs(c.d2)));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), wanted) << "second derivative";

    // The derivatives against central differences of the locked value and
    // of the locked first derivative.
    SetCallFlag(2);
    const double up = c.second + c.h, down = c.second - c.h;
    const double slope = (Eval(h, {up}) - Eval(h, {down})) / (2 * c.h);
    EXPECT_NEAR(First(h, 1, {c.second}, &ok), slope, 1e-5 * (1 + std::fabs(slope)));
    const double curvature = (First(h, 1, {up}, &ok) - First(h, 1, {down}, &ok)) / (2 * c.h);
    EXPECT_NEAR(Second(h, {c.second}, &ok), curvature, 1e-5 * (1 + std::fabs(curvature)));
  }
}

// The branches are the ones chosen where an evaluation of the expression,
// its value or a derivative, last let them be chosen; under locking the
// value and both derivatives keep those same branches, also a derivative
// first built or first evaluated under locking, and also the value after a
// derivative alone chose them.
TEST_F(ExpDeriv, DerivativesKeepTheBranchesChosenForTheirValue) {
  struct Choice {
    char tree;  // 'v' value, '1' first, '2' second derivative
    double at;
  };
  struct KeptCase {
    const char* text;
    std::vector<Choice> chosen;  // evaluated in this order with the flag at call 0
    double second;               // then evaluated here under the check flag
    double value, d1, d2;
    bool change;  // the value wants another branch
  };
  const KeptCase cases[] = {
      // abs, max and min keep x's side of 2 at -2: x, x and 1.
      {"abs(x)", {{'v', 2}}, -2, -2, 1, 0, true},
      {"max(x,1)", {{'v', 2}}, -2, -2, 1, 0, true},
      {"min(x,1)", {{'v', 2}}, -2, 1, 0, 0, true},
      // x·abs(x) and abs(x)^2 keep x², slope 2x, curvature 2.
      {"x*abs(x)", {{'v', 2}}, -2, 4, -4, 2, true},
      {"abs(x)^2", {{'v', 2}}, -2, 4, -4, 2, true},
      // sign(x, 1)·abs(x) keeps |x|·x: -4, slope 2|x| = 4, curvature -2.
      {"sign(x,1)*abs(x)", {{'v', 3}}, -2, -4, 4, -2, true},
      // abs keeps x = -0.8, so a = -1.8 lies in sabs's band of width 2:
      // a²/4 + 1 = 1.81, slope a/2 = -0.9, curvature 1/2; max keeps x.
      {"sabs(abs(x)-1,2)+max(x,0)", {{'v', 2}}, -0.8, 1.01, 0.1, 0.5, true},
      // x·abs(x) kept as x² = 0.25 lies below smin's band.
      {"smin(x*abs(x),1)", {{'v', 2}}, -0.5, 0.25, -1, 2, true},
      // 1 - abs(x) kept as 1 - x = 1.5 lies above smax's band.
      {"smax(1-abs(x),0)", {{'v', 2}}, -0.5, 1.5, -1, 0, true},
      // Chosen by the derivatives at 2, then by the value at -2: -x² kept
      // at -1, which wants no change.
      {"x*abs(x)", {{'1', 2}, {'2', 2}, {'v', -2}}, -1, -1, 2, -2, false},
      // Chosen by the value at 2, then by the derivatives at -2: -x kept.
      {"abs(x)", {{'v', 2}, {'1', -2}, {'2', -2}}, -1, 1, -1, 0, false},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.text + std::string(" at ") + std::to_string(c.second));
    const int h = Create(c.text, {"x"});
    ASSERT_GE(h, 0);
    int ok = 0;
    SetCallFlag(0);
    for (const Choice& choice : c.chosen) {
      if (choice.tree == 'v') Eval(h, {choice.at});
      if (choice.tree == '1') First(h, 1, {choice.at}, &ok);
      if (choice.tree == '2') Second(h, {choice.at}, &ok);
    }
    const int wanted = c.change ? 3 : 2;
    SetCallFlag(2);
    EXPECT_NEAR(Eval(h, {c.second}, &ok), c.value, 1e-12);
    EXPECT_EQ(MergedFlag(), wanted) << "value";
    SetCallFlag(2);
    EXPECT_NEAR(First(h, 1, {c.second}, &ok), c.d1, 1e-9);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), wanted) << "first derivative";
    SetCallFlag(2);
    EXPECT_NEAR(Second(h, {c.second}, &ok), c.d2, 1e-9);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), wanted) << "second derivative";

    SetCallFlag(2);
    const double step = 1e-5, up = c.second + step, down = c.second - step;
    const double slope = (Eval(h, {up}) - Eval(h, {down})) / (2 * step);
    EXPECT_NEAR(First(h, 1, {c.second}, &ok), slope, 1e-5 * (1 + std::fabs(slope)));
    const double curvature = (First(h, 1, {up}, &ok) - First(h, 1, {down}, &ok)) / (2 * step);
    EXPECT_NEAR(Second(h, {c.second}, &ok), curvature, 1e-5 * (1 + std::fabs(curvature)));
  }
}

// Under locking a function with a restricted domain keeps the inside side
// of its argument and continues past the domain's end with its substitute:
// -sqrt(-x) for sqrt, whose slope 1/(2·sqrt(-x)) is positive; a constant
// for the others, whose slope is 0. The derivatives are those of the
// continuation.
TEST_F(ExpDeriv, LockedDerivativesPastADomainsEnd) {
  struct DomainCase {
    const char* text;
    double first;   // chosen here, inside the domain
    double second;  // outside under the check flag
    double value, d1, d2;
  };
  const double pi = 3.141592653589793;
  const DomainCase cases[] = {
      // -sqrt(4) = -2, slope 1/(2·2), curvature 1/(4·4^1.5).
      {"sqrt(x)", 4, -4, -2, 0.25, 1.0 / 32},
      // abs keeps x, so the same past the end of sqrt's domain.
      {"sqrt(abs(x))", 1, -4, -2, 0.25, 1.0 / 32},
      // x·(-sqrt(-x)): 8, slope -2 + x/4 = -3, curvature 1/2 + x/32 = 3/8.
      {"x*sqrt(x)", 1, -4, 8, -3, 0.375},
      {"asin(x)", 0.5, 1.5, pi / 2, 0, 0},
      {"acos(x)", 0.5, -2, pi, 0, 0},
      {"acosh(x)", 2, 0.5, 0, 0, 0},
      {"log(x)+x", 1, -1, -1e30 - 1, 1, 0},
      {"log10(x)", 1, -1, -1e30, 0, 0},
      {"atanh(x)", 0, 2, 1e30, 0, 0},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.text);
    const int h = Create(c.text, {"x"});
    ASSERT_GE(h, 0);
    int ok = 0;
    SetCallFlag(0);
    Eval(h, {c.first});
    SetCallFlag(2);
    EXPECT_NEAR(Eval(h, {c.second}, &ok), c.value, 1e-12 * (1 + std::fabs(c.value)));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), 3) << "the value wants its domain's side";
    SetCallFlag(2);
    EXPECT_NEAR(First(h, 1, {c.second}, &ok), c.d1, 1e-12);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), 3);
    SetCallFlag(2);
    EXPECT_NEAR(Second(h, {c.second}, &ok), c.d2, 1e-12);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), 3);
  }
}

// The derivative of x^x holds log(x), whose domain side is kept: at -0.5
// it would want a change that the power itself does not. Only the value's
// wanted changes count.
TEST_F(ExpDeriv, DerivativesWantNoChangeTheirValueDoesNot) {
  const int h = Create("x^x", {"x"});
  ASSERT_GE(h, 0);
  int ok = 0;
  SetCallFlag(0);
  Eval(h, {2});
  First(h, 1, {2}, &ok);
  Second(h, {2}, &ok);
  SetCallFlag(2);
  Eval(h, {-0.5});
  EXPECT_EQ(MergedFlag(), 2) << "value";
  First(h, 1, {-0.5}, &ok);
  EXPECT_EQ(MergedFlag(), 2) << "first derivative";
  Second(h, {-0.5}, &ok);
  EXPECT_EQ(MergedFlag(), 2) << "second derivative";
}

// Simplifying the derivative of 0^x meets log(0) and 0/0, which stay as
// substitutes at quiet level 1; evaluating it at 2 is fine every time:
// (1·(-1e30) + (-1e30))·0² = -0. Only the call that built the tree says so.
TEST_F(ExpDeriv, SuccessIsTheEvaluationsAtEveryCall) {
  SetQuiet(1);
  const int h = Create("0^x", {"x"});
  ASSERT_GE(h, 0);
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    output_.clear();
    int ok = 0;
    const double d = First(h, 1, {2}, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(std::signbit(d));
    const bool reported = output_.err().find("expevald: erorr during expression simplification.\n") != std::string::npos;
    EXPECT_EQ(reported, call == 1);
  }
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    output_.clear();
    int ok = 0;
    EXPECT_EQ(Second(h, {2}, &ok), 0);
    EXPECT_EQ(ok, 1);
    if (call > 1) {
      EXPECT_EQ(output_.err(), "");
    }
  }
}

TEST_F(ExpDeriv, PrintedDerivativeTrees) {
  struct TreeCase {
    const char* text;
    const char* derivative;
  };
  const TreeCase cases[] = {
      {"x^3", "(3*(x^2))"},
      {"sin(x)", "cos(x)"},
      {"cos(x)", "(-1*sin(x))"},
      // Past the end of its domain log continues as a constant.
      {"log(x)", "((1/x)*(1-step(0,x)))"},
      {"x*y", "y"},
      {"abs(x)", "((2*(x>=0))-1)"},
      {"max(x,y)", "(x>=y)"},
      {"sign(x,y)", "(((2*step(x,0))-1)*((2*(y>=0))-1))"},
      {"sabs(x,y)", "select(step(x,y),1,select(step((-1*y),x),-1,(x/y)))"},
      {"floor(x)+y", "0"},
      {"mod(x,2)", "1"},
      {"lsqrta(x,4)", "select((x>=4),(1/(2*sqrt(x))),select((x<-4),(1/(2*sqrt((-1*x)))),0.5))"},
  };
  for (const TreeCase& c : cases) {
    const int h = Create(c.text, {"x", "y"});
    ASSERT_GE(h, 0) << c.text;
    int ok = 0;
    First(h, 1, {1.5, 2}, &ok);
    EXPECT_EQ(FormatTree(GetExpressionEntry(h)->firstDerivatives[0], {"x", "y"}), c.derivative) << c.text;
  }
}

TEST_F(ExpDeriv, SecondDerivativesAreStoredOncePerPair) {
  const int h = Create("x^2*y^3+z", {"x", "y", "z"});
  const std::vector<double> p = {1.5, 2, 7};
  struct PairCase {
    int i, j;
    double value;
    size_t position;
  };
  const PairCase pairs[] = {{1, 2, 6 * 1.5 * 4, 1}, {2, 1, 36, 1}, {1, 1, 16, 0}, {2, 2, 6 * 2.25 * 2, 3},
                            {3, 1, 0, 2},           {1, 3, 0, 2},  {2, 3, 0, 4},  {3, 3, 0, 5}};
  for (const PairCase& c : pairs) {
    const int ij[] = {c.i, c.j};
    double d2 = -1;
    EXPECT_EQ(expevald2(&h, ij, p.data(), &d2), 1);
    EXPECT_NEAR(d2, c.value, 1e-12) << c.i << "," << c.j;
    const ExpressionEntry* entry = GetExpressionEntry(h);
    ASSERT_EQ(entry->secondDerivatives.size(), 6u);
    EXPECT_NE(entry->secondDerivatives[c.position], nullptr) << c.i << "," << c.j;
  }
  const ExpressionEntry* entry = GetExpressionEntry(h);
  const int ij[] = {2, 1};
  const BinaryTree* stored = entry->secondDerivatives[1];
  double d2 = 0;
  expevald2(&h, ij, p.data(), &d2);
  EXPECT_EQ(entry->secondDerivatives[1], stored) << "the pair's tree is built once";
}

TEST_F(ExpDeriv, FailedDerivativeEvaluationsAreReported) {
  const int h = Create("sqrt(x)", {"x"});
  int ok = 1;
  First(h, 1, {-1}, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(output_.err(),
            "\n\nExpression evaluation error : unable to compute sqrt(-1.000000)\n"
            "Expression variables values :\nx = -1.000000\n");
  EXPECT_EQ(First(h, 1, {4}, &ok), 0.25);
  EXPECT_EQ(ok, 1);
  const int g = Create("log(x)", {"x"});
  First(g, 1, {0}, &ok);
  EXPECT_EQ(ok, 0) << "division by zero in the derivative 1/x";
  const int ij[] = {1, 1};
  double d2 = 0;
  EXPECT_EQ(expevald2(&g, ij, std::vector<double>{0}.data(), &d2), 0);
}

std::string NestedLsqrta(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "lsqrta(";
  text += "x";
  for (int i = 0; i < depth; ++i) text += ",1)";
  return text;
}

TEST_F(ExpDeriv, DerivativeSizeIsBounded) {
  // Each level of lsqrta copies its argument into the derivative, and the
  // second derivative differentiates every copy again: the trees grow with
  // a power of the depth until they meet the bound.
  const std::string tooLong = "Expression is too long or too deeply nested";
  const int small = Create(NestedLsqrta(40), {"x"});
  const int ij[] = {1, 1};
  double d2 = -1;
  EXPECT_EQ(expevald2(&small, ij, std::vector<double>{0.5}.data(), &d2), 1);
  EXPECT_EQ(d2, 0);
  const int shallow = Create(NestedLsqrta(100), {"x"});
  ASSERT_GE(shallow, 0);
  int ok = 0;
  EXPECT_DOUBLE_EQ(First(shallow, 1, {0.5}, &ok), 1) << "every level in its linear middle";
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(expevald2(&shallow, ij, std::vector<double>{0.5}.data(), &d2), 0);
  EXPECT_NE(output_.err().find(tooLong), std::string::npos);
  output_.clear();
  const int deep = Create(NestedLsqrta(390), {"x"});
  ASSERT_GE(deep, 0);
  EXPECT_DOUBLE_EQ(Eval(deep, {0.5}), 0.5);
  First(deep, 1, {0.5}, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(output_.err().find(tooLong), std::string::npos);
}

}  // namespace
