/*
 * Holds the solver settings shared by the whole process in g_settings and fills the RunParameters
 * record of a single system from text or a file. Settings input is eight reals followed by ten
 * integers, and it reaches a record only through FillRunParameters. The error type and tolerance
 * come from setintol, from a master or, when still unset, from the global system's run parameters;
 * ComputeTolerances splits them into an absolute and a relative part, and GetIntegratorTolerances
 * puts any test stored for a single state in front. SetCommunicationInterval must come before
 * AlignNextOutputTime, which stops the simulation on an interval that is not positive.
 */
#include "runtime/runparams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/atend.h"
#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/numutil.h"
#include "runtime/print.h"

namespace {
// The master's run parameters as SetMasterRunParameters received them.
struct MasterRunParameters {
  bool set = false;
  int errorType = 0;
  double tolerance = 0;
  int a = 0;
  double b = 0;
  int c = 0;
  int d = 0;
  int runType = 0;
  int e = 0;
  double interval = 0;
  double start = 0;
  double final = 0;
  double maximumStep = 0;
};

// Process-wide solver settings: a new run does not reset them.
struct SolverSettings {
  int optimizedSolverDisabled = 0;
  double firstStep = 0;
  int errorType = -1;  // -1: not yet taken
  double tolerance = 0;  // 0: not yet taken
  // setmaxstep can only lower this cap; SetMasterRunParameters and RestoreProcessSolverSettings
  // overwrite it outright.
  double maxStepCap = 1e30;
  int maxConsecutiveRestarts = 20;
  double communicationInterval = 0;
  // Set to 1 by SetCommunicationInterval, back to 0 once AlignNextOutputTime has moved an output
  // time.
  int alignmentPending = 0;
  double startTime = 0;
  double finalTime = 100.0;
  // Per-state error tests, released at the end of the run that made them.
  std::vector<double> stateAbsolute;
  std::vector<double> stateRelative;
  // True only while both arrays above have an entry for each unknown; otherwise the arrays are not
  // consulted.
  bool stateTolerances = false;
  MasterRunParameters master;
  int firstCallMarker = -1;
};
SolverSettings g_settings;

// Past this many single subtractions AlignNextOutputTime computes the
// result directly.
constexpr long kMaxAlignSteps = 1000000;

// Swapping with an empty temporary gives the memory back, which clear() need not do. With the flag
// down, the next SetStateErrorTestMode sizes the arrays afresh and installs this function again.
void ReleaseStateTolerances(int, int) {
  std::vector<double>().swap(g_settings.stateAbsolute);
  std::vector<double>().swap(g_settings.stateRelative);
  g_settings.stateTolerances = false;
}

// Reads up to count values with read; returns how many were read before the
// first one that does not read.
template <class T, class Read>
int ScanValues(const char** text, T* values, int count, Read read) {
  for (int i = 0; i < count; ++i)
    if (!read(text, &values[i])) return i;
  return count;
}

// Appends by byte count, so zero bytes survive into the string for the caller to find. A read
// error ends the loop just as the end of the file does, and the text read so far is returned.
std::string ReadWholeFile(FILE* file) {
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// Eight reals with "%le", then ten integers with "%d"; stops at the first
// value that does not read.
bool ReadSettingsValues(FILE* file, double reals[8], int integers[10]) {
  const std::string text = ReadWholeFile(file);
  // A zero byte would end the scan of c_str() early and hide what follows it, so such a file is
  // refused as a whole.
  if (std::memchr(text.data(), '\0', text.size())) return false;
  const char* p = text.c_str();
  // Both scans share the cursor p: the integers are looked for where the eighth real ended, and
  // not at all when a real is missing.
  return ScanValues(&p, reals, 8, ScanDoubleC) == 8 && ScanValues(&p, integers, 10, ScanIntC) == 10;
}

// The format must hold exactly one %s. Text that is too long is cut to size with its terminator
// kept.
void WriteMessage(char* message, size_t size, const char* format, const char* path) {
  if (!message || size == 0) return;
  std::snprintf(message, size, format, path);
}
}  // namespace

RunParameters* CreateRunParameters() { return new RunParameters(); }
void FreeRunParameters(RunParameters* p) { delete p; }

// Leaves absoluteTolerance and relativeTolerance alone; SetTolerancesFromErrorType derives them
// from the errorType and tolerance stored here.
int FillRunParameters(RunParameters* p, const double reals[8], const int integers[10]) {
  int order = 0;
  // Whatever can fail belongs before the first store to p, or a refused input would leave the
  // record half filled.
  if (!TruncateToInt(reals[6], &order)) return 0;
  if (!StepLimitFlagInRange(integers[5])) return 0;
  p->startTime = reals[0];
  p->finalTime = reals[1];
  p->printInterval = reals[2];
  p->maxStep = reals[3];
  p->tolerance = reals[4];
  p->fixedStep = reals[5];
  p->order = order;
  p->eighthReal = reals[7];
  p->errorType = integers[0];
  p->printMode = integers[1];
  p->disconOutput = integers[2];
  p->statistics = integers[3];
  p->runType = integers[4];
  // Bit 0x20 sets its flag, while bit 0x40 clears the other one: a run type of 0x28 gives
  // fixedStepFlag 1 and explicitFlag 1, and 0x48 gives 0 and 0.
  p->fixedStepFlag = (integers[4] & 0x20) ? 1 : 0;
  p->explicitFlag = (integers[4] & 0x40) ? 0 : 1;
  p->stepLimitFlag = integers[5];
  p->stabilizingOptions = integers[6];
  p->minimalDisconHandling = integers[7];
  p->outputRequests = integers[8];
  p->ninthInteger = integers[9];
  return 1;
}

// Each text has its own cursor, so anything after the eighth real or the tenth integer is ignored,
// as are texts beyond the second.
int ParseSolverSettings(RunParameters* p, const char* const* texts, int count) {
  if (count < 2 || !texts || !texts[0] || !texts[1]) return 0;
  double reals[8];
  int integers[10];
  const char* r = texts[0];
  if (ScanValues(&r, reals, 8, ScanDoubleC) != 8) return 0;
  const char* i = texts[1];
  if (ScanValues(&i, integers, 10, ScanIntC) != 10) return 0;
  return FillRunParameters(p, reals, integers);
}

// With a tolerance of 1e-4, type 0 gives 1e-4 for both parts, type 1 gives 1e-16 absolute and 1e-4
// relative, and any other value gives 1e-4 absolute and 0 relative.
void SetTolerancesFromErrorType(RunParameters* p) {
  switch (p->errorType) {
    case 0:
      p->absoluteTolerance = p->tolerance;
      p->relativeTolerance = p->tolerance;
      break;
    case 1:
      p->absoluteTolerance = 1e-16;
      p->relativeTolerance = p->tolerance;
      break;
    default:
      p->absoluteTolerance = p->tolerance;
      p->relativeTolerance = 0;
      break;
  }
}

int ReadSolverSettingsFile(RunParameters* p, const char* path, char* message, size_t messageSize) {
  const char* shown = path ? path : "";
  // A null path takes the same way out as a file that does not open, with an empty name in the
  // message.
  FILE* file = path ? std::fopen(path, "r") : nullptr;
  if (!file) {
    WriteMessage(message, messageSize, "Unable to open file %s\n", shown);
    return 0;
  }
  double reals[8];
  int integers[10];
  const bool ok = ReadSettingsValues(file, reals, integers);
  std::fclose(file);
  // Values that read well but that FillRunParameters refuses are reported as a read failure too.
  // The file is already closed here, so neither return leaks it.
  if (!ok || !FillRunParameters(p, reals, integers)) {
    WriteMessage(message, messageSize, "Unable to read file %s\n", shown);
    return 0;
  }
  return 1;
}

int ReadSolverSettingsFile(RunParameters* p, const char* path, char* message) {
  // Room for either message around the path.
  const size_t size = (path ? std::strlen(path) : 0) + 32;
  return ReadSolverSettingsFile(p, path, message, size);
}

void setintol(const double* tolerance, const int* type) {
  // Written as a negation so that NaN is refused as well. Zero must stay out because it marks a
  // tolerance not yet taken.
  if (!(*tolerance > 0)) {
    PrintMessage(stderr, "Invalid value for error tolerance in setintol\n");
    return;
  }
  if (*type < 0 || *type > 2) {
    PrintMessage(stderr, "Invalid value error test in setintol\n");
    return;
  }
  // Stored only after both checks, so a bad type does not leave a new tolerance beside the old
  // type.
  g_settings.tolerance = *tolerance;
  g_settings.errorType = *type;
}

void RestoreProcessSolverSettings() {
  // A default-constructed record supplies the values, so they follow the member initialisers.
  // Times, communication interval, master record and per-state tests are not touched.
  const SolverSettings defaults;
  g_settings.errorType = defaults.errorType;
  g_settings.tolerance = defaults.tolerance;
  g_settings.maxStepCap = defaults.maxStepCap;
  g_settings.optimizedSolverDisabled = defaults.optimizedSolverDisabled;
}

// Returns 1 when the cap was lowered, 0 when it was already as small, -1 when the step is refused.
// Starting from 1e30, a step of 0.1 returns 1, and a following 0.5 returns 0 and leaves 0.1.
int setmaxstep(const double* step) {
  if (!(*step > 0)) {
    PrintMessage(stderr, "Invalid value for maximum time step in setmaxstep\n");
    return -1;
  }
  if (*step < g_settings.maxStepCap) {
    g_settings.maxStepCap = *step;
    return 1;
  }
  return 0;
}

void ClampMaxStep(double* step) {
  if (g_settings.maxStepCap < *step) *step = g_settings.maxStepCap;
}

void ComputeTolerances(double* absolute, double* relative, int type) {
  // Either marker brings in both values, so type and tolerance come from the same source. Once
  // taken they outlast the run, until a setter or RestoreProcessSolverSettings replaces them.
  if (g_settings.errorType == -1 || g_settings.tolerance == 0) {
    GlobalSystem* s = GetGlobalSystem();
    if (s && s->runParameters) {
      g_settings.tolerance = s->runParameters->tolerance;
      g_settings.errorType = s->runParameters->errorType;
    }
  }
  // The tolerance is the process-wide one in each case; type decides only how it is split.
  const double tol = g_settings.tolerance;
  switch (type) {
    case 0:
      *absolute = tol;
      *relative = tol;
      break;
    case 1:
      *absolute = 1e-16;
      *relative = tol;
      break;
    case 2:
      *absolute = tol;
      *relative = 0;
      break;
    // Any other type leaves both outputs as the caller had them.
    default:
      break;
  }
}

void GetDefaultTolerances(double* absolute, double* relative, double* maximumStep) {
  ComputeTolerances(absolute, relative, g_settings.errorType);
  ClampMaxStep(maximumStep);
}

void SetStateErrorTestMode(const double* state, int mode) {
  if (!GetGlobalSystem()) {
    PrintMessage(stderr, "no structure to record error tst. Exiting ! \n");
    StopSimulation(1);
  }
  const int rank = GetStateRank(state);
  // The first call of a run makes the arrays, and later calls add to them. The initial zeros mean
  // that a state has no test of its own.
  if (!g_settings.stateTolerances) {
    const int count = GetNumUnknowns();
    try {
      g_settings.stateAbsolute.assign(static_cast<size_t>(count > 0 ? count : 0), 0.0);
      g_settings.stateRelative.assign(static_cast<size_t>(count > 0 ? count : 0), 0.0);
    } catch (const std::bad_alloc&) {
      // The first array may already exist when the second fails, so both are dropped before
      // stopping.
      ReleaseStateTolerances(0, 0);
      PrintMessage(stderr, "Impossible to allocate memory for error types.\n");
      StopSimulation(1);
    }
    // Raised only after both allocations succeeded; it also keeps the release function from being
    // installed again for the same arrays.
    g_settings.stateTolerances = true;
    InstallAtEnd(&ReleaseStateTolerances, 0);
  }
  // A rank equal to the count is past the end of the arrays too.
  if (rank < 0 || rank >= static_cast<int>(g_settings.stateAbsolute.size())) {
    PrintMessage(stderr, "Unable to locate given variable in state array\n");
    PrintMessage(stderr, "while trying to enforce error test mode.\n");
    StopSimulation(1);
  }
  if (mode < 0 || mode > 2) {
    PrintMessage(stderr, "Trying to enforce invalid mode for error test and var. rank %d.\n", rank);
    PrintMessage(stderr, "Valid values are 0:mixed, 1:relative, 2:absolute.\n");
    StopSimulation(1);
  }
  const size_t i = static_cast<size_t>(rank);
  // The pair is worked out from the tolerance in force now; a later setintol does not change it.
  ComputeTolerances(&g_settings.stateAbsolute[i], &g_settings.stateRelative[i], mode);
}

int GetIntegratorTolerances(double* absolute, double* relative, int n) {
  const size_t stored = g_settings.stateTolerances ? g_settings.stateAbsolute.size() : 0;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    // A pair with both parts zero was never set, so the state falls back to the general error
    // test, as do states beyond the stored arrays.
    if (k < stored && std::fmax(g_settings.stateAbsolute[k], g_settings.stateRelative[k]) > 0) {
      absolute[i] = g_settings.stateAbsolute[k];
      relative[i] = g_settings.stateRelative[k];
    } else {
      ComputeTolerances(&absolute[i], &relative[i], g_settings.errorType);
    }
  }
  return n;
}

