/*
 * Exercises the life of a global system: creation with arrays sized from four counts, use as the
 * current system, change detection against saved variables, and release with or without owned
 * storage. The rank, value and fixed-variable lookups take no system argument, so CurrentSystem
 * installs one with SetGlobalSystem before they run. The other tests pass their own system
 * explicitly and end with FreeGlobalSystem.
 */
#include "runtime/globalsystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/fatal.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

// The first four numbers go to InitGlobalSystem, the last four are the array lengths it must
// produce. lockFlags follows states, and a negative fixed count such as -2 gives an empty
// fixedValues.
struct Sizes {
  int states, variables, unknowns, fixed;
  size_t history, implicitWork, fixedValues, lockFlags;
};

class SystemSizes : public ::testing::TestWithParam<Sizes> {};

TEST_P(SystemSizes, ArraysFollowTheSizes) {
  const Sizes s = GetParam();
  CapturedOutput capture;
  GlobalSystem* sys = InitGlobalSystem(s.states, s.variables, s.unknowns, s.fixed);
  EXPECT_EQ(capture.out(), "Instantiating a system with " + std::to_string(s.unknowns) + " unknowns.\n");
  EXPECT_EQ(sys->history.size(), s.history);
  EXPECT_EQ(sys->implicitWork.size(), s.implicitWork);
  EXPECT_EQ(sys->fixedValues.size(), s.fixedValues);
  EXPECT_EQ(sys->numFixedValues, static_cast<int>(s.fixedValues));
  EXPECT_EQ(sys->lockFlags.size(), s.lockFlags);
  EXPECT_EQ(sys->states.size(), static_cast<size_t>(s.unknowns));
  EXPECT_EQ(sys->derivatives.size(), static_cast<size_t>(s.unknowns));
  EXPECT_EQ(sys->savedVariables.size(), static_cast<size_t>(s.variables));
  EXPECT_EQ(sys->firstEvaluation, 1);
  EXPECT_EQ(sys->time, -1e30);
  EXPECT_EQ(sys->targetTime, 1e30);
  EXPECT_EQ(sys->lastOutputTime, 1e-30);
  ASSERT_NE(sys->properties, nullptr);
  EXPECT_EQ(*static_cast<int*>(sys->properties->data[0]), 100);
  EXPECT_NE(sys->runParameters, nullptr);
  EXPECT_EQ(sys->snapshot, nullptr);
  // Holds just as long as no earlier test in the same process leaves a current system installed.
  EXPECT_EQ(GetGlobalSystem(), nullptr) << "creation does not make the system current";
  FreeGlobalSystem(sys);
}

// With unknowns equal to states, history has 13 entries per state (1 gives 13, 3 gives 39). With
// more unknowns than states, as in 5 against 2, history stays empty and implicitWork is sized
// instead.
INSTANTIATE_TEST_SUITE_P(Table, SystemSizes,
                         ::testing::Values(Sizes{1, 1, 1, 0, 13, 0, 0, 1}, Sizes{0, 2, 0, 0, 0, 0, 0, 0},
                                           Sizes{2, 3, 5, 0, 0, 26, 0, 2}, Sizes{0, 1, 4, 3, 0, 25, 3, 0},
                                           Sizes{3, 4, 3, -2, 39, 0, 0, 3}));

class CurrentSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = InitGlobalSystem(3, 4, 3, 0);
    SetGlobalSystem(sys);
  }
  void TearDown() override { EndTestRun(sys); }
  CapturedOutput capture;
  GlobalSystem* sys = nullptr;
};

TEST_F(CurrentSystem, RanksOfAddresses) {
  EXPECT_EQ(GetStateRank(&sys->states[2]), 2);
  EXPECT_EQ(GetStateRank(&sys->states[0]), 0);
  double outside = 0;
  EXPECT_EQ(GetStateRank(&outside), -1);
  EXPECT_EQ(GetStateRank(sys->states.data() + 3), -1) << "one past the end is not a state";
  EXPECT_EQ(GetVariableRank(&sys->variables[3]), 3);
  EXPECT_EQ(GetVariableRank(&sys->states[0]), -1);
}

// Three states make 1 to 3 the valid arguments: two calls with 1 and one with 3 land in elements 0
// and 2.
TEST_F(CurrentSystem, StepControlCountsFromOne) {
  CountStateStepControl(sys, 1);
  CountStateStepControl(sys, 1);
  CountStateStepControl(sys, 3);
  CountStateStepControl(sys, 0);  // out of range: ignored
  CountStateStepControl(sys, 4);
  EXPECT_EQ(sys->stepControlCounts, (std::vector<int>{2, 0, 1}));
}

TEST_F(CurrentSystem, FixedVariablesAreCopied) {
  int list[] = {3, 1};
  SetGlobalSystemFixed(sys, 2, list);
  // Overwriting the caller's list shows that the system holds its own copy; with a kept pointer, 3
  // would no longer be fixed and 0 would be.
  list[0] = 0;
  EXPECT_EQ(IsFixedVariable(3), 1);
  EXPECT_EQ(IsFixedVariable(1), 1);
  EXPECT_EQ(IsFixedVariable(0), 0);
  SetGlobalSystemFixed(sys, 0, nullptr);
  EXPECT_EQ(IsFixedVariable(3), 0);
  EXPECT_EQ(sys->numFixedVariables, 0);
}

