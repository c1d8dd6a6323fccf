// FMI 2.0 co-simulation slave: instantiation, initialisation, stepping,
// termination and release, over the native model interface.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "kiv/native.h"
#include "kiv/export.h"
#include "fmi/fmicomponent.h"
#include "fmi/fmitext.h"
#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"
#include "platform/filestatus.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runparams.h"

namespace {
// Runs one co-simulation instance over a native model whose runtime is shared by the whole
// process. fmi2Instantiate builds the component, sizes its buffers and enters it in the live list;
// later calls turn their handle back into a component through FmiLookup, and those that drive the
// run are checked against its state. The usual path is fmi2SetupExperiment,
// fmi2EnterInitializationMode, fmi2ExitInitializationMode, which hands times and solver settings
// to the runtime, then fmi2DoStep repeatedly, fmi2Terminate and fmi2FreeInstance. Model work runs
// inside RunGuarded, and a nonzero code from it after instantiation makes the component Fatal.
struct FmiSlaveState {
  std::vector<FmiComponent*> live;  // components not yet freed
};
FmiSlaveState g_slave;

// The copy comes from malloc because FreeComponent releases it with free. The text must not be
// null, so callers put "" in place of a missing one; a null result means there was no memory.
char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// A stand-in that only carries the host's logger, for messages about a call
// that came with no usable component.
FmiComponent LoggerOnly(const char* instanceName, const fmi2CallbackFunctions* functions) {
  FmiComponent c;
  // The name is borrowed from the caller, not copied. Such a component lives on the stack for one
  // message and must not reach FreeComponent, which would free the name and delete the object.
  c.instanceName = const_cast<char*>(instanceName ? instanceName : "");
  c.logger = functions ? functions->logger : nullptr;
  c.environment = functions ? functions->componentEnvironment : nullptr;
  return c;
}

// Takes the component out of the list and, if it is the one that receives runtime text, removes
// the registration and the print hook, so that later output is not sent through a freed component.
void Unregister(FmiComponent* c) {
  auto& live = g_slave.live;
  live.erase(std::remove(live.begin(), live.end(), c), live.end());
  if (GetLoggingComponent() == c) {
    SetLoggingComponent(nullptr);
    InstallPrintHook(nullptr);
  }
}

// Undoes an instantiation that failed after the component was entered in the list. Left there, it
// would be a dangling entry, and the test for a live instance would refuse each later
// fmi2Instantiate.
void FailInstantiation(FmiComponent* c) {
  Unregister(c);
  FreeComponent(c);
}

// A host may pass any number as a status kind; read as the enumeration, a
// number outside it would be undefined, so it is read as the int it is.
int StatusKindNumber(const fmi2StatusKind& kind) {
  static_assert(sizeof(fmi2StatusKind) == sizeof(int), "status kinds are passed as ints");
  int number = 0;
  std::memcpy(&number, &kind, sizeof number);
  return number;
}

// Bit 0x20 of the run type selects the fixed-step solver; fmi2ExitInitializationMode branches on
// the same bit, so the two tests must stay alike.
const char* StepKind(const FmiComponent* c) { return (c->intSettings[4] & 0x20) ? "Fixed" : "Variable"; }

// Two times that differ only by the rounding of a host's time arithmetic
// (t + h against k h, or a sum of steps): a few units in the last place of
// the larger.
double RoundingOf(double a, double b) {
  // Around 0.3 the bound is 4 * 2.2e-16 * 0.3, about 2.7e-16, so 0.1 + 0.2 and 0.3, which differ
  // by about 5.6e-17, count as the same time. The bound shrinks with the times: against 0 nothing
  // but 0 itself matches.
  return 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b));
}
bool SameTimeWithinRounding(double a, double b) { return std::fabs(a - b) <= RoundingOf(a, b); }
}  // namespace

// The handle is compared with the listed pointers and not dereferenced, so a handle whose instance
// was already freed can be looked up without touching its memory.
FmiComponent* FmiLookup(fmi2Component handle) {
  if (!handle) return nullptr;
  for (FmiComponent* c : g_slave.live)
    if (c == handle) return c;
  return nullptr;
}

