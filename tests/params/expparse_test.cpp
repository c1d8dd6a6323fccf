/*
 * Checks which tree an expression text turns into, and which texts and names are refused with
 * which message. Some tests call BuildTree or GetToken directly, while others go through creation,
 * which checks the text first and returns -1 on failure. Where a tree is not printed, evaluating
 * the expression shows what was built in, such as a variable, a parameter's value or a derivative.
 * Messages are compared with the captured output, which gathers until it is cleared, so the loops
 * over failing texts clear it before each one.
 */
#include "params/expparse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/params/exp_support.h"

namespace {

using ExpParse = ExpressionTest;

// The position of a name in names is its variable index, and printing turns the index back into
// that name. This shows which name was matched: with {"A", "a"} the text a+A prints as (A+A), as
// both letters match the first entry.
struct ParseCase {
  const char* text;
  std::vector<std::string> names;
  const char* tree;  // as built, before simplification
};

// Builds straight from the text, without the checks of a creation. The pointers in names borrow
// the strings of c, which outlive the calls, and the tree belongs to this function, which frees it
// after printing.
std::string Built(const ParseCase& c) {
  std::vector<const char*> names;
  for (const std::string& n : c.names) names.push_back(n.c_str());
  BinaryTree* tree = BuildTree(0, c.text, static_cast<int>(names.size()), names.data());
  std::string printed = FormatTree(tree, c.names);
  FreeTree(tree);
  return printed;
}

// Operators of equal rank group to the left, but ^ groups to the right. A leading minus becomes a
// factor -1 that takes in a following power, so -2^2 means -(2^2) = -4. A ! becomes a comparison
// with 0 that reaches over + but stops at ||. A max or min of several arguments becomes a chain of
// nested calls that ends in one with a single argument.
TEST_F(ExpParse, TextToBracketedTree) {
  const std::vector<std::string> x = {"x"};
  const std::vector<std::string> abc = {"a", "b", "c"};
  // Names and functions match in either case, and the longer name wins, so x1 is not read as x
  // followed by 1. A function name without brackets can be a variable, as the sin row shows. The
  // letter d works as an exponent mark like e: 1.5d3 is 1500.
  const ParseCase cases[] = {
      {"2*-x^2/3", x, "(2*((-1*(x^2))/3))"},
      {"-2^2", {}, "(-1*(2^2))"},
      {"2^3^2", {}, "(2^(3^2))"},
      {"a-b-c", abc, "((a-b)-c)"},
      {"a-(b-c)", abc, "(a-(b-c))"},
      {"a+b*c", abc, "(a+(b*c))"},
      {"a*b+c", abc, "((a*b)+c)"},
      {"a/b/c", abc, "((a/b)/c)"},
      {"a^b*c", abc, "((a^b)*c)"},
      {"a*b^c", abc, "(a*(b^c))"},
      {"a**2", abc, "(a^2)"},
      {"(a+b)*c", abc, "((a+b)*c)"},
      {"-a+b", abc, "((-1*a)+b)"},
      {"--a", abc, "(-1*(-1*a))"},
      {"+a", abc, "a"},
      {"2^-a*3", abc, "((2^(-1*a))*3)"},
      {"a-b", abc, "(a-b)"},
      {"(a)-b", abc, "(a-b)"},
      {"sin(a)-b", abc, "(sin(a)-b)"},
      {"a<b+1", abc, "(a<(b+1))"},
      {"a>=b==c", abc, "((a>=b)==c)"},
      {"a==b<c", abc, "(a==(b<c))"},
      {"a!=b&&c", abc, "((a!=b)&&c)"},
      {"a&&b||c", abc, "((a&&b)||c)"},
      {"a||b&&c", abc, "(a||(b&&c))"},
      {"a||b||c", abc, "((a||b)||c)"},
      {"a<=b", abc, "(a<=b)"},
      {"a>b", abc, "(a>b)"},
      {"!a+b", abc, "(0==(a+b))"},
      {"!a||b", abc, "((0==a)||b)"},
      {"MAX(a,b,c)", abc, "max(a,max(b,max(c)))"},
      {"min(a,b)+1", abc, "(min(a,min(b))+1)"},
      {"max(abc)", {"abc"}, "max(abc)"},
      {"atan2(a,b)", abc, "atan2(a,b)"},
      {"Sin(a)*cos(b)", abc, "(sin(a)*cos(b))"},
      {"log10(a)", abc, "log10(a)"},
      {"sqrt(a+b)^2", abc, "(sqrt((a+b))^2)"},
      {"max(a,min(b,c))", abc, "max(a,max(min(b,min(c))))"},
      {"1.5d3", {}, "1500"},
      {"2.5D-1", {}, "0.25"},
      {"1e+2", {}, "100"},
      {"3E2", {}, "300"},
      {"5.", {}, "5"},
      {".5", {}, "0.5"},
      {"1.e1", {}, "10"},
      {"pi", {}, "3.14159265358979"},
      {"PI*a", abc, "(3.14159265358979*a)"},
      {"sin", {"sin"}, "sin"},
      {"x1+x", {"x", "x1"}, "(x1+x)"},
      {"a+A", {"A", "a"}, "(A+A)"},
      {"a_1*b", {"a_1", "b"}, "(a_1*b)"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Built(c), c.tree) << c.text;
  EXPECT_EQ(output_.all(), "");
}

// The caret line is part of the comparison. An empty message stands for a text that is refused
// without a word, where the -1 from Create is the only sign.
struct ErrorCase {
  const char* text;
  std::vector<std::string> names;
  const char* message;  // the whole standard-error text
};

TEST_F(ExpParse, SyntaxErrorsWithTheirCaret) {
  const std::vector<std::string> abc = {"a", "b", "c", "x"};
  // Blanks are removed before the later checks, so "a + b $" is printed as a+b$ with the caret at
  // position 3. An exponent takes at most three digits, so 1e1234 is read as 1e123 and the 4 is
  // left without an operator. The three characters in atan2(abc) pass the check that stops
  // atan2(xy) and fail later, with a different message.
  const ErrorCase cases[] = {
      {"sin(x)cos(x)", abc, "\n\nMissing operator\ncos(x)\n^\n\n"},
      {"(a)b", abc, "\n\nMissing operator or function\nb\n^\n\n"},
      {"(a)(b)", abc, "\n\nUnable to add string\n(b)\n^\n\n"},
      {"   ", abc, "\n\nString contains only blank characters\n   \n^\n\n"},
      {"a\tb", abc, "\n\nIllegal character in string\na\tb\n ^\n\n"},
      {"a + b $", abc, "\n\nIllegal character in string\na+b$\n   ^\n\n"},
      {"a+b)", abc, "\n\nString contains an unmatched right bracket\na+b)\n   ^\n\n"},
      {"(a+b", abc, "\n\nString has missing right brackets\n(a+b\n\n"},
      {"", abc, "\n\nThere is no string.\n\n"},
      {"a!b", abc, "\n\nCannot add arithmetic operation\n!b\n^\n\n"},
      {"!", abc, "\n\nCannot add arithmetic operation\n!\n^\n\n"},
      {"a+", abc, "\n\nCannot add arithmetic operation\n+\n^\n\n"},
      {"a-", abc, "\n\nCannot add arithmetic operation\n-\n^\n\n"},
      {"*a", abc, "\n\nCannot add arithmetic operation\n*a\n^\n\n"},
      {"a*+b", abc, "\n\nCannot add arithmetic operation\n+b\n^\n\n"},
      {"a,b", abc, "\n\nCharacter `,' not valid in this string\n,b\n^\n\n"},
      {"max(x)", abc, "\n\nError in function arguments\n(x)\n^\n\n"},
      {"atan2(xy)", abc, "\n\nError in function arguments\n(xy)\n^\n\n"},
      {"atan2(abc)", {"abc"}, "\nUnable to deal with function arguments.\n"},
      {"atan2(a,b,c)", abc, "\n\nToo many arguments for function.\n(a,b,c)\n^\n\n"},
      // An empty argument builds nothing, and says nothing; a bracket text
      // of two characters is refused before it is cut at its commas.
      {"max(a,,b)", abc, ""},
      {"atan2(a*b,)", abc, ""},
      {"min(,a*b)", abc, ""},
      {"atan2(a,)", abc, "\n\nError in function arguments\n(a,)\n^\n\n"},
      // Empty brackets build nothing and, like an empty text, say nothing.
      {"sin()", abc, ""},
      {"a*()", abc, ""},
      {"()", abc, ""},
      {"1e1234", abc, "\n\nMissing operator or function\n4\n^\n\n"},
      {".", abc, "\n\nCannot extract a valid token from the string\n.\n^\n\n"},
      {"2*-sin(x)", abc, "\n\nCannot extract a valid token from the string\nsin\n^\n\n"},
      {"a+y", abc, "\n\nCannot extract a valid token from the string\ny\n^\n\n"},
      {"1e", abc, "\n\nCannot extract a valid token from the string\ne\n^\n\n"},
  };
  for (const ErrorCase& c : cases) {
    output_.clear();
    EXPECT_EQ(Create(c.text, c.names), -1) << c.text;
    EXPECT_EQ(output_.err(), c.message) << c.text;
    EXPECT_EQ(output_.out(), "");
  }
  EXPECT_EQ(GetExpressionRegistry()->count, 0) << "no failure leaves an entry";
}

// A closing bracket that reaches the tree builder without the checks of a
// creation before it fails without a message.
TEST_F(ExpParse, ClosingBracketAtTheBuilderFailsSilently) {
  const char* names[] = {"a"};
  for (const char* text : {")", "a)", "a+)", "(a))"}) {
    output_.clear();
    // BuildTree is called directly because a creation would stop at the unmatched bracket with its
    // own message, as the row a+b) above shows, and the builder would not see it.
    EXPECT_EQ(BuildTree(0, text, 1, names), nullptr) << text;
    EXPECT_EQ(output_.all(), "") << text;
  }
}

TEST_F(ExpParse, SilentFlagSuppressesOnlyTheStringErrors) {
  const char* names[] = {"x"};
  EXPECT_EQ(CreateValidatedExpressionSilent(system_, "x+", 1, names, 1), -1);
  EXPECT_EQ(CreateValidatedExpressionSilent(system_, "x$", 1, names, 1), -1);
  EXPECT_EQ(output_.all(), "");
  // The missing bracket is printed although the last argument asks for silence, so a caller of the
  // silent form can still get output.
  EXPECT_EQ(CreateValidatedExpressionSilent(system_, "(x", 1, names, 1), -1);
  EXPECT_EQ(output_.err(), "\n\nString has missing right brackets\n(x\n\n");
}

TEST_F(ExpParse, VariableNamesAreCheckedOnCopies) {
  struct NameCase {
    const char* name;
    const char* message;
  };
  // The first name passed is valid, so the message comes from the second. Blanks go before the
  // letter check, which is why " _a" is reported as _a, while a name of blanks alone has a message
  // different from that of an empty one.
  const NameCase cases[] = {
      {"", "\n\nNull token detected.\n\n"},
      {"   ", "\n\nToken contains only blanks.\n\n"},
      {"1x", "\n\nToken 1x does not start with a letter\n\n"},
      {" _a", "\n\nToken _a does not start with a letter\n\n"},
      {"a-b", "\n\nIllegal character in token\na-b\n ^\n\n"},
  };
  for (const NameCase& c : cases) {
    output_.clear();
    const char* names[] = {"ok", c.name};
    EXPECT_EQ(CreateValidatedExpression("ok", 2, names), -1) << c.name;
    EXPECT_EQ(output_.err(), c.message) << c.name;
  }
  output_.clear();
  const char* missing[] = {"ok", nullptr};
  EXPECT_EQ(CreateValidatedExpression("ok", 2, missing), -1);
  EXPECT_EQ(output_.err(), "\n\nNull token detected.\n\n");

  // Blanks leave the stored copy, never the caller's text.
  char name[] = " x y ";
  char text[] = "2 * xy";
  const char* names[] = {name};
  const int h = CreateValidatedExpression(text, 1, names);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(name, " x y ");
  EXPECT_STREQ(text, "2 * xy");
  EXPECT_EQ(GetExpressionEntry(h)->variableNames[0], "xy");
  EXPECT_DOUBLE_EQ(Eval(h, {4}), 8);

  // Without the check the names are used as given and not validated.
  const char* raw[] = {"1x"};
  // The value 3 shows that 1x was taken whole as the variable; read as the number 1, it would
  // leave an x over.
  EXPECT_DOUBLE_EQ(Eval(CreateExpression("1x", 1, raw, 0), {3}), 3) << "a name is matched before a number";
  const char* other[] = {"y z"};
  EXPECT_GE(CreateExpression("2", 1, other, 0), 0);
}

TEST_F(ExpParse, GetTokenReportsTypeEndIndexAndValue) {
  const char* names[] = {"x", "x1"};
  // last is the zero-based position of the token's final character, so the rest of the text starts
  // at last + 1. index is the function number or the position in names, and value belongs to
  // constants.
  struct TokenCase {
    const char* text;
    int type, last, index;
    double value;
  };
  // The longest match wins: log10(x) ends at 4 with index 12, not at 2 with the index 11 of log.
  // 7e1234 ends at 4, after three exponent digits, and gives 7e123.
  const TokenCase cases[] = {
      {"**2", kExpPower, 1, -1, 0},      {"^", kExpPower, 0, -1, 0},        {">=1", kExpGreaterEqual, 1, -1, 0},
      {"!=", kExpNotEqual, 1, -1, 0},    {"!x", kExpNot, 0, -1, 0},         {"&&", kExpAnd, 1, -1, 0},
      {"sqrt(x)", kExpFunction, 3, 9, 0}, {"log10(x)", kExpFunction, 4, 12, 0}, {"log(x)", kExpFunction, 2, 11, 0},
      {"x1*2", kExpVariable, 1, 1, 0},   {"x*2", kExpVariable, 0, 0, 0},    {"pi+1", kExpConstant, 1, -1, 3.141592653589793},
      {"12.5e-3*x", kExpConstant, 6, -1, 0.0125}, {"7e1234", kExpConstant, 4, -1, 7e123}, {",", kExpComma, 0, -1, 0},
  };
  for (const TokenCase& c : cases) {
    // No row expects -5, so an output that GetToken leaves unset fails the comparison.
    int last = -5, index = -5;
    double value = -5;
    EXPECT_EQ(GetToken(0, c.text, 2, names, &last, &index, &value), c.type) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
    if (c.type == kExpFunction || c.type == kExpVariable) {
      EXPECT_EQ(index, c.index) << c.text;
    }
    if (c.type == kExpConstant) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(output_.all(), "");
}

TEST_F(ExpParse, NumericGlobalParametersBecomeConstants) {
  ASSERT_EQ(ChangeOrAddRealGlobalParamValue("P", 2, 1), 1);
  const int h = Create("P*y", {"y"});
  ASSERT_GE(h, 0);
  // The tree holds the number 2, not a reference to P, so the later change to 5 cannot reach it
  // and y = 3 gives 2*3 = 6.
  EXPECT_EQ(FormatTree(TreeOf(h), {"y"}), "(2*y)");
  ASSERT_EQ(ChangeOrAddRealGlobalParamValue("P", 5, 1), 1);
  EXPECT_DOUBLE_EQ(Eval(h, {3}), 6) << "an existing expression keeps the value it was built with";
  // A variable of the expression comes before a parameter of the same name.
  EXPECT_DOUBLE_EQ(Eval(Create("P+1", {"P"}), {10}), 11);
}

TEST_F(ExpParse, BeQuietIsObsolete) {
  BeQuiet();
  EXPECT_EQ(output_.err(), "BeQuiet is now obsolete\n");
}

TEST_F(ExpParse, DerivativeExpression) {
  const char* names[] = {"x", "y"};
  const int count = 2;
  // The indexes count from 1 and name the variables to derive by in turn. For x^3*y, {1, 1} gives
  // 6xy = 60 at (2, 5), and {1, 2} gives 3x² = 12.
  const int xx[] = {1, 1};
  const int h = CreateDerivativeExpression("x^3*y", 2, names, &count, xx);
  ASSERT_GE(h, 0);
  EXPECT_NEAR(Eval(h, {2, 5}), 6 * 2 * 5, 1e-12);
  const int xy[] = {1, 2};
  EXPECT_NEAR(Eval(CreateDerivativeExpression("x^3*y", 2, names, &count, xy), {2, 5}), 12, 1e-12);
  output_.clear();
  // The message also counts places from 1: the second entry, 5, lies beyond the two variables.
  const int bad[] = {1, 5};
  EXPECT_EQ(CreateDerivativeExpression("x", 2, names, &count, bad), -1);
  EXPECT_EQ(output_.err(), "The derivation index 2 is 5 and is out of range [1,2]");
  EXPECT_EQ(CreateDerivativeExpression("x+", 2, names, &count, xx), -1);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ExpParse, DepthIsBoundedWithAClearError) {
  const std::string tooDeep = "\n\nExpression is too long or too deeply nested\n";
  // A flat text can be as deep as a bracketed one: x+x+x nests to the left, x^x^x to the right,
  // and max(x,x,x) becomes nested calls. The other texts nest through brackets, function calls and
  // repeated minus signs.
  const std::string texts[] = {
      Repeat("(", 2000) + "x" + Repeat(")", 2000),
      "x" + Repeat("+x", 5000),
      "x" + Repeat("^x", 5000),
      "max(x" + Repeat(",x", 1000) + ")",
      Repeat("sin(", 600) + "x" + Repeat(")", 600),
      Repeat("x*-", 600) + "x",
  };
  for (const std::string& text : texts) {
    output_.clear();
    EXPECT_EQ(Create(text, {"x"}), -1) << text.substr(0, 40);
    // Only the start of the output is compared, so text after this message is allowed.
    EXPECT_EQ(output_.err().compare(0, tooDeep.size(), tooDeep), 0) << output_.err().substr(0, 80);
  }
  // Within the bound everything works, derivatives included.
  const int h = Create("x" + Repeat("+x", 300), {"x"});
  ASSERT_GE(h, 0);
  EXPECT_DOUBLE_EQ(Eval(h, {2}), 602);
  const int i = 1;
  double d = 0;
  EXPECT_EQ(expevald(&h, &i, std::vector<double>{2}.data(), &d), 1);
  EXPECT_DOUBLE_EQ(d, 301);
}

}  // namespace
