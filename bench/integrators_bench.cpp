// LSODA through its co-simulation driver on standard problems: a nonstiff
// oscillator, Robertson's stiff kinetics to 4e10 and van der Pol with
// mu = 1000. Each iteration builds the system, starts the run and advances
// it in communication steps; the counters report steps, model evaluations
// and Jacobians per run and the time per step. Beside them DASSL on the same
// stiff problems written as residuals (Robertson with its conservation law
// as an algebraic row), with its error-test and convergence failures.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/discon.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/timeevents.h"
#include "solvers/dassl/ddassl.h"
#include "solvers/linalg/sparse.h"
#include "solvers/lsoda/cosimintegrate.h"

namespace {

int Silent(FILE*, const char*, va_list) { return 0; }

// y0 has room for three states, so n must not exceed 3; the two-state problems leave the last
// entry unused.
struct Problem {
  int n;
  double y0[3];
  double finalTime;
  double interval;  // communication interval
  double tolerance;
  void (*f)(const double* y, double* yp);
};

// y'' = -y as a first-order system.
void Oscillator(const double* y, double* yp) {
  yp[0] = y[1];
  yp[1] = -y[0];
}

// yp[1] comes last because it is built from the other two, which makes the rates sum to zero up to
// rounding, as the conserved total needs. At y = (1, 0, 0) the rates are (-0.04, 0.04, 0).
void Robertson(const double* y, double* yp) {
  yp[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
  yp[2] = 3e7 * y[1] * y[1];
  yp[1] = -yp[0] - yp[2];
}

// y'' - mu (1 - y^2) y' + y = 0 as a first-order system.
void VanDerPol(const double* y, double* yp) {
  const double mu = 1000.0;
  yp[0] = y[1];
  yp[1] = mu * (1.0 - y[0] * y[0]) * y[1] - y[0];
}

// The evaluate callbacks have no user pointer, so the current problem reaches them through this
// global. Run sets it before the first evaluation, which rules out two runs at once.
const Problem* g_problem = nullptr;

// The model's side of the discontinuity protocol around one evaluation of
// the model's equations (body). The ODE model registers the end of the
// communication interval as a time event, so that smooth communication
// points continue one integration.
template <typename Body>
void UnderDisconProtocol(GlobalSystem* system, double t, int* flag, bool registerTarget, Body body) {
  const int call = *flag;
  int callFlag = call;
  TakePanicStepRequest();
  if (call == 2) TruncateDisconMessages(t);
  SetDisconCurrentTime(t);
  int* atCall = nullptr;
  int* merged = nullptr;
  GetDisconFlagPointers(&atCall, &merged);
  *atCall = call;
  *merged = call;
  if (registerTarget) RegisterTargetTimeEvent(&system->targetTime);
  // Calls below 3 take the flag from GetDisconFlag, after both flags have been set to call; from 3
  // up the call value itself stands, so 4 stays 4.
  int s = call < 3 ? GetDisconFlag() : call;
  int marker = 0;
  ProcessSubmodelDisconFlag(flag, &s, &callFlag, "_Cosimulation", 1, &marker);
  // The equations run after the flag processing and before firstEvaluation is cleared, so that
  // field still holds its old value while they run.
  body();
  CountFunctionEvaluation(system);
  system->firstEvaluation = 0;
}

void Evaluate(GlobalSystem* system, double* yp, double* y, double t, int* flag) {
  UnderDisconProtocol(system, t, flag, true, [&] { g_problem->f(y, yp); });
}

// Skips the protocol, so no flag or time event is set here, but still counts: the evaluations
// counter includes these calls.
void EvaluateColumn(GlobalSystem* system, double* yp, double* y, double, int) {
  g_problem->f(y, yp);
  CountFunctionEvaluation(system);
}

// Building and freeing the system happen inside the timed loop, so they are part of the reported
// time and of time_per_step. A fresh system per iteration keeps the step sizes and counts of one
// run out of the next.
void Run(benchmark::State& state, const Problem& problem) {
  InstallPrintHook(&Silent);
  g_problem = &problem;
  const int mixed = 0;
  setintol(&problem.tolerance, &mixed);
  SetFinalTime(problem.finalTime);
  double steps = 0, evaluations = 0, jacobians = 0;
  for (auto _ : state) {
    GlobalSystem* system = InitGlobalSystem(problem.n, 1, problem.n, 0);
    SetGlobalSystem(system);
    system->evaluate = &Evaluate;
    system->evaluateColumn = &EvaluateColumn;
    SetRunType(8);
    RunParameters* p = system->runParameters.get();
    p->printInterval = problem.interval;
    p->maxStep = 1e30;
    p->tolerance = problem.tolerance;
    p->finalTime = problem.finalTime;
    p->printMode = 2;
    for (int i = 0; i < problem.n; ++i) system->states[i] = problem.y0[i];
    Integrate(system, 0.0);
    // Smooth communication points: one integration across all of them.
    double t = 0;
    system->targetTimeHard = 0;
    // Intervals are whole numbers that doubles hold exactly, so the sum lands on finalTime with no
    // extra pass: ten of 4e9 for Robertson, 30 of 100 for van der Pol.
    while (t < problem.finalTime) {
      const double tout = t + problem.interval;
      system->targetTime = tout;
      system->time = t;
      if (!IntegrateStep(system, t, tout)) state.SkipWithError("IntegrateStep failed");
      t = tout;
    }
    benchmark::DoNotOptimize(system->states.data());
    steps += system->solver->stepCount;
    evaluations += static_cast<double>(GetFunctionEvaluationCount(system));
    jacobians += static_cast<double>(GetJacobianEvaluationCount(system));
    // Cleared first, so that the current-system pointer does not outlive the system.
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(system);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["steps"] = steps / runs;
  state.counters["evaluations"] = evaluations / runs;
  state.counters["jacobians"] = jacobians / runs;
  // Rate and invert together give time over steps, from the totals of all iterations: 4000 steps
  // in 2 s show as 0.0005 s.
  state.counters["time_per_step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NonstiffOscillator(benchmark::State& state) {
  static const Problem problem{2, {1.0, 0.0, 0.0}, 100.0, 1.0, 1e-8, &Oscillator};
  Run(state, problem);
}
BENCHMARK(BM_NonstiffOscillator)->Unit(benchmark::kMillisecond);

void BM_RobertsonTo4e10(benchmark::State& state) {
  static const Problem problem{3, {1.0, 0.0, 0.0}, 4e10, 4e9, 1e-8, &Robertson};
  Run(state, problem);
}
BENCHMARK(BM_RobertsonTo4e10)->Unit(benchmark::kMillisecond);

void BM_VanDerPolMu1000(benchmark::State& state) {
  static const Problem problem{2, {2.0, 0.0, 0.0}, 3000.0, 100.0, 1e-6, &VanDerPol};
  Run(state, problem);
}
BENCHMARK(BM_VanDerPolMu1000)->Unit(benchmark::kMillisecond);

// The start must be consistent: y0 and yp0 have to make the residual zero.
struct DaeProblem {
  int n;
  double y0[3];
  double yp0[3];
  double finalTime;
  double interval;
  double tolerance;
  void (*g)(const double* y, const double* yp, double* res);
  int algebraic;  // index of the algebraic unknown, -1 none
};

// The last row has no yp, which makes y[2] algebraic. Subtracting 1 from y[0] first is exact while
// y[0] is between 0.5 and 1, so tiny y[1] and y[2] are not rounded away against 1.
void RobertsonResidual(const double* y, const double* yp, double* g) {
  g[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
  g[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
  g[2] = (y[0] - 1.0) + y[1] + y[2];
}

// Signs are the reverse of RobertsonResidual's, which does not matter since the solver seeks zero.
// At y = (2, 0), yp = (0, -2) both rows vanish.
void VanDerPolResidual(const double* y, const double* yp, double* g) {
  const double mu = 1000.0;
  g[0] = yp[0] - y[1];
  g[1] = yp[1] - (mu * (1.0 - y[0] * y[0]) * y[1] - y[0]);
}

const DaeProblem* g_dae = nullptr;

// No target time event: RunDassl never sets targetTime and hands ddassl its limit in rwork[0]
// instead.
void Residual(GlobalSystem* system, double t, double* y, double* yp, double* res, int* flag) {
  UnderDisconProtocol(system, t, flag, false, [&] { g_dae->g(y, yp, res); });
}

void RunDassl(benchmark::State& state, const DaeProblem& problem) {
  InstallPrintHook(&Silent);
  g_dae = &problem;
  int n = problem.n;
  double steps = 0, evaluations = 0, jacobians = 0, errorTests = 0, convergence = 0;
  for (auto _ : state) {
    GlobalSystem* system = InitGlobalSystem(n, 1, n, 0);
    SetGlobalSystem(system);
    system->residual = &Residual;
    SetRunType(8);
    SparseMatrix* matrix = GetSparseMatrixPtr(n, n, 0);
    std::vector<double> y(problem.y0, problem.y0 + n), yp(problem.yp0, problem.yp0 + n);
    // The absolute tolerance is 1e-4 of the relative one, 1e-12 for Robertson, whose y[1] stays
    // below 1e-4 and would otherwise be poorly resolved.
    std::vector<double> rtol(n, problem.tolerance), atol(n, problem.tolerance * 1e-4), ye(n), ype(n);
    std::vector<int> flags(n, 0);
    if (problem.algebraic >= 0) flags[problem.algebraic] = 1;
    int liw = n + 21;
    std::vector<int> iwork(liw, 0);
    int lrw = 40 + 9 * n + n * n;
    int info[15] = {};
    double rwork[40] = {};
    double t = 0, minStep = 1e30, maxStep = -1e30, eventTime = 0;
    int64_t bdf[5] = {};
    int idid = 0;
    // Makes ddassl treat rwork[0] as a time it must not pass, so rwork[0] has to follow tout in
    // every round.
    info[3] = 1;
    while (t < problem.finalTime) {
      double tout = t + problem.interval;
      rwork[0] = tout;
      ddassl(system, matrix, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(), atol.data(), &idid, rwork, &lrw,
             iwork.data(), &liw, &minStep, &maxStep, bdf, flags.data(), &eventTime, ye.data(), ype.data());
      // Negative idid means failure. The break leaves the interval loop alone, so the counts and
      // the frees below still run.
      if (idid < 0) {
        state.SkipWithError("ddassl failed");
        break;
      }
      // Marks later calls as continuations; 0 would restart the integration at every communication
      // point.
      info[0] = 1;
    }
    benchmark::DoNotOptimize(y.data());
    // DASSL's statistics sit at Fortran positions 11 to 15 of the integer work array, one lower
    // here, and accumulate over the whole run.
    steps += iwork[10];
    evaluations += iwork[11];
    jacobians += iwork[12];
    errorTests += iwork[13];
    convergence += iwork[14];
    FreeSparseMatrix(matrix);
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(system);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["steps"] = steps / runs;
  state.counters["evaluations"] = evaluations / runs;
  state.counters["jacobians"] = jacobians / runs;
  state.counters["error_test_failures"] = errorTests / runs;
  state.counters["convergence_failures"] = convergence / runs;
  state.counters["time_per_step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DasslRobertsonDaeTo4e10(benchmark::State& state) {
  static const DaeProblem problem{3, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0}, 4e10, 4e9, 1e-8, &RobertsonResidual, 2};
  RunDassl(state, problem);
}
BENCHMARK(BM_DasslRobertsonDaeTo4e10)->Unit(benchmark::kMillisecond);

void BM_DasslVanDerPolMu1000(benchmark::State& state) {
  static const DaeProblem problem{2, {2.0, 0.0, 0.0}, {0.0, -2.0, 0.0}, 3000.0, 100.0, 1e-6, &VanDerPolResidual, -1};
  RunDassl(state, problem);
}
BENCHMARK(BM_DasslVanDerPolMu1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
