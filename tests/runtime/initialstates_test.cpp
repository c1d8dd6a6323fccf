/*
 * Checks how set requests overwrite initial states that were registered under labels. A
 * registration ties a label to an address in the state array, a request gives a label a new value,
 * and ApplySetValueRequests joins the two by label, writes the values, checks the outcome, prints
 * reports and runs the matching callbacks. A current system has to be set before the calls that
 * pass a null system. RunGuarded turns a fatal end into a return code, so the tests can still
 * compare states and output after a failed run.
 */
#include "runtime/initialstates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/multimap.h"
#include "runtime/properties.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

// kHeader and kUnsetHeader are built from kRule at start-up, in order of definition, so kRule has
// to stay first.
const std::string kRule = "==================================\n";
const std::string kHeader = kRule +
                            "succesfully applied set requests\n"
                            "original initial values visible in Corvane\n"
                            "->\n"
                            "have been replaced with new initial values\n"
                            "[LABEL] = value   freeText\n";
const std::string kUnsetHeader = kRule +
                                 "registered variables that were not the target\n"
                                 "of a set request (this is probably normal)\n";
// Complete error output of a failing run. In the table it goes together with code 1, and the cases
// with code 0 expect no error output.
const std::string kProblems =
    "problems were found while overwriting some initial states,\n"
    "see log window for details.\n"
    "Error encountered while processing set value requests.\n"
    "Terminating.\n";

// state is an index into the three system states; the test turns it into the address that
// RegisterInitialState expects.
struct Registration {
  const char* label;
  int state;
  int flags;
  const char* text;
};
struct Request {
  const char* label;
  double value;
  int flags;
  const char* text;
};
// One run of ApplySetValueRequests: report is its last argument, code the result of RunGuarded,
// and y the full state array afterwards. out and err are compared exactly, so a change in wording
// or order of the reports shows up here.
struct Case {
  const char* name;
  std::vector<Registration> registrations;
  std::vector<Request> requests;
  int report;
  int code;
  std::vector<double> y;
  std::string out;
  std::string err;
};

class SetValueTable : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(3, 1, 3, 0);
    SetGlobalSystem(system);
    system->states = {10, 20, 30};
    // Drops the message printed by InitGlobalSystem, so that the expected texts start with the
    // output of the requests.
    capture.clear();
  }
  void TearDown() override { EndTestRun(system); }
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

TEST_P(SetValueTable, AppliesChecksAndReports) {
  const Case& c = GetParam();
  for (const Registration& r : c.registrations)
    RegisterInitialState(nullptr, r.label, &system->states[static_cast<size_t>(r.state)], r.flags, r.text);
  // Insertion order matters: when two requests hit one state, the later one wins.
  for (const Request& r : c.requests) AddSetValueRequest(system, r.label, r.value, r.flags, r.text);
  const int code = RunGuarded("test", [&] { ApplySetValueRequests(system, system->states.data(), c.report); });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(system->states, c.y);
  EXPECT_EQ(capture.out(), c.out);
  EXPECT_EQ(capture.err(), c.err);
}

const int U = kUniqueFlag;
const int R = kRequiredFlag;

