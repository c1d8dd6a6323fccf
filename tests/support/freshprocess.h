#pragma once
// Checks of what a process holds at load. Much of the runtime's state lives
// for the process and keeps what earlier runs left, so such checks run in a
// new copy of the test binary, started for this case alone; the case fails
// when one of them fails there (the copy prints its message).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

template <class Checks>
void ExpectInFreshProcess(Checks checks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        checks();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
