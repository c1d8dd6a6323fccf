#pragma once
// A submodel that locates a discontinuity at 0.4 inside a step and, once it
// has been sampled there, reports it (once): the integrators then warn that
// it was registered too late.
#include <functional>

#include "runtime/timeevents.h"

namespace solver_testing {

constexpr char kLateDiscontinuityWarning[] =
    "Be careful!\n"
    "A discontinuity has been registered too late.\n"
    "No discontinuities were registered in the step\n"
    "but one was registered after a sample was taken\n"
    "at time 0.4\n"
    "This message will only be printed once.\n";

struct LateDiscontinuity {
  double time = 0.4;
  bool sampled = false;
  bool reported = false;

  // The submodel of the test models; it refers to this record.
  std::function<void(double, const double*, int, int*)> Submodel() {
    return [this](double, const double*, int call, int* s) {
      if (AtLocatedDiscon(&time) && call == 1) sampled = true;
      if (call == 2 && sampled && !reported) {
        reported = true;
        *s = 3;
      }
    };
  }
};

}  // namespace solver_testing
