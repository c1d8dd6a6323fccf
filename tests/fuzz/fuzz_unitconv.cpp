// Conversion texts: the first line of the input is a unit expression (or a
// conversion rule of the units file), the second another one. Whatever the
// texts, the conversion of one into the other, of each alone and the rule's
// parse return, and a conversion that succeeds gives finite numbers.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "params/globalparams.h"
#include "params/units.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), fuzz::EnterDirectoryWithUnits(), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('\n');
  const std::string from = text.substr(0, cut).c_str();
  const std::string to = cut == std::string::npos ? std::string() : std::string(text.substr(cut + 1).c_str());
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  SetGlobalParamsRead(1);
  system->firstEvaluation = 0;
  FUZZ_CHECK(RunGuarded("fuzz", [&] {
               double factor = 0, offset = 0;
               int exponents[kUnitDimensions] = {};
               GetConvFact(from.c_str(), &factor, &offset, exponents);
               GetConvFactSimple(to.c_str(), &factor, &offset);
               if (GetConvFactBetween(from.c_str(), to.c_str(), &factor, &offset) == 1) {
                 FUZZ_CHECK(!std::isnan(factor) && !std::isnan(offset));
               }
               SameUnitDomain(from.c_str(), to.c_str());
               ParseUnitConversion(from.c_str(), &factor, &offset);
               std::vector<std::string> tokens;
               SplitUnitTokens(from.c_str(), &tokens);
               for (const std::string& t : tokens) {
                 const UnitRecord* unit = nullptr;
                 GetTokenFactor(t.c_str(), &factor, &unit);
               }
             }) == 0);
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
