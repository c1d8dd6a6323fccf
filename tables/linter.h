#pragma once
// Linear interpolation in 1-D and 2-D tables on strictly increasing axes,
// with branch locking: while an evaluation is locked (call flag not 0) the
// kept intervals stay and a coordinate that has left them is reported.
// ext 1 extrapolates with the end segment; any other value holds the end.
// Kept intervals are the caller's, in -1..n-1 (0 serves as a start).

double LinearInterp1D(const double* t, const double* x, const double* y, const int* n, int* interval,
                      const int* ext);
// z[j nx + i] belongs to (xs[i], ys[j]).
double LinearInterp2D(const double* u, const double* v, const int* nx, const double* xs, const int* ny,
                      const double* ys, const double* z, int* ix, int* iy, const int* ext);
double LinearSlope1D(const double* t, const double* x, const double* y, const int* n, int* interval,
                     const int* ext);
