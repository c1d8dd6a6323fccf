#pragma once
// The evaluation cores of the splines: the caller's coordinates mapped onto
// the spline's axes, cyclic axes wrapped, the cell located and kept under
// branch locking, the ends held or extrapolated, one mode computed.
#include "tables/splinespace.h"

// Modes: value, first derivative along one direction, second derivative
// along two, gradient, packed second derivatives, integral from 0.
enum SplineMode {
  kSplineValue = 0,
  kSplineDeriv = 1,
  kSplineDeriv2 = 2,
  kSplineGradient = 3,
  kSplineHessian = 4,
  kSplineIntegral = -1,
};

// Directions are 1-based; with axes set aside at creation they count the
// caller's axes, else the spline's. Modes 3 and 4 fill out (ndimGiven, or
// its packed upper triangle); the others return the scalar.
double CubicSplineEval(SplineSpace* s, const double* x, int mode, const int* directions, int* kept, double* out);
double LinearSplineEval(SplineSpace* s, const double* x, int mode, const int* directions, int* kept,
                        double* out);

// Fills coord (wrapped) and interval per effective axis; raw gets the same
// coordinates.
void LocateSplineCell(SplineSpace* s, const double* x, double* raw, int* kept);
void LockSplineIntervals(SplineSpace* s, int* kept);
// Derivative along one axis or two (from 0) of the multilinear cell of the
// last evaluation, at its coordinates (held ends clamped).
double LinearSplineDeriv(SplineSpace* s, const int* axes, int count);
// integrals[i]: the integral from 0 to X[i] of the 1-D spline's values.
void ComputeIntegrals(SplineSpace* s);
// 1: a vector over the effective axes, 2: their packed upper triangle;
// rewritten in the caller's axes.
void ExpandSplineResult(const SplineSpace* s, int kind, double* array);
// x mapped into [X(0), X(n-1)) by whole periods (overloads, not the
// expression language's wraps of params/lockedmath.h). A period of 0 does
// not wrap; a coordinate too far out to count its periods is wrapped without
// them, a non-finite one is returned as it is.
double WrapPeriodic(double x, const double* axis, int n);
// The same with the period index kept under branch locking; kPeriodUnset
// takes the present one.
double WrapPeriodicLocked(double x, const double* axis, int n, int* kept);
double LinearTwoPoint(double x, double a, double b, double u, double v);
double TwoPointSlope(double a, double b, double u, double v);
// Position of (i, j), i <= j, in the packed upper triangle of order n.
int PackedIndex(int i, int j, int n);
