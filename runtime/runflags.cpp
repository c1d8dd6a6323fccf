#include "runtime/runflags.h"

#include <algorithm>
#include <cstdint>
#include <climits>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/runparams.h"
#include "runtime/runstats.h"
#include "runtime/nextnum.h"

namespace {
// What SetUpKrylovDaeOptions chose, for SetUpKrylovDaeWork.
struct KrylovSettings {
  int preconditionerRealWork = 0;
  int preconditionerIntWork = 0;
  int maxSubspace = 0;
  int orthogonalised = 0;
  int maxRestarts = 5;
  double convergence = 0.05;
};
KrylovSettings g_krylov;

RunFlags* CurrentFlags() {
  GlobalSystem* s = GetGlobalSystem();
  return s ? s->runFlags.get() : nullptr;
}

// The unguarded setters may run before SetRunType; they then create the
// record with its defaults, so that the value set is kept (the guarded
// getters still refuse until SetRunType).
RunFlags* FlagsForWrite(GlobalSystem* s) {
  if (!s) return nullptr;
  if (!s->runFlags) s->runFlags = Own(CreateRunFlags(), &FreeRunFlags);
  return s->runFlags.get();
}
RunFlags* FlagsForWrite() { return FlagsForWrite(GetGlobalSystem()); }

// Out of line: the evaluations ask these flags several times each.
[[noreturn, gnu::noinline]] void StopNotReady(const char* name) {
  // One message per sentence, so that a logger shows each whole.
  PrintMessage(stderr, "A call has been made to the function %s before critical variables have been initialized. \n",
               name);
  PrintMessage(stderr, "Do not call this function from the initialization  function of a submodel.\n");
  StopSimulation(1);
}

const RunFlags& ReadyFlags(const char* name) {
  const RunFlags* f = CurrentFlags();
  if (!f || !f->ready) StopNotReady(name);
  return *f;
}

int Bit(unsigned int word, unsigned int bit) { return (word & bit) ? 1 : 0; }

int DaeMaxOrder() {
  const RunFlags* f = CurrentFlags();
  return f ? f->daeMaxOrder : RunFlags().daeMaxOrder;
}

// Work lengths grow with n squared; one that leaves the int range cannot be
// handed to the solver.
int CheckedLength(int64_t length) {
  if (length > INT_MAX || length < INT_MIN) {
    PrintMessage(stderr, "SetUpKrylovDaeOptions: work length %lld is too large.\n",
                 static_cast<long long>(length));
    StopSimulation(1);
  }
  return static_cast<int>(length);
}
}  // namespace

RunFlags* CreateRunFlags() { return new RunFlags(); }
void FreeRunFlags(RunFlags* flags) { delete flags; }

void SetRunType(unsigned int word) {
  if (!(word & 0x4) && !(word & 0x8)) {
    PrintMessage(stderr, "\nThe runtype option is not valid\n");
    PrintMessage(stderr, "Dynamic or Stabilizing, or both, needs to be selected\n");
    StopSimulation(1);
  }
  RunFlags* f = FlagsForWrite();
  if (!f) return;
  *f = RunFlags();
  if ((word & 0x8) && (word & 0x1) && (word & 0x2)) {
    word &= ~0x2u;
    PrintMessage(stderr,
                 "\nWarning: continuation run selected with 'use old final values' option. The second one is not "
                 "needed.\n");
  }
  f->continuation = Bit(word, 0x1);
  f->useOldFinalValues = Bit(word, 0x2);
  f->stabilizing = Bit(word, 0x4);
  f->dynamic = Bit(word, 0x8);
  f->holdInputs = Bit(word, 0x10);
  f->consistentStart = 0;
  if (word & 0x100) DisableOptimizedSolver();
  f->ready = 1;
}

void ClearConRun() {
  if (RunFlags* f = FlagsForWrite()) f->continuation = 0;
}
void SetConRun() {
  if (RunFlags* f = FlagsForWrite()) f->continuation = 1;
}
void ClearUseFinVal() {
  if (RunFlags* f = FlagsForWrite()) f->useOldFinalValues = 0;
}
void SetUseFinVal() {
  if (RunFlags* f = FlagsForWrite()) f->useOldFinalValues = 1;
}
void ClearStabRun() {
  if (RunFlags* f = FlagsForWrite()) f->stabilizing = 0;
}
void SetStabRun() {
  if (RunFlags* f = FlagsForWrite()) f->stabilizing = 1;
}
void ClearDynRun() {
  if (RunFlags* f = FlagsForWrite()) f->dynamic = 0;
}
void SetDynRun() {
  if (RunFlags* f = FlagsForWrite()) f->dynamic = 1;
}
void ClearConStartRun() {
  if (RunFlags* f = FlagsForWrite()) f->consistentStart = 0;
}
void SetConStartRun() {
  if (RunFlags* f = FlagsForWrite()) f->consistentStart = 1;
}
void ClearHoldInputs() {
  if (RunFlags* f = FlagsForWrite()) f->holdInputs = 0;
}
void SetHoldInputs() {
  if (RunFlags* f = FlagsForWrite()) f->holdInputs = 1;
}
void SetIsInit() {
  if (RunFlags* f = FlagsForWrite()) f->initialisationPhase = 1;
}
void SetInitPassed() {
  if (RunFlags* f = FlagsForWrite()) {
    f->initialisationPhase = 0;
    f->initialisationPassed = 1;
  }
}

