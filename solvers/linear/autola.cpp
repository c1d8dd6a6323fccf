/*
 * Runs linear analyses of the current system during a simulation and keeps the results in the
 * ALAState attached to that system. LASetParam creates the state and ALA_Init resets it for a run;
 * entry points that find no state do nothing or return a default. ALA_CheckStep and
 * ALA_IsPeriodicDue tell the caller when to call ALA_DoJob, which builds the state matrix, gets
 * its eigenvalues from LAPACK and appends a job. ALA_WriteEvents derives frequency, damping and
 * Euler step from them, and must run before ALA_WriteFooter for a job to enter the totals. The
 * footer finally empties the job list.
 */
#include "solvers/linear/autola.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/perffile.h"
#include "runtime/print.h"
#include "runtime/nextnum.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/daelinearise.h"
#include "solvers/linear/implicitreduce.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/lascope.h"
#include "solvers/linear/linearize.h"

// LAPACK is Fortran: arguments go by pointer, and the four trailing size_t are the hidden lengths
// of the four character arguments.
extern "C" void dgeevx_(const char* balanc, const char* jobvl, const char* jobvr, const char* sense, const int* n,
                        double* a, const int* lda, double* wr, double* wi, double* vl, const int* ldvl, double* vr,
                        const int* ldvr, int* ilo, int* ihi, double* scale, double* abnrm, double* rconde,
                        double* rcondv, double* work, const int* lwork, int* iwork, int* info, size_t, size_t,
                        size_t, size_t);

