#include "runtime/getsendnum.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pipe.h"
#include "platform/process.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/paths.h"
#include "runtime/print.h"
#include "runtime/registry.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/timeevents.h"

const char kSlaveOutputReaderName[] = "Activate_Pipe_Reading_Thread";
const char kFileindName[] = "KIVfileind";

namespace {
// The pipe-number file this run created, if any: removed at the end only
// while the name still leads to that very file, looked up in the directory
// it was created in.
struct FileindState {
  bool created = false;
  int directory = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
FileindState g_fileind;

int InstanceOf(const int* instance) { return instance ? *instance : 0; }

[[noreturn]] void Stop() { StopSimulation(1); }

void PrintInstance(const char* name, const int* instance) {
  PrintMessageErr("\n\n%s instance %d\n", name, InstanceOf(instance));
}

bool ReadValues(int fd, void* values, int count, size_t size) {
  if (count <= 0) return true;
  return ReadAll(fd, values, static_cast<size_t>(count) * size);
}
bool WriteValues(int fd, const void* values, int count, size_t size) {
  if (count <= 0) return true;
  return WriteAll(fd, values, static_cast<size_t>(count) * size);
}
bool ReadInt(int fd, int* value) { return ReadValues(fd, value, 1, sizeof(int)); }
bool WriteInt(int fd, int value) { return WriteValues(fd, &value, 1, sizeof(int)); }

void TransferOrStop(bool moved, const char* message) {
  if (moved) return;
  PrintMessageErr("%s", message);
  Stop();
}

bool Readable(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// The name with a leading environment variable expanded.
std::string ExpandedName(const char* name) {
  char* expanded = nullptr;
  ExpandEnvVarPath(name, &expanded);
  std::string path = expanded ? expanded : (name ? name : "");
  std::free(expanded);
  return path;
}

const char* StartFailureText(int error) {
  switch (error) {
    case E2BIG: return "Argument list exceeds 1024 bytes\n";
    case EINVAL: return "mode argument is invalid\n";
    case ENOENT: return "File or path is not found\n";
    case ENOEXEC:
    case EACCES: return "Specified file is not executable or has invalid executable-file format\n";
    case ENOMEM: return "Not enough memory is available to execute new process\n";
    default: return nullptr;
  }
}

[[noreturn]] void StopForFailedStart(const char* name, const int* instance, int error, const std::string& path) {
  PrintInstance(name, instance);
  if (const char* text = StartFailureText(error)) PrintMessageErr("%s", text);
  PrintMessageErr("Can't start %s\n\n", path.c_str());
  Stop();
}

// The four pipe ends while a slave is being started: all closed again when
// the start stops the run, only the slave's two once it runs.
class StartingPipes {
 public:
  explicit StartingPipes(SlavePipes* pipes) : pipes_(pipes) {}
  ~StartingPipes() {
    if (!started_) {
      CloseDescriptor(&pipes_->toSlaveWrite);
      CloseDescriptor(&pipes_->fromSlaveRead);
    }
    CloseDescriptor(&pipes_->toSlaveRead);
    CloseDescriptor(&pipes_->fromSlaveWrite);
  }
  StartingPipes(const StartingPipes&) = delete;
  StartingPipes& operator=(const StartingPipes&) = delete;

  bool Open() {
    int to[2], from[2];
    if (OpenPipe(to) != 0) return false;
    if (OpenPipe(from) != 0) {
      close(to[0]);
      close(to[1]);
      return false;
    }
    *pipes_ = SlavePipes{to[0], to[1], from[0], from[1]};
    return true;
  }
  // The master keeps its ends; the slave's go now, so that a dead slave
  // gives end of file and a failed write instead of a hang.
  void Started() {
    started_ = true;
    CloseDescriptor(&pipes_->toSlaveRead);
    CloseDescriptor(&pipes_->fromSlaveWrite);
  }

 private:
  SlavePipes* pipes_;
  bool started_ = false;
};

// The master's two ends of one slave's pipes, closed at the end of the run.
// Each number is closed only while it still leads to the pipe it was opened
// for: a submodel that closed its ends itself may have seen the numbers
// given to other files since.
struct MasterPipeEnds {
  int fds[2] = {-1, -1};
  dev_t device[2] = {0, 0};
  ino_t inode[2] = {0, 0};

  void Take(const SlavePipes& pipes) {
    fds[0] = pipes.toSlaveWrite;
    fds[1] = pipes.fromSlaveRead;
    for (int i = 0; i < 2; ++i) {
      struct stat status;
      if (fstat(fds[i], &status) != 0) {
        fds[i] = -1;
        continue;
      }
      device[i] = status.st_dev;
      inode[i] = status.st_ino;
    }
  }
  void Close() {
    for (int i = 0; i < 2; ++i) {
      struct stat status;
      if (fds[i] >= 0 && fstat(fds[i], &status) == 0 && S_ISFIFO(status.st_mode) && status.st_dev == device[i] &&
          status.st_ino == inode[i])
        close(fds[i]);
      fds[i] = -1;
    }
  }
};

// The write ends of the pipes that collect the slave's error and output
// streams for the host's reader; ours are closed once the child has its own.
class OutputCapture {
 public:
  OutputCapture() {
    GlobalSystem* system = GetGlobalSystem();
    void* data = system ? GetSystemNodeData(system, kSlaveOutputReaderName, 0) : nullptr;
    if (!data) return;
    auto reader = reinterpret_cast<SlaveOutputReader>(data);
    for (int stream : {2, 1}) {
      int fds[2];
      if (OpenPipe(fds) != 0) {
        PrintMessageErr(stream == 2 ? "Failed to create a pipe to collect stderr from a slave subsystem.\n"
                                    : "Failed to create a pipe to collect stdout from a slave subsystem.\n");
        continue;
      }
      fcntl(fds[0], F_SETPIPE_SZ, 65536);
      reader(fds[0], stream);
      (stream == 2 ? stderr_ : stdout_) = fds[1];
    }
  }
  ~OutputCapture() { Close(); }
  // Once the child holds its copies, the reader sees end of file when the
  // child ends.
  void Close() {
    CloseDescriptor(&stderr_);
    CloseDescriptor(&stdout_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  int stdoutFd() const { return stdout_; }
  int stderrFd() const { return stderr_; }

 private:
  int stderr_ = -1;
  int stdout_ = -1;
};

// Writes "%d\n%d\n" with the slave's descriptors to KIVfileind in the
// working directory: created with mode 0600 when absent; an existing one
// must be a regular file reached without a symbolic link and under no
// other name (a planted hard link would have another file overwritten).
// Only a file created here is remembered for the removal at the end.
bool WriteFileind(int readFd, int writeFd) {
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  bool created = true;
  int fd = openat(directory, kFileindName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat status;
  if (fd < 0 && errno == EEXIST) {
    created = false;
    // Non-blocking: a FIFO planted under the name must not hang the open.
    fd = openat(directory, kFileindName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
                    ftruncate(fd, 0) != 0)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    close(directory);
    return false;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%d\n%d\n", readFd, writeFd);
  bool ok = WriteAll(fd, text, static_cast<size_t>(n)) && fstat(fd, &status) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && created) {
    if (g_fileind.directory >= 0) close(g_fileind.directory);
    g_fileind = FileindState{true, directory, status.st_dev, status.st_ino};
  } else {
    close(directory);
  }
  return ok;
}

// Steps 10 to 12 of a start: the slave's four counts against ours, our
// parameters, its confirmation.
void Handshake(const char* name, const int* instance, const SlavePipes& pipes, const std::string& path, int nReal,
               const double* reals, int nInt, const int* ints, int nIn, int nOut) {
  const int inst = InstanceOf(instance);
  const int expected[4] = {nReal, nInt, nIn, nOut};
  static const char* const kWrong[4] = {
      "%s instance %d number of real parameters is wrong\nFatal\n",
      "%s instance %d number of integer parameters is wrong\nFatal\n",
      "%s instance %d number of inputs is wrong\nFatal\n",
      "%s instance %d number of outputs is wrong\nFatal\n",
  };
  for (int i = 0; i < 4; ++i) {
    int value = 0;
    if (!ReadInt(pipes.fromSlaveRead, &value)) {
      PrintMessageErr("%s instance %d cannot read from pipe\nFatal\n\n", name, inst);
      Stop();
    }
    if (value != expected[i]) {
      PrintMessageErr(kWrong[i], name, inst);
      PrintMessageErr("Executable %s expects %d.\n%s instance %d expects %d\n\n", path.c_str(), value, name, inst,
                      expected[i]);
      Stop();
    }
  }
  if (!WriteValues(pipes.toSlaveWrite, reals, nReal, sizeof(double)) ||
      !WriteValues(pipes.toSlaveWrite, ints, nInt, sizeof(int))) {
    PrintMessageErr("%s instance %d cannot write to pipe\nFatal\n\n", name, inst);
    Stop();
  }
  int confirmation = 0;
  if (!ReadInt(pipes.fromSlaveRead, &confirmation)) {
    PrintMessageErr("%s instance %d cannot get confirmation from executable", name, inst);
    PrintMessageErr("\nFatal\n\n");
    Stop();
  }
}

// What the two ways of starting a slave share once the path is known.
struct SlaveLaunch {
  std::string path;
  bool batch = false;      // "-batch" and the suffix follow the descriptors
  bool fileind = false;    // descriptors through KIVfileind, no arguments
  const char* circuit = nullptr;
  const char* childFormat = "Child is %d.\n";
};

void LaunchSlave(const char* name, const int* instance, SlavePipes* pipes, const SlaveLaunch& launch, int nReal,
                 const double* reals, int nInt, const int* ints, int nIn, int nOut) {
  if (!pipes) {
    PrintInstance(name, instance);
    PrintMessageErr("Can't establish pipe connection.\nFatal.\n\n");
    Stop();
  }
  if (!Readable(launch.path)) {
    PrintInstance(name, instance);
    PrintMessageErr("Executable file %s does not exist.\nFatal.\n\n", launch.path.c_str());
    Stop();
  }
  const char* suffix = nullptr;
  if (launch.batch && isbatchrun()) {
    suffix = GetRunSuffix();
    if (!suffix || !suffix[0]) {
      PrintMessageErr("Batch run has invalid extension. \n");
      Stop();
    }
  }
  *pipes = SlavePipes{-1, -1, -1, -1};
  StartingPipes starting(pipes);
  if (!starting.Open()) {
    PrintInstance(name, instance);
    PrintMessageErr("Can't establish pipe connection.\nFatal.\n\n");
    Stop();
  }
  const std::string readText = std::to_string(pipes->toSlaveRead);
  const std::string writeText = std::to_string(pipes->fromSlaveWrite);
  std::vector<std::string> args = {launch.path};
  if (!launch.fileind) {
    args.push_back(launch.circuit ? launch.circuit : "");
    args.push_back(readText);
    args.push_back(writeText);
    if (suffix) {
      args.push_back("-batch");
      args.push_back(suffix);
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  OutputCapture capture;
  if (launch.fileind && !WriteFileind(pipes->toSlaveRead, pipes->fromSlaveWrite)) {
    PrintInstance(name, instance);
    PrintMessageErr("Cannot open file KIVFileint.\nFatal.\n\n");
    Stop();
  }
  const int passed[2] = {pipes->toSlaveRead, pipes->fromSlaveWrite};
  ProcessStart start;
  start.program = launch.path.c_str();
  start.argv = argv.data();
  start.passed = passed;
  start.passedCount = 2;
  start.stdoutFd = capture.stdoutFd();
  start.stderrFd = capture.stderrFd();
  auto* child = new (std::nothrow) ChildProcess();
  auto* ends = new (std::nothrow) MasterPipeEnds();
  if (!child || !ends) {
    delete child;
    delete ends;
    MemoryError("StartSlave");
  }
  const int error = StartProcess(start, child);
  capture.Close();
  if (error != 0) {
    delete child;
    delete ends;
    StopForFailedStart(name, instance, error, launch.path);
  }
  starting.Started();
  PrintMessageErr(launch.childFormat, static_cast<int>(child->pid));
  // Run in reverse order: the slave is killed before its pipes close.
  ends->Take(*pipes);
  InstallAtEndPtr(&CloseSlavePipesAtEnd, ends);
  InstallAtEndPtr(&KillSlaveAtEnd, child);
  InstallAtEnd(&RemoveFileindAtEnd, 0);
  Handshake(name, instance, *pipes, launch.path, nReal, reals, nInt, ints, nIn, nOut);
}

void ReceiveOutputs(const char* name, const int* instance, const SlavePipes& pipes, int nOut, double* outputs) {
  int answer = 0;
  if (!ReadValues(pipes.fromSlaveRead, outputs, nOut, sizeof(double)) || !ReadInt(pipes.fromSlaveRead, &answer)) {
    PrintMessageErr("%s instance %d cannot read output from pipe\n", name, InstanceOf(instance));
    Stop();
  }
  DisconSignalChange(&answer);
}

const SlavePipes& PipesOrStop(const char* name, const int* instance, const SlavePipes* pipes, bool reading) {
  if (pipes) return *pipes;
  PrintMessageErr(reading ? "%s instance %d cannot read output from pipe\n" : "%s instance %d cannot write inputs to pipe\n",
                  name, InstanceOf(instance));
  Stop();
}
}  // namespace

void PipeReadReals(const int* fd, const int* count, double* values) {
  TransferOrStop(fd && count && ReadValues(*fd, values, *count, sizeof(double)),
                 "\n\nCannot read real numbers from pipe.\nFatal.\n");
}

void PipeWriteReals(const int* fd, const int* count, const double* values) {
  TransferOrStop(fd && count && WriteValues(*fd, values, *count, sizeof(double)),
                 "\n\nCannot write real numbers to pipe.\nFatal.\n");
}

void PipeReadInts(const int* fd, const int* count, int* values) {
  TransferOrStop(fd && count && ReadValues(*fd, values, *count, sizeof(int)),
                 "\n\nCannot read integer numbers from pipe.\nFatal.\n");
}

void PipeWriteInts(const int* fd, const int* count, const int* values) {
  TransferOrStop(fd && count && WriteValues(*fd, values, *count, sizeof(int)),
                 "\n\nCannot write integer numbers to pipe.\nFatal.\n");
}

void StartSlave(const char* name, const int* instance, const char* executable, SlavePipes* pipes, int nReal,
                const double* reals, int nInt, const int* ints, int nIn, int nOut, const char* circuit) {
  const char* exe = executable ? executable : "";
  const char* slash = std::strrchr(exe, '/');
  const char* base = slash ? slash + 1 : exe;
  SlaveLaunch launch;
  launch.path = std::string(circuit ? circuit : "") + ".slaves_dir/" + base + "_.exe";
  launch.batch = true;
  launch.circuit = circuit;
  LaunchSlave(name, instance, pipes, launch, nReal, reals, nInt, ints, nIn, nOut);
}

void StartSlave2(const char* name, const int* instance, const char* executable, SlavePipes* pipes, int nReal,
                 const double* reals, int nInt, const int* ints, int nIn, int nOut, const char* circuit) {
  StartSlave(name, instance, executable, pipes, nReal, reals, nInt, ints, nIn, nOut, circuit);
}

void StartSlaveWithFileind(const char* name, const int* instance, const char* executable, SlavePipes* pipes,
                           int nReal, const double* reals, int nInt, const int* ints, int nIn, int nOut) {
  SlaveLaunch launch;
  launch.path = ExpandedName(executable);
  launch.fileind = true;
  launch.childFormat = "Child is %d\n";
  LaunchSlave(name, instance, pipes, launch, nReal, reals, nInt, ints, nIn, nOut);
}

void SendSlaveInputs(const char* name, const int* instance, SlavePipes* pipes, int nIn, const double* inputs,
                     const int* flag) {
  const SlavePipes& p = PipesOrStop(name, instance, pipes, false);
  if (!WriteValues(p.toSlaveWrite, inputs, nIn, sizeof(double))) {
    PrintMessageErr("%s instance %d cannot write inputs to pipe\n", name, InstanceOf(instance));
    Stop();
  }
  if (!WriteInt(p.toSlaveWrite, flag ? *flag : 0)) {
    PrintMessageErr("%s instance %d cannot write discontinuity variable to pipe\n", name, InstanceOf(instance));
    Stop();
  }
}

void SendSlaveStep(const char* name, const int* instance, SlavePipes* pipes, int nIn, const double* inputs,
                   const int* flag) {
  const SlavePipes& p = PipesOrStop(name, instance, pipes, false);
  if (!WriteInt(p.toSlaveWrite, 1)) {
    PrintMessageErr("%s instance %d cannot write inputs to pipe\n", name, InstanceOf(instance));
    Stop();
  }
  SendSlaveInputs(name, instance, pipes, nIn, inputs, flag);
}

void ReceiveSlaveOutputs(const char* name, const int* instance, SlavePipes* pipes, int nOut, double* outputs) {
  ReceiveOutputs(name, instance, PipesOrStop(name, instance, pipes, true), nOut, outputs);
}

void ReceiveSlaveStatusAndOutputs(const char* name, const int* instance, SlavePipes* pipes, int nOut,
                                  double* outputs) {
  const SlavePipes& p = PipesOrStop(name, instance, pipes, true);
  int status = 0;
  if (!ReadInt(p.fromSlaveRead, &status)) {
    PrintMessageErr("%s instance %d cannot read output from pipe\n", name, InstanceOf(instance));
    Stop();
  }
  if (status == 0) {
    PrintMessageErr("Slave associated with %s instance %d has stopped running.\n", name, InstanceOf(instance));
    PrintMessageOut("Slave associated with %s instance %d has stopped running.\n", name, InstanceOf(instance));
    Stop();
  }
  ReceiveOutputs(name, instance, p, nOut, outputs);
}

void ExchangeWithSlave(const char* name, const int* instance, SlavePipes* pipes, int nIn, const double* inputs,
                       int nOut, double* outputs, const int* flag) {
  SendSlaveInputs(name, instance, pipes, nIn, inputs, flag);
  ReceiveSlaveOutputs(name, instance, pipes, nOut, outputs);
}

void ProcessSlaveAtEnd(const char* name, const int* instance, SlavePipes* pipes, int nOut, double* outputs) {
  // A slave that can no longer answer has stopped running.
  int status = 0;
  if (pipes && !ReadInt(pipes->fromSlaveRead, &status)) status = 0;
  if (status == 1) {
    ReceiveOutputs(name, instance, *pipes, nOut, outputs);
    int ended = 0;
    if (!ReadInt(pipes->fromSlaveRead, &ended)) ended = 0;
    if (ended == 0) PrintMessageOut("ProcessSlaveAtEnd: Slave did not terminate successfully.\n");
  } else if (status == 0) {
    PrintMessageErr("ProcessSlaveAtEnd: Slave associated with %s instance %d has stopped running.\n"
                    "A continuation run might not be possible.\n",
                    name, InstanceOf(instance));
  }
}

void RunProgram(const char* name, const int* instance, const char* program, char* const* argv, int search) {
  std::string path = ExpandedName(program);
  if (search == 0 && !Readable(path)) {
    PrintInstance(name, instance);
    PrintMessageErr("File '%s' does not exist or is not an executable.\nFatal.\n\n", path.c_str());
    Stop();
  }
  char* alone[] = {&path[0], nullptr};
  ProcessStart start;
  start.program = path.c_str();
  start.argv = argv ? argv : alone;
  start.searchPath = search == 1;
  ChildProcess child;
  const int error = StartProcess(start, &child);
  if (error != 0) StopForFailedStart(name, instance, error, path);
  const int pid = static_cast<int>(child.pid);
  WaitProcess(&child, nullptr);
  CloseProcess(&child);
  PrintMessageErr("Child is %d\n", pid);
  InstallAtEnd(&RemoveFileindAtEnd, 0);
}

void RunProgramSearch(const char* name, const int* instance, const char* program, char* const* argv) {
  RunProgram(name, instance, program, argv, 1);
}

void RunProgramChecked(const char* name, const int* instance, const char* program, char* const* argv) {
  RunProgram(name, instance, program, argv, 0);
}

void KillSlaveAtEnd(int, void* process) {
  auto* child = static_cast<ChildProcess*>(process);
  if (!child) return;
  const int pid = static_cast<int>(child->pid);
  if (TerminateProcess(child) != 0) PrintMessageErr("Could not kill the child %d\n", pid);
  if (CloseProcess(child) != 0) PrintMessageErr("CloseHandle failed\n");
  delete child;
}

void CloseSlavePipesAtEnd(int, void* ends) {
  auto* master = static_cast<MasterPipeEnds*>(ends);
  if (!master) return;
  master->Close();
  delete master;
}

void RemoveFileindAtEnd(int, int) {
  if (!g_fileind.created) return;
  struct stat status;
  if (fstatat(g_fileind.directory, kFileindName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
      status.st_dev == g_fileind.device && status.st_ino == g_fileind.inode)
    unlinkat(g_fileind.directory, kFileindName, 0);
  close(g_fileind.directory);
  g_fileind = FileindState{};
}
