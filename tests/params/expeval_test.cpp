/*
 * Checks what evaluating an expression returns and reports: the value, the success flag, the text
 * on standard error and the discontinuity signal. A test creates an expression from text, sets the
 * flag at call, the run type or the quiet level, and then evaluates through the handle. A branch
 * chosen in one evaluation stays with its expression, and captured output builds up until it is
 * cleared, so the order of the calls matters. Further tests cover the substitutes for undefined
 * results, the refusal of bad handles and arguments, and the exponents of units.
 */
#include "params/expeval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "params/lockedmath.h"
#include "runtime/fatal.h"
#include "runtime/runflags.h"
#include "tests/params/exp_support.h"

namespace {

using ExpEval = ExpressionTest;

const double kPi = 3.141592653589793;

struct LockCase {
  const char* text;
  std::vector<double> chosen;  // evaluated with the flag at call 0
  std::vector<double> later;   // evaluated in a check evaluation (flag 2)
  double locked;               // the value with the branch kept
  double unlocked;             // the value with discontinuity handling off
};

TEST_F(ExpEval, LockedBranchesKeepTheirSideAndSignal) {
  // What is kept is the choice, not the value: max(2,1) picks x, so (0,1) gives 0. In the lsqrta
  // row 9 lies beyond the width 4 and picks the square root, so 2 gives sqrt(2); unlocked, 2 is
  // inside the width and takes the linear part, 2/sqrt(4) = 1.
  const LockCase cases[] = {
      {"abs(x)", {2}, {-3}, -3, 3},
      {"fabs(x)", {-2}, {3}, -3, 3},
      {"x==1", {1}, {1.5}, 1, 0},
      {"x!=1", {1}, {1.5}, 0, 1},
      {"floor(x)", {2.5}, {3.7}, 2, 3},
      {"ceil(x)", {2.5}, {3.5}, 3, 4},
      {"round(x)", {2.4}, {2.6}, 2, 3},
      {"x>1", {2}, {0}, 1, 0},
      {"x>=1", {1}, {0.5}, 1, 0},
      {"x<1", {0}, {2}, 1, 0},
      {"x<=1", {1}, {1.5}, 1, 0},
      {"x&&y", {1, 1}, {1, 0}, 1, 0},
      {"x||y", {0, 0}, {1, 0}, 0, 1},
      {"max(x,y)", {2, 1}, {0, 1}, 0, 1},
      {"min(x,y)", {2, 1}, {0, 1}, 1, 0},
      {"sign(x,y)", {3, 1}, {3, -1}, 3, -3},
      {"mod(x,2)", {1.5}, {2.5}, 2.5, 0.5},
      {"lsqrta(x,4)", {9}, {2}, std::sqrt(2.0), 1},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.text);
    const int h = Create(c.text, {"x", "y"});
    ASSERT_GE(h, 0);
    std::vector<double> chosen = c.chosen, later = c.later;
    // Both variables are declared for each row, so a row that lists only x gets y = 0: {2} becomes
    // {2, 0}.
    chosen.resize(2);
    later.resize(2);
    // The evaluation under flag 0 must come first. Without it the check evaluation would choose
    // its branch from the later point and would have no change to signal.
    SetCallFlag(0);
    Eval(h, chosen);
    SetCallFlag(2);
    int ok = 0;
    EXPECT_DOUBLE_EQ(Eval(h, later, &ok), c.locked);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(MergedFlag(), 3) << "the wanted change is signalled";
    // The flag is set again because the last evaluation raised it to 3. Back at the chosen point
    // the kept branch fits, so it stays 2.
    SetCallFlag(2);
    Eval(h, chosen);
    EXPECT_EQ(MergedFlag(), 2) << "the kept side itself wants no change";

    // A second expression from the same text, so that handling is off before its first evaluation
    // and no branch is left over from h.
    const int g = Create(c.text, {"x", "y"});
    const int off = 0;
    ASSERT_EQ(exphandledisc(&g, &off), 1);
    SetCallFlag(0);
    Eval(g, chosen);
    SetCallFlag(2);
    EXPECT_DOUBLE_EQ(Eval(g, later), c.unlocked);
    EXPECT_EQ(MergedFlag(), 2) << "never locked, never signalled";
  }
}

