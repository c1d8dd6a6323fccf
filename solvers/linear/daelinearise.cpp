#include "solvers/linear/daelinearise.h"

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
#include "solvers/linear/implicitreduce.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/lascope.h"

namespace {

constexpr double kUncomputed = -1e30;  // marker of a computed control not yet computed
constexpr int kTries = 3;
constexpr double kTryGrowth = 1000;
constexpr double kEstimateGrowth = 4;
constexpr double kRatio = 16;
constexpr int kSparseAbove = 50;

// The control being perturbed, read by ApplyControlPerturbation.
struct ControlPerturbation {
  GlobalSystem* system = nullptr;  // whose variable it is
  int control = -1;        // variable number, -1 for none
  double direction = 1.0;  // +1 / -1 for a computed control, 0 for a directly set one
  double perturbation = 0;
  bool applied = false;    // the perturbation of this evaluation has been added
};
ControlPerturbation g_control;

void EndControlPerturbation() {
  g_control.system = nullptr;
  g_control.control = -1;
  g_control.applied = false;
}

// One column: the linearising flag is up while it runs; on every way out the
// perturbed quantity gets its nominal value back and no control stays
// perturbed, also when a stop unwinds through it.
class ColumnScope {
 public:
  ColumnScope() { SetLinearizingFlag(); }
  ~ColumnScope() {
    if (quantity_) *quantity_ = nominal_;
    EndControlPerturbation();
    ClearLinearizingFlag();
  }
  ColumnScope(const ColumnScope&) = delete;
  ColumnScope& operator=(const ColumnScope&) = delete;
  void Hold(double* quantity) {
    quantity_ = quantity;
    nominal_ = *quantity;
  }