TEST_F(CurrentSystem, VariableAccessAndReset) {
  SetVariableValue(2, 4.5);
  EXPECT_EQ(GetVariableValue(2), 4.5);
  sys->states[1] = 7;
  sys->time = 3;
  sys->firstEvaluation = 0;
  sys->lockFlags[0] = 1;
  // Reset clears the values and restores the starting time, but the sizes stay, so there are still
  // 3 unknowns.
  ResetGlobalSystem(sys);
  EXPECT_EQ(GetVariableValue(2), 0.0);
  EXPECT_EQ(sys->states[1], 0.0);
  EXPECT_EQ(sys->time, -1e30);
  EXPECT_EQ(sys->firstEvaluation, 1);
  EXPECT_EQ(sys->lockFlags[0], 0);
  EXPECT_EQ(GetNumUnknowns(), 3);
}

// a + (b - a) / 5 must still move a for the change to count.
struct ChangeCase {
  const char* name;
  double saved, value;
  int changed;
};

class VariablesChangedRule : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(VariablesChangedRule, FifthOfTheDifference) {
  const ChangeCase c = GetParam();
  CapturedOutput capture;
  GlobalSystem* sys = InitGlobalSystem(0, 2, 0, 0);
  // Element 0 is the same before and after, so the result rests on element 1 alone.
  sys->variables[0] = 5.0;
  sys->variables[1] = c.saved;
  SaveVariables(sys);
  sys->variables[1] = c.value;
  EXPECT_EQ(VariablesChanged(sys), c.changed) << c.name;
  FreeGlobalSystem(sys);
}

// Steps x up by n representable doubles. The target 2 * x + 1 lies above x for x greater than -1,
// which covers the table's inputs.
double Ulps(double x, int n) {
  for (int i = 0; i < n; ++i) x = std::nextafter(x, 2 * x + 1);
  return x;
}

// Just above 1.0, a fifth of 2 ulp is 0.4 ulp and rounds back to 1.0, while a fifth of 3 ulp is
// 0.6 and reaches the next double. 1.0 + 1e-300 is already 1.0 when the row is built. NaN compares
// unequal to itself, so either NaN counts as a change, and a fifth of 1e-320 is still a nonzero
// subnormal.
INSTANTIATE_TEST_SUITE_P(
    Table, VariablesChangedRule,
    ::testing::Values(ChangeCase{"equal", 1.0, 1.0, 0}, ChangeCase{"0 ulp", 2.5, Ulps(2.5, 0), 0},
                      ChangeCase{"2 ulp", 1.0, Ulps(1.0, 2), 0}, ChangeCase{"3 ulp", 1.0, Ulps(1.0, 3), 1},
                      ChangeCase{"tiny", 1.0, 1.0 + 1e-300, 0}, ChangeCase{"half", 1.0, 1.5, 1},
                      ChangeCase{"NaN value", 1.0, std::nan(""), 1}, ChangeCase{"NaN saved", std::nan(""), 1.0, 1},
                      ChangeCase{"from zero", 0.0, 1e-320, 1}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(SystemRelease, ModelOwnedVariablesAreLeftAlone) {
  CapturedOutput capture;
  static double modelStore[3] = {1, 2, 3};
  GlobalSystem* sys = InitGlobalSystem(1, 3, 1, 2);
  UseModelVariables(sys, modelStore);
  EXPECT_EQ(sys->variablesNotOwned, 1);
  // Writes through to modelStore[1], and must survive the release because the system does not own
  // that storage.
  sys->variables[1] = 9;
  FreeGlobalSystem(sys);
  EXPECT_EQ(modelStore[1], 9);
  EXPECT_EQ(modelStore[0], 1);
  FreeGlobalSystem(nullptr);
}

TEST(SystemRelease, PropertySlotsAreReleasedByTheirOwner) {
  CapturedOutput capture;
  static int released = 0;
  GlobalSystem* sys = InitGlobalSystem(1, 1, 1, 0);
  sys->properties->data[7] = new int(5);
  // Being static, released needs no capture, which lets the lambda convert to a plain function
  // pointer.
  sys->properties->release[7] = [](void* p) {
    ++released;
    delete static_cast<int*>(p);
  };
  FreeGlobalSystem(sys);
  EXPECT_EQ(released, 1);
}

TEST(SystemSnapshotRecord, CreatedOnceWithArraysOfTheSystem) {
  CapturedOutput capture;
  GlobalSystem* sys = InitGlobalSystem(2, 5, 2, 3);
  EXPECT_EQ(CreateSystemSnapshot(sys), sys);
  ASSERT_NE(sys->snapshot, nullptr);
  SystemSnapshot* first = sys->snapshot.get();
  EXPECT_EQ(first->states.size(), 2u);
  EXPECT_EQ(first->fixedValues.size(), 3u);
  EXPECT_EQ(first->variables.size(), 5u);
  EXPECT_EQ(first->time, 0.0);
  CreateSystemSnapshot(sys);
  EXPECT_EQ(sys->snapshot.get(), first);
  FreeGlobalSystem(sys);
}

}  // namespace
