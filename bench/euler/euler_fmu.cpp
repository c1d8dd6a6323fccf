// The yardstick of the communication-step benchmark: the smallest useful
// co-simulation slave, one state x' = -x advanced by one explicit Euler
// step per communication step. It does what any slave must (state checks
// aside) and nothing more.
#include <cstdlib>
#include <new>

#include "fmi2/fmi2.h"

namespace {
// One heap object per instance. The initial values double as the reset state: a new or reset slave
// stands at t = 0 with x = 1, and x cannot be set from outside because fmi2SetReal is refused
// below.
struct Euler {
  double t = 0;
  double x = 1;
};
// A handle is the pointer fmi2Instantiate returned, so every call that reads or writes state needs
// a live, non-null one.
Euler* Of(fmi2Component c) { return static_cast<Euler*>(c); }
}  // namespace

// C linkage keeps the FMI names unmangled for lookup by name, and default visibility exports them
// even when the library is built with hidden symbols.
#define EULER_EXPORT extern "C" __attribute__((visibility("default")))

EULER_EXPORT const char* fmi2GetTypesPlatform(void) { return "default"; }
EULER_EXPORT const char* fmi2GetVersion(void) { return "2.0"; }
EULER_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component, fmi2Boolean, size_t, const fmi2String[]) { return fmi2OK; }
EULER_EXPORT fmi2Component fmi2Instantiate(fmi2String, fmi2Type type, fmi2String, fmi2String,
                                           const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean) {
  // Nothrow new keeps an allocation failure from throwing across the C interface. The host sees
  // null both for that and for a model-exchange request.
  return type == fmi2CoSimulation ? new (std::nothrow) Euler() : nullptr;
}
EULER_EXPORT void fmi2FreeInstance(fmi2Component c) { delete Of(c); }
EULER_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real start, fmi2Boolean,
                                            fmi2Real) {
  Of(c)->t = start;
  return fmi2OK;
}
EULER_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component) { return fmi2OK; }
EULER_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component) { return fmi2OK; }
EULER_EXPORT fmi2Status fmi2Terminate(fmi2Component) { return fmi2OK; }
// Keeps the handle but drops the start time too, so a run that begins elsewhere than 0 needs
// fmi2SetupExperiment again.
EULER_EXPORT fmi2Status fmi2Reset(fmi2Component c) {
  *Of(c) = Euler();
  return fmi2OK;
}
EULER_EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real v[]) {
  for (size_t i = 0; i < n; ++i) {
    // 0 is the one known reference. References {0, 5} write v[0] and then fail at i = 1, so an
    // error can leave v partly filled; n = 0 succeeds.
    if (vr[i] != 0) return fmi2Error;
    v[i] = Of(c)->x;
  }
  return fmi2OK;
}
EULER_EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean) {
  Euler* e = Of(c);
  // Exact comparison: the host must pass the start time first and then the very sum t + h of the
  // step before. A refused step changes nothing.
  if (t != e->t) return fmi2Error;
  // Multiplies x by 1 - h: with h = 0.001, x goes from 1 to 0.999 and then to 0.998001.
  e->x += h * -e->x;
  e->t = t + h;
  return fmi2OK;
}

// The variadic part carries a whole parameter list, commas included. Each stub leaves the caller's
// output arrays and pointers untouched.
#define EULER_REFUSED(name, ...) \
  EULER_EXPORT fmi2Status name(__VA_ARGS__) { return fmi2Error; }
EULER_REFUSED(fmi2GetInteger, fmi2Component, const fmi2ValueReference[], size_t, fmi2Integer[])
EULER_REFUSED(fmi2GetBoolean, fmi2Component, const fmi2ValueReference[], size_t, fmi2Boolean[])
EULER_REFUSED(fmi2GetString, fmi2Component, const fmi2ValueReference[], size_t, fmi2String[])
EULER_REFUSED(fmi2SetReal, fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[])
EULER_REFUSED(fmi2SetInteger, fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[])
EULER_REFUSED(fmi2SetBoolean, fmi2Component, const fmi2ValueReference[], size_t, const fmi2Boolean[])
EULER_REFUSED(fmi2SetString, fmi2Component, const fmi2ValueReference[], size_t, const fmi2String[])
EULER_REFUSED(fmi2GetFMUstate, fmi2Component, fmi2FMUstate*)
EULER_REFUSED(fmi2SetFMUstate, fmi2Component, fmi2FMUstate)
EULER_REFUSED(fmi2FreeFMUstate, fmi2Component, fmi2FMUstate*)
EULER_REFUSED(fmi2SerializedFMUstateSize, fmi2Component, fmi2FMUstate, size_t*)
EULER_REFUSED(fmi2SerializeFMUstate, fmi2Component, fmi2FMUstate, fmi2Byte[], size_t)
EULER_REFUSED(fmi2DeSerializeFMUstate, fmi2Component, const fmi2Byte[], size_t, fmi2FMUstate*)
EULER_REFUSED(fmi2GetDirectionalDerivative, fmi2Component, const fmi2ValueReference[], size_t,
              const fmi2ValueReference[], size_t, const fmi2Real[], fmi2Real[])
EULER_REFUSED(fmi2SetRealInputDerivatives, fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[],
              const fmi2Real[])
EULER_REFUSED(fmi2GetRealOutputDerivatives, fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[],
              fmi2Real[])
EULER_REFUSED(fmi2CancelStep, fmi2Component)
EULER_REFUSED(fmi2GetStatus, fmi2Component, const fmi2StatusKind, fmi2Status*)
EULER_REFUSED(fmi2GetRealStatus, fmi2Component, const fmi2StatusKind, fmi2Real*)
EULER_REFUSED(fmi2GetIntegerStatus, fmi2Component, const fmi2StatusKind, fmi2Integer*)
EULER_REFUSED(fmi2GetBooleanStatus, fmi2Component, const fmi2StatusKind, fmi2Boolean*)
EULER_REFUSED(fmi2GetStringStatus, fmi2Component, const fmi2StatusKind, fmi2String*)
