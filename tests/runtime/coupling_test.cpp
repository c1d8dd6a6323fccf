#include "runtime/coupling.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "support/capture.h"
#include "support/freshprocess.h"
#include "support/runend.h"

namespace {

// The request and its flags live for the process once set.
TEST(Coupling, NothingIsRequestedAtLoad) {
  ExpectInFreshProcess([] {
    EXPECT_EQ(CouplingRequestExists(), 0);
    EXPECT_EQ(IsCouplingActive(), 0);
    EXPECT_EQ(IsCouplingStopMode(), 0);
    EXPECT_EQ(IsCouplingFileMode(), 0);
    EXPECT_EQ(IsCouplingStopRequested(), 0);
    EXPECT_EQ(GetCouplingFileName(), nullptr);
    int a = 5, b = 5;
    GetCouplingStopValues(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(IsSnapshotRequested(), 0);
    EXPECT_EQ(IsLastStepRequested(), 0);
    EXPECT_EQ(GetCouplingFlag(), 1);
  });
}

struct ModeCase {
  int mode;                 // set with SetCouplingMode, or 2 through SetCouplingStopMode
  bool stopMode;
  int active, isStop, isFile, stopRequested;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode << (c.stopMode ? " (stop mode)" : ""); }

class CouplingModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CouplingModes, StopIsObeyedOnlyInStopMode) {
  const ModeCase c = GetParam();
  if (c.stopMode) SetCouplingStopMode(4, 9);
  else SetCouplingMode(c.mode);
  EXPECT_EQ(CouplingRequestExists(), 1);
  RequestCouplingStop(3.5);
  EXPECT_EQ(IsCouplingActive(), c.active);
  EXPECT_EQ(IsCouplingStopMode(), c.isStop);
  EXPECT_EQ(IsCouplingFileMode(), c.isFile);
  EXPECT_EQ(GetCouplingStopRequest(), 1);
  EXPECT_EQ(IsCouplingStopRequested(), c.stopRequested);
  EXPECT_EQ(GetCouplingStopTime(), 3.5);
}

INSTANTIATE_TEST_SUITE_P(Table, CouplingModes,
                         ::testing::Values(ModeCase{0, false, 0, 0, 0, 0}, ModeCase{1, false, 1, 0, 1, 0},
                                           ModeCase{2, false, 1, 1, 0, 1}, ModeCase{2, true, 1, 1, 0, 1},
                                           ModeCase{3, false, 1, 0, 0, 0}));

TEST(Coupling, StopModeKeepsItsValues) {
  SetCouplingStopMode(4, 9);
  int a = 0, b = 0;
  GetCouplingStopValues(&a, &b);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 9);
}

struct NameCase {
  size_t baseLength;
  const char* suffix;
  int result;
  const char* ending;  // null: no name set
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << "base of " << c.baseLength << ", suffix " << (c.suffix ? c.suffix : "none");
}

class CouplingNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CouplingNames, BoundedTo512Bytes) {
  const NameCase c = GetParam();
  SetCouplingMode(1);
  const std::string base(c.baseLength, 'm');
  ASSERT_EQ(SetCouplingFileName("first", nullptr), 0);
  EXPECT_EQ(SetCouplingFileName(base.c_str(), c.suffix), c.result);
  const char* name = GetCouplingFileName();
  if (!c.ending) {
    // A refused name leaves none (and without a circuit no default either).
    EXPECT_EQ(name, nullptr);
  } else {
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), base + c.ending);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CouplingNames,
                         ::testing::Values(NameCase{5, nullptr, 0, ".quesk.dp"}, NameCase{5, "3", 0, ".quesk.dp.3"},
                                           NameCase{502, nullptr, 0, ".quesk.dp"},  // 511 characters
                                           NameCase{503, nullptr, -1, nullptr},     // 512 characters
                                           NameCase{500, "3", 0, ".quesk.dp.3"},    // 511 characters
                                           NameCase{501, "3", -1, nullptr}));

TEST(Coupling, NullBaseIsRefused) {
  SetCouplingMode(2);
  EXPECT_EQ(SetCouplingFileName(nullptr, nullptr), -1);
  EXPECT_EQ(GetCouplingFileName(), nullptr);
}

TEST(Coupling, StopModeBuildsNoDefaultName) {
  SetCouplingStopMode(1, 2);
  ASSERT_EQ(SetCouplingFileName(nullptr, nullptr), -1);  // no name of an earlier run
  EXPECT_EQ(GetCouplingFileName(), nullptr);
}

struct DefaultCase {
  const char* suffix;
  const char* expected;
};
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << "suffix " << (c.suffix ? c.suffix : "none"); }

class CouplingDefaultName : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(CouplingDefaultName, FileModeNamesTheFileAfterTheCircuit) {
  const DefaultCase c = GetParam();
  CapturedOutput capture;
  GlobalSystem* system = InitGlobalSystem(1, 1, 1, 0);
  SetGlobalSystem(system);
  SetCircuitFileNames(system, "work/vorn_FMU_", c.suffix);
  SetRunType(8);
  SetCouplingMode(1);
  // The request lives for the process: a name an earlier run set would be
  // kept. A refused one leaves none.
  ASSERT_EQ(SetCouplingFileName(nullptr, nullptr), -1);
  const char* name = GetCouplingFileName();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, c.expected);
  EndTestRun(system);
}

INSTANTIATE_TEST_SUITE_P(Table, CouplingDefaultName,
                         ::testing::Values(DefaultCase{nullptr, "work/vorn_FMU_.quesk.dp"},
                                           DefaultCase{"7", "work/vorn_FMU_.quesk.dp.7"}));

// In a process of its own: no request made before, and the last-step
// request it leaves (nothing clears it) reaches no other case's run.
TEST(Coupling, RequestFlags) {
  ExpectInFreshProcess([] {
    RequestSnapshot();
    EXPECT_EQ(IsSnapshotRequested(), 1);
    ClearSnapshotRequest();
    EXPECT_EQ(IsSnapshotRequested(), 0);
    RequestLastStep();
    EXPECT_EQ(IsLastStepRequested(), 1);
    ClearCouplingFlag();
    EXPECT_EQ(GetCouplingFlag(), 0);
    EXPECT_EQ(CouplingRequestExists(), 0) << "the flags live beside the request, not in it";
  });
}

}  // namespace
