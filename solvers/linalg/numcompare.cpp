#include "solvers/linalg/numcompare.h"

#include <cmath>
#include <limits>

#include "runtime/nextnum.h"

double CleanDifference(double a, double b) {
  const double d = a - b;
  if (d == 0) return d;
  const double m = std::fmax(std::fabs(a), std::fabs(b));
  // One unit in the last place of m: the distance to its upper neighbour.
  const double unit = NextDouble(m, std::numeric_limits<double>::infinity()) - m;
  if (std::fabs(d) < 100 * unit) return 0;
  return d;
}

int IsNegligibleChange(double a, double b, int n) {
  if (n == 0) return 0;  // a change spread over nothing is never lost
  return a + (a - b) / n == a ? 1 : 0;
}

namespace {
// Rounds to single precision; magnitudes beyond its range become infinite
// (a plain conversion of those is undefined).
double AsFloat(double x) {
  if (std::fabs(x) > std::numeric_limits<float>::max()) return std::copysign(HUGE_VAL, x);
  return static_cast<float>(x);
}
}  // namespace

int EqualAsFloat(const double* x, const double* y, const int* flags, int n) {
  for (int i = 0; i < n; ++i)
    if (flags[i] && AsFloat(x[i]) != AsFloat(y[i])) return 0;
  return 1;
}

int WithinTolerance(const double* x, const double* y, const int* flags, int n) {
  for (int i = 0; i < n; ++i)
    if (flags[i] && !(std::fabs(x[i] - y[i]) <= 1e-6 * std::fabs(x[i]) + 1e-12)) return 0;
  return 1;
}
