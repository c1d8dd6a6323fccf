#pragma once
// The cubic interpolant of a spline: for one effective axis the C2 cubic
// spline in second-derivative form; for 2 to 5 axes a piecewise Hermite
// interpolant, cubic along every axis, whose slopes and mixed derivatives
// come from 1-D spline slopes along the grid lines, turned into 4^d
// polynomial coefficients per cell by one constant sparse matrix.
#include "tables/ncubiccell.h"
#include "tables/splinespace.h"

struct SparseMatrix;

// Boundary codes: 1 natural, 2 given slope, 3 cyclic (the lower code
// decides), 4 constant second derivative over the end interval. An upper
// code 3 under another lower code is taken as a given slope.
// slopes: two per caller's axis (lower, upper); spline axis k uses those of
// the caller's axis axisOrder[k].

// Creation work of the spline's effective dimension: for one axis the four
// work arrays and the second derivatives, else every derivative field, the
// subset lists and the cell blocks. False when the memory cannot be had.
bool AllocateCubicFields(SplineSpace* s);
// Releases the creation work, keeping what evaluation reads.
void FreeCubicWork(SplineSpace* s);

// Fills the second derivatives pairFields[0] of a spline of one effective axis.
void CubicSpline1D(SplineSpace* s, const double* slopes);
// Fills the cell blocks of a spline of 2 to 5 effective axes.
void NCubicSpline(SplineSpace* s, const double* slopes);

// Slopes s along one grid line of m points; f and s are stride apart. Where
// a code is 2, that end's slope is already in s. Work: four arrays of m.
void SplineSlopes1D(const double* x, const double* f, double* s, int m, int lower, int upper, double* diag,
                    double* off, double* rhs, double* border, int stride);
// First-derivative field of axis k; work: 4 MaxAxisSize doubles.
void AxisSlopeFields(SplineSpace* s, int k, const double* slopes, double* work);
// The mixed field of a subset whose last two axes are u < w, from P (the
// subset without w) and Q (without u).
void MixedSlopes(SplineSpace* s, const double* p, const double* q, double* out, int u, int w, double* work);
void NCubicCoefficients(SplineSpace* s);
// Hermite data of the cell whose corners have the flat indices corners.
void NCubicCellVector(const SplineSpace* s, const int* corners, const double* widths, double* v);
// Flat offsets of the 2^ndim corners from a cell's lower corner.
void CornerIndices(const SplineSpace* s, int* corners);
int MaxAxisSize(const SplineSpace* s);
// n over k, 0 when n < k.
int Binomial(int n, int k);
// Position of a subset in the lexicographic list of the subsets of its size.
int PairIndex(int i, int k, int d);
int TripleIndex(int i, int k, int l, int d);
int QuadIndex(int i, int k, int l, int v, int d);
// Axis masks of the derivative sets in their order: the empty set, the
// singletons, the pairs, triples, quadruples, all five; 2^d entries.
void DerivativeSetMasks(int d, int* masks);

// The constant Hermite matrices (4^d square, sparse by columns), built on
// first use and kept for the process.
const SparseMatrix* NCubicMatrix2();
const SparseMatrix* NCubicMatrix3();
const SparseMatrix* NCubicMatrix4();
const SparseMatrix* NCubicMatrix5();
