/*
 * Builds cubic splines on grids of one to five axes and evaluates their cells. For several axes,
 * NCubicSpline solves for the first derivative along each axis, derives the mixed derivatives of
 * two, three, four and five axes each from the level below, and finally has NCubicCoefficients
 * turn the corner data of each cell into 4^d power coefficients. NCubicCellEval reads one such
 * block. A single axis goes through CubicSpline1D instead, which solves for second derivatives.
 * Both kinds keep their results and fields in the SplineSpace.
 */
#include "tables/ncubic.h"

#include <memory>
#include <new>
#include <exception>
#include <vector>

#include "runtime/fatal.h"
#include "solvers/linalg/sparse.h"
#include "tables/thomas.h"

namespace {

struct MatrixRelease {
  void operator()(SparseMatrix* m) const { FreeSparseMatrix(m); }
};

// Process-wide: the Hermite matrices of 2 to 5 axes, built on first use.
struct NCubicModuleState {
  // Indexed by the number of axes; entries 0 and 1 stay empty because HermiteMatrix refuses d < 2.
  std::unique_ptr<SparseMatrix, MatrixRelease> hermite[kMaxCubicAxes + 1];
};
NCubicModuleState g_ncubic;

// 1-D cubic Hermite basis: row p holds the coefficients of t^p over the
// columns f(0), f(1), w f'(0), w f'(1).
constexpr double kHermite[4][4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {-3, 3, -2, -1}, {2, -2, 1, 1}};

size_t At(long i) { return static_cast<size_t>(i); }

// Grid points over the effective axes.
long GridPoints(const SplineSpace* s) {
  long n = 1;
  for (int k = 0; k < s->ndim; ++k) n *= s->sizes[At(k)];
  return n;
}

// Calls f(axes, r) for every r-subset of d axes in lexicographic order.
template <class F>
void ForEachSubset(int d, int r, F f) {
  // For d = 3 and r = 2 the calls get {0,1}, {0,2}, {1,2}. With r = 0, f is called once with no
  // axes. The field arrays are stored in this order, so changing it would detach them from their
  // indices.
  int axes[kMaxCubicAxes + 1];
  for (int i = 0; i < r; ++i) axes[i] = i;
  if (r > d) return;
  for (;;) {
    f(static_cast<const int*>(axes));
    // Finds the rightmost axis that can still move up; position i can reach at most d - r + i. The
    // axes after it restart directly behind it.
    int i = r - 1;
    while (i >= 0 && axes[i] == d - r + i) --i;
    if (i < 0) return;
    ++axes[i];
    for (int j = i + 1; j < r; ++j) axes[j] = axes[j - 1] + 1;
  }
}

// The axes in wanted must ascend, or no subset matches and the result is -1. For d = 4, {1,2}
// follows {0,1}, {0,2}, {0,3} and gives 3.
int SubsetIndex(const int* wanted, int r, int d) {
  int position = 0;
  int found = -1;
  ForEachSubset(d, r, [&](const int* axes) {
    bool same = true;
    for (int i = 0; i < r; ++i) same = same && axes[i] == wanted[i];
    if (same && found < 0) found = position;
    ++position;
  });
  return found;
}

// The field of the derivative set with the given axis mask.
const double* FieldOf(const SplineSpace* s, int mask) {
  // With three axes, mask 5 means axes 0 and 2, the second pair, so the result is pairFields[1].
  int axes[kMaxCubicAxes];
  int r = 0;
  for (int k = 0; k < s->ndim; ++k)
    if (mask & (1 << k)) axes[r++] = k;
  const int d = s->ndim;
  switch (r) {
    case 0:
      return s->values.data();
    case 1:
      return s->slopeFields[At(axes[0])].data();
    case 2:
      return s->pairFields[At(SubsetIndex(axes, 2, d))].data();
    case 3:
      return s->tripleFields[At(SubsetIndex(axes, 3, d))].data();
    case 4:
      return s->quadFields[At(SubsetIndex(axes, 4, d))].data();
    default:
      return s->allFields.data();
  }
}

double* FieldOf(SplineSpace* s, int mask) {
  return const_cast<double*>(FieldOf(const_cast<const SplineSpace*>(s), mask));
}

// Calls f(base) with the flat index of the first point of every grid line
// along axis k.
template <class F>
void ForEachLine(const SplineSpace* s, int k, F f) {
  // For sizes 3, 4 and strides 1, 3, axis 0 gives the bases 0, 3, 6, 9 and axis 1 gives 0, 1, 2.
  const long points = GridPoints(s);
  const long stride = s->strides[At(k)];
  const long span = stride * s->sizes[At(k)];
  for (long outer = 0; outer < points; outer += span)
    for (long inner = 0; inner < stride; ++inner) f(outer + inner);
}

double GivenSlope(const SplineSpace* s, const double* slopes, int k, int end) {
  // The slopes come as a lower and an upper value per axis in the caller's axis order, which
  // axisOrder maps to when it is not empty. Without slopes the ends are flat.
  if (!slopes) return 0;
  const int caller = s->axisOrder.empty() ? k : s->axisOrder[At(k)];
  return slopes[2 * caller + end];
}

// The upper code as the slope equations read it.
int UpperCode(int lower, int upper) { return lower != 3 && upper == 3 ? 2 : upper; }

}  // namespace

