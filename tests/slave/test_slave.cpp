// A slave executable for the tests of slave executables over pipes, built on
// the runtime's slave side. What it does is set through the environment:
//   KIV_TEST_SLAVE_MODE    "exchange" (default), "slow" (outputs written in
//                          1-byte pieces with pauses), "die" (ends right after
//                          the handshake, its read end closed first), "run"
//                          (no handshake: a program run to its end)
//   KIV_TEST_SLAVE_FILEIND 1: the descriptors come from KIVfileind, not argv
//   KIV_TEST_SLAVE_COUNTS  "nReal,nInt,nIn,nOut" it reports (default 3,2,3,2)
//   KIV_TEST_SLAVE_STEPS   exchanges to serve (default 100)
//   KIV_TEST_SLAVE_END     status after the exchanges: "2", "0", "1:1", "1:0"
//   KIV_TEST_SLAVE_ARGS    file to write the arguments to, one per line
//   KIV_TEST_SLAVE_FDS     file to write the open descriptors to
//   KIV_TEST_SLAVE_PRINT   1: one line on each of its output streams first
// Outputs of an exchange with inputs x and parameters r, k:
//   y0 = x0 + 2 x1 - x2 + sum(r), y1 = x0 x1 + sum(k), y_j = j after that;
// in a check evaluation (flag 2) an input x0 > 50 wants a change.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "runtime/fatal.h"
#include "runtime/getsendnum.h"
#include "runtime/slave.h"

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

void WriteArguments(int argc, char** argv) {
  const std::string path = Env("KIV_TEST_SLAVE_ARGS", "");
  if (path.empty()) return;
  std::string text;
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
  WriteFile(path, text);
}

void WriteOpenDescriptors() {
  const std::string path = Env("KIV_TEST_SLAVE_FDS", "");
  if (path.empty()) return;
  std::string text;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != dirfd(dir)) text += std::to_string(fd) + "\n";
    }
    closedir(dir);
  }
  WriteFile(path, text);
}

void WriteSlowly(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (!WriteAll(fd, bytes + i, 1)) _exit(3);
    usleep(300);
  }
}

void Serve(int argc, char** argv) {
  const std::string mode = Env("KIV_TEST_SLAVE_MODE", "exchange");
  const bool fileind = Env("KIV_TEST_SLAVE_FILEIND", "0") == "1";
  if (!fileind && argc < 4) _exit(2);
  int fds[2] = {-1, -1};
  int counts[4] = {3, 2, 3, 2};
  std::sscanf(Env("KIV_TEST_SLAVE_COUNTS", "3,2,3,2").c_str(), "%d,%d,%d,%d", &counts[0], &counts[1], &counts[2],
              &counts[3]);
  int nReal = counts[0], nInt = counts[1], nIn = counts[2], nOut = counts[3];
  std::vector<double> reals(static_cast<size_t>(nReal > 0 ? nReal : 1));
  std::vector<int> ints(static_cast<size_t>(nInt > 0 ? nInt : 1));
  if (fileind) {
    SlaveInit(fds, &nReal, reals.data(), &nInt, ints.data(), &nIn, &nOut);
  } else {
    fds[0] = std::atoi(argv[2]);
    fds[1] = std::atoi(argv[3]);
    SlaveHandshake(fds, &nReal, reals.data(), &nInt, ints.data(), &nIn, &nOut);
  }
  if (mode == "die") {
    close(fds[0]);
    return;
  }
  double realSum = 0;
  for (int i = 0; i < nReal; ++i) realSum += reals[static_cast<size_t>(i)];
  int intSum = 0;
  for (int i = 0; i < nInt; ++i) intSum += ints[static_cast<size_t>(i)];
  std::vector<double> in(static_cast<size_t>(nIn > 3 ? nIn : 3), 0.0);
  std::vector<double> out(static_cast<size_t>(nOut > 0 ? nOut : 1), 0.0);
  const int steps = std::atoi(Env("KIV_TEST_SLAVE_STEPS", "100").c_str());
  for (int step = 0; step < steps; ++step) {
    int flag = 0;
    SlaveReceiveInputs(&fds[0], &nIn, in.data(), &flag);
    for (int j = 0; j < nOut; ++j) out[static_cast<size_t>(j)] = j;
    if (nOut > 0) out[0] = in[0] + 2 * in[1] - in[2] + realSum;
    if (nOut > 1) out[1] = in[0] * in[1] + intSum;
    const int changed = in[0] > 50 ? 1 : 0;
    SlaveSignalChange(&changed);
    if (mode == "slow") {
      const int answer = flag == 2 && changed ? 1 : 0;
      WriteSlowly(fds[1], out.data(), static_cast<size_t>(nOut) * sizeof(double));
      WriteSlowly(fds[1], &answer, sizeof answer);
    } else {
      SlaveSendOutputs(&fds[1], &nOut, out.data());
    }
  }
  const std::string end = Env("KIV_TEST_SLAVE_END", "");
  if (end.empty()) return;
  const int one = 1;
  int status = std::atoi(end.c_str());
  PipeWriteInts(&fds[1], &one, &status);
  if (status == 1) {
    SlaveSendOutputs(&fds[1], &nOut, out.data());
    int ended = end.size() > 2 ? std::atoi(end.c_str() + 2) : 1;
    PipeWriteInts(&fds[1], &one, &ended);
  }
}

}  // namespace

int main(int argc, char** argv) {
  WriteArguments(argc, argv);
  WriteOpenDescriptors();
  if (Env("KIV_TEST_SLAVE_PRINT", "0") == "1") {
    WriteAll(1, "slave stdout\n", 13);
    WriteAll(2, "slave stderr\n", 13);
  }
  if (Env("KIV_TEST_SLAVE_MODE", "exchange") == "run") return 0;
  return RunGuarded("test slave", [&] { Serve(argc, argv); });
}
