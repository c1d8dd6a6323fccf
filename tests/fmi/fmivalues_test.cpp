// The FMI value and status functions inside the process: exact texts,
// refusals by category, text conversion and the lifetime of handed-out texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fmi2/fmi2.h"
#include "support/fmilogger.h"
#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"

extern "C" {
fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions*,
                              fmi2Boolean, fmi2Boolean);
void fmi2FreeInstance(fmi2Component);
fmi2Status fmi2SetDebugLogging(fmi2Component, fmi2Boolean, size_t, const fmi2String[]);
fmi2Status fmi2SetupExperiment(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean, fmi2Real);
fmi2Status fmi2EnterInitializationMode(fmi2Component);
fmi2Status fmi2ExitInitializationMode(fmi2Component);
fmi2Status fmi2Terminate(fmi2Component);
fmi2Status fmi2GetReal(fmi2Component, const fmi2ValueReference[], size_t, fmi2Real[]);
fmi2Status fmi2GetInteger(fmi2Component, const fmi2ValueReference[], size_t, fmi2Integer[]);
fmi2Status fmi2GetBoolean(fmi2Component, const fmi2ValueReference[], size_t, fmi2Boolean[]);
fmi2Status fmi2GetString(fmi2Component, const fmi2ValueReference[], size_t, fmi2String[]);
fmi2Status fmi2SetReal(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[]);
fmi2Status fmi2SetInteger(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[]);
fmi2Status fmi2SetBoolean(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Boolean[]);
fmi2Status fmi2SetString(fmi2Component, const fmi2ValueReference[], size_t, const fmi2String[]);
fmi2Status fmi2GetStatus(fmi2Component, const fmi2StatusKind, fmi2Status*);
fmi2Status fmi2GetRealStatus(fmi2Component, const fmi2StatusKind, fmi2Real*);
fmi2Status fmi2GetIntegerStatus(fmi2Component, const fmi2StatusKind, fmi2Integer*);
fmi2Status fmi2GetBooleanStatus(fmi2Component, const fmi2StatusKind, fmi2Boolean*);
fmi2Status fmi2GetStringStatus(fmi2Component, const fmi2StatusKind, fmi2String*);
}

namespace {

using Message = LoggedMessage;
std::vector<Message>& g_messages = LoggedMessages();
constexpr fmi2CallbackLogger Logger = &RecordingLogger;

// True when one recorded message matches in status, category and whole text; other messages around
// it do not matter.
bool Logged(int status, const std::string& category, const std::string& text) {
  for (const Message& m : g_messages)
    if (m.status == status && m.category == category && m.text == text) return true;
  return false;
}

// All recorded messages, one to a line, for the output of a failed check.
std::string LogText() {
  std::string s;
  for (const Message& m : g_messages) s += std::to_string(m.status) + "|" + m.category + "|" + m.text + "\n";
  return s;
}

// The category sits in bits 27 to 29 and the index below it. The log texts show the whole number:
// 2 << 27 is 268435456, and (3 << 27) + 2 is 402653186.
constexpr fmi2ValueReference kOutput = 2u << 27;
constexpr fmi2ValueReference kStepTime = (3u << 27) + 2;
constexpr fmi2ValueReference kMaxStep = 4u << 27;
constexpr fmi2ValueReference kRealGlobal = 5u << 27;
// The same number as the real one: real and text global parameters are counted separately, and the
// type of the function called decides which list is meant.
constexpr fmi2ValueReference kTextGlobal = 5u << 27;

// An instance whose component holds one real and one text global parameter:
// they are put into the runtime's store before the instantiation copies it.
class FmiValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
    SetGlobalParamsRead(1);
    ASSERT_EQ(ChangeOrAddRealGlobalParamValue("gain", 2.5, 1), 1);
    // The store holds Latin-1, so the u with two dots is the single byte FC here and must leave
    // through the FMI functions as C3 BC.
    ASSERT_EQ(ChangeOrAddTextGlobalParamValue("city", "Z\xFCrich", 1), 1);
    callbacks.logger = Logger;
    // Debug logging is on from the start, because many tests look for the debug messages of
    // successful calls.
    c = fmi2Instantiate("values", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2True);
    ASSERT_NE(c, nullptr);
    g_messages.clear();
  }
  void TearDown() override {
    if (c) fmi2FreeInstance(c);
  }
  fmi2CallbackFunctions callbacks{};
  fmi2Component c = nullptr;
};