void SetMinDisHanOption(GlobalSystem* system) {
  if (system && system->runParameters) system->runParameters->minimalDisconHandling = 1;
}

// Stays on for later runs until RestoreProcessSolverSettings puts it back to 0.
void DisableOptimizedSolver() { g_settings.optimizedSolverDisabled = 1; }
int IsOptimizedSolverDisabled() { return g_settings.optimizedSolverDisabled; }

void SetTimeSteppingInitialValue(double h) {
  PrintMessage(stdout, "%s", FormatC("Setting time stepping initial value to %g...\n", h).c_str());
  g_settings.firstStep = h;
}
double GetTimeSteppingInitialValue() { return g_settings.firstStep; }

void SetMaxConsecutiveRestarts(int n) { g_settings.maxConsecutiveRestarts = n; }
int GetMaxConsecutiveRestarts() { return g_settings.maxConsecutiveRestarts; }

void SetCommunicationInterval(double h) {
  g_settings.alignmentPending = 1;
  // The stored interval is longer than h by ten machine epsilons, relatively: with an epsilon of
  // 2.2e-16, h = 0.1 grows by about 2.2e-16.
  g_settings.communicationInterval = (1 + 10 * GetMachineEpsilon()) * h;
}
double GetCommunicationInterval() { return g_settings.communicationInterval; }

