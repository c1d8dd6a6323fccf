#pragma once
// Tridiagonal eliminations of the cubic splines, all without pivoting: the
// systems come from strictly increasing axes and are diagonally dominant.

// Passes of modthomas over the corner couplings.
constexpr int kCyclicPasses = 15;

// sub[i] x[i-1] + diag[i] x[i] + sup[i] x[i+1] = rhs[i], i = 0..n-1;
// overwrites diag and rhs; x may be rhs.
void SolveTridiagonal(const int* n, const double* sub, double* diag, const double* sup, double* rhs, double* x);
// Row 0 also couples to x[n-2] (with sup[n-2]) and row n-1 to x[1] (with
// sub[1]); the incoming sub[0] and sup[n-1] are the first estimates of those
// two terms. Always kCyclicPasses passes; the inputs are not changed.
void modthomas(const int* n, const double* sub, const double* diag, const double* sup, const double* rhs,
               double* x);
// Symmetric: e[i] couples i and i+1. Overwrites diag, e and rhs; x may be rhs.
void SolveSymmetricTridiagonal(int n, double* diag, double* e, double* rhs, double* x);
// Cyclic symmetric: e[i] couples i and i+1 modulo n (e[n-1] couples n-1 and
// 0; for n = 2 both couplings add up). border: n doubles of scratch.
// Overwrites diag, rhs and border; x may be rhs.
void SolveCyclicSymmetricTridiagonal(int n, double* diag, const double* e, double* rhs, double* x,
                                     double* border);
