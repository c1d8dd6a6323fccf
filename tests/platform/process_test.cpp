#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pipe.h"
#include "platform/tempdir.h"

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = MakeTempDirectory("kiv_process_");
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    std::free(dir);
  }
  void TearDown() override {
    for (const char* name : {"KIV_TEST_SLAVE_MODE", "KIV_TEST_SLAVE_FDS", "KIV_TEST_SLAVE_ARGS", "KIV_TEST_SLAVE_PRINT"})
      unsetenv(name);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }
  // Starts argv; the errno of the start, the child reaped when it started.
  static int Run(std::vector<std::string> args, bool search = false, int* status = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ProcessStart start;
    start.program = argv[0];
    start.argv = argv.data();
    start.searchPath = search;
    ChildProcess child;
    const int r = StartProcess(start, &child);
    if (r != 0) return r;
    EXPECT_EQ(WaitProcess(&child, status), 0);
    EXPECT_EQ(CloseProcess(&child), 0);
    return 0;
  }
  std::string dir_;
};

// The child has its standard streams and the descriptors it was given,
// under their numbers, and nothing else: neither our close-on-exec pipes
// nor a descriptor of ours that would be inherited.
TEST_F(ProcessTest, TheChildHasExactlyTheGivenDescriptors) {
  int a[2], b[2];
  ASSERT_EQ(OpenPipe(a), 0);
  ASSERT_EQ(OpenPipe(b), 0);
  const int inheritable = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(inheritable, 0);
  setenv("KIV_TEST_SLAVE_MODE", "run", 1);
  setenv("KIV_TEST_SLAVE_FDS", File("fds").c_str(), 1);
  std::string program = KIV_TEST_SLAVE;
  char* argv[] = {&program[0], nullptr};
  const int passed[] = {a[0], b[1]};
  ProcessStart start;
  start.program = program.c_str();
  start.argv = argv;
  start.passed = passed;
  start.passedCount = 2;
  ChildProcess child;
  ASSERT_EQ(StartProcess(start, &child), 0);
  EXPECT_GT(child.pid, 0);
  EXPECT_GE(child.pidfd, 0) << "this kernel has pidfds";
  int status = -1;
  EXPECT_EQ(WaitProcess(&child, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CloseProcess(&child), 0);
  std::set<int> seen;
  std::istringstream lines(Read(File("fds")));
  for (int fd; lines >> fd;) seen.insert(fd);
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, a[0], b[1]}));
  EXPECT_TRUE(fcntl(a[0], F_GETFD) & FD_CLOEXEC) << "ours stay close-on-exec";
  for (int fd : {a[0], a[1], b[0], b[1], inheritable}) close(fd);
}

TEST_F(ProcessTest, ExitStatusOfTheChild) {
  // Without its pipe arguments the test slave ends with status 2.
  int status = -1;
  EXPECT_EQ(Run({KIV_TEST_SLAVE}, false, &status), 0);
  EXPECT_EQ(status, 2);
}

// A start that cannot run the program says why, and leaves no child. A
// file without the magic of an executable is refused, not handed to a shell.
TEST_F(ProcessTest, FailedStartsGiveTheirErrno) {
  Write(File("plain"), "#!/bin/sh\ntouch " + File("ran") + "\n", 0644);
  Write(File("script"), "touch " + File("ran") + "\n", 0755);
  struct Case {
    std::string program;
    bool search;
    int error;
  };
  const Case cases[] = {
      {File("absent"), false, ENOENT},
      {File("plain"), false, EACCES},
      {File("script"), false, ENOEXEC},
      {File("script"), true, ENOEXEC},
      {"kiv-no-such-program-anywhere", true, ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({c.program}, c.search), c.error) << c.program;
  }
  EXPECT_FALSE(std::filesystem::exists(File("ran"))) << "nothing ran the script";
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, SearchingThePath) {
  setenv("KIV_TEST_SLAVE_MODE", "run", 1);
  setenv("KIV_TEST_SLAVE_ARGS", File("args").c_str(), 1);
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string dir = std::filesystem::path(KIV_TEST_SLAVE).parent_path();
  const std::string name = std::filesystem::path(KIV_TEST_SLAVE).filename();
  setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  EXPECT_EQ(Run({name, "one", "two words"}, true), 0);
  EXPECT_EQ(Read(File("args")), name + "\none\ntwo words\n") << "the arguments as given, no shell between";
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(Run({name}, false), ENOENT) << "without the search the name is a path";
  EXPECT_EQ(chdir(previous), 0);
  setenv("PATH", saved.c_str(), 1);
}