 private:
  double* quantity_ = nullptr;
  double nominal_ = 0;
};

// The work area of one driver, released on every way out. One residual
// vector serves both evaluations of a pair: its rows are read at once.
struct Work {
  double* residual = nullptr;
  double** table = nullptr;
  double* result = nullptr;  // plus read-back, then the column
  ~Work() { FreeLAWork(residual, nullptr, table, result); }
  bool Allocate(int r, int m) {
    if (AllocLAWork(&residual, nullptr, &table, &result, 1, r, m)) return true;
    PrintMessage(stderr, "\n\nCan't malloc storage for linear analysis array\n\n");
    return false;
  }
};

bool IsVariableOf(const GlobalSystem* system, int i) { return i >= 0 && i < system->numVariables; }

bool IsFixedIn(const GlobalSystem* system, int i) {
  return std::find(system->fixedVariables.begin(), system->fixedVariables.end(), i) != system->fixedVariables.end();
}

LAResponses ResidualRows(int nu, bool all) {
  LAResponses r;
  for (int i = 0; i < nu; ++i)
    if (all || IsFreeState(i)) r.indices.push_back(i);
  return r;
}

void Evaluate(GlobalSystem* system, double t, double* y, double* yp, double* residual, int flag) {
  system->residual(system, t, y, yp, residual, &flag);
}

void StoreColumn(SparseMatrix* m, int col, const double* x) {
  if (m->kind == 1)
    IncludeExpandedColumnToSparseMatrix(m, x, col);
  else
    std::copy(x, x + m->nrows, m->dense.begin() + static_cast<long>(m->nrows) * col);
}

// One column of differences of r read-back rows around the nominal value v;
// the column ends in w.result. pair(h, plus, minus) evaluates at v + h and
// v - h, reads the rows into plus and minus and puts v back; it answers false
// when the perturbation did not reach the model (the column is then zero).
// reversed: the column of -dG/dy'.
template <class Pair>
void DifferenceColumn(int r, double v, bool reversed, Work& w, Pair&& pair) {
  double h = std::fabs(v) * 1e-7 + 1e-8;
  double* plus = w.result;
  auto estimate = [&](double* out) {
    if (!pair(h, plus, out)) return false;
    for (int i = 0; i < r; ++i) out[i] = (reversed ? out[i] - plus[i] : plus[i] - out[i]) / (2 * h);
    return true;
  };
  bool found = false;
  for (int attempt = 0; attempt < kTries && !found; ++attempt) {
    if (!estimate(w.table[0])) break;
    if (IsZeroVector(r, w.table[0])) h *= kTryGrowth;
    else found = true;
  }
  for (int k = 1; found && k < kLAEstimates; ++k) {
    h *= kEstimateGrowth;
    found = estimate(w.table[k]);
  }
  if (found)
    ExtrapolateDerivatives(w.table, r, kLAEstimates, kRatio, w.result);
  else
    std::fill(w.result, w.result + r, 0.0);
}

bool Usable(const GlobalSystem* system, int nu, const SparseMatrix* m, int cols, const LAResponses& rows) {
  return system && system->residual && nu > 0 && m && rows.size() > 0 && m->nrows == rows.size() &&
         m->ncols == cols;
}

// Columns over the unknowns (all, or the free ones): y'[i] or y[i] perturbed.
int UnknownColumns(GlobalSystem* system, int nu, double t, double* y, double* yp, bool all, bool dot,
                   const LAResponses& rows, SparseMatrix* m) {
  const int cols = all ? nu : CountFreeStates(nu);
  if (!Usable(system, nu, m, cols, rows)) return 0;
  const int r = rows.size();
  Work w;
  if (!w.Allocate(r, nu)) return 0;
  EndControlPerturbation();
  double* perturbed = dot ? yp : y;
  int c = 0;
  for (int i = 0; i < nu; ++i) {
    if (!all && !IsFreeState(i)) continue;
    ColumnScope scope;
    scope.Hold(&perturbed[i]);
    const double v = perturbed[i];
    DifferenceColumn(r, v, dot && !rows.observers, w, [&](double h, double* plus, double* minus) {
      perturbed[i] = v + h;
      Evaluate(system, t, y, yp, w.residual, 5);
      rows.Read(system, w.residual, plus);
      perturbed[i] = v - h;
      Evaluate(system, t, y, yp, w.residual, 5);
      rows.Read(system, w.residual, minus);
      perturbed[i] = v;
      return true;
    });
    StoreColumn(m, c++, w.result);
  }
  return 1;
}

// Columns over the controls. A directly set control is set to v +- h; a
// computed one is set to the marker and perturbed by the submodel that
// computes it (ApplyControlPerturbation).
int ControlColumns(GlobalSystem* system, int nu, int nc, double t, double* y, double* yp, const LAResponses& rows,
                   SparseMatrix* m) {
  int controls = 0;
  GetLASizes(nullptr, &controls, nullptr, nullptr, nullptr);
  if (nc > controls || !Usable(system, nu, m, nc, rows)) return 0;
  const int r = rows.size();
  Work w;
  if (!w.Allocate(r, nu)) return 0;
  for (int k = 0; k < nc; ++k) {
    ColumnScope scope;
    Evaluate(system, t, y, yp, w.residual, 1);  // the variables become current
    const int variable = GetControlIndex(k);
    if (!IsVariableOf(system, variable)) {
      std::fill(w.result, w.result + r, 0.0);
      StoreColumn(m, k, w.result);
      continue;
    }
    double* value = &system->variables[variable];
    scope.Hold(value);
    const double v = *value;
    const bool fixed = IsFixedIn(system, variable);
    g_control.system = system;
    g_control.control = variable;
    g_control.direction = fixed ? 0.0 : 1.0;
    auto evaluate = [&](double h, double direction, double* out) {
      g_control.perturbation = h;
      if (fixed) {
        *value = direction > 0 ? v + h : v - h;
      } else {
        *value = kUncomputed;
        g_control.direction = direction;
        g_control.applied = false;
      }
      Evaluate(system, t, y, yp, w.residual, 5);
      // A computed control that no submodel computed was never perturbed.
      if (!fixed && *value == kUncomputed) return false;
      rows.Read(system, w.residual, out);
      return true;
    };
    DifferenceColumn(r, v, false, w, [&](double h, double* plus, double* minus) {
      const bool reached = evaluate(h, 1.0, plus) && evaluate(h, -1.0, minus);
      *value = v;
      return reached;
    });
    EndControlPerturbation();
    StoreColumn(m, k, w.result);
  }
  return 1;
}

struct MatrixDeleter {
  void operator()(SparseMatrix* m) const { FreeSparseMatrix(m); }
};
using Matrix = std::unique_ptr<SparseMatrix, MatrixDeleter>;

// The matrices of one linearisation. A, B, C, D may belong to the caller;
// E, F and the derivative matrices of the reduction are owned here.
struct Linearisation {
  int nu = 0, nf = 0, nc = 0, no = 0;
  int index = 0;
  SparseMatrix* A = nullptr;
  SparseMatrix* B = nullptr;
  SparseMatrix* C = nullptr;
  SparseMatrix* D = nullptr;
  Matrix E, F;
  SparseMatrix* derived[6] = {};  // B1, B2, B3, D1, D2, D3
  ~Linearisation() {
    for (SparseMatrix* x : derived) FreeSparseMatrix(x);
  }
  Linearisation(const Linearisation&) = delete;
  Linearisation& operator=(const Linearisation&) = delete;

