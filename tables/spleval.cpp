#include "tables/spleval.h"

#include <cmath>
#include <new>
#include <utility>

#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/timeevents.h"
#include "tables/getint.h"
#include "tables/ncubic.h"
#include "tables/splines.h"

namespace {

constexpr int kMaxAxes = 8;
constexpr int kMaxPacked = kMaxAxes * (kMaxAxes + 1) / 2;
// Beyond this many periods a coordinate is wrapped without counting them:
// the count must stay an int.
constexpr double kMaxPeriods = 1e9;

size_t At(int i) { return static_cast<size_t>(i); }

bool Unlocked() { return GetDisconCallFlag() == kDisconInit; }

// x reduced by whole periods of [lo, hi); m counts the periods removed and
// counted says whether it could be.
struct Reduced {
  double c;
  int m;
  bool counted;
};

Reduced ReducePeriodic(double x, double lo, double hi) {
  const double p = hi - lo;
  if (!(p > 0)) return {x, 0, true};  // one point: nothing to wrap
  const double q = (x - lo) / p;
  if (!(std::fabs(q) < kMaxPeriods)) {
    if (!std::isfinite(x)) return {x, 0, false};
    double c = lo + std::fmod(x - lo, p);
    if (c < lo) c += p;
    if (c >= hi) c = lo;
    return {c, 0, false};
  }
  int m = static_cast<int>(q);
  double c = x - p * m;
  while (c < lo) {
    c += p;
    --m;
  }
  while (c >= hi) {
    c -= p;
    ++m;
    if (c < lo) c = lo;
  }
  return {c, m, true};
}

// The spline axis a direction (from 1) names, or -1 for an axis set aside.
inline int AxisOfDirection(const SplineSpace* s, int direction) {
  int axis = direction - 1;
  if (s->ndim < s->ndimGiven) axis = axis >= 0 && axis < s->ndimGiven ? s->axisPosition[At(axis)] : -1;
  return axis >= 0 && axis < s->ndim ? axis : -1;
}

// What one evaluation knows per effective axis: the coordinate used (held or
// clamped at an end), the raw one, the cell and the end flag.
struct CellState {
  double raw[kMaxAxes];
  double c[kMaxAxes];
  int flag[kMaxAxes];
};

double Ax(const SplineSpace* s, int q, int i) { return s->axes[At(q)][At(i)]; }

// LocateSplineCell, inline in the evaluation cores: a fresh axis bisects,
// a kept interval is hunted from.
[[gnu::always_inline]] inline void LocateCell(SplineSpace* s, const double* x, double* raw, int* kept) {
  const int d = s->ndim;
  for (int q = 0; q < d; ++q) {
    double v = x[s->axisOrder[At(q)]];
    const int n = s->sizes[At(q)];
    const double* axis = s->axes[At(q)].data();
    if (s->codes[At(2 * q)] == 3)
      v = s->kind == 2 ? WrapPeriodic(v, axis, n) : WrapPeriodicLocked(v, axis, n, &kept[d + q]);
    s->coord[At(q)] = v;
    raw[q] = v;
    s->interval[At(q)] = kept[q] == -2 ? BisectInterval(v, axis, n) : HuntIntervalFrom(v, axis, n, kept[q]);
  }
}

const double* CubicBlock(const SplineSpace* s) {
  const int f = spl_linear_index(s->interval.data(), s->sizes.data(), s->ndim);
  return s->cellBlocks.data() + (static_cast<size_t>(f) << (2 * s->ndim));
}

struct CubicCell {
  double t[kMaxCubicAxes];
  double w[kMaxCubicAxes];
  const double* block;
  int d;
  int size;
  double Deriv(int a) const { return NCubicDeriv(t, w, block, d, size, a + 1); }
  double Deriv2(int a, int b) const { return NCubicDeriv2(t, w, block, d, size, a + 1, b + 1); }
};

// First derivative along spline axis a of the cubic evaluation, with the
// linear extension of flagged ends.
double CubicFirst(const SplineSpace* s, const CellState& e, const CubicCell& cell, int a) {
  if (a < 0) return 0;
  if (s->ndim == 1) {
    const int k = s->interval[0];
    const double* m = s->pairFields[0].data();
    return CubicSlope1D(e.c[0], Ax(s, 0, k), Ax(s, 0, k + 1), s->values[At(k)], s->values[At(k + 1)], m[k],
                        m[k + 1]);
  }
  double r = cell.Deriv(a);
  if (!e.flag[a])
    for (int q = 0; q < s->ndim; ++q)
      if (e.flag[q]) r += (e.raw[q] - e.c[q]) * cell.Deriv2(a, q);
  return r;
}

double CubicSecond(const SplineSpace* s, const CellState& e, const CubicCell& cell, int a, int b) {
  if (a < 0 || b < 0 || (e.flag[a] && e.flag[b])) return 0;
  if (s->ndim == 1) {
    const int k = s->interval[0];
    const double* m = s->pairFields[0].data();
    return CubicSecond1D(e.c[0], Ax(s, 0, k), Ax(s, 0, k + 1), m[k], m[k + 1]);
  }
  return cell.Deriv2(a, b);
}

// Mode 0, 1 or 2 of a 1-D cubic spline on its cell k at c, which becomes
// the last cell and coordinate; flagged, raw goes on from the end point c
// along the end tangent.
[[gnu::always_inline]] inline double CubicOnCell1D(SplineSpace* s, int mode, const int* directions, int k, double c,
                                                  double raw, bool flag) {
  s->interval[0] = k;
  s->coord[0] = c;
  const double* X = s->axes[0].data();
  const double* m = s->pairFields[0].data();
  const double* y = s->values.data();
  const double x0 = X[k], x1 = X[k + 1];
  double result = 0;
  if (mode == kSplineValue) {
    result = CubicValue1D(c, x0, x1, y[k], y[k + 1], m[k], m[k + 1]);
    if (flag) result += (raw - c) * CubicSlope1D(c, x0, x1, y[k], y[k + 1], m[k], m[k + 1]);
  } else if (mode == kSplineDeriv) {
    if (AxisOfDirection(s, directions[0]) >= 0) result = CubicSlope1D(c, x0, x1, y[k], y[k + 1], m[k], m[k + 1]);
  } else if (AxisOfDirection(s, directions[0]) >= 0 && AxisOfDirection(s, directions[1]) >= 0 && !flag) {
    result = CubicSecond1D(c, x0, x1, m[k], m[k + 1]);
  }
  s->work[0] = result;
  return result;
}

// The scalar modes of a 1-D cubic spline: the steps of CubicSplineEval for
// one axis, each array looked up once.
[[gnu::noinline]] double CubicScalar1DAway(SplineSpace* s, const double* x, int mode, const int* directions,
                                           int* kept) {
  const int n = s->sizes[0];
  const double* X = s->axes[0].data();
  double v = x[s->axisOrder[0]];
  if (s->codes[0] == 3) v = WrapPeriodic(v, X, n);
  int k = kept[0] == -2 ? BisectInterval(v, X, n) : HuntIntervalFrom(v, X, n, kept[0]);
  s->coord[0] = v;
  s->interval[0] = k;
  if (s->discLocking == 1 && mode == kSplineDeriv2) {
    LockSplineIntervals(s, kept);
    k = s->interval[0];
  } else {
    kept[0] = k;
  }
  double c = v;
  bool flag = false;  // linear extrapolation from the end point
  if (k < 0) {
    k = 0;
    if (s->extModes[0] == 1) flag = true, c = X[0];
  } else if (k >= n - 1) {
    k = n - 2;
    if (s->extModes[1] == 1) flag = true, c = X[n - 1];
  }
  return CubicOnCell1D(s, mode, directions, k, c, v, flag);
}

// The same for a coordinate inside the table on a plain axis: nothing to
// wrap or extrapolate, and nothing to lock unless the cell changes under a
// locked second derivative. Inside the kept cell, the common case of a
// run's advancing time, it costs no search.
inline double CubicScalar1D(SplineSpace* s, const double* x, int mode, const int* directions, int* kept) {
  const int n = s->sizes[0];
  const double* X = s->axes[0].data();
  const double v = x[s->axisOrder[0]];
  if (s->codes[0] == 3) return CubicScalar1DAway(s, x, mode, directions, kept);
  int k = kept[0];
  if (!(k >= 0 && k < n - 1 && X[k] <= v && v < X[k + 1])) {
    // Elsewhere inside the table: a short axis is counted on the spot.
    if (n <= kCountedAxis) {
      k = BisectInterval(v, X, n);
      if (v != v) return CubicScalar1DAway(s, x, mode, directions, kept);
    } else {
      if (k == -2) return CubicScalar1DAway(s, x, mode, directions, kept);
      k = HuntIntervalAway(v, X, n, k);
    }
    if (k < 0 || k >= n - 1) return CubicScalar1DAway(s, x, mode, directions, kept);
  }
  if (k != kept[0]) {
    if (s->discLocking == 1 && mode == kSplineDeriv2) return CubicScalar1DAway(s, x, mode, directions, kept);
    kept[0] = k;
  }
  return CubicOnCell1D(s, mode, directions, k, v, v, false);
}

// Integral from X[0] to x of the 1-D spline within its piece k (-1 below
// the table, n-1 above it), cum[i] the integral from X[0] to X[i].
double PieceIntegral(const SplineSpace* s, int k, double x) {
  const int n = s->sizes[0];
  const double* X = s->axes[0].data();
  const double* y = s->values.data();
  if (n == 1) return y[0] * (x - X[0]);
  const bool linear = s->kind == 1;
  if (k < 0) {
    if (!linear || s->codes[0] == 2) return y[0] * (x - X[0]);
    return (y[0] + LinearTwoPoint(x, X[0], X[1], y[0], y[1])) * (x - X[0]) / 2;
  }
  if (k >= n - 1) {
    // An upper end that is not held goes on with the last cell: for steps,
    // the value before the last point.
    if (!linear) return y[s->codes[1] == 2 ? n - 1 : n - 2] * (x - X[n - 1]);
    if (s->codes[1] == 2) return y[n - 1] * (x - X[n - 1]);
    return (y[n - 1] + LinearTwoPoint(x, X[n - 2], X[n - 1], y[n - 2], y[n - 1])) * (x - X[n - 1]) / 2;
  }
  if (!linear) return y[k] * (x - X[k]);
  return (y[k] + LinearTwoPoint(x, X[k], X[k + 1], y[k], y[k + 1])) * (x - X[k]) / 2;
}

// Integral from X[0] to x over the table whose cumulative integrals are cum
// (any constant offset in cum carries into the result).
double IntegralFromFirst(const SplineSpace* s, const double* cum, double x) {
  const int n = s->sizes[0];
  const double* X = s->axes[0].data();
  double periods = 0;
  double c = x;
  if (s->codes[0] == 3 && n > 1 && X[n - 1] > X[0]) {
    const double p = X[n - 1] - X[0];
    periods = std::floor((x - X[0]) / p);
    c = x - periods * p;
    if (c >= X[n - 1]) {
      c -= p;
      periods += 1;
    }
    if (!std::isfinite(periods)) return std::nan("");  // no finite integral to give
    if (!(c >= X[0] && c < X[n - 1])) c = X[0];
  }
  const int k = FindInterval(&c, X, &n);
  const double whole = periods == 0 ? 0 : periods * (cum[n - 1] - cum[0]);
  return whole + cum[k < 0 ? 0 : k] - cum[0] + PieceIntegral(s, k, c);
}

// Corner values of the current linear cell (in work) reduced along the
// listed axes: the first `interpolated` by interpolation at coord, the rest
// by slopes.
double ReduceCell(SplineSpace* s, const int* order, int d, int interpolated) {
  double* w = s->work.data();
  for (int j = 0; j < d; ++j) {
    const int q = order[j];
    const int k = s->interval[At(q)];
    const double lo = Ax(s, q, k), hi = Ax(s, q, k + 1);
    const int half = 1 << (d - 1 - j);
    for (int i = 0; i < half; ++i)
      w[i] = j < interpolated ? LinearTwoPoint(s->coord[At(q)], lo, hi, w[2 * i], w[2 * i + 1])
                              : TwoPointSlope(lo, hi, w[2 * i], w[2 * i + 1]);
  }
  return w[0];
}

}  // namespace

