/*
 * Builds constant, linear and cubic splines from a gridded table and registers them. Each creator
 * has CheckAxes choose the axis order and the effective dimension; InitSplineSpace then validates
 * the data, takes a registry slot and copies axes and table with every axis increasing. The record
 * starts with all given axes effective. One-point axes are moved to the end while that holds, and
 * only then is the dimension lowered, since the permuting code covers just the effective axes.
 * Constant and linear 1-D tables are finally compressed, while cubic ones get their interpolant.
 */
#include "tables/splinit.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <vector>

#include "runtime/numutil.h"
#include "runtime/print.h"
#include "tables/ncubic.h"
#include "tables/splines.h"

namespace {

size_t At(int i) { return static_cast<size_t>(i); }

const char kDimensionPositive[] = "\nThe dimension of splines must be strictly positive.\n";

// The creators' first checks: the dimension, the axis order and the points
// per axis (the effective axes need `least`, every axis one). Returns the
// effective dimension, or 0 after printing why not.
int CheckAxes(const char* creator, const char* kind, int least, int most, int dim, const int* sizes, int* order,
              int* moves) {
  // Tested before OrderAxesBySize runs, because the creators' order arrays hold kMaxSplineAxes
  // entries.
  if (dim > kMaxSplineAxes) {
    PrintMessage(stderr, "\n\nCall to %s with dim=%d.\nMaximum dimension is %d.\n", creator, dim, kMaxSplineAxes);
    return 0;
  }
  if (dim < 1) {
    PrintMessage(stderr, "%s", kDimensionPositive);
    return 0;
  }
  *moves = OrderAxesBySize(dim, sizes, order);
  const int d = EffectiveDimension(dim, sizes, order);
  if (d > most) {
    PrintMessage(stderr, "\n\nCall to %s with dim=%d.", creator, dim);
    if (d < dim) PrintMessage(stderr, "(simplified to %d).", d);
    PrintMessage(stderr, "\nMaximum dimension is %d for cubic interpolation.\n", most);
    return 0;
  }
  // Axes of fewer than 2 points lie behind the effective ones, so for linear and cubic this fails
  // only when no axis has 2. Sizes {1, 1} fail there but pass for constant, which needs 1.
  for (int c = 0; c < d; ++c)
    if (sizes[order[c]] < least) {
      PrintMessage(stderr, "\n\n%s interpolation requires at least %d data points in each direction.\n", kind, least);
      PrintMessage(stderr, "Please check axis %d.\n\n", c + 1);
      return 0;
    }
  // Axes set aside are not interpolated along, but they must hold a point;
  // named as the caller numbers them.
  int64_t points = 1;
  for (int k = 0; k < dim; ++k) {
    if (sizes[k] < 1) {
      PrintMessage(stderr, "\n\nSpline interpolation requires at least 1 data point on every axis.\n");
      PrintMessage(stderr, "Please check axis %d.\n\n", k + 1);
      return 0;
    }
    // Both factors are at most INT_MAX, so the 64-bit product cannot overflow before it is
    // compared. InitSplineSpace relies on this bound when it multiplies the sizes as int.
    points *= sizes[k];
    if (points > INT_MAX) {
      PrintMessage(stderr, "\n\nSpline tables are limited to %d points.\n", INT_MAX);
      return 0;
    }
  }
  return d;
}

// What the creators share after their own checks.
SplineSpace* Finish(SplineSpace* s, int kind, int moves, const int* order, int d) {
  // The order matters: ReorderSplineAxes permutes the first ndim axes, so it must run while ndim
  // still counts every given axis, and CompressTable1D acts only once ndim is 1.
  if (moves) ReorderSplineAxes(s, order);
  s->kind = kind;
  SetEffectiveDimension(s, d);
  if (d == 1 && kind != 2) CompressTable1D(s);
  return s;
}

// Nothing kept yet: the intervals, then the period indices of the
// effective axes.
void ResetKeptState(SplineSpace* s) {
  // The period indices start at entry ndim, not ndimGiven, so the layout shifts whenever ndim
  // changes. With 3 given axes and 2 effective ones, entries 0 and 1 are intervals, 2 and 3 are
  // periods, and 4 and 5 just stay at -2.
  for (int& v : s->keptState) v = -2;
  for (int q = 0; q < s->ndim; ++q) s->keptState[At(s->ndim + q)] = kPeriodUnset;
}

// Sizes {4, 3, 2} give strides 1, 4 and 12. Must be rerun after any change of the sizes.
void Strides(SplineSpace* s) {
  int stride = 1;
  for (int k = 0; k < s->ndimGiven; ++k) {
    s->strides[At(k)] = stride;
    stride *= s->sizes[At(k)];
  }
}

template <class T>
void PermuteEntries(std::vector<T>& v, int offset, int n, const int* order) {
  // A vector too short for the range, such as an empty one, is left alone.
  if (v.size() < At(offset + n)) return;
  std::vector<T> old(v.begin() + offset, v.begin() + offset + n);
  for (int i = 0; i < n; ++i) v[At(offset + i)] = old[At(order[i])];
}

// Calls f(old flat, new flat) for every point of a grid of n axes of the
// given sizes whose axes are permuted by order.
template <class F>
void ForEachPermuted(int n, const int* sizes, const int* order, F f) {
  // With sizes {2, 3} and order {1, 0}, former axis 0 gets stride 3 and former axis 1 stride 1, so
  // flat 0 to 5 go to 0, 3, 1, 4, 2, 5.
  int strideOf[kMaxSplineAxes];  // the new stride of each former axis
  int stride = 1;
  for (int i = 0; i < n; ++i) {
    strideOf[order[i]] = stride;
    stride *= sizes[order[i]];
  }
  int m[kMaxSplineAxes] = {};
  long target = 0;
  for (long flat = 0; flat < stride; ++flat) {
    f(flat, target);
    int k = 0;
    while (k < n && ++m[k] == sizes[k]) {
      // An axis that wraps had added its stride size - 1 times, so that much is taken back before
      // the next axis advances.
      target -= static_cast<long>(m[k] - 1) * strideOf[k];
      m[k++] = 0;
    }
    if (k < n) target += strideOf[k];
  }
}

}  // namespace