bool FmiCheckState(FmiComponent* c, const char* function, bool inInstantiated, bool inInitialization, bool inStep,
                   bool inTerminated) {
  // An unknown handle has no logger to write to, so the refusal is silent and the caller just
  // returns its error.
  if (!c) return false;
  bool ok = false;
  const char* where = "";
  switch (c->state) {
    case FmiState::Instantiated: ok = inInstantiated, where = "before initialisation"; break;
    case FmiState::InitializationMode: ok = inInitialization, where = "in initialisation mode"; break;
    case FmiState::StepMode: ok = inStep, where = "while stepping"; break;
    case FmiState::Terminated: ok = inTerminated, where = "after termination"; break;
    // A component that met a fatal error refuses whatever the caller's flags say; what remains for
    // it are the calls without a state check, such as fmi2FreeInstance.
    case FmiState::Fatal: ok = false, where = "after a fatal error"; break;
  }
  if (!ok) FmiLog(c, 3, kCatError, "%s%s: not allowed %s", function, where);
  return ok;
}

// Ends the life of the texts last handed out: a pointer the host kept from them is invalid after
// this call.
void FmiReleaseStrings(FmiComponent* c) {
  for (char* s : c->strings) std::free(s);
  c->strings.clear();
}

// Also takes a half-built component, since members not yet filled are null or zero and free
// accepts null. It does not touch the live list, so the callers remove the entry themselves.
void FreeComponent(FmiComponent* c) {
  if (!c) return;
  FmiReleaseStrings(c);
  // The counts cover the entries filled so far, not the size of the arrays. The texts inside the
  // entries have to go before the arrays that hold their pointers.
  for (int i = 0; i < c->numRealGlobalParams; ++i) std::free(c->realGlobalParams[i].name);
  for (int i = 0; i < c->numTextGlobalParams; ++i) {
    std::free(c->textGlobalParams[i].name);
    std::free(c->textGlobalParams[i].value);
  }
  std::free(c->realGlobalParams);
  std::free(c->textGlobalParams);
  std::free(c->instanceName);
  std::free(c->inputs);
  std::free(c->outputs);
  delete c;
}

// Mode 1 builds the component's own lists of names and values from the runtime's global
// parameters; any other mode refreshes the values of those lists by name. The result is 3 when an
// allocation fails in mode 1 and 0 otherwise: a parameter missing during a refresh is logged and
// keeps its old value. On a failure the partly built lists stay in the component for
// FreeComponent.
int CopyGlobalParamsToComponent(FmiComponent* c, int mode, const char* caller) {
  if (mode == 1) {
    int n = 0;
    double* values = GetGlobalParamValues(&n);
    char** names = n > 0 ? GetRealGlobalParamNames(&n) : nullptr;
    if (n > 0 && values && names) {
      const size_t bytes = sizeof(FmiRealGlobalParam) * static_cast<size_t>(n);
      c->realGlobalParams = static_cast<FmiRealGlobalParam*>(std::calloc(static_cast<size_t>(n), sizeof(FmiRealGlobalParam)));
      if (!c->realGlobalParams) {
        FmiLog(c, 3, kCatError, "%sfmi2%s: cannot allocate %d bytes", caller, static_cast<int>(bytes));
        return 3;
      }
      for (int i = 0; i < n; ++i) {
        c->realGlobalParams[i].name = CopyText(names[i] ? names[i] : "");
        if (!c->realGlobalParams[i].name) {
          FmiLog(c, 3, kCatError, "%sfmi2%s: cannot allocate %d bytes", caller,
                 static_cast<int>(std::strlen(names[i] ? names[i] : "") + 1));
          return 3;
        }
        c->realGlobalParams[i].value = values[i];
        // Raised once the entry has its name. If the third name cannot be copied, the count is 2
        // and the release frees exactly the two names that exist.
        c->numRealGlobalParams = i + 1;
      }
    }
    int m = 0;
    char** texts = GetTextGlobalParamValues(&m);
    char** textNames = m > 0 ? GetTextGlobalParamNames(&m) : nullptr;
    if (m > 0 && texts && textNames) {
      const size_t bytes = sizeof(FmiTextGlobalParam) * static_cast<size_t>(m);
      c->textGlobalParams = static_cast<FmiTextGlobalParam*>(std::calloc(static_cast<size_t>(m), sizeof(FmiTextGlobalParam)));
      if (!c->textGlobalParams) {
        FmiLog(c, 3, kCatError, "%sfmi2%s: cannot allocate %d bytes", caller, static_cast<int>(bytes));
        return 3;
      }
      for (int i = 0; i < m; ++i) {
        FmiTextGlobalParam& p = c->textGlobalParams[i];
        p.name = CopyText(textNames[i] ? textNames[i] : "");
        p.value = CopyText(texts[i] ? texts[i] : "");
        // Raised before the check, unlike the count of real parameters: an entry has two texts,
        // and when one copy fails the other must still be freed. The missing one is null, which
        // free accepts.
        c->numTextGlobalParams = i + 1;
        if (!p.name || !p.value) {
          FmiLog(c, 3, kCatError, "%sfmi2%s: cannot allocate %d bytes", caller,
                 static_cast<int>(std::strlen(texts[i] ? texts[i] : "") + 1));
          return 3;
        }
      }
    }
    // Comes after both lists are copied; the error returns above leave without it.
    ResetGlobalParams();
    return 0;
  }
  int n = 0;
  double* values = GetGlobalParamValues(&n);
  char** names = n > 0 ? GetRealGlobalParamNames(&n) : nullptr;
  for (int i = 0; i < c->numRealGlobalParams; ++i) {
    bool found = false;
    // Parameters are matched by name, so the order of the runtime's list may differ from the one
    // copied at instantiation. With no names or values the loop does not run, and the parameter is
    // reported as not found.
    for (int k = 0; k < n && names && values; ++k)
      if (names[k] && std::strcmp(names[k], c->realGlobalParams[i].name) == 0) {
        c->realGlobalParams[i].value = values[k];
        found = true;
        break;
      }
    if (!found)
      FmiLog(c, 1, kCatModel,
             "%s_fmi2%s: cannot find the value of the %s real or integer global parameter with index %d. The "
             "reported value of the corresponding scalar variable may be wrong.",
             caller, c->realGlobalParams[i].name, i);
  }
  int m = 0;
  char** texts = GetTextGlobalParamValues(&m);
  char** textNames = m > 0 ? GetTextGlobalParamNames(&m) : nullptr;
  for (int i = 0; i < c->numTextGlobalParams; ++i) {
    bool found = false;
    for (int k = 0; k < m && textNames && texts; ++k)
      if (textNames[k] && std::strcmp(textNames[k], c->textGlobalParams[i].name) == 0) {
        char* copy = CopyText(texts[k] ? texts[k] : "");
        // The new text is made before the old one is freed, so without memory the entry keeps its
        // former value instead of a dangling pointer. The parameter still counts as found, and no
        // warning follows.
        if (copy) {
          std::free(c->textGlobalParams[i].value);
          c->textGlobalParams[i].value = copy;
        }
        found = true;
        break;
      }
    if (!found)
      FmiLog(c, 1, kCatModel,
             "%s_fmi%s: cannot find the value of the %s text global parameter with index %d. The reported value "
             "of the corresponding scalar variable may be wrong.",
             caller, c->textGlobalParams[i].name, i);
  }
  return 0;
}

