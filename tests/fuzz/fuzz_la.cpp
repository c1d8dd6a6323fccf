// ".la" linear-analysis specifications, read for a model of four states and
// six variables: whatever the file, the read returns, every index handed
// out lies inside the model, the free count agrees with the flags and the
// cursor hands out the times in order.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "solvers/linear/lafiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), fuzz::EnterDirectoryWithUnits(), true);
  (void)quiet;
  constexpr int kStates = 4;
  constexpr int kVariables = 6;
  GlobalSystem* system = InitGlobalSystem(kStates, kVariables, kStates, 0);
  SetGlobalSystem(system);
  const std::string path = fuzz::WriteFile("spec.la", data, size);
  FUZZ_CHECK(RunGuarded("fuzz", [&] { ReadLAFile(path.c_str(), kStates, kVariables, -1.0, 1, 2, 3); }) == 0);
  int fixed = -1, controls = -1, observers = -1, states = -1;
  double reals[3] = {};
  GetLASizes(&fixed, &controls, &observers, &states, reals);
  FUZZ_CHECK(states == kStates && reals[0] == 1 && reals[1] == 2 && reals[2] == 3);
  FUZZ_CHECK(fixed >= 0 && controls >= 0 && observers >= 0);
  if (IsLATimePending()) {
    for (int k = 0; k < controls; ++k) FUZZ_CHECK(GetControlIndex(k) >= 0 && GetControlIndex(k) < kVariables);
    for (int k = 0; k < observers; ++k) FUZZ_CHECK(GetObserverIndex(k) >= 0 && GetObserverIndex(k) < kVariables);
    int free = 0;
    for (int i = 0; i < kStates + 2; ++i) {
      FUZZ_CHECK(IsFreeState(i) == 0 || IsFreeState(i) == 1);
      free += IsFreeState(i);
      FUZZ_CHECK(CountFreeStates(i + 1) == free);
    }
    double last = -1e300;
    for (int k = 0; k < 1 << 20; ++k) {
      const double t = NextLATime(1e29);
      if (t >= 1e30) break;
      FUZZ_CHECK(t >= last);
      last = t;
    }
  }
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
