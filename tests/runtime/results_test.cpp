#include "runtime/results.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/fatal.h"
#include "runtime/runparams.h"
#include "support/capture.h"
#include "support/runend.h"
#include "tests/runtime/results_testing.h"

namespace {

const char* kSelectFirstAndLast =
    "1 mod instance 1 first \n"
    "0 mod instance 1 second \n"
    "1 mod instance 1 third \n"
    "1 mod instance 1 beyond the variables \n";

class ResultsFile : public ::testing::Test {
 protected:
  void SetUp() override { circuit = dir.File("circ"); }
  void TearDown() override { EndTestRun(system); }
  void Start(int n, unsigned runType) {
    system = MakeResultsSystem(circuit, n, runType);
    capture.clear();
  }
  void Open() {
    ASSERT_EQ(RunGuarded("open", [&] { system->openResults(system, &start, system->states.data()); }), 0);
  }
  void Write(double t, std::initializer_list<double> values) {
    SetVariables(system, values);
    ASSERT_EQ(RunGuarded("write", [&] { system->writeRecord(system, t); }), 0);
  }
  // Writes two records at t = 0 and 1 and frees the system.
  void WriteEarlierRun(bool select) {
    if (select) WriteTextFile(circuit + ".ssf", kSelectFirstAndLast);
    Start(3, 0x8);
    Open();
    Write(0, {1.5, -2, 3});
    Write(1, {4, 5, 6});
    system->closeResults(system);
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(system);
    system = nullptr;
  }
  std::string Results() const { return ReadFileBytes(circuit + ".results"); }
  ResultsWriter* Writer() const { return system->resultsWriter.get(); }