double LinearSplineDeriv(SplineSpace* s, const int* axes, int count) {
  const int d = s->ndim;
  if (count == 2 && axes[0] == axes[1]) return 0;  // a multilinear cell has no such curvature
  int order[kMaxAxes];
  int m = 0;
  for (int q = 0; q < d; ++q)
    if (q != axes[0] && (count < 2 || q != axes[1])) order[m++] = q;
  if (count == 2) order[m++] = axes[1];
  order[m++] = axes[0];
  GatherCellCornersOnAxes(d - 1, order, s->strides.data(), s->interval.data(), 0, s->values.data(),
                          s->work.data());
  return ReduceCell(s, order, d, d - count);
}

double LinearTwoPoint(double x, double a, double b, double u, double v) {
  if (u == v) return u;
  return (v * (a - x) - u * (b - x)) / (a - b);
}

double TwoPointSlope(double a, double b, double u, double v) { return (v - u) / (b - a); }

int PackedIndex(int i, int j, int n) { return j + i * n - i * (i + 1) / 2; }

double WrapPeriodic(double x, const double* axis, int n) {
  if (n < 1) return x;
  return ReducePeriodic(x, axis[0], axis[n - 1]).c;
}

double WrapPeriodicLocked(double x, const double* axis, int n, int* kept) {
  if (n < 1) return x;
  const Reduced r = ReducePeriodic(x, axis[0], axis[n - 1]);
  if (!r.counted) return r.c;
  if (*kept == kPeriodUnset) *kept = r.m;
  if (Unlocked()) {
    *kept = r.m;
  } else if (r.m != *kept) {
    const int change = 1;
    DisconSignalChange(&change);
  }
  return x - static_cast<double>(*kept) * (axis[n - 1] - axis[0]);
}

