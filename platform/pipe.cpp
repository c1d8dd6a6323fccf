#include "platform/pipe.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int MoveAboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

int OpenPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // A pipe end under a standard stream's number could not be given to a
  // child under its own number either.
  for (int i = 0; i < 2; ++i) {
    fds[i] = MoveAboveStandardStreams(fds[i]);
    if (fds[i] < 0) {
      const int error = errno;
      if (fds[1 - i] >= 0) close(fds[1 - i]);
      fds[0] = fds[1] = -1;
      errno = error;
      return -1;
    }
  }
  return 0;
}

bool ReadAll(int fd, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      errno = 0;
      return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

namespace {
// Blocks SIGPIPE on this thread for its lifetime. A SIGPIPE that the
// guarded writes raised is taken off the thread before the old mask comes
// back, so it is never delivered; one that was pending before stays.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    const int error = errno;  // the write's, for the caller
    if (raised_ && !pendingBefore_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void NoteEpipe() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t previous_;
  bool blocked_ = false;
  bool pendingBefore_ = false;
  bool raised_ = false;
};
}  // namespace

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  SigpipeBlock block;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const int error = n < 0 ? errno : EIO;
      if (error == EPIPE) block.NoteEpipe();
      errno = error;
      return false;
    }
  }
  return true;
}

void CloseDescriptor(int* fd) {
  if (!fd || *fd < 0) return;
  close(*fd);
  *fd = -1;
}