void AlignNextOutputTime(double t, double* interval, double* next, double margin) {
  *interval = g_settings.communicationInterval;
  const double h = *interval;
  // Also catches NaN and the initial 0 of an interval that was never set.
  if (!(h > 0)) {
    PrintMessage(stderr, "%s", FormatC("\nIllegal communication interval detected (%g).\n", h).c_str());
    PrintMessage(stderr, "Value should be positive.\n");
    StopSimulation(1);
  }
  // t and next carry the rounding of the host's and the driver's sums of
  // steps: a next beyond t by one interval and a few units in the last place
  // is within one interval of t. Moved back, it would land on t, a point
  // already served, and be served again.
  auto beyond = [&](double extra) {
    // The slack grows with the larger of the two times: near 1000, with an epsilon of 2.2e-16, it
    // is about 9e-13.
    return *next - t > h + extra + 4 * GetMachineEpsilon() * std::max(std::fabs(t), std::fabs(*next));
  };
  // The interval has been delivered even on this return, and the pending flag stays up, so a later
  // call can still align.
  if (!(g_settings.alignmentPending && t < *next && beyond(0))) return;
  // One interval at a time, as long as that ends in reasonable time and
  // every subtraction changes next.
  long steps = 0;
  // With t = 0, h = 1 and margin 0.5, a next of 3.5 goes to 2.5 and then 1.5, where it stops. The
  // direct formula agrees: the remainder of 3 by 1 is 0, which counts as a full h, giving 0 + 0.5
  // + 1.
  while (beyond(margin)) {
    const double moved = *next - h;
    // At next = 1e17, subtracting 1 gives 1e17 back, and the loop would never end without the
    // first test.
    if (moved == *next || ++steps > kMaxAlignSteps) {
      // Too far ahead, or h lost in the rounding of next: put next straight
      // where the subtractions lead, at t + margin + a remainder in (0, h].
      const double r = std::fmod(*next - t - margin, h);
      double aligned = t + margin + (r > 0 ? r : h);
      // A remainder lost in the rounding of t would land on t + margin.
      if (!(aligned - t > margin)) aligned = aligned + h;
      *next = aligned;
      break;
    }
    *next = moved;
  }
  g_settings.alignmentPending = 0;
}

