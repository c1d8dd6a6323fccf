#include "runtime/getsendnum.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pipe.h"
#include "platform/tempdir.h"
#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/registry.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/slave.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

const char* const kSlaveEnv[] = {"KIV_TEST_SLAVE_MODE",  "KIV_TEST_SLAVE_FILEIND", "KIV_TEST_SLAVE_COUNTS",
                                 "KIV_TEST_SLAVE_STEPS", "KIV_TEST_SLAVE_END",     "KIV_TEST_SLAVE_ARGS",
                                 "KIV_TEST_SLAVE_FDS",   "KIV_TEST_SLAVE_PRINT",   "KIV_TEST_SLAVE_BIN"};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsDecimal(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The process id from the first "Child is %d" line.
pid_t ChildIn(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("Child is ([0-9]+)"))) return -1;
  return static_cast<pid_t>(std::stoi(m[1]));
}

// The descriptors this process has open.
int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir)) ++count;
  closedir(dir);
  return count;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool Reaped(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A run of circuit "c1" in a scratch working directory whose slaves
// directory holds the test slave as "pump_.exe".
class SlaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSlaveEnv) unsetenv(name);
    char* dir = MakeTempDirectory("kiv_slave_");
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    std::free(dir);
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("c1.slaves_dir", 0700), 0);
    ASSERT_EQ(symlink(KIV_TEST_SLAVE, kPath), 0);
    system_ = InitGlobalSystem(0, 0, 0, 0);
    SetGlobalSystem(system_);
    SetRunType(0x8);
    SetCircuitFileNames(system_, "c1", nullptr);
    capture_.clear();
  }
  void TearDown() override {
    EndTestRun(system_);
    // The master's pipe ends went with the end of the run.
    for (const char* name : kSlaveEnv) unsetenv(name);
    EXPECT_EQ(chdir(previous_), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void EndRun() {
    KivcallAtEnd(0);
    FreeAtEndRecord();
  }

  int Start(const char* executable = "lib/pump", int nReal = 3, int nInt = 2, int nIn = 3, int nOut = 2) {
    return RunGuarded("test", [&] {
      StartSlave("pump", &kInstance, executable, &pipes_, nReal, kReals, nInt, kInts, nIn, nOut, "c1");
    });
  }
  int StartWithFileind(const char* executable) {
    return RunGuarded("test", [&] {
      StartSlaveWithFileind("pump", &kInstance, executable, &pipes_, 3, kReals, 2, kInts, 3, 2);
    });
  }
  static void SetCallFlag(int flag) { SetDisconFlags(&flag); }

  static constexpr const char* kPath = "c1.slaves_dir/pump_.exe";
  static constexpr int kInstance = 1;
  static constexpr double kReals[3] = {1.5, -2, 0.25};
  static constexpr int kInts[2] = {4, -7};
  std::string dir_;
  char previous_[4096] = {};
  GlobalSystem* system_ = nullptr;
  SlavePipes pipes_{-1, -1, -1, -1};
  CapturedOutput capture_;
};

// 100 exchanges of 3 inputs and 2 outputs, with and without parameters,
// with a slave that writes at once and one that writes byte by byte with
// pauses. Every tenth evaluation is a check; there an input above 50 makes
// the slave's answer turn the merged flag hard.
TEST_F(SlaveTest, ExchangesWithARealSlave) {
  struct Case {
    const char* mode;
    bool parameters;
  };
  const Case cases[] = {{"exchange", true}, {"exchange", false}, {"slow", true}, {"slow", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.parameters ? " with parameters" : " without"));
    setenv("KIV_TEST_SLAVE_MODE", c.mode, 1);
    setenv("KIV_TEST_SLAVE_COUNTS", c.parameters ? "3,2,3,2" : "0,0,3,2", 1);
    setenv("KIV_TEST_SLAVE_ARGS", "args.txt", 1);
    capture_.clear();
    ASSERT_EQ(Start("lib/pump", c.parameters ? 3 : 0, c.parameters ? 2 : 0), 0) << capture_.err();
    EXPECT_EQ(pipes_.toSlaveRead, -1) << "the slave's ends are closed once it runs";
    EXPECT_EQ(pipes_.fromSlaveWrite, -1);
    const pid_t pid = ChildIn(capture_.err());
    EXPECT_EQ(capture_.err(), "Child is " + std::to_string(pid) + ".\n");
    const std::vector<std::string> args = Lines(ReadText("args.txt"));
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], kPath);
    EXPECT_EQ(args[1], "c1");
    EXPECT_TRUE(IsDecimal(args[2]) && IsDecimal(args[3])) << args[2] << " " << args[3];

    const double realSum = c.parameters ? 1.5 - 2 + 0.25 : 0;
    const int intSum = c.parameters ? 4 - 7 : 0;
    for (int i = 0; i < 100; ++i) {
      const int flag = i % 10 == 9 ? 2 : 1;
      SetCallFlag(flag);
      const double inputs[3] = {static_cast<double>(i), 0.5 * i, 3};
      double outputs[2] = {0, 0};
      ASSERT_EQ(RunGuarded("test", [&] {
                  ExchangeWithSlave("pump", &kInstance, &pipes_, 3, inputs, 2, outputs, &flag);
                }),
                0)
          << capture_.err();
      EXPECT_EQ(outputs[0], i + 2 * (0.5 * i) - 3 + realSum) << i;
      EXPECT_EQ(outputs[1], i * (0.5 * i) + intSum) << i;
      EXPECT_EQ(GetDisconFlag(), flag == 2 && i > 50 ? 3 : flag) << i;
    }
    CloseDescriptor(&pipes_.toSlaveWrite);
    CloseDescriptor(&pipes_.fromSlaveRead);
    EndRun();
    EXPECT_TRUE(Reaped(pid)) << "no child is left after the end";
  }
}

