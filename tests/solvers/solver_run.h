#pragma once
// How a case of the solver tests ends its run: as a run ends, so that what
// the run registered for its end (file counters, first-use marks,
// registries) is back where the next run, the next case, expects it.
#include <gtest/gtest.h>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

namespace solver_testing {

// The at-end functions with code 0 and the at-end record, then the system
// is freed and stops being current. A stop raised at the end fails the case
// but still frees the system.
inline void EndRun(GlobalSystem*& system) {
  if (!system) return;
  SetGlobalSystem(system);
  PendingStop pending;
  RunCatching(pending, [] { KivcallAtEnd(0); });
  RunCatching(pending, [] { FreeAtEndRecord(); });
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  system = nullptr;
  EXPECT_EQ(pending.code, 0) << "a stop at the end of the run";
}

}  // namespace solver_testing
