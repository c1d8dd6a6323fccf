#include "runtime/enabledstates.h"

#include <algorithm>
#include <new>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/properties.h"

namespace {
struct EnabledStatesModule {
  int slotIndex = -1;  // looked up once per process
};
EnabledStatesModule g_enabled;

int SlotIndex() {
  if (g_enabled.slotIndex < 0) g_enabled.slotIndex = KivGetPropertyIndex("KIV_STATE_STATUS");
  return g_enabled.slotIndex;
}

void ReleaseRecord(void* data) { delete static_cast<EnabledStates*>(data); }

EnabledStates* CurrentRecord() {
  GlobalSystem* system = GetGlobalSystem();
  if (!system) return nullptr;
  return static_cast<EnabledStates*>(GetPropertySlot(system, SlotIndex()));
}

// Out of line: once per run, while every evaluation asks for the record.
[[gnu::noinline]] EnabledStates* CreateEnabledStates(GlobalSystem* system, int slot) {
  EnabledStates* record = new (std::nothrow) EnabledStates();
  if (!record) MemoryError("InitializeEnableStatesIfNecessary");
  try {
    record->enabled.assign(static_cast<size_t>(std::max(GetNumUnknowns(), 0)), 1);
  } catch (const std::bad_alloc&) {
    delete record;
    MemoryError("InitializeEnableStatesIfNecessary");
  }
  SetPropertySlot(system, slot, record, &ReleaseRecord);
  InstallAtEndPtr(&FreeEnabledStates, record);
  return record;
}
}  // namespace

EnabledStates* InitializeEnableStatesIfNecessary() {
  GlobalSystem* system = GetGlobalSystem();
  if (!system) return nullptr;
  const int slot = SlotIndex();
  if (auto* record = static_cast<EnabledStates*>(GetPropertySlot(system, slot))) return record;
  return CreateEnabledStates(system, slot);
}

int EnableState(const double* state, const int* flag) {
  if (!flag || (*flag != 0 && *flag != 1)) return 0;
  const int index = GetStateRank(state);
  if (index < 0) {
    PrintMessageErr("\nEnableState error: variable not found in Y array.\n");
    return 0;
  }
  EnabledStates* record = InitializeEnableStatesIfNecessary();
  if (!record || static_cast<size_t>(index) >= record->enabled.size()) return 0;
  int& current = record->enabled[static_cast<size_t>(index)];
  if (current == 0 && *flag == 1) --record->disabledCount;
  if (current != 0 && *flag == 0) ++record->disabledCount;
  current = *flag;
  return 1;
}

int GetStateEnabled(const int* index) {
  EnabledStates* record = InitializeEnableStatesIfNecessary();
  if (!record || !index || *index < 0 || static_cast<size_t>(*index) >= record->enabled.size()) return 1;
  return record->enabled[static_cast<size_t>(*index)];
}

void ApplyEnabledStates(double* derivatives, int n, const EnabledStates* record) {
  if (!record) record = CurrentRecord();
  if (!record || record->disabledCount == 0 || !derivatives) return;
  const int count = std::min(n, static_cast<int>(record->enabled.size()));
  for (int i = 0; i < count; ++i) derivatives[i] *= record->enabled[static_cast<size_t>(i)];
}

void FreeEnabledStates(int, void* record) {
  GlobalSystem* system = GetGlobalSystem();
  if (!system) return;
  const int slot = SlotIndex();
  void* held = GetPropertySlot(system, slot);
  // A record that is no longer in the slot was released with its system.
  if (!held || (record && held != record)) return;
  TakePropertySlot(system, slot);
  ReleaseRecord(held);
}
