#pragma once
// How a case of the solver tests starts and ends its run: as a run starts
// (the integrators from their state at load, as the drivers start them) and
// as a run ends, so that what the run registered for its end (file counters,
// first-use marks, registries) is back where the next run, the next case,
// expects it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest-spi.h>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "solvers/dassl/dassl_work.h"
#include "solvers/lsoda/lsoda.h"

namespace solver_testing {

// What Integrate and DIntegrateInit do first, for the cases that drive an
// integrator's parts directly.
inline void StartRun() {
  ResetLsodaForRun();
  ResetDasslForRun();
}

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

// The child's side of InFreshProcess: body's failures go to stderr, which
// the parent shows, and become the exit status.
[[noreturn]] inline void RunAndExit(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    body();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  std::fflush(nullptr);
  std::_Exit(failures ? 1 : 0);
}

// Runs body in a new process of this test program, started afresh so that
// every process-wide state holds its value at load: for what the runtime
// decides once per process, or cannot undo. The case fails when body fails.
inline void InFreshProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
  EXPECT_EXIT(RunAndExit(body), ::testing::ExitedWithCode(0), "");
}

}  // namespace solver_testing
