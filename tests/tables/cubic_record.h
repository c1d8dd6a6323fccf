#pragma once
// A SplineSpace filled the way spline creation fills it, for the cubic core.
#include <vector>

#include "tables/getint.h"
#include "tables/ncubic.h"
#include "tables/splinespace.h"

inline SplineSpace MakeRecord(const std::vector<std::vector<double>>& axes, const std::vector<double>& table,
                              const std::vector<int>& codes, int kind = 2) {
  SplineSpace s;
  s.kind = kind;
  s.ndim = s.ndimGiven = static_cast<int>(axes.size());
  s.axes = axes;
  s.values = table;
  s.codes = codes;
  int stride = 1;
  for (int k = 0; k < s.ndim; ++k) {
    s.sizes.push_back(static_cast<int>(axes[k].size()));
    s.strides.push_back(stride);
    s.powers4.push_back(1 << (2 * k));
    s.axisOrder.push_back(k);
    s.axisPosition.push_back(k);
    stride *= s.sizes.back();
  }
  s.ncorners = 1 << s.ndim;
  return s;
}

// The cell of x on an axis of n points: 0..n-2.
inline int CellOf(double x, const std::vector<double>& axis) {
  const int n = static_cast<int>(axis.size());
  int i = FindInterval(&x, axis.data(), &n);
  if (i < 0) i = 0;
  if (i > n - 2) i = n - 2;
  return i;
}

// Value (order 0), first derivative along a, or second along a and b
// (axes from 1) of a spline of 2 or more axes filled by NCubicSpline.
inline double EvalCell(const SplineSpace& s, const double* x, int a = 0, int b = 0) {
  const int d = s.ndim;
  double t[kMaxCubicAxes], w[kMaxCubicAxes];
  int flat = 0;
  for (int k = d - 1; k >= 0; --k) {
    const int i = CellOf(x[k], s.axes[k]);
    w[k] = s.axes[k][i + 1] - s.axes[k][i];
    t[k] = (x[k] - s.axes[k][i]) / w[k];
    flat = flat * s.sizes[k] + i;
  }
  const double* block = s.cellBlocks.data() + static_cast<size_t>(flat) * (1u << (2 * d));
  const int size = 1 << (2 * (d - 1));
  if (a == 0) return NCubicValue(t, w, block, d, size);
  if (b == 0) return NCubicDeriv(t, w, block, d, size, a);
  return NCubicDeriv2(t, w, block, d, size, a, b);
}
