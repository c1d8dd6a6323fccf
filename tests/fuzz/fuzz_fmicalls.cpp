// Sequences of FMI calls on the shared library, as a host might make them in
// any order with any values. The input is a program of one-byte operations,
// each followed by its argument bytes (missing bytes read as 0):
//   0 instantiate   b: bit 0 logging on, bit 1 the model-exchange type
//   1 set up        b: bit 0 tolerance defined, bit 1 stop defined; then the
//                   tolerance, start and stop as indexes into kTolerances and kTimes
//   2 enter initialisation    3 exit initialisation
//   4 step          b: t from kTimes[b / 4] when b % 4 == 3, else the last
//                   successful time; then h as an index into kSteps
//   5 set real      reference index, value index (kReals)
//   6 set integer   reference index, value index (kIntegers)
//   7 set string    reference index, text index (kTexts)
//   8 get           b: which of real, integer, string, boolean; reference index
//   9 terminate    10 free instance    11 status  b: the status kind
// Every call returns a status; after Fatal nothing but the release is taken;
// at the end the instance is terminated and freed, and unless the program
// changed global parameters, a new instance with the parameters put back
// runs the standard experiment right.
#include <dlfcn.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fmi2/fmi2.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Api {
  fmi2InstantiateTYPE* Instantiate;
  fmi2FreeInstanceTYPE* FreeInstance;
  fmi2SetupExperimentTYPE* SetupExperiment;
  fmi2EnterInitializationModeTYPE* EnterInitializationMode;
  fmi2ExitInitializationModeTYPE* ExitInitializationMode;
  fmi2DoStepTYPE* DoStep;
  fmi2TerminateTYPE* Terminate;
  fmi2GetRealTYPE* GetReal;
  fmi2GetIntegerTYPE* GetInteger;
  fmi2GetStringTYPE* GetString;
  fmi2GetBooleanTYPE* GetBoolean;
  fmi2SetRealTYPE* SetReal;
  fmi2SetIntegerTYPE* SetInteger;
  fmi2SetStringTYPE* SetString;
  fmi2GetRealStatusTYPE* GetRealStatus;
  fmi2GetBooleanStatusTYPE* GetBooleanStatus;
};

template <class T>
void Resolve(void* library, const char* name, T** out) {
  *out = reinterpret_cast<T*>(::dlsym(library, name));
  if (!*out) {
    std::fprintf(stderr, "%s is not exported\n", name);
    std::abort();
  }
}

const Api& LoadApi() {
  static const Api api = [] {
    void* library = ::dlopen(KIV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "cannot load %s: %s\n", KIV_LIBRARY_PATH, ::dlerror());
      std::abort();
    }
    Api a{};
    Resolve(library, "fmi2Instantiate", &a.Instantiate);
    Resolve(library, "fmi2FreeInstance", &a.FreeInstance);
    Resolve(library, "fmi2SetupExperiment", &a.SetupExperiment);
    Resolve(library, "fmi2EnterInitializationMode", &a.EnterInitializationMode);
    Resolve(library, "fmi2ExitInitializationMode", &a.ExitInitializationMode);
    Resolve(library, "fmi2DoStep", &a.DoStep);
    Resolve(library, "fmi2Terminate", &a.Terminate);
    Resolve(library, "fmi2GetReal", &a.GetReal);
    Resolve(library, "fmi2GetInteger", &a.GetInteger);
    Resolve(library, "fmi2GetString", &a.GetString);
    Resolve(library, "fmi2GetBoolean", &a.GetBoolean);
    Resolve(library, "fmi2SetReal", &a.SetReal);
    Resolve(library, "fmi2SetInteger", &a.SetInteger);
    Resolve(library, "fmi2SetString", &a.SetString);
    Resolve(library, "fmi2GetRealStatus", &a.GetRealStatus);
    Resolve(library, "fmi2GetBooleanStatus", &a.GetBooleanStatus);
    return a;
  }();
  return api;
}

void Logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

const double kTimes[] = {0, 1e-300, 5e-324, 0.25, 0.5, 1, 2, 3, 10, 100, -1, NAN, INFINITY, 1e300, DBL_MAX, -0.0};
const double kTolerances[] = {0, 1e-300, 1e-12, 1e-6, 1e-3, 0.5, 0.999, 1, 2, -1, NAN, INFINITY, DBL_MAX};
// Communication steps stay short enough for an integration that takes at
// most one step of 1 per unit of time.
const double kSteps[] = {0, 5e-324, 1e-300, 1e-9, 0.1, 0.5, 1, 2, 5, 10, -1, NAN, INFINITY};
const double kReals[] = {0, -1, 1, 0.5, 2, 1e-300, 5e-324, 1e300, -1e300, NAN, INFINITY, -INFINITY, DBL_MAX};
const int kIntegers[] = {0, 1, -1, 2, 8, 0x20, 0x28, 0x48, 0x60, INT_MAX, INT_MIN, -1191174908, 536870911, 536870912,
                         7, 3};
