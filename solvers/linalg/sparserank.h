#pragma once
// Rank test, condition estimate and the full pivot search of sparse square
// matrices (sparse kind), all in place.
struct SparseMatrix;

// Full pivot search over the trailing block (rows and columns k ..) of a
// square sparse matrix: the largest magnitude at rows >= k, scanned column by
// column from column k and from the top within a column (a later one wins
// only when strictly larger). Unless it is 0, it is brought to (k, k): rows
// exchanged in e (columns k ..) and in every companion (all columns, dense or
// sparse), columns exchanged in e alone, and the exchange recorded in e's
// permutation by swapping the entries holding k and the pivot column.
// Returns the largest magnitude (0: the trailing block is zero).
double SparseFullPivoting(SparseMatrix* e, int k, SparseMatrix* const* companions, int numCompanions);

// The number of pivots found by elimination before the first zero pivot
// (the rank when it is full); m is left eliminated and its permutation
// holds the column exchanges.
int SparseLURank(SparseMatrix* m);

// *rcond := the LINPACK reciprocal condition estimate; m is left holding its
// LU factors and *info the factorisation's first zero pivot (from 1, 0 when
// none). rcond is 0 for a zero matrix and whenever the factorisation
// stopped. work holds n doubles.
void SparseCondEstimate(SparseMatrix* m, double* rcond, double* work, int* info);