// Values are written before the checks end the run, so failing cases still show them: two requests
// on A take it from 10 to 1 to 2, and the run then ends with code 1. Reports appear on failure
// even with report 0, while a clean run with 0 prints nothing. A missing target is an error just
// for the required request Z; Y is passed over silently. Label D matches states 1 and 2, which
// both become 7, and this fails when the request is unique but not when it is plain.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetValueTable,
    ::testing::Values(
        Case{"OneRequestVerbose",
             {{"A", 0, 0, "state a"}, {"B", 1, 0, "state b"}, {"C", 2, 0, "state c"}},
             {{"A", 1.5, 0, "set a"}},
             1,
             0,
             {1.5, 20, 30},
             kHeader + "----------------------------------\n[A] = 10.000000   state a\n->\n[A] = 1.500000   set a\n" +
                 kRule + kUnsetHeader + "[B] = 20.000000   state b\n[C] = 30.000000   state c\n" + kRule,
             ""},
        Case{"OneRequestQuiet", {{"A", 0, U, "state a"}}, {{"A", 1.5, U | R, "set a"}}, 0, 0, {1.5, 20, 30}, "", ""},
        Case{"TwoRequestsOnOneState",
             {{"A", 0, 0, "state a"}, {"B", 1, 0, "state b"}, {"C", 2, 0, "state c"}},
             {{"A", 1, 0, "first a"}, {"A", 2, 0, "second a"}},
             0,
             1,
             {2, 20, 30},
             kHeader + "[A] = 10.000000   state a\n->\n[A] = 1.000000   first a\n[A] = 2.000000   second a\n" +
                 "final value 2.000000\n" + kRule + kUnsetHeader +
                 "[B] = 20.000000   state b\n[C] = 30.000000   state c\n" + kRule,
             kProblems},
        Case{"TwoRequestsOnAUniqueState",
             {{"A", 0, U, "state a"}},
             {{"A", 1, 0, "first a"}, {"A", 2, 0, "second a"}},
             0,
             1,
             {2, 20, 30},
             kHeader + "xxxxxx erroneous multiple affectations xxxxxx\n" +
                 "[A] = 10.000000   state a\n->\n[A] = 1.000000   first a\n[A] = 2.000000   second a\n" +
                 "final value 2.000000\n" + kRule,
             kProblems},
        Case{"RequiredWithoutTarget",
             {{"A", 0, 0, "state a"}},
             {{"Z", 5, R, "needs z"}, {"Y", 6, 0, "may miss"}},
             0,
             1,
             {10, 20, 30},
             "no target found (error)\n[Z] = 5.000000   needs z\n" + kUnsetHeader + "[A] = 10.000000   state a\n" +
                 kRule,
             kProblems},
        Case{"OptionalWithoutTarget", {{"A", 0, 0, "state a"}}, {{"Y", 6, 0, "may miss"}}, 0, 0, {10, 20, 30}, "", ""},
        Case{"UniqueRequestWithTwoTargets",
             {{"A", 0, 0, "state a"}, {"D", 1, 0, "d one"}, {"D", 2, 0, "d two"}},
             {{"D", 7, U, "set d"}},
             0,
             1,
             {10, 7, 7},
             kHeader + "----------------------------------\n[D] = 20.000000   d one\n->\n[D] = 7.000000   set d\n" +
                 "----------------------------------\n[D] = 30.000000   d two\n->\n[D] = 7.000000   set d\n" + kRule +
                 "multiple targets matched (error)\n[D] = 7.000000   set d\nd one\nd two\n" + kUnsetHeader +
                 "[A] = 10.000000   state a\n" + kRule,
             kProblems},
        Case{"PlainRequestWithTwoTargets",
             {{"D", 1, 0, "d one"}, {"D", 2, 0, "d two"}},
             {{"D", 7, 0, "set d"}},
             0,
             0,
             {10, 7, 7},
             "",
             ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The count itself: one problem for two requests on a state, two when the
// state is registered as unique.
TEST(CheckSetValueRequests, CountsMultipleAffectations) {
  CapturedOutput capture;
  for (int unique = 0; unique <= 1; ++unique) {
    RegisteredStates states;
    states.count = 1;
    char label[] = "A", text[] = "state a", first[] = "first", second[] = "second";
    states.labels = {label};
    states.stateIndices = {0};
    states.flags = {unique ? kUniqueFlag : 0};
    states.freeTexts = {text};
    SetValueRequests requests;
    requests.count = 2;
    requests.labels = {label, label};
    requests.values = {1, 2};
    requests.flags = {0, 0};
    requests.freeTexts = {first, second};
    multimapIntInt stateToRequests, stateToEntries, requestToEntries;
    multimapIntInt_Init(&stateToRequests);
    multimapIntInt_Init(&stateToEntries);
    multimapIntInt_Init(&requestToEntries);
    // The maps are filled by hand with what matching would yield: state 0 receives requests 0 and
    // 1, state 0 belongs to registered entry 0, and both requests point to that entry.
    multimapIntInt_Insert(&stateToRequests, 0, 0);
    multimapIntInt_Insert(&stateToRequests, 0, 1);
    multimapIntInt_Insert(&stateToEntries, 0, 0);
    multimapIntInt_Insert(&requestToEntries, 0, 0);
    multimapIntInt_Insert(&requestToEntries, 1, 0);
    // y holds the value left by the second request, old the value before both.
    const double y[1] = {2}, old[1] = {10};
    EXPECT_EQ(
        CheckSetValueRequests(&states, &requests, &stateToRequests, &stateToEntries, &requestToEntries, y, old, 0),
        1 + unique);
    // Each pass initialises the maps anew, so they are freed before the next one starts.
    multimapIntInt_Free(&stateToRequests);
    multimapIntInt_Free(&stateToEntries);
    multimapIntInt_Free(&requestToEntries);
  }
  // Problems are counted without printing when the last argument is 0, even though both passes
  // find some.
  EXPECT_EQ(capture.all(), "");
}

struct CallbackLog {
  int calls = 0;
  std::vector<int> arguments;
  std::vector<double> values;
};
// The callback signature has no room for a context pointer, so results are gathered in a global,
// which SetUp resets for each test.
CallbackLog g_log;

// Reads exactly two values, so it must be registered with two states. They are copied into the
// log, which keeps them for checks after the call has returned.
void RecordTwo(int a, int b, int c, int d, int e, int f, double* values) {
  ++g_log.calls;
  g_log.arguments = {a, b, c, d, e, f};
  g_log.values.assign(values, values + 2);
}

void NeverCalled(int, int, int, int, int, int, double*) { ADD_FAILURE() << "callback without a matching request"; }

class SetValueCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(3, 1, 3, 0);
    SetGlobalSystem(system);
    system->states = {10, 20, 30};
    g_log = CallbackLog();
    capture.clear();
  }
  void TearDown() override { EndTestRun(system); }
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

TEST_F(SetValueCallbacksTest, CalledOnceWithTheNewValues) {
  double* y = system->states.data();
  RegisterInitialState(system, "A", &y[0], 0, "state a");
  RegisterInitialState(system, "C", &y[2], 0, "state c");
  AddSetValueRequest(system, "A", 1.5, 0, "set a");
  AddSetValueRequest(system, "C", 3.5, 0, "set c");
  // Both lists end with a null pointer. The order of states sets the order of the values handed
  // over: A first, then C, giving 1.5 and 3.5 in a single call although two labels match.
  const char* labels[] = {"A", "C", nullptr};
  double* states[] = {&y[0], &y[2], nullptr};
  const char* stored = AddSetValueCallback(system, labels, &RecordTwo, 1, 2, 3, 4, 5, 6, states, "cb");
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "cb");
  // No request carries label Q, so this second callback has to stay silent while the first one
  // runs.
  const char* other[] = {"Q", nullptr};
  ASSERT_NE(AddSetValueCallback(system, other, &NeverCalled, 0, 0, 0, 0, 0, 0, states, "unused"), nullptr);
  // A null system stands for the current one, installed in SetUp.
  EXPECT_EQ(RunGuarded("test", [&] { ApplySetValueRequests(nullptr, y, 0); }), 0);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.arguments, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g_log.values, (std::vector<double>{1.5, 3.5}));
  EXPECT_EQ(capture.all(), "");
}

