#pragma once
// An N-D table rewritten in place by expressions: each axis through a
// pre-expression of its own variable, then every value through the
// post-expression of the axis values and the value.

// names: ndim + 1 variable names, axis 1 to ndim and then the value. 1, or
// 0 when the table or the post-expression cannot be used.
int TransformTableByExpressions(const int* ndim, const int* sizes, double* axes, double* values,
                                const char* const* preExpressions, const char* postExpression,
                                const char* const* names);
