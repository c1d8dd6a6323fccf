#pragma once
// What the fuzz targets share: inputs as files in a private directory of the
// process, checks whose failure is a finding, and runtime text dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A failed check aborts: libFuzzer keeps the input, the replay test fails.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzz {

// The process's scratch directory, removed when the process ends.
const std::string& Directory();
// Writes the bytes to the named file of the scratch directory; its path.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);
std::string WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Installs a print hook that drops every runtime text.
void Quiet();
// Makes the scratch directory the working directory, with a small units
// file "KIV.units" in it (lengths, masses, times, temperatures, forces), so
// that relative paths and unit conversions stay inside the process's own
// files.
void EnterDirectoryWithUnits();
// A small reader of fuzzer bytes: numbers and choices taken in turn, zeros
// once the bytes run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  // Mostly small multiples of 1/8 around 0, sometimes any double at all.
  double Real();
  size_t Left() const { return size_ - used_; }
  std::string Rest() { std::string r(reinterpret_cast<const char*>(data_) + used_, size_ - used_); used_ = size_; return r; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace fuzz