TEST_F(ExpEval, LockingFollowsTheFlagAtCall) {
  const int h = Create("abs(x)", {"x"});
  SetCallFlag(2);
  EXPECT_EQ(Eval(h, {-3}), 3) << "a first evaluation under locking chooses from the present";
  EXPECT_EQ(MergedFlag(), 2);
  // The branch held now is -x, chosen at -3, so 4 gives -4.
  SetCallFlag(1);
  EXPECT_EQ(Eval(h, {4}), -4) << "a normal evaluation keeps the branch too";
  EXPECT_EQ(MergedFlag(), 1) << "but only a check evaluation turns a change into a discontinuity";
  // Flag 0 lets the branch be chosen anew: 4 picks +x, which the next evaluation keeps, so -1
  // gives -1.
  SetCallFlag(0);
  EXPECT_EQ(Eval(h, {4}), 4);
  SetCallFlag(2);
  EXPECT_EQ(EvaluateExpression(h, std::vector<double>{-1}.data()), -1);
  EXPECT_EQ(MergedFlag(), 3) << "EvaluateExpression passes the change on as well";
}

TEST_F(ExpEval, DivisionByZeroIsReportedInOutputEvaluations) {
  const int h = Create("x/y", {"x", "y"});
  int ok = 1;
  EXPECT_EQ(Eval(h, {1, 0}, &ok), 1e30);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(output_.err(),
            "\n\nExpression evaluation error : attempt to divide by zero.\n"
            "Expression variables values :\nx = 1.000000\ny = 0.000000\n");
  // The sign of the substitute comes from the numerator, and zero counts with the negative ones:
  // 1/0 gives 1e30, but 0/0 gives -1e30 just as -2/0 does.
  EXPECT_EQ(Eval(h, {0, 0}), -1e30);
  EXPECT_EQ(Eval(h, {-2, 0}), -1e30);
  // Outside an output evaluation the substitute is the same, but nothing is printed and the
  // evaluation counts as a success. This lasts until BeginOutputEvaluation is called below.
  SetRunType(0x8);  // run-type flags without the output evaluation
  output_.clear();
  EXPECT_EQ(Eval(h, {1, 0}, &ok), 1e30);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(output_.all(), "");
  BeginOutputEvaluation(system_);
  EXPECT_EQ(Eval(h, {1, 0}, &ok), 1e30);
  EXPECT_EQ(ok, 0);
  // After a wanted change in the same evaluation the error is not reported.
  const int g = Create("(x>0)+1/y", {"x", "y"});
  // x>0 is true at x = 1 and is kept as 1 at x = -1, which is the wanted change. The division by
  // zero then still gives its substitute but leaves ok at 1.
  SetCallFlag(0);
  Eval(g, {1, 1});
  SetCallFlag(2);
  output_.clear();
  EXPECT_EQ(Eval(g, {-1, 0}, &ok), 1 + 1e30);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(output_.all(), "");
}

TEST_F(ExpEval, PowersAndTheirSubstitutes) {
  // An empty message marks a power that is computed normally, for which ok must be 1.
  struct PowerCase {
    double base, exponent, value;
    const char* message;
  };
  // Zero to a negative power and a result too large for a double give 1e30, with the sign the true
  // result would have: -10 to the odd power 401 gives -1e30. A negative base with a fractional
  // exponent gives 0.
  const PowerCase cases[] = {
      {0, -1, 1e30, "\n\nExpression evaluation error : unable to raise 0.000000 to power -1.000000\n"},
      {-8, 1.0 / 3, 0, "\n\nExpression evaluation error : unable to raise -8.000000 to power 0.333333\n"},
      {10, 400, 1e30, "\n\nExpression evaluation error : unable to raise 10.000000 to power 400.000000\n"},
      {-10, 401, -1e30, "\n\nExpression evaluation error : unable to raise -10.000000 to power 401.000000\n"},
      {5, 0, 1, ""},
      {0, 0, 1, ""},
      {-2, 3, -8, ""},
      {2, 0.5, std::sqrt(2.0), ""},
  };
  const int h = Create("x^y", {"x", "y"});
  SetQuiet(1);
  for (const PowerCase& c : cases) {
    output_.clear();
    int ok = 0;
    EXPECT_DOUBLE_EQ(Eval(h, {c.base, c.exponent}, &ok), c.value) << c.base << "^" << c.exponent;
    EXPECT_EQ(ok, *c.message ? 0 : 1);
    // Only the length of the message is compared, so text that follows it, such as the variable
    // values, plays no part.
    EXPECT_EQ(output_.err().substr(0, std::string(c.message).size()), c.message);
  }
}

