#pragma once
// The process-wide work of the DASSL integrator (ddassl, its step ddastp and
// the iteration matrix ddajac): one DAE integration runs at a time. The
// vectors live here rather than in the caller's real work array, which is
// only the 40-element header; they are sized for the current number of
// unknowns and grown when a larger system comes.
#include <cstddef>
#include <vector>

struct DasslWork {
  int size = 0;             // unknowns the vectors below are sized for
  std::vector<double> wt;   // error weights
  std::vector<double> cw;   // corrector weights
  std::vector<double> phi;  // modified divided differences, 6 columns of size
  std::vector<int> z;       // zero-residual marks
  std::vector<double> delta;
  std::vector<double> e;
  std::vector<double> column;    // ddajac's column work
  std::vector<double> evalCopy;  // evalfunc's copy of y in the assignment mode

  // Banded iteration matrix: the band, its pivots and the save areas of the
  // grouped perturbation, sized from neq, ML and MU.
  std::vector<double> band;
  std::vector<int> bandPivots;
  std::vector<double> bandSave;

  double eventTime = 1e30;  // time of the last located discontinuity
  double h = 0;             // current step
  double tn = 0;            // the integrator's time
  double roundoff = 0;
  int done = 0;             // output logic of the current call

  int stepsSinceRestart = 0;
  int consecutiveRestarts = 0;
  int lateWarnings = 0;
  int assignmentMode = 0;
  int fullEvaluation = -1;  // -1 undecided; 1 full residual per column, 0 the column slot
  int panicFailure = 0;     // the last corrector failure came from a panic-step request
};

DasslWork& GetDasslWork();

// The counters and switches back to their values at load, as every DAE run
// starts whatever the last one left: the consecutive restarts with the steps
// since the last restart (a run that ended just after a restart would count
// the next run's first discontinuity on top of its own), the once-only
// late-discontinuity warning, the event time, the Jacobian mode, the
// assignment mode and the forced assignment. The vectors stay allocated.
void ResetDasslForRun();

// Sizes every vector for n unknowns (never shrinks).
void EnsureDasslWork(int n);
// Sizes the band storage for n unknowns with half-bandwidths ml and mu.
void EnsureDasslBand(int n, int ml, int mu);

// Column j (0 to 5) of PHI.
inline double* PhiColumn(double* phi, int n, int j) {
  return phi + static_cast<std::ptrdiff_t>(j) * static_cast<std::ptrdiff_t>(n);
}

// The assignment mode of evalfunc (0 or 1), taken by each start of the
// consistent initialisation.
void SetDasslAssignmentMode(int mode);
