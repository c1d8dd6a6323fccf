#pragma once
// Evaluation of the cubic interpolant at a point of one cell: the 1-D
// second-derivative form and the N-D cell polynomial. Inline where they
// are short, because a model evaluates its splines millions of times and
// the call would cost as much as the arithmetic.

constexpr int kMaxCubicAxes = 5;

// The cell polynomial of d axes reduced axis by axis from the first, four
// coefficients at a time in place; a and b name the axes (from 0)
// differentiated, -1 none. Out of line and always the same code: where a
// NaN and an infinity meet in one cell, which NaN comes out depends on the
// order the machine code takes the operands of each sum in.
double NCubicCellEval(const double* t, const double* w, const double* block, int d, int a, int b);

// Cell polynomial of d axes (block of 4^d coefficients, size = 4^(d-1)) at
// the local coordinates t, widths w; axes from 1, out of range gives 0.
inline double NCubicValue(const double* t, const double* w, const double* block, int d, int size) {
  if (d < 1 || d > kMaxCubicAxes) return d < 1 ? block[0] : 0;
  return NCubicCellEval(t, w, block, d, -1, -1);
}

inline double NCubicDeriv(const double* t, const double* w, const double* block, int d, int size, int axis) {
  if (axis < 1 || axis > d || d > kMaxCubicAxes) return 0;
  return NCubicCellEval(t, w, block, d, axis - 1, -1);
}

inline double NCubicDeriv2(const double* t, const double* w, const double* block, int d, int size, int a, int b) {
  if (a < 1 || a > d || b < 1 || b > d || d > kMaxCubicAxes) return 0;
  return NCubicCellEval(t, w, block, d, a - 1, b - 1);
}

// Second-derivative form on the interval (x0, x1).
inline double CubicValue1D(double x, double x0, double x1, double y0, double y1, double m0, double m1) {
  const double h = x1 - x0;
  const double a = (x1 - x) / h;
  const double b = (x - x0) / h;
  return a * y0 + b * y1 + h * h * a * (a * a - 1) * m0 / 6 + h * h * b * (b * b - 1) * m1 / 6;
}

inline double CubicSlope1D(double x, double x0, double x1, double y0, double y1, double m0, double m1) {
  const double h = x1 - x0;
  const double a = (x1 - x) / h;
  const double b = (x - x0) / h;
  return (y1 - y0) / h - h * (3 * a * a - 1) * m0 / 6 + h * (3 * b * b - 1) * m1 / 6;
}

inline double CubicSecond1D(double x, double x0, double x1, double m0, double m1) {
  return ((x1 - x) * m0 + (x - x0) * m1) / (x1 - x0);
}
