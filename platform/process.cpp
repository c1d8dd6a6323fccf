#include "platform/process.h"

#include "platform/pipe.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  // Not under a closed standard stream's number, which the host may open
  // again and we would then close at the end.
  return fd >= 0 ? MoveAboveStandardStreams(static_cast<int>(fd)) : -1;
#else
  (void)pid;
  return -1;
#endif
}

int SendKill(const ChildProcess& child) {
#ifdef SYS_pidfd_send_signal
  if (child.pidfd >= 0) {
    if (syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0) == 0) return 0;
    if (errno != ENOSYS) return errno;
  }
#endif
  // Only where there is no pidfd: the id is still ours until we reap it,
  // unless the host reaps children itself.
  return kill(child.pid, SIGKILL) == 0 ? 0 : errno;
}

// Waits through the pidfd where the kernel can, else by the id.
int Reap(const ChildProcess& child, int* status) {
  if (child.pidfd >= 0) {
    siginfo_t info{};
    int r;
    do {
      r = waitid(static_cast<idtype_t>(3) /* P_PIDFD */, static_cast<id_t>(child.pidfd), &info, WEXITED);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      if (status) *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
      return 0;
    }
    if (errno != EINVAL) return errno;  // EINVAL: a kernel without P_PIDFD
  }
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  return 0;
}

// A posix_spawn object initialised for its lifetime.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }
  bool ok() const { return ok_; }

 private:
  T object_;
  bool ok_;
};
using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child's descriptors: its output streams, then the passed ones under
// their own numbers (a dup2 onto itself clears close-on-exec), then every
// other one above the standard streams closed.
int DescribeDescriptors(const ProcessStart& start, posix_spawn_file_actions_t* actions) {
  int r = 0;
  if (start.stdoutFd >= 0 && (r = posix_spawn_file_actions_adddup2(actions, start.stdoutFd, 1)) != 0) return r;
  if (start.stderrFd >= 0 && (r = posix_spawn_file_actions_adddup2(actions, start.stderrFd, 2)) != 0) return r;
  int highest = 2;
  std::vector<bool> kept;
  for (int i = 0; i < start.passedCount; ++i) {
    const int fd = start.passed[i];
    if (fd < 0) return EBADF;
    if (fd <= 2) continue;
    if ((r = posix_spawn_file_actions_adddup2(actions, fd, fd)) != 0) return r;
    if (fd > highest) highest = fd;
    if (kept.size() <= static_cast<size_t>(fd)) kept.resize(static_cast<size_t>(fd) + 1, false);
    kept[static_cast<size_t>(fd)] = true;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Closing a descriptor that is not open is no error for the spawn.
  for (int fd = 3; fd < highest; ++fd)
    if (!kept[static_cast<size_t>(fd)] && (r = posix_spawn_file_actions_addclose(actions, fd)) != 0) return r;
  if ((r = posix_spawn_file_actions_addclosefrom_np(actions, highest + 1)) != 0) return r;
#endif
  return 0;
}
}  // namespace

int StartProcess(const ProcessStart& start, ChildProcess* child) {
  if (!child || !start.program || !start.argv) return EINVAL;
  *child = ChildProcess{};
  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return ENOMEM;
  int r = DescribeDescriptors(start, actions.get());
  if (r != 0) return r;
  // The child starts with no blocked signals and the default SIGPIPE,
  // whatever the host's thread had.
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if ((r = posix_spawnattr_setsigmask(attributes.get(), &none)) != 0 ||
      (r = posix_spawnattr_setsigdefault(attributes.get(), &pipe)) != 0 ||
      (r = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0)
    return r;
  pid_t pid = -1;
  r = start.searchPath ? posix_spawnp(&pid, start.program, actions.get(), attributes.get(), start.argv, environ)
                       : posix_spawn(&pid, start.program, actions.get(), attributes.get(), start.argv, environ);
  if (r != 0) return r;
  child->pid = pid;
  child->pidfd = OpenPidfd(pid);
  return 0;
}

int WaitProcess(ChildProcess* child, int* status) {
  if (!child || child->pid <= 0) return ECHILD;
  const int r = Reap(*child, status);
  if (r == 0 || r == ECHILD) child->pid = -1;
  return r;
}

int TerminateProcess(ChildProcess* child) {
  if (!child || child->pid <= 0) return 0;
  const int r = SendKill(*child);
  if (r != 0 && r != ESRCH) return r;
  // ESRCH: it had ended and someone reaped it already.
  if (r == 0) Reap(*child, nullptr);
  child->pid = -1;
  return 0;
}

int CloseProcess(ChildProcess* child) {
  if (!child || child->pidfd < 0) return 0;
  const int r = close(child->pidfd) == 0 ? 0 : errno;
  child->pidfd = -1;
  return r;
}
