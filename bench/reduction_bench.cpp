// The implicit-system reduction on a banded index-1 system (a chain of
// integrators with every eighth row algebraic): the dense routine against
// the sparse one, which the linearisation takes beyond 50 free unknowns.
#include <benchmark/benchmark.h>

#include <vector>

#include "solvers/linalg/sparse.h"
#include "solvers/linear/implicitreduce.h"

namespace {

// Dense storage is by columns: with 51 rows, element (3, 2) is at 3 + 51 * 2 = 105.
void Fill(SparseMatrix* m, int i, int j, double v) {
  if (m->kind == 1)
    SetSparseElement(m, i, j, v);
  else
    m->dense[static_cast<size_t>(i + m->nrows * j)] = v;
}

// Timing is paused around building and freeing, so the reduction call is what gets measured. Fresh
// matrices in each iteration give every call the same input.
void Reduce(benchmark::State& state, int kind) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    SparseMatrix* E = GetSparseMatrixPtr(n, n, kind);
    SparseMatrix* A = GetSparseMatrixPtr(n, n, kind);
    // The column count comes first: B has n rows and one column.
    SparseMatrix* B = GetSparseMatrixPtr(1, n, kind);
    for (int i = 0; i < n; ++i) {
      // Rows 7, 15, 23 and so on leave E without an entry and so make it singular; for n = 51 that
      // is 6 algebraic rows. Their diagonal 4 in A outweighs the neighbours' 0.5 + 0.25, so the
      // algebraic unknowns can be solved for.
      const bool algebraic = i % 8 == 7;
      if (!algebraic) Fill(E, i, i, 1.0 + 0.01 * i);
      Fill(A, i, i, algebraic ? 4.0 : -1.0);
      if (i > 0) Fill(A, i, i - 1, 0.5);
      if (i + 1 < n) Fill(A, i, i + 1, 0.25);
      Fill(B, i, 0, 1.0);
    }
    SparseMatrix* out[6] = {};
    state.ResumeTiming();
    int index = 0;
    const int ok = (kind == 1 ? ReduceImplicitSparseSystem : ReduceImplicitSystem)(
        &index, E, A, B, nullptr, nullptr, nullptr, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    for (SparseMatrix* m : out) FreeSparseMatrix(m);
    FreeSparseMatrix(E);
    FreeSparseMatrix(A);
    FreeSparseMatrix(B);
    state.ResumeTiming();
  }
}

void DenseReduction(benchmark::State& state) { Reduce(state, 0); }
void SparseReduction(benchmark::State& state) { Reduce(state, 1); }

BENCHMARK(DenseReduction)->Arg(51)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(SparseReduction)->Arg(51)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
