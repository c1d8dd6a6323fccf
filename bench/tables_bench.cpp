// Table lookups and splines: bisection against hunting from a kept
// interval, the linear interpolations, cubic creation on 2-D and 3-D grids,
// the evaluation of one cell polynomial, and spline values, gradients and
// second derivatives with the coordinate creeping or jumping at random.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tables/getint.h"
#include "tables/linter.h"
#include "tables/ncubic.h"
#include "tables/splines.h"
#include "tables/splinespace.h"
#include "tables/splinit.h"

namespace {

struct Lcg {
  uint64_t state = 12345;
  double Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

std::vector<double> Axis(int n) {
  std::vector<double> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = i + 0.3 * std::sin(i);
  return x;
}

// Coordinates creeping by a tenth of a cell, or jumping at random.
std::vector<double> Path(int n, bool jump) {
  std::vector<double> t(4096);
  Lcg rng;
  double c = 0;
  for (double& v : t) {
    if (jump) {
      v = rng.Next() * (n - 1);
    } else {
      c += 0.1;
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
    SplineSpace s = Grid(d, n);
    NCubicSpline(&s, nullptr);
    benchmark::DoNotOptimize(s.cellBlocks.data());
  }
}

void BM_NCubicValue(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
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

// A spline over d axes of n points; kind 'l' linear, 's' cubic.
int MakeSpline(char kind, int d, int n) {
  std::vector<int> sizes(static_cast<size_t>(d), n), codes(static_cast<size_t>(2 * d), 1),
      ext(static_cast<size_t>(2 * d), 2);
  const std::vector<double> axis = Axis(n);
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

// Modes: 0 value, 1 gradient, 2 packed second derivatives.
template <char kind>
void BM_SplineEval(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const bool jump = state.range(2) != 0;
  const int n = d <= 3 ? 20 : 5;
  const int index = MakeSpline(kind, d, n);
  std::vector<std::vector<double>> paths;
  for (int k = 0; k < d; ++k) paths.push_back(Path(n, jump || k > 0));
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

}  // namespace

BENCHMARK_TEMPLATE(BM_SplineEval, 'l')->Apply([](benchmark::internal::Benchmark* b) { SplineArgs(b, false); });
BENCHMARK_TEMPLATE(BM_SplineEval, 's')->Apply([](benchmark::internal::Benchmark* b) { SplineArgs(b, true); });
BENCHMARK(BM_FindInterval)->Apply(SearchArgs);
BENCHMARK(BM_HuntInterval)->Apply(SearchArgs);
BENCHMARK(BM_LinearInterp1D)->Arg(0)->Arg(1)->ArgName("jump");
BENCHMARK(BM_LinearInterp2D)->Arg(0)->Arg(1)->ArgName("jump");
BENCHMARK(BM_NCubicSpline)->Args({2, 200})->Args({3, 40})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NCubicValue)->DenseRange(1, 5);

BENCHMARK_MAIN();
