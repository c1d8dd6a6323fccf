#pragma once
// Banded LU in the LINPACK form (DGBFA, DGBSL with job 0). The band is
// stored by columns with leading dimension lda >= 2 ml + mu + 1: element
// (i, j) of the matrix (from 0) is abd[(ml + mu + i - j) + lda j]; the first
// ml rows hold the fill-in. Pivot rows are counted from 1.

// Factors abd in place; info is 0, or the step (from 1) of the last zero
// pivot.
void dgbfa(double* abd, const int* lda, const int* n, const int* ml, const int* mu, int* ipvt, int* info);
// Solves A x = b with the factors of dgbfa (job 0 only); b becomes x.
void dgbsl(const double* abd, const int* lda, const int* n, const int* ml, const int* mu, const int* ipvt, double* b,
           const int* job);
