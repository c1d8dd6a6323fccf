// arc4random_buf for the expat linked into the FMU's library: the C library
// has it only since 2.36, getrandom since 2.25. expat takes a hash salt from
// it, so bytes of lesser quality still parse correctly; it must not fail.
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool FillFromKernel(unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool FillFromDevice(unsigned char* out, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (size > 0) {
    const ssize_t got = read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out += got;
    size -= static_cast<size_t>(got);
  }
  close(fd);
  return size == 0;
}

// Last resort where neither source answers (a sandbox): the clock and an
// address, spread by a 64-bit mixer.
void FillFromClock(unsigned char* out, size_t size) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t state = static_cast<uint64_t>(now.tv_sec) * 1000000007u + static_cast<uint64_t>(now.tv_nsec) +
                   reinterpret_cast<uintptr_t>(out);
  for (size_t i = 0; i < size; i += sizeof state) {
    state += 0x9e3779b97f4a7c15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    std::memcpy(out + i, &z, size - i < sizeof z ? size - i : sizeof z);
  }
}

}  // namespace

extern "C" void __wrap_arc4random_buf(void* buffer, size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (!FillFromKernel(out, size) && !FillFromDevice(out, size)) FillFromClock(out, size);
}
