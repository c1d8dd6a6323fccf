#pragma once
// Creation of N-dimensional splines from a gridded table: validation, axes
// of one point set aside, decreasing axes turned around, the record filled
// and, for cubic splines, the interpolant computed once.
#include "tables/splinespace.h"

constexpr int kMaxSplineAxes = 8;

// Each returns the spline's index, or -1 after printing why not.
// axes: dim arrays of sizes[k] points, strictly monotonic; table: the
// product of the sizes, first axis fastest; codes: lower and upper per axis.
int csplinitnd(const int* dim, const int* sizes, const double* const* axes, const double* table, const int* codes,
               const int* disc);
int lsplinitnd(const int* dim, const int* sizes, const double* const* axes, const double* table, const int* codes,
               const int* disc);
int splinitnd(const int* dim, const int* sizes, const double* const* axes, const double* table, const int* codes,
              const double* slopes, const int* ext_mode, const int* disc);

// The common step with the codes as stored; null after printing why not.
SplineSpace* InitSplineSpace(int dim, const int* sizes, const double* const* axes, const double* table,
                             const int* codes, int disc);
// New axis i is former axis order[i] (a permutation of 0..ndim-1); the table,
// the cubic blocks and the kept evaluation state move with their axes.
void ReorderSplineAxes(SplineSpace* s, const int* order);
void PermuteSplineTable(SplineSpace* s, const int* order);
// Identity, then every axis of fewer than 2 points moved to the end, from
// axis dim-2 down to 0; returns the number of moves.
int OrderAxesBySize(int dim, const int* sizes, int* order);
// The axes that remain when those of fewer than 2 points are dropped from
// the end of the order; at least 1.
int EffectiveDimension(int dim, const int* sizes, const int* order);
void SetEffectiveDimension(SplineSpace* s, int d);
// Drops the points of a 1-D constant or linear spline that change nothing.
void CompressTable1D(SplineSpace* s);
// 1 when strictly monotonic (direction 1 increasing, 0 decreasing); else 0
// and position is the pair where the order turned.
int CheckMonotonic(const double* axis, int n, int* direction, int* position);
// 1 when the first and last faces across the axis are equal.
int CheckCyclicFaces(int dim, int axis, const int* sizes, const int* strides, const double* table);
// Copies an array of level + 1 axes, each decreasing one backwards.
void CopyReverseAxes(int level, const int* sizes, const double* source, double* target, const int* increasing);
