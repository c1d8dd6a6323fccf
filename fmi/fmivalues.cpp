// FMI 2.0 value functions: value references decoded into a category and an
// index, read and written without evaluating the model.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "kiv/export.h"
#include "kiv/native.h"
#include "fmi/fmicomponent.h"
#include "fmi/fmitext.h"
#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runparams.h"

namespace {

// Category is bits 27 to 29 of a value reference, so these numbers are part of the references a
// host passes and must stay as they are. For example 134217730 is (1 << 27) + 2, input 2, and
// 536870913 is (4 << 27) + 1, solver setting 1. Categories 6 and 7 can be decoded too but have no
// name here; the switches send them to their default branch.
enum Category { kInternal = 0, kInput = 1, kOutput = 2, kParameter = 3, kSolverSetting = 4, kGlobalParameter = 5 };

// Position in both kIntSettingNames and intSettings, so it has to move along if the settings are
// ever reordered.
constexpr int kStepLimitSetting = 5;  // integer solver setting of the step-limit flag

// Both bounds are needed: a negative reference decodes to a negative index, which the lower one
// stops. A count of 0 refuses every index.
bool InRange(int index, int count) { return index >= 0 && index < count; }

// %f of a value that is not equal to itself prints "NaN" in these messages.
[[gnu::noinline]] void LogRealValueText(const FmiComponent* c, const char* function, int vr, double value,
                                        const char* what, int index) {
  // Only NaN differs from itself. The formats in this file all begin with a %s for which the calls
  // pass no argument, so a new message needs that extra %s as well.
  if (value != value)
    FmiLog(c, 0, kCatDebug, "%s%s, #r%d# = NaN (%s %d)", function, vr, what, index);
  else
    FmiLog(c, 0, kCatDebug, "%s%s, #r%d# = %f (%s %d)", function, vr, value, what, index);
}
inline void LogRealValue(const FmiComponent* c, const char* function, int vr, double value, const char* what,
                         int index) {
  // The category is tested first so that, with debug logging off, reading many values costs one
  // test per value and no formatting.
  if (FmiLogs(c, kCatDebug)) LogRealValueText(c, function, vr, value, what, index);
}

// Null arrays are accepted when n is 0, since nothing is then read or written.
bool CheckArguments(FmiComponent* c, const char* function, const void* refs, const void* values, size_t n) {
  if (n > 0 && (!refs || !values)) {
    FmiLog(c, 3, kCatError, "%s%s: called with a null array", function);
    return false;
  }
  // The count is later cast to int for the log line, so a count above 2147483647 is refused before
  // any work starts.
  if (n > static_cast<size_t>(std::numeric_limits<int>::max())) {
    FmiLog(c, 3, kCatError, "%s%s: called with too many values", function);
    return false;
  }
  return true;
}

// The component after the checks every value function makes, or null.
FmiComponent* Enter(fmi2Component handle, const char* function, const void* refs, const void* values, size_t n,
                    bool isSet) {
  // The order matters: the handle is looked up first because the later checks read the component
  // and log through it. A null result covers all three kinds of refusal, and the value functions
  // answer each with fmi2Error.
  FmiComponent* c = FmiLookup(handle);
  if (!c) return nullptr;
  // Get and set functions differ only in the last flag, which is false for a set: one situation in
  // which values may be read but not changed.
  if (isSet ? !FmiAllowed(c, function, true, true, true, false) : !FmiAllowed(c, function, true, true, true, true))
    return nullptr;
  if (!CheckArguments(c, function, refs, values, n)) return nullptr;
  return c;
}

// Runs one value function's body under the fatal-exit guard.
template <class Body>
fmi2Status Guarded(FmiComponent* c, const char* function, Body&& body) {
  // The body hands its result out through this captured variable, because RunGuarded's own return
  // value only tells whether the body ran to its end.
  fmi2Status status = fmi2OK;
  const int code = RunGuarded(function, [&] { status = body(); });
  // A nonzero code means the body was cut short, so status is not used. The component is marked
  // Fatal, and whatever the body had already stored or written for the host stays as it was.
  if (code != 0) {
    c->state = FmiState::Fatal;
    return fmi2Fatal;
  }
  return status;
}

// The order matches realSettings, and the length matches the bound of 3 tested before a name is
// looked up. The names serve only the messages.
const char* const kRealSettingNames[3] = {"solver.max_step", "solver.tolerance", "solver.fixed_step"};
// In the order of intSettings; the bound of 7 in the integer functions has to change together with
// this list.
const char* const kIntSettingNames[7] = {"solver.error_type", "solver.print_mode", "solver.discontinuity_output",
                                         "solver.statistics", "solver.run_type", "solver.step_limit",
                                         "solver.order"};

// The solver settings are fixed variables: they reach the run only at the
// end of initialisation, so a later set would be answered OK and ignored.
bool RefuseFixedSetting(const FmiComponent* c, const char* function, const char* name, int vr) {
  // Only these two states let a setting through. Reading a setting has no such limit, so the get
  // functions do not call this.
  if (c->state == FmiState::Instantiated || c->state == FmiState::InitializationMode) return false;
  FmiLog(c, 3, kCatError, "%s%s: %s (value reference %d) is a fixed variable and cannot be set after initialisation",
         function, name, vr);
  return true;
}

// A solver setting the run cannot work with is refused where it is set, not
// met as a fatal stop in the first step: the range it must lie in, or null.
const char* RealSettingRange(int index, double v) {
  // Null means accepted. The comparisons are written so that NaN fails them: NaN >= 0 is false, so
  // case 0 answers with its range text. Infinity passes case 0 but not case 2, and case 2 takes
  // zero and negative numbers. For the tolerance 1e-6 passes, while exactly 0 and exactly 1 are
  // refused.
  switch (index) {
    case 0: return v >= 0 ? nullptr : "0 or more";
    case 1: return v > 0 && v < 1 ? nullptr : "above 0 and below 1";
    case 2: return std::isfinite(v) ? nullptr : "a finite number";
  }
  return nullptr;
}
// Index into intSettings and kIntSettingNames, like kStepLimitSetting.
constexpr int kOrderSetting = 6;  // integer solver setting of the fixed-step order

// In initialisation mode the outputs are those of the model at the start
// time from the values set so far; afterwards those of the last step.
void RefreshStartOutputs(FmiComponent* c, const fmi2ValueReference vrs[], size_t n) {
  // Outside initialisation mode nothing is recomputed, so the stored outputs are returned
  // unchanged.
  if (c->state != FmiState::InitializationMode) return;
  bool wanted = false;
  // The scan stops at the first output or internal variable, so the model is evaluated at most
  // once per call however many values are asked for. Reading only inputs, parameters or settings
  // leaves the model alone. Indexes are not checked here; the caller's own loop refuses wrong ones
  // afterwards.
  for (size_t k = 0; k < n && !wanted; ++k) {
    ValueReference r{};
    DecodeValueReference(static_cast<int>(vrs[k]), &r);
    wanted = r.category == kOutput || r.category == kInternal;
  }
  GlobalSystem* system = GetGlobalSystem();
  // Without a global system or an output array the refresh is skipped silently, and the caller
  // goes on with what is stored.
  if (wanted && system && c->outputs) ModelStartOutputs(system, c->startTime, c->outputs, c->numOutputs);
}

// The value functions call this after their loop, so the line appears only when every value was
// handled; a refused call leaves its error message instead.
inline void LogCall(const FmiComponent* c, const char* function, size_t n) {
  FmiLog(c, 0, kCatDebug, "%s%s called at t= %25.18e with %d value(s)", function, c->currentTime,
         static_cast<int>(n));
}

// Keeps a text handed to the host until the next string call on the component.
const char* Keep(FmiComponent* c, char* text) {
  // The component becomes the owner and the text must come from malloc, because it is later
  // released with free(). Null passes through without being stored, which lets callers convert,
  // keep and test for failure in one expression.
  if (text) c->strings.push_back(text);
  return text;
}

}  // namespace