// For sizes {1, 5, 1, 4}, axis 2 goes to the end first, then axis 0, giving order {1, 3, 2, 0} and
// 2 moves. The last axis is not visited, as it starts at the end.
int OrderAxesBySize(int dim, const int* sizes, int* order) {
  for (int k = 0; k < dim; ++k) order[k] = k;
  int moves = 0;
  for (int k = dim - 2; k >= 0; --k) {
    if (sizes[k] >= 2) continue;
    int at = 0;
    while (order[at] != k) ++at;
    for (int j = at; j < dim - 1; ++j) order[j] = order[j + 1];
    order[dim - 1] = k;
    ++moves;
  }
  return moves;
}

int EffectiveDimension(int dim, const int* sizes, const int* order) {
  int d = dim;
  while (d > 1 && sizes[order[d - 1]] < 2) --d;
  return d;
}

void SetEffectiveDimension(SplineSpace* s, int d) {
  if (d >= s->ndimGiven) return;
  s->ndim = d;
  s->ncorners = 1 << d;
  ResetKeptState(s);
}

int CheckMonotonic(const double* axis, int n, int* direction, int* position) {
  bool up = false, down = false;
  *direction = 0;
  for (int i = 0; i + 1 < n; ++i) {
    // Equal neighbours satisfy both tests, so a repeated point fails like a turn. An axis of one
    // point passes with direction 0, and copying it backwards changes nothing.
    if (axis[i + 1] >= axis[i]) {
      up = true;
      *direction = 1;
    }
    if (axis[i + 1] <= axis[i]) down = true;
    if (up && down) {
      *position = i;
      return 0;
    }
  }
  return 1;
}

int CheckCyclicFaces(int dim, int axis, const int* sizes, const int* strides, const double* table) {
  long points = 1;
  for (int k = 0; k < dim; ++k) points *= sizes[k];
  const long stride = strides[axis];
  const long span = stride * sizes[axis];
  // Distance from the first face to the last. For sizes {4, 3} and axis 0 the pairs are 0 and 3, 4
  // and 7, 8 and 11. The comparison is exact, with no tolerance.
  const long far = (sizes[axis] - 1) * stride;
  for (long outer = 0; outer < points; outer += span)
    for (long inner = 0; inner < stride; ++inner)
      if (table[outer + inner] != table[outer + inner + far]) return 0;
  return 1;
}

// Recurses from the slowest axis down to axis 0, one block of the faster axes at a time. Source
// and target must not overlap. For sizes {2, 3} with axis 1 decreasing, target values 0 and 1 come
// from source values 4 and 5.
void CopyReverseAxes(int level, const int* sizes, const double* source, double* target, const int* increasing) {
  const int n = sizes[level];
  if (level == 0) {
    for (int i = 0; i < n; ++i) target[i] = source[increasing[0] ? i : n - 1 - i];
    return;
  }
  long block = 1;
  for (int k = 0; k < level; ++k) block *= sizes[k];
  for (int j = 0; j < n; ++j)
    CopyReverseAxes(level - 1, sizes, source + (increasing[level] ? j : n - 1 - j) * block, target + j * block,
                    increasing);
}

