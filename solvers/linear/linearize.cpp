#include "solvers/linear/linearize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/print.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/lascope.h"

namespace {

constexpr double kUncomputed = -1e30;  // marker of a computed control not yet computed
constexpr int kTries = 3;
constexpr double kRatio = 16;

// The control being perturbed in flag-5 evaluations.
struct PendingPerturbation {
  int variable = -1;  // none
  double size = 0;
  double sign = 1;
};
PendingPerturbation g_pending;

// The perturbations of one column: the linearising flag is up while they
// run, and no perturbation stays pending after them, also when a stop
// unwinds through them.
struct ColumnScope {
  ColumnScope() { SetLinearizingFlag(); }
  ~ColumnScope() {
    ClearLinearizingFlag();
    g_pending.variable = -1;
  }
  ColumnScope(const ColumnScope&) = delete;
  ColumnScope& operator=(const ColumnScope&) = delete;
};

// The work area of one matrix, released on every way out.
struct Work {
  double* plus = nullptr;
  double* minus = nullptr;
  double** table = nullptr;
  double* result = nullptr;
  ~Work() { FreeLAWork(plus, minus, table, result); }
  bool Allocate(bool withMinus, int r, int m) {
    if (AllocLAWork(&plus, withMinus ? &minus : nullptr, &table, &result, 1, r, m)) return true;
    PrintMessage(stderr, "\n\nCan't malloc storage for linear analysis array\n\n");
    return false;
  }
};

bool IsVariable(int i) {
  const GlobalSystem* system = GetGlobalSystem();
  return system && i >= 0 && i < system->numVariables;
}

LAResponses FreeStateResponses(int n, int limit) {
  LAResponses r;
  for (int i = 0; i < n && r.size() < limit; ++i)
    if (IsFreeState(i)) r.indices.push_back(i);
  return r;
}

// A matrix takes one row per response; anything else would be read or
// written past its columns.
bool FitsResponses(const SparseMatrix* m, const LAResponses& responses, int cols) {
  return responses.size() == m->nrows && m->ncols == cols;
}

void StoreColumn(SparseMatrix* m, int col, const double* x) {
  if (m->kind == 1) IncludeExpandedColumnToSparseMatrix(m, x, col);
  else std::copy(x, x + m->nrows, m->dense.begin() + static_cast<long>(m->nrows) * col);
}

// One column of differences. evaluate(offset, responses) evaluates with the
// quantity at its nominal value plus offset and reads the responses; it
// answers false when the perturbation could not be applied. restore() puts
// the nominal value back.
template <class Evaluate, class Restore>
void DifferenceColumn(int r, double v, Work& w, double* column, Evaluate&& evaluate, Restore&& restore) {
  double d = 1e-7 * std::fabs(v) + 1e-8;
  double* responsePlus = w.result;
  auto estimate = [&](double step, double* out) {
    const bool applied = evaluate(step, responsePlus) && evaluate(-step, out);
    restore();
    if (!applied) return false;
    for (int i = 0; i < r; ++i) out[i] = (responsePlus[i] - out[i]) / 2 / step;
    return true;
  };
  bool found = false;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (!estimate(d, w.table[0])) break;
    if (!IsZeroVector(r, w.table[0])) {
      found = true;
      break;
    }
    d *= 1000;
  }
  if (!found) {
    std::fill(column, column + r, 0.0);
    return;
  }
  for (int k = 1; k < kLAEstimates; ++k) {
    d *= 4;
    if (!estimate(d, w.table[k])) {
      std::fill(column, column + r, 0.0);
      return;
    }
  }
  ExtrapolateDerivatives(w.table, r, kLAEstimates, kRatio, column);
}

// A matrix whose columns perturb the free states.
int StateColumns(GlobalSystem* system, int n, double t, double* y, const LAResponses& responses, SparseMatrix* m,
                 bool withMinus) {
  if (!FitsResponses(m, responses, CountFreeStates(n))) return 0;
  const int r = responses.size();
  Work w;
  if (!w.Allocate(withMinus, r, n)) return 0;
  std::vector<double> column(static_cast<size_t>(std::max(r, 1)));
  int c = 0;
  for (int i = 0; i < n && c < m->ncols; ++i) {
    if (!IsFreeState(i)) continue;
    ColumnScope scope;
    const double v = y[i];
    int flag = 1;
    double* derivatives[2] = {w.plus, withMinus ? w.minus : w.plus};
    DifferenceColumn(
        r, v, w, column.data(),
        [&](double offset, double* out) {
          y[i] = v + offset;
          double* yp = derivatives[offset > 0 ? 0 : 1];
          system->evaluate(system, yp, y, t, &flag);
          responses.Read(GetGlobalSystem(), yp, out);
          return true;
        },
        [&] { y[i] = v; });
    StoreColumn(m, c, column.data());
    ++c;
  }
  return 1;
}

