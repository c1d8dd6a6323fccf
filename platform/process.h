#pragma once
// Child processes: started from an argument vector without a shell and
// without waiting, with exactly the descriptors they are given; waited for,
// killed and reaped through a pidfd where the kernel has one, so that a
// process id that someone else reaped and the system gave to another
// process is never signalled.
#include <sys/types.h>

struct ChildProcess {
  pid_t pid = -1;
  int pidfd = -1;  // -1 where the kernel has none
};

struct ProcessStart {
  const char* program = nullptr;  // a path, or with searchPath a name looked up in PATH
  char* const* argv = nullptr;    // null-terminated
  bool searchPath = false;
  // Descriptors the child inherits under their own numbers; every other one
  // above the standard streams is closed in the child.
  const int* passed = nullptr;
  int passedCount = 0;
  // The child's standard output and error streams, or -1 for ours.
  int stdoutFd = -1;
  int stderrFd = -1;
};

// 0 with the running child in *child, or the errno of the failed start
// (known before the call returns: a program that cannot be run is never
// left as a child).
int StartProcess(const ProcessStart& start, ChildProcess* child);

// Waits for the child to end (exit status in *status when given); 0, or
// ECHILD when it was reaped elsewhere, or another errno.
int WaitProcess(ChildProcess* child, int* status);

// Kills the child and reaps it; 0 also when it had ended already, else the
// errno of the failed kill.
int TerminateProcess(ChildProcess* child);

// Releases the handle (the pidfd); 0, or the errno of the failed close.
int CloseProcess(ChildProcess* child);
