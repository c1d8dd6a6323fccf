#pragma once
// Readers of model files: response surfaces, linear models as the linear
// analysis writes them, and state-space models. All outputs by address;
// 1 for success, 0 after the messages on the standard error stream.

// The matrices: nresponses arrays of rows, each row an array of reals. The
// unused names and values have count + 1 entries, null after the last.
// The name and unused-input outputs may be null.
int rsmread(const char* path, int* nfactors, int* nresponses, char*** factorNames, char*** responseNames,
            double**** matrices, char*** unusedNames, char*** unusedValues, int* type);
// Counts and new heap arrays, row after row; x0 null when the file holds no
// complete set of states. Zero controls or observers give null matrices.
int kivreadjac(const char* path, int* n, int* m, int* p, double** A, double** B, double** C, double** D,
               double** x0);
int kivreadssp(const char* path, int* n, int* m, int* p, double** A, double** B, double** C, double** D,
               double** x0);