  explicit Linearisation(int unknowns) : nu(unknowns) {
    int fixed = 0;
    GetLASizes(&fixed, &nc, &no, nullptr, nullptr);
    nf = CountFreeStates(nu);
  }
  int Kind() const { return nf > kSparseAbove ? 1 : 0; }
  void MakeOwn() {
    E.reset(GetSparseMatrixPtr(nf, nf, Kind()));
    if (no > 0) F.reset(GetSparseMatrixPtr(nf, no, Kind()));
  }

  // Forms the matrices in their order, reduces and folds the outputs in.
  int Compute(GlobalSystem* system, double t, double* y, double* yp) {
    if (nf > 0) {
      if (!GetLinMatrixDotStates(system, nu, nf, t, y, yp, 0, E.get())) return 0;
      if (!GetLinMatrixStates(system, nu, nf, t, y, yp, 0, A)) return 0;
      if (nc > 0 && !GetLinMatrixInputs(system, nu, nf, nc, t, y, yp, B)) return 0;
    }
    if (no > 0) {
      if (nf > 0 && !GetLinOutputMatrixStates(system, nu, no, nf, t, y, yp, C)) return 0;
      if (nc > 0 && !GetLinOutputMatrixInputs(system, nu, no, nc, t, y, yp, D)) return 0;
      if (nf > 0 && !GetLinOutputMatrixDotStates(system, nu, no, nf, t, y, yp, F.get())) return 0;
    }
    index = 0;
    if (nf <= 0) return 1;
    auto reduce = Kind() == 1 ? ReduceImplicitSparseSystem : ReduceImplicitSystem;
    if (!reduce(&index, E.get(), A, nc > 0 ? B : nullptr, C, D, F.get(), &derived[0], &derived[1], &derived[2],
                &derived[3], &derived[4], &derived[5]))
      return 0;
    auto fold = Kind() == 1 ? AccumulateSparseProducts : AccumulateDenseProducts;
    fold(A, B, derived[0], derived[1], derived[2], C, D, derived[3], derived[4], derived[5], F.get());
    return 1;
  }
};

}  // namespace

int GetLinMatrixDotStates(GlobalSystem* system, int nu, int rows, double t, double* y, double* yp, int allUnknowns,
                          SparseMatrix* matrix) {
  const LAResponses back = ResidualRows(nu, allUnknowns != 0);
  if (back.size() != rows) return 0;
  return UnknownColumns(system, nu, t, y, yp, allUnknowns != 0, true, back, matrix);
}

int GetLinMatrixStates(GlobalSystem* system, int nu, int rows, double t, double* y, double* yp, int allUnknowns,
                       SparseMatrix* matrix) {
  const LAResponses back = ResidualRows(nu, allUnknowns != 0);
  if (back.size() != rows) return 0;
  return UnknownColumns(system, nu, t, y, yp, allUnknowns != 0, false, back, matrix);
}

int GetLinMatrixInputs(GlobalSystem* system, int nu, int nf, int nc, double t, double* y, double* yp,
                       SparseMatrix* matrix) {
  const LAResponses back = ResidualRows(nu, false);
  if (back.size() != nf) return 0;
  return ControlColumns(system, nu, nc, t, y, yp, back, matrix);
}