TEST_F(ExpEval, DomainSubstitutesWithTheQuietLevels) {
  struct DomainCase {
    const char* text;
    double x, value;
    const char* message;
  };
  // The substitutes carry the function on past its domain: sqrt(-4) gives -sqrt(4) = -2, asin(2)
  // the value at 1, acos(-2) the value at -1 and acosh(0.5) the value at 1, which is 0. The
  // logarithms and atanh give 1e30 or -1e30, the sign following the side on which they diverge.
  const DomainCase cases[] = {
      {"sqrt(x)", -4, -2, "\n\nExpression evaluation error : unable to compute sqrt(-4.000000)\n"},
      {"log(x)", 0, -1e30, "\n\nExpression evaluation error : unable to compute log(0.000000)\n"},
      {"log10(x)", -1, -1e30, "\n\nExpression evaluation error : unable to compute log10(-1.000000)\n"},
      {"acosh(x)", 0.5, 0, "\n\nExpression evaluation error : unable to compute acosh(0.500000)\n"},
      {"atanh(x)", 1, 1e30, "\n\nExpression evaluation error : unable to compute atanh(1.000000)\n"},
      {"atanh(x)", -1, -1e30, "\n\nExpression evaluation error : unable to compute atanh(-1.000000)\n"},
      {"asin(x)", 2, kPi / 2, "\n\nExpression evaluation error : unable to compute asin(2.000000)\n"},
      {"acos(x)", -2, kPi, "\n\nExpression evaluation error : unable to compute acos(-2.000000)\n"},
  };
  for (const DomainCase& c : cases) {
    for (int quiet : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.text) + " quiet " + std::to_string(quiet));
      SetQuiet(quiet);
      // Each level gets a new expression, so neither a side kept at the level before nor the
      // handling switched off at the end of the loop body carries over.
      const int h = Create(c.text, {"x"});
      output_.clear();
      SetCallFlag(0);
      int ok = 1;
      EXPECT_DOUBLE_EQ(Eval(h, {c.x}, &ok), c.value);
      EXPECT_EQ(ok, 0);
      char dump[64];
      std::snprintf(dump, sizeof dump, "Expression variables values :\nx = %f\n", c.x);
      // Level 2 drops the text only; the substitute and ok = 0 are the same at all three levels.
      EXPECT_EQ(output_.err(), quiet < 2 ? std::string(c.message) + dump : "");
      // Inside the domain again, then outside under locking: the kept side
      // gives no message, only a wanted change, and no change at level 2.
      Eval(h, {0.5 * (c.value == 0 ? 3 : 1)});
      output_.clear();
      SetCallFlag(2);
      EXPECT_DOUBLE_EQ(Eval(h, {c.x}, &ok), c.value);
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(output_.all(), "");
      EXPECT_EQ(MergedFlag(), quiet < 2 ? 3 : 2);
      // Domain errors follow the flag at call alone, whatever the
      // discontinuity handling of the expression.
      const int off = 0;
      ASSERT_EQ(exphandledisc(&h, &off), 1);
      SetCallFlag(2);
      EXPECT_DOUBLE_EQ(Eval(h, {c.x}, &ok), c.value);
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(output_.all(), "");
    }
  }
}

