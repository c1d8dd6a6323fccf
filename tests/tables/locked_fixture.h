#pragma once
// A current system for the table lookups and splines: evaluations are made
// with a chosen call flag; a check evaluation (flag 2) shows a reported
// change in the merged flag (3 hard, 4 smooth) and a time event as 6.
#include <gtest/gtest.h>

#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/globalsystem.h"
#include "runtime/timeevents.h"
#include "support/capture.h"
#include "support/runend.h"

class LockedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(system_);
    output_.clear();
  }
  void TearDown() override { EndTestRun(system_); }
  static void SetCallFlag(int flag) { SetDisconFlags(&flag); }
  // A check evaluation at time t of the step (start, t].
  static void CheckAt(double start, double t) {
    StartTimeEventWindow(start);
    SetDisconCurrentTime(t);
    SetCallFlag(kDisconCheck);
  }
  static int Merged() { return GetDisconFlag(); }

  GlobalSystem* system_ = nullptr;
  CapturedOutput output_;
};