SplineSpace* InitSplineSpace(int dim, const int* sizes, const double* const* axes, const double* table,
                             const int* codes, int disc) {
  if (dim < 1) {
    PrintMessage(stderr, "%s", kDimensionPositive);
    return nullptr;
  }
  if (dim > kMaxSplineAxes) {
    PrintMessage(stderr, "\nThe dimension of splines must be lower than %d.\n", kMaxSplineAxes);
    return nullptr;
  }
  for (int k = 0; k < dim; ++k)
    for (int end = 0; end < 2; ++end)
      if (codes[2 * k + end] < 1 || codes[2 * k + end] > 4) {
        PrintMessage(stderr, "\n\nSpline interpolation requires the boundary condition indicator be in range 1 to 4.\n\n"
                             "Please check the boundary conditions of axis %d.\n\n",
                     k + 1);
        return nullptr;
      }
  for (int k = 0; k < dim; ++k) {
    // Has to precede CheckMonotonic: comparisons with NaN are false, so that check alone would
    // accept an axis holding one.
    const int bad = FindBadNumber(sizes[k], axes[k]);
    if (bad) {
      PrintMessage(stderr, "\n\nNaN or Inf found in axis data.\nPlease check item %d of axis %d.\n\n", bad, k + 1);
      return nullptr;
    }
  }
  int points = 1;
  for (int k = 0; k < dim; ++k) points *= sizes[k];
  const int badValue = FindBadNumber(points, table);
  if (badValue) {
    PrintMessage(stderr, "\n\nNaN or Inf found in table data.\nPlease check item %d of table array.\n\n", badValue);
    return nullptr;
  }
  int increasing[kMaxSplineAxes];
  for (int k = 0; k < dim; ++k) {
    int position = 0;
    if (!CheckMonotonic(axes[k], sizes[k], &increasing[k], &position)) {
      PrintMessage(stderr, "\n\nSpline interpolation requires strictly monotonic x values.\n"
                           "Please check items %d and %d (resp. %g and %g) of axis %d.\n\n",
                   position + 1, position + 2, axes[k][position], axes[k][position + 1], k + 1);
      return nullptr;
    }
  }
  SplineSpace* s = CreateSplineSpace(dim, sizes);
  if (!s) {
    PrintMessage(stderr, "\n\nUnable to allocate memory space for spline.\n");
    return nullptr;
  }
  s->kind = 1;
  s->ndim = s->ndimGiven = dim;
  s->ncorners = 1 << dim;
  s->discLocking = disc;
  for (int k = 0; k < dim; ++k) {
    s->sizes[At(k)] = sizes[k];
    s->codes[At(2 * k)] = codes[2 * k];
    s->codes[At(2 * k + 1)] = codes[2 * k + 1];
    s->interval[At(k)] = -1;
    s->timeAxis[At(k)] = 0;
    s->rangeState[At(k)] = 0;
    s->axisOrder[At(k)] = s->axisPosition[At(k)] = k;
    s->powers4[At(k)] = 1 << (2 * k);
    CopyReverseAxes(0, &sizes[k], axes[k], s->axes[At(k)].data(), &increasing[k]);
  }
  ResetKeptState(s);
  Strides(s);
  // Uses the same directions as the axes, so each value stays with its coordinates when a
  // decreasing axis is turned around.
  CopyReverseAxes(dim - 1, sizes, table, s->values.data(), increasing);
  // Done on the stored copy because the check needs the strides. Code 3 marks a cyclic axis, and
  // only the lower code is looked at.
  for (int k = 0; k < dim; ++k)
    if (s->codes[At(2 * k)] == 3 &&
        !CheckCyclicFaces(dim, k, s->sizes.data(), s->strides.data(), s->values.data())) {
      PrintMessage(stderr, "\n\nFor cyclic mode, the first and the last u values must be identical.\n"
                           "Check the values of u in direction %d\n",
                   k + 1);
      // The slot is already registered, so it is given back. The index is copied so that the
      // argument does not point into the record being freed.
      const int index = s->index;
      splfree(&index);
      return nullptr;
    }
  return s;
}

