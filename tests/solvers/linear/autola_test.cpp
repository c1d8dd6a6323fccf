/*
 * Drives the automatic linear analysis: when it is triggered, which jobs are kept and which
 * eigenvalue figures come out. All of its state hangs off the system inside a TestSystem, so every
 * test builds one first, then sets the mode with LASetParam and, where the schedule matters,
 * starts the run with ALA_Init. Jobs come either from Analyse, which hands a ready matrix to
 * ALA_ExecJob, or from ALA_DoJob, which linearises a small model. ALA_WriteEvents then reports
 * them and fills in step, frequency and damping.
 */
#include "solvers/linear/autola.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

#include "linear_testing.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/lafiles.h"
#include "support/capture.h"

namespace {

using linear_testing::TestSystem;

constexpr double kPi = 3.141592653589793;

// A model that stands still, for tests that bring their own matrix or residual or only exercise
// the schedule.
void Still(double, const double*, double* yp, double*, int*) { yp[0] = 0; }

ALAState& State(TestSystem& s) { return *s.system->linearAnalysis; }

// Turns row-major literals into the column-major dense form: for n = 2 the entry at row 0, column
// 1 is read from index 1 and stored at index 2.
SparseMatrix* Dense(int n, const std::vector<double>& rowMajor) {
  SparseMatrix* m = GetSparseMatrixPtr(n, n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      m->dense[static_cast<size_t>(i + n * j)] = rowMajor[static_cast<size_t>(i * n + j)];
  return m;
}

// A job with the given matrix analysed and reported as the analysis does.
ALAJob* Analyse(ALAState& a, SparseMatrix* m) {
  // A null matrix stands for a system without free unknowns and gives a job of order 0. The result
  // vectors are sized before the call, as ALA_ExecJob gets no other place for the eigenvalues.
  auto job = std::make_unique<ALAJob>();
  job->matrix = m;
  job->n = m ? m->ncols : 0;
  job->re.assign(static_cast<size_t>(job->n), 0.0);
  job->im.assign(static_cast<size_t>(job->n), 0.0);
  job->state = 1;
  EXPECT_EQ(ALA_ExecJob(job.get()), 1);
  // The analysis takes the matrix over and clears the pointer, so the caller must not free or
  // reuse it.
  EXPECT_EQ(job->matrix, nullptr);
  // Kind 1 is what a job from an explicit model gets; under kind 2 the Euler step is reported as
  // 0, as the implicit test below expects.
  a.jobKind = 1;
  a.jobs.push_back(std::move(job));
  ALA_WriteEvents();
  // The state owns the job; the pointer stays good while the job remains in the list, even if the
  // vector reallocates, because the elements are unique_ptrs.
  return a.jobs.back().get();
}

struct EigenCase {
  const char* name;
  int n;
  std::vector<double> rows;
  double euler, frequency, damping;
  int instability;
};
std::ostream& operator<<(std::ostream& os, const EigenCase& c) { return os << c.name; }

class EigenvalueTable : public ::testing::TestWithParam<EigenCase> {};

TEST_P(EigenvalueTable, EulerStepFrequencyDampingAndInstability) {
  const EigenCase& c = GetParam();
  TestSystem s(1, 1, Still);
  // The arguments are the mode, the eigenvalue output switch and the period; a period of 0 leaves
  // the periodic analyses off.
  LASetParam(1, 0, 0);
  ALAJob* job = Analyse(State(s), c.n > 0 ? Dense(c.n, c.rows) : nullptr);
  EXPECT_EQ(job->state, 3);
  // Relative, because the step ranges from about 0.13 to the 1e30 that stands for no limit.
  EXPECT_NEAR(job->eulerStep, c.euler, 1e-12 * c.euler);
  EXPECT_NEAR(job->frequency, c.frequency, 1e-12);
  EXPECT_NEAR(job->damping, c.damping, 1e-12);
  EXPECT_EQ(State(s).instability, c.instability);
}

const double w = 3, z = 0.2, b = 2;
// For an eigenvalue s the explicit Euler limit is -2 Re(s) / |s|^2, the frequency |s| / (2 pi) and
// the damping -Re(s) / |s|. Diagonal has -1 and -3, giving limits 2 and 2/3, of which the smaller
// counts. DampedOscillator has |s| = 3 and Re(s) = -0.6, so the limit is 1.2 / 9 = 0.4 / 3.
// Rotation has no real part: no step limit, damping 0, and it counts as an instability.
INSTANTIATE_TEST_SUITE_P(
    Table, EigenvalueTable,
    ::testing::Values(EigenCase{"Diagonal", 2, {-1, 0, 0, -3}, 2.0 / 3, 3 / (2 * kPi), 1, 0},
                      EigenCase{"DampedOscillator", 2, {0, 1, -w * w, -2 * z * w}, 2 * z / w, w / (2 * kPi), z, 0},
                      EigenCase{"Rotation", 2, {0, -b, b, 0}, 1e30, b / (2 * kPi), 0, 1},
                      EigenCase{"ZeroOneByOne", 1, {0}, 1e30, 0, -1, 1},
                      EigenCase{"NoUnknowns", 0, {}, 1e30, -1, -1, 0}),
    [](const ::testing::TestParamInfo<EigenCase>& info) { return std::string(info.param.name); });

// A block diagonal of 2 x 2 blocks (a, b; -b, a) turned by a Householder
// reflector H = I - 2 v v' / v'v (H = H' = inverse of H): H M H has the
// eigenvalues a +- i b of the blocks. Stored sparse.
TEST(Eigenvalues, SixtyBySixtyTurnedBlockDiagonalOnTheSparsePath) {
  constexpr int n = 60;
  TestSystem s(1, 1, Still);
  // Eigenvalue output must be on, or the vectors compared below would be released once the job is
  // reported.
  LASetParam(1, 1, 0);
  std::vector<double> m(n * n, 0.0), v(n);
  std::vector<std::complex<double>> expected;
  for (int k = 0; k < n / 2; ++k) {
    // Block 0 gives -0.5 +- 0.25i and block 29 gives -29.5 +- 7.5i; the real parts differ from
    // block to block, which makes the sorted order unique.
    const double a = -0.5 - k, bk = 0.25 * (k + 1);
    m[static_cast<size_t>(2 * k * n + 2 * k)] = a;
    m[static_cast<size_t>(2 * k * n + 2 * k + 1)] = bk;
    m[static_cast<size_t>((2 * k + 1) * n + 2 * k)] = -bk;
    m[static_cast<size_t>((2 * k + 1) * n + 2 * k + 1)] = a;
    expected.emplace_back(a, bk);
    expected.emplace_back(a, -bk);
  }
  double vv = 0;
  for (int i = 0; i < n; ++i) {
    v[static_cast<size_t>(i)] = 1 + 0.1 * i;
    vv += v[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
  }
  // Entry (i, j) of the reflector, computed on demand so that H is never stored.
  auto h = [&](int i, int j) { return (i == j ? 1.0 : 0.0) - 2 * v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)] / vv; };
  std::vector<double> hm(n * n, 0.0), turned(n * n, 0.0);
  // First H M, then (H M) H below; both factors are needed for a similarity transform that keeps
  // the eigenvalues.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) hm[static_cast<size_t>(i * n + j)] += h(i, k) * m[static_cast<size_t>(k * n + j)];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) turned[static_cast<size_t>(i * n + j)] += hm[static_cast<size_t>(i * n + k)] * h(k, j);
  // The last argument picks column lists, even though the reflection fills in most of the zeros.
  SparseMatrix* sparse = GetSparseMatrixPtr(n, n, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) SetSparseElement(sparse, i, j, turned[static_cast<size_t>(i * n + j)]);
  ALAJob* job = Analyse(State(s), sparse);
  ASSERT_EQ(job->re.size(), static_cast<size_t>(n));  // kept: the footer lists them
  // The eigenvalues come in no promised order, so both lists are sorted; the imaginary part
  // separates the two members of a conjugate pair.
  auto less = [](std::complex<double> x, std::complex<double> y) {
    return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
  };
  std::vector<std::complex<double>> got;
  for (int i = 0; i < n; ++i) got.emplace_back(job->re[static_cast<size_t>(i)], job->im[static_cast<size_t>(i)]);
  std::sort(got.begin(), got.end(), less);
  std::sort(expected.begin(), expected.end(), less);
  for (int i = 0; i < n; ++i) EXPECT_LT(std::abs(got[static_cast<size_t>(i)] - expected[static_cast<size_t>(i)]), 1e-10) << i;
}

TEST(Eigenvalues, WithoutEigenvalueOutputTheyGoOnceReported) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 0);
  ALAJob* job = Analyse(State(s), Dense(2, {-1, 0, 0, -3}));
  EXPECT_TRUE(job->re.empty());
  // Capacity 0 shows that the memory was given back, not merely that the vector was cleared.
  EXPECT_EQ(job->re.capacity(), 0u);
}