KIV_EXPORT const char* fmi2GetTypesPlatform(void) { return "default"; }
KIV_EXPORT const char* fmi2GetVersion(void) { return "2.0"; }

KIV_EXPORT fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type type, fmi2String guid,
                                         fmi2String resourceLocation, const fmi2CallbackFunctions* functions,
                                         fmi2Boolean visible, fmi2Boolean loggingOn) {
  // The tests that need no component come first, and each reports through a temporary one, as
  // there is nothing to look up yet. Every refusal gives the host a null handle.
  if (type != fmi2CoSimulation) {
    FmiComponent stand = LoggerOnly(instanceName, functions);
    FmiLog(&stand, 4, kCatError,
           "%sfmi2Instantiate: this model cannot be instantiated as a Model Exchange FMU. Only Co-simulation is "
           "allowed.");
    return nullptr;
  }
  // One runtime system serves the process: a second live instance would
  // step the first one's model and both would get wrong numbers.
  if (!g_slave.live.empty()) {
    FmiComponent stand = LoggerOnly(instanceName, functions);
    FmiLog(&stand, 3, kCatError,
           "%sfmi2Instantiate: the instance %s is still live; this model can be instantiated only once per process "
           "at a time",
           g_slave.live.front()->instanceName ? g_slave.live.front()->instanceName : "");
    return nullptr;
  }
  // The nothrow form gives null instead of an exception, which must not cross the C interface to
  // the host. The default member values leave the component ready for FreeComponent at any later
  // point.
  FmiComponent* c = new (std::nothrow) FmiComponent();
  if (!c) {
    FmiComponent stand = LoggerOnly(instanceName, functions);
    FmiLog(&stand, 4, kCatError, "%sfmi2Instantiate: cannot allocate %d bytes for the component internal data structure",
           static_cast<int>(sizeof(FmiComponent)));
    return nullptr;
  }
  c->logger = functions ? functions->logger : nullptr;
  c->environment = functions ? functions->componentEnvironment : nullptr;
  c->loggingOn = loggingOn ? 1 : 0;
  c->modelTextOn = c->loggingOn;
  c->startTime = 0;
  // The largest double stands for "no stop time": the comparisons in fmi2DoStep then need no
  // separate flag.
  c->stopTime = std::numeric_limits<double>::max();
  const char* name = instanceName ? instanceName : "";
  c->instanceName = CopyText(name);
  if (!c->instanceName) {
    FmiComponent stand = LoggerOnly(name, functions);
    FmiLog(&stand, 4, kCatError, "%sfmi2Instantiate: cannot allocate %d bytes for the component internal data structure",
           static_cast<int>(std::strlen(name) + 1));
    // The component is not in the live list yet, so freeing it is enough; from the next step on, a
    // failure has to go through FailInstantiation.
    FreeComponent(c);
    return nullptr;
  }
  g_slave.live.push_back(c);
  if (!std::getenv("KIV"))
    FmiLog(c, 1, kCatWarning,
           "%sfmi2Instantiate: the KIV environment variable is undefined. Simulation could fail if the model "
           "requires datas from the Norquil Corvane distribution");
  std::string directory = FmiResourceDirectory(c, resourceLocation);
  // A directory that does not exist is no failure: the path is emptied, the working directory is
  // left alone and instantiation goes on.
  if (!directory.empty() && !IsDirectory(directory.c_str())) {
    FmiLog(c, 0, kCatDebug, "%sfmi2InstantiateSlave: the %s directory does not exist", directory.c_str());
    directory.clear();
  }
  bool failed = false;
  // Runtime text goes to the logger from the start: the system's creation
  // prints already, and a host may write its results to standard output.
  if (!GetLoggingComponent()) SetLoggingComponent(c);
  KIVInstallfprintf(&FmiPrintHook);
  // A return inside the lambda leaves just the lambda, so each handled failure logs its message
  // and sets the flag, which is tested after the guarded call.
  const int code = RunGuarded("fmi2Instantiate", [&] {
    GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
    if (!system) {
      FmiLog(c, 4, kCatError, "%sfmi2Instantiate: internal error during Corvane system instantiation");
      failed = true;
      return;
    }
    if (!directory.empty()) KIVWorkingDir(directory.c_str());
    int third = 0, fourth = 0;
    // The sizes have to be known before the buffers are allocated. A model without inputs or
    // outputs keeps a null pointer for that side; the last two sizes are not used here.
    KIVInitSizes(&c->numInputs, &c->numOutputs, &third, &fourth);
    if (c->numInputs > 0) {
      // The inputs start at zero, and the same array is later passed to the solver setup and to
      // every step.
      c->inputs = static_cast<double*>(std::calloc(static_cast<size_t>(c->numInputs), sizeof(double)));
      if (!c->inputs) {
        FmiLog(c, 3, kCatError, "%sfmi2Instantiate: cannot allocate %d bytes",
               static_cast<int>(sizeof(double) * static_cast<size_t>(c->numInputs)));
        failed = true;
        return;
      }
    }
    if (c->numOutputs > 0) {
      c->outputs = static_cast<double*>(std::calloc(static_cast<size_t>(c->numOutputs), sizeof(double)));
      if (!c->outputs) {
        FmiLog(c, 3, kCatError, "%sfmi2Instantiate: cannot allocate %d bytes",
               static_cast<int>(sizeof(double) * static_cast<size_t>(c->numOutputs)));
        failed = true;
        return;
      }
    }
    // The settings are parsed into a temporary record and kept in the component, where
    // fmi2SetupExperiment may still replace the tolerance before initialisation uses them.
    RunParameters scratch;
    if (!ParseSolverSettings(&scratch, SolverSettingsStrings, kSolverSettingsCount)) {
      FmiLog(c, 3, kCatError, "%sfmi2Instantiate: unable to pre-initialize the solver settings");
      failed = true;
      return;
    }
    // The positions in both arrays are a contract with fmi2ExitInitializationMode, which reads
    // them by number: the fixed step from realSettings[2], the run type from intSettings[4], the
    // order from intSettings[6].
    c->realSettings[0] = scratch.maxStep;
    c->realSettings[1] = scratch.tolerance;
    c->realSettings[2] = scratch.fixedStep;
    c->intSettings[0] = scratch.errorType;
    c->intSettings[1] = scratch.printMode;
    c->intSettings[2] = scratch.disconOutput;
    c->intSettings[3] = scratch.statistics;
    c->intSettings[4] = scratch.runType;
    c->intSettings[5] = scratch.stepLimitFlag;
    c->intSettings[6] = scratch.order;
    // Every instance starts from the start values of the model description,
    // whatever an earlier instance of the process set.
    ModelRestoreStartValues(system);
    RestoreProcessSolverSettings();
    if (!system->globalParams) {
      FmiLog(c, 3, kCatError, "%sfmi2Instantiate: the global parameters structure is not ready");
      failed = true;
      return;
    }
    // The buffer starts empty, so any text in it afterwards came from the call. It is passed on as
    // a warning and does not stop the instantiation.
    char message[1024] = "";
    kivAddGlobalParamsFromMemory(system, message, sizeof message);
    if (message[0]) {
      char* utf8 = Latin1ToUtf8(message);
      FmiLog(c, 1, kCatWarning, "%sfmi2Instantiate: kivAddGlobalParamsFromMemory says %s", utf8 ? utf8 : message);
      std::free(utf8);
    }
    // Follows the call that adds parameters from memory, so that the component's lists are read
    // after that step.
    if (CopyGlobalParamsToComponent(c, 1, "Instantiate") != 0) {
      failed = true;
      return;
    }
  });
  // A nonzero code means the guarded part did not end normally and nothing may have been logged,
  // so a message is sent here. The handled failures below have already logged theirs.
  if (code != 0) {
    FmiLog(c, 4, kCatError, "%sfmi2Instantiate: internal error during Corvane system instantiation");
    FailInstantiation(c);
    return nullptr;
  }
  if (failed) {
    FailInstantiation(c);
    return nullptr;
  }
  if (!directory.empty())
    FmiLog(c, 0, kCatDebug, "%sfmi2Instantiate: successfully instantiated. Corvane working directory set to %s",
           directory.c_str());
  else
    FmiLog(c, 0, kCatDebug, "%sfmi2Instantiate: successfully instantiated");
  c->state = FmiState::Instantiated;
  return c;
}