void LocateSplineCell(SplineSpace* s, const double* x, double* raw, int* kept) { LocateCell(s, x, raw, kept); }

void LockSplineIntervals(SplineSpace* s, int* kept) {
  const int d = s->ndim;
  if (Unlocked() || kept[0] == -2) {
    for (int q = 0; q < d; ++q) kept[q] = s->interval[At(q)];
    return;
  }
  int change = 0;
  for (int q = 0; q < d; ++q) {
    int& now = s->interval[At(q)];
    if (now == kept[q]) continue;
    if (s->timeAxis[At(q)] && now >= 0) {
      // A time axis crosses its grid point at a known time.
      const double g = Ax(s, q, now);
      if (g <= s->coord[At(q)]) RegisterTimeDiscon(&g);
    } else {
      change = 1;
    }
    now = kept[q];
  }
  if (change) DisconSignalChange(&change);
}

void ComputeIntegrals(SplineSpace* s) {
  const int n = s->sizes[0];
  try {
    s->integrals.assign(At(n), 0.0);
  } catch (const std::bad_alloc&) {
    MemoryError("ComputeIntegrals");
  }
  double* cum = s->integrals.data();
  for (int i = 1; i < n; ++i) cum[i] = cum[i - 1] + PieceIntegral(s, i - 1, Ax(s, 0, i));
  const double atZero = IntegralFromFirst(s, cum, 0);
  for (int i = 0; i < n; ++i) cum[i] -= atZero;
}