// A matrix whose columns perturb the controls: a fixed variable is set
// directly, a computed one is perturbed by the model right after its
// submodel (flag 5).
int ControlColumns(GlobalSystem* system, int n, int nc, double t, double* y, const LAResponses& responses,
                   SparseMatrix* m, bool withMinus) {
  int controls = 0;
  GetLASizes(nullptr, &controls, nullptr, nullptr, nullptr);
  if (nc > controls || !FitsResponses(m, responses, nc)) return 0;
  const int r = responses.size();
  Work w;
  if (!w.Allocate(withMinus, r, n)) return 0;
  std::vector<double> column(static_cast<size_t>(std::max(r, 1)));
  for (int k = 0; k < nc && k < m->ncols; ++k) {
    ColumnScope scope;
    int nominal = 1;
    system->evaluate(system, w.plus, y, t, &nominal);
    const int variable = GetControlIndex(k);
    if (!IsVariable(variable)) {
      std::fill(column.begin(), column.end(), 0.0);
      StoreColumn(m, k, column.data());
      continue;
    }
    const double v = GetVariableValue(variable);
    const bool fixed = IsFixedVariable(variable) != 0;
    g_pending.variable = variable;
    g_pending.sign = 1;
    int flag = 1;
    double* derivatives[2] = {w.plus, withMinus ? w.minus : w.plus};
    DifferenceColumn(
        r, v, w, column.data(),
        [&](double offset, double* out) {
          double* yp = derivatives[offset > 0 ? 0 : 1];
          if (fixed) {
            SetVariableValue(variable, v + offset);
          } else {
            g_pending.size = std::fabs(offset);
            g_pending.sign = offset > 0 ? 1 : -1;
            SetVariableValue(variable, kUncomputed);
            flag = 5;
          }
          system->evaluate(system, yp, y, t, &flag);
          // A computed control that no submodel computed was never
          // perturbed: its column stays zero.
          if (!fixed && GetVariableValue(variable) == kUncomputed) return false;
          responses.Read(GetGlobalSystem(), yp, out);
          return true;
        },
        [&] { SetVariableValue(variable, v); });
    StoreColumn(m, k, column.data());
  }
  return 1;
}

using Matrix = std::unique_ptr<SparseMatrix, int (*)(SparseMatrix*)>;
Matrix MakeMatrix(int ncols, int nrows, int kind) { return Matrix(GetSparseMatrixPtr(ncols, nrows, kind), FreeSparseMatrix); }

// The four matrices in the writer's order; each written at once when a file
// is given. Stops at the first failure.
int Linearize(GlobalSystem* system, int n, double t, double* y, SparseMatrix* a, SparseMatrix* b, SparseMatrix* c,
              SparseMatrix* d, FILE* file) {
  int fixed = 0, nc = 0, no = 0;
  GetLASizes(&fixed, &nc, &no, nullptr, nullptr);
  const int nf = CountFreeStates(n);
  LinearisationEvaluationScope evaluation;
  auto step = [&](bool wanted, SparseMatrix* m, auto&& compute) {
    if (!wanted || !m) return true;
    if (!compute(m)) return false;
    WriteLAMatrix(file, m);
    return true;
  };
  if (nf > 0) {
    if (!step(true, a, [&](SparseMatrix* m) { return LAStateJacobian(system, n, nf, t, y, m); })) return 0;
    if (!step(nc > 0, b, [&](SparseMatrix* m) { return LAControlMatrix(system, n, nf, nc, t, y, m); })) return 0;
    if (!step(no > 0, c, [&](SparseMatrix* m) { return LAObserverMatrix(system, n, no, nf, t, y, m); })) return 0;
  }
  if (!step(nc > 0 && no > 0, d, [&](SparseMatrix* m) { return LAFeedthroughMatrix(system, n, no, nc, t, y, m); }))
    return 0;
  return 1;
}

}  // namespace

int LAStateJacobian(GlobalSystem* system, int n, int nf, double t, double* y, SparseMatrix* a) {
  if (!a) return 1;
  return StateColumns(system, n, t, y, FreeStateResponses(n, std::min(nf, a->nrows)), a, true);
}

int LAControlMatrix(GlobalSystem* system, int n, int nf, int nc, double t, double* y, SparseMatrix* b) {
  if (!b) return 1;
  return ControlColumns(system, n, nc, t, y, FreeStateResponses(n, std::min(nf, b->nrows)), b, true);
}

int LAObserverMatrix(GlobalSystem* system, int n, int no, int nf, double t, double* y, SparseMatrix* c) {
  if (!c) return 1;
  (void)nf;
  return StateColumns(system, n, t, y, LAObserverResponses(std::min(no, c->nrows)), c, false);
}

int LAFeedthroughMatrix(GlobalSystem* system, int n, int no, int nc, double t, double* y, SparseMatrix* d) {
  if (!d) return 1;
  return ControlColumns(system, n, nc, t, y, LAObserverResponses(std::min(no, d->nrows)), d, false);
}

int LALinearize(GlobalSystem* system, int n, double t, double* y, SparseMatrix* a, SparseMatrix* b, SparseMatrix* c,
                SparseMatrix* d) {
  return Linearize(system, n, t, y, a, b, c, d, nullptr);
}

void LAWriteSnapshot(GlobalSystem* system, int n, double t, double* y) {
  int fixed = 0, nc = 0, no = 0;
  GetLASizes(&fixed, &nc, &no, nullptr, nullptr);
  LAModelFile out(kLAExplicitWriter);
  if (!out.file) return;
  const int nf = CountFreeStates(n);
  WriteLAHeader(out.file, nf, nc, no, t);
  const int kind = nf > 50 ? 1 : 0;
  Matrix a = MakeMatrix(nf, nf, kind);
  Matrix b = MakeMatrix(nc, nf, kind);
  Matrix c = MakeMatrix(nf, no, kind);
  Matrix d = MakeMatrix(nc, no, kind);
  if (!Linearize(system, n, t, y, a.get(), b.get(), c.get(), d.get(), out.file)) {
    // A file whose header announces matrices it lacks would be misread.
    out.Discard(t);
    return;
  }
  WriteLAStates(out.file, n, nf, y);
  out.Close();
}

void LAApplyPendingPerturbation(int* flag) {
  PendingPerturbation& p = g_pending;
  GlobalSystem* system = GetGlobalSystem();
  if (p.variable < 0 || !system || p.variable >= system->numVariables) return;
  const double value = GetVariableValue(p.variable);
  if (value == kUncomputed) return;
  SetVariableValue(p.variable, value + p.sign * p.size);
  p.sign = -p.sign;
  *flag = 1;
}