TEST(Eigenvalues, AMatrixWithAValueThatIsNotFiniteIsNotAnalysed) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 0);
  // Built by hand because Analyse expects success from ALA_ExecJob.
  ALAJob job;
  job.time = 0.5;
  job.matrix = Dense(2, {-1, NAN, 0, -3});
  job.n = 2;
  job.re.assign(2, 0.0);
  job.im.assign(2, 0.0);
  CapturedOutput capture;
  EXPECT_EQ(ALA_ExecJob(&job), 0);
  EXPECT_EQ(capture.err(),
            "Linear analysis at time 5.000000e-01: no eigenvalues (the state matrix holds a value that is not "
            "finite), the analysis is not reported\n");
  // The matrix is taken over on refusal too.
  EXPECT_EQ(job.matrix, nullptr);
}

// The trigger: calls 0 to 10 alternate; afterwards a stall (no progress
// over the last nine calls) triggers its 1st, 6th, 7th, 12th, 13th call.
TEST(ExtraAnalysisTrigger, FirstCallsAlternateThenTheStallPattern) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 0.125);
  ALA_Init(0, 10);
  std::vector<int> fired;
  for (int c = 0; c <= 24; ++c)
    if (ALA_CheckStep(1.0)) fired.push_back(c);
  // The time never moves, so every call after 10 is a stall. Counted from call 11, the 1st, 6th,
  // 7th, 12th and 13th are 11, 16, 17, 22 and 23; with the six early ones that makes the 11 in
  // extraDone.
  EXPECT_EQ(fired, (std::vector<int>{0, 2, 4, 6, 8, 10, 11, 16, 17, 22, 23}));
  EXPECT_EQ(State(s).extraDone, 11);
}