int SetFixedStepCode(int code) {
  if (RunFlags* f = FlagsForWrite()) f->fixedStepCode = code;
  return code;
}
int GetFixedStepCode() {
  const RunFlags* f = CurrentFlags();
  return f ? f->fixedStepCode : 0;
}

void SetFixedTimeStep(double step) {
  GlobalSystem* s = GetGlobalSystem();
  RecordStepSize(s, step);
  if (RunFlags* f = FlagsForWrite(s)) f->fixedTimeStep = step;
}

void SetJacobianEvaluation(int value) {
  if (value != 0 && value != 1) return;
  if (RunFlags* f = FlagsForWrite()) f->jacobianEvaluation = value;
}
int GetJacobianEvaluation() {
  const RunFlags* f = CurrentFlags();
  return f ? f->jacobianEvaluation : 0;
}

void SetLinearisationEvaluation(int value) {
  if (value != 0 && value != 1) return;
  if (RunFlags* f = FlagsForWrite()) f->linearisationEvaluation = value;
}
int GetLinearisationEvaluation() {
  const RunFlags* f = CurrentFlags();
  return f ? f->linearisationEvaluation : 0;
}

void BeginOutputEvaluation(GlobalSystem* system) {
  if (RunFlags* f = FlagsForWrite(system)) f->outputEvaluation = 1;
}
void EndOutputEvaluation(GlobalSystem* system) {
  if (RunFlags* f = FlagsForWrite(system)) f->outputEvaluation = 0;
}
int IsOutputEvaluation() {
  const RunFlags* f = CurrentFlags();
  return f ? f->outputEvaluation : 1;
}

void SetOutputRequest(GlobalSystem* system) {
  if (RunFlags* f = FlagsForWrite(system)) f->outputRequest = 1;
}
void ClearOutputRequest(GlobalSystem* system) {
  if (RunFlags* f = FlagsForWrite(system)) f->outputRequest = 0;
}
int GetOutputRequest() {
  const RunFlags* f = CurrentFlags();
  return f ? f->outputRequest : 1;
}

void SetRunFlagsAuxInt(int value) {
  if (RunFlags* f = FlagsForWrite()) f->auxInt = value;
}
int GetRunFlagsAuxInt() {
  const RunFlags* f = CurrentFlags();
  return f ? f->auxInt : 0;
}
int GetRunFlagsAuxInt2() {
  const RunFlags* f = CurrentFlags();
  return f ? f->auxInt2 : 0;
}

void SetInitEvaluationFlag(const int* value) {
  GlobalSystem* s = GetGlobalSystem();
  if (s && value) s->preEvaluationRequest = *value;
}
int GetInitEvaluationFlag() {
  const GlobalSystem* s = GetGlobalSystem();
  return s ? s->preEvaluationRequest : 0;
}

int isconrun() { return ReadyFlags("isconrun").continuation; }
int isusefinval() { return ReadyFlags("isusefinval").useOldFinalValues; }
int isstabrun() { return ReadyFlags("isstabrun").stabilizing; }
int isbatchrun() {
  ReadyFlags("isbatchrun");
  return GetRunSuffix() ? 1 : 0;
}
int isinit() { return ReadyFlags("isinit").initialisationPhase; }
int InitPassed() { return ReadyFlags("InitPassed").initialisationPassed; }
int isdynrun() { return ReadyFlags("isdynrun").dynamic; }
int isconstartrun() { return ReadyFlags("isconstartrun").consistentStart; }
int initnec() {
  const RunFlags& f = ReadyFlags("initnec");
  return f.continuation || f.useOldFinalValues ? 0 : 1;
}
int staborcs() {
  const RunFlags& f = ReadyFlags("staborcs");
  return f.stabilizing || f.consistentStart ? 1 : 0;
}
int holdinputs() { return ReadyFlags("holdinputs").holdInputs; }

