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

}  // namespace fuzz