// A running child is killed and reaped: no zombie is left, and a second
// termination or a child that ended already is no error.
TEST_F(ProcessTest, TerminationKillsAndReaps) {
  std::string sleep = "sleep", seconds = "30";
  char* argv[] = {&sleep[0], &seconds[0], nullptr};
  ProcessStart start;
  start.program = "sleep";
  start.argv = argv;
  start.searchPath = true;
  ChildProcess child;
  ASSERT_EQ(StartProcess(start, &child), 0);
  const pid_t pid = child.pid;
  EXPECT_EQ(TerminateProcess(&child), 0);
  EXPECT_EQ(child.pid, -1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1) << "reaped";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(TerminateProcess(&child), 0);
  EXPECT_EQ(CloseProcess(&child), 0);
  EXPECT_EQ(child.pidfd, -1);

  // Ended on its own and reaped by someone else before the termination.
  setenv("KIV_TEST_SLAVE_MODE", "run", 1);
  std::string program = KIV_TEST_SLAVE;
  char* runArgv[] = {&program[0], nullptr};
  start.program = program.c_str();
  start.argv = runArgv;
  start.searchPath = false;
  ASSERT_EQ(StartProcess(start, &child), 0);
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_EQ(TerminateProcess(&child), 0);
  EXPECT_EQ(CloseProcess(&child), 0);
}

// The child's output streams go where it is told, through the start
// itself: this process's descriptors 1 and 2 are never touched.
TEST_F(ProcessTest, OutputStreamsOfTheChildOnly) {
  struct stat out1, err1, out2, err2;
  ASSERT_EQ(fstat(1, &out1), 0);
  ASSERT_EQ(fstat(2, &err1), 0);
  int out[2], err[2];
  ASSERT_EQ(OpenPipe(out), 0);
  ASSERT_EQ(OpenPipe(err), 0);
  setenv("KIV_TEST_SLAVE_MODE", "run", 1);
  setenv("KIV_TEST_SLAVE_PRINT", "1", 1);
  std::string program = KIV_TEST_SLAVE;
  char* argv[] = {&program[0], nullptr};
  ProcessStart start;
  start.program = program.c_str();
  start.argv = argv;
  start.stdoutFd = out[1];
  start.stderrFd = err[1];
  ChildProcess child;
  ASSERT_EQ(StartProcess(start, &child), 0);
  CloseDescriptor(&out[1]);
  CloseDescriptor(&err[1]);
  EXPECT_EQ(WaitProcess(&child, nullptr), 0);
  CloseProcess(&child);
  char buffer[64] = {};
  EXPECT_TRUE(ReadAll(out[0], buffer, 13));
  EXPECT_STREQ(buffer, "slave stdout\n");
  EXPECT_FALSE(ReadAll(out[0], buffer, 1)) << "nothing more";
  std::fill(buffer, buffer + sizeof buffer, 0);
  EXPECT_TRUE(ReadAll(err[0], buffer, 13));
  EXPECT_STREQ(buffer, "slave stderr\n");
  ASSERT_EQ(fstat(1, &out2), 0);
  ASSERT_EQ(fstat(2, &err2), 0);
  EXPECT_EQ(out1.st_ino, out2.st_ino);
  EXPECT_EQ(out1.st_dev, out2.st_dev);
  EXPECT_EQ(err1.st_ino, err2.st_ino);
  EXPECT_EQ(err1.st_dev, err2.st_dev);
  close(out[0]);
  close(err[0]);
}

}  // namespace
