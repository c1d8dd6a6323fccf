#pragma once
// Dense LU of the integrators in the LINPACK form (DGEFA, DGESL with job 0,
// DGECO), column-major with the leading dimension equal to the order n.
// Pivot rows are counted from 1.

// Factors a in place; info is 0, or the step (from 1) of the last zero pivot.
void dgefa(double* a, const int* n, int* ipvt, int* info);
// Solves A x = b with the factors of dgefa (info 0 only); b becomes x.
void dgesl(const double* a, const int* n, const int* ipvt, double* b);
// Factors a and estimates its reciprocal condition number; z is n doubles of
// work space and holds the approximate null vector on return. info: dgefa's
// positive value (rcond 0), else 1 when 1 + rcond == 1, else 0.
void dgeco(double* a, int n, int* ipvt, double* rcond, double* z, int* info);
