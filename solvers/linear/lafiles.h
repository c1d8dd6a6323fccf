#pragma once
// The linear-analysis specification (".la" file: times, fixed states,
// controls, observers), the cursor over its times, and the linear-model
// files the linearisers write, with the support routines both linearisers
// share (perturbation work areas, zero test, Richardson extrapolation).
#include <cstdio>
#include <string>
#include <vector>

struct GlobalSystem;
struct SparseMatrix;

// Reads the specification; refusals go through LAReadFailed. Only generated
// code and tests call it.
void ReadLAFile(const char* fileName, int states, int numVariables, double t0, double r1, double r2, double r3);
// A refusal of ReadLAFile: the message (when due), the switch-off of the
// automatic analysis when it was on, and the emptied specification.
void LAReadFailed(FILE* file, const char* message);
// The specification lives for the process: a model reads it in every run,
// or once and relies on it. This returns it to its state at load (no times,
// nothing pending, every unknown free, no controls or observers, implicit
// count 0) for a process that goes on with another model, as the test
// programs do from one case to the next.
void ForgetLASpecification();

int IsLATimePending();
// The next linearisation time once reached (<= t), else 1e30.
double NextLATime(double t);

// F (fixed count as read), controls, observers, states, the three reals.
void GetLASizes(int* fixed, int* numControls, int* numObservers, int* states, double* reals);
// 1 for a free unknown: every one that is not fixed, also while no
// specification is read.
int IsFreeState(int i);
// The number of free unknowns among the first n (the n_f of a linearisation
// over n unknowns): always agrees with IsFreeState.
int CountFreeStates(int n);
int GetControlIndex(int k);
int GetObserverIndex(int k);

// The rows a linearisation reads back from one evaluation: unknowns (their
// derivatives or residuals) or the observer variables of the specification
// (0 for a number beyond the system's variables, or without a system).
struct LAResponses {
  std::vector<int> indices;
  bool observers = false;
  int size() const { return static_cast<int>(indices.size()); }
  void Read(const GlobalSystem* system, const double* values, double* out) const;
};
// The first no observers of the specification; none when it has fewer.
LAResponses LAObserverResponses(int no);

// The two linear-model writers, each with its own file counter.
constexpr int kLAExplicitWriter = 0;
constexpr int kLAImplicitWriter = 1;
// The next file name of a writer ("%s%d" or "%s%d.%s" with the run suffix)
// from the ".jac" base name; advances the counter, which returns to 0 at the
// end of the run. Empty when the run has no file names.
std::string NextLAModelFileName(int writer);
// Creates the writer's next file as text; null (after the message) when it
// cannot. The name is handed back for a later DiscardLAModelFile.
FILE* CreateLAModelFile(int writer, std::string* name);
// Closes and removes the file of a linearisation that failed, with
// "Linearization at time %e unsuccessful\n".
void DiscardLAModelFile(FILE* file, const std::string& name, double t);
// The file of one linear model while it is written: made by
// CreateLAModelFile (file null when that failed), removed without a message
// when a stop unwinds before Close or Discard.
struct LAModelFile {
  std::string name;  // before file: the creation fills it
  FILE* file = nullptr;
  explicit LAModelFile(int writer) : file(CreateLAModelFile(writer, &name)) {}
  ~LAModelFile();
  LAModelFile(const LAModelFile&) = delete;
  LAModelFile& operator=(const LAModelFile&) = delete;
  // The linearisation at t failed: DiscardLAModelFile.
  void Discard(double t);
  void Close();
};
// "%d %d %d %25.14e\n".
void WriteLAHeader(FILE* file, int nf, int nc, int no, double t);
// One line per row, "%25.14e" elements separated by a blank; nothing for a
// missing matrix.
void WriteLAMatrix(FILE* file, const SparseMatrix* m);
// values[i] of every free i < count, one "%25.14e\n" per line, when nf > 0.
void WriteLAStates(FILE* file, int count, int nf, const double* values);

int IsZeroVector(int n, const double* v);
// result[i]: Richardson extrapolation over the n estimates estimates[k][i]
// (perturbation growing by a constant factor, error ratio `ratio`).
void ExtrapolateDerivatives(double** estimates, int count, int n, double ratio, double* result);

// Five estimate rows of r doubles, the plus (and, when minus is given, the
// minus) vector of m doubles when allocateVectors is set, and the result
// vector of max(r, m) when result is given. 1, or 0 after the message with
// nothing of this call left allocated.
constexpr int kLAEstimates = 5;
int AllocLAWork(double** plus, double** minus, double*** table, double** result, int allocateVectors, int r, int m);
void FreeLAWork(double* plus, double* minus, double** table, double* result);

// Removes the linear-model files of earlier runs: regular files in the
// circuit's directory named base ".jac", digits and, with a run suffix, "."
// and the suffix.
void RemoveOldLAModelFiles();