TEST_F(ExpEval, FunctionsOfTheLockedLibrary) {
  const int h = Create("mod(x,p)", {"x", "p"});
  EXPECT_DOUBLE_EQ(Eval(h, {7.5, 2}), 1.5);
  // The quotient is rounded down, not towards zero: -0.5/2 = -0.25 goes to -1, so the result is
  // -0.5 + 2 = 1.5.
  EXPECT_DOUBLE_EQ(Eval(h, {-0.5, 2}), 1.5);
  output_.clear();
  int ok = 1;
  // With a modulus of 0 the substitute is x itself.
  EXPECT_DOUBLE_EQ(Eval(h, {3, 0}, &ok), 3);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(output_.err(),
            "\n\nExpression evaluation error : too small or negative modulo 0.000000\n"
            "Expression variables values :\nx = 3.000000\np = 0.000000\n");
  SetRunType(0x8);
  output_.clear();
  EXPECT_DOUBLE_EQ(Eval(h, {3, 0}, &ok), 3);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(output_.all(), "");

  // Inside the band the parabola x - z²/(4w), z = x - lim + w, of the
  // smooth minimum (and its mirror for the maximum); w = 1e-6·(|lim| + 1).
  const double w1 = 1e-6 * (1e-6 + 1);
  struct SmoothCase {
    const char* text;
    double a, b, value;
  };
  // At x = lim = 1 the width w is 2e-6 and z equals w, so smin gives 1 - w/4. In the mirrored smax
  // row z = 1e-7 + 1e-6 = 1.1e-6. Outside the band the plain minimum or maximum comes back. For
  // sabs with width 1, 0.3 gives 0.3²/2 + 1/2 = 0.545, while -2 lies outside and gives 2.
  const SmoothCase cases[] = {
      {"smin(x,p)", 1, 1, 1 - 2e-6 / 4},
      {"smin(x,p)", 1.5e-6, 1e-6, 1.5e-6 - (0.5e-6 + w1) * (0.5e-6 + w1) / (4 * w1)},
      {"smin(x,p)", 0.5, 1, 0.5},
      {"smax(x,p)", 3, 1, 3},
      {"smax(x,p)", -1e-7, 0, -1e-7 + 1.1e-6 * 1.1e-6 / 4e-6},
      {"sabs(x,p)", 0.3, 1, 0.545},
      {"sabs(x,p)", -2, 1, 2},
  };
  for (const SmoothCase& c : cases) {
    // The tolerance is relative, so the result near 2e-7 is held to the same number of digits as
    // one near 1.
    EXPECT_NEAR(Eval(Create(c.text, {"x", "p"}), {c.a, c.b}), c.value, 1e-15 * std::fabs(c.value))
        << c.text << " " << c.a;
  }
  EXPECT_DOUBLE_EQ(Eval(Create("lsqrta(x,4)", {"x"}), {-9}), -3);
  EXPECT_DOUBLE_EQ(Eval(Create("asinh(x)+acosh(y)", {"x", "y"}), {0.5, 2}), std::asinh(0.5) + std::acosh(2.0));
  EXPECT_DOUBLE_EQ(Eval(Create("atan2(x,y)", {"x", "y"}), {1, -1}), 3 * kPi / 4);

  // lsqrta needs a positive width; the locked square root stops the run.
  const int bad = Create("lsqrta(x,y)", {"x", "y"});
  EXPECT_EQ(RunGuarded("test", [&] { Eval(bad, {1, 0}); }), 1);
}

TEST_F(ExpEval, InvalidHandlesAndArguments) {
  const int h = Create("x", {"x"});
  const std::vector<double> v = {1};
  double value = 0;
  // Brings entry points with different signatures to one form, so that the same bad handles can go
  // through each. The fixed arguments are valid, such as derivation index 1 with one variable,
  // which leaves the handle as the cause of the failure.
  struct HandleCase {
    const char* operation;
    int (*call)(int, const double*, double*);
  };
  const HandleCase calls[] = {
      {"expeval", [](int k, const double* x, double* r) { return expeval(&k, x, r); }},
      {"expevald", [](int k, const double* x, double* r) { const int i = 1; return expevald(&k, &i, x, r); }},
      {"expevald2", [](int k, const double* x, double* r) { const int ij[] = {1, 1}; return expevald2(&k, ij, x, r); }},
      {"EvaluateUnitPowers",
       [](int k, const double*, double*) { const int p[] = {1}; int r = 0; return EvaluateUnitPowers(k, p, &r); }},
  };
  // A freed handle stays within the range of the registry but has no tree, while -1 and 7 lie
  // outside the range.
  const int freed = Create("2");
  ASSERT_EQ(expfree(&freed), 1);
  ASSERT_EQ(expfree(&freed), 1) << "freeing twice succeeds both times";
  for (const HandleCase& c : calls) {
    for (int bad : {-1, 7, freed}) {
      output_.clear();
      EXPECT_EQ(c.call(bad, v.data(), &value), 0) << c.operation << " " << bad;
      EXPECT_EQ(output_.err(), "Call to " + std::string(c.operation) + " with invalid index " + std::to_string(bad) +
                                   "\nNo binary tree created with this index\n");
    }
  }
  output_.clear();
  // The return value is the result itself and leaves no room for a status, so a bad handle ends
  // the run here; RunGuarded turns that into 1.
  EXPECT_EQ(RunGuarded("test", [&] { EvaluateExpression(9, v.data()); }), 1);
  EXPECT_NE(output_.err().find("Call to EvaluateExpression with invalid index 9\n"
                               "No binary tree created with this index\nTerminating Program\n"),
            std::string::npos)
      << output_.err();
  for (int bad : {-1, 7}) {
    output_.clear();
    const int flag = 1;
    EXPECT_EQ(exphandledisc(&bad, &flag), 0);
    EXPECT_EQ(output_.err(),
              "Call to exphandledisc with invalid index " + std::to_string(bad) + "\nNo binary tree created with this index\n");
    output_.clear();
    EXPECT_EQ(expfree(&bad), 0);
    EXPECT_EQ(output_.err(),
              "Call to expfree with invalid index " + std::to_string(bad) + "\nNo binary tree created with this index\n");
  }
  const int flag = 1;
  EXPECT_EQ(exphandledisc(&freed, &flag), 1) << "a freed entry is still a valid index here";
  output_.clear();
  const int two = 2;
  EXPECT_EQ(exphandledisc(&h, &two), 0);
  EXPECT_EQ(output_.err(), "Call to exphandledisc with invalid argument\nhandle_disc flag must be 1 or 0 and is 2.\n");

  output_.clear();
  // Derivation indexes count from 1, so with one variable 0 and 2 are the nearest invalid ones.
  // The buffer is not cleared in between and holds both messages.
  for (int i : {0, 2}) EXPECT_EQ(expevald(&h, &i, v.data(), &value), 0);
  EXPECT_EQ(output_.err(),
            "Call to expevald with invalid derivation index 0\nCall to expevald with invalid derivation index 2\n");
  output_.clear();
  const int ij[] = {0, 1};
  EXPECT_EQ(expevald2(&h, ij, v.data(), &value), 0);
  // One bad index of the pair is enough for a refusal, and the message names both.
  const int ji[] = {1, 3};
  EXPECT_EQ(expevald2(&h, ji, v.data(), &value), 0);
  EXPECT_EQ(output_.err(),
            "Call to expevald2 with invalid derivation indexes (0 and 1)\n"
            "Call to expevald2 with invalid derivation indexes (1 and 3)\n");

  output_.clear();
  const int three = 3;
  EXPECT_EQ(expsetquieteval(&three), 0);
  EXPECT_EQ(output_.err(), "Call to expsetquieteval requires flag value in range [0,2].\n");
  // A refused value leaves the level as it was.
  EXPECT_EQ(GetExpressionQuietLevel(), 0);
  const int one = 1;
  EXPECT_EQ(expsetquieteval(&one), 1);
  EXPECT_EQ(GetExpressionQuietLevel(), 1);
}

