#pragma once
// What the dynamic loader and a host see of a shared library: read from the
// ELF file itself, so that the tests need no tool of the build machine.
#include <cstdint>
#include <string>
#include <vector>

namespace fmihost {

struct ElfLibrary {
  bool is64Bit = false;
  uint16_t machine = 0;                    // e_machine
  std::vector<std::string> needed;         // DT_NEEDED, in order
  std::vector<std::string> runPath;        // DT_RUNPATH and DT_RPATH entries, split at ':'
  bool symbolic = false;                   // DT_SYMBOLIC or DF_SYMBOLIC
  std::vector<std::string> definedSymbols; // defined dynamic symbols of global or weak binding
};

// Reads a 64-bit little-endian ELF file; false with a reason for anything
// else or for a damaged file.
bool ReadElfLibrary(const std::string& path, ElfLibrary& out, std::string& error);

}  // namespace fmihost