double getfixedtimestep() {
  if (GetFixedStepCode() == 0) {
    PrintMessage(stderr, "getfixedtimestep> using variable step solver\n");
    StopSimulation(1);
  }
  return CurrentFlags()->fixedTimeStep;
}

void SetUpKrylovDaeOptions(int* ipar, double* rpar, int* info, int* iwork, double* rwork, int* lrw, int* liw,
                           int n) {
  // Thresholded incomplete LU with full bandwidth.
  const int64_t nn = n;
  const int lowerBand = n - 1, upperBand = n - 1;
  const int jacFactor = n, factorFactor = n, method = 2, fill = n - 1;
  const int reorder = 1, rowScale = 1, normType = 1, jacOut = 0, colScale = 1;
  const int params[11] = {lowerBand, upperBand, jacFactor, factorFactor, method, fill,
                          reorder,   rowScale,  normType,  jacOut,       colScale};
  std::copy(params, params + 11, ipar);
  rpar[0] = 0.005;  // drop tolerance
  rpar[1] = 0.05;   // permutation tolerance

  const int lwp = CheckedLength(2 * jacFactor * nn + factorFactor * nn + rowScale * nn + nn);
  const int liwp = CheckedLength(3 * nn + 3 * jacFactor * nn + 2 * factorFactor * nn + 2 * reorder * nn +
                                 2 * static_cast<int64_t>(method - 1) * nn + 1);
  iwork[26] = lwp;
  iwork[27] = liwp;
  g_krylov.preconditionerRealWork = lwp;
  g_krylov.preconditionerIntWork = liwp;

  const int maxOrder = DaeMaxOrder();
  std::fill(info, info + 20, 0);
  info[4] = 0;
  info[5] = 0;
  info[6] = 1;
  rwork[1] = 1e30;
  info[7] = 0;
  rwork[2] = 0.001;
  info[8] = maxOrder != 5 ? 1 : 0;
  info[10] = 0;
  info[11] = 1;
  info[12] = 1;
  info[14] = 1;
  info[15] = 1;
  info[16] = 0;
  info[17] = 1;

  g_krylov.maxSubspace = n;
  g_krylov.orthogonalised = n;
  g_krylov.maxRestarts = 5;
  g_krylov.convergence = 0.05;

  int64_t realWork, intWork;
  if (info[11] == 1) {
    const int64_t maxl = g_krylov.maxSubspace, kmp = g_krylov.orthogonalised;
    realWork = 60 + (maxOrder + 5) * nn + (maxl + 3 + std::min<int64_t>(1, maxl - kmp)) * nn + (maxl + 3) * maxl +
               1 + lwp;
    intWork = 40 + static_cast<int64_t>(liwp);
  } else {
    realWork = 60 + std::max(maxOrder + 4, 7) * nn;
    if (info[5] == 0) {
      realWork += nn * nn;
    } else {
      const int64_t ml = ipar[0], mu = ipar[1];
      realWork += (2 * ml + mu + 1) * nn;
      if (info[4] == 0) realWork += 2 * (nn / (ml + mu + 1) + 1);
    }
    intWork = 40 + nn;
  }
  if (info[15] == 1) realWork += nn;
  if (info[9] == 1 || info[9] == 3) intWork += nn;
  if (info[10] == 1 || info[15] == 1) intWork += nn;
  *lrw = CheckedLength(realWork);
  *liw = CheckedLength(intWork);
}

void SetUpKrylovDaeWork(int* iwork, double* rwork, const int* info, const int* algebraic, int n, int m) {
  for (int i = 0; i < n; ++i) iwork[40 + i] = (i < m || algebraic[i] == 0) ? 1 : -1;
  iwork[2] = DaeMaxOrder();
  rwork[1] = 1e30;
  iwork[23] = g_krylov.maxSubspace;
  iwork[24] = g_krylov.orthogonalised;
  iwork[25] = g_krylov.maxRestarts;
  iwork[26] = g_krylov.preconditionerRealWork;
  iwork[27] = g_krylov.preconditionerIntWork;
  if (info[16] > 0) {
    iwork[31] = 10;  // Newton iterations
    iwork[32] = 6;   // Jacobian evaluations
    iwork[33] = 5;   // step-length reductions
    iwork[34] = 0;   // no line search
    const double uround = GetUnitRoundoff();
    const double exponent = 2.0 / 3.0;
    rwork[13] = PowRealReal(&uround, &exponent);
    rwork[14] = 0.01;
  }
  rwork[9] = g_krylov.convergence;
}
