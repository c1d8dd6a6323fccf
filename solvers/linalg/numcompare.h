#pragma once
// Numeric comparisons of the elimination routines and the submodel library.

// a - b, or exactly 0 when that difference is below 100 units in the last
// place of the larger operand (cancellation noise).
double CleanDifference(double a, double b);

// 1 when a + (a - b) / n equals a exactly: the change from b is lost in a.
int IsNegligibleChange(double a, double b, int n);
// 1 when every flagged pair x[i], y[i] is equal once both are rounded to
// single precision.
int EqualAsFloat(const double* x, const double* y, const int* flags, int n);
// 1 when every flagged pair has |x[i] - y[i]| <= 1e-6 |x[i]| + 1e-12.
int WithinTolerance(const double* x, const double* y, const int* flags, int n);
