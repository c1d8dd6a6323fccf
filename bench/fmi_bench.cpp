// Communication steps through the FMI interface of the packed archive, as a
// host makes them: 10 s of model time in steps of 0.001, with a stop time of
// 10 and with none. Reported per step over the whole run, over its first and
// its last second, and against the same host loop on a one-state
// explicit-Euler slave (the goal: at most 25 times its step). Also the cost
// of one instantiate-to-free cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "host/fmuhost.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSteps = 10000;  // 10 s in steps of 0.001
constexpr int kSecond = 1000;

std::unique_ptr<fmihost::Fmu> Loaded(const char* path) {
  std::string error;
  auto f = fmihost::Fmu::Open(path, error);
  if (!f) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, error.c_str());
    std::abort();
  }
  return f;
}
// KIV_BENCH_FMU names another archive of the model to measure (an earlier
// build, for a before-and-after comparison).
fmihost::Fmu& Vorn() {
  static const std::unique_ptr<fmihost::Fmu> fmu =
      Loaded(std::getenv("KIV_BENCH_FMU") ? std::getenv("KIV_BENCH_FMU") : KIV_FMU_PATH);
  return *fmu;
}
fmihost::Fmu& Euler() {
  static const std::unique_ptr<fmihost::Fmu> fmu = Loaded(KIV_EULER_FMU_PATH);
  return *fmu;
}

fmi2Component Start(fmihost::Fmu& fmu, bool stopDefined, double stop) {
  const std::string resources = fmu.resourceLocation();
  fmi2Component c = fmu.fmi().Instantiate("bench", fmi2CoSimulation, fmu.description().guid.c_str(),
                                          resources.c_str(), fmu.callbacks(), fmi2False, fmi2False);
  fmu.fmi().SetupExperiment(c, fmi2False, 0, 0, stopDefined ? fmi2True : fmi2False, stop);
  fmu.fmi().EnterInitializationMode(c);
  fmu.fmi().ExitInitializationMode(c);
  return c;
}

void Stop(fmihost::Fmu& fmu, fmi2Component c) {
  fmu.fmi().Terminate(c);
  fmu.fmi().FreeInstance(c);
  fmu.log().clear();
}

// Seconds spent on the whole run, its first and its last second of model
// time: the host's loop of a step and a read of the output.
struct RunTimes {
  double whole = 0, first = 0, last = 0;
};

RunTimes Steps(fmihost::Fmu& fmu, fmi2Component c, fmi2ValueReference output) {
  RunTimes r;
  Clock::time_point begin = Clock::now(), mark = begin;
  for (int k = 0; k < kSteps; ++k) {
    if (k == kSteps - kSecond) mark = Clock::now();
    const double t = k * 0.001;
    fmu.fmi().DoStep(c, t, (k + 1) * 0.001 - t, fmi2True);
    double v;
    fmu.fmi().GetReal(c, &output, 1, &v);
    benchmark::DoNotOptimize(v);
    if (k + 1 == kSecond) r.first = std::chrono::duration<double>(Clock::now() - begin).count();
  }
  const Clock::time_point end = Clock::now();
  r.last = std::chrono::duration<double>(end - mark).count();
  r.whole = std::chrono::duration<double>(end - begin).count();
  return r;
}

// The Euler slave's step in this host: the best of a few runs.
double EulerStepSeconds() {
  static const double best = [] {
    double b = std::numeric_limits<double>::max();
    for (int i = 0; i < 20; ++i) {
      fmi2Component c = Start(Euler(), true, 10.0);
      b = std::min(b, Steps(Euler(), c, 0).whole / kSteps);
      Stop(Euler(), c);
    }
    return b;
  }();
  return best;
}

void Report(benchmark::State& state, const RunTimes& sum, int runs, bool withRatio) {
  const double n = static_cast<double>(runs);
  state.counters["us/step"] = 1e6 * sum.whole / (n * kSteps);
  state.counters["us/step 1st s"] = 1e6 * sum.first / (n * kSecond);
  state.counters["us/step last s"] = 1e6 * sum.last / (n * kSecond);
  if (withRatio) state.counters["x Euler"] = sum.whole / (n * kSteps) / EulerStepSeconds();
}

void BM_CommunicationSteps(benchmark::State& state) {
  const bool stopDefined = state.range(0) != 0;
  fmihost::Fmu& fmu = Vorn();
  EulerStepSeconds();
  RunTimes sum;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fmi2Component c = Start(fmu, stopDefined, 10.0);
    state.ResumeTiming();
    const RunTimes r = Steps(fmu, c, 2u << 27);
    state.PauseTiming();
    sum.whole += r.whole, sum.first += r.first, sum.last += r.last;
    ++runs;
    Stop(fmu, c);
    state.ResumeTiming();
  }
  Report(state, sum, runs, true);
  state.SetLabel(stopDefined ? "stop time 10" : "no stop time");
}
BENCHMARK(BM_CommunicationSteps)->ArgName("stop")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_EulerCommunicationSteps(benchmark::State& state) {
  fmihost::Fmu& fmu = Euler();
  RunTimes sum;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fmi2Component c = Start(fmu, true, 10.0);
    state.ResumeTiming();
    const RunTimes r = Steps(fmu, c, 0);
    state.PauseTiming();
    sum.whole += r.whole, sum.first += r.first, sum.last += r.last;
    ++runs;
    Stop(fmu, c);
    state.ResumeTiming();
  }
  Report(state, sum, runs, false);
}
BENCHMARK(BM_EulerCommunicationSteps)->Unit(benchmark::kMillisecond);

void BM_InstantiateToFree(benchmark::State& state) {
  fmihost::Fmu& fmu = Vorn();
  for (auto _ : state) {
    fmi2Component c = Start(fmu, true, 1.0);
    Stop(fmu, c);
  }
}
BENCHMARK(BM_InstantiateToFree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
