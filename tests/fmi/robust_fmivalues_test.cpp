// Hostile FMI value calls: references of every category with indexes in and
// out of range, values of any bits, texts that are no valid UTF-8. Every
// call returns a status and touches only the caller's arrays it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fmi2/fmi2.h"
#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"
#include "support/robust.h"

extern "C" {
// Three thousand rounds run against one instance, so whatever an accepted set call changes is
// still there for later rounds. Each round builds one to three random references, passes them to
// one of eight get or set calls, and then looks at the spare elements behind the caller's arrays.
// The global parameters are created before the instance, and the fixed seed repeats the same
// sequence on each run.
fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions*,
                              fmi2Boolean, fmi2Boolean);
void fmi2FreeInstance(fmi2Component);
fmi2Status fmi2GetReal(fmi2Component, const fmi2ValueReference[], size_t, fmi2Real[]);
fmi2Status fmi2GetInteger(fmi2Component, const fmi2ValueReference[], size_t, fmi2Integer[]);
fmi2Status fmi2GetBoolean(fmi2Component, const fmi2ValueReference[], size_t, fmi2Boolean[]);
fmi2Status fmi2GetString(fmi2Component, const fmi2ValueReference[], size_t, fmi2String[]);
fmi2Status fmi2SetReal(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[]);
fmi2Status fmi2SetInteger(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[]);
fmi2Status fmi2SetBoolean(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Boolean[]);
fmi2Status fmi2SetString(fmi2Component, const fmi2ValueReference[], size_t, const fmi2String[]);
}

namespace {

using robust::Rng;

void Logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

// Errors pass too, fmi2Fatal included: the test asks only that the value lies within the
// enumeration, which runs from fmi2OK to fmi2Pending.
bool IsStatus(fmi2Status s) { return s >= fmi2OK && s <= fmi2Pending; }

TEST(RobustFmiValues, RandomReferencesAndValues) {
  ASSERT_NE(GetOrCreateModelSystem(nullptr, nullptr), nullptr);
  SetGlobalParamsRead(1);
  ASSERT_EQ(ChangeOrAddRealGlobalParamValue("gain", 2.5, 1), 1);
  // FC is ü in Latin-1 but not valid UTF-8; the same word in UTF-8, with C3 BC, is among the texts
  // below.
  ASSERT_EQ(ChangeOrAddTextGlobalParamValue("city", "Z\xFCrich", 1), 1);
  fmi2CallbackFunctions callbacks{};
  callbacks.logger = &Logger;
  fmi2Component c = fmi2Instantiate("robust", fmi2CoSimulation, "", nullptr, &callbacks, fmi2False, fmi2True);
  ASSERT_NE(c, nullptr);
  Rng rng{2024};
  const double reals[] = {0.0, -1.0, 1e308, -1e308, std::nan(""), std::numeric_limits<double>::infinity(), 3.5};
  const int ints[] = {0, 1, -1, 2147483647, -2147483647 - 1, 7};
  const std::string texts[] = {"", "abc", "Z\xC3\xBCrich", "\xff\xfe", "\xc3", "${city}", std::string(5000, 'w')};
  for (int n = 0; n < 3000; ++n) {
    const size_t count = 1 + rng.Below(3);
    std::vector<fmi2ValueReference> vrs(count);
    for (fmi2ValueReference& vr : vrs) {
      const uint32_t category = static_cast<uint32_t>(rng.Below(8));
      const uint32_t index = rng.Below(4) == 0 ? rng.Next() & 0x07FFFFFFu : static_cast<uint32_t>(rng.Below(6));
      // The category takes bits 27 to 29 and the index the bits below, so category 3 with index 2
      // gives 0x18000002. One time in ten the top bit is set as well, which makes the reference
      // negative when read as a signed 32-bit number.
      vr = (category << 27) | index | (rng.Below(10) == 0 ? 0x80000000u : 0u);
    }
    constexpr size_t kGuard = 2;
    // Two spare elements follow the count the call is told about; -77 and null mark them as
    // untouched.
    std::vector<fmi2Real> r(count + kGuard, -77);
    std::vector<fmi2Integer> i(count + kGuard, -77);
    std::vector<fmi2Boolean> b(count + kGuard, -77);
    std::vector<fmi2String> s(count + kGuard, nullptr);
    switch (rng.Below(8)) {
      case 0: ASSERT_TRUE(IsStatus(fmi2GetReal(c, vrs.data(), count, r.data()))); break;
      case 1: ASSERT_TRUE(IsStatus(fmi2GetInteger(c, vrs.data(), count, i.data()))); break;
      case 2: ASSERT_TRUE(IsStatus(fmi2GetBoolean(c, vrs.data(), count, b.data()))); break;
      case 3:
        ASSERT_TRUE(IsStatus(fmi2GetString(c, vrs.data(), count, s.data())));
        for (size_t k = 0; k < count; ++k) {
          // An entry stays null if the call does not fill it; the limit is far above the 5000
          // characters of the longest text set here.
          if (s[k]) {
            ASSERT_LT(std::strlen(s[k]), 100000u);
          }
        }
        break;
      case 4:
        for (size_t k = 0; k < count; ++k) r[k] = reals[rng.Below(sizeof reals / sizeof reals[0])];
        ASSERT_TRUE(IsStatus(fmi2SetReal(c, vrs.data(), count, r.data())));
        break;
      case 5:
        for (size_t k = 0; k < count; ++k) i[k] = ints[rng.Below(sizeof ints / sizeof ints[0])];
        ASSERT_TRUE(IsStatus(fmi2SetInteger(c, vrs.data(), count, i.data())));
        break;
      case 6:
        // fmi2Boolean is an int, so values other than fmi2True and fmi2False, such as 7, are
        // passed too.
        for (size_t k = 0; k < count; ++k) b[k] = ints[rng.Below(sizeof ints / sizeof ints[0])];
        ASSERT_TRUE(IsStatus(fmi2SetBoolean(c, vrs.data(), count, b.data())));
        break;
      default:
        // The pointers borrow from texts, which outlives the loop; the 7 must match its number of
        // entries.
        for (size_t k = 0; k < count; ++k) s[k] = rng.Below(8) == 0 ? nullptr : texts[rng.Below(7)].c_str();
        ASSERT_TRUE(IsStatus(fmi2SetString(c, vrs.data(), count, s.data())));
        break;
    }
    // All four arrays are checked whichever call ran, but only from count on, as the elements
    // before it may rightly have changed.
    for (size_t k = count; k < count + kGuard; ++k) {
      ASSERT_EQ(r[k], -77);
      ASSERT_EQ(i[k], -77);
      ASSERT_EQ(b[k], -77);
      ASSERT_EQ(s[k], nullptr);
    }
  }
  fmi2FreeInstance(c);
}

}  // namespace