namespace {

constexpr double kStableMargin = -1e-12;  // real parts at or above are not clearly stable
constexpr double kTwoPi = 6.283185307179586;
constexpr int kSparseAbove = 50;

// The state of the current system, made on first use.
ALAState* Current(bool create) {
  GlobalSystem* system = GetGlobalSystem();
  if (!system) return nullptr;
  if (!system->linearAnalysis && create) system->linearAnalysis = Own(ALA_Create(), &ALA_Free);
  return system->linearAnalysis.get();
}

// An allocation of the analysis that failed: its text, then the memory
// error naming the same routine.
[[noreturn]] void MallocFailed(const char* routine) {
  PrintMessage(stdout, "Malloc failed in %s\n", routine);
  MemoryError(routine);
}

template <class T>
void Allocate(std::vector<T>& v, size_t n, const char* routine) {
  try {
    v.assign(n, T());
  } catch (const std::bad_alloc&) {
    MallocFailed(routine);
  }
}

double GridTime(const ALAState& a, int64_t j) { return a.gridStart + static_cast<double>(j) * a.period; }

// The index and the time derived from it must change together, so the grid is moved through here.
void SetGridIndex(ALAState& a, int64_t j) {
  a.gridIndex = j;
  a.nextTime = GridTime(a, j);
}

using Matrix = std::unique_ptr<SparseMatrix, int (*)(SparseMatrix*)>;
Matrix MakeMatrix(int n, int kind) { return Matrix(GetSparseMatrixPtr(n, n, kind), FreeSparseMatrix); }

// The explicit state matrix of an implicit model: its DAE linearisation over
// all unknowns, without controls or observers, reduced to explicit form.
SparseMatrix* ImplicitStateMatrix(GlobalSystem* system, int nu, double t, double* y, double* yp, bool* ok) {
  *ok = true;
  // No unknowns is a success with a null matrix; the job then simply has no eigenvalues.
  if (nu <= 0) return nullptr;
  const int kind = nu > kSparseAbove ? 1 : 0;
  Matrix e = MakeMatrix(nu, kind);
  Matrix a = MakeMatrix(nu, kind);
  LinearisationEvaluationScope evaluation;
  *ok = GetLinMatrixDotStates(system, nu, nu, t, y, yp, 1, e.get()) == 1 &&
        GetLinMatrixStates(system, nu, nu, t, y, yp, 1, a.get()) == 1;
  if (!*ok) return nullptr;
  int index = 0;
  // The reduction can hand back further matrices through these six slots. They are not used here
  // but are owned here, so they are freed whether or not it succeeded.
  SparseMatrix* extra[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const int reduced =
      kind == 1 ? ReduceImplicitSparseSystem(&index, e.get(), a.get(), nullptr, nullptr, nullptr, nullptr, &extra[0],
                                             &extra[1], &extra[2], &extra[3], &extra[4], &extra[5])
                : ReduceImplicitSystem(&index, e.get(), a.get(), nullptr, nullptr, nullptr, nullptr, &extra[0],
                                       &extra[1], &extra[2], &extra[3], &extra[4], &extra[5]);
  for (SparseMatrix* m : extra) FreeSparseMatrix(m);
  *ok = reduced == 1;
  // On success ownership of the reduced matrix passes to the caller; otherwise its handle frees it
  // on return, as it does for e.
  return *ok ? a.release() : nullptr;
}

// Works on the free states alone, so the matrix can be smaller than nu. When the Jacobian fails
// the matrix is still returned, with ok false, and the caller has to free it.
SparseMatrix* ExplicitStateMatrix(GlobalSystem* system, int nu, double t, double* y, bool* ok) {
  const int nf = CountFreeStates(nu);
  *ok = true;
  if (nf <= 0) return nullptr;
  SparseMatrix* a = GetSparseMatrixPtr(nf, nf, nf > kSparseAbove ? 1 : 0);
  LinearisationEvaluationScope evaluation;
  try {
    *ok = LAStateJacobian(system, nu, nf, t, y, a) == 1;
  } catch (...) {
    FreeSparseMatrix(a);
    throw;
  }
  return a;
}

void FailedJobMessage(const ALAJob& job, const char* why) {
  PrintMessage(stderr, "%s",
               FormatC("Linear analysis at time %e: no eigenvalues (%s), the analysis is not reported\n", job.time,
                       why)
                   .c_str());
}

}  // namespace

// ALA_ExecJob sets the pointer to null when it frees the matrix early, which prevents a second
// release here.
ALAJob::~ALAJob() { FreeSparseMatrix(matrix); }

ALAState* ALA_Create() {
  ALAState* a = new (std::nothrow) ALAState();
  if (!a) MemoryError("ALA_Create");
  // The performance file reaches the analysis only through these.
  SetPerfLinearAnalysisHooks({&ALA_IsActive, &ALA_Init, &ALA_WriteFooter});
  return a;
}

void ALA_Free(ALAState* state) { delete state; }

void LASetParam(int mode, int eigenvalueOutput, double period) {
  if (mode != 0 && mode != 1) {
    PrintMessage(stderr, "Invalid value for Automatic Linear analysis mode in LASetParam\n");
    StopSimulation(1);
  }
  // Switching off an analysis that was never on creates no state. Mode 0 on an existing state
  // keeps its output choice and period.
  ALAState* a = Current(mode == 1);
  if (!a) return;
  a->mode = mode;
  if (mode == 1) {
    a->eigenvalueOutput = eigenvalueOutput;
    a->period = period;
  }
}

void ALA_Init(double t0, double tf) {
  ALAState* a = Current(false);
  if (!a || a->mode != 1) return;
  PrintMessage(stderr, "Automatic linearization is active and this will slow down the simulation.\n");
  // Written as a negation so that a period that is not a number also turns the grid off.
  if (!(a->period >= 1e-10)) {
    a->periodicOff = 1;
  } else {
    a->periodicOff = 0;
    a->gridStart = t0;
    // The first periodic analysis is one period after the start, not at t0 itself.
    SetGridIndex(*a, 1);
    // Twice the number of periods, in double: a tiny period over a long run
    // exceeds every integer.
    const double k = std::trunc((tf - t0) / a->period);
    const double twice = 2 * k;
    // The cap on extra analyses is never below 100: a run of 100 s with period 0.5 has 200 periods
    // and gives 400, while one with 30 periods gives 100.
    a->extraLimit = twice > 100 ? (twice < INT_MAX ? static_cast<int>(twice) : INT_MAX) : 100;
    // The ring needs no clearing: the first ten calls overwrite all its slots before ALA_CheckStep
    // first compares two of them.
    a->callCount = 0;
    a->extraDone = 0;
    a->hits = 0;
  }
  a->jobCounter = 0;
  a->jobKind = 0;
  a->instability = 0;
  a->minEulerStep = 1e20;
  a->maxFrequency = 0;
  a->busy = 0;
  a->jobs.clear();
  a->finalTime = tf;
}

int ALA_IsActive() {
  const ALAState* a = Current(false);
  return a ? a->mode : 0;
}

// Looks for a stall by comparing the time covered by recent calls with the average over the run.
// The time is recorded and the call counted even when the answer is forced to 0, so the ring stays
// continuous across busy phases.
int ALA_CheckStep(double t) {
  ALAState* a = Current(false);
  if (!a) return 0;
  const int64_t c = a->callCount;
  a->ring[c % 10] = t;
  int result = 0;
  if (a->busy || a->periodicOff || a->extraDone > a->extraLimit) {
    result = 0;
  } else if (c <= 10) {
    if (c % 2 == 0) {
      a->hits = 0;
      ++a->extraDone;
      result = 1;
    }
  } else {
    // The slot after the current one holds the oldest time, nine calls back, so d is the time
    // covered by the last nine steps. g is the mean time per call counted from time 0. With t = 10
    // at c = 99, g is 0.1 and the call counts as stalled when nine steps together cover less than
    // 0.05.
    const double d = a->ring[c % 10] - a->ring[(c + 1) % 10];
    const double g = t / static_cast<double>(c + 1);
    if (0.5 * g > d) {
      ++a->hits;
      // Stalled calls are thinned out: numbers 1 and 6 ask for an analysis, then the count
      // restarts, so 7, 12 and 13 do as well. Calls without a stall in between do not reset it.
      if (a->hits % 5 == 1) {
        result = 1;
        ++a->extraDone;
      }
      if (a->hits >= 6) a->hits = 0;
    }
  }
  if (a->callCount < INT64_MAX) a->callCount = c + 1;
  return result;
}

// A query that changes nothing: it keeps answering 1 until ALA_AdvanceNextTime moves the grid past
// t. The exact match with the final time gives an analysis at the end of the run even between grid
// times.
int ALA_IsPeriodicDue(double t) {
  const ALAState* a = Current(false);
  if (!a || a->busy || a->periodicOff) return 0;
  return a->nextTime <= t || t == a->finalTime ? 1 : 0;
}

double ALA_GetNextTime() {
  const ALAState* a = Current(false);
  return a ? a->nextTime : 0;
}

void ALA_AdvanceNextTime() {
  ALAState* a = Current(false);
  if (!a) return;
  // Each grid time from the index: repeated addition would stop moving once
  // the period is below the spacing of the doubles at t. Where even the next
  // index gives the same time, go on to the first index that moves it.
  const double now = a->nextTime;
  int64_t j = a->gridIndex < INT64_MAX ? a->gridIndex + 1 : a->gridIndex;
  if (GridTime(*a, j) <= now) {
    // With start 1e9 and period 1e-8 the doubles are about 1.19e-7 apart, so index 2 gives the
    // same time as index 1. The quotient 11.92 rounds up to 12, whose time is a new one. The loop
    // that follows covers rounding in this estimate.
    const double q = std::ceil((NextDouble(now, HUGE_VAL) - a->gridStart) / a->period);
    // The bound keeps the conversion within int64_t, since casting a larger double is undefined.
    if (q > static_cast<double>(j)) j = q < 9.2e18 ? static_cast<int64_t>(q) : INT64_MAX;
    while (GridTime(*a, j) <= now && j < INT64_MAX) ++j;
  }
  SetGridIndex(*a, j);
}

double ALA_GetFinalTime() {
  const ALAState* a = Current(false);
  return a ? a->finalTime : 0;
}

// Without a state the answer is 1, unlike the other queries, which default to 0.
int ALA_IsPeriodicOff() {
  const ALAState* a = Current(false);
  return a ? a->periodicOff : 1;
}

// Busy is a flag, not a counter: one ALA_ClearBusy ends it however often it was set. It silences
// the two trigger functions but does not stop ALA_DoJob.
void ALA_SetBusy() {
  if (ALAState* a = Current(false)) a->busy = 1;
}

void ALA_ClearBusy() {
  if (ALAState* a = Current(false)) a->busy = 0;
}

void ALA_DoJob(int type, GlobalSystem* system, int nu, double t, double* y, double* yp) {
  ALAState* a = Current(false);
  if (!a) return;
  bool ok = false;
  SparseMatrix* matrix = nullptr;
  // The numbering differs between the two fields: type 1 is recorded as jobKind 2, and any other
  // type is treated as explicit and recorded as 1.
  if (type == 1) {
    matrix = ImplicitStateMatrix(system, nu, t, y, yp, &ok);
    a->jobKind = 2;
  } else {
    matrix = ExplicitStateMatrix(system, nu, t, y, &ok);
    a->jobKind = 1;
  }
  std::unique_ptr<ALAJob> job(new (std::nothrow) ALAJob());
  if (!job) {
    FreeSparseMatrix(matrix);
    MemoryError("LAPrepareJob");
  }
  // The job takes the matrix before ok is tested, so that the early return frees it too.
  job->matrix = matrix;
  // A job whose Jacobian failed has no usable matrix: it is dropped.
  if (!ok) return;
  job->number = a->jobCounter;
  if (a->jobCounter < INT_MAX) ++a->jobCounter;
  job->time = t;
  // The size comes from the matrix, not from nu, because the explicit path leaves out states that
  // are not free.
  job->n = matrix ? matrix->ncols : 0;
  Allocate(job->re, static_cast<size_t>(job->n), "ALA_SetJob");
  Allocate(job->im, static_cast<size_t>(job->n), "ALA_SetJob");
  job->state = 1;
  // A job without eigenvalues is destroyed here and never reaches the list, though its number
  // stays used.
  if (!ALA_ExecJob(job.get())) return;
  try {
    a->jobs.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    MallocFailed("ALA_SetJob");
  }
}

int ALA_ExecJob(ALAJob* job) {
  const int n = job->n;
  if (n <= 0) {
    // Nothing to analyse: no LAPACK call, no eigenvalues.
    job->state = 2;
    return 1;
  }
  const int64_t n64 = n;
  // The product is formed in 64 bits because LAPACK takes the workspace length as an int. The
  // largest n that fits is 46337, which needs 2147395591; 46338 would exceed INT_MAX.
  const int64_t lwork64 = n64 * (n64 + 6);
  if (lwork64 > INT_MAX) {
    FreeSparseMatrix(job->matrix);
    job->matrix = nullptr;
    FailedJobMessage(*job, "matrix too large");
    return 0;
  }
  const size_t nn = static_cast<size_t>(n64 * n64);
  std::vector<double> copy;
  double* a = nullptr;
  if (job->matrix->kind == 1) {
    // LAPACK needs a full column-major array. Allocate fills it with zeros, which supplies the
    // elements that are not stored.
    Allocate(copy, nn, "ALA_ExecJob");
    for (int j = 0; j < n; ++j) {
      const SparseMatrix* m = job->matrix;
      for (int q = 0; q < m->count[static_cast<size_t>(j)]; ++q)
        copy[static_cast<size_t>(m->rows[static_cast<size_t>(j)][static_cast<size_t>(q)]) + static_cast<size_t>(n) * j] =
            m->values[static_cast<size_t>(j)][static_cast<size_t>(q)];
    }
    a = copy.data();
  } else {
    // A dense matrix is passed without a copy and dgeevx overwrites it, so its contents are lost
    // after the call.
    a = job->matrix->dense.data();
  }
  // LAPACK's balancing and QR iteration are not made for values that are
  // not numbers.
  for (size_t i = 0; i < nn; ++i) {
    if (!std::isfinite(a[i])) {
      FreeSparseMatrix(job->matrix);
      job->matrix = nullptr;
      FailedJobMessage(*job, "the state matrix holds a value that is not finite");
      return 0;
    }
  }
  std::vector<double> vectors, scale, rconde, rcondv, work;
  std::vector<int> iwork;
  Allocate(vectors, nn, "ALA_ExecJob");
  Allocate(scale, static_cast<size_t>(n), "ALA_ExecJob");
  Allocate(rconde, static_cast<size_t>(n), "ALA_ExecJob");
  Allocate(rcondv, static_cast<size_t>(n), "ALA_ExecJob");
  Allocate(work, static_cast<size_t>(lwork64), "ALA_ExecJob");
  Allocate(iwork, static_cast<size_t>(2 * n64), "ALA_ExecJob");
  const int lwork = static_cast<int>(lwork64);
  int ilo = 0, ihi = 0, info = 0;
  double abnrm = 0;
  // With both eigenvector options "N" no vectors are returned, so one buffer can stand for the
  // left and the right ones. The condition numbers are computed but not used.
  dgeevx_("N", "N", "V", "V", &n, a, &n, job->re.data(), job->im.data(), vectors.data(), &n, vectors.data(), &n,
          &ilo, &ihi, scale.data(), &abnrm, rconde.data(), rcondv.data(), work.data(), &lwork, iwork.data(), &info,
          1, 1, 1, 1);
  // The matrix is not needed once the eigenvalues exist.
  FreeSparseMatrix(job->matrix);
  job->matrix = nullptr;
  // After a failure re and im may be filled only in part, so the job is refused as a whole.
  if (info != 0) {
    FailedJobMessage(*job, FormatC("LAPACK dgeevx info %d", info).c_str());
    return 0;
  }
  job->state = 2;
  return 1;
}

void ALA_WriteEvents() {
  ALAState* a = Current(false);
  if (!a) return;
  GlobalSystem* system = GetGlobalSystem();
  for (const std::unique_ptr<ALAJob>& jp : a->jobs) {
    ALAJob& job = *jp;
    // Jobs already reported are in state 3, which lets this be called repeatedly without writing a
    // line twice.
    if (job.state != 2) continue;
    const size_t n = job.re.size();
    if (a->jobKind == 1) {
      double euler = 1e30;
      for (size_t i = 0; i < n; ++i) {
        const double re = job.re[i], im = job.im[i];
        // Explicit Euler is stable for a step h while |1 + h * lambda| <= 1, so h is at most -2 re
        // / |lambda|^2: for -4 + 3i that is 8 / 25 = 0.32. The smallest such step wins. An
        // eigenvalue at zero counts as instability and sets no step.
        if (re < kStableMargin) euler = std::min(euler, -2 * re / (re * re + im * im));
        else a->instability = 1;
      }
      job.eulerStep = euler;
      a->minEulerStep = std::min(a->minEulerStep, euler);
    } else {
      job.eulerStep = 0;
    }
    // Starting at -1 lets a zero eigenvalue give frequency 0, while a job without eigenvalues
    // keeps -1.
    double best = -1;
    double magnitude = 0;
    size_t fastest = n;
    for (size_t i = 0; i < n; ++i) {
      const double m = std::hypot(job.re[i], job.im[i]);
      if (m / kTwoPi > best) {
        best = m / kTwoPi;
        magnitude = m;
        fastest = i;
      }
    }
    job.frequency = best;
    // For -4 + 3i the magnitude is 5, the frequency 5 / (2 pi) = 0.796 and the damping 4 / 5 =
    // 0.8. Damping is -1 when there is no eigenvalue or the largest is zero.
    job.damping = fastest < n && magnitude != 0 ? -job.re[fastest] / magnitude : -1;
    a->maxFrequency = std::max(a->maxFrequency, job.frequency);
    if (system && system->perfFile) {
      std::fputs(FormatC("LA;%025.14e;%025.14e;%025.14e;%025.14e\n", job.time, job.frequency, a->maxFrequency,
                         job.damping)
                     .c_str(),
                 system->perfFile);
      std::fflush(system->perfFile);
    }
    job.state = 3;
    // Only the output value 1 has the footer list them.
    if (a->eigenvalueOutput != 1) {
      // Swapping with an empty vector gives the memory back, which clear would not do.
      std::vector<double>().swap(job.re);
      std::vector<double>().swap(job.im);
    }
  }
}

void ALA_DiscardJobsAfter(double t) {
  ALAState* a = Current(false);
  if (!a || !a->mode || a->jobs.empty()) return;
  // The first job is kept even when its time is not before t, so back() below is valid. The scan
  // stops at the first later job at or after t and drops everything from there on.
  size_t keep = 1;
  while (keep < a->jobs.size() && a->jobs[keep]->time < t) ++keep;
  a->jobs.resize(keep);
  const ALAJob& last = *a->jobs.back();
  // Numbers of dropped jobs are used again, which keeps the numbering consecutive after the last
  // kept job.
  a->jobCounter = last.number + 1;
  if (a->periodicOff) return;
  // Back to the first grid time after the last kept job.
  const double s = last.time;
  int64_t j = a->gridIndex;
  // If the grid time is not beyond the last job, the grid just moves on by one. Otherwise it goes
  // back: with start 0, period 1, index 8 and a last job at 3.5, j becomes 3 and the next time is
  // 4.
  if (GridTime(*a, j) > s) {
    const double q = std::floor((s - a->gridStart) / a->period);
    // The estimate is limited to 0 .. j before the cast; the two loops then correct it by the
    // computed grid times, since the division may round across a grid point.
    j = q <= 0 ? 0 : q >= static_cast<double>(j) ? j : static_cast<int64_t>(q);
    while (j > 0 && GridTime(*a, j) > s) --j;
    while (j + 1 < a->gridIndex && GridTime(*a, j + 1) <= s) ++j;
  }
  SetGridIndex(*a, j + 1);
}

void ALA_OrderList() {
  ALAState* a = Current(false);
  if (!a) return;
  try {
    // The stable sort leaves jobs at equal times in the order they were made.
    std::stable_sort(a->jobs.begin(), a->jobs.end(),
                     [](const std::unique_ptr<ALAJob>& x, const std::unique_ptr<ALAJob>& y) {
                       return x->time < y->time;
                     });
  } catch (const std::bad_alloc&) {
    MallocFailed("ALA_OrderList");
  }
}

void ALA_WriteFooter() {
  ALAState* a = Current(false);
  if (!a || a->mode != 1) return;
  ALA_OrderList();
  GlobalSystem* system = GetGlobalSystem();
  if (system && system->perfFile) {
    FILE* f = system->perfFile;
    std::string text = "   <footer>\n";
    if (a->jobKind == 1) {
      // The start value 1e20 means no step was found. A huge step is also called invalid: an
      // eigenvalue of -1e-11 would give 2e11.
      if (a->minEulerStep < 1e10) {
        text += "      <euler_step_computation>valid</euler_step_computation>\n";
        text += FormatC("      <max_euler_step>%025.14e</max_euler_step>\n", a->minEulerStep);
      } else {
        text += "      <euler_step_computation>invalid</euler_step_computation>\n";
      }
      text += a->instability ? "      <numerical_instability>yes</numerical_instability>\n"
                             : "      <numerical_instability>no</numerical_instability>\n";
    } else if (a->jobKind == 2) {
      text += "      <euler_step_computation>not_available</euler_step_computation>\n";
    }
    text += FormatC("      <number_of_la>%d</number_of_la>\n", static_cast<int>(a->jobs.size()));
    std::fputs(text.c_str(), f);
    if (a->eigenvalueOutput == 1) {
      std::fputs("      <eigenvalues>\n", f);
      for (const std::unique_ptr<ALAJob>& job : a->jobs) {
        std::fputs(FormatC("         <eigenvalue t=\"%025.14e\">\n", job->time).c_str(), f);
        for (size_t i = 0; i < job->re.size(); ++i)
          std::fputs(FormatC("            <point x=\"%025.14e\" y=\"%025.14e\"/>\n", job->re[i], job->im[i]).c_str(),
                     f);
        std::fputs("         </eigenvalue>\n", f);
      }
      std::fputs("      </eigenvalues>\n", f);
      std::fflush(f);
    }
    std::fputs("   </footer>\n", f);
  }
  // The list is emptied even without a performance file, so the jobs cannot be listed twice.
  a->jobs.clear();
}
