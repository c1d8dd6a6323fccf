#pragma once
// The process-wide state of the consistent initialisation (myaini) and its
// iteration matrix (solvers/dassl/initjac.h): the classes of the unknowns,
// the option bits, the regularisation, the marks and the damping, and the
// work vectors, sized for the current number of unknowns and grown for a
// larger system.
#include <cstddef>
#include <vector>

// Classes of the unknowns: which quantity the Newton iteration solves for.
enum InitClass {
  kInitFree = 0,       // the value; the derivative is 0 (equilibrium)
  kInitAlgebraic = 1,  // the value; the derivative as the model leaves it
  kInitHeld = 2,       // the derivative; the value stays
  kInitSwapped = 3,    // a free unknown absent from G, solved through its derivative
};

// Option bits.
constexpr int kLockNonPropagating = 1;  // class 3 allowed
constexpr int kAdviseOnLocks = 2;
constexpr int kRegulariseAll = 4;  // held and algebraic unknowns regularised too

struct InitWork {
  int size = 0;
  std::vector<int> classes;
  std::vector<double> d;  // regularisation: M(i, i) += 1 / d[i]
  std::vector<double> r;  // residual
  std::vector<double> w;  // weights
  std::vector<double> zold;
  std::vector<double> y1, yp1;  // ddaini
  std::vector<double> yb, ypb;  // LocateDiscontinuity
  std::vector<int> z;           // zero-residual marks
  std::vector<double> column, columnWork, swap, conditionWork;

  int options = 0;
  int optionsTaken = 0;
  int startMode = 1;
  int firstClassification = 1;
  int unflaggedImplicit = 0;
  int emptyColumn = 0;
  double damping = 0.75;
  double rcond = 1.0;
  double squr = 0;
  int fullEvaluation = -1;  // GetColumnOfJac: -1 undecided, 1 full residual, 0 the column slot
};

InitWork& GetInitWork();
void EnsureInitWork(int n);

// The Newton unknown of i: the value for classes 0 and 1, else the
// derivative.
inline double& NewtonUnknown(const InitWork& w, int i, double* y, double* yprime) {
  const int c = w.classes[static_cast<size_t>(i)];
  return c == kInitFree || c == kInitAlgebraic ? y[i] : yprime[i];
}
