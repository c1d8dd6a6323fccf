#pragma once
// The FMI component record and the helpers its two halves share: the
// lifecycle (fmislave.cpp) and the value functions (fmivalues.cpp).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fmi2/fmi2.h"

struct FmiRealGlobalParam {
  char* name;
  double value;
};

struct FmiTextGlobalParam {
  char* name;
  char* value;
};

// Where a component stands in the FMI 2.0 co-simulation state machine.
enum class FmiState { Instantiated, InitializationMode, StepMode, Terminated, Fatal };

struct FmiComponent {
  char* instanceName = nullptr;
  double* inputs = nullptr;
  int numInputs = 0;
  double* outputs = nullptr;
  int numOutputs = 0;
  fmi2CallbackLogger logger = nullptr;
  fmi2ComponentEnvironment environment = nullptr;
  int loggingOn = 0;     // debug messages (category "debug") reach the logger
  int modelTextOn = 0;   // runtime reports (category "model", status OK) reach it
  double startTime = 0;
  double stopTime = 0;
  double currentTime = 0;
  int terminated = 0;
  std::vector<char*> strings;  // texts handed out by the last string get or set
  int numRealGlobalParams = 0;
  int numTextGlobalParams = 0;
  FmiRealGlobalParam* realGlobalParams = nullptr;
  FmiTextGlobalParam* textGlobalParams = nullptr;
  double realSettings[3] = {};  // maximum step, tolerance, fixed step
  int intSettings[7] = {};      // error type, print mode, discontinuity output, statistics, run type, step limit, order
  FmiState state = FmiState::Instantiated;
};

extern const char kFmiModelName[];

enum FmiCategory { kCatError, kCatWarning, kCatDebug, kCatStepping, kCatModel };

// Logs through the component's logger; debug messages only with logging on.
void FmiLogFormat(const FmiComponent* c, int status, FmiCategory category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A text put into a message: every "#" doubled, since the logger reads a
// single "#" as the start of a variable reference. The formats' own
// references ("#r%d#") stay as they are.
std::string FmiHashesDoubled(const char* text);
namespace fmilog_detail {
inline std::string Escaped(const char* text) { return FmiHashesDoubled(text); }
inline std::string Escaped(char* text) { return FmiHashesDoubled(text); }
template <class T>
T Escaped(T value) { return value; }
inline const char* Passed(const std::string& text) { return text.c_str(); }
template <class T>
T Passed(T value) { return value; }
}  // namespace fmilog_detail
// The category of a name the model description declares, or -1.
int FmiCategoryNumber(const char* name);
// Whether a message of the category reaches the component's logger at all.
inline bool FmiLogs(const FmiComponent* c, FmiCategory category) {
  return c && c->logger && (category != kCatDebug || c->loggingOn);
}
template <class... Args>
[[gnu::noinline]] void FmiLogEscapedText(const FmiComponent* c, int status, FmiCategory category, const char* format,
                                         const Args&... args) {
  FmiLogFormat(c, status, category, format, fmilog_detail::Passed(fmilog_detail::Escaped(args))...);
}
// Most debug messages go nowhere: their texts are not even formed, and the
// test that says so stays at the caller.
template <class... Args>
inline void FmiLogEscaped(const FmiComponent* c, int status, FmiCategory category, const char* format,
                          const Args&... args) {
  if (FmiLogs(c, category)) FmiLogEscapedText(c, status, category, format, args...);
}
// Every format begins with "%s", the model name. The unevaluated printf
// keeps the compiler's check of the format against its arguments.
#define FmiLog(c, status, category, format, ...)                              \
  ((void)(0 && std::printf(format, kFmiModelName, ##__VA_ARGS__)),           \
   FmiLogEscaped(c, status, category, format, kFmiModelName, ##__VA_ARGS__))
void FmiLogV(const FmiComponent* c, int status, FmiCategory category, const char* format, va_list args);

// The live component for a handle, or null (null handle, freed or unknown).
FmiComponent* FmiLookup(fmi2Component handle);

// Checks that the call is allowed in the component's state; logs and gives
// false otherwise.
bool FmiCheckState(FmiComponent* c, const char* function, bool inInstantiated, bool inInitialization, bool inStep,
                   bool inTerminated);
// The common case, stepping, answered inline.
inline bool FmiAllowed(FmiComponent* c, const char* function, bool inInstantiated, bool inInitialization,
                       bool inStep, bool inTerminated) {
  if (c && inStep && c->state == FmiState::StepMode) return true;
  return FmiCheckState(c, function, inInstantiated, inInitialization, inStep, inTerminated);
}

void FreeComponent(FmiComponent* c);
int CopyGlobalParamsToComponent(FmiComponent* c, int mode, const char* caller);
void FmiReleaseStrings(FmiComponent* c);

// The print hook that forwards runtime text to the logging component.
int FmiPrintHook(FILE* stream, const char* format, va_list args);
FmiComponent* GetLoggingComponent();
void SetLoggingComponent(FmiComponent* c);

// Decodes "file://" resource locations into a directory path (empty when
// the location names none). Warnings go to the component's logger.
std::string FmiResourceDirectory(const FmiComponent* c, const char* location);
