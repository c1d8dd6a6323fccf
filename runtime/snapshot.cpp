#include "runtime/snapshot.h"

#include <algorithm>
#include <new>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

namespace {
// The next communication time of the system's driver: DASSL's for a DAE
// run, LSODA's otherwise.
struct SnapshotClocks {
  SnapshotDriverClock ode{};
  SnapshotDriverClock dae{};
};
SnapshotClocks g_clocks;

double DriverNextCommTime(GlobalSystem* system, bool dae) {
  const SnapshotDriverClock& c = dae ? g_clocks.dae : g_clocks.ode;
  return c.get ? c.get(system) : 1e-30;
}
void SetDriverNextCommTime(GlobalSystem* system, bool dae, double t) {
  const SnapshotDriverClock& c = dae ? g_clocks.dae : g_clocks.ode;
  if (c.set) c.set(system, t);
}

void CopyInto(std::vector<double>& to, const double* from, int count) {
  if (!from || count <= 0) {
    to.clear();
    return;
  }
  to.assign(from, from + count);
}

void CopyOut(const std::vector<double>& from, double* to, int count) {
  if (!to || count <= 0) return;
  std::copy(from.begin(), from.begin() + std::min(static_cast<size_t>(count), from.size()), to);
}

void Save(GlobalSystem* system, double t, bool dae) {
  if (!system) return;
  CreateSystemSnapshot(system);
  SystemSnapshot* snap = system->snapshot.get();
  if (!snap) return;
  snap->time = t;
  snap->nextOutputTime = DriverNextCommTime(system, dae);
  snap->lastOutputTime = system->lastOutputTime;
  try {
    CopyInto(snap->states, system->states.data(), system->numUnknowns);
    CopyInto(snap->variables, system->variables, system->numVariables);
    CopyInto(snap->fixedValues, system->fixedValues.data(), system->numFixedValues);
  } catch (const std::bad_alloc&) {
    MemoryError("SaveSnapshot");
  }
}

void Restore(GlobalSystem* system, bool dae) {
  if (!system || !system->snapshot) return;
  const SystemSnapshot* snap = system->snapshot.get();
  SetDriverNextCommTime(system, dae, snap->nextOutputTime);
  system->time = snap->time;
  system->lastOutputTime = snap->lastOutputTime;
  CopyOut(snap->states, system->states.data(), std::min(system->numUnknowns, static_cast<int>(system->states.size())));
  CopyOut(snap->variables, system->variables, system->numVariables);
  CopyOut(snap->fixedValues, system->fixedValues.data(),
          std::min(system->numFixedValues, static_cast<int>(system->fixedValues.size())));
}
}  // namespace

void SaveSnapshotOde(GlobalSystem* system, double t) { Save(system, t, false); }
void SaveSnapshotDae(GlobalSystem* system, double t) { Save(system, t, true); }
void RestoreSnapshotOde(GlobalSystem* system) { Restore(system, false); }
void RestoreSnapshotDae(GlobalSystem* system) { Restore(system, true); }

void SetSnapshotDriverClock(bool dae, SnapshotDriverClock clock) { (dae ? g_clocks.dae : g_clocks.ode) = clock; }