void SetStartTime(double t) { g_settings.startTime = t; }
double GetStartTime() { return g_settings.startTime; }
void SetFinalTime(double t) { g_settings.finalTime = t; }
double GetFinalTime() { return g_settings.finalTime; }

void SetMasterRunParameters(int errorType, double tolerance, int a, int b, int c, int d, int runType, int e,
                            double interval, double start, double final, double maximumStep) {
  MasterRunParameters& m = g_settings.master;
  m.set = true;
  m.errorType = errorType;
  m.tolerance = tolerance;
  m.a = a;
  m.b = b;
  m.c = c;
  m.d = d;
  m.runType = runType;
  m.e = e;
  m.interval = interval;
  m.start = start;
  m.final = final;
  m.maximumStep = maximumStep;
  // The values also become the process settings, so ComputeTolerances uses them without asking the
  // global system.
  g_settings.errorType = errorType;
  g_settings.tolerance = tolerance;
  SetCommunicationInterval(interval);
  // An empty or reversed range leaves the earlier start and final times in place.
  if (start < final) {
    g_settings.startTime = start;
    g_settings.finalTime = final;
  }
  // Unlike setmaxstep, this can raise the cap as well as lower it.
  g_settings.maxStepCap = maximumStep;
}

void GetSlaveRunParameters(const SlaveRunOptions* in, SlaveSolverOptions* out, const double local[3],
                           double result[3]) {
  const MasterRunParameters& m = g_settings.master;
  if (in->useMaster == 1) {
    // A zero tolerance is taken as the sign that no master has supplied its parameters.
    if (m.tolerance == 0) {
      PrintMessage(stderr, "Impossible to load master run parameters when using this cosimulation\n");
      PrintMessage(stderr, "interface. Change slave settings to use local run parameters.\n");
      StopSimulation(1);
    }
    out->errorType = g_settings.errorType;
    out->option2 = m.e;
    out->option3 = m.a;
    out->option4 = static_cast<int>(m.b);  // an int stored as a double
    out->option5 = m.d;
    out->option6 = 0;
    // Bit 0x4 of the master's run type is not passed on: 0xD becomes 0x9.
    out->runType = m.runType & ~0x4;
    out->lastOption = in->lastOption;
    // Taken from the cap, so a later setmaxstep counts here. The interval is the master's own
    // value, without the lengthening of SetCommunicationInterval.
    result[0] = g_settings.maxStepCap;
    result[1] = m.interval;
    result[2] = m.tolerance;
    return;
  }
  // The incoming type counts from 1, so 1, 2, 3 become 0, 1, 2.
  out->errorType = in->errorType - 1;
  out->option2 = 0;
  out->option3 = in->option3 == 1 ? 1 : 0;
  out->option4 = in->option5 == 1 ? 1 : 0;
  // The option numbers shift by one between the two structures, and this one is also inverted: 1
  // gives 0, anything else 1.
  out->option5 = in->option6 == 1 ? 0 : 1;
  out->option6 = 0;
  // The terms are separate bits, so adding them combines them: continuation with held inputs gives
  // 8 + 1 + 0x10 = 0x19.
  int runType = 8;
  if (in->continuation == 1) runType += 1;
  if (in->oldFinalValues == 1) runType += 2;
  if (in->noOptimizedSolver == 1) runType += 0x100;
  if (in->holdInputs == 1) runType += 0x10;
  out->runType = runType;
  out->lastOption = in->lastOption;
  // The order changes on the way: local {0.1, 1e-4, 0.5} becomes result {0.5, 0.1, 1e-4}.
  result[0] = local[2];
  result[1] = local[0];
  result[2] = local[1];
}

// Answers 1 once per process; RestoreProcessSolverSettings does not rearm it.
int IsFirstSettingsCall() {
  if (g_settings.firstCallMarker == -1) {
    g_settings.firstCallMarker = 0;
    return 1;
  }
  return 0;
}
