#pragma once
// Snapshot of the system state that a slave takes when it flushes its
// results, and its restore.
struct GlobalSystem;

// Where a driver keeps its next communication time. The drivers install
// theirs when their record comes into being; without one the time reads as
// 1e-30 and a restore sets nothing.
struct SnapshotDriverClock {
  double (*get)(GlobalSystem* system);
  void (*set)(GlobalSystem* system, double t);
};
void SetSnapshotDriverClock(bool dae, SnapshotDriverClock clock);

void SaveSnapshotOde(GlobalSystem* system, double t);
void SaveSnapshotDae(GlobalSystem* system, double t);
void RestoreSnapshotOde(GlobalSystem* system);
void RestoreSnapshotDae(GlobalSystem* system);
