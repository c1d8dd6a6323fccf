#pragma once
// The matrix record shared by the integrators, the linearisation, the linear
// analysis and the N-dimensional cubic interpolation: dense (column-major) or
// sparse by columns, with an in-place sparse LU.
#include <vector>

// kind 1: sparse by columns; kind 0: dense.
//
// Sparse kind: column k holds count[k] entries in values[k] / rows[k]
// (strictly ascending rows), both arrays of length capacity[k]; an element
// that is not stored is 0. Stored entries may be exact zeros.
// Dense kind: element (i, j) is dense[i + nrows * j].
// perm: the pivot record of the last factorisation (SparseLUFactor: the row,
// counted from 0, that became row k at step k; dgefa: LINPACK pivots from 1).
struct SparseMatrix {
  int kind = 0;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> rows;
  std::vector<int> diag;  // after SparseLUFactor: position of row k in column k
  std::vector<int> count;
  std::vector<int> capacity;
  std::vector<double> dense;
  int ncols = 0;
  int nrows = 0;
  std::vector<int> perm;
};

// A new zeroed matrix, or null when a size is not positive.
SparseMatrix* GetSparseMatrixPtr(int ncols, int nrows, int kind);
int FreeSparseMatrix(SparseMatrix* m);
void ZeroSparseMatrix(SparseMatrix* m);

// The operations below require the sparse kind; rows and columns from 0.
double GetSparseElement(const SparseMatrix* m, int row, int col);
// A value of 0 removes the entry.
int SetSparseElement(SparseMatrix* m, int row, int col, double value);
// Exchanges rows r1 < r2 within one column; returns what row r1 then holds.
double SwapSparseRows(SparseMatrix* m, int col, int r1, int r2);
// column col := column + factor * vector in the rows >= firstRow; the vector
// (vals, vrows, n entries) has strictly ascending rows.
void AddSparseColumns(const double* vals, const int* vrows, int n, SparseMatrix* m, int col, double factor,
                      int firstRow);
// The same with column - factor * vector through CleanDifference; zeros are
// not stored.
void SubtractSparseColumns(const double* vals, const int* vrows, int n, SparseMatrix* m, int col, double factor,
                           int firstRow);
// c := c + a * b.
void AddSparseProduct(const SparseMatrix* a, const SparseMatrix* b, SparseMatrix* c);
// max over rows i of w[i] * sum_j |a(i, j)| / w[j] (square matrix).
double MatrixNorm(const SparseMatrix* m, const double* w);
// Replaces column col by the non-zero elements of the dense column x (nrows).
void IncludeExpandedColumnToSparseMatrix(SparseMatrix* m, const double* x, int col);
// In-place LU with partial pivoting of a square sparse matrix; info 0 on
// success, else the column (from 1) where it failed.
void SparseLUFactor(SparseMatrix* m, int* info);
// Solves A x = b with the factors of a successful SparseLUFactor; b := x.
void SparseLUSolve(const SparseMatrix* m, double* b);
// y := A x for a square sparse matrix.
void SparseMatrixVectorProduct(const SparseMatrix* m, const double* x, double* y);
// Developer check against a dense copy d (column-major, n x n).
void CompareSparseMatrix(const SparseMatrix* m, const double* d);
int IsSparseMatrixOrdered(const SparseMatrix* m);

// Whether the integrators' iteration matrices are sparse: decided once per
// process from the current system (more than 50 unknowns).
int UseSparseStorage();
void SetUseSparseStorage(const int* choice);
