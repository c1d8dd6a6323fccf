// The path from runtime text to the host's logger, inside the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmi2/fmi2.h"
#include "support/fmilogger.h"
#include "kiv/native.h"
#include "fmi/fmicomponent.h"
#include "model/vorn_FMU_model.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/fatal.h"
#include "runtime/runflags.h"

extern "C" {
fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions*,
                              fmi2Boolean, fmi2Boolean);
void fmi2FreeInstance(fmi2Component);
fmi2Status fmi2SetDebugLogging(fmi2Component, fmi2Boolean, size_t, const fmi2String[]);
}

namespace {

using Message = LoggedMessage;
// A reference to the shared list, not a copy: clearing it here empties what the recording logger
// has gathered so far.
std::vector<Message>& g_messages = LoggedMessages();
constexpr fmi2CallbackLogger Logger = &RecordingLogger;

// Gives each test a co-simulation instance with debug logging off and an empty message list. The
// callbacks are a member so that they live as long as the instance that was given them.
class FmiLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    callbacks.logger = Logger;
    c = fmi2Instantiate("log", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr);
    // Whatever the instantiation itself logged must not count in the tests, which compare exact
    // numbers of messages.
    g_messages.clear();
  }
  void TearDown() override {
    // A test that frees the instance itself sets c to null, so that it is not freed a second time
    // here.
    if (c) fmi2FreeInstance(c);
  }
  fmi2CallbackFunctions callbacks{};
  fmi2Component c = nullptr;
};

// In FMI log texts a hash sign opens a variable reference, so a literal one has to be doubled:
// "#3" arrives as "##3". The Latin-1 byte E9 arrives as the UTF-8 pair C3 A9.
TEST_F(FmiLogging, StandardErrorArrivesAsWarningInCategoryModel) {
  PrintMessageErr("value #%d of \xE9t\xE9\n", 3);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].status, fmi2Warning);
  EXPECT_EQ(g_messages[0].category, "model");
  EXPECT_EQ(g_messages[0].text, "value ##3 of \xC3\xA9t\xC3\xA9\n");
}

// Normal output is dropped until logging is switched on, unlike the error output above. The
// percent sign comes from an argument and must reach the host unchanged.
TEST_F(FmiLogging, StandardOutputOnlyWithLoggingOn) {
  PrintMessageOut("dropped\n");
  EXPECT_TRUE(g_messages.empty());
  fmi2SetDebugLogging(c, fmi2True, 0, nullptr);
  PrintMessageOut("kept %s\n", "100%");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].status, fmi2OK);
  EXPECT_EQ(g_messages[0].category, "model");
  EXPECT_EQ(g_messages[0].text, "kept 100%\n");
}

// A sentence of the runtime reaches the logger as one message, not in the
// pieces it was once printed in.
TEST_F(FmiLogging, RuntimeSentencesArriveWhole) {
  GlobalSystem* system = GetGlobalSystem();
  ASSERT_NE(system, nullptr);
  SetGlobalSystem(nullptr);  // no run flags: the flag readers refuse
  EXPECT_NE(RunGuarded("test", [] { isstabrun(); }), 0);
  // The system goes back before anything else runs, since TearDown still has the instance to free.
  SetGlobalSystem(system);
  std::vector<std::string> texts;
  for (const Message& m : g_messages) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "A call has been made to the function isstabrun before critical variables have been "
                       "initialized. \n",
                       "Do not call this function from the initialization  function of a submodel.\n"}));
}

// The return value is the full length of the text, 20000, while the host gets 16383 characters,
// which is a buffer of 16384 less the terminator.
TEST_F(FmiLogging, LongTextIsCutAtTheBufferSize) {
  const std::string big(20000, 'x');
  EXPECT_EQ(PrintMessageErr("%s", big.c_str()), 20000);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].text, std::string(16383, 'x'));
}

