#include "runtime/nextnum.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/numutil.h"

namespace {
struct AssignState {
  int forced = 0;
  int flag = 0;
};
AssignState g_assign;

// Magnitude one representable step larger or smaller, on the bit pattern:
// for doubles of one sign the pattern grows with the magnitude.
double StepMagnitude(double a, bool grow) {
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  bits = grow ? bits + 1 : bits - 1;
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}
}  // namespace

double GetUnitRoundoff() {
  // Found by halving once; every restart of an integrator asks again.
  static const double roundoff = GetMachineEpsilon();
  return roundoff;
}

double NextDouble(double a, double b) {
  if (std::isnan(a)) return a;
  if (a == 0.0) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    return b >= 0.0 ? tiny : -tiny;
  }
  // The magnitude grows towards b; a NaN b counts as shrinking, and b == a
  // gives the next larger double.
  const bool grow = a > 0.0 ? a <= b : a > b;
  // An infinity cannot grow further.
  if (std::isinf(a) && grow) return a;
  return StepMagnitude(a, grow);
}

void AssignIfChanged(double* var, double value) {
  if (!g_assign.forced) {
    const double d = (value - *var) / 5.0;
    if (*var + d == *var) return;
  }
  *var = value;
  g_assign.flag = 1;
}

void SetAssignForced() { g_assign.forced = 1; }
void ClearAssignForced() { g_assign.forced = 0; }
void ClearAssignFlag() { g_assign.flag = 0; }
int GetAssignFlag() { return g_assign.flag; }