void PermuteSplineTable(SplineSpace* s, const int* order) {
  const int n = s->ndim;
  bool identity = true;
  for (int i = 0; i < n; ++i) identity = identity && order[i] == i;
  if (!identity) {
    const std::vector<int> sizes(s->sizes.begin(), s->sizes.begin() + n);
    std::vector<double> values(s->values.size());
    ForEachPermuted(n, sizes.data(), order, [&](long from, long to) { values[At(to)] = s->values[At(from)]; });
    s->values.swap(values);
    if (s->kind == 2 && n >= 2 && !s->cellBlocks.empty()) {
      // Each point's block moves with the point, and inside it the
      // coefficient of the exponents p moves to the permuted exponents.
      const size_t block = static_cast<size_t>(1) << (2 * n);
      // Exponents form a grid of 4 values per axis. With two axes swapped, the coefficient at 1,
      // exponents (1, 0), moves to 4, exponents (0, 1).
      const std::vector<int> fours(At(n), 4);
      std::vector<long> inside(block);
      ForEachPermuted(n, fours.data(), order, [&](long from, long to) { inside[At(from)] = to; });
      std::vector<double> blocks(s->cellBlocks.size());
      ForEachPermuted(n, sizes.data(), order, [&](long from, long to) {
        const double* a = s->cellBlocks.data() + At(from) * block;
        double* b = blocks.data() + At(to) * block;
        for (size_t p = 0; p < block; ++p) b[inside[p]] = a[p];
      });
      s->cellBlocks.swap(blocks);
    }
    PermuteEntries(s->sizes, 0, n, order);
    PermuteEntries(s->axes, 0, n, order);
  }
  // Rebuilt, not permuted, since each stride depends on the sizes of the axes before it.
  Strides(s);
}

void ReorderSplineAxes(SplineSpace* s, const int* order) {
  const int n = s->ndim;
  // Permuting the existing order composes the two, so entries still name the caller's coordinates
  // after repeated reorderings; the inverse is then rebuilt from it.
  PermuteEntries(s->axisOrder, 0, n, order);
  for (int i = 0; i < n; ++i) s->axisPosition[At(s->axisOrder[At(i)])] = i;
  // Codes come in lower and upper pairs that must move together: order {1, 0} becomes {2, 3, 0,
  // 1}.
  std::vector<int> pairs(At(2 * n));
  for (int i = 0; i < n; ++i) {
    pairs[At(2 * i)] = 2 * order[i];
    pairs[At(2 * i + 1)] = 2 * order[i] + 1;
  }
  PermuteEntries(s->codes, 0, 2 * n, pairs.data());
  PermuteEntries(s->extModes, 0, 2 * n, pairs.data());
  PermuteSplineTable(s, order);
  PermuteEntries(s->keptState, 0, n, order);
  PermuteEntries(s->keptState, n, n, order);
  PermuteEntries(s->rangeState, 0, n, order);
  PermuteEntries(s->timeAxis, 0, n, order);
  PermuteEntries(s->interval, 0, n, order);
  PermuteEntries(s->coord, 0, n, order);
}

void CompressTable1D(SplineSpace* s) {
  const int n = s->sizes[0];
  if (s->ndim != 1 || n <= 2 || s->kind == 2) return;
  std::vector<double>& x = s->axes[0];
  std::vector<double>& y = s->values;
  std::vector<char> keep(At(n), 1);
  if (s->kind == 1) {
    for (int i = 2; i < n; ++i) {
      // Slopes are taken between original neighbours, as nothing is removed until the loop ends.
      // For x 0, 1, 2, 3 and y 0, 1, 2, 5 the slopes are 1, 1, 3, and only the point at 1 goes.
      const double after = (y[At(i)] - y[At(i - 1)]) / (x[At(i)] - x[At(i - 1)]);
      const double before = (y[At(i - 1)] - y[At(i - 2)]) / (x[At(i - 1)] - x[At(i - 2)]);
      if (after == before) keep[At(i - 1)] = 0;
    }
  } else {
    // Each value that repeats its predecessor goes. Values 7, 7, 7 with both stored codes 2 shrink
    // to one point.
    for (int j = 1; j < n; ++j)
      if (y[At(j)] == y[At(j - 1)]) keep[At(j)] = 0;
    // The last point of a cyclic axis closes the period; an upper end that
    // is not held continues the cell before the last point from there on.
    if (s->codes[0] == 3 || s->codes[1] != 2) keep[At(n - 1)] = 1;
  }
  int m = 0;
  // Compacting in place works because m never exceeds i, so no unread entry is overwritten.
  for (int i = 0; i < n; ++i)
    if (keep[At(i)]) {
      x[At(m)] = x[At(i)];
      y[At(m)] = y[At(i)];
      ++m;
    }
  if (m == n) return;
  x.resize(At(m));
  y.resize(At(m));
  x.shrink_to_fit();
  y.shrink_to_fit();
  s->sizes[0] = m;
  Strides(s);
}