// Collapses the block one axis at a time, first axis first: each group of four coefficients
// becomes one number, so d = 2 goes from 16 to 4 to 1. Here t is the position within the cell in
// units of its width, and a and b name axes to differentiate by; an index matching no axis asks
// for no derivative.
[[gnu::noinline, gnu::noclone]] double NCubicCellEval(const double* t, const double* w, const double* block, int d,
                                                      int a, int b) {
  // Sized for the result of the first level, the largest. Later levels read and write this same
  // buffer, which works because entry i is written after entries 4i to 4i + 3 have been read.
  double buffer[1 << (2 * (kMaxCubicAxes - 1))];
  const double* v = block;
  long groups = 1L << (2 * (d - 1));
  for (int level = 0; level < d; ++level, groups /= 4) {
    const double x = t[level];
    const int order = (a == level) + (b == level);
    for (long i = 0; i < groups; ++i, v += 4) {
      // Dividing by the width once per derivative converts from the cell's own coordinate to that
      // of the axis.
      if (order == 0) buffer[i] = v[0] + x * (v[1] + x * (v[2] + x * v[3]));
      else if (order == 1) buffer[i] = (v[1] + 2 * x * v[2] + 3 * x * x * v[3]) / w[level];
      else buffer[i] = (2 * v[2] + 6 * x * v[3]) / (w[level] * w[level]);
    }
    v = buffer;
  }
  return buffer[0];
}

namespace {

// Forms the tensor product of the 1-D basis. Column q * corners + c stands for derivative set q at
// corner c, the layout NCubicCellVector fills; the two must change together.
SparseMatrix* BuildHermiteMatrix(int d) {
  const int rows = 1 << (2 * d);
  const int corners = 1 << d;
  SparseMatrix* m = GetSparseMatrixPtr(rows, rows, 1);
  int masks[1 << kMaxCubicAxes];
  DerivativeSetMasks(d, masks);
  try {
    for (int q = 0; q < corners; ++q)
      for (int c = 0; c < corners; ++c) {
        const size_t col = At(q * corners + c);
        std::vector<double>& values = m->values[col];
        std::vector<int>& at = m->rows[col];
        for (int p = 0; p < rows; ++p) {
          double product = 1;
          for (int k = 0; k < d && product != 0; ++k) {
            // Two bits of p per axis hold the power: p = 6 is 2 on axis 0 and 1 on axis 1, the
            // coefficient of t0^2 t1.
            const int power = (p >> (2 * k)) & 3;
            // The corner bit picks the end of the interval, and 2 is added where the set
            // differentiates along this axis, matching the columns of kHermite.
            const int column = ((c >> k) & 1) + ((masks[q] >> k) & 1 ? 2 : 0);
            product *= kHermite[power][column];
          }
          if (product != 0) {
            values.push_back(product);
            at.push_back(p);
          }
        }
        m->count[col] = static_cast<int>(values.size());
        m->capacity[col] = static_cast<int>(values.size());
      }
  } catch (const std::bad_alloc&) {
    FreeSparseMatrix(m);
    MemoryError("NCubicSpline");
  }
  return m;
}

const SparseMatrix* HermiteMatrix(int d) {
  if (d < 2 || d > kMaxCubicAxes) return nullptr;
  // The matrix stays owned by the module state; callers borrow the pointer and must not free it.
  if (!g_ncubic.hermite[d]) g_ncubic.hermite[d].reset(BuildHermiteMatrix(d));
  return g_ncubic.hermite[d].get();
}

std::vector<double> WorkArea(size_t n, const char* routine) {
  try {
    return std::vector<double>(n);
  } catch (const std::bad_alloc&) {
    MemoryError(routine);
  }
}

}  // namespace