TEST(ExtraAnalysisTrigger, SteadyProgressNeverQualifies) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 0.125);
  ALA_Init(0, 1000);
  int fired = 0;
  // The answer is 0 or 1, so the sum counts the triggers.
  for (int c = 0; c <= 100; ++c) fired += ALA_CheckStep(c + 1.0);
  EXPECT_EQ(fired, 6);  // only the first calls
}

TEST(ExtraAnalysisTrigger, BusyPeriodicOffOrLimitReachedAnswerZero) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 0.125);
  ALA_Init(0, 10);
  ALA_SetBusy();
  // Call 0 would fire, but a busy analysis refuses it. The call is still counted, which is why the
  // next one is call 1.
  EXPECT_EQ(ALA_CheckStep(0), 0);
  EXPECT_EQ(ALA_IsPeriodicDue(5), 0);
  ALA_ClearBusy();
  EXPECT_EQ(ALA_CheckStep(0), 0);  // call 1: odd
  EXPECT_EQ(ALA_CheckStep(0), 1);  // call 2
  // One past the limit, so that the even call 4, which would otherwise fire, is refused.
  State(s).extraDone = State(s).extraLimit + 1;
  EXPECT_EQ(ALA_CheckStep(0), 0);  // call 3 would be odd anyway
  EXPECT_EQ(ALA_CheckStep(0), 0);  // call 4: refused by the limit
  LASetParam(1, 0, 0);
  ALA_Init(0, 10);
  EXPECT_EQ(ALA_IsPeriodicOff(), 1);
  // Call 0 of a new run fires only when a usable period is set.
  EXPECT_EQ(ALA_CheckStep(0), 0);
}

// The fields next and extraLimit are compared only when periodicOff is 0.
struct ScheduleCase {
  double t0, tf, period;
  int periodicOff;
  double next;
  int extraLimit;
};
// Matched to the cases by index, so the order here must follow the list in the instantiation
// below.
const char* const kScheduleNames[] = {"Eighth", "One", "TinyLongRun", "Zero", "BelowLimit"};

class ScheduleTable : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTable, StartOfRun) {
  const ScheduleCase& c = GetParam();
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, c.period);
  CapturedOutput capture;
  ALA_Init(c.t0, c.tf);
  EXPECT_EQ(capture.err(), "Automatic linearization is active and this will slow down the simulation.\n");
  EXPECT_EQ(ALA_IsPeriodicOff(), c.periodicOff);
  EXPECT_EQ(ALA_GetFinalTime(), c.tf);
  if (!c.periodicOff) {
    EXPECT_EQ(ALA_GetNextTime(), c.next);
    EXPECT_EQ(State(s).extraLimit, c.extraLimit);
  }
  EXPECT_EQ(State(s).minEulerStep, 1e20);
}

