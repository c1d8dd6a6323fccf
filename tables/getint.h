#pragma once
// Interval search on strictly increasing axes and the corner values of a cell
// of an N-dimensional table (first axis fastest).
//
// The interval of t on x[0..n-1]: -1 below x[0], i when x[i] <= t < x[i+1],
// n-1 from x[n-1] on. An empty axis has only the interval -1.

int FindInterval(const double* t, const double* x, const int* n);
// Walks from *interval to the interval of t; 1 when it changed or the start
// was out of range, else 0.
int HuntInterval(const double* t, const double* x, const int* n, int* interval);
// As HuntInterval, bisecting when t has left the interval.
int CheckInterval(const double* t, const double* x, const int* n, int* interval);

// Corner c of a cell takes the upper point on the axis of bit b of c.
// Table of level + 1 axes: call with base 0; fills 2^(level+1) values.
void GatherCellCorners(int level, const int* sizes, const int* lower, int base, const double* table, double* out);
// The cell over the level + 1 axes listed in axes.
void GatherCellCornersOnAxes(int level, const int* axes, const int* strides, const int* lower, int base,
                             const double* table, double* out);
// The cell over the first m axes; fills ncorners values.
void GatherCornerValues(int m, int ncorners, const int* strides, const int* lower, const double* table,
                        double* out);