int Binomial(int n, int k) {
  if (k < 0 || n < k) return 0;
  int r = 1;
  // Multiplying before dividing keeps each division exact: for n = 5, k = 2, r goes 1, 5, then 5 *
  // 4 / 2 = 10.
  for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}

int PairIndex(int i, int k, int d) {
  const int axes[] = {i, k};
  return SubsetIndex(axes, 2, d);
}
int TripleIndex(int i, int k, int l, int d) {
  const int axes[] = {i, k, l};
  return SubsetIndex(axes, 3, d);
}
int QuadIndex(int i, int k, int l, int v, int d) {
  const int axes[] = {i, k, l, v};
  return SubsetIndex(axes, 4, d);
}

// Sets are ordered by their number of axes, not by mask value: d = 3 gives 0, 1, 2, 4, 3, 5, 6, 7.
// Needs room for 2^d entries.
void DerivativeSetMasks(int d, int* masks) {
  int q = 0;
  for (int r = 0; r <= d; ++r)
    ForEachSubset(d, r, [&](const int* axes) {
      int mask = 0;
      for (int i = 0; i < r; ++i) mask |= 1 << axes[i];
      masks[q++] = mask;
    });
}

const SparseMatrix* NCubicMatrix2() { return HermiteMatrix(2); }
const SparseMatrix* NCubicMatrix3() { return HermiteMatrix(3); }
const SparseMatrix* NCubicMatrix4() { return HermiteMatrix(4); }
const SparseMatrix* NCubicMatrix5() { return HermiteMatrix(5); }

int MaxAxisSize(const SplineSpace* s) {
  int m = 0;
  for (int k = 0; k < s->ndim; ++k)
    if (s->sizes[At(k)] > m) m = s->sizes[At(k)];
  return m;
}

bool AllocateCubicFields(SplineSpace* s) {
  const int d = s->ndim;
  if (d < 1 || d > kMaxCubicAxes) return false;
  try {
    const size_t n = At(GridPoints(s));
    // With one axis the four slope fields serve as the sub-diagonal, diagonal, super-diagonal and
    // right side, and pairFields[0] receives the second derivatives.
    if (d == 1) {
      s->slopeFields.assign(4, std::vector<double>(n));
      s->pairFields.assign(1, std::vector<double>(n));
      return true;
    }
    s->slopeFields.assign(At(d), std::vector<double>(n));
    s->pairFields.assign(At(Binomial(d, 2)), std::vector<double>(n));
    s->tripleFields.assign(At(Binomial(d, 3)), std::vector<double>(n));
    s->quadFields.assign(At(Binomial(d, 4)), std::vector<double>(n));
    if (d == 5) s->allFields.assign(n, 0.0);
    for (auto* list : {&s->pairs, &s->triples, &s->quads}) list->clear();
    ForEachSubset(d, 2, [&](const int* a) { s->pairs.insert(s->pairs.end(), a, a + 2); });
    ForEachSubset(d, 3, [&](const int* a) { s->triples.insert(s->triples.end(), a, a + 3); });
    ForEachSubset(d, 4, [&](const int* a) { s->quads.insert(s->quads.end(), a, a + 4); });
    // Reserves 4^d coefficients for each grid point, including the last ones on an axis, which
    // begin no cell. A cell's block is thus found directly from the index of its lower corner.
    s->cellBlocks.assign(n << (2 * d), 0.0);
  } catch (const std::exception&) {  // bad_alloc, or a length beyond what a vector holds
    FreeCubicWork(s);
    s->cellBlocks = std::vector<double>();
    return false;
  }
  return true;
}