int GetLinOutputMatrixStates(GlobalSystem* system, int nu, int no, int nf, double t, double* y, double* yp,
                             SparseMatrix* matrix) {
  if (CountFreeStates(nu) != nf) return 0;
  return UnknownColumns(system, nu, t, y, yp, false, false, LAObserverResponses(no), matrix);
}

int GetLinOutputMatrixInputs(GlobalSystem* system, int nu, int no, int nc, double t, double* y, double* yp,
                             SparseMatrix* matrix) {
  return ControlColumns(system, nu, nc, t, y, yp, LAObserverResponses(no), matrix);
}

int GetLinOutputMatrixDotStates(GlobalSystem* system, int nu, int no, int nf, double t, double* y, double* yp,
                                SparseMatrix* matrix) {
  if (CountFreeStates(nu) != nf) return 0;
  return UnknownColumns(system, nu, t, y, yp, false, true, LAObserverResponses(no), matrix);
}

void WriteLinearAnalysisFile(GlobalSystem* system, int nu, double t, double* y, double* yp) {
  Linearisation lin(nu);
  LAModelFile out(kLAImplicitWriter);
  if (!out.file) return;
  Matrix A(GetSparseMatrixPtr(lin.nf, lin.nf, lin.Kind()));
  Matrix B(GetSparseMatrixPtr(lin.nc, lin.nf, lin.Kind()));
  Matrix C(GetSparseMatrixPtr(lin.nf, lin.no, lin.Kind()));
  Matrix D(GetSparseMatrixPtr(lin.nc, lin.no, lin.Kind()));
  lin.A = A.get();
  lin.B = B.get();
  lin.C = C.get();
  lin.D = D.get();
  lin.MakeOwn();
  LinearisationEvaluationScope evaluation;
  if (!lin.Compute(system, t, y, yp)) {
    out.Discard(t);
    return;
  }
  FILE* f = out.file;
  WriteLAHeader(f, lin.nf, lin.nc, lin.no, t);
  if (lin.nf > 0) WriteLAMatrix(f, lin.A);
  if (lin.nf > 0 && lin.nc > 0) WriteLAMatrix(f, lin.B);
  if (lin.no > 0 && lin.nf > 0) WriteLAMatrix(f, lin.C);
  if (lin.no > 0 && lin.nc > 0) WriteLAMatrix(f, lin.D);
  std::fprintf(f, "Index of nilpotency is %d\n", lin.index);
  for (int p = 0; p < 3; ++p) {
    WriteLAMatrix(f, lin.derived[p]);      // B1, B2, B3
    WriteLAMatrix(f, lin.derived[p + 3]);  // D1, D2, D3
  }
  WriteLAStates(f, nu, lin.nf, y);
  out.Close();
}

int LinearizeImplicitModel(GlobalSystem* system, int nu, double t, double* y, double* yp, SparseMatrix* A,
                           SparseMatrix* B, SparseMatrix* C, SparseMatrix* D) {
  Linearisation lin(nu);
  lin.A = A;
  lin.B = B;
  lin.C = C;
  lin.D = D;
  lin.MakeOwn();
  LinearisationEvaluationScope evaluation;
  if (!lin.Compute(system, t, y, yp)) return 0;
  PrintMessage(stdout, "Index of nilpotency is %d\n", lin.index);
  return 1;
}

void ApplyControlPerturbation(int* changed) {
  if (g_control.control < 0) return;
  GlobalSystem* system = g_control.system;
  if (!system || !IsVariableOf(system, g_control.control)) return;
  double& value = system->variables[g_control.control];
  if (value == kUncomputed) return;
  // A directly set control already holds its perturbed value (direction 0):
  // nothing is added, but the caller learns it is there, as for a computed
  // one once its perturbation has been added.
  if (g_control.direction != 0) {
    if (g_control.applied) return;
    value += g_control.direction * g_control.perturbation;
    g_control.applied = true;
  }
  if (changed) *changed = 1;
}