// A host may run without a standard input stream: the pipe end that takes
// its number must still reach the slave, under a number above the standard
// streams.
TEST_F(SlaveTest, AClosedStandardInputDoesNotLoseAPipe) {
  struct stat input {};
  ASSERT_EQ(fstat(0, &input), 0);
  const int saved = fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(close(0), 0);
  setenv("KIV_TEST_SLAVE_STEPS", "1", 1);
  setenv("KIV_TEST_SLAVE_ARGS", "args.txt", 1);
  const int started = Start();
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  ASSERT_EQ(started, 0) << capture_.err();
  const std::vector<std::string> args = Lines(ReadText("args.txt"));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_GT(std::stoi(args[2]), 2);
  EXPECT_GT(std::stoi(args[3]), 2);
  EXPECT_GT(pipes_.toSlaveWrite, 2);
  EXPECT_GT(pipes_.fromSlaveRead, 2);
  const double inputs[3] = {2, 3, 4};
  double outputs[2] = {};
  const int flag = 1;
  ASSERT_EQ(RunGuarded("test", [&] { ExchangeWithSlave("pump", &kInstance, &pipes_, 3, inputs, 2, outputs, &flag); }),
            0)
      << capture_.err();
  EXPECT_EQ(outputs[0], 2 + 6 - 4 + (1.5 - 2 + 0.25));
  EXPECT_EQ(outputs[1], 6 + (4 - 7));
  // The host opened its input again under 0: the end of the run closes
  // what is ours only (the slave's process descriptor was once given 0 too,
  // and closing it at the end took the input of every later run).
  EndRun();
  struct stat after {};
  ASSERT_EQ(fstat(0, &after), 0);
  EXPECT_EQ(after.st_dev, input.st_dev);
  EXPECT_EQ(after.st_ino, input.st_ino);
}