void FreeCubicWork(SplineSpace* s) {
  // Assigning a new vector gives the memory back, which clear would not do.
  s->slopeFields = std::vector<std::vector<double>>();
  // For one axis this field is the finished spline and must survive.
  if (s->ndim != 1) s->pairFields = std::vector<std::vector<double>>();
  s->tripleFields = std::vector<std::vector<double>>();
  s->quadFields = std::vector<std::vector<double>>();
  s->allFields = std::vector<double>();
}

void CubicSpline1D(SplineSpace* s, const double* slopes) {
  const int n = s->sizes[0];
  if ((s->slopeFields.size() < 4 || s->slopeFields[0].size() < At(n) || s->pairFields.empty() ||
       s->pairFields[0].size() < At(n)) &&
      !AllocateCubicFields(s))
    MemoryError("NCubicSpline");
  double* m = s->pairFields[0].data();
  // The zeros are also the result for the early return below: no curvature, hence a straight line.
  for (int i = 0; i < n; ++i) m[i] = 0;
  const int lower = s->codes[0];
  const int upper = s->codes[1];
  // Constant cyclic data of two points, and two points whose end rows both
  // say M(0) = M(1): the straight line.
  if (n < 2 || (n == 2 && (lower == 3 || (lower == 4 && upper == 4)))) return;
  const double* x = s->axes[0].data();
  const double* y = s->values.data();
  double* sub = s->slopeFields[0].data();
  double* diag = s->slopeFields[1].data();
  double* sup = s->slopeFields[2].data();
  double* rhs = s->slopeFields[3].data();
  auto h = [&](int j) { return x[j + 1] - x[j]; };
  auto delta = [&](int j) { return (y[j + 1] - y[j]) / h(j); };
  // Row i makes the first derivative continuous at x[i]. With x = 0, 1, 2, y = 0, 1, 4 and both
  // end codes 1, it reads 4 M(1) = 6 * (3 - 1), so M(1) = 3.
  for (int i = 1; i < n - 1; ++i) {
    sub[i] = h(i - 1);
    sup[i] = h(i);
    diag[i] = 2 * (h(i - 1) + h(i));
    rhs[i] = 6 * (delta(i) - delta(i - 1));
  }
  // Two cyclic points have returned above, so n >= 3 and x[2], x[n - 3] and delta(n - 3) exist.
  if (lower == 3) {
    diag[0] = diag[n - 1] = 2 * (h(0) + h(n - 2));
    rhs[0] = rhs[n - 1] = 6 * (delta(0) - delta(n - 2));
    sup[0] = h(0);
    sub[n - 1] = h(n - 2);
    sub[0] = 6 * h(n - 2) * (delta(n - 2) - delta(n - 3)) / (x[n - 1] - x[n - 3]);
    sup[n - 1] = 6 * h(0) * (delta(1) - delta(0)) / (x[2] - x[0]);
    modthomas(&n, sub, diag, sup, rhs, m);
    return;
  }
  sub[0] = 0;
  sup[n - 1] = 0;
  // Code 1 sets M(0) = 0, code 4 sets M(0) = M(1), and otherwise the slope at the end is
  // prescribed. The upper end follows the same pattern.
  if (lower == 1) {
    diag[0] = 1, sup[0] = 0, rhs[0] = 0;
  } else if (lower == 4) {
    diag[0] = 1, sup[0] = -1, rhs[0] = 0;
  } else {
    diag[0] = 2 * h(0), sup[0] = h(0), rhs[0] = 6 * (delta(0) - GivenSlope(s, slopes, 0, 0));
  }
  if (upper == 1) {
    diag[n - 1] = 1, sub[n - 1] = 0, rhs[n - 1] = 0;
  } else if (upper == 4) {
    diag[n - 1] = 1, sub[n - 1] = -1, rhs[n - 1] = 0;
  } else {
    diag[n - 1] = 2 * h(n - 2), sub[n - 1] = h(n - 2);
    rhs[n - 1] = 6 * (GivenSlope(s, slopes, 0, 1) - delta(n - 2));
  }
  SolveTridiagonal(&n, sub, diag, sup, rhs, m);
}