void ExpandSplineResult(const SplineSpace* s, int kind, double* array) {
  const int d = s->ndim;
  const int n = s->ndimGiven;
  if (kind == 1) {
    double v[kMaxAxes];
    for (int r = 0; r < d; ++r) v[r] = array[r];
    for (int i = 0; i < n; ++i) array[i] = 0;
    for (int r = 0; r < d; ++r) array[s->axisOrder[At(r)]] = v[r];
    return;
  }
  double v[kMaxPacked];
  const int m = d * (d + 1) / 2;
  for (int i = 0; i < m; ++i) v[i] = array[i];
  for (int i = 0; i < n * (n + 1) / 2; ++i) array[i] = 0;
  for (int r = 0; r < d; ++r)
    for (int j = r; j < d; ++j) {
      int a = s->axisOrder[At(r)], b = s->axisOrder[At(j)];
      if (a > b) std::swap(a, b);
      array[PackedIndex(a, b, n)] = v[PackedIndex(r, j, d)];
    }
}

namespace {

// CubicSplineEval of every mode and dimension.
[[gnu::noinline]] double CubicCellEval(SplineSpace* s, const double* x, int mode, const int* directions, int* kept,
                                       double* out) {
  const int d = s->ndim;
  CellState e;  // filled per effective axis
  LocateCell(s, x, e.raw, kept);
  // Value and slopes are continuous across cells: only the second
  // derivatives lock, and every other call moves the kept cell along, so a
  // value and a second derivative at one point agree on the cell.
  if (s->discLocking == 1 && (mode == kSplineDeriv2 || mode == kSplineHessian)) {
    LockSplineIntervals(s, kept);
  } else {
    for (int q = 0; q < d; ++q) kept[q] = s->interval[At(q)];
  }
  CubicCell cell;  // t and w filled per axis from 2 axes on
  cell.d = d;
  cell.size = 1 << (2 * (d - 1));
  cell.block = nullptr;
  for (int q = 0; q < d; ++q) {
    const int n = s->sizes[At(q)];
    int& k = s->interval[At(q)];
    e.c[q] = s->coord[At(q)];
    e.flag[q] = 0;
    if (k < 0) {
      k = 0;
      if (s->extModes[At(2 * q)] == 1) e.flag[q] = 1, e.c[q] = Ax(s, q, 0);
    } else if (k >= n - 1) {
      k = n - 2;
      if (s->extModes[At(2 * q + 1)] == 1) e.flag[q] = 1, e.c[q] = Ax(s, q, n - 1);
    }
    s->coord[At(q)] = e.c[q];
    if (d >= 2) {
      cell.w[q] = Ax(s, q, k + 1) - Ax(s, q, k);
      cell.t[q] = (e.c[q] - Ax(s, q, k)) / cell.w[q];
    }
  }
  if (d >= 2) cell.block = CubicBlock(s);
  double result = 0;
  switch (mode) {
    case kSplineValue:
      if (d == 1) {
        const int k = s->interval[0];
        const double* m = s->pairFields[0].data();
        const double x0 = Ax(s, 0, k), x1 = Ax(s, 0, k + 1), y0 = s->values[At(k)], y1 = s->values[At(k + 1)];
        result = CubicValue1D(e.c[0], x0, x1, y0, y1, m[k], m[k + 1]);
        if (e.flag[0]) result += (e.raw[0] - e.c[0]) * CubicSlope1D(e.c[0], x0, x1, y0, y1, m[k], m[k + 1]);
      } else {
        result = NCubicValue(cell.t, cell.w, cell.block, d, cell.size);
        for (int q = 0; q < d; ++q)
          if (e.flag[q]) result += (e.raw[q] - e.c[q]) * cell.Deriv(q);
      }
      break;
    case kSplineDeriv:
      result = CubicFirst(s, e, cell, AxisOfDirection(s, directions[0]));
      break;
    case kSplineDeriv2:
      result = CubicSecond(s, e, cell, AxisOfDirection(s, directions[0]), AxisOfDirection(s, directions[1]));
      break;
    case kSplineGradient:
      for (int q = 0; q < d; ++q) out[q] = CubicFirst(s, e, cell, q);
      if (d < s->ndimGiven) ExpandSplineResult(s, 1, out);
      break;
    case kSplineHessian:
      for (int i = 0; i < d; ++i)
        for (int j = i; j < d; ++j) out[PackedIndex(i, j, d)] = CubicSecond(s, e, cell, i, j);
      if (d < s->ndimGiven) ExpandSplineResult(s, 2, out);
      break;
    default:
      break;
  }
  s->work[0] = result;
  return result;
}

}  // namespace