// Reads and writes log one message per value, and a read also logs one for the call. In the FMI
// notation #r268435456# the letter gives the type and the number the value reference, from which a
// host can put in the variable's name.
TEST_F(FmiValues, ValueAndCallMessagesWithLoggingOn) {
  // Starts at a value the output does not have, so that the 0.0 below proves that the call has
  // written it.
  double v = -1;
  ASSERT_EQ(fmi2GetReal(c, &kOutput, 1, &v), fmi2OK);
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2GetReal, #r268435456# = 0.000000 (output variable 0)")) << LogText();
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2GetReal called at t=  0.000000000000000000e+00 with 1 value(s)"))
      << LogText();
  const double nan = std::nan("");
  // A plain real parameter takes NaN, and the log must spell it "NaN" and not in a form that
  // depends on the C library.
  const fmi2ValueReference valueBefore = 3u << 27;
  ASSERT_EQ(fmi2SetReal(c, &valueBefore, 1, &nan), fmi2OK);
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2SetReal, #r402653184# = NaN (parameter 0)")) << LogText();
  // A NaN maximum step is no setting the run can use: refused.
  EXPECT_EQ(fmi2SetReal(c, &kMaxStep, 1, &nan), fmi2Error);
  ASSERT_EQ(fmi2GetReal(c, &kStepTime, 1, &v), fmi2OK);
  EXPECT_EQ(v, 2.0);
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2GetReal, #r402653186# = 2.000000 (parameter 2)")) << LogText();
  // With logging off the same read must succeed and leave no message.
  g_messages.clear();
  fmi2SetDebugLogging(c, fmi2False, 0, nullptr);
  ASSERT_EQ(fmi2GetReal(c, &kOutput, 1, &v), fmi2OK);
  EXPECT_TRUE(g_messages.empty()) << LogText();
}

// A reference with the top bit set is negative as a signed number and is refused, but its category
// still picks the wording. 0x98000002 is -1744830462: bits 27 to 29 give 3, a parameter, and the
// rest is -2147483648 + 2 = -2147483646. Category 0, in 0x80000000, has no wording of its own, so
// its message ends after the reference.
TEST_F(FmiValues, NegativeReferencesAreRefusedWithTheMessageOfTheirCategory) {
  struct Case {
    fmi2ValueReference vr;
    // Picks fmi2GetInteger instead of fmi2GetReal, as each function names itself in its message.
    bool integer;
    const char* text;
  };
  const Case cases[] = {
      {0x90000000u, false, "vorn_FMU_fmi2GetReal called with a wrong value reference (-1879048192) for output -2147483648"},
      {0x98000002u, false,
       "vorn_FMU_fmi2GetReal called with a wrong value reference (-1744830462) for parameter -2147483646"},
      {0xA0000001u, false,
       "vorn_FMU_fmi2GetReal called with a wrong value reference (-1610612735) for solver setting -2147483647"},
      {0x80000000u, false, "vorn_FMU_fmi2GetReal called with a wrong value reference (-2147483648)"},
      {0xA0000000u, true,
       "vorn_FMU_fmi2GetInteger called with a wrong value reference (-1610612736) for solver setting -2147483648"},
      {0xA8000000u, true,
       "vorn_FMU_fmi2GetInteger called with a wrong value reference (-1476395008) for global parameter -2147483648"},
  };
  for (const Case& k : cases) {
    g_messages.clear();
    double v = 0;
    fmi2Integer i = 0;
    const fmi2Status s = k.integer ? fmi2GetInteger(c, &k.vr, 1, &i) : fmi2GetReal(c, &k.vr, 1, &v);
    EXPECT_EQ(s, fmi2Error) << k.vr;
    EXPECT_TRUE(Logged(3, "error", k.text)) << LogText();
  }
}

// One global parameter is reached through both the real and the integer functions. It starts at
// 2.5, reads as the integer 2, and after the integer 3 is set it reads as 3.0.
TEST_F(FmiValues, GlobalParametersThroughTheComponent) {
  double v = -1;
  ASSERT_EQ(fmi2GetReal(c, &kRealGlobal, 1, &v), fmi2OK);
  EXPECT_EQ(v, 2.5);
  fmi2Integer i = -1;
  ASSERT_EQ(fmi2GetInteger(c, &kRealGlobal, 1, &i), fmi2OK);
  EXPECT_EQ(i, 2) << "truncated toward zero";
  const fmi2Integer three = 3;
  ASSERT_EQ(fmi2SetInteger(c, &kRealGlobal, 1, &three), fmi2OK);
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2SetInteger, #i671088640# = 3 (real or integer global parameter 0)"))
      << LogText();
  ASSERT_EQ(fmi2GetReal(c, &kRealGlobal, 1, &v), fmi2OK);
  EXPECT_EQ(v, 3.0);
  int n = 0;
  // Looks past the component at the runtime's own store, which has to follow a set call.
  const double* values = GetGlobalParamValues(&n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(values[0], 3.0) << "the runtime's store gets the value too";
  // The store holds a single real parameter, so index 0 is the last valid one and index 1 must be
  // refused.
  const fmi2ValueReference beyond = kRealGlobal + 1;
  EXPECT_EQ(fmi2SetReal(c, &beyond, 1, &v), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "vorn_FMU_fmi2SetReal called with a wrong value reference (671088641) for global parameter 1"))
      << LogText();
}

