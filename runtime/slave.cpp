/*
 * Runs the slave's side of an exchange with a master over two pipe descriptors, fds[0] for reading
 * and fds[1] for writing. SlaveInit gets the descriptors from a file and performs the handshake.
 * After that, each round receives inputs with a flag and sends outputs with an answer.
 * g_slaveState carries the flag between them, so SlaveReceiveInputs must come before
 * SlaveSignalChange and SlaveSendOutputs.
 */
#include "runtime/slave.h"

#include <cstdio>

#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/getsendnum.h"
#include "runtime/print.h"

namespace {
struct SlaveState {
  int isSlave = 0;             // set once the handshake with a master succeeded
  int receivedMasterFlag = 0;  // the flag that came with the latest inputs
  int changeFlag = 0;          // that flag, 3 once a change was signalled in a check
};
SlaveState g_slaveState;

[[noreturn]] void StopReading(const char* message) {
  PrintMessageErr("%s", message);
  PrintMessageErr("Fatal\n\n");
  StopSimulation(1);
}

constexpr int kOne = 1;
}  // namespace

int IsSlaveProcess() { return g_slaveState.isSlave; }
void SetSlaveProcess(int flag) { g_slaveState.isSlave = flag ? 1 : 0; }

void SlaveReadPipeNumbers(int fds[2]) {
  FILE* file = std::fopen(kFileindName, "r");
  if (!file) StopReading("\n\nCannot open file KIVfilind\n");
  int readFd = -1, writeFd = -1;
  const bool ok = ReadIntC(file, &readFd) && ReadIntC(file, &writeFd);
  std::fclose(file);
  if (!ok) StopReading("\n\nCannot read file numbers from KIVfilind\n");
  fds[0] = readFd;
  fds[1] = writeFd;
}

void SlaveHandshake(int fds[2], int* nReal, double* reals, int* nInt, int* ints, int* nIn, int* nOut) {
  // The counts go first, in this order, ahead of the start values read back below.
  for (const int* count : {nReal, nInt, nIn, nOut}) PipeWriteInts(&fds[1], &kOne, count);
  // Nothing is read for an empty array.
  if (*nReal > 0) PipeReadReals(&fds[0], nReal, reals);
  if (*nInt > 0) PipeReadInts(&fds[0], nInt, ints);
  PipeWriteInts(&fds[1], &kOne, &kOne);
  g_slaveState.isSlave = 1;
}

void SlaveInit(int fds[2], int* nReal, double* reals, int* nInt, int* ints, int* nIn, int* nOut) {
  SlaveReadPipeNumbers(fds);
  SlaveHandshake(fds, nReal, reals, nInt, ints, nIn, nOut);
}

void SlaveReceiveInputs(const int* fd, int* nIn, double* inputs, int* flag) {
  PipeReadReals(fd, nIn, inputs);
  int received = 0;
  PipeReadInts(fd, &kOne, &received);
  g_slaveState.receivedMasterFlag = received;
  // Also wipes a change signalled in the previous round.
  g_slaveState.changeFlag = received;
  if (flag) *flag = received;
}

void SlaveSendOutputs(const int* fd, int* nOut, const double* outputs) {
  PipeWriteReals(fd, nOut, outputs);
  // Answers 1 only when the master sent 2 and a change was signalled since; a received 3 alone
  // gives 0.
  const int answer = g_slaveState.receivedMasterFlag == 2 && g_slaveState.changeFlag == 3 ? 1 : 0;
  PipeWriteInts(fd, &kOne, &answer);
}

void SlaveSignalChange(const int* changed) {
  if (g_slaveState.receivedMasterFlag == 2 && changed && *changed) g_slaveState.changeFlag = 3;
}