double CubicSplineEval(SplineSpace* s, const double* x, int mode, const int* directions, int* kept, double* out) {
  if (s->ndim == 1 && mode >= kSplineValue && mode <= kSplineDeriv2) return CubicScalar1D(s, x, mode, directions, kept);
  return CubicCellEval(s, x, mode, directions, kept, out);
}

double LinearSplineEval(SplineSpace* s, const double* x, int mode, const int* directions, int* kept,
                        double* out) {
  if (mode == kSplineIntegral) {
    if (s->integrals.empty()) ComputeIntegrals(s);
    const double r = IntegralFromFirst(s, s->integrals.data(), x[s->axisOrder[0]]) + s->integrals[0];
    s->work[0] = r;
    return r;
  }
  const int d = s->ndim;
  CellState e;  // filled per effective axis
  LocateCell(s, x, e.raw, kept);
  for (int q = 0; q < d; ++q) {
    const int n = s->sizes[At(q)];
    int& k = s->interval[At(q)];
    if (k < 0 && s->codes[At(2 * q)] != 2) k = 0;
    if (k >= n - 1 && s->codes[At(2 * q + 1)] != 2) k = n >= 2 ? n - 2 : 0;
  }
  if (s->discLocking == 1) {
    LockSplineIntervals(s, kept);
  } else {
    for (int q = 0; q < d; ++q) kept[q] = s->interval[At(q)];
  }
  for (int q = 0; q < d; ++q) {
    const int n = s->sizes[At(q)];
    int& k = s->interval[At(q)];
    e.c[q] = s->coord[At(q)];
    e.flag[q] = 0;
    if (k < 0) {
      k = 0;
      e.flag[q] = -1;
      e.c[q] = Ax(s, q, 0);
    } else if (k >= n - 1 && s->kind == 1) {
      k = n >= 2 ? n - 2 : 0;
      e.flag[q] = 1;
      e.c[q] = Ax(s, q, n - 1);
    }
    s->coord[At(q)] = e.c[q];
  }
  double result = 0;
  auto deriv = [&](int a) {
    return a >= 0 && !e.flag[a] ? LinearSplineDeriv(s, &a, 1) : 0.0;
  };
  // Along a held end the value does not change: no cross derivative either.
  auto cross = [&](int a, int b) {
    if (a < 0 || b < 0 || e.flag[a] || e.flag[b]) return 0.0;
    const int axes[] = {a, b};
    return LinearSplineDeriv(s, axes, 2);
  };
  switch (mode) {
    case kSplineValue:
      if (s->kind == 0) {
        result = s->values[At(spl_linear_index(s->interval.data(), s->sizes.data(), d))];
      } else {
        GatherCornerValues(d, s->ncorners, s->strides.data(), s->interval.data(), s->values.data(), s->work.data());
        int order[kMaxAxes];
        for (int q = 0; q < d; ++q) order[q] = q;
        result = ReduceCell(s, order, d, d);
      }
      break;
    case kSplineDeriv:
      result = deriv(AxisOfDirection(s, directions[0]));
      break;
    case kSplineDeriv2:
      result = cross(AxisOfDirection(s, directions[0]), AxisOfDirection(s, directions[1]));
      break;
    case kSplineGradient:
      for (int q = 0; q < d; ++q) out[q] = deriv(q);
      if (d < s->ndimGiven) ExpandSplineResult(s, 1, out);
      break;
    case kSplineHessian:
      for (int i = 0; i < d; ++i)
        for (int j = i; j < d; ++j) out[PackedIndex(i, j, d)] = i == j ? 0 : cross(i, j);
      if (d < s->ndimGiven) ExpandSplineResult(s, 2, out);
      break;
    default:
      break;
  }
  s->work[0] = result;
  return result;
}