void SplineSlopes1D(const double* x, const double* f, double* s, int m, int lower, int upper, double* diag,
                    double* off, double* rhs, double* border, int stride) {
  if (m < 2) {
    // A single point has no chord, so its slope is 0, unless lower is 2 and the caller has already
    // stored the slope in s.
    if (m == 1 && lower != 2) s[0] = 0;
    return;
  }
  upper = UpperCode(lower, upper);
  const long st = stride;
  auto S = [&](int j) -> double& { return s[j * st]; };
  // The unknowns are first derivatives. With a as the inverse width and b as the chord slope over
  // the width, an inner row reads a(i-1) S(i-1) + 2 (a(i-1) + a(i)) S(i) + a(i) S(i+1) = 3 (b(i-1)
  // + b(i)). Both f and s are stepped by stride, while x is contiguous.
  auto a = [&](int j) { return 1 / (x[j + 1] - x[j]); };
  auto b = [&](int j) {
    const double h = x[j + 1] - x[j];
    return (f[(j + 1) * st] - f[j * st]) / (h * h);
  };
  const bool knownLower = lower == 2;
  const bool knownUpper = lower != 3 && upper == 2;
  // With code 4 at both ends the two rows would be the same equation and the system singular; the
  // chord is a solution and is taken directly.
  if (m == 2 && !knownLower && !knownUpper) {
    const double chord = (f[st] - f[0]) / (x[1] - x[0]);
    S(0) = S(1) = chord;
    return;
  }
  if (lower == 3) {
    // The last point repeats the first, so there is one unknown fewer. At i = 0 the interval
    // before wraps to p - 1, the last one.
    const int p = m - 1;
    for (int i = 0; i < p; ++i) {
      const int before = (i + p - 1) % p;
      diag[i] = 2 * (a(before) + a(i));
      off[i] = a(i);
      rhs[i] = 3 * (b(before) + b(i));
    }
    SolveCyclicSymmetricTridiagonal(p, diag, off, rhs, rhs, border);
    for (int i = 0; i < p; ++i) S(i) = rhs[i];
    S(m - 1) = S(0);
    return;
  }
  // A prescribed end slope is no unknown: the system covers lo..hi only. Two points with both
  // slopes given leave p = 0 and nothing to solve.
  const int lo = knownLower ? 1 : 0;
  const int hi = knownUpper ? m - 2 : m - 1;
  const int p = hi - lo + 1;
  if (p <= 0) return;
  for (int i = lo; i <= hi; ++i) {
    const int r = i - lo;
    off[r] = 0;
    if (i == 0) {
      // Code 1 demands zero curvature at the end; any other code reaching this row demands equal
      // curvature at both ends of the interval, which reduces to S(0) + S(1) = twice the chord
      // slope.
      diag[r] = lower == 1 ? 2 * a(0) : a(0);
      rhs[r] = lower == 1 ? 3 * b(0) : 2 * b(0);
      off[r] = a(0);
    } else if (i == m - 1) {
      diag[r] = upper == 1 ? 2 * a(m - 2) : a(m - 2);
      rhs[r] = upper == 1 ? 3 * b(m - 2) : 2 * b(m - 2);
    } else {
      diag[r] = 2 * (a(i - 1) + a(i));
      rhs[r] = 3 * (b(i - 1) + b(i));
      off[r] = a(i);
    }
    // The known neighbour's term moves to the right side, so its slope must already be in s when
    // the function is called.
    if (i - 1 == 0 && knownLower) rhs[r] -= a(0) * S(0);
    if (i + 1 == m - 1 && knownUpper) rhs[r] -= a(m - 2) * S(m - 1);
  }
  SolveSymmetricTridiagonal(p, diag, off, rhs, rhs);
  for (int r = 0; r < p; ++r) S(lo + r) = rhs[r];
}

