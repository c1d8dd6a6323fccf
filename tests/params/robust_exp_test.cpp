// Hostile expression texts: random and mutated texts, very long and deeply
// nested ones. Whatever the text, creation gives a handle or -1, evaluation
// and differentiation return, and freeing releases what was built.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "params/expeval.h"
#include "params/expparse.h"
#include "params/globalparams.h"
#include "runtime/fatal.h"
#include "support/robust.h"
#include "tests/params/exp_support.h"

namespace {

using RobustExp = ExpressionTest;

using robust::Rng;

const char* const kValid[] = {
    "x+y*2",
    "sin(x)^2+cos(y)^2",
    "max(x,y,1.5e3,-z)",
    "min(x,2)-atan2(y,x)",
    "(x>1)&&(y<=2)||!(z==3)",
    "-x^-y/2.5d-3",
    "mod(x,3)+floor(y)+ceil(z)+round(x*y)",
    "lsqrta(x,y)*sign(x,-1)+smin(x,y)+smax(y,z)+sabs(x,0.1)",
    "log10(abs(x)+1)-log(exp(y))+sqrt(z*z)",
    "asinh(x)+acosh(y+2)+atanh(z/10)+sinh(x)+cosh(y)+tanh(z)",
    "x**2**y",
    "pi*x/(y-1)",
    "+x-(-y)",
    "asin(x/10)+acos(y/10)+tan(z)+fabs(-x)",
    "x!=y",
    "x>=y",
};

const char kAlphabet[] = "xyz0123456789.eEdD+-*/^()!&|<=>,_ piXYsinmaxlog\x80\xff\t";

std::string Mutate(Rng& rng, std::string text) {
  const int edits = 1 + static_cast<int>(rng.Below(4));
  for (int k = 0; k < edits; ++k) {
    const size_t at = rng.Below(text.size() + 1);
    switch (rng.Below(5)) {
      case 0:  // replace
        if (at < text.size()) text[at] = kAlphabet[rng.Below(sizeof kAlphabet - 1)];
        break;
      case 1:  // insert
        text.insert(at, 1, kAlphabet[rng.Below(sizeof kAlphabet - 1)]);
        break;
      case 2:  // delete
        if (at < text.size()) text.erase(at, 1);
        break;
      case 3:  // duplicate a piece
        if (at < text.size()) text.insert(at, text.substr(at, 1 + rng.Below(8)));
        break;
      default:  // truncate
        text.resize(at);
        break;
    }
  }
  return text;
}

// Creates, evaluates, differentiates and frees; checks only what must hold.
void Exercise(const std::string& text, bool derivatives) {
  const char* names[] = {"x", "y", "z"};
  const double values[] = {0.7, -1.3, 2.0};
  int handle = -1;
  const int code = RunGuarded("robust", [&] { handle = CreateExpression(text.c_str(), 3, names, 1); });
  ASSERT_EQ(code, 0) << "text: " << text;
  ASSERT_GE(handle, -1) << "text: " << text;
  if (handle < 0) return;
  ASSERT_NE(GetExpressionEntry(handle), nullptr);
  double value = 0;
  int result = -1;
  const int stop = RunGuarded("robust", [&] { result = expeval(&handle, values, &value); });
  // lsqrta stops the run, with its message, for a non-positive limit.
  EXPECT_TRUE(stop != 0 || result == 0 || result == 1) << "text: " << text;
  if (derivatives) {
    for (int i = 1; i <= 3; ++i) {
      int d = -1;
      const int dstop = RunGuarded("robust", [&] { d = expevald(&handle, &i, values, &value); });
      EXPECT_TRUE(dstop != 0 || d == 0 || d == 1) << "text: " << text;
    }
    const int ij[2] = {1, 2};
    int d2 = -1;
    const int d2stop = RunGuarded("robust", [&] { d2 = expevald2(&handle, ij, values, &value); });
    EXPECT_TRUE(d2stop != 0 || d2 == 0 || d2 == 1) << "text: " << text;
  }
  const int powers[] = {1, 2, 3};
  int unit = 0;
  EXPECT_EQ(RunGuarded("robust", [&] { EvaluateUnitPowers(handle, powers, &unit); }), 0) << "text: " << text;
  EXPECT_EQ(expfree(&handle), 1);
}

TEST_F(RobustExp, MutatedValidTextsNeverCrash) {
  SetQuiet(2);
  Rng rng{20261219};
  for (int n = 0; n < 3000; ++n) {
    const std::string base = kValid[rng.Below(sizeof kValid / sizeof kValid[0])];
    Exercise(Mutate(rng, base), true);
    if (HasFatalFailure()) return;
    output_.clear();
  }
}

TEST_F(RobustExp, RandomBytesNeverCrash) {
  SetQuiet(2);
  Rng rng{77};
  for (int n = 0; n < 2000; ++n) {
    std::string text(1 + rng.Below(40), ' ');
    for (char& c : text) c = rng.Below(3) == 0 ? static_cast<char>(1 + rng.Below(255)) : kAlphabet[rng.Below(sizeof kAlphabet - 1)];
    Exercise(text, true);
    if (HasFatalFailure()) return;
    output_.clear();
  }
}

// Names from a host are checked only on request: any text may be a name.
TEST_F(RobustExp, OddVariableNamesAndDirectTrees) {
  SetQuiet(2);
  ChangeOrAddRealGlobalParamValue("g", 2, 1);
  ChangeOrAddRealGlobalParamValue("gx", 3, 1);
  Rng rng{404};
  const std::string nameAlphabet = "xyz_1(+) \x80pisin";
  for (int n = 0; n < 2000; ++n) {
    std::vector<std::string> names(1 + rng.Below(4));
    for (std::string& name : names) name = robust::RandomBytes(rng, 5, nameAlphabet).c_str();
    std::vector<const char*> pointers;
    for (const std::string& name : names) pointers.push_back(name.c_str());
    const std::string text = Mutate(rng, kValid[rng.Below(sizeof kValid / sizeof kValid[0])]) + "+g*gx";
    const int count = static_cast<int>(names.size());
    int handle = -1;
    ASSERT_EQ(RunGuarded("robust", [&] { handle = CreateExpression(text.c_str(), count, pointers.data(), n % 2); }),
              0);
    if (handle >= 0) {
      std::vector<double> values(names.size(), 0.5);
      double value = 0;
      RunGuarded("robust", [&] { expeval(&handle, values.data(), &value); });
      const int indexes[2] = {1, count};
      const int two = 2;
      int derivative = -1;
      RunGuarded("robust", [&] { derivative = CreateDerivativeExpression(text.c_str(), count, pointers.data(), &two, indexes); });
      if (derivative >= 0) {
        EXPECT_EQ(expfree(&derivative), 1);
      }
      EXPECT_EQ(expfree(&handle), 1);
    }
    // The tree builder and the tokenizer take texts that were never checked.
    BinaryTree* tree = nullptr;
    ASSERT_EQ(RunGuarded("robust", [&] { tree = BuildTree(1, text.c_str(), count, pointers.data()); }), 0);
    FreeTree(tree);
    int last = -1, index = -1;
    double constant = 0;
    const int type = GetToken(1, text.c_str(), count, pointers.data(), &last, &index, &constant);
    EXPECT_TRUE(type >= kExpNone && type <= kExpNot);
    EXPECT_LT(last, static_cast<int>(text.size()) + 1);
    if (HasFailure()) {
      ADD_FAILURE() << "text: " << ::testing::PrintToString(text);
      return;
    }
    output_.clear();
  }
}

std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST_F(RobustExp, LongAndDeepTextsAreRefusedOrBuilt) {
  SetQuiet(2);
  const std::vector<std::string> texts = {
      Repeat("(", 5000) + "x" + Repeat(")", 5000),
      Repeat("x+", 20000) + "x",
      Repeat("x^", 5000) + "x",
      Repeat("x*-", 5000) + "x",
      Repeat("-", 5000) + "x",
      Repeat("sin(", 3000) + "x" + Repeat(")", 3000),
      Repeat("max(x,", 3000) + "x" + Repeat(")", 3000),
      "max(" + Repeat("x,", 5000) + "x)",
      Repeat("!(", 2000) + "x" + Repeat(")", 2000),
      Repeat("x||", 5000) + "x",
      Repeat("x&&", 5000) + "x",
      Repeat("1", 20000),
      "1." + Repeat("0", 20000) + "1e999",
      Repeat("(x)", 5000),
      Repeat("x<", 3000) + "x",
  };
  for (const std::string& text : texts) {
    Exercise(text, text.size() < 20000);
    if (HasFatalFailure()) return;
    output_.clear();
  }
}

// Every nesting level used to copy the rest of the text: 399 brackets
// around a 4 MB text took 1.8 GB. The levels now read the one checked text.
TEST_F(RobustExp, DeepBracketsAroundALongTextAreReadInPlace) {
  const std::string body = "x" + Repeat("+(1)", 25000);
  const std::string text = Repeat("(", 399) + body + Repeat(")", 399);
  // Left-deep sum of 25001 terms: refused for its depth, with the message.
  EXPECT_EQ(Create(text, {"x"}), -1);
  EXPECT_EQ(output_.err().compare(0, 46, "\n\nExpression is too long or too deeply nested\n"), 0);
  // Within the bound the same nesting builds, arguments split at the
  // commas of their own level only.
  output_.clear();
  const int h = Create(Repeat("(", 300) + "max(1,min(x,(2)),atan2(x,1)*0)+mod(7,(4))" + Repeat(")", 300), {"x"});
  ASSERT_GE(h, 0);
  EXPECT_DOUBLE_EQ(Eval(h, {1.5}), 1.5 + 3);
  EXPECT_EQ(Create("max(1,,2)", {"x"}), -1);
  EXPECT_EQ(Create("max(1,2,)", {"x"}), -1);
  EXPECT_EQ(output_.err(), "") << "empty arguments fail without a message";
}

}  // namespace
