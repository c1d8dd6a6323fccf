/*
 * Rewrites an N-D table in place by evaluating text expressions over it. The sizes are checked
 * first, then each axis goes through its own one-variable expression, and last the values go
 * through the post-expression, which sees the axes already rewritten. Results are built in copies
 * and written back only when complete, so a failed axis or value pass leaves its own part as it
 * was.
 */
#include "tables/tabletransform.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "params/expeval.h"
#include "params/expparse.h"
#include "runtime/print.h"
#include "tables/splines.h"

namespace {

constexpr int kMaxAxes = 8;

void ReportPreExpression(const char* text, int axis, const char* name) {
  PrintMessageErr("Please check the input data:\n");
  PrintMessageErr("The pre-expression is '%s' for axis %d.\n", text ? text : "", axis);
  PrintMessageErr("It is associated with variable name '%s'", name ? name : "");
}

// Frees the handle when it goes out of scope.
struct Expression {
  // A negative handle means the expression could not be created, so there is nothing to free.
  int handle;
  ~Expression() {
    if (handle >= 0) expfree(&handle);
  }
};

}  // namespace

int TransformTableByExpressions(const int* ndim, const int* sizes, double* axes, double* values,
                                const char* const* preExpressions, const char* postExpression,
                                const char* const* names) {
  const int n = *ndim;
  if (n < 1 || n > kMaxAxes) {
    PrintMessageErr("\nTable transform: %d axes, where 1 to %d are possible.\n", n, kMaxAxes);
    return 0;
  }
  long long points = 1;
  int offsets[kMaxAxes];
  long long offset = 0;
  for (int i = 0; i < n; ++i) {
    if (sizes[i] < 1) {
      PrintMessageErr("\nTable transform: axis %d has %d points.\n", i + 1, sizes[i]);
      return 0;
    }
    offsets[i] = static_cast<int>(offset);
    offset += sizes[i];
    points *= sizes[i];
    // Both running totals are at most INT_MAX before the next size is taken in, so the 64-bit
    // arithmetic cannot overflow ahead of this check.
    if (points > INT_MAX || offset > INT_MAX) {
      PrintMessageErr("\nTable transform: more than %d points.\n", INT_MAX);
      return 0;
    }
  }
  for (int i = 0; i < n; ++i) {
    Expression pre{CreateValidatedExpression(preExpressions[i], 1, &names[i])};
    std::vector<double> axis(axes + offsets[i], axes + offsets[i] + sizes[i]);
    bool ok = pre.handle >= 0;
    for (double& x : axis) {
      if (!ok) break;
      const double at = x;
      ok = expeval(&pre.handle, &at, &x) == 1;
    }
    if (!ok) {
      ReportPreExpression(preExpressions[i], i + 1, names[i]);
      // A bad pre-expression is reported but does not fail the call: the axis keeps its values and
      // the next one is tried.
      continue;
    }
    std::copy(axis.begin(), axis.end(), axes + offsets[i]);
  }
  Expression post{CreateValidatedExpression(postExpression, n + 1, names)};
  if (post.handle < 0) {
    PrintMessageErr("Please check the post-expression string.\n");
    return 0;
  }
  std::vector<double> result(values, values + points);
  int k[kMaxAxes] = {0};
  double variables[kMaxAxes + 1];
  for (long long count = 0; count < points; ++count) {
    const int flat = spl_linear_index(k, sizes, n);
    for (int i = 0; i < n; ++i) variables[i] = axes[offsets[i] + k[i]];
    variables[n] = values[flat];
    if (expeval(&post.handle, variables, &result[static_cast<size_t>(flat)]) != 1) {
      PrintMessageErr("Please check the post-expression string.\n");
      return 0;
    }
    // Counts like an odometer with the first axis fastest: sizes {2, 3} give (0,0), (1,0), (0,1),
    // (1,1), (0,2), (1,2).
    for (int i = 0; i < n && ++k[i] == sizes[i]; ++i) k[i] = 0;
  }
  std::copy(result.begin(), result.end(), values);
  return 1;
}
