#pragma once
// Linearisation of an explicit model by central differences with an
// adaptive perturbation and Richardson extrapolation: x' = A x + B u,
// y = C x + D u over the free states x, the controls u and the observers y
// of the linear-analysis specification.
struct GlobalSystem;
struct SparseMatrix;

// Linearises at (t, y) and writes the next linear-model file of the run.
void LAWriteSnapshot(GlobalSystem* system, int n, double t, double* y);
// The same into caller-made matrices (any may be null when its size is 0);
// 1, or 0 when a work area could not be allocated.
int LALinearize(GlobalSystem* system, int n, double t, double* y, SparseMatrix* a, SparseMatrix* b, SparseMatrix* c,
                SparseMatrix* d);

// The four matrices; 1, or 0 after the message when a work area could not
// be allocated. y is perturbed in place and restored.
int LAStateJacobian(GlobalSystem* system, int n, int nf, double t, double* y, SparseMatrix* a);
int LAControlMatrix(GlobalSystem* system, int n, int nf, int nc, double t, double* y, SparseMatrix* b);
int LAObserverMatrix(GlobalSystem* system, int n, int no, int nf, double t, double* y, SparseMatrix* c);
int LAFeedthroughMatrix(GlobalSystem* system, int n, int no, int nc, double t, double* y, SparseMatrix* d);

// Called by the model after each submodel of a flag-5 evaluation: adds the
// pending perturbation to the control being perturbed once its submodel has
// computed it (its marker -1e30 overwritten), then *flag := 1.
void LAApplyPendingPerturbation(int* flag);