// The slave reports 3 outputs where the master has 2.
TEST_F(SlaveTest, ACountThatDiffersStopsTheStart) {
  setenv("KIV_TEST_SLAVE_COUNTS", "3,2,3,3", 1);
  EXPECT_EQ(Start(), 1);
  const pid_t pid = ChildIn(capture_.err());
  EXPECT_EQ(capture_.err(), "Child is " + std::to_string(pid) +
                                ".\npump instance 1 number of outputs is wrong\nFatal\n"
                                "Executable c1.slaves_dir/pump_.exe expects 3.\npump instance 1 expects 2\n\n");
  EndRun();
  EXPECT_TRUE(Reaped(pid));
}

// A slave that ends after the handshake: the read meets the end of the
// pipe and the write a pipe without reader; both stop at the guard, and
// this process, its signal mask and its pending signals are as before.
TEST_F(SlaveTest, ADeadSlaveStopsTheRunWithoutHangingOrSignals) {
  setenv("KIV_TEST_SLAVE_MODE", "die", 1);
  ASSERT_EQ(Start(), 0);
  const pid_t pid = ChildIn(capture_.err());
  capture_.clear();
  double outputs[2];
  EXPECT_EQ(RunGuarded("test", [&] { ReceiveSlaveOutputs("pump", &kInstance, &pipes_, 2, outputs); }), 1);
  EXPECT_EQ(capture_.err(), "pump instance 1 cannot read output from pipe\n");
  capture_.clear();
  const double inputs[3] = {1, 2, 3};
  const int flag = 1;
  EXPECT_EQ(RunGuarded("test", [&] { SendSlaveInputs("pump", &kInstance, &pipes_, 3, inputs, &flag); }), 1);
  EXPECT_EQ(capture_.err(), "pump instance 1 cannot write inputs to pipe\n");
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EndRun();
  EXPECT_TRUE(Reaped(pid));
}

