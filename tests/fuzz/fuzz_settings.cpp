// Solver-settings texts: the two embedded texts (split at the first line
// feed of the input) and the settings file. A refused text leaves the run
// parameters as they were; a message stays within its buffer.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/runparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string first = input.substr(0, cut).c_str();
  const std::string second = cut == std::string::npos ? std::string() : std::string(input.substr(cut + 1).c_str());
  const char* texts[] = {first.c_str(), second.c_str()};
  for (int count = 0; count <= 2; ++count) {
    RunParameters p;
    p.order = -77;
    if (ParseSolverSettings(&p, texts, count) == 0) FUZZ_CHECK(p.order == -77);
  }
  const std::string path = fuzz::WriteFile("settings.txt", data, size);
  RunParameters p;
  char message[48];
  std::memset(message, 'q', sizeof message);
  ReadSolverSettingsFile(&p, path.c_str(), message, 40);
  FUZZ_CHECK(std::memchr(message, '\0', 40) != nullptr || message[0] == 'q');
  FUZZ_CHECK(message[40] == 'q');
  return 0;
}