// The host gets a pointer to text it does not own. The test holds on to that pointer across a call
// that handles no strings, then hands it back, and reads it anew after each set call because its
// lifetime has ended by then.
TEST_F(FmiValues, StringsCrossAsUtf8AndLiveUntilTheNextStringCall) {
  fmi2String s = nullptr;
  ASSERT_EQ(fmi2GetString(c, &kTextGlobal, 1, &s), fmi2OK);
  EXPECT_STREQ(s, "Z\xC3\xBCrich");
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2GetString, #s671088640# = \"Z\xC3\xBCrich\" (text global parameter 0)"))
      << LogText();
  // Other calls leave the texts alone.
  double v = 0;
  ASSERT_EQ(fmi2GetReal(c, &kOutput, 1, &v), fmi2OK);
  EXPECT_STREQ(s, "Z\xC3\xBCrich");
  // A host may hand a text it got back to the slave.
  ASSERT_EQ(fmi2SetString(c, &kTextGlobal, 1, &s), fmi2OK);
  const fmi2String eAcute = "\xC3\xA9";
  ASSERT_EQ(fmi2SetString(c, &kTextGlobal, 1, &eAcute), fmi2OK);
  int n = 0;
  char** texts = GetTextGlobalParamValues(&n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(texts[0], "\xE9") << "Latin-1 inside the runtime";
  ASSERT_EQ(fmi2GetString(c, &kTextGlobal, 1, &s), fmi2OK);
  EXPECT_STREQ(s, "\xC3\xA9");
  g_messages.clear();
  // C0 80 is an overlong form of the zero character, which the strict decoder refuses, so there is
  // no Latin-1 text to store.
  const fmi2String invalid = "\xC0\x80";
  EXPECT_EQ(fmi2SetString(c, &kTextGlobal, 1, &invalid), fmi2Error);
  EXPECT_TRUE(Logged(3, "error",
                     "vorn_FMU_fmi2SetString called with a wrong value reference (671088640) for text global parameter 0"))
      << LogText();
  ASSERT_EQ(fmi2GetString(c, &kTextGlobal, 1, &s), fmi2OK);
  EXPECT_STREQ(s, "\xC3\xA9") << "a refused text changes nothing";
  // Category 3 holds real parameters, which the string functions do not serve.
  EXPECT_EQ(fmi2GetString(c, &kStepTime, 1, &s), fmi2Error) << "a real parameter";
}

// An empty request succeeds and is logged like other reads; asking for a single value is already
// an error. For the set function the return value is fmi2Error while its message carries status 2,
// fmi2Discard, and both are checked.
TEST_F(FmiValues, BooleansAreNotExported) {
  fmi2Boolean b = 0;
  EXPECT_EQ(fmi2GetBoolean(c, &kOutput, 0, &b), fmi2OK);
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2GetBoolean called at t=  0.000000000000000000e+00 with 0 value(s)"))
      << LogText();
  EXPECT_EQ(fmi2GetBoolean(c, &kOutput, 1, &b), fmi2Error);
  EXPECT_TRUE(Logged(3, "error",
                     "vorn_FMU_fmi2GetBoolean: called at 0.000000 with 1 value(s), this is not supported since Norquil "
                     "Corvane does not export Boolean scalar variables\n"))
      << LogText();
  EXPECT_EQ(fmi2SetBoolean(c, &kOutput, 1, &b), fmi2Error);
  EXPECT_TRUE(Logged(2, "error", "vorn_FMU_fmi2SetBoolean: not supported\n")) << LogText();
}

// Queries that are not supported return fmi2Discard and not fmi2Error, and say so in the log. The
// first three functions refuse with a general warning, the real and the Boolean one with an error
// that names the kind asked for.
TEST_F(FmiValues, StatusFunctions) {
  fmi2Status status;
  fmi2Integer i;
  fmi2String s;
  EXPECT_EQ(fmi2GetStatus(c, fmi2DoStepStatus, &status), fmi2Discard);
  EXPECT_EQ(fmi2GetIntegerStatus(c, fmi2DoStepStatus, &i), fmi2Discard);
  EXPECT_EQ(fmi2GetStringStatus(c, fmi2PendingStatus, &s), fmi2Discard);
  EXPECT_TRUE(Logged(2, "warning", "vorn_FMU_fmi2GetStatus: not supported")) << LogText();
  EXPECT_TRUE(Logged(2, "warning", "vorn_FMU_fmi2GetIntegerStatus: not supported")) << LogText();
  EXPECT_TRUE(Logged(2, "warning", "vorn_FMU_fmi2GetStringStatus: not supported")) << LogText();
  double r;
  fmi2Boolean b;
  const struct {
    fmi2StatusKind kind;
    bool real;
    const char* text;
  } refused[] = {
      {fmi2DoStepStatus, true, "vorn_FMU_fmi2GetRealStatus: fmi2DoStepStatus argument not supported\n"},
      {fmi2PendingStatus, true, "vorn_FMU_fmi2GetRealStatus: fmi2PendingStatus argument not supported\n"},
      {fmi2Terminated, true, "vorn_FMU_fmi2GetRealStatus: fmi2Terminated argument not supported\n"},
      {fmi2DoStepStatus, false, "vorn_FMU_fmi2GetBooleanStatus: fmi2DoStepStatus argument not supported\n"},
      {fmi2PendingStatus, false, "vorn_FMU_fmi2GetBooleanStatus: fmi2PendingStatus argument not supported\n"},
      {fmi2LastSuccessfulTime, false, "vorn_FMU_fmi2GetBooleanStatus: fmi2LastSuccessfulTime argument not supported\n"},
  };
  for (const auto& k : refused) {
    // Cleared for each row, so that the count of one below belongs to this call alone.
    g_messages.clear();
    EXPECT_EQ(k.real ? fmi2GetRealStatus(c, k.kind, &r) : fmi2GetBooleanStatus(c, k.kind, &b), fmi2Discard);
    ASSERT_EQ(g_messages.size(), 1u) << k.text;
    EXPECT_TRUE(Logged(2, "error", k.text)) << LogText();
  }
  g_messages.clear();
  // 7 is no value of the enumeration: the call is still discarded, but there is no name to report
  // and so no message.
  EXPECT_EQ(fmi2GetRealStatus(c, static_cast<fmi2StatusKind>(7), &r), fmi2Discard);
  EXPECT_EQ(fmi2GetBooleanStatus(c, static_cast<fmi2StatusKind>(7), &b), fmi2Discard);
  EXPECT_TRUE(g_messages.empty()) << LogText();
}

// Without an instance there is no logger to write to, so the first five calls are judged by their
// return value alone.
TEST_F(FmiValues, NullInstanceOrNullPointerIsAnError) {
  fmi2Status status;
  fmi2Integer i;
  fmi2String s;
  double r;
  fmi2Boolean b;
  EXPECT_EQ(fmi2GetStatus(nullptr, fmi2DoStepStatus, &status), fmi2Error);
  EXPECT_EQ(fmi2GetIntegerStatus(nullptr, fmi2DoStepStatus, &i), fmi2Error);
  EXPECT_EQ(fmi2GetStringStatus(nullptr, fmi2DoStepStatus, &s), fmi2Error);
  EXPECT_EQ(fmi2GetRealStatus(nullptr, fmi2LastSuccessfulTime, &r), fmi2Error);
  EXPECT_EQ(fmi2GetBooleanStatus(nullptr, fmi2Terminated, &b), fmi2Error);
  g_messages.clear();
  // These kinds are supported, so the null pointer is the only reason to refuse; each call logs
  // one message.
  EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, nullptr), fmi2Error);
  EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, nullptr), fmi2Error);
  EXPECT_EQ(g_messages.size(), 2u) << LogText();
  g_messages.clear();
  // The reference is valid here too, which leaves the missing result array as the cause.
  EXPECT_EQ(fmi2GetString(c, &kTextGlobal, 1, nullptr), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "vorn_FMU_fmi2GetString: called with a null array")) << LogText();
}

// Initialization mode must be entered before it can be left. The early call is refused without
// harm to the instance: entering and leaving in the right order still works afterwards, and the
// run is terminated before TearDown frees it.
TEST_F(FmiValues, ExitInitializationModeNeedsInitializationMode) {
  ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
  EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "vorn_FMU_fmi2ExitInitializationMode: not allowed before initialisation"))
      << LogText();
  ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  EXPECT_EQ(fmi2Terminate(c), fmi2OK);
}

}  // namespace