// A host runs the model again and again in one process: every run that
// started a slave ends with its child reaped and the master's pipe ends
// closed, whichever way the descriptors were passed.
TEST_F(SlaveTest, AHundredRunsLeaveNoDescriptorAndNoChild) {
  setenv("KIV_TEST_SLAVE_STEPS", "0", 1);
  struct Way {
    bool fileind;
    int runs;  // fewer through KIVfileind: only the passing of the numbers differs
  };
  for (const Way way : {Way{false, 100}, Way{true, 25}}) {
    const bool fileind = way.fileind;
    SCOPED_TRACE(fileind ? "through KIVfileind" : "on the command line");
    if (fileind) setenv("KIV_TEST_SLAVE_FILEIND", "1", 1);
    const int before = OpenDescriptorCount();
    ASSERT_GT(before, 0);
    for (int run = 0; run < way.runs; ++run) {
      capture_.clear();
      ASSERT_EQ(fileind ? StartWithFileind(KIV_TEST_SLAVE) : Start(), 0) << capture_.err();
      const pid_t pid = ChildIn(capture_.err());
      ASSERT_GT(pid, 0);
      EndRun();
      ASSERT_TRUE(Reaped(pid)) << "run " << run;
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

// A submodel that closed its pipe ends itself: the numbers may belong to
// other files by the end of the run, and those stay open.
TEST_F(SlaveTest, TheEndOfTheRunClosesNoDescriptorThatIsNoLongerThePipe) {
  setenv("KIV_TEST_SLAVE_STEPS", "0", 1);
  ASSERT_EQ(Start(), 0) << capture_.err();
  const pid_t pid = ChildIn(capture_.err());
  const int numbers[2] = {pipes_.toSlaveWrite, pipes_.fromSlaveRead};
  int fresh[2];
  ASSERT_EQ(OpenPipe(fresh), 0);
  CloseDescriptor(&pipes_.toSlaveWrite);
  CloseDescriptor(&pipes_.fromSlaveRead);
  // Another pipe under the freed numbers.
  int others[2];
  for (int i = 0; i < 2; ++i) {
    others[i] = dup2(fresh[i], numbers[i]);
    ASSERT_EQ(others[i], numbers[i]);
    close(fresh[i]);
  }
  EndRun();
  EXPECT_TRUE(Reaped(pid));
  EXPECT_TRUE(IsOpen(others[0]));
  EXPECT_TRUE(IsOpen(others[1]));
  close(others[0]);
  close(others[1]);
}

TEST_F(SlaveTest, MissingAndNotExecutableFiles) {
  ASSERT_EQ(unlink(kPath), 0);
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(capture_.err(),
            "\n\npump instance 1\nExecutable file c1.slaves_dir/pump_.exe does not exist.\nFatal.\n\n");
  std::ofstream(kPath) << "not a program\n";
  ASSERT_EQ(chmod(kPath, 0644), 0);
  capture_.clear();
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(capture_.err(),
            "\n\npump instance 1\nSpecified file is not executable or has invalid executable-file format\n"
            "Can't start c1.slaves_dir/pump_.exe\n\n");
  EXPECT_EQ(pipes_.toSlaveRead, -1) << "a failed start keeps no pipe";
  EXPECT_EQ(pipes_.toSlaveWrite, -1);
  EXPECT_EQ(pipes_.fromSlaveRead, -1);
  EXPECT_EQ(pipes_.fromSlaveWrite, -1);
}

TEST_F(SlaveTest, BatchRunsPassTheirSuffix) {
  SetCircuitFileNames(system_, "c1", "");
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(capture_.err(), "Batch run has invalid extension. \n");

  SetCircuitFileNames(system_, "c1", "7");
  setenv("KIV_TEST_SLAVE_STEPS", "0", 1);
  setenv("KIV_TEST_SLAVE_ARGS", "args.txt", 1);
  capture_.clear();
  ASSERT_EQ(Start(), 0) << capture_.err();
  const std::vector<std::string> args = Lines(ReadText("args.txt"));
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], "-batch");
  EXPECT_EQ(args[5], "7");
}

// The descriptors go through KIVfileind, created 0600 and removed at the
// end; the executable's name may start with an environment variable.
TEST_F(SlaveTest, DescriptorsThroughTheFileindFile) {
  setenv("KIV_TEST_SLAVE_FILEIND", "1", 1);
  setenv("KIV_TEST_SLAVE_BIN", KIV_TEST_SLAVE, 1);
  setenv("KIV_TEST_SLAVE_ARGS", "args.txt", 1);
  setenv("KIV_TEST_SLAVE_STEPS", "1", 1);
  ASSERT_EQ(StartWithFileind("$KIV_TEST_SLAVE_BIN"), 0) << capture_.err();
  const pid_t pid = ChildIn(capture_.err());
  EXPECT_EQ(capture_.err(), "Child is " + std::to_string(pid) + "\n");
  EXPECT_EQ(Lines(ReadText("args.txt")), std::vector<std::string>{KIV_TEST_SLAVE}) << "no arguments";
  struct stat status;
  ASSERT_EQ(lstat(kFileindName, &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::vector<std::string> numbers = Lines(ReadText(kFileindName));
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_TRUE(IsDecimal(numbers[0]) && IsDecimal(numbers[1]));
  const double inputs[3] = {2, 3, 4};
  double outputs[2] = {};
  const int flag = 1;
  ASSERT_EQ(RunGuarded("test", [&] { ExchangeWithSlave("pump", &kInstance, &pipes_, 3, inputs, 2, outputs, &flag); }),
            0);
  EXPECT_EQ(outputs[0], 2 + 6 - 4 + (1.5 - 2 + 0.25));
  EXPECT_EQ(outputs[1], 6 + (4 - 7));
  EndRun();
  EXPECT_NE(access(kFileindName, F_OK), 0) << "removed at the end";
  EXPECT_TRUE(Reaped(pid));
}

// A symbolic link planted under the name is refused, and what it points to
// is neither created nor written.
TEST_F(SlaveTest, APlantedLinkIsRefused) {
  ASSERT_EQ(symlink("target", kFileindName), 0);
  EXPECT_EQ(StartWithFileind(KIV_TEST_SLAVE), 1);
  EXPECT_EQ(capture_.err(), "\n\npump instance 1\nCannot open file KIVFileint.\nFatal.\n\n");
  EXPECT_NE(access("target", F_OK), 0);
  EndRun();
  struct stat status;
  EXPECT_EQ(lstat(kFileindName, &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "not ours to remove";
}

// A hard link planted under the name leads to a file that is not the
// pipe-number file: it is refused and that file is left as it was.
TEST_F(SlaveTest, APlantedHardLinkIsRefused) {
  std::ofstream("precious") << "keep me\n";
  ASSERT_EQ(link("precious", kFileindName), 0);
  EXPECT_EQ(StartWithFileind(KIV_TEST_SLAVE), 1);
  EXPECT_EQ(capture_.err(), "\n\npump instance 1\nCannot open file KIVFileint.\nFatal.\n\n");
  EXPECT_EQ(ReadText("precious"), "keep me\n");
  EndRun();
  EXPECT_EQ(access(kFileindName, F_OK), 0) << "not ours to remove";
}

// A KIVfileind this run did not create stays after the end: untouched by a
// start that does not use it, and not removed after one that wrote it.
TEST_F(SlaveTest, AnOlderFileindIsLeftAlone) {
  std::ofstream(kFileindName) << "old\n";
  setenv("KIV_TEST_SLAVE_STEPS", "0", 1);
  ASSERT_EQ(Start(), 0) << capture_.err();
  EndRun();
  EXPECT_EQ(ReadText(kFileindName), "old\n");

  setenv("KIV_TEST_SLAVE_FILEIND", "1", 1);
  ASSERT_EQ(StartWithFileind(KIV_TEST_SLAVE), 0) << capture_.err();
  EndRun();
  EXPECT_EQ(access(kFileindName, F_OK), 0);

  // One that was replaced after this run created it is not removed either.
  ASSERT_EQ(unlink(kFileindName), 0);
  ASSERT_EQ(StartWithFileind(KIV_TEST_SLAVE), 0) << capture_.err();
  std::ofstream("replacement") << "someone else's\n";
  ASSERT_EQ(rename("replacement", kFileindName), 0);
  EndRun();
  EXPECT_EQ(ReadText(kFileindName), "someone else's\n");
}

// The host's reader gets the read ends of the slave's error and output
// streams; this process's descriptors 1 and 2 stay what they were.
std::vector<std::pair<int, int>> g_readers;
void Reader(int fd, int stream) { g_readers.emplace_back(fd, stream); }

TEST_F(SlaveTest, OutputCaptureGoesToTheHostsReader) {
  g_readers.clear();
  AddSystemNode(system_, kSlaveOutputReaderName, 0, reinterpret_cast<void*>(&Reader));
  struct stat out1, err1, out2, err2;
  ASSERT_EQ(fstat(1, &out1), 0);
  ASSERT_EQ(fstat(2, &err1), 0);
  setenv("KIV_TEST_SLAVE_PRINT", "1", 1);
  setenv("KIV_TEST_SLAVE_STEPS", "0", 1);
  ASSERT_EQ(Start(), 0) << capture_.err();
  ASSERT_EQ(fstat(1, &out2), 0);
  ASSERT_EQ(fstat(2, &err2), 0);
  EXPECT_TRUE(out1.st_ino == out2.st_ino && out1.st_dev == out2.st_dev);
  EXPECT_TRUE(err1.st_ino == err2.st_ino && err1.st_dev == err2.st_dev);
  ASSERT_EQ(g_readers.size(), 2u);
  EXPECT_EQ(g_readers[0].second, 2) << "the error stream first";
  EXPECT_EQ(g_readers[1].second, 1);
  for (auto [fd, stream] : g_readers) {
    char line[14] = {};
    EXPECT_TRUE(ReadAll(fd, line, 13));
    EXPECT_STREQ(line, stream == 1 ? "slave stdout\n" : "slave stderr\n");
    EXPECT_FALSE(ReadAll(fd, line, 1)) << "end of file once the slave has ended";
    close(fd);
  }
}

TEST_F(SlaveTest, RunningAProgramToItsEnd) {
  setenv("KIV_TEST_SLAVE_MODE", "run", 1);
  setenv("KIV_TEST_SLAVE_ARGS", "args.txt", 1);
  setenv("KIV_TEST_SLAVE_BIN", KIV_TEST_SLAVE, 1);
  std::ofstream(kFileindName) << "old\n";
  // Checked, named through an environment variable, its name alone.
  ASSERT_EQ(RunGuarded("test", [&] { RunProgramChecked("pump", &kInstance, "$KIV_TEST_SLAVE_BIN", nullptr); }), 0);
  EXPECT_EQ(ReadText("args.txt"), std::string(KIV_TEST_SLAVE) + "\n");
  const pid_t first = ChildIn(capture_.err());
  EXPECT_EQ(capture_.err(), "Child is " + std::to_string(first) + "\n");
  EXPECT_TRUE(Reaped(first)) << "waited for";
  // Searched in PATH, with an argument vector passed as it is.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", std::filesystem::path(KIV_TEST_SLAVE).parent_path().c_str(), 1);
  std::string name = std::filesystem::path(KIV_TEST_SLAVE).filename(), word = "a b;c";
  char* argv[] = {&name[0], &word[0], nullptr};
  const int searched = RunGuarded("test", [&] { RunProgramSearch("pump", &kInstance, name.c_str(), argv); });
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(searched, 0);
  EXPECT_EQ(ReadText("args.txt"), name + "\na b;c\n");

  capture_.clear();
  EXPECT_EQ(RunGuarded("test", [&] { RunProgramChecked("pump", &kInstance, "absent", nullptr); }), 1);
  EXPECT_EQ(capture_.err(), "\n\npump instance 1\nFile 'absent' does not exist or is not an executable.\nFatal.\n\n");
  capture_.clear();
  EXPECT_EQ(RunGuarded("test", [&] { RunProgramSearch("pump", &kInstance, "kiv-no-such-program", nullptr); }), 1);
  EXPECT_EQ(capture_.err(), "\n\npump instance 1\nFile or path is not found\nCan't start kiv-no-such-program\n\n");
  EndRun();
  EXPECT_EQ(ReadText(kFileindName), "old\n") << "not created by this run";
}

// Raw values in the machine's layout, written into pipes of our own.
class SlaveWireTest : public SlaveTest {
 protected:
  void SetUp() override {
    SlaveTest::SetUp();
    int to[2], from[2];
    ASSERT_EQ(OpenPipe(to), 0);
    ASSERT_EQ(OpenPipe(from), 0);
    wire_ = SlavePipes{to[0], to[1], from[0], from[1]};
  }
  void TearDown() override {
    CloseDescriptor(&wire_.toSlaveRead);
    CloseDescriptor(&wire_.toSlaveWrite);
    CloseDescriptor(&wire_.fromSlaveRead);
    CloseDescriptor(&wire_.fromSlaveWrite);
    // The handshake made this process a slave for good; the other cases
    // run as the master they are.
    SetSlaveProcess(0);
    SlaveTest::TearDown();
  }
  template <class T>
  void Put(int fd, T value) {
    ASSERT_TRUE(WriteAll(fd, &value, sizeof value));
  }
  template <class T>
  T Take(int fd) {
    T value{};
    EXPECT_TRUE(ReadAll(fd, &value, sizeof value));
    return value;
  }
  SlavePipes wire_{-1, -1, -1, -1};
};

TEST_F(SlaveWireTest, StepInputsAndFlagAsRawValues) {
  const double inputs[2] = {0.1, -3e300};
  const int flag = 2;
  ASSERT_EQ(RunGuarded("test", [&] { SendSlaveStep("pump", &kInstance, &wire_, 2, inputs, &flag); }), 0);
  unsigned char bytes[4 + 16 + 4];
  ASSERT_TRUE(ReadAll(wire_.toSlaveRead, bytes, sizeof bytes));
  int one, sentFlag;
  double sent[2];
  std::memcpy(&one, bytes, 4);
  std::memcpy(sent, bytes + 4, 16);
  std::memcpy(&sentFlag, bytes + 20, 4);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(sent[0], 0.1);
  EXPECT_EQ(sent[1], -3e300);
  EXPECT_EQ(sentFlag, 2);
  EXPECT_EQ(bytes[0], 1) << "little-endian";
}

TEST_F(SlaveWireTest, StatusBeforeTheOutputs) {
  SetCallFlag(2);
  Put(wire_.fromSlaveWrite, 1);
  Put(wire_.fromSlaveWrite, 4.5);
  Put(wire_.fromSlaveWrite, 1);
  double out = 0;
  ASSERT_EQ(RunGuarded("test", [&] { ReceiveSlaveStatusAndOutputs("pump", &kInstance, &wire_, 1, &out); }), 0);
  EXPECT_EQ(out, 4.5);
  EXPECT_EQ(GetDisconFlag(), 3);

  Put(wire_.fromSlaveWrite, 0);
  EXPECT_EQ(RunGuarded("test", [&] { ReceiveSlaveStatusAndOutputs("pump", &kInstance, &wire_, 1, &out); }), 1);
  EXPECT_EQ(capture_.err(), "Slave associated with pump instance 1 has stopped running.\n");
  EXPECT_EQ(capture_.out(), "Slave associated with pump instance 1 has stopped running.\n");
}

TEST_F(SlaveWireTest, EndOfRunStatus) {
  struct Case {
    std::vector<int> status;  // 1 is followed by one output 7.5 and the answer 0
    std::string out, err;
  };
  const std::string stopped =
      "ProcessSlaveAtEnd: Slave associated with pump instance 1 has stopped running.\n"
      "A continuation run might not be possible.\n";
  const Case cases[] = {
      {{2}, "", ""},
      {{1, 1}, "", ""},
      {{1, 0}, "ProcessSlaveAtEnd: Slave did not terminate successfully.\n", ""},
      {{0}, "", stopped},
      {{5}, "", ""},
      {{}, "", stopped},  // nothing comes: the slave has stopped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.empty() ? -1 : c.status[0]);
    if (c.status.empty()) CloseDescriptor(&wire_.fromSlaveWrite);
    if (!c.status.empty()) Put(wire_.fromSlaveWrite, c.status[0]);
    if (c.status.size() > 1) {
      Put(wire_.fromSlaveWrite, 7.5);
      Put(wire_.fromSlaveWrite, 0);
      Put(wire_.fromSlaveWrite, c.status[1]);
    }
    capture_.clear();
    double out = 0;
    ASSERT_EQ(RunGuarded("test", [&] { ProcessSlaveAtEnd("pump", &kInstance, &wire_, 1, &out); }), 0);
    EXPECT_EQ(capture_.out(), c.out);
    EXPECT_EQ(capture_.err(), c.err);
    if (c.status.size() > 1) {
      EXPECT_EQ(out, 7.5);
    }
  }
}

TEST_F(SlaveWireTest, ShortTransfersAreFatal) {
  CloseDescriptor(&wire_.fromSlaveWrite);
  CloseDescriptor(&wire_.toSlaveRead);
  const int count = 2;
  double reals[2] = {1, 2};
  int ints[2] = {1, 2};
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const int readFd = wire_.fromSlaveRead, writeFd = wire_.toSlaveWrite;
  const Case cases[] = {
      {[&] { PipeReadReals(&readFd, &count, reals); }, "\n\nCannot read real numbers from pipe.\nFatal.\n"},
      {[&] { PipeWriteReals(&writeFd, &count, reals); }, "\n\nCannot write real numbers to pipe.\nFatal.\n"},
      {[&] { PipeReadInts(&readFd, &count, ints); }, "\n\nCannot read integer numbers from pipe.\nFatal.\n"},
      {[&] { PipeWriteInts(&writeFd, &count, ints); }, "\n\nCannot write integer numbers to pipe.\nFatal.\n"},
  };
  for (const Case& c : cases) {
    capture_.clear();
    EXPECT_EQ(RunGuarded("test", c.call), 1);
    EXPECT_EQ(capture_.err(), c.message);
  }
}

// The slave side of the handshake and of an exchange, over our pipes: the
// answer is 1 only for a change signalled in the master's check evaluation.
TEST_F(SlaveWireTest, SlaveSideOfTheProtocol) {
  SetSlaveProcess(0);
  Put(wire_.toSlaveWrite, 2.5);
  Put(wire_.toSlaveWrite, 9);
  int fds[2] = {wire_.toSlaveRead, wire_.fromSlaveWrite};
  int nReal = 1, nInt = 1, nIn = 1, nOut = 1;
  double real = 0;
  int integer = 0;
  ASSERT_EQ(RunGuarded("test", [&] { SlaveHandshake(fds, &nReal, &real, &nInt, &integer, &nIn, &nOut); }), 0);
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(integer, 9);
  for (int expected : {1, 1, 1, 1, 1}) EXPECT_EQ(Take<int>(wire_.fromSlaveRead), expected);
  EXPECT_EQ(IsSlaveProcess(), 1);

  struct Case {
    int flag;
    int changed;
    int answer;
  };
  const Case cases[] = {{2, 1, 1}, {2, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const Case& c : cases) {
    Put(wire_.toSlaveWrite, 0.75);
    Put(wire_.toSlaveWrite, c.flag);
    double in = 0, out = 1.25;
    int flag = -1;
    ASSERT_EQ(RunGuarded("test", [&] {
                SlaveReceiveInputs(&fds[0], &nIn, &in, &flag);
                SlaveSignalChange(&c.changed);
                SlaveSendOutputs(&fds[1], &nOut, &out);
              }),
              0);
    EXPECT_EQ(in, 0.75);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(Take<double>(wire_.fromSlaveRead), 1.25);
    EXPECT_EQ(Take<int>(wire_.fromSlaveRead), c.answer) << c.flag << " " << c.changed;
  }
}

TEST_F(SlaveTest, SlaveReadsThePipeNumbers) {
  struct Case {
    const char* text;  // none: no file
    const char* err;
    int fds[2];
  };
  const Case cases[] = {
      {"7\n9\n", "", {7, 9}},
      {"5\n", "\n\nCannot read file numbers from KIVfilind\nFatal\n\n", {-1, -1}},
      {"x\n", "\n\nCannot read file numbers from KIVfilind\nFatal\n\n", {-1, -1}},
      {nullptr, "\n\nCannot open file KIVfilind\nFatal\n\n", {-1, -1}},
  };
  for (const Case& c : cases) {
    unlink(kFileindName);
    if (c.text) std::ofstream(kFileindName) << c.text;
    capture_.clear();
    int fds[2] = {-1, -1};
    EXPECT_EQ(RunGuarded("test", [&] { SlaveReadPipeNumbers(fds); }), c.err[0] ? 1 : 0) << c.err;
    EXPECT_EQ(capture_.err(), c.err);
    EXPECT_EQ(fds[0], c.fds[0]);
    EXPECT_EQ(fds[1], c.fds[1]);
  }
}

}  // namespace
