#include "solvers/linalg/numcompare.h"

#include <cmath>
#include <limits>

#include "solvers/linalg/nextnum.h"

double CleanDifference(double a, double b) {
  const double d = a - b;
  if (d == 0) return d;
  const double m = std::fmax(std::fabs(a), std::fabs(b));
  // One unit in the last place of m: the distance to its upper neighbour.
  const double unit = NextDouble(m, std::numeric_limits<double>::infinity()) - m;
  if (std::fabs(d) < 100 * unit) return 0;
  return d;
}