// There is no state check, so an instance can be released at any stage, even after a fatal error.
// A handle freed before is no longer in the list and is not freed twice.
KIV_EXPORT void fmi2FreeInstance(fmi2Component handle) {
  FmiComponent* c = FmiLookup(handle);
  if (c) {
    auto& live = g_slave.live;
    live.erase(std::remove(live.begin(), live.end(), c), live.end());
    FreeComponent(c);
  }
  // Runtime text is dropped until the next instantiation.
  KIVInstallfprintf(nullptr);
  SetLoggingComponent(nullptr);
}

// Without categories the switch is for every category; with them, only for
// those named. What the switch governs are the messages of status OK (debug
// texts and the runtime's reports): errors and warnings always reach the
// logger.
KIV_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component handle, fmi2Boolean loggingOn, size_t nCategories,
                                          const fmi2String categories[]) {
  FmiComponent* c = FmiLookup(handle);
  if (!c) return fmi2Error;
  const int on = loggingOn ? 1 : 0;
  if (nCategories == 0) {
    c->loggingOn = on;
    c->modelTextOn = on;
    return fmi2OK;
  }
  if (!categories) {
    FmiLog(c, 3, kCatError, "%sfmi2SetDebugLogging: called with a null category array");
    return fmi2Error;
  }
  // All names are checked before any switch changes, so a list with one unknown name leaves the
  // logging as it was.
  for (size_t k = 0; k < nCategories; ++k)
    if (FmiCategoryNumber(categories[k]) < 0) {
      FmiLog(c, 3, kCatError, "%sfmi2SetDebugLogging: unknown log category \"%s\"",
             categories[k] ? categories[k] : "(null)");
      return fmi2Error;
    }
  // Turning on {"debug"} leaves the runtime reports as they were. The names "error", "warning" and
  // "stepping" are accepted but change nothing.
  for (size_t k = 0; k < nCategories; ++k) {
    const int category = FmiCategoryNumber(categories[k]);
    if (category == kCatDebug) c->loggingOn = on;
    if (category == kCatModel) c->modelTextOn = on;
  }
  return fmi2OK;
}

