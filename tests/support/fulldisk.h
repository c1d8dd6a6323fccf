#pragma once
// A full disk for the tests of writers: the body runs in a child process
// whose writes into a directory stop after about `bytes` bytes. Where the
// child may mount, the directory gets a tmpfs of that size in a mount
// namespace of its own (gone with the child); elsewhere the child's file-size
// limit is set instead, with SIGXFSZ ignored so that a write past the limit
// fails with EFBIG rather than ending the process.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace fulldisk {

enum class Kind { Tmpfs, FileSizeLimit };

// The body's result (0 for success) as the child's exit status, or -1 when
// the child could not be started or did not end normally. The kind of full
// disk the child had goes to *kind.
inline int Run(const std::string& directory, size_t bytes, const std::function<int(Kind)>& body,
               Kind* kind = nullptr) {
  std::fflush(stdout);
  std::fflush(stderr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(pipeFds[0]);
    Kind used = Kind::FileSizeLimit;
    const std::string options = "size=" + std::to_string(bytes);
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      used = Kind::Tmpfs;
    } else {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    const char tag = used == Kind::Tmpfs ? 't' : 'f';
    if (::write(pipeFds[1], &tag, 1) != 1) ::_exit(125);
    ::close(pipeFds[1]);
    const int result = body(used);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(result & 0xff);
  }
  ::close(pipeFds[1]);
  char tag = 0;
  if (::read(pipeFds[0], &tag, 1) == 1 && kind) *kind = tag == 't' ? Kind::Tmpfs : Kind::FileSizeLimit;
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace fulldisk
