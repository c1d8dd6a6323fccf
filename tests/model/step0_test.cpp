/*
 * Drives single STEP0Calc calls through a table of flags, times and carried-in stepped flags, and
 * captures what the initialisation and the error reporting print. Each table row installs a fresh
 * global system, opens a time event window and sets the flag at call before it calls the
 * calculation. That order matters, because a registered event shows in the shared discontinuity
 * state and not in the arguments, whose own flag must come back unchanged.
 */
#include "model/step0.h"

#include <gtest/gtest.h>

#include <ostream>

#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/timeevents.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

// One call and its expected result: the stepped flag goes in as steppedIn and must come out as
// steppedOut, and eventAtStepTime asks for a pending event at 2.0.
struct StepCase {
  int flag;
  double time;
  int steppedIn;
  double output;
  int steppedOut;
  bool eventAtStepTime;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << "flag " << c.flag << ", t " << c.time << ", stepped " << c.steppedIn;
}

class Step0Calc : public ::testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(system);
  }
  void TearDown() override { EndTestRun(system); }
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

// The calculation runs inside a check evaluation whose window (t - 1, t]
// holds the step time whenever it has been reached, so that a registration
// shows as a pending hard time event.
TEST_P(Step0Calc, OutputSteppedFlagAndTimeEvent) {
  const StepCase c = GetParam();
  // Output before the step, output after it, and step time: t = 1.999 gives 0.0, t = 2.0 already
  // gives 2000.0.
  double parameters[kStep0RealParamCount] = {0.0, 2000.0, 2.0};
  StartTimeEventWindow(c.time - 1.0);
  SetDisconCurrentTime(c.time);
  // The discontinuity state gets the check flag whatever flag the row passes to the calculation,
  // so a registration becomes visible in rows with flag 0 or 1 too.
  const int check = 2;
  SetDisconFlags(&check);

  // No row expects -1.0, so an output left unwritten fails.
  double output = -1.0, time = c.time;
  int stepped = c.steppedIn, flag = c.flag;
  STEP0Calc(1, &output, parameters, &stepped, &flag, &time);

  EXPECT_EQ(output, c.output);
  EXPECT_EQ(stepped, c.steppedOut);
  EXPECT_EQ(flag, c.flag) << "the submodel raises nothing itself";
  EXPECT_EQ(GetDisconFlag(), c.eventAtStepTime ? 6 : 2);
  if (c.eventAtStepTime) { EXPECT_EQ(GetTimeDiscon(), 2.0); }
}

INSTANTIATE_TEST_SUITE_P(Table, Step0Calc,
                         ::testing::Values(StepCase{0, 1.999, 0, 0.0, 0, false},    // before the step
                                           StepCase{0, 2.0, 0, 2000.0, 1, false},   // the step is taken
                                           StepCase{0, 3.0, 0, 2000.0, 1, false},
                                           StepCase{0, 1.5, 1, 0.0, 0, false},      // flag 0 selects anew
                                           StepCase{1, 2.5, 0, 0.0, 0, true},       // reached, not taken
                                           StepCase{2, 2.5, 0, 0.0, 0, true},
                                           StepCase{1, 1.5, 0, 0.0, 0, false},
                                           StepCase{1, 2.5, 1, 2000.0, 1, false},   // stays stepped
                                           StepCase{2, 1.0, 1, 2000.0, 1, false}));

TEST(Step0, InitChecksNothingAndReportsNothing) {
  CapturedOutput capture;
  double parameters[kStep0RealParamCount] = {0.0, 2000.0, 2.0};
  // Starts at 1 so that a reset by the initialisation would show.
  int stepped = 1;
  STEP0Init(1, parameters, &stepped);
  EXPECT_EQ(capture.all(), "");
  EXPECT_EQ(stepped, 1);
}

TEST(Step0, ReportLevels) {
  CapturedOutput capture;
  STEP0ReportLevel(1, 0);
  EXPECT_EQ(capture.all(), "");
  STEP0ReportLevel(3, 1);
  EXPECT_EQ(capture.err(), "\nWarning in STEP0 instance 3.\n");
  capture.clear();
  // Level 2 does not return to its caller; the guard catches the termination and hands back its
  // code.
  const int code = RunGuarded("test", [] { STEP0ReportLevel(2, 2); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(capture.err(), "\nFatal error in STEP0 instance 2.\nTerminating the program.\n");
}

}  // namespace