// The expected limits fit twice the number of periods in the run, at least 100 and at most
// INT_MAX: 10 / 0.125 = 80 periods give 160, 10 periods give 100 instead of 20, and 1e19 periods
// saturate. A period of 1e-10 still counts, while 5e-11 switches the periodic analyses off.
INSTANTIATE_TEST_SUITE_P(Table, ScheduleTable,
                         ::testing::Values(ScheduleCase{0, 10, 0.125, 0, 0.125, 160},
                                           ScheduleCase{0, 10, 1, 0, 1, 100},
                                           ScheduleCase{0, 1e9, 1e-10, 0, 1e-10, INT_MAX},
                                           ScheduleCase{0, 10, 0, 1, 0, 0},
                                           ScheduleCase{0, 10, 5e-11, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<ScheduleCase>& info) {
                           return std::string(kScheduleNames[info.index]);
                         });

TEST(Schedule, PeriodicDueAtTheGridOrTheFinalTime) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 0.5);
  ALA_Init(0, 2);
  EXPECT_EQ(ALA_IsPeriodicDue(0.4), 0);
  EXPECT_EQ(ALA_IsPeriodicDue(0.5), 1);
  // The grid starts at 0.5, so three advances reach 2.0, which is also the final time.
  for (int k = 0; k < 3; ++k) ALA_AdvanceNextTime();
  EXPECT_EQ(ALA_GetNextTime(), 2.0);
  // The grid point is now past the end, so only the final time itself can make 2.0 due.
  ALA_AdvanceNextTime();
  EXPECT_EQ(ALA_IsPeriodicDue(2.0), 1);  // the final time
}

// A period below the spacing of the doubles at t: each advance still moves.
TEST(Schedule, TheGridMovesWhereRepeatedAdditionWouldStall) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 0, 1e-10);
  ALA_Init(1e7, 1e9);
  double previous = ALA_GetNextTime();
  // Near 1e7 doubles are about 1.9e-9 apart, so adding 1e-10 may round back to the start; hence
  // not strictly greater here.
  EXPECT_GE(previous, 1e7);
  for (int k = 0; k < 100; ++k) {
    ALA_AdvanceNextTime();
    EXPECT_GT(ALA_GetNextTime(), previous);
    previous = ALA_GetNextTime();
  }
}

TEST(Schedule, InvalidModeStops) {
  TestSystem s(1, 1, Still);
  CapturedOutput capture;
  // RunGuarded turns the stop into its exit code, so the test goes on.
  EXPECT_EQ(RunGuarded("test", [] { LASetParam(2, 0, 1); }), 1);
  EXPECT_EQ(capture.err(), "Invalid value for Automatic Linear analysis mode in LASetParam\n");
  LASetParam(1, 1, 3);
  LASetParam(0, 0, 7);
  EXPECT_EQ(ALA_IsActive(), 0);
  EXPECT_EQ(State(s).period, 3);  // off keeps the rest
  EXPECT_EQ(State(s).eigenvalueOutput, 1);
}

// One free state with x' = -2 x.
void Decay(double, const double* y, double* yp, double*, int*) { yp[0] = -2 * y[0]; }

TEST(Jobs, DiscardedAfterASetBackAndTheGridFollows) {
  TestSystem s(1, 1, Decay);
  LASetParam(1, 0, 1);
  ALA_Init(0, 10);
  double y = 1;
  // ALA_DoJob doesn't move the grid, so the three advances are made separately below and take it
  // from 1 to 4.
  for (double t : {1.0, 2.0, 3.0}) ALA_DoJob(2, s.system, 1, t, &y, nullptr);
  for (int k = 0; k < 3; ++k) ALA_AdvanceNextTime();
  ASSERT_EQ(State(s).jobs.size(), 3u);
  EXPECT_EQ(State(s).jobCounter, 3);
  // The job at 3.0 goes, and the counter and the next grid time step back with it, from 4 to 3.
  ALA_DiscardJobsAfter(2.5);
  ASSERT_EQ(State(s).jobs.size(), 2u);
  EXPECT_EQ(State(s).jobs[1]->time, 2.0);
  EXPECT_EQ(State(s).jobCounter, 2);
  EXPECT_EQ(ALA_GetNextTime(), 3.0);
  // The first job stays whatever its time.
  ALA_DiscardJobsAfter(0.5);
  ASSERT_EQ(State(s).jobs.size(), 1u);
  EXPECT_EQ(State(s).jobCounter, 1);
  EXPECT_EQ(ALA_GetNextTime(), 2.0);
}

