#include "tables/getint.h"

namespace {

// Brings the interval into -1..n-1; 1 when it had to be moved.
int ClampStart(int n, int* interval) {
  if (*interval < -1) {
    *interval = -1;
    return 1;
  }
  if (*interval >= n) {
    *interval = n - 1;
    return 1;
  }
  return 0;
}

// A few steps of walking serve a coordinate that moves little; beyond them
// the step doubles and the bracket is bisected, so a far jump on a long axis
// costs a logarithm, with the same result as the walk.
constexpr int kWalkSteps = 4;

// The first k in from..last with x[k] > t, or -1.
int FirstAbove(double t, const double* x, int from, int last) {
  int k = from;
  for (int step = 0; step < kWalkSteps && k <= last; ++step, ++k)
    if (x[k] > t) return k;
  if (k > last) return -1;
  int below = k - 1;  // x[below] > t is false
  for (int gap = 1;; gap *= 2) {
    const int probe = last - below <= gap ? last : below + gap;
    if (x[probe] > t) {
      int hi = probe;
      while (hi - below > 1) {
        const int mid = below + (hi - below) / 2;
        if (x[mid] > t) hi = mid;
        else below = mid;
      }
      return hi;
    }
    if (probe == last) return -1;
    below = probe;
  }
}

// The last k in 0..from with x[k] <= t, or -1.
int LastAtOrBelow(double t, const double* x, int from) {
  int k = from;
  for (int step = 0; step < kWalkSteps && k >= 0; ++step, --k)
    if (x[k] <= t) return k;
  if (k < 0) return -1;
  int above = k + 1;  // x[above] <= t is false
  for (int gap = 1;; gap *= 2) {
    const int probe = above <= gap ? 0 : above - gap;
    if (x[probe] <= t) {
      int lo = probe;
      while (above - lo > 1) {
        const int mid = lo + (above - lo) / 2;
        if (x[mid] <= t) lo = mid;
        else above = mid;
      }
      return lo;
    }
    if (probe == 0) return -1;
    above = probe;
  }
}

}  // namespace

int FindInterval(const double* t, const double* x, const int* n) {
  const int count = *n;
  if (count <= 0 || *t < x[0]) return -1;
  if (*t >= x[count - 1]) return count - 1;
  int lo = 0;
  int hi = count - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (*t >= x[mid]) lo = mid;
    else hi = mid;
  }
  return lo;
}

int HuntIntervalAway(double t, const double* x, int n, int start) {
  const int i = start < -1 ? -1 : (start >= n ? n - 1 : start);
  if (n <= 0 || IsInInterval(t, x, n, i)) return i;
  if (t != t) return i < 0 ? n - 1 : -1;
  // A short axis is counted at once, a long one bisected only when the
  // coordinate has gone further than the next interval.
  if (n > kCountedAxis) {
    if (i < n - 1 && IsInInterval(t, x, n, i + 1)) return i + 1;
    if (i >= 0 && IsInInterval(t, x, n, i - 1)) return i - 1;
  }
  return BisectInterval(t, x, n);
}

int HuntInterval(const double* t, const double* x, const int* n, int* interval) {
  const int count = *n;
  const int flag = ClampStart(count, interval);
  if (count <= 0) return flag;
  const int i = *interval;
  if (IsInInterval(*t, x, count, i)) return flag;
  if (i < 0 || *t >= x[i]) {
    const int k = FirstAbove(*t, x, i + 2, count - 1);
    *interval = k < 0 ? count - 1 : k - 1;
  } else {
    *interval = LastAtOrBelow(*t, x, i - 1);
  }
  return 1;
}

int CheckInterval(const double* t, const double* x, const int* n, int* interval) {
  const int flag = ClampStart(*n, interval);
  if (*n <= 0 || IsInInterval(*t, x, *n, *interval)) return flag;
  *interval = FindInterval(t, x, n);
  return 1;
}

void GatherCellCorners(int level, const int* sizes, const int* lower, int base, const double* table, double* out) {
  const int a = base * sizes[level] + lower[level];
  if (level == 0) {
    out[0] = table[a];
    out[1] = table[a + 1];
    return;
  }
  GatherCellCorners(level - 1, sizes, lower, a, table, out);
  GatherCellCorners(level - 1, sizes, lower, a + 1, table, out + (1 << level));
}

void GatherCellCornersOnAxes(int level, const int* axes, const int* strides, const int* lower, int base,
                             const double* table, double* out) {
  const int k = axes[level];
  const int a = base + lower[k] * strides[k];
  if (level == 0) {
    out[0] = table[a];
    out[1] = table[a + strides[k]];
    return;
  }
  GatherCellCornersOnAxes(level - 1, axes, strides, lower, a, table, out);
  GatherCellCornersOnAxes(level - 1, axes, strides, lower, a + strides[k], table, out + (1 << level));
}

void GatherCornerValues(int m, int ncorners, const int* strides, const int* lower, const double* table,
                        double* out) {
  int base = 0;
  for (int j = 0; j < m; ++j) base += strides[j] * lower[j];
  // The offset of each corner from the one before, as a binary count
  // carries: no scratch sized by a guess, and a step or two per corner.
  int offset = 0;
  for (int c = 0; c < ncorners; ++c) {
    out[c] = table[base + offset];
    int j = 0;
    for (; j < 31 && ((c >> j) & 1); ++j)
      if (j < m) offset -= strides[j];
    if (j < m && j < 31) offset += strides[j];
  }
}
