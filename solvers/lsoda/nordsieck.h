#pragma once
// Method coefficients, weighted norms and the operations on the Nordsieck
// history array of the LSODA step core. The history array yh holds 13 rows of
// n doubles, row j (at yh + j * n) being h^j y^(j) / j! at tn; the current
// order, tn and h are those of the shared LSODA state (solvers/lsoda_common.h).

// Published LSODA coefficients: meth 1 Adams orders 1-12, meth 2 BDF orders
// 1-5; elco[nq][1..nq+1] and tesco[nq][1..3], 1-based as published.
void cfode(int meth, double elco[13][14], double tesco[13][4]);

// Stability bounds sm1[0..12] of the Adams methods (sm1[0] = 0).
extern const double kAdamsStabilityBound[13];

// max over i of |v[i]| w[i].
double vmnorm(int n, const double* v, const double* w);
// Weighted norm of a dense column-major n x n matrix:
// max over rows i of w[i] * sum over j of |a(i, j)| / w[j].
double fnorm(int n, const double* a, const double* w);
// max over i of |v[i] w[i]| and, in index, the position (from 1) of the first
// component reaching it (1 when all are 0).
double vmnormi(int n, const double* v, const double* w, int* index);

// The k-th derivative at t of the interpolating polynomial (k is 0 for the
// state); any t is accepted. iflag 0, or -1 with a message when k < 0 or
// k > nq.
void intdy(int n, double t, int k, const double* yh, double* dky, int* iflag);

// Row j multiplied by r^j for j = 1..nq.
void rescaleyh(int n, double r, double* yh);
// Prediction by repeated summation of adjacent rows, and its inverse.
void predictyh(int n, double* yh);
void retractyh(int n, double* yh);
