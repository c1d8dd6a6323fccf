#include "solvers/linear/lafiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "linear_testing.h"
#include "runtime/atend.h"
#include "solvers/linalg/sparse.h"
#include "support/capture.h"

namespace {

using linear_testing::Exists;
using linear_testing::TestSystem;

void Quiet(double, const double*, double* yp, double*, int*) { yp[0] = 0; }

// Every time of the specification, in the order the cursor hands them out
// from before the first.
std::vector<double> HandedOutTimes() {
  std::vector<double> times;
  for (double t = NextLATime(1e29); t < 1e30; t = NextLATime(1e29)) times.push_back(t);
  return times;
}

// The specification is the process's: whatever an earlier case read stays
// until the next reading. A refused reading empties it, and one call of the
// cursor then finds nothing pending.
void StartFromNoSpecification() {
  CapturedOutput quiet;
  ReadLAFile(nullptr, 0, 0, 0.0, 0, 0, 0);
  NextLATime(0.0);
}

// The peak resident memory of the process in KiB.
long PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sets the kernel's high-water mark back to the present use, so that an
// earlier case's peak cannot hide a new one; the present use in KiB.
long ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return PeakMemoryKiB();
}

struct LaCase {
  const char* name;
  const char* fixture;
  int states, variables;
  const char* err;
  int pending;
  std::vector<double> times;
  int fixed, controls, observers;
  std::vector<int> freeFlags;  // over the states
};

std::ostream& operator<<(std::ostream& os, const LaCase& c) { return os << c.name; }

class LaFileTable : public ::testing::TestWithParam<LaCase> {};

TEST_P(LaFileTable, ReadsOrRefusesWithTheExactText) {
  const LaCase& c = GetParam();
  TestSystem s(1, 1, Quiet);
  StartFromNoSpecification();
  CapturedOutput capture;
  // t0 before every time: the cursor then hands out all of them.
  ReadLAFile(FixturePath(c.fixture).c_str(), c.states, c.variables, -1.0, 1, 2, 3);
  EXPECT_EQ(capture.err(), c.err);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(IsLATimePending(), c.pending);
  int fixed = -1, nc = -1, no = -1, states = -1;
  double reals[3] = {};
  GetLASizes(&fixed, &nc, &no, &states, reals);
  EXPECT_EQ(fixed, c.fixed);
  EXPECT_EQ(nc, c.controls);
  EXPECT_EQ(no, c.observers);
  EXPECT_EQ(states, c.states);
  EXPECT_EQ(reals[0], 1);
  EXPECT_EQ(reals[2], 3);
  for (size_t i = 0; i < c.freeFlags.size(); ++i) EXPECT_EQ(IsFreeState(static_cast<int>(i)), c.freeFlags[i]) << i;
  EXPECT_EQ(HandedOutTimes(), c.times);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaFileTable,
    ::testing::Values(
        LaCase{"CountZero", "la_count0.la", 2, 3, "", 0, {}, 0, 0, 0, {1, 1}},
        LaCase{"OneTime", "la_one_time.la", 3, 4, "", 1, {0.5}, 1, 1, 1, {1, 0, 1}},
        LaCase{"ThreeTimesSorted", "la_three_times.la", 2, 3, "", 1, {0.1, 0.2, 0.5}, 0, 0, 0, {1, 1}},
        LaCase{"OneNumberFixedLine", "la_fixed_only.la", 4, 3, "", 1, {0.1, 0.2}, 1, 0, 0, {1, 1, 1, 0}},
        LaCase{"FixedIndexEqualToStates", "la_index_equal.la", 2, 3,
               "Error in specification of fixed states in linear analysis file\n", 0, {}, 0, 0, 0, {1, 1}},
        LaCase{"ControlEqualToVariables", "la_control_equal.la", 2, 3,
               "Error in specification of control variable in linear analysis file\n", 0, {}, 0, 0, 0, {1, 1}},
        LaCase{"AllMatricesEmpty", "la_all_empty.la", 0, 3,
               "Arrays A, B, C and D are all null, can't do linear analysis\n\n", 0, {}, 0, 0, 0, {}},
        LaCase{"LongLinesReadWhole", "la_long_line.la", 2, 3, "", 1, {0.25, 0.75}, 0, 2, 0, {1, 1}},
        LaCase{"MissingFileIsSilent", "la_missing.la", 2, 3, "", 0, {}, 0, 0, 0, {1, 1}},
        // One time: a refusal is silent and leaves no times.
        LaCase{"OneTimeRefusedSilently", "la_one_time.la", 3, 2, "", 0, {}, 0, 0, 0, {1, 1, 1}},
        // "nan" is not a number: it has no place among ordered times.
        LaCase{"TimeNotANumber", "la_nan_time.la", 2, 3, "Can't read linear analysis file\n", 0, {}, 0, 0, 0, {1, 1}}),
    [](const ::testing::TestParamInfo<LaCase>& info) { return std::string(info.param.name); });

