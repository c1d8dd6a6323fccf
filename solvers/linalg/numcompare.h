#pragma once
// Numeric comparisons of the elimination routines and the submodel library.

// a - b, or exactly 0 when that difference is below 100 units in the last
// place of the larger operand (cancellation noise).
double CleanDifference(double a, double b);