void AxisSlopeFields(SplineSpace* s, int k, const double* slopes, double* work) {
  const int n = s->sizes[At(k)];
  const long stride = s->strides[At(k)];
  const int lower = s->codes[At(2 * k)];
  const int upper = UpperCode(lower, s->codes[At(2 * k + 1)]);
  // The work area is cut into four parts, each as long as the longest axis, so it must hold 4 *
  // MaxAxisSize values.
  const int size = MaxAxisSize(s);
  double* field = s->slopeFields[At(k)].data();
  const double* x = s->axes[At(k)].data();
  const double lowSlope = GivenSlope(s, slopes, k, 0);
  const double highSlope = GivenSlope(s, slopes, k, 1);
  ForEachLine(s, k, [&](long base) {
    // SplineSlopes1D reads prescribed end slopes from its output array, so they are stored before
    // the call.
    if (lower == 2) field[base] = lowSlope;
    if (lower != 3 && upper == 2) field[base + (n - 1) * stride] = highSlope;
    SplineSlopes1D(x, s->values.data() + base, field + base, n, lower, upper, work, work + size, work + 2 * size,
                   work + 3 * size, static_cast<int>(stride));
  });
}

// Here p is already differentiated along u and q along w, and out receives the derivative along
// both. The first pass computes only the edges of w from q; the second takes them as known end
// slopes and fills everything between from p. Reversing the passes would feed it unset ends.
void MixedSlopes(SplineSpace* s, const double* p, const double* q, double* out, int u, int w, double* work) {
  const int size = MaxAxisSize(s);
  double* diag = work;
  double* off = work + size;
  double* rhs = work + 2 * size;
  double* border = work + 3 * size;
  const int nu = s->sizes[At(u)];
  const int nw = s->sizes[At(w)];
  const long su = s->strides[At(u)];
  const long sw = s->strides[At(w)];
  ForEachLine(s, u, [&](long base) {
    // The position of this line along w; inner lines are left to the second pass. With sizes 4, 5
    // and strides 1, 4, only the bases 0 and 16 are solved.
    const long along = (base / sw) % nw;
    if (along != 0 && along != nw - 1) return;
    SplineSlopes1D(s->axes[At(u)].data(), q + base, out + base, nu, 1, 1, diag, off, rhs, border,
                   static_cast<int>(su));
  });
  ForEachLine(s, w, [&](long base) {
    SplineSlopes1D(s->axes[At(w)].data(), p + base, out + base, nw, 2, 2, diag, off, rhs, border,
                   static_cast<int>(sw));
  });
}

void CornerIndices(const SplineSpace* s, int* corners) {
  const int d = s->ndim;
  for (int c = 0; c < (1 << d); ++c) {
    int offset = 0;
    // Strides 1 and 3 give the corner offsets 0, 1, 3, 4.
    for (int k = 0; k < d; ++k)
      if (c & (1 << k)) offset += s->strides[At(k)];
    corners[c] = offset;
  }
}

void NCubicCellVector(const SplineSpace* s, const int* corners, const double* widths, double* v) {
  const int d = s->ndim;
  const int nc = 1 << d;
  int masks[1 << kMaxCubicAxes];
  DerivativeSetMasks(d, masks);
  for (int q = 0; q < nc; ++q) {
    const double* field = FieldOf(s, masks[q]);
    // The basis works on a cell of unit width, so each differentiation multiplies by the width of
    // its axis; NCubicCellEval divides it out again when it differentiates.
    double scale = 1;
    for (int k = 0; k < d; ++k)
      if (masks[q] & (1 << k)) scale *= widths[k];
    for (int c = 0; c < nc; ++c) v[q * nc + c] = field[corners[c]] * scale;
  }
}