  ScratchDir dir;
  std::string circuit;
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
  double start = 0;
};

TEST_F(ResultsFile, EveryVariableSavedWithoutSelection) {
  Start(3, 0x8);
  Open();
  EXPECT_EQ(Results(), Bytes().i32(0).i32(3).str());
  Write(0, {1.5, -2, 3});
  Write(1, {4, 5, 6});
  EXPECT_EQ(Results(), Bytes().i32(2).i32(3).f64s({0, 1.5, -2, 3}).f64s({1, 4, 5, 6}).str());
  EXPECT_EQ(Results().size(), 8u + 2 * 32u);
  EXPECT_EQ(Writer()->lastOutputTime, 1);
  EXPECT_EQ(capture.out(), "Time = 0\nTime = 1\n");
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(std::filesystem::status(circuit + ".results").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ResultsFile, SelectionKeepsAFullRecordBehindTheLast) {
  WriteTextFile(circuit + ".ssf", kSelectFirstAndLast);
  Start(3, 0x8);
  Open();
  const std::string header = Bytes().i32(-2).i32(0).i32(2).str();
  EXPECT_EQ(Results(), Bytes().i32(0).str() + header);
  Write(0, {1.5, -2, 3});
  EXPECT_EQ(Results(), Bytes().i32(1).str() + header + Bytes().f64s({0, 1.5, 3}).f64s({0, 1.5, -2, 3}).str());
  Write(1, {4, 5, 6});
  EXPECT_EQ(Results(),
            Bytes().i32(2).str() + header + Bytes().f64s({0, 1.5, 3}).f64s({1, 4, 6}).f64s({1, 4, 5, 6}).str());
  EXPECT_EQ(Writer()->headerSize, 16);
  EXPECT_EQ(Writer()->savedCount, 2);
}

TEST_F(ResultsFile, SelectionLinesAreReadWhole) {
  WriteTextFile(circuit + ".ssf", "0 " + std::string(3000, 'x') + "\n1 b\n1 c\n");
  Start(3, 0x8);
  Open();
  EXPECT_EQ(Results(), Bytes().i32(0).i32(-2).i32(1).i32(2).str());
}

// A NUL byte is data of its line: the flags after it keep their places.
TEST_F(ResultsFile, NulByteKeepsEveryLaterFlagInPlace) {
  std::string ssf = "0 mod instance 1 first";
  ssf += '\0';
  ssf += " rest\n1 mod instance 1 second \n0 mod instance 1 third \n";
  WriteTextFile(circuit + ".ssf", ssf);
  Start(3, 0x8);
  Open();
  EXPECT_EQ(Results(), Bytes().i32(0).i32(-1).i32(1).str());
}

TEST_F(ResultsFile, SlaveBufferAndFlushGiveTheWritersBytes) {
  WriteTextFile(circuit + ".ssf", kSelectFirstAndLast);
  WriteTextFile(circuit + "_slave.ssf", kSelectFirstAndLast);
  Start(3, 0x8);
  Open();
  GlobalSystem* slave = MakeResultsSystem(circuit + "_slave", 3, 0x8);
  ASSERT_EQ(RunGuarded("open", [&] { slave->openResults(slave, &start, slave->states.data()); }), 0);
  ResultsWriter* w = slave->resultsWriter.get();
  EXPECT_EQ(w->slaveCapacity, 40);

  Bytes expected;
  Bytes records;
  const int total = 16;
  for (int k = 0; k < total; ++k) {
    const double t = 0.5 * k;
    const double a = k, b = -k, c = 100 + k;
    SetGlobalSystem(system);
    Write(t, {a, b, c});
    SetGlobalSystem(slave);
    SetVariables(slave, {a, b, c});
    slave->slaveAppend(slave, t);
    records.f64s({t, a, c});
    if (k == 1) {
      ASSERT_EQ(RunGuarded("flush", [&] { slave->slaveFlush(slave); }), 0);
    }
  }
  // The twelfth record since the flush found end + N + 1 = 37 + 4 above
  // 40 and grew the buffer by 10 (N + 1).
  EXPECT_EQ(w->slaveCapacity, 80);
  ASSERT_EQ(RunGuarded("flush", [&] { slave->slaveFlush(slave); }), 0);
  const double last = 0.5 * (total - 1);
  const std::string file = Bytes().i32(total).i32(-2).i32(0).i32(2).str() + records.str() +
                           Bytes().f64s({last, total - 1.0, 1.0 - total, 100.0 + total - 1}).str();
  EXPECT_EQ(ReadFileBytes(circuit + "_slave.results"), file);
  EXPECT_EQ(Results(), file);
  EXPECT_EQ(w->recordsAtLastFlush, total);
  EXPECT_EQ(w->slaveUsed, 0);
  EXPECT_EQ(w->slaveEnd, 0);
  SetGlobalSystem(system);
  FreeGlobalSystem(slave);
}

TEST_F(ResultsFile, DiscardDropsWhatCameAfterTheFlush) {
  Start(2, 0x8);
  Open();
  SetVariables(system, {1, 2});
  system->slaveAppend(system, 0);
  system->slaveFlush(system);
  system->slaveAppend(system, 1);
  system->slaveAppend(system, 2);
  EXPECT_EQ(Writer()->recordCount, 3);
  DiscardSlaveResults(system);
  EXPECT_EQ(Writer()->recordCount, 1);
  system->slaveAppend(system, 3);
  system->slaveFlush(system);
  EXPECT_EQ(Results(), Bytes().i32(2).i32(2).f64s({0, 1, 2}).f64s({3, 1, 2}).str());
}

TEST_F(ResultsFile, FlushAfterCloseIsRefused) {
  Start(2, 0x8);
  Open();
  SetVariables(system, {1, 2});
  system->slaveAppend(system, 0);
  system->closeResults(system);
  EXPECT_EQ(RunGuarded("flush", [&] { system->slaveFlush(system); }), 0);
  EXPECT_EQ(capture.err(), "FlushSlaveResults: the results file is closed, 1 buffered records are not written.\n");
  EXPECT_EQ(Results(), Bytes().i32(0).i32(2).str());
  EXPECT_EQ(Writer()->slaveUsed, 3);
}

struct LimitCase {
  std::int64_t doubles, more;
  int n, header, reached;
};

TEST(ResultsLimit, ReachedAtTwoGigabytesWithoutOverflow) {
  const std::int64_t words = (std::int64_t{1} << 31) / 8;  // 268435456 doubles
  const LimitCase cases[] = {
      {words - 8, 4, 3, 8, 1},  // (words - 1) * 8 + 8 = 2^31 exactly
      {words - 9, 4, 3, 8, 0},  // eight bytes short
      {0, 0, 0, 0, 0},
      {std::int64_t{1} << 40, 4, 3, 8, 1},  // far past 32 bits
      {words - 100, 50, 49, 16, 1},
  };
  for (const LimitCase& c : cases) EXPECT_EQ(ResultsSizeReachesLimit(c.doubles, c.more, c.n, c.header), c.reached);
}

TEST_F(ResultsFile, LimitClosesTheFileAndTheRunGoesOn) {
  Start(3, 0x8);
  Open();
  // This record counted (dw + 4), its 4 doubles and N more:
  // (dw + 4 + 4 + 3) * 8 + 8 = 2^31 exactly.
  Writer()->doublesWritten = (std::int64_t{1} << 28) - 12;
  Write(7, {1, 2, 3});
  EXPECT_EQ(capture.err(),
            "The result file has reached the 2 Gigabytes limit\n"
            "and simulation results are no longer being stored.\n"
            "To avoid this problem, reduce the number of saved variables\n"
            "or increase the print interval.\n\n");
  EXPECT_EQ(Writer()->fd, -1);
  EXPECT_EQ(Writer()->recordCount, 0);
  EXPECT_EQ(Results(), Bytes().i32(0).i32(3).str());
  Write(8, {1, 2, 3});
  EXPECT_EQ(capture.out(), "Time = 7\nTime = 8\n");
}

TEST_F(ResultsFile, SlaveLimitStopsTheRun) {
  Start(3, 0x8);
  Open();
  SetVariables(system, {1, 2, 3});
  system->slaveAppend(system, 0);
  Writer()->doublesWritten = std::int64_t{1} << 28;
  EXPECT_EQ(RunGuarded("flush", [&] { system->slaveFlush(system); }), 1);
  EXPECT_EQ(capture.err(),
            "The simulation has been stopped before\n"
            "the results file exceeds the 2 GigaBytes limit.\n"
            "To avoid this problem, reduce the number of saved variables\n"
            "or increase the communication interval.\n\n");
  EXPECT_EQ(Results(), Bytes().i32(0).i32(3).str());
}

TEST_F(ResultsFile, PrintModeTwoAndStabilizingRunsAreSilent) {
  Start(1, 0x8);
  system->runParameters->printMode = 2;
  Open();
  Write(0, {1});
  system->runParameters->printMode = 0;
  SetRunType(0x4);
  Write(1, {2});
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(Results(), Bytes().i32(2).i32(1).f64s({0, 1}).f64s({1, 2}).str());
}

TEST_F(ResultsFile, NoStorageMakesNoFile) {
  Start(1, 0x8);
  system->runParameters->noResults = 1;
  Open();
  Write(0, {1});
  EXPECT_FALSE(std::filesystem::exists(circuit + ".results"));
  EXPECT_EQ(capture.out(), "");
}

// The option is that of the run: a reopening takes it again, both ways.
TEST_F(ResultsFile, EveryOpeningTakesTheNoResultsOption) {
  Start(1, 0x8);
  Open();
  Write(0, {1});
  std::filesystem::remove(circuit + ".results");
  system->runParameters->noResults = 1;
  Open();
  Write(1, {2});
  EXPECT_FALSE(std::filesystem::exists(circuit + ".results"));
  system->runParameters->noResults = 0;
  Open();
  Write(2, {3});
  EXPECT_EQ(Results(), Bytes().i32(1).i32(1).f64s({2, 3}).str());
}

TEST_F(ResultsFile, CannotCreateStops) {
  circuit = dir.File("missing/circ");
  Start(1, 0x8);
  EXPECT_EQ(RunGuarded("open", [&] { system->openResults(system, &start, system->states.data()); }), 1);
  EXPECT_EQ(capture.err(), "Cannot open results file '" + circuit + ".results'\n");
}

void EvaluateRaisingAtHalf(GlobalSystem* system, double* derivatives, double*, double t, int* flag) {
  EXPECT_EQ(IsOutputEvaluation(), 1);
  system->variables[0] = 10 * t;
  derivatives[0] = t;
  if (t == 0.5) *flag = 1;
}

TEST_F(ResultsFile, OutputAtTimeWritesOnlyWithoutADiscontinuity) {
  Start(1, 0x8);
  system->evaluate = &EvaluateRaisingAtHalf;
  Open();
  int flag = 0;
  system->outputAtTime(system, 0.25, system->states.data(), system->derivatives.data(), &flag);
  EXPECT_EQ(system->lastOutputTime, 0.25);
  EXPECT_EQ(GetLastOutputTime(), 0.25);
  EXPECT_EQ(IsOutputEvaluation(), 0);
  system->outputAtTime(system, 0.5, system->states.data(), system->derivatives.data(), &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(system->lastOutputTime, 0.25);
  EXPECT_EQ(Results(), Bytes().i32(1).i32(1).f64s({0.25, 2.5}).str());
  EXPECT_EQ(capture.out(), "Time = 0.25\n");
}

void ResidualAtTime(GlobalSystem* system, double t, double* unknowns, double* derivatives, double* residual,
                    int* flag) {
  EXPECT_EQ(IsOutputEvaluation(), 1);
  system->variables[0] = t + unknowns[1];
  residual[0] = residual[1] = 0;
}

TEST_F(ResultsFile, ImplicitSystemsEvaluateTheResidual) {
  system = InitGlobalSystem(1, 1, 2, 0);
  SetGlobalSystem(system);
  SetCircuitFileNames(system, circuit.c_str(), nullptr);
  SetRunType(0x8);
  system->residual = &ResidualAtTime;
  system->states = {0, 0.5};
  Open();
  int flag = 0;
  system->outputAtTime(system, 2, system->states.data(), system->derivatives.data(), &flag);
  EXPECT_EQ(Results(), Bytes().i32(1).i32(1).f64s({2, 2.5}).str());
  EXPECT_EQ(system->lastOutputTime, 2);
}

TEST_F(ResultsFile, OldIndexOutsideTheModelStops) {
  WriteTextFile(circuit + ".ssf", kSelectFirstAndLast);
  WriteTextFile(circuit + ".results", Bytes().i32(1).i32(-2).i32(0).i32(7).f64s({0, 1, 2}).f64s({0, 1, 2, 3}).str());
  Start(3, 0x9);
  EXPECT_EQ(RunGuarded("open", [&] { system->openResults(system, &start, system->states.data()); }), 1);
  EXPECT_EQ(capture.err(),
            "\nVariables to be saved are not the same as in the\nprevious run: cannot perform continuation run.\n");
  EXPECT_EQ(system->variables[0], 0);
}

// A later run continues the file: the record count carries on and the
// start time and the variables come from the final state in it.
class Continuation : public ResultsFile, public ::testing::WithParamInterface<bool> {};

TEST_P(Continuation, CarriesOnFromTheFinalState) {
  const bool select = GetParam();
  WriteEarlierRun(select);
  Start(3, 0x9);
  SetFinalTime(5);
  Open();
  EXPECT_EQ(start, 1);
  EXPECT_EQ(system->variables[0], 4);
  EXPECT_EQ(system->variables[1], 5);
  EXPECT_EQ(system->variables[2], 6);
  EXPECT_EQ(isconrun(), 1);
  EXPECT_EQ(Writer()->recordCount, 2);
  Write(2, {7, 8, 9});
  const std::string expected =
      select ? Bytes()
                   .i32(3)
                   .i32(-2)
                   .i32(0)
                   .i32(2)
                   .f64s({0, 1.5, 3})
                   .f64s({1, 4, 6})
                   .f64s({2, 7, 9})
                   .f64s({2, 7, 8, 9})
                   .str()
             : Bytes().i32(3).i32(3).f64s({0, 1.5, -2, 3}).f64s({1, 4, 5, 6}).f64s({2, 7, 8, 9}).str();
  EXPECT_EQ(Results(), expected);
  EXPECT_EQ(capture.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Selection, Continuation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Selected" : "AllSaved");
                         });

TEST_F(ResultsFile, ContinuationWithAnEmptyIntervalWarns) {
  WriteEarlierRun(false);
  Start(3, 0x9);
  SetFinalTime(1);
  Open();
  EXPECT_EQ(start, 1);
  EXPECT_EQ(capture.err(),
            "\nWarning: continuation run with empty time interval\nstart time = 1 s\nfinal time = 1 s\n");
}

TEST_F(ResultsFile, OldFinalValuesStartANewFile) {
  WriteEarlierRun(true);
  Start(3, 0xA);
  Open();
  EXPECT_EQ(start, 0);
  EXPECT_EQ(system->variables[0], 4);
  EXPECT_EQ(system->variables[1], 5);
  EXPECT_EQ(system->variables[2], 6);
  EXPECT_EQ(isusefinval(), 1);
  EXPECT_EQ(Results(), Bytes().i32(0).i32(-2).i32(0).i32(2).str());
}

TEST_F(ResultsFile, ContinuationWithoutAFileIsANormalRun) {
  Start(3, 0x9);
  Open();
  EXPECT_EQ(isconrun(), 0);
  EXPECT_EQ(Results(), Bytes().i32(0).i32(3).str());
  EXPECT_EQ(capture.all(), "");
}

struct Mismatch {
  const char* name;
  const char* ssf;  // null: no selection file in the second run
  unsigned runType;
  std::string err;
};

class OldFileMismatch : public ResultsFile, public ::testing::WithParamInterface<Mismatch> {};

TEST_P(OldFileMismatch, StopsAndLeavesTheVariables) {
  WriteEarlierRun(true);
  std::filesystem::remove(circuit + ".ssf");
  if (GetParam().ssf) WriteTextFile(circuit + ".ssf", GetParam().ssf);
  Start(3, GetParam().runType);
  SetVariables(system, {-1, -1, -1});
  EXPECT_EQ(RunGuarded("open", [&] { system->openResults(system, &start, system->states.data()); }), 1);
  EXPECT_EQ(capture.err(), GetParam().err);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(system->variables[0], -1);
  EXPECT_EQ(system->variables[2], -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldFileMismatch,
    ::testing::Values(
        Mismatch{"CountContinuation", nullptr, 0x9,
                 "\nNumber of variables to be saved has changed,\ncannot perform continuation run.\n"},
        Mismatch{"CountOldValues", "1\n0\n0\n", 0xA,
                 "\nNumber of variables to be saved has changed,\ncannot use old final values.\n"},
        Mismatch{
            "IndicesContinuation", "1\n1\n0\n", 0x9,
            "\nVariables to be saved are not the same as in the\nprevious run: cannot perform continuation run.\n"},
        Mismatch{"IndicesOldValues", "0\n1\n1\n", 0xA,
                 "\nVariables to be saved are not the same as in the\nprevious run: cannot use old final values.\n"}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

struct ShortFile {
  const char* name;
  std::string bytes;
};

class OldFileShort : public ResultsFile, public ::testing::WithParamInterface<ShortFile> {};

TEST_P(OldFileShort, ReportsAndRunsNormally) {
  WriteTextFile(circuit + ".results", GetParam().bytes);
  Start(3, 0x9);
  SetVariables(system, {-1, -1, -1});
  Open();
  EXPECT_EQ(capture.err(),
            "\nResults file '" + circuit + ".results' is incomplete,\ncannot perform continuation run.\n");
  EXPECT_EQ(start, 0);
  EXPECT_EQ(system->variables[0], -1);
  EXPECT_EQ(system->variables[1], -1);
  EXPECT_EQ(isconrun(), 0);
  EXPECT_EQ(Results(), Bytes().i32(0).i32(3).str());
}

INSTANTIATE_TEST_SUITE_P(Cases, OldFileShort,
                         ::testing::Values(
                             // Two records claimed, the second cut short.
                             ShortFile{"LastRecordCut", Bytes().i32(2).i32(3).f64s({0, 1, 2, 3}).f64s({1, 4, 5}).str()},
                             // A count far beyond the file must not be trusted.
                             ShortFile{"HugeCount", Bytes().i32(2000000000).i32(3).f64s({0, 1, 2, 3}).str()},
                             // A selection whose trailing full record is missing.
                             ShortFile{"NoTrailingRecord",
                                       Bytes().i32(1).i32(-3).i32(0).i32(1).i32(2).f64s({0, 1, 2, 3}).str()}),
                         [](const ::testing::TestParamInfo<ShortFile>& info) { return std::string(info.param.name); });

TEST_F(ResultsFile, ShortIndexListIsReported) {
  WriteTextFile(circuit + ".ssf", kSelectFirstAndLast);
  WriteTextFile(circuit + ".results", Bytes().i32(1).i32(-2).i32(0).str());
  Start(3, 0x9);
  Open();
  EXPECT_EQ(capture.err(),
            "\nResults file '" + circuit + ".results' is incomplete,\ncannot perform continuation run.\n");
  EXPECT_EQ(isconrun(), 0);
}

TEST_F(ResultsFile, EmptyOldFileStops) {
  WriteTextFile(circuit + ".results", Bytes().i32(0).i32(3).str());
  Start(3, 0x9);
  EXPECT_EQ(RunGuarded("open", [&] { system->openResults(system, &start, system->states.data()); }), 1);
  EXPECT_EQ(capture.err(), "\nNumber of variables to be saved has changed,\ncannot perform continuation run.\n");
}

TEST_F(ResultsFile, ReopenStartsAgain) {
  Start(2, 0x8);
  Open();
  Write(0, {1, 2});
  system->slaveAppend(system, 5);
  Open();
  EXPECT_EQ(Writer()->recordCount, 0);
  EXPECT_EQ(Writer()->slaveUsed, 0);
  Write(1, {3, 4});
  EXPECT_EQ(Results(), Bytes().i32(1).i32(2).f64s({1, 3, 4}).str());
}

}  // namespace
