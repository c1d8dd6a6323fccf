// Hostile units files and unit expressions: mutated copies of the test
// units file and random texts. Reading and converting always return, never
// stop the run, and free what they built.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "params/units.h"
#include "runtime/fatal.h"
#include "support/robust.h"
#include "tests/params/units_support.h"

namespace {

namespace fs = std::filesystem;
using robust::Rng;

class RobustUnits : public UnitsTest {
 public:
  void SetUp() override {
    UnitsTest::SetUp();
    int quiet = 2;
    expsetquieteval(&quiet);
  }
};

std::string Fixture() {
  std::ifstream in(FixturePath("units_basic.units"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kFileAlphabet[] = "#[],-<>=*/+ 0123456789.eEmskgNJKdCh\n_MPI()";
const char kExpressionAlphabet[] = "mskgNJKdCTGkhpncurtl*/()^+-0123456789.e ";

void Convert(const std::string& a, const std::string& b) {
  double factor = 0, offset = 0;
  int exponents[7];
  int result = -1;
  ASSERT_EQ(RunGuarded("robust", [&] { result = GetConvFact(a.c_str(), &factor, &offset, exponents); }), 0) << a;
  ASSERT_TRUE(result == 0 || result == 1) << a;
  if (result) {
    EXPECT_TRUE(std::isfinite(factor) && std::isfinite(offset)) << a;
  }
  ASSERT_EQ(RunGuarded("robust", [&] { result = GetConvFactBetween(a.c_str(), b.c_str(), &factor, &offset); }), 0)
      << a << " to " << b;
  ASSERT_TRUE(result == 0 || result == 1);
  if (result) {
    EXPECT_TRUE(std::isfinite(factor) && std::isfinite(offset)) << a << " to " << b;
  }
}

TEST_F(RobustUnits, MutatedFilesAreReadOrRefused) {
  const std::string valid = Fixture();
  const std::string alphabet(kFileAlphabet, sizeof kFileAlphabet - 1);
  Rng rng{20240611};
  for (int round = 0; round < 300; ++round) {
    const std::string text =
        round % 10 == 9 ? robust::RandomBytes(rng, 400, alphabet) : robust::Mutate(rng, valid, alphabet);
    {
      std::ofstream out(work_.path() / "KIV.units", std::ios::binary);
      out << text;
    }
    Convert("km/h", "m/s");
    Convert("m3", "kg");
    Convert("degC", "K");
    FreeUnits(0, 0);
  }
}

TEST_F(RobustUnits, RandomExpressionsConvertOrFail) {
  fs::copy_file(FixturePath("units_basic.units"), work_.path() / "KIV.units");
  const std::string alphabet(kExpressionAlphabet, sizeof kExpressionAlphabet - 1);
  const char* const seeds[] = {"kg*m/s**2", "km/h", "degC/s", "(m/s)**-2", "Mm/mm", "dam*mum", "hr", "m3"};
  Rng rng{77};
  for (int round = 0; round < 600; ++round) {
    const std::string a = round % 3 == 0 ? robust::RandomBytes(rng, 40, alphabet)
                                         : robust::Mutate(rng, seeds[rng.Below(8)], alphabet);
    const std::string b = robust::Mutate(rng, seeds[rng.Below(8)], alphabet);
    Convert(a, b);
  }
  // Long tokens of unit letters.
  const std::string letters = "mdkhsrgtN";
  for (int round = 0; round < 20; ++round) {
    std::string token(1 + rng.Below(2047), 'm');
    for (char& c : token) c = letters[rng.Below(letters.size())];
    Convert(token, "m");
  }
}

}  // namespace
