// Tables rewritten by expressions over their axes and values.
#include "tables/tabletransform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/exptree.h"
#include "tests/tables/table_support.h"

namespace {

using D = std::vector<double>;
using Transform = TableTest;

// The value expression sees the axes after their own rewrite: x becomes 2, 4, 6 first, so the
// first value is 10+2=12, not 10+1=11. The last entry of names stands for the table value, after
// one name per axis.
TEST_F(Transform, OneAxisDoubledAndValuesShifted) {
  const int ndim = 1, sizes[] = {3};
  D axes = {1, 2, 3}, values = {10, 20, 30};
  const char* pre[] = {"x*2"};
  const char* names[] = {"x", "u"};
  EXPECT_EQ(TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, "u+x", names), 1);
  EXPECT_EQ(axes, (D{2, 4, 6}));
  EXPECT_EQ(values, (D{12, 24, 36}));
}

// The axes lie end to end in one array, two points of a and then three of b. The value index is i
// + 2*j, so the fourth value, 4, belongs to a=1 and b=20/10=2 and gives 4*100+1*10+2=412.
TEST_F(Transform, TwoAxesFirstFastest) {
  const int ndim = 2, sizes[] = {2, 3};
  D axes = {0, 1, 10, 20, 30}, values = {1, 2, 3, 4, 5, 6};
  const char* pre[] = {"a", "b/10"};
  const char* names[] = {"a", "b", "v"};
  EXPECT_EQ(TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, "v*100+a*10+b", names), 1);
  EXPECT_EQ(axes, (D{0, 1, 1, 2, 3}));
  EXPECT_EQ(values, (D{101, 211, 302, 412, 503, 613}));
}

struct BadPreCase {
  const char* pre;
  // Error text expected ahead of the sentences that both cases share.
  std::string err;
};

// A failed pre-expression is reported but does not fail the call, which still returns 1. The other
// axis is rewritten and the values are computed from it: x goes from 5 to 6, so u*x gives 6 and
// 12.
TEST_F(Transform, ABadPreExpressionLeavesItsAxis) {
  const std::string lines = "Please check the input data:\nThe pre-expression is '%s' for axis 2.\n"
                            "It is associated with variable name 'y'";
  const BadPreCase cases[] = {
      {"", "\n\nThere is no string.\n\n"},
      {"log(y)", "\n\nExpression evaluation error : unable to compute log(-1.000000)\nExpression variables values :\n"
                 "y = -1.000000\n"},
  };
  for (const BadPreCase& c : cases) {
    SCOPED_TRACE(c.pre);
    output_.clear();
    const int ndim = 2, sizes[] = {1, 2};
    // log(y) fails at y=-1. The second point, y=1, could be evaluated, yet it must stay 1 as well:
    // the axis is kept whole.
    D axes = {5, -1, 1}, values = {1, 2};
    const char* pre[] = {"x+1", c.pre};
    const char* names[] = {"x", "y", "u"};
    EXPECT_EQ(TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, "u*x", names), 1);
    EXPECT_EQ(axes, (D{6, -1, 1}));
    EXPECT_EQ(values, (D{6, 12}));
    std::string expected = lines;
    expected.replace(expected.find("%s"), 2, c.pre);
    EXPECT_EQ(output_.err(), c.err + expected);
  }
}

// Here the call returns 0. With sqrt(u) the first value, 4, can be evaluated and -9 cannot; the 4
// must still be there afterwards, so no partial result may reach the table.
TEST_F(Transform, ABadPostExpressionLeavesEveryValue) {
  const char* names[] = {"x", "u"};
  const char* pre[] = {"x*2"};
  const int ndim = 1, sizes[] = {3};
  for (const char* post : {"u+z", "sqrt(u)"}) {
    SCOPED_TRACE(post);
    output_.clear();
    D axes = {1, 2, 3}, values = {4, -9, 16};
    EXPECT_EQ(TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, post, names), 0);
    EXPECT_EQ(axes, (D{2, 4, 6})) << "the axes stay transformed";
    EXPECT_EQ(values, (D{4, -9, 16}));
    const std::string err = output_.err();
    // Compares just the closing sentence, 41 characters with its newline; the text before it goes
    // unchecked.
    EXPECT_EQ(err.substr(err.size() - 41), "Please check the post-expression string.\n");
  }
}

TEST_F(Transform, IdentitiesChangeNothing) {
  const int ndim = 1, sizes[] = {2};
  D axes = {1.25, -3}, values = {7, 8};
  const char* pre[] = {"x"};
  const char* names[] = {"x", "u"};
  EXPECT_EQ(TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, "u", names), 1);
  EXPECT_EQ(axes, (D{1.25, -3}));
  EXPECT_EQ(values, (D{7, 8}));
}

TEST_F(Transform, TablesOutsideOneToEightAxesAreRefused) {
  const int nine = 9, zero = 0, two = 2;
  // Nine axes of one point each have valid sizes, so only the axis count can cause that refusal.
  const int sizes[] = {1, 1, 1, 1, 1, 1, 1, 1, 1}, empty[] = {2, 0};
  D axes(9, 0), values(1, 0);
  const char* pre[9] = {"a", "a", "a", "a", "a", "a", "a", "a", "a"};
  const char* names[10] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  EXPECT_EQ(TransformTableByExpressions(&nine, sizes, axes.data(), values.data(), pre, "j", names), 0);
  EXPECT_EQ(TransformTableByExpressions(&zero, sizes, axes.data(), values.data(), pre, "a", names), 0);
  EXPECT_EQ(TransformTableByExpressions(&two, empty, axes.data(), values.data(), pre, "c", names), 0);
  // The messages of the three calls pile up in call order, and axes are numbered from 1.
  EXPECT_EQ(output_.err(), "\nTable transform: 9 axes, where 1 to 8 are possible.\n"
                           "\nTable transform: 0 axes, where 1 to 8 are possible.\n"
                           "\nTable transform: axis 2 has 0 points.\n");
}

TEST_F(Transform, ExpressionsAreFreedAfterEveryCall) {
  const int ndim = 1, sizes[] = {2};
  const char* pre[] = {"x+0"};
  const char* names[] = {"x", "u"};
  D axes = {1, 2}, values = {3, 4};
  TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, "u", names);
  // The baseline is taken after a first call, so anything that call leaves registered for good is
  // already counted. One expression left behind per call would raise the count by 10000.
  const int count = GetExpressionRegistry()->count;
  for (int i = 0; i < 10000; ++i) TransformTableByExpressions(&ndim, sizes, axes.data(), values.data(), pre, "u", names);
  EXPECT_EQ(GetExpressionRegistry()->count, count);
}

}  // namespace