TEST(Jobs, ExplicitJobHoldsTheStateMatrixEigenvalues) {
  TestSystem s(1, 1, Decay);
  LASetParam(1, 1, 0);
  ALA_Init(0, 10);
  double y = 1;
  ALA_DoJob(2, s.system, 1, 0.25, &y, nullptr);
  ASSERT_EQ(State(s).jobs.size(), 1u);
  const ALAJob& job = *State(s).jobs[0];
  // Analysed but not yet reported; ALA_WriteEvents would move it on to 3.
  EXPECT_EQ(job.state, 2);
  EXPECT_EQ(job.matrix, nullptr);
  ASSERT_EQ(job.n, 1);
  EXPECT_NEAR(job.re[0], -2, 1e-9);
  EXPECT_EQ(job.im[0], 0);
  EXPECT_EQ(State(s).jobKind, 1);
}

// With every state fixed by the specification there is nothing to analyse:
// the job holds no eigenvalues and reports -1.
TEST(Jobs, NoFreeStatesGiveAnEmptyJob) {
  TestSystem s(1, 2, Decay);
  // The specification fixes unknown 0, the only one this model has.
  const std::string la = s.Write("m.la", "1\n5\n1 fixed states 0\n0\n1\n0\n1\n1\n");
  ReadLAFile(la.c_str(), 1, 2, 0.0, 0, 0, 0);
  LASetParam(1, 0, 0);
  ALA_Init(0, 10);
  double y = 1;
  ALA_DoJob(2, s.system, 1, 0.25, &y, nullptr);
  ALA_WriteEvents();
  ASSERT_EQ(State(s).jobs.size(), 1u);
  EXPECT_EQ(State(s).jobs[0]->frequency, -1);
  EXPECT_EQ(State(s).jobs[0]->damping, -1);
  EXPECT_EQ(State(s).jobs[0]->eulerStep, 1e30);
}

TEST(LaRefusal, WithTheAnalysisOnBothTextsAndItIsSwitchedOff) {
  TestSystem s(1, 1, Still);
  LASetParam(1, 1, 2);
  CapturedOutput capture;
  ReadLAFile(FixturePath("la_one_time.la").c_str(), 3, 2, 0.0, 0, 0, 0);  // observer 2 out of range
  EXPECT_EQ(capture.err(),
            "Error in specification of observer variable in linear analysis file\n"
            "Automated linearization has been disabled.\n");
  EXPECT_EQ(ALA_IsActive(), 0);
  EXPECT_EQ(State(s).period, 2);  // LASetParam(0, ...) keeps the rest
}

}  // namespace

namespace {

// An implicit model G = A y - y' with A = [[-1, 2], [0, -4]]: the reduced
// state matrix is A itself.
void Residual(GlobalSystem*, double, double* y, double* yp, double* res, int*) {
  res[0] = -y[0] + 2 * y[1] - yp[0];
  res[1] = -4 * y[1] - yp[1];
}

TEST(Jobs, ImplicitJobAnalysesTheReducedSystem) {
  TestSystem s(2, 1, Still);
  s.system->residual = &Residual;
  LASetParam(1, 1, 0);
  ALA_Init(0, 10);
  // This is a consistent point: A y = (-1 + 4, -8) = (3, -8) = y', so the residual is zero.
  std::vector<double> y{1, 2}, yp{3, -8};
  // First argument 1 takes the residual path and needs y'; the explicit jobs above pass 2 and a
  // null y'.
  ALA_DoJob(1, s.system, 2, 0.5, y.data(), yp.data());
  ASSERT_EQ(State(s).jobs.size(), 1u);
  EXPECT_EQ(State(s).jobKind, 2);
  ALAJob& job = *State(s).jobs[0];
  ASSERT_EQ(job.n, 2);
  // Sorted in a copy, as the order of the eigenvalues isn't fixed.
  std::vector<double> re = job.re;
  std::sort(re.begin(), re.end());
  EXPECT_NEAR(re[0], -4, 1e-8);
  EXPECT_NEAR(re[1], -1, 1e-8);
  // The differences perturb y in place, so it must come back exactly.
  EXPECT_EQ(y, (std::vector<double>{1, 2}));
  ALA_WriteEvents();
  EXPECT_EQ(job.eulerStep, 0);
  // The eigenvalue of largest magnitude, -4, sets the frequency.
  EXPECT_NEAR(job.frequency, 4 / (2 * kPi), 1e-8);
}

}  // namespace