void NCubicCoefficients(SplineSpace* s) {
  const int d = s->ndim;
  const SparseMatrix* a = HermiteMatrix(d);
  if (!a) return;
  const int nc = 1 << d;
  const long blockSize = 1L << (2 * d);
  int offsets[1 << kMaxCubicAxes];
  int corners[1 << kMaxCubicAxes];
  CornerIndices(s, offsets);
  std::vector<double> v = WorkArea(At(blockSize), "NCubicSpline");
  int lower[kMaxCubicAxes] = {};
  double widths[kMaxCubicAxes];
  // An axis of one point has no cells, and lower[k] + 1 would run past its end.
  for (int k = 0; k < d; ++k)
    if (s->sizes[At(k)] < 2) return;
  for (;;) {
    long base = 0;
    for (int k = 0; k < d; ++k) {
      base += static_cast<long>(lower[k]) * s->strides[At(k)];
      widths[k] = s->axes[At(k)][At(lower[k] + 1)] - s->axes[At(k)][At(lower[k])];
    }
    for (int c = 0; c < nc; ++c) corners[c] = static_cast<int>(base) + offsets[c];
    NCubicCellVector(s, corners, widths, v.data());
    SparseMatrixVectorProduct(a, v.data(), s->cellBlocks.data() + base * blockSize);
    // Counts through the cells like an odometer, first axis fastest. An axis of 3 points has 2
    // cells, so its index wraps on reaching 2; when the last axis wraps, all cells are done.
    int k = 0;
    while (k < d && ++lower[k] == s->sizes[At(k)] - 1) lower[k++] = 0;
    if (k == d) return;
  }
}

// The order is fixed: each mixed derivative is computed from fields with one axis fewer, and the
// coefficients need the full set.
void NCubicSpline(SplineSpace* s, const double* slopes) {
  const int d = s->ndim;
  if (d < 2 || d > kMaxCubicAxes) return;
  const size_t points = At(GridPoints(s));
  // Fields that already have the right sizes are reused, so a repeated call on the same grid
  // allocates only its work areas.
  if ((s->slopeFields.size() != At(d) || s->slopeFields[0].size() != points ||
       s->cellBlocks.size() != (points << (2 * d))) &&
      !AllocateCubicFields(s))
    MemoryError("NCubicSpline");
  std::vector<double> work = WorkArea(4 * At(MaxAxisSize(s)), "NCubicSpline");
  for (int k = 0; k < d; ++k) AxisSlopeFields(s, k, slopes, work.data());
  ForEachSubset(d, 2, [&](const int* a) {
    MixedSlopes(s, s->slopeFields[At(a[0])].data(), s->slopeFields[At(a[1])].data(),
                s->pairFields[At(PairIndex(a[0], a[1], d))].data(), a[0], a[1], work.data());
  });
  // The two pairs share a[0], so its derivative is treated as the table and mixed along a[1] and
  // a[2]. The subsets of four keep their first two axes fixed in the same way.
  ForEachSubset(d, 3, [&](const int* a) {
    MixedSlopes(s, FieldOf(s, (1 << a[0]) | (1 << a[1])), FieldOf(s, (1 << a[0]) | (1 << a[2])),
                FieldOf(s, (1 << a[0]) | (1 << a[1]) | (1 << a[2])), a[1], a[2], work.data());
  });
  ForEachSubset(d, 4, [&](const int* a) {
    const int head = (1 << a[0]) | (1 << a[1]);
    MixedSlopes(s, FieldOf(s, head | (1 << a[2])), FieldOf(s, head | (1 << a[3])),
                FieldOf(s, head | (1 << a[2]) | (1 << a[3])), a[2], a[3], work.data());
  });
  // Mask 15 is axes 0 to 3 and 7 | 16 is axes 0, 1, 2 and 4; mixing them along axes 3 and 4 gives
  // the derivative along all five.
  if (d == 5) MixedSlopes(s, FieldOf(s, 15), FieldOf(s, 7 | 16), s->allFields.data(), 3, 4, work.data());
  work = std::vector<double>();
  NCubicCoefficients(s);
}