// A count far beyond what the file holds is refused for the missing lines,
// without first claiming storage for all it announces. The address space is
// capped so that such a claim fails where it would otherwise be granted.
class LaHugeCounts : public ::testing::TestWithParam<std::string> {};

TEST_P(LaHugeCounts, RefusedForTheMissingLines) {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reserves more address space than the cap
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  limit.rlim_cur = rlim_t(4) << 30;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif
  TestSystem s(1, 1, Quiet);
  StartFromNoSpecification();
  CapturedOutput capture;
  ReadLAFile(FixturePath(GetParam()).c_str(), 2, 3, 0.0, 0, 0, 0);
  EXPECT_EQ(capture.err(), "Can't read linear analysis file\n");
  EXPECT_EQ(IsLATimePending(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LaHugeCounts,
                         ::testing::Values("la_huge_time_count.la", "la_huge_control_count.la",
                                           "la_huge_observer_count.la"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return std::to_string(info.index);
                         });

// An implicit count near INT_MAX names two billion unknowns: only the fixed
// one is kept, every other one reads as free, and nothing of the size of
// the count is allocated (the cap would refuse it).
TEST(LaHugeImplicitCount, KeepsOnlyTheFixedUnknowns) {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reserves more address space than the cap
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  limit.rlim_cur = rlim_t(4) << 30;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif
  TestSystem s(4, 1, Quiet);  // unknown 3 exists
  const std::string path = s.Write("huge.la", "1\n0.5\n1 fixed states 2000000000\n3\n1\n0\n0\n");
  CapturedOutput capture;
  ReadLAFile(path.c_str(), 2, 3, -1.0, 0, 0, 0);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(IsLATimePending(), 1);
  int fixed = -1, nc = -1, no = -1, states = -1;
  GetLASizes(&fixed, &nc, &no, &states, nullptr);
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(nc, 1);
  EXPECT_EQ(no, 0);
  EXPECT_EQ(IsFreeState(3), 0);
  EXPECT_EQ(IsFreeState(2), 1);
  EXPECT_EQ(IsFreeState(1999999999), 1);
  EXPECT_EQ(CountFreeStates(5), 4);
  EXPECT_EQ(HandedOutTimes(), std::vector<double>{0.5});
}

// A fixed index can only name an unknown: one near the two billion the
// implicit count claims is refused where the model has fewer, and where no
// model is current yet it is kept as one index. Neither claims storage by
// the size of the index (a flag per unknown up to it took 800 MB here).
struct HugeIndexCase {
  const char* name;
  bool withModel;
  const char* err;
  int fixed;
};

std::ostream& operator<<(std::ostream& os, const HugeIndexCase& c) { return os << c.name; }

class LaHugeFixedIndex : public ::testing::TestWithParam<HugeIndexCase> {};

TEST_P(LaHugeFixedIndex, ClaimsNoStorageByTheIndex) {
  const HugeIndexCase& c = GetParam();
  TestSystem s(3, 1, Quiet);
  StartFromNoSpecification();  // nothing an earlier reading holds counts now
  const std::string path = s.Write("huge.la", "2\n0.5\n0.6\n1 fixed states 2000000000\n200000000\n1\n0\n0\n");
  if (!c.withModel) SetGlobalSystem(nullptr);
  const long before = ResetPeakMemory();
  CapturedOutput capture;
  ReadLAFile(path.c_str(), 2, 3, 0.0, 0, 0, 0);
  const long grown = PeakMemoryKiB() - before;
  SetGlobalSystem(s.system);
  EXPECT_EQ(capture.err(), c.err);
  EXPECT_LT(grown, 64 * 1024) << "KiB";
  int fixed = -1;
  GetLASizes(&fixed, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(fixed, c.fixed);
  EXPECT_EQ(IsFreeState(200000000), c.fixed ? 0 : 1);
  EXPECT_EQ(IsFreeState(199999999), 1);
  EXPECT_EQ(CountFreeStates(3), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaHugeFixedIndex,
    ::testing::Values(HugeIndexCase{"BeyondTheModelsUnknowns", true,
                                    "Error in specification of fixed states in linear analysis file\n", 0},
                      HugeIndexCase{"NoModelYet", false, "", 1}),
    [](const ::testing::TestParamInfo<HugeIndexCase>& info) { return std::string(info.param.name); });

TEST(LaCursor, HandsOutReachedTimesOnceAndClearsPendingWhenExhausted) {
  TestSystem s(1, 1, Quiet);
  ReadLAFile(FixturePath("la_three_times.la").c_str(), 2, 3, 0.15, 0, 0, 0);
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(NextLATime(0.3), 0.2);  // 0.1 lies before the start
  EXPECT_EQ(NextLATime(0.3), 1e30);
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(NextLATime(0.5), 0.5);
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(NextLATime(0.5), 1e30);
  EXPECT_EQ(IsLATimePending(), 0);
}

TEST(LaCursor, FirstCallOfARunPlacesTheCursorAndHandsOutNothing) {
  TestSystem s(1, 1, Quiet);
  ReadLAFile(FixturePath("la_three_times.la").c_str(), 2, 3, 0.0, 0, 0, 0);
  EXPECT_EQ(NextLATime(0.1), 0.1);
  KivcallAtEnd(0);  // the end of the run: the next call is a first one again
  EXPECT_EQ(NextLATime(0.15), 1e30);
  EXPECT_EQ(NextLATime(1.0), 0.2);
}

// A second reading within the same run puts the cursor on the new times:
// nothing of the first one is handed out.
TEST(LaCursor, ASecondReadingInTheRunHandsOutOnlyItsOwnTimes) {
  TestSystem s(1, 1, Quiet);
  ReadLAFile(FixturePath("la_three_times.la").c_str(), 2, 3, 0.15, 0, 0, 0);  // cursor on 0.2
  ReadLAFile(FixturePath("la_three_later_times.la").c_str(), 2, 3, 0.15, 0, 0, 0);
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(NextLATime(0.35), 0.3);
  EXPECT_EQ(NextLATime(0.35), 1e30);
  EXPECT_EQ(NextLATime(1.0), 0.4);
  EXPECT_EQ(NextLATime(1.0), 0.6);
  EXPECT_EQ(NextLATime(1.0), 1e30);
  EXPECT_EQ(IsLATimePending(), 0);
}

TEST(LaSpecification, OneNumberFixedLineKeepsTheImplicitCount) {
  TestSystem s(4, 1, Quiet);  // two states and two implicit unknowns
  ReadLAFile(FixturePath("la_implicit.la").c_str(), 2, 3, 0.0, 0, 0, 0);
  EXPECT_EQ(CountFreeStates(4), 4);
  // "1" then index 3: valid only because the two implicit unknowns stay.
  CapturedOutput capture;
  ReadLAFile(FixturePath("la_fixed_only.la").c_str(), 2, 3, 0.0, 0, 0, 0);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(IsFreeState(3), 0);
  EXPECT_EQ(CountFreeStates(4), 3);
}

TEST(LaSpecification, RepeatedFixedIndexCountsTheFreeStatesFromTheFlags) {
  TestSystem s(1, 1, Quiet);
  const std::string path = s.Write("rep.la", "1\n0.5\n2 fixed states 0\n1 1\n0\n0\n");
  ReadLAFile(path.c_str(), 3, 1, 0.0, 0, 0, 0);
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(CountFreeStates(3), 2);
  // Unknowns beyond the flags are free, as without a specification.
  EXPECT_EQ(IsFreeState(5), 1);
  EXPECT_EQ(CountFreeStates(5), 4);
}

TEST(LaSpecification, RefusesStatesPlusImplicitBeyondTheIntRange) {
  TestSystem s(1, 1, Quiet);
  StartFromNoSpecification();
  const std::string path = s.Write("big.la", "2\n0.5\n0.6\n0 fixed states 2147483647\n0\n0\n");
  CapturedOutput capture;
  ReadLAFile(path.c_str(), 1, 1, 0.0, 0, 0, 0);
  EXPECT_EQ(capture.err(), "Error in specification of fixed states in linear analysis file\n");
  EXPECT_EQ(IsLATimePending(), 0);
}

// A file without times changes nothing: the earlier specification's times
// stay pending and come out as before, its indices stay.
TEST(LaSpecification, CountZeroAfterASpecificationKeepsItsPendingTimes) {
  TestSystem s(1, 1, Quiet);
  ReadLAFile(FixturePath("la_three_times.la").c_str(), 2, 3, 0.15, 0, 0, 0);  // cursor on 0.2
  CapturedOutput capture;
  ReadLAFile(FixturePath("la_count0.la").c_str(), 2, 3, 0.15, 0, 0, 0);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(NextLATime(0.3), 0.2);
  EXPECT_EQ(NextLATime(1.0), 0.5);
  EXPECT_EQ(IsLATimePending(), 1);
  EXPECT_EQ(NextLATime(1.0), 1e30);
  EXPECT_EQ(IsLATimePending(), 0);
}

// The same with fixed states, controls and observers: all of them stay.
TEST(LaSpecification, CountZeroKeepsTheIndices) {
  TestSystem s(3, 4, Quiet);
  ReadLAFile(FixturePath("la_one_time.la").c_str(), 3, 4, 0.0, 0, 0, 0);
  ReadLAFile(FixturePath("la_count0.la").c_str(), 3, 4, 0.0, 0, 0, 0);
  int fixed = -1, nc = -1, no = -1;
  GetLASizes(&fixed, &nc, &no, nullptr, nullptr);
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(nc, 1);
  EXPECT_EQ(no, 1);
  EXPECT_EQ(IsFreeState(1), 0);
  EXPECT_EQ(GetControlIndex(0), 0);
  EXPECT_EQ(GetObserverIndex(0), 2);
  EXPECT_EQ(IsLATimePending(), 1);
}

TEST(LaSpecification, RefusalEmptiesEverythingAndHandsOutNoStaleTime) {
  TestSystem s(1, 1, Quiet);
  ReadLAFile(FixturePath("la_one_time.la").c_str(), 3, 4, 0.0, 0, 0, 0);
  ReadLAFile(FixturePath("la_control_equal.la").c_str(), 2, 3, 0.0, 0, 0, 0);
  int fixed = -1, nc = -1, no = -1;
  GetLASizes(&fixed, &nc, &no, nullptr, nullptr);
  EXPECT_EQ(fixed, 0);
  EXPECT_EQ(nc, 0);
  EXPECT_EQ(no, 0);
  EXPECT_EQ(IsFreeState(1), 1);
  EXPECT_EQ(NextLATime(1.0), 1e30);
}

// Old linear-model files: only the names the writers write go.
struct OldFilesCase {
  const char* suffix;
  std::vector<std::string> removed;
};

class OldLinearModelFiles : public ::testing::TestWithParam<OldFilesCase> {};

TEST_P(OldLinearModelFiles, OnlyWrittenNamesAreRemoved) {
  const OldFilesCase& c = GetParam();
  TestSystem s(1, 1, Quiet, c.suffix);
  const std::vector<std::string> files = {"m.jac0",  "m.jac17",  "m.jac123", "m.jac4.run2",
                                          "m.jacob", "m.jac.b", "n.jac0"};
  for (const std::string& f : files) s.Write(f, "x\n");
  ASSERT_EQ(mkdir(s.Path("m.jac5").c_str(), 0755), 0);
  chmod(s.Path("m.jac17").c_str(), 0444);  // read-only files go too
  ReadLAFile(FixturePath("la_three_times.la").c_str(), 2, 3, 0.0, 0, 0, 0);
  for (const std::string& f : files) {
    const bool gone = std::find(c.removed.begin(), c.removed.end(), f) != c.removed.end();
    EXPECT_EQ(Exists(s.Path(f)), !gone) << f;
  }
  struct stat status;
  EXPECT_EQ(stat(s.Path("m.jac5").c_str(), &status), 0);
  rmdir(s.Path("m.jac5").c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, OldLinearModelFiles,
                         ::testing::Values(OldFilesCase{nullptr, {"m.jac0", "m.jac17", "m.jac123"}},
                                           OldFilesCase{"run2", {"m.jac4.run2"}}));

TEST(LinearModelFileNames, EachWriterCountsFromZeroInEveryRun) {
  TestSystem s(1, 1, Quiet);
  EXPECT_EQ(NextLAModelFileName(kLAExplicitWriter), s.Path("m.jac0"));
  EXPECT_EQ(NextLAModelFileName(kLAExplicitWriter), s.Path("m.jac1"));
  EXPECT_EQ(NextLAModelFileName(kLAImplicitWriter), s.Path("m.jac0"));
  KivcallAtEnd(0);
  EXPECT_EQ(NextLAModelFileName(kLAExplicitWriter), s.Path("m.jac0"));
  EXPECT_EQ(NextLAModelFileName(kLAImplicitWriter), s.Path("m.jac0"));
}

TEST(LinearModelFileNames, TheRunSuffixComesLast) {
  TestSystem s(1, 1, Quiet, "run2");
  EXPECT_EQ(NextLAModelFileName(kLAImplicitWriter), s.Path("m.jac0.run2"));
}

TEST(LinearModelFileNames, AnUnopenableFileIsReportedAndStillCounted) {
  TestSystem s(1, 1, Quiet);
  SetCircuitFileNames(s.system, (s.dir + "/missing/m").c_str(), nullptr);
  CapturedOutput capture;
  std::string name;
  EXPECT_EQ(CreateLAModelFile(kLAExplicitWriter, &name), nullptr);
  EXPECT_EQ(capture.err(), "\n\nUnable to open file for linear analysis results.\n\n");
  EXPECT_EQ(NextLAModelFileName(kLAExplicitWriter), s.dir + "/missing/m.jac1");
}

TEST(LinearModelFiles, MatrixRowsAndFreeStatesInTheirFormat) {
  TestSystem s(1, 1, Quiet);
  StartFromNoSpecification();  // every state free
  const std::string path = s.Path("out");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  SparseMatrix* dense = GetSparseMatrixPtr(3, 2, 0);
  dense->dense = {1, 4, 2, 5, 3, 6};  // rows (1 2 3) and (4 5 6)
  SparseMatrix* sparse = GetSparseMatrixPtr(2, 2, 1);
  SetSparseElement(sparse, 1, 0, -0.5);
  WriteLAHeader(file, 2, 1, 0, 0.5);
  WriteLAMatrix(file, dense);
  WriteLAMatrix(file, sparse);
  WriteLAMatrix(file, nullptr);
  const double values[3] = {0.25, 7, -1};
  WriteLAStates(file, 3, 3, values);
  WriteLAStates(file, 3, 0, values);
  std::fclose(file);
  FreeSparseMatrix(dense);
  FreeSparseMatrix(sparse);
  EXPECT_EQ(linear_testing::ReadText(path),
            "2 1 0      5.00000000000000e-01\n"
            "     1.00000000000000e+00      2.00000000000000e+00      3.00000000000000e+00\n"
            "     4.00000000000000e+00      5.00000000000000e+00      6.00000000000000e+00\n"
            "     0.00000000000000e+00      0.00000000000000e+00\n"
            "    -5.00000000000000e-01      0.00000000000000e+00\n"
            "     2.50000000000000e-01\n"
            "     7.00000000000000e+00\n"
            "    -1.00000000000000e+00\n");
}

TEST(LinearModelFiles, StatesSkipTheFixedOnes) {
  TestSystem s(1, 1, Quiet);
  ReadLAFile(FixturePath("la_one_time.la").c_str(), 3, 4, 0.0, 0, 0, 0);  // state 1 fixed
  const std::string path = s.Path("out");
  FILE* file = std::fopen(path.c_str(), "w");
  const double values[3] = {1, 2, 3};
  WriteLAStates(file, 3, 2, values);
  std::fclose(file);
  EXPECT_EQ(linear_testing::ReadText(path), "     1.00000000000000e+00\n     3.00000000000000e+00\n");
}

TEST(ZeroVector, OnlyExactZeros) {
  const double zeros[3] = {0, -0.0, 0};
  const double tiny[3] = {0, 1e-300, 0};
  EXPECT_EQ(IsZeroVector(3, zeros), 1);
  EXPECT_EQ(IsZeroVector(3, tiny), 0);
  EXPECT_EQ(IsZeroVector(0, tiny), 1);
}

// Central differences of x^5 at 1 with step h are 5 + 10 h^2 + h^4 exactly:
// two levels of extrapolation with ratio 16 remove both error terms.
TEST(Extrapolation, CentralDifferencesOfTheFifthPower) {
  std::vector<std::vector<double>> rows(5, std::vector<double>(2));
  double h = 0.01;
  for (auto& row : rows) {
    row[0] = 5 + 10 * h * h + h * h * h * h;
    row[1] = -row[0];
    h *= 4;
  }
  double* table[5];
  for (int k = 0; k < 5; ++k) table[k] = rows[static_cast<size_t>(k)].data();
  double result[2];
  ExtrapolateDerivatives(table, 2, 5, 16, result);
  EXPECT_NEAR(result[0], 5, 1e-13);
  EXPECT_NEAR(result[1], -5, 1e-13);
}

TEST(Extrapolation, EqualEstimatesGiveThatValueAndZerosGiveExactZero) {
  std::vector<double> equal(5, 0.3), zero(5, 0.0);
  double* a[5];
  double* b[5];
  for (int k = 0; k < 5; ++k) {
    a[k] = &equal[static_cast<size_t>(k)];
    b[k] = &zero[static_cast<size_t>(k)];
  }
  double r = -1;
  ExtrapolateDerivatives(a, 1, 5, 16, &r);
  EXPECT_EQ(r, 0.3);
  ExtrapolateDerivatives(b, 1, 5, 16, &r);
  EXPECT_EQ(r, 0.0);
  EXPECT_FALSE(std::signbit(r));
}

TEST(LaWork, AllocatesWhatIsAskedAndFreesIt) {
  double* plus = nullptr;
  double* minus = nullptr;
  double** table = nullptr;
  double* result = nullptr;
  ASSERT_EQ(AllocLAWork(&plus, &minus, &table, &result, 1, 3, 7), 1);
  ASSERT_NE(plus, nullptr);
  ASSERT_NE(minus, nullptr);
  for (int k = 0; k < 5; ++k) table[k][2] = k;
  for (int i = 0; i < 7; ++i) result[i] = plus[i] = minus[i] = i;
  FreeLAWork(plus, minus, table, result);
  double* onlyPlus = nullptr;
  ASSERT_EQ(AllocLAWork(&onlyPlus, nullptr, &table, nullptr, 1, 2, 2), 1);
  FreeLAWork(onlyPlus, nullptr, table, nullptr);
}

}  // namespace