// Allowed before initialisation mode is entered. All checks come before the first assignment, so a
// refused call keeps the earlier times and tolerance.
KIV_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component handle, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                          fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  FmiComponent* c = FmiLookup(handle);
  if (!FmiAllowed(c, "fmi2SetupExperiment", true, false, false, false)) return fmi2Error;
  // A relative tolerance outside (0, 1) makes no error test: the
  // integrator would fail on it at the first step, or accept anything.
  if (toleranceDefined && !(tolerance > 0 && tolerance < 1)) {
    FmiLog(c, 3, kCatError,
           "%sfmi2SetupExperiment: the tolerance (%g) must be a number above 0 and below 1", tolerance);
    return fmi2Error;
  }
  // Times the run cannot start from or end at: every step would be refused
  // later, with a message about something else.
  if (!std::isfinite(startTime)) {
    FmiLog(c, 3, kCatError, "%sfmi2SetupExperiment: the start time (%g) must be a finite number", startTime);
    return fmi2Error;
  }
  if (stopTimeDefined == fmi2True && !(stopTime >= startTime)) {
    FmiLog(c, 3, kCatError, "%sfmi2SetupExperiment: the stop time (%g) must not be before the start time (%g)",
           stopTime, startTime);
    return fmi2Error;
  }
  // Replaces the tolerance from the model's own settings. The variable-step setup reads it; the
  // fixed-step setup is not given a tolerance.
  if (toleranceDefined) c->realSettings[1] = tolerance;
  c->startTime = startTime;
  c->stopTime = stopTimeDefined == 1 ? stopTime : std::numeric_limits<double>::max();
  return fmi2OK;
}

