/*
 * Evaluates piecewise linear tables by choosing an interval on the axis, turning it into a segment
 * of two points, then blending those or holding the end value. The chosen interval lives in the
 * caller's variable: under kDisconInit it is searched afresh, otherwise it is kept, and a
 * coordinate that has left it raises a discontinuity signal while the old segment still supplies
 * the value. The 2-D form interpolates along the first axis in one or two rows through the 1-D
 * form, then blends the rows along the second.
 */
#include "tables/linter.h"

#include <limits>

#include "runtime/discon.h"
#include "runtime/timeevents.h"
#include "tables/getint.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int Clamped(int i, int n) { return i < -1 ? -1 : (i > n - 1 ? n - 1 : i); }

// The interval an evaluation uses (n >= 2). Unlocked, the kept interval is
// selected afresh; locked, it stays and a coordinate outside it is reported,
// smooth when it is within tol of the kept interval's end.
int SelectInterval(double t, const double* x, int n, int* kept, double tol) {
  if (GetDisconCallFlag() == kDisconInit) {
    *kept = FindInterval(&t, x, &n);
    return *kept;
  }
  const int i = Clamped(*kept, n);
  *kept = i;
  int hunted = i;
  HuntInterval(&t, x, &n, &hunted);
  const int change = 1;
  if (hunted < i) {
    // Here hunted < i means i >= 0, so x[i] exists; in the other branch hunted > i means i <= n -
    // 2, so x[i + 1] does.
    const int smooth = x[i] - t <= tol;
    DisconSignalChangeSmooth(&change, &smooth);
  } else if (hunted > i) {
    const int smooth = t - x[i + 1] <= tol;
    DisconSignalChangeSmooth(&change, &smooth);
  }
  return i;
}

// The segment (a, a + 1) of interval i, or false when an end is held.
bool Segment(int i, int n, int ext, int* a) {
  if (i < 0) {
    *a = 0;
    return ext == 1;
  }
  // With n = 4, interval 3 starts at the last point and maps to the segment 2..3. The callers' n
  // >= 2 keeps n - 2 from going negative.
  if (i >= n - 1) {
    *a = n - 2;
    return ext == 1;
  }
  *a = i;
  return true;
}

double Tolerance(const double* y, int n) { return (y[n - 1] - y[0]) / 1e8; }

}  // namespace

double LinearInterp1D(const double* t, const double* x, const double* y, const int* n, int* interval,
                      const int* ext) {
  const int count = *n;
  if (count <= 0) return kNaN;
  if (count == 1) return y[0];
  const int i = SelectInterval(*t, x, count, interval, Tolerance(y, count));
  int a = 0;
  if (!Segment(i, count, *ext, &a)) return i < 0 ? y[0] : y[count - 1];
  const int b = a + 1;
  // With x = 0, 2, y = 10, 20 and t = 3 extrapolated: (-1 * 10 + 3 * 20) / 2 = 25.
  return ((x[b] - *t) * y[a] + (*t - x[a]) * y[b]) / (x[b] - x[a]);
}

double LinearSlope1D(const double* t, const double* x, const double* y, const int* n, int* interval,
                     const int* ext) {
  const int count = *n;
  if (count <= 0) return kNaN;
  if (count == 1) return 0;
  const int i = SelectInterval(*t, x, count, interval, Tolerance(y, count));
  int a = 0;
  if (!Segment(i, count, *ext, &a)) return 0;
  return (y[a + 1] - y[a]) / (x[a + 1] - x[a]);
}

double LinearInterp2D(const double* u, const double* v, const int* nx, const double* xs, const int* ny,
                      const double* ys, const double* z, int* ix, int* iy, const int* ext) {
  const int mx = *nx;
  const int my = *ny;
  if (mx <= 0 || my <= 0) return kNaN;
  if (mx == 1) return LinearInterp1D(v, ys, z, ny, iy, ext);
  if (my == 1) return LinearInterp1D(u, xs, z, nx, ix, ext);
  if (GetDisconCallFlag() == kDisconInit) {
    *ix = FindInterval(u, xs, nx);
    *iy = FindInterval(v, ys, ny);
  } else {
    *ix = Clamped(*ix, mx);
    *iy = Clamped(*iy, my);
    // The searches run on copies, so *ix and *iy keep the intervals that the value is computed
    // from.
    int hx = *ix;
    int hy = *iy;
    HuntInterval(u, xs, nx, &hx);
    HuntInterval(v, ys, ny, &hy);
    const int change = 1;
    const int hard = 0;
    if (hx != *ix) DisconSignalChangeSmooth(&change, &hard);
    if (hy != *iy) DisconSignalChangeSmooth(&change, &hard);
  }
  int a = 0;
  const bool between = Segment(*iy, my, *ext, &a);
  if (!between) {
    const int row = *iy < 0 ? 0 : my - 1;
    return LinearInterp1D(u, xs, z + static_cast<long>(row) * mx, nx, ix, ext);
  }
  const int b = a + 1;
  const double wa = LinearInterp1D(u, xs, z + static_cast<long>(a) * mx, nx, ix, ext);
  const double wb = LinearInterp1D(u, xs, z + static_cast<long>(b) * mx, nx, ix, ext);
  return ((ys[b] - *v) * wa + (*v - ys[a]) * wb) / (ys[b] - ys[a]);
}
