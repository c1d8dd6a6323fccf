#pragma once
// Reduction of a linearised implicit system E y' = A y + B u to the explicit
// form y' = A y + B u + B1 u' + B2 u'' + B3 u''' by Gaussian elimination with
// full pivoting. Whenever E turns out singular its algebraic rows are
// differentiated; the number of such passes is the index of nilpotency.
// The dense and the sparse routines give the same results; all operands of
// one call are of one kind (dense for the first, sparse for the second).
struct SparseMatrix;

// E, A: n x n; B: n x m or null; C, D, F (p observers) are only looked at for
// p and may be null. *index must be 0 on entry and holds the number of
// differentiation passes on return. B1..B3 (n x m) and D1..D3 (p x m) are
// created zero-filled as the passes need them (only with controls, the D
// ones only with observers too; the sparse routine makes them sparse); the
// caller passes them as null and frees whatever they hold afterwards, also
// after a failure. On success A, B, B1..B3 hold the explicit system with rows
// in the numbering of the unknowns, and E is reduced (dense: the identity;
// sparse: upper triangular). E's perm holds, for each unknown, the column of E
// in which it stands. Returns 1 on success, 0 on failure (operands of the
// wrong kind or size included).
int ReduceImplicitSystem(int* index, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, const SparseMatrix* C,
                         const SparseMatrix* D, const SparseMatrix* F, SparseMatrix** B1, SparseMatrix** B2,
                         SparseMatrix** B3, SparseMatrix** D1, SparseMatrix** D2, SparseMatrix** D3);
int ReduceImplicitSparseSystem(int* index, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B,
                               const SparseMatrix* C, const SparseMatrix* D, const SparseMatrix* F,
                               SparseMatrix** B1, SparseMatrix** B2, SparseMatrix** B3, SparseMatrix** D1,
                               SparseMatrix** D2, SparseMatrix** D3);

// Folds the output equation z = C y + D u + F y' into the reduced variables:
// C += F A, D += F B, D1 += F B1, D2 += F B2, D3 += F B3, each only when the
// target, F and the other factor exist (and their sizes agree).
void AccumulateSparseProducts(const SparseMatrix* A, const SparseMatrix* B, const SparseMatrix* B1,
                              const SparseMatrix* B2, const SparseMatrix* B3, SparseMatrix* C, SparseMatrix* D,
                              SparseMatrix* D1, SparseMatrix* D2, SparseMatrix* D3, const SparseMatrix* F);
void AccumulateDenseProducts(const SparseMatrix* A, const SparseMatrix* B, const SparseMatrix* B1,
                             const SparseMatrix* B2, const SparseMatrix* B3, SparseMatrix* C, SparseMatrix* D,
                             SparseMatrix* D1, SparseMatrix* D2, SparseMatrix* D3, const SparseMatrix* F);

// One pivot step k: the entry of largest magnitude in the trailing block
// (rows and columns k..n-1) of E, scanned column by column from the top (a
// later entry wins only when strictly larger), is brought to (k, k): rows of
// E, A and the existing companions B..B3 are exchanged, columns of E alone,
// and E's perm records the column exchange. Returns that magnitude; 0 means
// the trailing block is zero and nothing was changed. Companions may be null.
double DoFullPivoting(int k, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, SparseMatrix* B1,
                      SparseMatrix* B2, SparseMatrix* B3);
double DoSparseFullPivoting(int k, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, SparseMatrix* B1,
                            SparseMatrix* B2, SparseMatrix* B3);

// Eliminates below the pivot (k, k) of a sparse E in E, A and B..B3 (each may
// be null but E), then cuts column k of E after its diagonal. Returns 1, or 0
// after "A pivot has not been found in DoSparseRowOps\n" when column k holds
// no entry at row k.
int DoSparseRowOps(int k, SparseMatrix* E, SparseMatrix* A, SparseMatrix* B, SparseMatrix* B1, SparseMatrix* B2,
                   SparseMatrix* B3);

// Row i of the sparse X takes its old row E->perm[i].
void SparseInterchangeRows(const SparseMatrix* E, SparseMatrix* X);
