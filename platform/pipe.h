#pragma once
// Anonymous pipes and whole transfers over descriptors.
#include <cstddef>

// A pipe whose two ends close on exec, so that no child inherits it unless
// it is passed on by name, both numbered above the standard streams:
// fds[0] reads, fds[1] writes. 0, or -1 with errno.
int OpenPipe(int fds[2]);

// Move every byte, across short transfers and interrupted calls. True when
// all moved; false at the end of the file (errno 0) or on an error (errno).
bool ReadAll(int fd, void* buffer, size_t size);
// SIGPIPE is blocked on the calling thread during the write, so a write to
// a pipe without reader fails with EPIPE instead of ending the process; the
// signal it raised is consumed and the thread's mask restored. Signal
// dispositions are not touched.
bool WriteAll(int fd, const void* buffer, size_t size);

// Closes a descriptor that is not negative and marks it -1.
void CloseDescriptor(int* fd);

// A host that runs with a standard stream closed gets that number (0 to 2)
// for our next descriptor, and may open the stream again under it later.
// Such a descriptor is moved above them, keeping close-on-exec; the result
// is the one to use, or -1 with errno (the given one is closed then).
int MoveAboveStandardStreams(int fd);
