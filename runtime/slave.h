#pragma once
// The slave side of slave executables over pipes: the pipe numbers, the
// handshake with the master, and the exchange at every evaluation. Failed
// transfers are fatal (see runtime/getsendnum.h).

// Whether this process runs as the slave of a master simulation: 1 once the
// handshake has been answered.
int IsSlaveProcess();
void SetSlaveProcess(int flag);

// fds[0] (read) and fds[1] (write) from "KIVfileind" ("%d\n%d\n").
void SlaveReadPipeNumbers(int fds[2]);
// Our four counts to the master, its parameters from it, the confirmation
// 1 back; then this process is a slave.
void SlaveHandshake(int fds[2], int* nReal, double* reals, int* nInt, int* ints, int* nIn, int* nOut);
// SlaveReadPipeNumbers, then SlaveHandshake.
void SlaveInit(int fds[2], int* nReal, double* reals, int* nInt, int* ints, int* nIn, int* nOut);
// The inputs and the master's discontinuity flag, also into *flag.
void SlaveReceiveInputs(const int* fd, int* nIn, double* inputs, int* flag);
// The outputs, then 1 when the master's flag was 2 and a change was
// signalled since the inputs came, else 0.
void SlaveSendOutputs(const int* fd, int* nOut, const double* outputs);
// A change wanted during the master's check evaluation.
void SlaveSignalChange(const int* changed);
