#pragma once
// Interval search on strictly increasing axes and the corner values of a cell
// of an N-dimensional table (first axis fastest).
//
// The interval of t on x[0..n-1]: -1 below x[0], i when x[i] <= t < x[i+1],
// n-1 from x[n-1] on. An empty axis has only the interval -1.

int FindInterval(const double* t, const double* x, const int* n);
// Walks from *interval to the interval of t; 1 when it changed or the start
// was out of range, else 0.
int HuntInterval(const double* t, const double* x, const int* n, int* interval);
// As HuntInterval, bisecting when t has left the interval.
int CheckInterval(const double* t, const double* x, const int* n, int* interval);

// Inline forms for the spline evaluation, which searches once per
// coordinate, call after call, on axes checked strictly increasing.

// Whether t lies in interval i (-1..n-1) of x[0..n-1], n >= 1.
inline bool IsInInterval(double t, const double* x, int n, int i) {
  if (i < 0) return t < x[0];
  if (i >= n - 1) return t >= x[n - 1];
  return x[i] <= t && t < x[i + 1];
}

// Axes of up to this many points are counted rather than bisected.
constexpr int kCountedAxis = 10;

// FindInterval without branches on the data, so that a coordinate jumping
// at random costs no mispredicted branches: a short axis counts its inner
// points at or below t, a long one is bisected. NaN gives 0, as there.
// FindInterval keeps its own bisection for tables nobody checked.
inline int BisectInterval(double t, const double* x, int n) {
  if (n <= 0 || t < x[0]) return -1;
  if (t >= x[n - 1]) return n - 1;
  if (n <= kCountedAxis) {
    int k = 0;
    for (int j = 1; j < n - 1; ++j) k += x[j] <= t;
    return k;
  }
  const double* base = x;  // base[0] <= t; the interval lies in [base, base + len)
  int len = n - 1;
  while (len > 1) {
    const int half = len / 2;
    base = base[half] <= t ? base + half : base;
    len -= half;
  }
  return static_cast<int>(base - x);
}

// The interval HuntInterval walks to from start: the start is tried, on a
// long axis its two neighbours too, then BisectInterval searches. A NaN
// fails every test and ends where the walk ends: above from -1, else below.
int HuntIntervalAway(double t, const double* x, int n, int start);
// The same, with a coordinate still inside an inner start interval found
// without a call.
inline int HuntIntervalFrom(double t, const double* x, int n, int start) {
  if (start >= 0 && start < n - 1 && x[start] <= t && t < x[start + 1]) return start;
  return HuntIntervalAway(t, x, n, start);
}

// Corner c of a cell takes the upper point on the axis of bit b of c.
// Table of level + 1 axes: call with base 0; fills 2^(level+1) values.
void GatherCellCorners(int level, const int* sizes, const int* lower, int base, const double* table, double* out);
// The cell over the level + 1 axes listed in axes.
void GatherCellCornersOnAxes(int level, const int* axes, const int* strides, const int* lower, int base,
                             const double* table, double* out);
// The cell over the first m axes; fills ncorners values.
void GatherCornerValues(int m, int ncorners, const int* strides, const int* lower, const double* table,
                        double* out);