TEST_F(SetValueCallbacksTest, AddressOutsideTheStatesIsRefused) {
  double elsewhere = 0;
  const char* labels[] = {"A", nullptr};
  double* states[] = {&system->states[0], &elsewhere, nullptr};
  // The first address is valid, but one bad address refuses the whole callback. The request on A
  // below then succeeds without reaching NeverCalled, which shows that nothing was stored.
  EXPECT_EQ(AddSetValueCallback(system, labels, &NeverCalled, 0, 0, 0, 0, 0, 0, states, "bad"), nullptr);
  EXPECT_EQ(capture.err(), "\nAddSetValueCallback error: variable not found in Y array.\n");
  RegisterInitialState(system, "A", &system->states[0], 0, "state a");
  AddSetValueRequest(system, "A", 1, 0, "set a");
  EXPECT_EQ(RunGuarded("test", [&] { ApplySetValueRequests(system, system->states.data(), 0); }), 0);
  EXPECT_EQ(system->states[0], 1);
}

TEST_F(SetValueCallbacksTest, StateOutsideTheArrayTakesPartInNoMatch) {
  double elsewhere = 5;
  // The label matches the request, but the address lies outside the state array. The pair is left
  // out: elsewhere keeps 5, and even with report 1 nothing is printed and the code is 0.
  RegisterInitialState(system, "A", &elsewhere, 0, "not a state");
  AddSetValueRequest(system, "A", 1, 0, "set a");
  EXPECT_EQ(RunGuarded("test", [&] { ApplySetValueRequests(system, system->states.data(), 1); }), 0);
  EXPECT_EQ(elsewhere, 5);
  EXPECT_EQ(system->states, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(capture.all(), "");
}

TEST_F(SetValueCallbacksTest, RegisterLivesInItsSlotUntilTheEnd) {
  const int slot = KivGetPropertyIndex("INITIAL_STATE_REGISTER");
  // The slot is empty until the first registration creates the register.
  EXPECT_EQ(GetPropertySlot(system, slot), nullptr);
  RegisterInitialState(nullptr, "A", &system->states[0], 0, "state a");
  auto* reg = static_cast<InitialStateRegister*>(GetPropertySlot(system, slot));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg, GetInitialStateRegister(system));
  EXPECT_EQ(reg->states.count, 1);
  EXPECT_STREQ(reg->states.labels[0], "A");
  EXPECT_EQ(reg->states.stateIndices[0], 0);
  // The end-of-run calls empty the slot, so reg must not be used from here on.
  KivcallAtEnd(0);
  FreeAtEndRecord();
  EXPECT_EQ(GetPropertySlot(system, slot), nullptr);
}

// The two flags are separate bits, 1 and 2, so clearing one in 3 leaves the other. The Has
// functions return 0 or 1 rather than the masked bit: HasRequiredFlag(2) is 1, not 2.
TEST(SetValueFlags, BitsAreUniqueAndRequired) {
  EXPECT_EQ(SetUniqueFlag(0), 1);
  EXPECT_EQ(SetRequiredFlag(0), 2);
  EXPECT_EQ(ClearUniqueFlag(3), 2);
  EXPECT_EQ(ClearRequiredFlag(3), 1);
  EXPECT_EQ(HasUniqueFlag(2), 0);
  EXPECT_EQ(HasRequiredFlag(2), 1);
}

}  // namespace
