// The units file "KIV.units": whatever its bytes, the load returns, every
// unit kept belongs to a domain of the registry with numbers that convert,
// its name finds a unit of that name, a unit into itself is the identity,
// and conversions between the kept units return.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "params/globalparams.h"
#include "params/units.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), fuzz::EnterDirectoryWithUnits(), true);
  (void)quiet;
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  SetGlobalParamsRead(1);
  system->firstEvaluation = 0;
  fuzz::WriteFile("KIV.units", data, size);
  FUZZ_CHECK(RunGuarded("fuzz", [&] { LoadUnits(nullptr); }) == 0);
  const UnitsRegistry* registry = GetUnitsRegistry();
  FUZZ_CHECK(registry != nullptr);
  int units = 0;
  const UnitRecord* previous = nullptr;
  for (const UnitDomain* d = registry->domains; d; d = d->next) {
    for (const UnitRecord* u = d->units; u; u = u->next) {
      FUZZ_CHECK(u->domain == d);
      FUZZ_CHECK(u->name.size() <= kUnitNameLimit);
      // A kept unit converts: a finite factor other than 0 and a finite offset.
      FUZZ_CHECK(std::isfinite(u->factor) && u->factor != 0 && std::isfinite(u->offset));
      FUZZ_CHECK(std::isfinite(u->bridgeFactor) && u->bridgeFactor != 0 && std::isfinite(u->bridgeOffset));
      const UnitRecord* found = FindUnit(u->name.c_str());
      FUZZ_CHECK(found != nullptr && found->name == u->name);
      double factor = 0, offset = 0;
      int exponents[kUnitDimensions] = {};
      FUZZ_CHECK(RunGuarded("fuzz", [&] { GetConvFact(u->name.c_str(), &factor, &offset, exponents); }) == 0);
      // A unit into itself (its first record of that name) is the identity.
      if (found == u && GetConvFactBetween(u->name.c_str(), u->name.c_str(), &factor, &offset) == 1)
        FUZZ_CHECK(factor == 1 && offset == 0);
      if (previous && units < 64) {
        FUZZ_CHECK(RunGuarded("fuzz", [&] {
                     GetConvFactBetween(previous->name.c_str(), u->name.c_str(), &factor, &offset);
                     SameUnitDomain(previous->name.c_str(), u->name.c_str());
                   }) == 0);
      }
      previous = u;
      ++units;
    }
    if (d->siUnit) FUZZ_CHECK(d->siUnit->domain == d);
    if (d->preferredUnit) FUZZ_CHECK(d->preferredUnit->domain == d);
  }
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  // The scratch units file again, for the other readers of the process.
  fuzz::EnterDirectoryWithUnits();
  return 0;
}
