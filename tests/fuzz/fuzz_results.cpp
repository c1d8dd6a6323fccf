// Old ".results" files read for a continuation run or for old final values.
// The first byte chooses the run (bit 0: continuation, else old final
// values) and whether a selection file exists (bit 1); the rest is the old
// file. Opening stops with a message or goes on; a refused file leaves the
// variables as they were.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/results.h"
#include "tests/runtime/results_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::string circuit = fuzz::Directory() + "/circ";
  const uint8_t choice = data[0];
  if (choice & 2) fuzz::WriteFile("circ.ssf", "1 mod instance 1 first \n0 mod instance 1 second \n1 mod instance 1 third \n");
  else std::remove((circuit + ".ssf").c_str());
  fuzz::WriteFile("circ.results", data + 1, size - 1);
  GlobalSystem* system = MakeResultsSystem(circuit, 3, (choice & 1) ? 0xA : 0x9);
  SetVariables(system, {-1, -1, -1});
  double start = -9;
  const int stop = RunGuarded("fuzz", [&] { system->openResults(system, &start, system->states.data()); });
  if (stop != 0) {
    FUZZ_CHECK(system->variables[0] == -1 && system->variables[1] == -1 && system->variables[2] == -1);
  } else {
    RunGuarded("fuzz", [&] { system->closeResults(system); });
  }
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