KIV_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component handle) {
  FmiComponent* c = FmiLookup(handle);
  if (!FmiAllowed(c, "fmi2EnterInitializationMode", true, false, false, false)) return fmi2Error;
  c->state = FmiState::InitializationMode;
  return fmi2OK;
}

// Starts the solver with the times and settings gathered so far and opens the way to stepping. A
// nonzero code from the guarded call is fatal. A failed fixed-step setup answers Error and leaves
// the component in initialisation mode.
KIV_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component handle) {
  FmiComponent* c = FmiLookup(handle);
  if (!FmiAllowed(c, "fmi2ExitInitializationMode", false, true, false, false)) return fmi2Error;
  // The first fmi2DoStep compares its communication point with this value, so a run set up to
  // start at 5 must take its first step from 5.
  c->currentTime = c->startTime;
  bool setupFailed = false;
  const int code = RunGuarded("fmi2ExitInitializationMode", [&] {
    KIVSetFinalTime(c->stopTime);
    const int runType = c->intSettings[4];
    if (runType & 0x20) {
      // Bit 0x40 clears the explicit flag: a run type of 0x20 gives 1, and 0x60 gives 0.
      const int explicitFlag = (runType & 0x40) ? 0 : 1;
      if (KIVSetUpFixedStepSolver(c->startTime, c->numInputs, c->numOutputs, explicitFlag, c->intSettings[6],
                                  c->realSettings[2], -1) != 0) {
        FmiLog(c, 3, kCatError, "%sfmi2ExitInitializationMode: error during fixed step solver setup");
        setupFailed = true;
        return;
      }
    } else {
      KIVInitModel(c->startTime, -1, c->realSettings[0], c->realSettings[1], c->intSettings[0], c->intSettings[1],
                   c->intSettings[2], c->intSettings[3], runType, c->intSettings[5], c->numInputs, c->numOutputs,
                   c->inputs, c->outputs);
    }
    // Initialisation may have changed global parameters, so the component's copies are refreshed
    // before the host reads them.
    CopyGlobalParamsToComponent(c, 0, "ExitInitializationMode");
  });
  if (code != 0) {
    FmiLog(c, 4, kCatError, "%sfmi2ExitInitializationMode failed");
    c->state = FmiState::Fatal;
    return fmi2Fatal;
  }
  if (setupFailed) return fmi2Error;
  FmiLog(c, 0, kCatDebug, "%sfmi2ExitInitializationMode called with tStart=%f s. %s-step solver initialized",
         c->startTime, StepKind(c));
  c->state = FmiState::StepMode;
  return fmi2OK;
}

