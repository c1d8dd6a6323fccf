// Table lookups and splines: bisection against hunting from a kept
// interval, the linear interpolations, cubic creation on 2-D and 3-D grids,
// the evaluation of one cell polynomial, spline values, gradients and
// second derivatives with the coordinate creeping or jumping at random, and
// spline evaluations beside a bare loop of the same points (BM_SplineVsFloor:
// its counters spline_ns, floor_ns and their ratio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "tables/getint.h"
#include "tables/linter.h"
#include "tables/ncubic.h"
#include "tables/splines.h"
#include "tables/splinespace.h"
#include "tables/splinit.h"

namespace {

// Starts from a fixed seed, so each new generator repeats the same sequence and runs stay
// comparable.
struct Lcg {
  uint64_t state = 12345;
  double Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits over 2^53: exact in a double and in [0, 1), never 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// Uneven but strictly ascending: neighbouring sines differ by less than 0.96, so gaps stay between
// 0.71 and 1.29. The first knots are 0 and 1.252.
std::vector<double> Axis(int n) {
  std::vector<double> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = i + 0.3 * std::sin(i);
  return x;
}

// Coordinates creeping by a tenth of a cell, or jumping at random.
std::vector<double> Path(int n, bool jump) {
  // A power of two, so that callers wrap their index with & 4095.
  std::vector<double> t(4096);
  Lcg rng;
  double c = 0;
  for (double& v : t) {
    if (jump) {
      // Spans 0 to n - 1, which is not quite the axis: for n = 5 the last knot is 3.773, so some
      // points can fall beyond it.
      v = rng.Next() * (n - 1);
    } else {
      c += 0.1;
      // Starts over past the end. 4096 steps cover a length of about 410, so with 1000 points or
      // more the path never gets there; with 10 it restarts after about 90 steps.
      if (c > n - 1) c = 0;
      v = c;
    }
  }
  return t;
}

void BM_FindInterval(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> x = Axis(n), t = Path(n, state.range(1) != 0);
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindInterval(&t[k], x.data(), &n));
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HuntInterval(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> x = Axis(n), t = Path(n, state.range(1) != 0);
  size_t k = 0;
  // Lives across iterations, so each search starts from the interval of the one before: near for a
  // creeping path, mostly useless for a jumping one.
  int kept = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HuntInterval(&t[k], x.data(), &n, &kept));
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

void SearchArgs(benchmark::internal::Benchmark* b) {
  for (int n : {10, 1000, 1000000})
    for (int jump : {0, 1}) b->Args({n, jump});
  b->ArgNames({"points", "jump"});
}

void BM_LinearInterp1D(benchmark::State& state) {
  const int n = 1000, ext = 1;
  const std::vector<double> x = Axis(n), t = Path(n, state.range(0) != 0);
  std::vector<double> y(x.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = std::cos(x[i]);
  size_t k = 0;
  int kept = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LinearInterp1D(&t[k], x.data(), y.data(), &n, &kept, &ext));
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LinearInterp2D(benchmark::State& state) {
  const int n = 100, ext = 1;
  // The first coordinate follows the argument while the second jumps in both cases, so even the
  // creeping case pays for a search on one axis.
  const std::vector<double> x = Axis(n), u = Path(n, state.range(0) != 0), v = Path(n, true);
  std::vector<double> z(static_cast<size_t>(n * n));
  for (size_t i = 0; i < z.size(); ++i) z[i] = std::sin(0.01 * static_cast<double>(i));
  size_t k = 0;
  int ix = 0, iy = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LinearInterp2D(&u[k], &v[k], &n, x.data(), &n, x.data(), z.data(), &ix, &iy, &ext));
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

// The first axis varies fastest: for d = 3, n = 40 the strides are 1, 40 and 1600 and stride ends
// as 64000, the number of grid values. codes takes two entries per axis.
SplineSpace Grid(int d, int n) {
  SplineSpace s;
  s.kind = 2;
  s.ndim = s.ndimGiven = d;
  int stride = 1;
  for (int k = 0; k < d; ++k) {
    s.sizes.push_back(n);
    s.strides.push_back(stride);
    s.axisOrder.push_back(k);
    s.axes.push_back(Axis(n));
    s.codes.push_back(1);
    s.codes.push_back(1);
    stride *= n;
  }
  s.values.resize(static_cast<size_t>(stride));
  for (size_t i = 0; i < s.values.size(); ++i) s.values[i] = std::sin(0.37 * static_cast<double>(i));
  return s;
}

void BM_NCubicSpline(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  for (auto _ : state) {
    // Rebuilt each time because the creation writes its result into s; filling the grid is
    // therefore part of the time.
    SplineSpace s = Grid(d, n);
    NCubicSpline(&s, nullptr);
    benchmark::DoNotOptimize(s.cellBlocks.data());
  }
}

void BM_NCubicValue(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  // 4^d coefficients, four per axis: 4 for d = 1, 1024 for d = 5.
  std::vector<double> block(static_cast<size_t>(1) << (2 * d));
  Lcg rng;
  for (double& c : block) c = rng.Next();
  double t[5] = {0.3, 0.6, 0.2, 0.9, 0.5};
  const double w[5] = {1, 1, 1, 1, 1};
  for (auto _ : state) {
    t[0] = rng.Next();
    benchmark::DoNotOptimize(NCubicValue(t, w, block.data(), d, 1 << (2 * (d - 1))));
  }
  state.SetItemsProcessed(state.iterations());
}

// A spline over d copies of an axis; kind 'l' linear, 's' cubic.
int MakeSplineOn(char kind, int d, const std::vector<double>& axis) {
  const int n = static_cast<int>(axis.size());
  std::vector<int> sizes(static_cast<size_t>(d), n), codes(static_cast<size_t>(2 * d), 1),
      ext(static_cast<size_t>(2 * d), 2);
  std::vector<const double*> axes(static_cast<size_t>(d), axis.data());
  size_t points = 1;
  for (int k = 0; k < d; ++k) points *= static_cast<size_t>(n);
  std::vector<double> table(points);
  for (size_t i = 0; i < points; ++i) table[i] = std::sin(0.37 * static_cast<double>(i));
  std::vector<double> slopes(static_cast<size_t>(2 * d), 0.0);
  const int disc = 1;
  if (kind == 'l') return lsplinitnd(&d, sizes.data(), axes.data(), table.data(), codes.data(), &disc);
  return splinitnd(&d, sizes.data(), axes.data(), table.data(), codes.data(), slopes.data(), ext.data(), &disc);
}

int MakeSpline(char kind, int d, int n) { return MakeSplineOn(kind, d, Axis(n)); }

// Modes: 0 value, 1 gradient, 2 packed second derivatives.
template <char kind>
void BM_SplineEval(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const bool jump = state.range(2) != 0;
  // Fewer knots beyond three axes keep the table small: 5^5 = 3125 points, against 3.2 million
  // with 20.
  const int n = d <= 3 ? 20 : 5;
  const int index = MakeSpline(kind, d, n);
  std::vector<std::vector<double>> paths;
  for (int k = 0; k < d; ++k) paths.push_back(Path(n, jump || k > 0));
  // 36 is room for the packed second derivatives of 8 axes (8 * 9 / 2); the largest case, 5 axes,
  // needs 15.
  double x[8] = {}, out[36] = {};
  size_t step = 0;
  for (auto _ : state) {
    for (int k = 0; k < d; ++k) x[k] = paths[static_cast<size_t>(k)][step];
    if (mode == 0) spleval(&index, x, out);
    else if (mode == 1) splevalalld(&index, x, out);
    else splevalalld2(&index, x, out);
    benchmark::DoNotOptimize(out[0]);
    step = (step + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
  splfree(&index);
}

void SplineArgs(benchmark::internal::Benchmark* b, bool cubic) {
  for (int d : {1, 2, 3, 5}) {
    if (d == 5 && !cubic) continue;
    for (int mode : {0, 1, 2})
      for (int jump : {0, 1}) b->Args({d, mode, jump});
  }
  b->ArgNames({"axes", "mode", "jump"});
}

// --- Spline evaluation against a bare loop --------------------------------
// Each case times the spline's entry points in batches and, between them,
// the same points through a bare loop: per axis std::upper_bound on the
// knots, then the polynomial of that cell, read from the spline's own data
// with the same arithmetic. Both come from one run, so a drift of the
// machine's speed cancels in the ratio. Unlocked, the two must agree bit
// for bit (the mismatch counter); locked (call flag 1) the kept cells stay.

constexpr size_t kPoints = size_t{1} << 14;  // a power of 2
// Divides kPoints, so a batch never runs past the last point: the 64 batches end at 16384.
constexpr size_t kBatch = 256;

enum Calls { kValueCall, kThreeCalls };

struct FloorCase {
  char kind;  // 's' cubic, 'l' linear
  int d;
  int n;        // knots per axis
  bool sorted;  // points ascending along the first axis
  Calls calls;
};

// Random points inside the axes' range, d per point.
std::vector<double> RangePoints(const std::vector<double>& axis, int d, bool sorted) {
  Lcg rng;
  const double lo = axis.front(), span = axis.back() - axis.front();
  std::vector<double> p(kPoints * static_cast<size_t>(d));
  for (double& v : p) v = lo + span * rng.Next();
  // Sorts the first coordinates alone and leaves the others where they were, so the search is
  // orderly on one axis only.
  if (sorted) {
    std::vector<double> first(kPoints);
    for (size_t i = 0; i < kPoints; ++i) first[i] = p[i * static_cast<size_t>(d)];
    std::sort(first.begin(), first.end());
    for (size_t i = 0; i < kPoints; ++i) p[i * static_cast<size_t>(d)] = first[i];
  }
  return p;
}

// The cell of t, 0..n-2, by the standard library's search.
inline int FloorCell(const std::vector<double>& x, double t) {
  // upper_bound finds the first knot above t, so a point on a knot belongs to the cell that starts
  // there. With 6 knots, t at the last knot gives 5, cut to 4; t below the first gives -1, raised
  // to 0.
  const int k = static_cast<int>(std::upper_bound(x.begin(), x.end(), t) - x.begin()) - 1;
  return std::min(std::max(k, 0), static_cast<int>(x.size()) - 2);
}

// 1-D cubic in second-derivative form: value, slope, second derivative.
struct FloorCubic1D {
  const std::vector<double>& x;
  const double* y;
  const double* m;
  void Eval(double t, Calls calls, double* r) const {
    const int k = FloorCell(x, t);
    const double x0 = x[static_cast<size_t>(k)], x1 = x[static_cast<size_t>(k) + 1];
    const double y0 = y[k], y1 = y[k + 1], m0 = m[k], m1 = m[k + 1];
    const double h = x1 - x0;
    const double a = (x1 - t) / h;
    const double b = (t - x0) / h;
    // At t = x0, a = 1 and b = 0 leave y0. The order of operations has to stay as it is, because
    // the unlocked comparison is bit for bit.
    r[0] = a * y0 + b * y1 + h * h * a * (a * a - 1) * m0 / 6 + h * h * b * (b * b - 1) * m1 / 6;
    if (calls == kValueCall) return;
    r[1] = (y1 - y0) / h - h * (3 * a * a - 1) * m0 / 6 + h * (3 * b * b - 1) * m1 / 6;
    r[2] = ((x1 - t) * m0 + (t - x0) * m1) / h;
  }
};

// N-D cubic: nested Horner over the cell's 4^d coefficients, first axis
// innermost.
template <int D>
struct FloorCubicND {
  const std::vector<double>& x;
  const double* blocks;
  int n;
  double Eval(const double* t) const {
    double u[D];
    int flat = 0;
    // Going from the last axis down builds k0 + n * (k1 + ...): cell (3, 5) with n = 20 gives 5,
    // then 5 * 20 + 3 = 103. The stride is n although an axis has n - 1 cells.
    for (int q = D - 1; q >= 0; --q) {
      const int k = FloorCell(x, t[q]);
      u[q] = (t[q] - x[static_cast<size_t>(k)]) / (x[static_cast<size_t>(k) + 1] - x[static_cast<size_t>(k)]);
      flat = flat * n + k;
    }
    const double* v = blocks + (static_cast<size_t>(flat) << (2 * D));
    double level[1 << (2 * (D - 1))];
    int groups = 1 << (2 * (D - 1));
    // Each pass folds groups of four into one value: 16, 4, then 1 group for D = 3. From the
    // second pass on it reads and writes level in place, which works because entry i is written
    // after entries 4i to 4i + 3 are read, and the unread groups lie higher.
    for (int q = 0; q < D; ++q, groups /= 4) {
      for (int i = 0; i < groups; ++i, v += 4) level[i] = v[0] + u[q] * (v[1] + u[q] * (v[2] + u[q] * v[3]));
      v = level;
    }
    return level[0];
  }
};

// N-D multilinear: the cell's 2^d corners reduced axis by axis.
template <int D>
struct FloorLinearND {
  const std::vector<double>& x;
  const double* table;
  int n;
  double Eval(const double* t) const {
    int k[D];
    int base = 0, stride = 1, strides[D];
    for (int q = 0; q < D; ++q) {
      k[q] = FloorCell(x, t[q]);
      strides[q] = stride;
      base += k[q] * stride;
      stride *= n;
    }
    double w[1 << D];
    // Bit q of c picks the upper knot on axis q. For D = 2, n = 20, cell (3, 5), base is 103 and c
    // = 2 reads table[123].
    for (int c = 0; c < (1 << D); ++c) {
      int offset = base;
      for (int q = 0; q < D; ++q)
        if (c & (1 << q)) offset += strides[q];
      w[c] = table[offset];
    }
    for (int q = 0; q < D; ++q) {
      const double lo = x[static_cast<size_t>(k[q])], hi = x[static_cast<size_t>(k[q]) + 1];
      // Neighbours w[2i] and w[2i + 1] differ in the axis now being reduced, and the results fill
      // the lower half, so the next axis finds its pairs adjacent again.
      for (int i = 0; i < (1 << (D - 1 - q)); ++i) {
        const double a = w[2 * i], b = w[2 * i + 1];
        // Equal corners return exactly, free of rounding. Otherwise lo = 0, hi = 1, t = 0.25, a =
        // 2, b = 4 gives (-1 - 1.5) / -1 = 2.5.
        w[i] = a == b ? a : (b * (lo - t[q]) - a * (hi - t[q])) / (lo - hi);
      }
    }
    return w[0];
  }
};

// Times batches of spline(i, r) against floor(i, r) over the point indices.
template <class Spline, class Floor>
void TimeAgainstFloor(benchmark::State& state, int results, bool check, Spline spline, Floor floor) {
  using Clock = std::chrono::steady_clock;
  double splineSeconds = 0, floorSeconds = 0, mismatches = 0, sink = 0;
  size_t at = 0;
  for (auto _ : state) {
    double r[3] = {}, f[3] = {};
    const auto t0 = Clock::now();
    for (size_t i = at; i < at + kBatch; ++i) {
      spline(i, r);
      sink += r[0];
    }
    const auto t1 = Clock::now();
    for (size_t i = at; i < at + kBatch; ++i) {
      floor(i, f);
      sink += f[0];
    }
    const auto t2 = Clock::now();
    // Outside both timed stretches, four points per batch. memcmp compares bits, so 0.0 against
    // -0.0 counts as a mismatch.
    if (check)
      for (size_t i = at; i < at + 4; ++i) {
        spline(i, r);
        floor(i, f);
        mismatches += std::memcmp(r, f, sizeof(double) * static_cast<size_t>(results)) != 0;
      }
    const double s = std::chrono::duration<double>(t1 - t0).count();
    // Only the spline's share becomes the iteration time, which takes effect through UseManualTime
    // in LockedArg.
    state.SetIterationTime(s);
    splineSeconds += s;
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    at = (at + kBatch) & (kPoints - 1);
  }
  benchmark::DoNotOptimize(sink);
  // Points, not calls: in the three-call cases one evaluation covers value, slope and second
  // derivative. The four checked points are not counted.
  const double evaluations = static_cast<double>(state.iterations() * kBatch);
  state.counters["spline_ns"] = 1e9 * splineSeconds / evaluations;
  state.counters["floor_ns"] = 1e9 * floorSeconds / evaluations;
  state.counters["ratio"] = splineSeconds / floorSeconds;
  state.counters["mismatches"] = mismatches;
}

int Silent(FILE*, const char*, va_list) { return 0; }

// A current system whose evaluations carry the given call flag.
struct FlaggedSystem {
  GlobalSystem* system;
  // The comma expression installs the silent hook before InitGlobalSystem runs, so that any
  // message it prints is dropped too.
  explicit FlaggedSystem(int flag) : system((InstallPrintHook(&Silent), InitGlobalSystem(1, 1, 1, 0))) {
    SetGlobalSystem(system);
    SetDisconFlags(&flag);
  }
  ~FlaggedSystem() {
    // The at-end work runs while the system is still current; the pointer is cleared before the
    // system is freed.
    KivcallAtEnd(0);
    FreeAtEndRecord();
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(system);
  }
};

template <int D>
void SplineVsFloorND(benchmark::State& state, const FloorCase& c, bool locked) {
  const std::vector<double> axis = Axis(c.n);
  const int index = MakeSplineOn(c.kind, D, axis);
  // Points into the spline's own data, which the bare loop reads, so splfree must wait until the
  // timing is done.
  const SplineSpace* s = GetSplineSpace(index);
  const std::vector<double> p = RangePoints(axis, D, c.sorted);
  // A first evaluation at the first point sets the kept cells.
  double out = 0;
  spleval(&index, p.data(), &out);
  // Set after the first evaluation, which ran under kDisconInit. Once locked, the spline keeps
  // that first cell for all points while the bare loop searches, so results can differ and the
  // check is off.
  const int flag = locked ? kDisconNormal : kDisconInit;
  SetDisconFlags(&flag);
  auto spline = [&](size_t i, double* r) { spleval(&index, &p[i * D], r); };
  if (c.kind == 's') {
    const FloorCubicND<D> f{axis, s->cellBlocks.data(), c.n};
    TimeAgainstFloor(state, 1, !locked, spline, [&](size_t i, double* r) { r[0] = f.Eval(&p[i * D]); });
  } else {
    const FloorLinearND<D> f{axis, s->values.data(), c.n};
    TimeAgainstFloor(state, 1, !locked, spline, [&](size_t i, double* r) { r[0] = f.Eval(&p[i * D]); });
  }
  splfree(&index);
}

void BM_SplineVsFloor(benchmark::State& state, FloorCase c) {
  const bool locked = state.range(0) != 0;
  // Declared before the splines are made, and so destroyed after they are freed.
  FlaggedSystem system(kDisconInit);
  // The bare loops need D at compile time. Any other d falls through to the 1-D cubic below,
  // whatever c.kind says; the 1-D cases registered here are all cubic.
  if (c.d == 2) return SplineVsFloorND<2>(state, c, locked);
  if (c.d == 3) return SplineVsFloorND<3>(state, c, locked);
  if (c.d == 4) return SplineVsFloorND<4>(state, c, locked);
  const std::vector<double> axis = Axis(c.n);
  const int index = MakeSplineOn('s', 1, axis);
  const SplineSpace* s = GetSplineSpace(index);
  const std::vector<double> p = RangePoints(axis, 1, c.sorted);
  double out = 0;
  spleval(&index, p.data(), &out);
  const int flag = locked ? kDisconNormal : kDisconInit;
  SetDisconFlags(&flag);
  const FloorCubic1D f{axis, s->values.data(), s->pairFields[0].data()};
  // Axis numbers count from 1; naming axis 1 twice asks for the second derivative along it.
  const int one = 1, twice[] = {1, 1};
  const Calls calls = c.calls;
  TimeAgainstFloor(
      state, calls == kValueCall ? 1 : 3, !locked,
      [&](size_t i, double* r) {
        spleval(&index, &p[i], r);
        if (calls == kValueCall) return;
        splevald(&index, &one, &p[i], r + 1);
        splevald2(&index, twice, &p[i], r + 2);
      },
      [&](size_t i, double* r) { f.Eval(p[i], calls, r); });
  splfree(&index);
}

void LockedArg(benchmark::internal::Benchmark* b) {
  b->ArgName("locked")->Arg(0)->Arg(1)->UseManualTime();
}

}  // namespace

// Apply passes just the benchmark, so a lambda supplies the cubic flag; false leaves out the
// five-axis cases.
BENCHMARK_TEMPLATE(BM_SplineEval, 'l')->Apply([](benchmark::internal::Benchmark* b) { SplineArgs(b, false); });
BENCHMARK_TEMPLATE(BM_SplineEval, 's')->Apply([](benchmark::internal::Benchmark* b) { SplineArgs(b, true); });
BENCHMARK(BM_FindInterval)->Apply(SearchArgs);
BENCHMARK(BM_HuntInterval)->Apply(SearchArgs);
BENCHMARK(BM_LinearInterp1D)->Arg(0)->Arg(1)->ArgName("jump");
BENCHMARK(BM_LinearInterp2D)->Arg(0)->Arg(1)->ArgName("jump");
BENCHMARK(BM_NCubicSpline)->Args({2, 200})->Args({3, 40})->Unit(benchmark::kMillisecond);
// Five is the limit: t and w in BM_NCubicValue hold five entries.
BENCHMARK(BM_NCubicValue)->DenseRange(1, 5);
BENCHMARK_CAPTURE(BM_SplineVsFloor, cubic1d_knots6_value, FloorCase{'s', 1, 6, false, kValueCall})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, cubic1d_knots6_three, FloorCase{'s', 1, 6, false, kThreeCalls})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, cubic1d_knots6_sorted, FloorCase{'s', 1, 6, true, kValueCall})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, cubic1d_knots10000_value, FloorCase{'s', 1, 10000, false, kValueCall})
    ->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, cubic2d_knots20_value, FloorCase{'s', 2, 20, false, kValueCall})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, cubic3d_knots10_value, FloorCase{'s', 3, 10, false, kValueCall})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, linear2d_knots20_value, FloorCase{'l', 2, 20, false, kValueCall})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, linear3d_knots10_value, FloorCase{'l', 3, 10, false, kValueCall})->Apply(LockedArg);
BENCHMARK_CAPTURE(BM_SplineVsFloor, linear4d_knots6_value, FloorCase{'l', 4, 6, false, kValueCall})->Apply(LockedArg);

BENCHMARK_MAIN();