TEST_F(ExpEval, EvaluateExpressionGivesTheValueWhateverItsSuccess) {
  const int h = Create("sqrt(x)", {"x"});
  // The substitute -sqrt(9) = -3 comes back although the evaluation failed. The temporary vector
  // lives until the end of the full expression, so its pointer is valid during the call.
  EXPECT_EQ(EvaluateExpression(h, std::vector<double>{-9}.data()), -3);
  EXPECT_EQ(output_.err(), "\n\nExpression evaluation error : unable to compute sqrt(-9.000000)\n")
      << "no variable dump";
}

TEST_F(ExpEval, UnitExponents) {
  struct UnitCase {
    const char* text;
    int result;
    int ok;
  };
  // The exponents that m, s and kg carry in one dimension. Products add them, quotients subtract
  // and powers multiply: (m*kg)**(1-3) gives (1 + 3)*(-2) = -8. For m^2/s the result 0 is valid,
  // so failure shows in the return value, not in the result.
  const int powers[] = {1, 2, 3};
  // Refused are a fractional or non-constant exponent, a sum, and a result beyond int:
  // kg^1000000000 alone would be 3000000000, above 2147483647.
  const UnitCase cases[] = {
      {"m*s**2/kg", 1 + 2 * 2 - 3, 1},
      {"m^2/s", 2 - 2, 1},
      {"(m/s)^3", -3, 1},
      {"kg*m*2.7", 3 + 1, 1},  // a constant is a dimensionless factor
      {"1/s", -2, 1},
      {"2*m", 1, 1},
      {"s**-1", -2, 1},
      {"m**(1+1)", 2, 1},
      {"(m*kg)**(1-3)", -8, 1},
      {"m**0.5", 0, 0},
      {"m**s", 0, 0},
      {"m+s", 0, 0},
      {"kg^1000000000*kg^1000000000", 0, 0},
  };
  for (const UnitCase& c : cases) {
    const int h = Create(c.text, {"m", "s", "kg"});
    ASSERT_GE(h, 0) << c.text;
    int result = -99;
    EXPECT_EQ(EvaluateUnitPowers(h, powers, &result), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(result, c.result) << c.text;
    }
  }
  output_.clear();
  int result = 0;
  EvaluateUnitPowers(Create("m-s", {"m", "s"}), powers, &result);
  EXPECT_EQ(output_.err(), "\nLocalEvaluateUnitPowers : tree type 7 not defined.");
}

}  // namespace