// With no instance left the print reports 0 characters, and the freed instance's logger is not
// reached.
TEST_F(FmiLogging, TextIsDroppedAfterTheInstanceIsFreed) {
  fmi2FreeInstance(c);
  c = nullptr;
  EXPECT_EQ(PrintMessageErr("after free\n"), 0);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(FmiLogging, HostWithoutLoggerIsNotCalled) {
  fmi2FreeInstance(c);
  c = nullptr;
  fmi2CallbackFunctions none{};
  // Logging is switched on here, so the silence comes from the missing logger and not from the
  // debug switch.
  fmi2Component quiet = fmi2Instantiate("quiet", fmi2CoSimulation, "", nullptr, &none, fmi2False, fmi2True);
  ASSERT_NE(quiet, nullptr);
  PrintMessageErr("nobody listens\n");
  fmi2FreeInstance(quiet);
  EXPECT_TRUE(g_messages.empty());
}

// A failure after the hook was installed (no global-parameter store on the
// shared system) leaves no hook or logging component behind.
TEST(FmiInstantiate, LateFailureLeavesNoDanglingHook) {
  // No fixture here, because the instantiation has to fail. The shared system is created first so
  // that its parameter store can be taken away before the instance asks for it.
  GlobalSystem* system = GetOrCreateModelSystem(nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  system->globalParams.reset();
  g_messages.clear();
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = Logger;
  EXPECT_EQ(fmi2Instantiate("late", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2False), nullptr);
  bool refused = false;
  // Looks for the refusal among all messages, since others may be logged before the failure.
  for (const Message& m : g_messages)
    if (m.status == fmi2Error && m.category == "error" &&
        m.text == "vorn_FMU_fmi2Instantiate: the global parameters structure is not ready")
      refused = true;
  EXPECT_TRUE(refused);
  EXPECT_EQ(GetLoggingComponent(), nullptr);
  EXPECT_NE(GetPrintHook(), &FmiPrintHook);
  // A print after the failed call must find no way to the host, even though its logger is still a
  // valid function.
  g_messages.clear();
  PrintMessageErr("after the failure\n");
  EXPECT_TRUE(g_messages.empty());
}

// Model exchange is refused at once, with a single fatal message, and no component may stay
// registered for logging.
TEST(FmiInstantiate, FailureLeavesNoDanglingHook) {
  g_messages.clear();
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = Logger;
  EXPECT_EQ(fmi2Instantiate("me", fmi2ModelExchange, "", nullptr, &callbacks, fmi2False, fmi2False), nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].status, fmi2Fatal);
  EXPECT_EQ(g_messages[0].category, "error");
  EXPECT_EQ(GetLoggingComponent(), nullptr);
}

}  // namespace

namespace {

// One resource location as the host passes it, with the directory and the warning it must lead to.
struct LocationCase {
  const char* location;
  const char* directory;
  const char* warning;  // empty when none is expected
};

// The slash before a drive letter is dropped, but the root slash of "/tmp/res" stays. Escapes are
// decoded before the drive letter is recognised, so "/D%3A/sim" becomes "D:/sim". A percent sign
// without two hex digits after it, as in "%zz%4", is kept as text. Without the file scheme the
// path is still used, with a warning.
TEST(FmiResourceLocation, UriFormsAndPercentEscapes) {
  const LocationCase cases[] = {
      {"file:///D:/sim/res", "D:/sim/res", ""},
      {"file:///tmp/res", "/tmp/res", ""},
      {"file:/tmp/res", "/tmp/res", ""},
      {"file://localhost/tmp/res", "/tmp/res", ""},
      {"file:///tmp/my%20res/%C3%A9", "/tmp/my res/\xC3\xA9", ""},
      {"file:///D%3A/sim", "D:/sim", ""},
      {"file:///tmp/100%", "/tmp/100%", ""},
      {"file:///tmp/%zz%4", "/tmp/%zz%4", ""},
      {"/tmp/res", "/tmp/res",
       "vorn_FMU_fmi2InstantiateSlave: file protocol is mandatory in fmuResourceLocation (current value is /tmp/res)"},
      {"", "", "vorn_FMU_fmi2InstantiateSlave: fmuResourceLocation is empty"},
      {nullptr, "", "vorn_FMU_fmi2InstantiateSlave: fmuResourceLocation is empty"},
  };
  FmiComponent c;
  char name[] = "res";
  c.instanceName = name;
  c.logger = Logger;
  for (const LocationCase& k : cases) {
    g_messages.clear();
    EXPECT_EQ(FmiResourceDirectory(&c, k.location), k.directory) << (k.location ? k.location : "(null)");
    if (*k.warning) {
      ASSERT_EQ(g_messages.size(), 1u) << k.location;
      EXPECT_EQ(g_messages[0].status, fmi2Warning);
      EXPECT_EQ(g_messages[0].category, "warning");
      EXPECT_EQ(g_messages[0].text, k.warning);
    } else {
      EXPECT_TRUE(g_messages.empty()) << k.location;
    }
  }
  // The name is a local array, so the component must not keep pointing to it when it is destroyed.
  c.instanceName = nullptr;
}

}  // namespace