// Advances the model from t to t + h, or to the stop time if that comes first. The checks run
// before the model is touched, so a refused step changes neither the time nor the state, and the
// host can call again with corrected arguments.
KIV_EXPORT fmi2Status fmi2DoStep(fmi2Component handle, fmi2Real t, fmi2Real h, fmi2Boolean) {
  FmiComponent* c = FmiLookup(handle);
  if (!FmiAllowed(c, "fmi2DoStep", false, false, true, false)) return fmi2Error;
  if (!SameTimeWithinRounding(t, c->currentTime)) {
    FmiLog(c, 3, kCatStepping,
           "%sfmi2DoStep: Current communication point (%f) does not match last evaluation time (%f) within "
           "tolerance %f. Time rollback is not allowed",
           t, c->currentTime, RoundingOf(t, c->currentTime));
    return fmi2Error;
  }
  // A step that starts exactly on the stop time passes this test; with h above 0 it is then cut to
  // zero length and answers Discard.
  if (c->stopTime < t) {
    FmiLog(c, 3, kCatStepping, "%sfmi2DoStep: Evaluate at %f, beyond the prescribed final time (%f) is not allowed\n",
           t, c->stopTime);
    return fmi2Error;
  }
  // The negated comparison catches NaN as well as negative sizes. A size of 0 is allowed and
  // evaluates the model at t.
  if (!(h >= 0) || !std::isfinite(h)) {
    FmiLog(c, 3, kCatStepping, "%sfmi2DoStep: the communication step size (%f) must be a finite value not below 0", h);
    return fmi2Error;
  }
  fmi2Status status = fmi2OK;
  double end = t + h;
  // A step that ends on the stop time but for the rounding of t + h ends
  // there.
  if (end > c->stopTime && SameTimeWithinRounding(end, c->stopTime)) end = c->stopTime;
  // With a stop time of 1, a step of 0.5 from 0.75 would end at 1.25. It runs to 1 instead, and
  // the host learns of the shorter step from Discard and from the terminated flag that
  // fmi2GetBooleanStatus reports.
  if (end > c->stopTime) {
    FmiLog(c, 1, kCatStepping, "%sfmi2DoStep: Going beyond the final time (%f) is not allowed. Step size reduced to %f\n",
           c->stopTime, c->stopTime - t);
    end = c->stopTime;
    status = fmi2Discard;
    c->terminated = 1;
  }
  int result = 0;
  const int code = RunGuarded("fmi2DoStep", [&] {
    // The runtime gets the end time and not the step size, so the shortening above needs no
    // further correction.
    result = KIVdoAStep2(end, c->numInputs, c->numOutputs, c->inputs, c->outputs);
  });
  if (code != 0) {
    FmiLog(c, 4, kCatError, "%sfmi2DoStep failed at %f", t);
    c->state = FmiState::Fatal;
    return fmi2Fatal;
  }
  // A result of 0 is a failed step and not a fatal error: the component stays in step mode and its
  // time is not moved.
  if (result == 0) {
    FmiLog(c, 3, kCatStepping, "%sfmi2DoStep failed at %f", t);
    return fmi2Error;
  }
  // Takes the end actually reached, which may be the stop time. After a shortened step the next
  // communication point has to match this value and not t + h.
  c->currentTime = end;
  FmiLog(c, 0, kCatDebug, "%sfmi2DoStep called at %f with step size %f", t, h);
  return status;
}

// Every step is done before fmi2DoStep returns (it never answers Pending),
// so no step is ever in progress to cancel: the standard allows the call
// only then.
KIV_EXPORT fmi2Status fmi2CancelStep(fmi2Component handle) {
  FmiComponent* c = FmiLookup(handle);
  if (!c) return fmi2Error;
  FmiLog(c, 3, kCatError, "%sfmi2CancelStep: no step is in progress (every step is done when fmi2DoStep returns)");
  return fmi2Error;
}

// Allowed in every state but Terminated and Fatal, so a second call is refused. The component
// stays live afterwards, and its memory is released by fmi2FreeInstance.
KIV_EXPORT fmi2Status fmi2Terminate(fmi2Component handle) {
  FmiComponent* c = FmiLookup(handle);
  if (!FmiAllowed(c, "fmi2Terminate", true, true, true, false)) return fmi2Error;
  const int code = RunGuarded("fmi2Terminate", [] { KIVTerminate(); });
  c->state = code != 0 ? FmiState::Fatal : FmiState::Terminated;
  return code != 0 ? fmi2Fatal : fmi2OK;
}

// The state is left as it is. For another run the host has to free the instance and instantiate
// again.
KIV_EXPORT fmi2Status fmi2Reset(fmi2Component handle) {
  FmiComponent* c = FmiLookup(handle);
  FmiLog(c, 3, kCatError, "%sfmi2Reset called. This is not allowed");
  return fmi2Error;
}

