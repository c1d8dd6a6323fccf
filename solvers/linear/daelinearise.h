#pragma once
// Linearisation of an implicit model G(t, y, y') = 0 around the current
// solution: E = -dG/dy', A = dG/dy and B = dG/du over the free unknowns and
// the controls of the linear-analysis specification, and the outputs
// z = C y + D u + F y' over its observers, by central differences with
// Richardson extrapolation. Every evaluation goes through the system's
// residual slot with flag 5; an explicit model is reached through the
// residual slot its integrator installs (f(t, y) - y').
struct GlobalSystem;
struct SparseMatrix;

// The difference drivers fill the given matrix column by column and return
// 1, or 0 when the work area cannot be allocated (after the message), the
// system has no residual slot or the matrix does not have the sizes below.
// y and yp are perturbed in place and restored.
//
// -dG/dy' and dG/dy: one column per free unknown and the residual rows of the
// free unknowns (rows = n_f); with allUnknowns set, one column per unknown
// and all n_u rows (rows = n_u), whatever the specification says.
int GetLinMatrixDotStates(GlobalSystem* system, int nu, int rows, double t, double* y, double* yp, int allUnknowns,
                          SparseMatrix* matrix);
int GetLinMatrixStates(GlobalSystem* system, int nu, int rows, double t, double* y, double* yp, int allUnknowns,
                       SparseMatrix* matrix);
// dG/du: n_f x n_c, one column per control.
int GetLinMatrixInputs(GlobalSystem* system, int nu, int nf, int nc, double t, double* y, double* yp,
                       SparseMatrix* matrix);
// dz/dy, dz/du and dz/dy' of the observer variables: n_o rows.
int GetLinOutputMatrixStates(GlobalSystem* system, int nu, int no, int nf, double t, double* y, double* yp,
                             SparseMatrix* matrix);
int GetLinOutputMatrixInputs(GlobalSystem* system, int nu, int no, int nc, double t, double* y, double* yp,
                             SparseMatrix* matrix);
int GetLinOutputMatrixDotStates(GlobalSystem* system, int nu, int no, int nf, double t, double* y, double* yp,
                                SparseMatrix* matrix);

// Linearises at t, reduces to explicit form and writes the next linear-model
// file of the implicit writer. A failed linearisation leaves no file.
void WriteLinearAnalysisFile(GlobalSystem* system, int nu, double t, double* y, double* yp);

// The same into caller-made matrices A (n_f x n_f), B (n_f x n_c),
// C (n_o x n_f), D (n_o x n_c), of the sparse kind when n_f > 50; prints the
// index of nilpotency on the standard output stream. 1 on success, else 0.
int LinearizeImplicitModel(GlobalSystem* system, int nu, double t, double* y, double* yp, SparseMatrix* A,
                           SparseMatrix* B, SparseMatrix* C, SparseMatrix* D);

// Called by submodel code right after it has computed a variable: during a
// perturbed evaluation of a computed control whose value is no longer the
// marker -1e30, adds the perturbation to it (once per evaluation) and sets
// *changed to 1; otherwise does nothing.
void ApplyControlPerturbation(int* changed);
