// ".ssf" selection files: the save flags of the results file and the rank of
// a variable. Both must agree with the file's lines as a reader of bytes
// sees them: split at every line feed, each line's text ending at its first
// NUL byte, so that no line ever takes the place of another.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/results.h"
#include "runtime/ssf.h"
#include "tests/runtime/results_testing.h"

namespace {

std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  bool any = false;
  for (size_t i = 0; i < size; ++i) {
    line += static_cast<char>(data[i]);
    any = true;
    if (data[i] == '\n') {
      lines.push_back(line.c_str());
      line.clear();
      any = false;
    }
  }
  if (any) lines.push_back(line.c_str());
  return lines;
}

int Flag(const std::string& line) {
  char* end = nullptr;
  const long v = std::strtol(line.c_str(), &end, 10);
  return end != line.c_str() && v != 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  constexpr int kVariables = 5;
  const std::string circuit = fuzz::Directory() + "/sel";
  fuzz::WriteFile("sel.ssf", data, size);
  const std::vector<std::string> lines = Lines(data, size);
  GlobalSystem* system = MakeResultsSystem(circuit, kVariables, 0x8);
  double start = 0;
  if (RunGuarded("fuzz", [&] { system->openResults(system, &start, system->states.data()); }) == 0) {
    const ResultsWriter* w = system->resultsWriter.get();
    FUZZ_CHECK(w != nullptr);
    for (int j = 0; j < kVariables; ++j)
      FUZZ_CHECK(w->saveFlags[static_cast<size_t>(j)] == (j < static_cast<int>(lines.size()) ? Flag(lines[j]) : 0));
    RunGuarded("fuzz", [&] { system->closeResults(system); });
  }
  const std::string key = " mod instance 1 first ";
  int expected = -1;
  for (size_t i = 0; i < lines.size() && expected < 0; ++i)
    if (lines[i].find(key) != std::string::npos) expected = static_cast<int>(i);
  int rank = -2;
  FUZZ_CHECK(RunGuarded("fuzz", [&] { rank = GetVariableRankFromSsf("mod", 1, "first"); }) == 0);
  FUZZ_CHECK(rank == expected);
  // The lines are kept for the run: its end releases them.
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