// What the slave does not provide answers Error, so that a host never takes
// an unset state or unwritten outputs for success.
#define KIV_FMI_NOT_SUPPORTED(name, ...)                          \
  KIV_EXPORT fmi2Status name(fmi2Component handle, __VA_ARGS__) { \
    FmiLog(FmiLookup(handle), 3, kCatError, "%s%s: not supported", #name); \
    return fmi2Error;                                             \
  }

// Each use defines a whole exported function. With an unknown handle FmiLookup gives null, FmiLog
// then does nothing, and the host still gets Error.
KIV_FMI_NOT_SUPPORTED(fmi2GetFMUstate, fmi2FMUstate*)
KIV_FMI_NOT_SUPPORTED(fmi2SetFMUstate, fmi2FMUstate)
KIV_FMI_NOT_SUPPORTED(fmi2FreeFMUstate, fmi2FMUstate*)
KIV_FMI_NOT_SUPPORTED(fmi2SerializedFMUstateSize, fmi2FMUstate, size_t*)
KIV_FMI_NOT_SUPPORTED(fmi2SerializeFMUstate, fmi2FMUstate, fmi2Byte[], size_t)
KIV_FMI_NOT_SUPPORTED(fmi2DeSerializeFMUstate, const fmi2Byte[], size_t, fmi2FMUstate*)
KIV_FMI_NOT_SUPPORTED(fmi2GetDirectionalDerivative, const fmi2ValueReference[], size_t, const fmi2ValueReference[],
                      size_t, const fmi2Real[], fmi2Real[])
KIV_FMI_NOT_SUPPORTED(fmi2SetRealInputDerivatives, const fmi2ValueReference[], size_t, const fmi2Integer[],
                      const fmi2Real[])
KIV_FMI_NOT_SUPPORTED(fmi2GetRealOutputDerivatives, const fmi2ValueReference[], size_t, const fmi2Integer[],
                      fmi2Real[])

#define KIV_FMI_STATUS_NOT_SUPPORTED(name, type)                                      \
  KIV_EXPORT fmi2Status name(fmi2Component handle, const fmi2StatusKind, type) {      \
    FmiComponent* c = FmiLookup(handle);                                              \
    if (!c) return fmi2Error;                                                         \
    FmiLog(c, 2, kCatWarning, "%s%s: not supported", #name);                          \
    return fmi2Discard;                                                               \
  }

KIV_FMI_STATUS_NOT_SUPPORTED(fmi2GetStatus, fmi2Status*)
KIV_FMI_STATUS_NOT_SUPPORTED(fmi2GetIntegerStatus, fmi2Integer*)
KIV_FMI_STATUS_NOT_SUPPORTED(fmi2GetStringStatus, fmi2String*)

KIV_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component handle, const fmi2StatusKind kind, fmi2Real* value) {
  FmiComponent* c = FmiLookup(handle);
  if (!c) return fmi2Error;
  // The switch works on the plain number, so a kind outside the enumeration matches no case and
  // falls through to the Discard at the end, without a message.
  switch (StatusKindNumber(kind)) {
    case fmi2LastSuccessfulTime:
      // The time reported is the end of the last successful step, or the start time if
      // initialisation is done but no step has been taken.
      if (!value) {
        FmiLog(c, 3, kCatError, "%sfmi2GetRealStatus: called with a null value pointer");
        return fmi2Error;
      }
      *value = c->currentTime;
      return fmi2OK;
    case fmi2DoStepStatus:
      FmiLog(c, 2, kCatError, "%sfmi2GetRealStatus: fmi2DoStepStatus argument not supported\n");
      return fmi2Discard;
    case fmi2PendingStatus:
      FmiLog(c, 2, kCatError, "%sfmi2GetRealStatus: fmi2PendingStatus argument not supported\n");
      return fmi2Discard;
    case fmi2Terminated:
      FmiLog(c, 2, kCatError, "%sfmi2GetRealStatus: fmi2Terminated argument not supported\n");
      return fmi2Discard;
  }
  return fmi2Discard;
}

KIV_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component handle, const fmi2StatusKind kind, fmi2Boolean* value) {
  FmiComponent* c = FmiLookup(handle);
  if (!c) return fmi2Error;
  switch (StatusKindNumber(kind)) {
    // The flag is set by a step cut short at the stop time, not by fmi2Terminate. A run whose last
    // step ends exactly on the stop time still reports false.
    case fmi2Terminated:
      if (!value) {
        FmiLog(c, 3, kCatError, "%sfmi2GetBooleanStatus: called with a null value pointer");
        return fmi2Error;
      }
      *value = c->terminated ? fmi2True : fmi2False;
      return fmi2OK;
    case fmi2DoStepStatus:
      FmiLog(c, 2, kCatError, "%sfmi2GetBooleanStatus: fmi2DoStepStatus argument not supported\n");
      return fmi2Discard;
    case fmi2PendingStatus:
      FmiLog(c, 2, kCatError, "%sfmi2GetBooleanStatus: fmi2PendingStatus argument not supported\n");
      return fmi2Discard;
    case fmi2LastSuccessfulTime:
      FmiLog(c, 2, kCatError, "%sfmi2GetBooleanStatus: fmi2LastSuccessfulTime argument not supported\n");
      return fmi2Discard;
  }
  return fmi2Discard;
}
