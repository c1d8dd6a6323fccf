// ".lock" files of the locked states: reading returns, and every flag is
// either read from the file or cleared.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/lockedstates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GlobalSystem* system = [] {
    fuzz::Quiet();
    GlobalSystem* s = InitGlobalSystem(5, 1, 5, 0);
    SetGlobalSystem(s);
    return s;
  }();
  SetGlobalSystem(system);
  const std::string name = fuzz::Directory() + "/circ";
  fuzz::WriteFile("circ.lock", data, size);
  FUZZ_CHECK(RunGuarded("fuzz", [&] { ReadLockedStates(name.c_str()); }) == 0);
  FUZZ_CHECK(system->lockFlags.size() == 5u);
  for (int i = 0; i < 5; ++i) {
    int locked = -1;
    FUZZ_CHECK(RunGuarded("fuzz", [&] { locked = IsStateLocked(i); }) == 0);
    FUZZ_CHECK(locked == system->lockFlags[static_cast<size_t>(i)]);
  }
  return 0;
}