const fmi2ValueReference kReferences[] = {
    0u,           1u,           1u << 27,       2u << 27,       (2u << 27) + 1, 3u << 27,     (3u << 27) + 1,
    (3u << 27) + 2, (3u << 27) + 3, 4u << 27,     (4u << 27) + 1, (4u << 27) + 2, (4u << 27) + 3, (4u << 27) + 4,
    (4u << 27) + 5, (4u << 27) + 6, (4u << 27) + 7, 5u << 27,     (5u << 27) + 1, 7u << 27,     0x80000000u};
const char* const kTexts[] = {"", "abc", "\xC3\xA9", "\xff", "\xC0\x80", "${x}", "#"};

template <class T, size_t N>
const T& Pick(const T (&table)[N], uint8_t b) {
  return table[b % N];
}

struct Program {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

bool IsStatus(fmi2Status s) { return s >= fmi2OK && s <= fmi2Pending; }

// Global parameters belong to the process: a program that changed them may
// leave the standard experiment different.
bool ChangesTheModel(fmi2ValueReference vr) {
  return (vr & 0x80000000u) == 0 && ((vr >> 27) & 7u) == 5;
}

// The model's parameters, also the process's: their values before any
// program, put back before the standard experiment.
constexpr int kParameters = 4;
struct ParameterValues {
  int kind[kParameters];  // 0 real, 1 integer, 2 text, -1 none
  double real[kParameters];
  fmi2Integer integer[kParameters];
  std::string text[kParameters];
};

void ReadParameters(const Api& fmi, fmi2Component c, ParameterValues* p) {
  for (int k = 0; k < kParameters; ++k) {
    const fmi2ValueReference vr = (3u << 27) + static_cast<unsigned>(k);
    fmi2String s = nullptr;
    p->kind[k] = -1;
    if (fmi.GetReal(c, &vr, 1, &p->real[k]) == fmi2OK) p->kind[k] = 0;
    else if (fmi.GetInteger(c, &vr, 1, &p->integer[k]) == fmi2OK) p->kind[k] = 1;
    else if (fmi.GetString(c, &vr, 1, &s) == fmi2OK && s) p->kind[k] = 2, p->text[k] = s;
  }
}

void RestoreParameters(const Api& fmi, fmi2Component c, const ParameterValues& p) {
  for (int k = 0; k < kParameters; ++k) {
    const fmi2ValueReference vr = (3u << 27) + static_cast<unsigned>(k);
    const fmi2String s = p.text[k].c_str();
    if (p.kind[k] == 0) FUZZ_CHECK(fmi.SetReal(c, &vr, 1, &p.real[k]) == fmi2OK);
    if (p.kind[k] == 1) FUZZ_CHECK(fmi.SetInteger(c, &vr, 1, &p.integer[k]) == fmi2OK);
    if (p.kind[k] == 2) FUZZ_CHECK(fmi.SetString(c, &vr, 1, &s) == fmi2OK);
  }
}

const ParameterValues& DefaultParameters(const Api& fmi) {
  static const ParameterValues values = [&] {
    fmi2CallbackFunctions callbacks{};
    callbacks.logger = &Logger;
    ParameterValues p{};
    fmi2Component c = fmi.Instantiate("defaults", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2False);
    FUZZ_CHECK(c != nullptr);
    ReadParameters(fmi, c, &p);
    FUZZ_CHECK(fmi.Terminate(c) == fmi2OK);
    fmi.FreeInstance(c);
    return p;
  }();
  return values;
}

void StandardExperiment(const Api& fmi) {
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = &Logger;
  fmi2Component c = fmi.Instantiate("check", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2False);
  FUZZ_CHECK(c != nullptr);
  RestoreParameters(fmi, c, DefaultParameters(fmi));
  FUZZ_CHECK(fmi.SetupExperiment(c, fmi2False, 0, 0, fmi2True, 4) == fmi2OK);
  FUZZ_CHECK(fmi.EnterInitializationMode(c) == fmi2OK);
  FUZZ_CHECK(fmi.ExitInitializationMode(c) == fmi2OK);
  const fmi2ValueReference output = 2u << 27;
  for (int k = 0; k < 8; ++k) {
    FUZZ_CHECK(fmi.DoStep(c, 0.5 * k, 0.5, fmi2True) == fmi2OK);
    double value = -1;
    FUZZ_CHECK(fmi.GetReal(c, &output, 1, &value) == fmi2OK);
    FUZZ_CHECK(value == (0.5 * (k + 1) > 2.0 ? 2000.0 : 0.0));
  }
  FUZZ_CHECK(fmi.Terminate(c) == fmi2OK);
  fmi.FreeInstance(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Api& fmi = LoadApi();
  DefaultParameters(fmi);
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = &Logger;
  Program program{data, size};
  fmi2Component c = nullptr;
  bool fatal = false;
  bool changed = false;
  auto check = [&](fmi2Status s) {
    FUZZ_CHECK(IsStatus(s));
    if (s == fmi2Fatal) fatal = true;
  };
  for (int operations = 0; program.more() && operations < 64; ++operations) {
    const uint8_t op = program.next() % 12;
    if (fatal && c && op != 10) {
      // After Fatal only the release may follow: everything else is refused.
      program.next();
      const double t = 0;
      FUZZ_CHECK(fmi.DoStep(c, t, 1, fmi2True) == fmi2Error);
      continue;
    }
    switch (op) {
      case 0: {
        const uint8_t b = program.next();
        if (c) break;
        const fmi2Type type = (b & 2) ? fmi2ModelExchange : fmi2CoSimulation;
        c = fmi.Instantiate("fuzz", type, "", nullptr, &callbacks, fmi2False, (b & 1) ? fmi2True : fmi2False);
        if (type == fmi2ModelExchange) FUZZ_CHECK(c == nullptr);
        break;
      }
      case 1: {
        const uint8_t b = program.next();
        const double tolerance = Pick(kTolerances, program.next());
        const double start = Pick(kTimes, program.next());
        const double stop = Pick(kTimes, program.next());
        if (c) check(fmi.SetupExperiment(c, b & 1, tolerance, start, (b & 2) ? fmi2True : fmi2False, stop));
        break;
      }
      case 2:
        if (c) check(fmi.EnterInitializationMode(c));
        break;
      case 3:
        if (c) check(fmi.ExitInitializationMode(c));
        break;
      case 4: {
        const uint8_t b = program.next();
        const double h = Pick(kSteps, program.next());
        if (!c) break;
        double t = 0;
        if (b % 4 == 3) t = Pick(kTimes, static_cast<uint8_t>(b / 4));
        else check(fmi.GetRealStatus(c, fmi2LastSuccessfulTime, &t));
        check(fmi.DoStep(c, t, h, fmi2True));
        break;
      }
      case 5: {
        const fmi2ValueReference vr = Pick(kReferences, program.next());
        const double v = Pick(kReals, program.next());
        changed = changed || ChangesTheModel(vr);
        if (c) check(fmi.SetReal(c, &vr, 1, &v));
        break;
      }
      case 6: {
        const fmi2ValueReference vr = Pick(kReferences, program.next());
        const fmi2Integer v = Pick(kIntegers, program.next());
        changed = changed || ChangesTheModel(vr);
        if (c) check(fmi.SetInteger(c, &vr, 1, &v));
        break;
      }
      case 7: {
        const fmi2ValueReference vr = Pick(kReferences, program.next());
        const fmi2String v = Pick(kTexts, program.next());
        changed = changed || ChangesTheModel(vr);
        if (c) check(fmi.SetString(c, &vr, 1, &v));
        break;
      }
      case 8: {
        const uint8_t b = program.next();
        const fmi2ValueReference vr = Pick(kReferences, program.next());
        if (!c) break;
        double r = 0;
        fmi2Integer i = 0;
        fmi2String s = nullptr;
        fmi2Boolean z = 0;
        switch (b % 4) {
          case 0: check(fmi.GetReal(c, &vr, 1, &r)); break;
          case 1: check(fmi.GetInteger(c, &vr, 1, &i)); break;
          case 2: {
            const fmi2Status status = fmi.GetString(c, &vr, 1, &s);
            check(status);
            if (status == fmi2OK) FUZZ_CHECK(s != nullptr);
            break;
          }
          default: check(fmi.GetBoolean(c, &vr, 1, &z)); break;
        }
        break;
      }
      case 9:
        if (c) check(fmi.Terminate(c));
        break;
      case 10:
        if (c) fmi.FreeInstance(c);
        c = nullptr;
        fatal = false;
        break;
      default: {
        const uint8_t b = program.next();
        if (!c) break;
        double r = 0;
        fmi2Boolean z = 0;
        check(fmi.GetRealStatus(c, static_cast<fmi2StatusKind>(b % 5), &r));
        check(fmi.GetBooleanStatus(c, static_cast<fmi2StatusKind>(b % 5), &z));
        break;
      }
    }
  }
  if (c) {
    if (!fatal) check(fmi.Terminate(c));
    fmi.FreeInstance(c);
  }
  if (!changed) StandardExperiment(fmi);
  return 0;
}
