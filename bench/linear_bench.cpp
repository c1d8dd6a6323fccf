// The automatic linear analysis: the cost of one job (linearisation by
// differences and eigenvalues) of a tridiagonal linear model of n states,
// and the heap held after 10^4 jobs with and without eigenvalue output
// (the footer keeps eigenvalues only when it lists them).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "solvers/linear/autola.h"

namespace {

int Silent(FILE*, const char*, va_list) { return 0; }

int g_n = 0;

// y_i' = -2 y_i + y_(i-1) + 0.5 y_(i+1)
void Tridiagonal(GlobalSystem*, double* yp, double* y, double, int*) {
  for (int i = 0; i < g_n; ++i)
    yp[i] = -2 * y[i] + (i > 0 ? y[i - 1] : 0) + (i + 1 < g_n ? 0.5 * y[i + 1] : 0);
}

struct Setup {
  GlobalSystem* system;
  std::vector<double> y;
  explicit Setup(int n, int eigenvalueOutput) : y(static_cast<size_t>(n)) {
    InstallPrintHook(&Silent);
    g_n = n;
    system = InitGlobalSystem(n, 1, n, 0);
    SetGlobalSystem(system);
    system->evaluate = &Tridiagonal;
    for (int i = 0; i < n; ++i) y[static_cast<size_t>(i)] = std::sin(i);
    LASetParam(1, eigenvalueOutput, 0);
    ALA_Init(0, 1e9);
  }
  ~Setup() {
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(system);
    InstallPrintHook(&DefaultPrintHook);
  }
};

void BM_AnalysisJob(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup s(n, 0);
  double t = 0;
  for (auto _ : state) {
    ALA_DoJob(2, s.system, n, t, s.y.data(), nullptr);
    ALA_WriteEvents();
    s.system->linearAnalysis->jobs.clear();
    t += 1;
  }
}
BENCHMARK(BM_AnalysisJob)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_HeapAfterJobs(benchmark::State& state) {
  const int eigenvalueOutput = static_cast<int>(state.range(0));
  constexpr int n = 10;
  constexpr int jobs = 10000;
  double held = 0;
  for (auto _ : state) {
    Setup s(n, eigenvalueOutput);
    const size_t before = mallinfo2().uordblks;
    for (int k = 0; k < jobs; ++k) {
      ALA_DoJob(2, s.system, n, k, s.y.data(), nullptr);
      ALA_WriteEvents();
    }
    held = static_cast<double>(mallinfo2().uordblks - before);
    s.system->linearAnalysis->jobs.clear();
  }
  state.counters["bytes_held"] = held;
  state.counters["bytes_per_job"] = held / jobs;
}
BENCHMARK(BM_HeapAfterJobs)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