// Values are handled in order and the first wrong reference ends the call with fmi2Error. Entries
// before it have already been written to the host's array, later ones are untouched.
KIV_EXPORT fmi2Status fmi2GetReal(fmi2Component handle, const fmi2ValueReference vrs[], size_t n, fmi2Real values[]) {
  FmiComponent* c = Enter(handle, "fmi2GetReal", vrs, values, n, false);
  if (!c) return fmi2Error;
  return Guarded(c, "fmi2GetReal", [&]() -> fmi2Status {
    // This has to come before the loop, which only copies stored numbers. It sits inside the
    // guarded body so that a fatal stop while the model computes its start outputs is reported as
    // fmi2Fatal.
    RefreshStartOutputs(c, vrs, n);
    for (size_t k = 0; k < n; ++k) {
      // FMI references are unsigned; as an int, one with bit 31 set becomes negative, and its
      // index stays negative after decoding.
      const int vr = static_cast<int>(vrs[k]);
      ValueReference r{};
      DecodeValueReference(vr, &r);  // a negative index fails every bound below
      switch (r.category) {
        case kInternal:
          // Category 0 leaves the reference equal to the index, so reference 7 is simply internal
          // variable 7.
          if (!InRange(r.index, kModelNumVariables)) {
            FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d)", vr);
            return fmi2Error;
          }
          // Internal variables are read from the array that GetModelVariables returns, while
          // outputs, inputs and settings come from the component's own arrays.
          values[k] = GetModelVariables()[r.index];
          LogRealValue(c, "fmi2GetReal", vr, values[k], "internal variable", r.index);
          break;
        case kOutput:
          if (!InRange(r.index, c->numOutputs)) {
            FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d) for output %d", vr, r.index);
            return fmi2Error;
          }
          values[k] = c->outputs[r.index];
          LogRealValue(c, "fmi2GetReal", vr, values[k], "output variable", r.index);
          break;
        case kInput:
          if (!InRange(r.index, c->numInputs)) {
            FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d) for input %d", vr, r.index);
            return fmi2Error;
          }
          // Gives back what fmi2SetReal last stored here; no model code runs in between.
          values[k] = c->inputs[r.index];
          LogRealValue(c, "fmi2GetReal", vr, values[k], "input variable", r.index);
          break;
        case kSolverSetting:
          if (!InRange(r.index, 3)) {
            FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d) for solver setting %d", vr,
                   r.index);
            return fmi2Error;
          }
          values[k] = c->realSettings[r.index];
          LogRealValue(c, "fmi2GetReal", vr, values[k], "real solver setting", r.index);
          break;
        case kParameter: {
          double v = 0;
          // Parameters have no bound check here: the index goes to the runtime as decoded, and any
          // answer but 1 counts as a wrong reference. The local v keeps the host's entry untouched
          // in that case.
          if (KIVGetParam_double(r.index, &v) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d) for parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          values[k] = v;
          LogRealValue(c, "fmi2GetReal", vr, v, "parameter", r.index);
          break;
        }
        case kGlobalParameter:
          if (!InRange(r.index, c->numRealGlobalParams)) {
            FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d) for global parameter %d",
                   vr, r.index);
            return fmi2Error;
          }
          // One table holds real and integer global parameters alike, as doubles; fmi2GetInteger
          // and fmi2SetInteger work on the same entries.
          values[k] = c->realGlobalParams[r.index].value;
          LogRealValue(c, "fmi2GetReal", vr, values[k], "real or integer global parameter", r.index);
          break;
        default:
          FmiLog(c, 3, kCatError, "%sfmi2GetReal called with a wrong value reference (%d)", vr);
          return fmi2Error;
      }
    }
    LogCall(c, "fmi2GetReal", n);
    return fmi2OK;
  });
}

