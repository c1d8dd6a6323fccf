#pragma once
// Checks of what a process holds at load, or of what the runtime decides
// once per process and cannot undo. Much of the runtime's state lives for
// the process and keeps what earlier runs left, so such checks run in a new
// copy of the test binary, started for this case alone. The case fails when
// one of them fails there; the copy's failures go to its stderr, which the
// case's failure shows.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace fresh_process {

// The copy's side: the checks' failures are printed and become the exit
// status (the copy reports nothing of its own).
[[noreturn]] inline void RunAndExit(const std::function<void()>& checks) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    checks();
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

}  // namespace fresh_process

inline void ExpectInFreshProcess(const std::function<void()>& checks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
  EXPECT_EXIT(fresh_process::RunAndExit(checks), ::testing::ExitedWithCode(0), "");
}