int csplinitnd(const int* dim, const int* sizes, const double* const* axes, const double* table, const int* codes,
               const int* disc) {
  int order[kMaxSplineAxes], moves = 0;
  const int d = CheckAxes("csplinitnd", "Constant", 1, kMaxSplineAxes, *dim, sizes, order, &moves);
  if (!d) return -1;
  int stored[2 * kMaxSplineAxes];
  for (int k = 0; k < *dim; ++k) {
    for (int end = 0; end < 2; ++end) {
      const int code = codes[2 * k + end];
      if (code < 1 || code > 2) {
        PrintMessage(stderr, "\n\nConstant interpolation requires the boundary condition indicator be in range 1 to 2.\n\n"
                             "Please check the boundary conditions of axis %d.\n\n",
                     k + 1);
        return -1;
      }
      // Shifted into the numbering InitSplineSpace uses: constant code 2 is stored as 3, which on
      // a lower end brings in the cyclic face check.
      stored[2 * k + end] = code + 1;
    }
  }
  SplineSpace* s = InitSplineSpace(*dim, sizes, axes, table, stored, *disc);
  if (!s) return -1;
  return Finish(s, 0, moves, order, d)->index;
}

int lsplinitnd(const int* dim, const int* sizes, const double* const* axes, const double* table, const int* codes,
               const int* disc) {
  int order[kMaxSplineAxes], moves = 0;
  const int d = CheckAxes("lsplinitnd", "Linear", 2, kMaxSplineAxes, *dim, sizes, order, &moves);
  if (!d) return -1;
  SplineSpace* s = InitSplineSpace(*dim, sizes, axes, table, codes, *disc);
  if (!s) return -1;
  return Finish(s, 1, moves, order, d)->index;
}

int splinitnd(const int* dim, const int* sizes, const double* const* axes, const double* table, const int* codes,
              const double* slopes, const int* ext_mode, const int* disc) {
  int order[kMaxSplineAxes], moves = 0;
  // kMaxCubicAxes bounds the effective dimension, so axes of one point do not count towards it.
  const int d = CheckAxes("splinitnd", "Cubic", 2, kMaxCubicAxes, *dim, sizes, order, &moves);
  if (!d) return -1;
  for (int k = 0; k < *dim; ++k)
    for (int end = 0; end < 2; ++end)
      if (ext_mode[2 * k + end] < 1 || ext_mode[2 * k + end] > 2) {
        PrintMessage(stderr, "\n\nCubic interpolation requires the extrapolation mode indicator be in range 1 to 2.\n\n"
                             "Please check 'ext_mode' on axis %d.\n\n",
                     k + 1);
        return -1;
      }
  for (int k = 0; k < *dim; ++k)
    for (int end = 0; end < 2; ++end)
      if (codes[2 * k + end] == 4 && ext_mode[2 * k + end] == 1) {
        PrintMessage(stderr, "\n\nBoundary condition 'constant y\"' is not compatible with 'linear extrapolation' mode.\n\n"
                             "Please select 'cubic extrapolation' on axis %d.\n\n",
                     k + 1);
        return -1;
      }
  SplineSpace* s = InitSplineSpace(*dim, sizes, axes, table, codes, *disc);
  if (!s) return -1;
  if (moves) ReorderSplineAxes(s, order);
  s->kind = 2;
  SetEffectiveDimension(s, d);
  bool ready = false;
  try {
    s->extModes.resize(At(2 * s->ndimGiven));
    for (int q = 0; q < s->ndimGiven; ++q) {
      // The modes are numbered by the caller. With sizes {1, 5}, spline axis 0 is the caller's
      // axis 1 and takes entries 2 and 3.
      const int caller = s->axisOrder[At(q)];
      s->extModes[At(2 * q)] = ext_mode[2 * caller];
      s->extModes[At(2 * q + 1)] = ext_mode[2 * caller + 1];
    }
    ready = AllocateCubicFields(s);
  } catch (const std::exception&) {
    // An allocation that throws ends in the same cleanup as AllocateCubicFields returning false.
    ready = false;
  }
  if (!ready) {
    const int index = s->index;
    splfree(&index);
    PrintMessage(stderr, "\n\nUnable to allocate memory for cubic spline.\n");
    return -1;
  }
  if (d == 1) CubicSpline1D(s, slopes);
  else NCubicSpline(s, slopes);
  FreeCubicWork(s);
  return s->index;
}