// Only solver settings, parameters and global parameters can be read as integers. A reference to
// an internal variable, input or output ends in the default branch, even if its index would be
// valid for fmi2GetReal.
KIV_EXPORT fmi2Status fmi2GetInteger(fmi2Component handle, const fmi2ValueReference vrs[], size_t n,
                                     fmi2Integer values[]) {
  FmiComponent* c = Enter(handle, "fmi2GetInteger", vrs, values, n, false);
  if (!c) return fmi2Error;
  return Guarded(c, "fmi2GetInteger", [&]() -> fmi2Status {
    for (size_t k = 0; k < n; ++k) {
      const int vr = static_cast<int>(vrs[k]);
      ValueReference r{};
      DecodeValueReference(vr, &r);  // a negative index fails every bound below
      switch (r.category) {
        case kSolverSetting:
          if (!InRange(r.index, 7)) {
            FmiLog(c, 3, kCatError, "%sfmi2GetInteger called with a wrong value reference (%d) for solver setting %d",
                   vr, r.index);
            return fmi2Error;
          }
          values[k] = c->intSettings[r.index];
          FmiLog(c, 0, kCatDebug, "%sfmi2GetInteger, #i%d# = %d (integer solver setting %d)", vr, values[k], r.index);
          break;
        case kParameter: {
          int v = 0;
          if (KIVGetParam_int(r.index, &v) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2GetInteger called with a wrong value reference (%d) for parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          values[k] = v;
          FmiLog(c, 0, kCatDebug, "%sfmi2GetInteger, #i%d# = %d (parameter %d)", vr, v, r.index);
          break;
        }
        case kGlobalParameter: {
          // Truncated toward zero; a value no int can hold is refused.
          const double v = InRange(r.index, c->numRealGlobalParams) ? c->realGlobalParams[r.index].value : NAN;
          // A wrong index was turned into NAN, which fails both comparisons, so this one test
          // refuses bad indexes and bad values alike. The limits are open and lie one beyond the
          // int range because the cast drops the fraction: 2147483647.9 becomes 2147483647 and
          // -2147483648.9 becomes -2147483648, while 2147483648.0 is refused.
          if (!(v > -2147483649.0 && v < 2147483648.0)) {
            FmiLog(c, 3, kCatError,
                   "%sfmi2GetInteger called with a wrong value reference (%d) for global parameter %d", vr, r.index);
            return fmi2Error;
          }
          values[k] = static_cast<int>(v);
          FmiLog(c, 0, kCatDebug, "%sfmi2GetInteger, #i%d# = %d (real or integer global parameter %d)", vr, values[k],
                 r.index);
          break;
        }
        default:
          FmiLog(c, 3, kCatError, "%sfmi2GetInteger called with a wrong value reference (%d)", vr);
          return fmi2Error;
      }
    }
    LogCall(c, "fmi2GetInteger", n);
    return fmi2OK;
  });
}

KIV_EXPORT fmi2Status fmi2GetString(fmi2Component handle, const fmi2ValueReference vrs[], size_t n,
                                    fmi2String values[]) {
  FmiComponent* c = Enter(handle, "fmi2GetString", vrs, values, n, false);
  if (!c) return fmi2Error;
  // Texts from the previous string call end here, even when n is 0, so the host must have copied
  // what it wants to keep. A call that Enter refuses returns earlier and leaves them valid.
  FmiReleaseStrings(c);
  return Guarded(c, "fmi2GetString", [&]() -> fmi2Status {
    for (size_t k = 0; k < n; ++k) {
      const int vr = static_cast<int>(vrs[k]);
      ValueReference r{};
      DecodeValueReference(vr, &r);  // a negative index fails every bound below
      switch (r.category) {
        case kParameter: {
          char* text = nullptr;
          const char* utf8 = nullptr;
          // The conversion runs only after the runtime has answered 1. A null text is read as
          // empty, so a null from Latin1ToUtf8 can only mean that memory ran out; it is reported
          // with the same message. One Latin-1 byte may become two: 0xE9 turns into 0xC3 0xA9.
          if (KIVGetParam_string(r.index, &text) != 1 || !(utf8 = Keep(c, Latin1ToUtf8(text ? text : "")))) {
            FmiLog(c, 3, kCatError, "%sfmi2GetString called with a wrong value reference (%d) for parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          values[k] = utf8;
          FmiLog(c, 0, kCatDebug, "%sfmi2GetString, #s%d# = \"%s\" (text parameter %d)", vr, utf8, r.index);
          break;
        }
        case kGlobalParameter: {
          const char* utf8 = nullptr;
          // The bound is tested before the table is touched. Unlike a parameter, a global
          // parameter whose value is null is refused, because Latin1ToUtf8 returns null for it.
          if (!InRange(r.index, c->numTextGlobalParams) ||
              !(utf8 = Keep(c, Latin1ToUtf8(c->textGlobalParams[r.index].value)))) {
            FmiLog(c, 3, kCatError,
                   "%sfmi2GetString called with a wrong value reference (%d) for global parameter %d", vr, r.index);
            return fmi2Error;
          }
          values[k] = utf8;
          FmiLog(c, 0, kCatDebug, "%sfmi2GetString, #s%d# = \"%s\" (text global parameter %d)", vr, utf8, r.index);
          break;
        }
        default:
          FmiLog(c, 3, kCatError, "%sfmi2GetString called with a wrong value reference (%d)", vr);
          return fmi2Error;
      }
    }
    LogCall(c, "fmi2GetString", n);
    return fmi2OK;
  });
}

// Each value takes effect as soon as its turn comes. If a later one is refused, the earlier ones
// stay set although the call returns fmi2Error.
KIV_EXPORT fmi2Status fmi2SetReal(fmi2Component handle, const fmi2ValueReference vrs[], size_t n,
                                  const fmi2Real values[]) {
  FmiComponent* c = Enter(handle, "fmi2SetReal", vrs, values, n, true);
  if (!c) return fmi2Error;
  return Guarded(c, "fmi2SetReal", [&]() -> fmi2Status {
    for (size_t k = 0; k < n; ++k) {
      const int vr = static_cast<int>(vrs[k]);
      const double v = values[k];
      ValueReference r{};
      DecodeValueReference(vr, &r);  // a negative index fails every bound below
      switch (r.category) {
        case kInput:
          if (!InRange(r.index, c->numInputs)) {
            FmiLog(c, 3, kCatError, "%sfmi2SetReal called with a wrong value reference (%d) for input %d", vr, r.index);
            return fmi2Error;
          }
          // Stored as received, NaN and infinity included; nothing is computed from it here.
          c->inputs[r.index] = v;
          LogRealValue(c, "fmi2SetReal", vr, v, "input variable", r.index);
          break;
        case kSolverSetting:
          if (!InRange(r.index, 3)) {
            FmiLog(c, 3, kCatError, "%sfmi2SetReal called with a wrong value reference (%d) for solver setting %d", vr,
                   r.index);
            return fmi2Error;
          }
          // The bound check above must come first, since the index is used for the name table in
          // this very call. The state is tested before the value, so after initialisation even a
          // value in range is refused.
          if (RefuseFixedSetting(c, "fmi2SetReal", kRealSettingNames[r.index], vr)) return fmi2Error;
          if (const char* range = RealSettingRange(r.index, v)) {
            FmiLog(c, 3, kCatError, "%sfmi2SetReal: the value %g of %s is out of range (%s)", v,
                   kRealSettingNames[r.index], range);
            return fmi2Error;
          }
          c->realSettings[r.index] = v;
          LogRealValue(c, "fmi2SetReal", vr, v, "real solver setting", r.index);
          break;
        case kParameter:
          // The component keeps no copy of a parameter: the runtime holds the value, and the get
          // functions ask it again.
          if (KIVSetParam_double(r.index, v) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2SetReal called with a wrong value reference (%d) for parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          LogRealValue(c, "fmi2SetReal", vr, v, "parameter", r.index);
          break;
        case kGlobalParameter:
          if (!InRange(r.index, c->numRealGlobalParams)) {
            FmiLog(c, 3, kCatError, "%sfmi2SetReal called with a wrong value reference (%d) for global parameter %d",
                   vr, r.index);
            return fmi2Error;
          }
          // The runtime is changed first, by name, and the component's copy follows only on
          // success, so a refusal leaves both get functions with the old value.
          if (ChangeOrAddRealGlobalParamValue(c->realGlobalParams[r.index].name, v, 1) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2SetReal: cannot set the value of #r%d# (real or integer global parameter %d)",
                   vr, r.index);
            return fmi2Error;
          }
          // The copy that fmi2GetReal and fmi2GetInteger read. After setting 2.7 here, the first
          // returns 2.7 and the second 2.
          c->realGlobalParams[r.index].value = v;
          LogRealValue(c, "fmi2SetReal", vr, v, "real or integer global parameter", r.index);
          break;
        default:
          FmiLog(c, 3, kCatError, "%sfmi2SetReal called with a wrong value reference (%d)", vr);
          return fmi2Error;
      }
    }
    LogCall(c, "fmi2SetReal", n);
    return fmi2OK;
  });
}

KIV_EXPORT fmi2Status fmi2SetInteger(fmi2Component handle, const fmi2ValueReference vrs[], size_t n,
                                     const fmi2Integer values[]) {
  FmiComponent* c = Enter(handle, "fmi2SetInteger", vrs, values, n, true);
  if (!c) return fmi2Error;
  return Guarded(c, "fmi2SetInteger", [&]() -> fmi2Status {
    for (size_t k = 0; k < n; ++k) {
      const int vr = static_cast<int>(vrs[k]);
      const int v = values[k];
      ValueReference r{};
      DecodeValueReference(vr, &r);  // a negative index fails every bound below
      switch (r.category) {
        case kSolverSetting:
          if (!InRange(r.index, 7)) {
            FmiLog(c, 3, kCatError, "%sfmi2Integer called with a wrong value reference (%d) for solver setting %d", vr,
                   r.index);
            return fmi2Error;
          }
          if (RefuseFixedSetting(c, "fmi2SetInteger", kIntSettingNames[r.index], vr)) return fmi2Error;
          // Only the step-limit flag and the order have a range check; the other integer settings
          // take any int.
          if (r.index == kStepLimitSetting && !StepLimitFlagInRange(v)) {
            FmiLog(c, 3, kCatError, "%sfmi2SetInteger: the step-limit flag %d is out of range (%d to %d)", v,
                   kStepLimitFlagMin, kStepLimitFlagMax);
            return fmi2Error;
          }
          if (r.index == kOrderSetting && !(v >= 1 && v <= 4)) {
            FmiLog(c, 3, kCatError, "%sfmi2SetInteger: the value %d of %s is out of range (1 to 4)", v,
                   kIntSettingNames[r.index]);
            return fmi2Error;
          }
          c->intSettings[r.index] = v;
          FmiLog(c, 0, kCatDebug, "%sfmi2SetInteger, #i%d# = %d (integer solver setting %d)", vr, v, r.index);
          break;
        case kParameter:
          if (KIVSetParam_int(r.index, v) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2SetInteger called with a wrong value reference (%d) for parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          FmiLog(c, 0, kCatDebug, "%sfmi2SetInteger, #i%d# = %d (parameter %d)", vr, v, r.index);
          break;
        case kGlobalParameter:
          // Checked before the name is read from the table for the runtime call below.
          if (!InRange(r.index, c->numRealGlobalParams)) {
            FmiLog(c, 3, kCatError,
                   "%sfmi2SetInteger called with a wrong value reference (%d) for global parameter %d", vr, r.index);
            return fmi2Error;
          }
          if (ChangeOrAddIntGlobalParamValue(c->realGlobalParams[r.index].name, v, 1) != 1) {
            FmiLog(c, 3, kCatError,
                   "%sfmi2SetInteger: cannot set the value of #i%d# (real or integer global parameter %d)", vr,
                   r.index);
            return fmi2Error;
          }
          // A double holds every int exactly, so fmi2GetInteger returns the same number.
          c->realGlobalParams[r.index].value = v;
          FmiLog(c, 0, kCatDebug, "%sfmi2SetInteger, #i%d# = %d (real or integer global parameter %d)", vr, v, r.index);
          break;
        default:
          FmiLog(c, 3, kCatError, "%sfmi2SetInteger called with a wrong value reference (%d)", vr);
          return fmi2Error;
      }
    }
    LogCall(c, "fmi2SetInteger", n);
    return fmi2OK;
  });
}

KIV_EXPORT fmi2Status fmi2SetString(fmi2Component handle, const fmi2ValueReference vrs[], size_t n,
                                    const fmi2String values[]) {
  FmiComponent* c = Enter(handle, "fmi2SetString", vrs, values, n, true);
  if (!c) return fmi2Error;
  // The values may be texts a former string call handed out: they are
  // released only once this call is done with them.
  std::vector<char*> previous;
  // The swap leaves the component with an empty list, which Keep then fills with this call's
  // Latin-1 texts. Releasing the old texts at once, as fmi2GetString does, would break a host that
  // passes a pointer from fmi2GetString straight back: it would be read after being freed.
  previous.swap(c->strings);
  // A destructor does the release so that it happens on every return below, errors and fmi2Fatal
  // included. The object is declared after the vector it refers to and is therefore destroyed
  // before it.
  struct ReleaseAfter {
    std::vector<char*>& texts;
    ~ReleaseAfter() {
      for (char* t : texts) std::free(t);
    }
  } releaseAfter{previous};
  return Guarded(c, "fmi2SetString", [&]() -> fmi2Status {
    for (size_t k = 0; k < n; ++k) {
      const int vr = static_cast<int>(vrs[k]);
      ValueReference r{};
      DecodeValueReference(vr, &r);  // a negative index fails every bound below
      // A null entry counts as empty text.
      const char* received = values[k] ? values[k] : "";
      switch (r.category) {
        case kParameter: {
          // Invalid UTF-8 gives null and is refused before the runtime is called. A character
          // outside Latin-1 is no error: the euro sign, code point 8364, arrives as '?'. The log
          // line below shows the text as received, not as converted.
          const char* latin1 = Keep(c, Utf8ToLatin1(received));
          if (!latin1 || KIVSetParam_string(r.index, latin1) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2SetString called with a wrong value reference (%d) for parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          FmiLog(c, 0, kCatDebug, "%sfmi2SetString, #s%d# = \"%s\" (text parameter %d)", vr, received, r.index);
          break;
        }
        case kGlobalParameter: {
          if (!InRange(r.index, c->numTextGlobalParams)) {
            FmiLog(c, 3, kCatError,
                   "%sfmi2SetString called with a wrong value reference (%d) for text global parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          const char* latin1 = Keep(c, Utf8ToLatin1(received));
          if (!latin1) {
            FmiLog(c, 3, kCatError,
                   "%sfmi2SetString called with a wrong value reference (%d) for text global parameter %d", vr,
                   r.index);
            return fmi2Error;
          }
          FmiTextGlobalParam& p = c->textGlobalParams[r.index];
          // As with real global parameters, the runtime must accept the value before the
          // component's copy changes.
          if (ChangeOrAddTextGlobalParamValue(p.name, latin1, 1) != 1) {
            FmiLog(c, 3, kCatError, "%sfmi2SetString: cannot set the value of #s%d# (text global parameter %d)", vr,
                   r.index);
            return fmi2Error;
          }
          const size_t bytes = std::strlen(latin1) + 1;
          // A second copy is needed because latin1 belongs to the component's string list and is
          // freed by a later string call, while the table entry has to last beyond that.
          char* copy = static_cast<char*>(std::malloc(bytes));
          if (!copy) {
            FmiLog(c, 3, kCatError, "%sfmi2SetString: cannot allocate %d bytes", static_cast<int>(bytes));
            return fmi2Error;
          }
          std::memcpy(copy, latin1, bytes);
          // The old value goes only once its replacement is complete, so p.value never points to
          // freed memory. It must be null or come from malloc.
          std::free(p.value);
          p.value = copy;
          FmiLog(c, 0, kCatDebug, "%sfmi2SetString, #s%d# = \"%s\" (text global parameter %d)", vr, received, r.index);
          break;
        }
        default:
          FmiLog(c, 3, kCatError, "%sfmi2SetString called with a wrong value reference (%d)", vr);
          return fmi2Error;
      }
    }
    LogCall(c, "fmi2SetString", n);
    return fmi2OK;
  });
}

// The model has no Boolean variables, so only an empty request succeeds. The arrays are never
// looked at, and the checks in Enter and the fatal-exit guard are not used because no model code
// runs.
KIV_EXPORT fmi2Status fmi2GetBoolean(fmi2Component handle, const fmi2ValueReference[], size_t n, fmi2Boolean[]) {
  FmiComponent* c = FmiLookup(handle);
  if (!c) return fmi2Error;
  if (n != 0) {
    FmiLog(c, 3, kCatError,
           "%sfmi2GetBoolean: called at %f with %d value(s), this is not supported since Norquil Corvane does not "
           "export Boolean scalar variables\n",
           c->currentTime, static_cast<int>(n));
    return fmi2Error;
  }
  FmiLog(c, 0, kCatDebug, "%sfmi2GetBoolean called at t= %25.18e with %d value(s)", c->currentTime, 0);
  return fmi2OK;
}

// Answers fmi2Error to every call, even one with no values, where fmi2GetBoolean would return
// fmi2OK.
KIV_EXPORT fmi2Status fmi2SetBoolean(fmi2Component handle, const fmi2ValueReference[], size_t, const fmi2Boolean[]) {
  FmiComponent* c = FmiLookup(handle);
  FmiLog(c, 2, kCatError, "%sfmi2SetBoolean: not supported\n");
  return fmi2Error;
}
