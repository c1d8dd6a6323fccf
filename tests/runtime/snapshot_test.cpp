#include "runtime/snapshot.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/globalsystem.h"
#include "solvers/lsoda/cosimintegrate.h"
#include "support/runend.h"

namespace {

class Snapshot : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(2, 3, 2, 2);
    SetGlobalSystem(system);
    system->states = {1, 2};
    system->fixedValues = {7, 8};
    for (int i = 0; i < 3; ++i) system->variables[i] = 10 + i;
    system->lastOutputTime = 0.75;
    system->time = 1.5;
  }
  void TearDown() override { EndTestRun(system); }
  void Save(double t) { GetParam() ? SaveSnapshotDae(system, t) : SaveSnapshotOde(system, t); }
  void Restore() { GetParam() ? RestoreSnapshotDae(system) : RestoreSnapshotOde(system); }
  GlobalSystem* system = nullptr;
};

TEST_P(Snapshot, SavesAndRestoresTheState) {
  Save(1.5);
  ASSERT_NE(system->snapshot, nullptr);
  const SystemSnapshot& snap = *system->snapshot;
  EXPECT_EQ(snap.time, 1.5);
  EXPECT_EQ(snap.lastOutputTime, 0.75);
  // Without a solver record the drivers answer 1e-30.
  EXPECT_EQ(snap.nextOutputTime, 1e-30);
  EXPECT_EQ(snap.states, (std::vector<double>{1, 2}));
  EXPECT_EQ(snap.fixedValues, (std::vector<double>{7, 8}));
  EXPECT_EQ(snap.variables, (std::vector<double>{10, 11, 12}));

  system->states = {-1, -2};
  system->fixedValues = {-7, -8};
  for (int i = 0; i < 3; ++i) system->variables[i] = 0;
  system->lastOutputTime = 3;
  system->time = 4;
  Restore();
  EXPECT_EQ(system->time, 1.5);
  EXPECT_EQ(system->lastOutputTime, 0.75);
  EXPECT_EQ(system->states, (std::vector<double>{1, 2}));
  EXPECT_EQ(system->fixedValues, (std::vector<double>{7, 8}));
  EXPECT_EQ(system->variables[2], 12);
}

TEST_P(Snapshot, RestoreWithoutSnapshotDoesNothing) {
  Restore();
  EXPECT_EQ(system->time, 1.5);
  EXPECT_EQ(system->states, (std::vector<double>{1, 2}));
}

// The LSODA driver's next communication time goes into the snapshot and
// comes back from it.
TEST(SnapshotOde, CarriesTheDriversNextCommunicationTime) {
  GlobalSystem* system = InitGlobalSystem(1, 1, 1, 0);
  SetGlobalSystem(system);
  system->solver = Own(new IntegrateSolver(), &FreeIntegrateSolver);
  // As the driver does when it creates its record.
  SetSnapshotDriverClock(false, {&IntegrateGetNextCommTime, &IntegrateSetNextCommTime});
  IntegrateSetNextCommTime(system, 2.25);
  SaveSnapshotOde(system, 2.0);
  ASSERT_NE(system->snapshot, nullptr);
  EXPECT_EQ(system->snapshot->nextOutputTime, 2.25);
  IntegrateSetNextCommTime(system, 9.0);
  RestoreSnapshotOde(system);
  EXPECT_EQ(IntegrateGetNextCommTime(system), 2.25);
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Snapshot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Dae" : "Ode");
                         });

}  // namespace
