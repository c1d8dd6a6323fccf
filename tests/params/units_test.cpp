// Unit conversion with the units file: the file's rules, compound unit
// expressions, conversions between units and the loading of the file. The
// expected values are derived by hand from tests/fixtures/units_basic.units.
#include "params/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "params/expeval.h"
#include "runtime/atend.h"
#include "runtime/runflags.h"
#include "tests/params/units_support.h"

namespace {

namespace fs = std::filesystem;

using Exponents = std::vector<int>;
const Exponents kNone = {0, 0, 0, 0, 0, 0, 0};
const Exponents kLength = {1, 0, 0, 0, 0, 0, 0};
const Exponents kMass = {0, 1, 0, 0, 0, 0, 0};
const Exponents kTime = {0, 0, 1, 0, 0, 0, 0};
const Exponents kTemperature = {0, 0, 0, 0, 1, 0, 0};
const Exponents kForce = {1, 1, -2, 0, 0, 0, 0};
const Exponents kVolume = {3, 0, 0, 0, 0, 0, 0};

std::string Line(char c, size_t n, const std::string& rest) { return std::string(n, c) + rest; }

// What reading the fixture prints, the division by zero of one line
// reported as the quiet level says (the creation folds 1/0 and reports it).
std::string FixtureMessages(int quiet) {
  const std::string fields = "Warning in ExtractUnitsFields.\nError in units file line is: ";
  std::string e;
  e += "Warning in ExtractUnitsFieldsError.\nError in units file line is: ft2 => m *0.3048";
  e += fields + "yd -> m *0.9144 -> yard";
  if (quiet < 2) e += "Attempt to divide by zero.\n";
  e += "\nUnable to evaluate expression '1/0'";
  e += "\nUnit conversion '*0' gives the factor 0, which converts nothing.\n";
  e += "Sorry, parenthesis are not supported in unit conversion expression.";
  e += "'2' is not a valid unit convertion factor. Check your units file.";
  e += fields + "'a b c d e f g'";
  e += fields + "'<> -> m *2'";
  e += fields + "'" + Line('x', 64, " -> m *2") + "'";
  e += fields + "'big -> m *" + std::string(2990, '1') + "'";
  e += "Unit base not decoded for domain 'Speed[1,0,-1]'.\n";
  return e;
}

TEST_F(UnitsTest, ReadingTheFixturePrintsEachRefusedLineAtEveryQuietLevel) {
  for (int quiet = 0; quiet <= 2; ++quiet) {
    SCOPED_TRACE(quiet);
    SetQuiet(quiet);
    if (quiet == 1) EndOutputEvaluation(system_);  // the pole is refused outside output evaluations too
    EXPECT_EQ(LoadFixture(), FixtureMessages(quiet));
    EXPECT_EQ(FindUnit("zdiv"), nullptr);
    EXPECT_EQ(FindUnit("zzero"), nullptr);
    FreeUnits(0, 0);
    fs::remove(work_.path() / "KIV.units");
  }
}

TEST_F(UnitsTest, DomainsAndUnitsKeepTheFileOrderAndItsRecords) {
  LoadFixture();
  const UnitsRegistry* r = GetUnitsRegistry();
  std::vector<std::string> domains;
  for (const UnitDomain* d = r->domains; d; d = d->next) domains.push_back(d->name);
  EXPECT_EQ(domains, (std::vector<std::string>{"Length", "Mass", "Time", "Temperature", "Force", "Energy", "Volume",
                                               "Reading", "Speed[1,0,-1]", "Angle", "Count"}));
  const UnitDomain* length = r->domains;
  std::vector<std::string> units;
  for (const UnitRecord* u = length->units; u; u = u->next) units.push_back(u->name);
  EXPECT_EQ(units, (std::vector<std::string>{"m", "mm", "in", "metre", "meter", "ft", std::string(63, 'y')}));
  EXPECT_EQ(length->siUnit->name, "m");
  EXPECT_EQ(length->preferredUnit->name, "in");
  EXPECT_EQ(FindUnit("in")->preferred, 1);
  EXPECT_EQ(FindUnit("m")->si, 1);
  EXPECT_EQ(FindUnit("m")->alias, "m");
  EXPECT_EQ(FindUnit("mm")->factor, 0.001) << "the first mm stays";
  EXPECT_EQ(FindUnit("ft")->alias, "foot");
  EXPECT_EQ(FindUnit("foot"), nullptr) << "aliases are not names";
  EXPECT_EQ(FindUnit("meter")->alias, "");
  EXPECT_STREQ(GetUnitConversionText(FindUnit("m")), "*1");
  EXPECT_STREQ(GetUnitConversionText(FindUnit("metre")), "*1");
  EXPECT_STREQ(GetUnitConversionText(FindUnit("mm")), "/1000");
  const UnitRecord* m3 = FindUnit("m3");
  EXPECT_EQ(m3->bridgeTarget, "t");
  EXPECT_EQ(m3->bridgeFactor, 1);
  EXPECT_STREQ(GetUnitConversionText(m3), "*1");
  const UnitRecord* rd = FindUnit("rd");
  EXPECT_EQ(rd->alias, "reading");
  EXPECT_EQ(rd->bridgeTarget, "degC");
  EXPECT_EQ(rd->bridgeFactor, 2);
  EXPECT_EQ(rd->bridgeOffset, 10);
  EXPECT_EQ(rd->factor, 1);
  EXPECT_STREQ(GetUnitConversionText(rd), "*2+10");
  EXPECT_EQ(FindUnit("wk"), nullptr) << "a repeated domain is read but not kept";
  EXPECT_EQ(FindUnit("x"), nullptr) << "a two-field first line gives no SI unit";
  const UnitRecord* xx = FindUnit("xx");
  ASSERT_NE(xx, nullptr);
  EXPECT_EQ(xx->domain->siUnit, nullptr);
  EXPECT_EQ(FindUnit("mps")->domain->name, "Speed[1,0,-1]");
  EXPECT_EQ(Exponents(FindUnit("mps")->domain->exponents, FindUnit("mps")->domain->exponents + 7), kNone);
  EXPECT_EQ(Exponents(FindUnit("N")->domain->exponents, FindUnit("N")->domain->exponents + 7), kForce);
}

struct ConvCase {
  const char* expression;
  int ok;
  double factor;
  double offset;
  Exponents exponents;
  std::string err;
};

TEST_F(UnitsTest, ConversionFactorsOfUnitExpressions) {
  const double pi = 3.141592653589793;
  const std::string sixty = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "da";  // "da" then an unknown rest, every time
    return s;
  }();
  const std::string unknown = "qwzvbfjqwzvbfjqwzvbfjqwzvbfjqwzvbfjqwzvbfjqwzvbfjqwzvbfjqwzv";
  const std::string tooLong(2048, 'm');
  const ConvCase cases[] = {
      {"m", 1, 1, 0, kLength, ""},
      {"km", 1, 1000, 0, kLength, ""},
      {"mm", 1, 0.001, 0, kLength, ""},
      {"hm", 1, 100, 0, kLength, ""},
      {"dam", 1, 10, 0, kLength, ""},
      {"mum", 1, 1e-6, 0, kLength, ""},
      {"ms", 1, 0.001, 0, kTime, ""},
      {"mg", 1, 1e-6, 0, kMass, ""},
      {"kN", 1, 1000, 0, kForce, ""},
      {"in", 1, 0.0254, 0, kLength, ""},
      {"metre", 1, 1, 0, kLength, ""},
      {"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", 1, 3, 0, kLength, ""},
      // h then r: hour times revolution, never hecto-revolution.
      {"hr", 1, 3600 * (2 * pi), 0, kNone, ""},
      {"degC", 1, 1, 273.15, kTemperature, ""},
      {"degF", 1, 5.0 / 9, 459.67 * 5 / 9, kTemperature, ""},
      // Outside the file degK is a kelvin: factor 1 and the exponents of K.
      {"degK", 1, 1, 0, kTemperature, ""},
      {"degK/s", 1, 1, 0, {0, 0, -1, 0, 1, 0, 0}, ""},
      // A token in an expression takes the factor of its unit, not its offset.
      {"degC/s", 1, 1, 0, {0, 0, -1, 0, 1, 0, 0}, ""},
      {"kg*m/s**2", 1, 1, 0, kForce, ""},
      {"m**2", 1, 1, 0, {2, 0, 0, 0, 0, 0, 0}, ""},
      {"s**-1", 1, 1, 0, {0, 0, -1, 0, 0, 0, 0}, ""},
      {"1/s", 1, 1, 0, {0, 0, -1, 0, 0, 0, 0}, ""},
      {"1/h", 1, 1.0 / 3600, 0, {0, 0, -1, 0, 0, 0, 0}, ""},
      {"2*m", 1, 2, 0, kLength, ""},
      {"(km/h)*s", 1, 1000.0 / 3600, 0, kLength, ""},
      // Two known units in one token: the product of the factors and the
      // right part's unit, hence the exponents of m.
      {"Nm", 1, 1, 0, kLength, ""},
      // Letter case matters: mega-metre over milli-metre.
      {"Mm/mm", 1, 1e9, 0, kNone, ""},
      {"m3", 1, 1, 0, kVolume, ""},
      {"l", 1, 0.001, 0, kVolume, ""},
      {"rd", 1, 1, 0, kNone, ""},
      {"r", 1, 2 * pi, 0, kNone, ""},
      {"m^2", 0, 1, 0, kNone, "\nToken 'm^2' is invalid in expression: 'm^2'"},
      {"m**0.5", 0, 1, 0, kNone, "\nToken '0.5' is invalid in expression: 'm**0.5'"},
      {"m3/s", 0, 1, 0, kNone, "\nToken 'm3' is invalid in expression: 'm3/s'"},
      {"**2", 0, 1, 0, kNone, "\nUnable to extract any token from '**2'"},
      {"zdiv", 0, 1, 0, kNone, "\nUnable to find conversion factor for token 'zdiv'"},
      {"zzero", 0, 1, 0, kNone, "\nUnable to find conversion factor for token 'zzero'"},
      {"hq", 0, 1, 0, kNone, "\nUnable to find conversion factor for token 'hq'"},
      {"deg", 0, 1, 0, kNone, "\nUnable to find conversion factor for token 'deg'"},
      {"wk", 0, 1, 0, kNone, "\nUnable to find conversion factor for token 'wk'"},
      {"m*foot", 0, 1, 0, kNone, "\nUnable to find conversion factor for token 'foot'"},
      {sixty.c_str(), 0, 1, 0, kNone, "\nUnable to find conversion factor for token '" + sixty + "'"},
      {unknown.c_str(), 0, 1, 0, kNone, "\nUnable to find conversion factor for token '" + unknown + "'"},
      {tooLong.c_str(), 0, 1, 0, kNone, "\nToken '" + tooLong + "' is invalid in expression: '" + tooLong + "'"},
      {"m+s", 0, 1, 0, kNone, "\nToken 'm+s' is invalid in expression: 'm+s'"},
      {"m**s", 0, 1, 0, kNone, "\nLocalEvaluateUnitPowers : exponent with units.\nUnable to evaluate expression 'm**s'"},
  };
  LoadFixture();
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.expression);
    output_.clear();
    double factor = -7, offset = -7;
    int exponents[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(GetConvFact(c.expression, &factor, &offset, exponents), c.ok);
    EXPECT_EQ(output_.err(), c.err);
    EXPECT_DOUBLE_EQ(factor, c.factor);
    EXPECT_DOUBLE_EQ(offset, c.offset);
    if (c.ok) {
      EXPECT_EQ(Exponents(exponents, exponents + 7), c.exponents);
    }
    double simpleFactor = 0, simpleOffset = 0;
    EXPECT_EQ(GetConvFactSimple(c.expression, &simpleFactor, &simpleOffset), c.ok);
    EXPECT_DOUBLE_EQ(simpleFactor, c.factor);
  }
}

TEST_F(UnitsTest, ADivisionByZeroInAnExpressionIsNoFactor) {
  LoadFixture();
  EndOutputEvaluation(system_);  // the evaluation itself would give 1e30 silently
  output_.clear();
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFact("m/0", &factor, &offset, nullptr), 0);
  EXPECT_EQ(output_.err(), "\nUnable to evaluate expression 'm/0'");
  EXPECT_EQ(factor, 1);
}

TEST_F(UnitsTest, LongTokensAnswerAtOnce) {
  LoadFixture();
  // Every substring of these can start and end a unit, so only the memory of
  // the substrings keeps the cuts from taking exponential time.
  const std::string cases[] = {std::string(2000, 'm') + "ft", "k" + std::string(1500, 'd') + "m",
                               std::string(1000, 'r') + "dgs" + std::string(1000, 'h')};
  for (const std::string& token : cases) {
    double factor = 0;
    const UnitRecord* unit = nullptr;
    GetTokenFactor(token.c_str(), &factor, &unit);
  }
  double factor = 0;
  const UnitRecord* unit = nullptr;
  // d then known rests, each a tenth: 0.1^3 * 1 metre.
  EXPECT_EQ(GetTokenFactor("dddm", &factor, &unit), 1);
  EXPECT_DOUBLE_EQ(factor, 1e-3);
  EXPECT_EQ(unit, FindUnit("m"));
}

struct BetweenCase {
  const char* from;
  const char* to;
  int ok;
  double factor;
  double offset;
  std::string err;
};

TEST_F(UnitsTest, ConversionsBetweenUnits) {
  const BetweenCase cases[] = {
      {"mm", "km", 1, 1e-6, 0, ""},
      {"degC", "K", 1, 1, 273.15, ""},
      {"K", "degC", 1, 1, -273.15, ""},
      {"degF", "degC", 1, 5.0 / 9, 459.67 * 5 / 9 - 273.15, ""},
      {"h", "s", 1, 3600, 0, ""},
      {"s", "h", 1, 1.0 / 3600, 0, ""},
      {"km/h", "m/s", 1, 1000.0 / 3600, 0, ""},
      {"kg*m/s**2", "N", 1, 1, 0, ""},
      {"N*m", "J", 1, 1, 0, ""},
      {"degC/s", "K/s", 1, 1, 0, ""},
      {"degK", "K", 1, 1, 0, ""},
      {"m", "m", 1, 1, 0, ""},
      // Bridges: m3 is worth 1 t, which is 1000 kg.
      {"m3", "kg", 1, 1000, 0, ""},
      {"m3", "g", 1, 1e6, 0, ""},
      {"l", "kg", 1, 1, 0, ""},
      {"l", "t", 1, 1e-3, 0, ""},
      // degC = 2 rd + 10, K = degC + 273.15.
      {"rd", "degC", 1, 2, 10, ""},
      {"rd", "K", 1, 2, 283.15, ""},
      {"m/s", "kg", 0, 1, 0, "\nUnits 'm/s' and 'kg' seem to be incompatible. Conversion impossible.\n"},
      {"m", "s", 0, 1, 0, "No bridge from domains 'Length' to 'Time'\n"},
      {"km", "s", 0, 1, 0, "\nUnits 'km' and 's' seem to be incompatible. Conversion impossible.\n"},
      {"kg", "m3", 0, 1, 0, "No bridge from domains 'Mass' to 'Volume'\n"},
      {"degC", "rd", 0, 1, 0, "No bridge from domains 'Temperature' to 'Reading'\n"},
      {"m3", "m", 0, 1, 0, "No bridge from domains 'Volume' to 'Length'\n"},
      {"xx", "m", 0, 1, 0, "No bridge from domains 'Count' to 'Length'\n"},
      {"zdiv", "m", 0, 1, 0,
       "\nUnable to find conversion factor for token 'zdiv'\nUnable to convert from unit 'zdiv' to unit 'm'\n"},
      {"m", "zzero", 0, 1, 0,
       "\nUnable to find conversion factor for token 'zzero'\nUnable to convert from unit 'm' to unit 'zzero'\n"},
      {"m^2", "m**2", 0, 1, 0,
       "\nToken 'm^2' is invalid in expression: 'm^2'\nUnable to convert from unit 'm^2' to unit 'm**2'\n"},
  };
  LoadFixture();
  for (const BetweenCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    output_.clear();
    double factor = -7, offset = -7;
    EXPECT_EQ(GetConvFactBetween(c.from, c.to, &factor, &offset), c.ok);
    EXPECT_EQ(output_.err(), c.err);
    EXPECT_DOUBLE_EQ(factor, c.factor);
    EXPECT_NEAR(offset, c.offset, 1e-12);
  }
}

TEST_F(UnitsTest, SameDomainByNames) {
  LoadFixture();
  struct Case {
    const char* a;
    const char* b;
    int same;
  };
  const Case cases[] = {{"m", "mm", 1}, {"mm", "m", 1}, {"zz", "zz", 1}, {"m", "kg", 0},
                        {"km", "m", 0}, {"s", "wk", 0}, {"m3", "l", 1}};
  for (const Case& c : cases) EXPECT_EQ(SameUnitDomain(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(SameUnitDomain(nullptr, "m"), 0);
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactBetween(nullptr, "m", &factor, &offset), 0);
  EXPECT_EQ(GetConvFactBetween("m", nullptr, &factor, &offset), 0);
}

struct ParseCase {
  const char* text;
  int result;
  double factor;
  double offset;
  std::string err;
};

TEST_F(UnitsTest, ConversionTexts) {
  const double pi = 3.141592653589793;
  const ParseCase cases[] = {
      {"*1e-3", 1, 0.001, 0, ""},
      {"-273.15", 1, 1, -273.15, ""},
      {"+273.15", 1, 1, 273.15, ""},
      {"/3600", 1, 1.0 / 3600, 0, ""},
      {"*1", 0, 1, 0, ""},
      {"+0", 0, 1, 0, ""},
      {" * 2 + 3 ", 1, 2, 3, ""},
      {"*5/9+459.67*5/9", 1, 5.0 / 9, 459.67 * 5 / 9, ""},
      {"/1.8-17.5", 1, 1 / 1.8, -17.5, ""},
      {"*M_PI", 1, pi, 0, ""},
      {"*-2", 1, -2, 0, ""},
      // The sign of a number's exponent never starts the additive part.
      {"*1e-3+5", 1, 0.001, 5, ""},
      {"*2-1e-3", 1, 2, -0.001, ""},
      {"/1e+3-5", 1, 0.001, -5, ""},
      {"*2.5E+2", 1, 250, 0, ""},
      {"*2d-3", 1, 0.002, 0, ""},
      {"+1e-3", 1, 1, 0.001, ""},
      {"-1e-3", 1, 1, -0.001, ""},
      // Pieces after the second are left out.
      {"*2+3+4", 1, 2, 3, ""},
      {"*2+3-1", 1, 2, 2, ""},
      {"2", -1, 1, 0, "'2' is not a valid unit convertion factor. Check your units file."},
      {"2*3", -1, 1, 0, "'2*3' is not a valid unit convertion factor. Check your units file."},
      {"+2*3", -1, 1, 0, "'+2*3' is not a valid unit convertion factor. Check your units file."},
      {"*(2)", -1, 1, 0, "Sorry, parenthesis are not supported in unit conversion expression."},
      {"/0", -1, 1, 0, "Attempt to divide by zero.\n\nUnable to evaluate expression '1/0'"},
      {"*0", -1, 1, 0, "\nUnit conversion '*0' gives the factor 0, which converts nothing.\n"},
      {"*2+", -1, 1, 0, "\n\nThere is no string.\n\n\nUnable to evaluate expression ''"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    output_.clear();
    double factor = -7, offset = -7;
    EXPECT_EQ(ParseUnitConversion(c.text, &factor, &offset), c.result);
    EXPECT_EQ(output_.err(), c.err);
    EXPECT_DOUBLE_EQ(factor, c.factor);
    EXPECT_DOUBLE_EQ(offset, c.offset);
  }
}

TEST_F(UnitsTest, TheFileIsFoundInTheKivDirectory) {
  UseKivDirectory();
  fs::create_directory(work_.path() / "run");
  fs::current_path(work_.path() / "run");
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactSimple("km", &factor, &offset), 1);
  EXPECT_EQ(factor, 1000);
}

TEST_F(UnitsTest, TheWorkingDirectoryComesFirst) {
  UseKivDirectory();
  ScopedWorkDir::Write(work_.path() / "KIV.units", "#L[1,0,0,0,0,0,0]\nm\nkm -> m *5\n");
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactSimple("km", &factor, &offset), 1);
  EXPECT_EQ(factor, 5);
}

TEST_F(UnitsTest, AMissingFileIsTriedOnceAndEveryConversionFails) {
  const fs::path kiv = work_.path() / "empty";
  fs::create_directory(kiv);
  setenv("KIV", kiv.c_str(), 1);
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactSimple("m", &factor, &offset), 0);
  EXPECT_EQ(output_.err(), "Can't open file '" + (kiv / "KIV.units").string() +
                               "'\nUnable to find conversion factor for token 'm'");
  output_.clear();
  EXPECT_EQ(GetConvFactSimple("m", &factor, &offset), 0);
  EXPECT_EQ(output_.err(), "\nUnable to find conversion factor for token 'm'");
}

TEST_F(UnitsTest, WithoutKivTheVariableIsReported) {
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactSimple("m", &factor, &offset), 0);
  EXPECT_EQ(output_.err(),
            "Cannot interpret path of file $KIV/KIV.units. KIV is not a known environment variable.\n"
            "Can't open file '$KIV/KIV.units'\nUnable to find conversion factor for token 'm'");
}

TEST_F(UnitsTest, AFirstLineWithoutHashIsNotRead) {
  ScopedWorkDir::Write(work_.path() / "KIV.units", "\n   \nm\n#L[1,0,0,0,0,0,0]\nm\n");
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactSimple("m", &factor, &offset), 0);
  EXPECT_EQ(output_.err(), "Can't read file './KIV.units'\nUnable to find conversion factor for token 'm'");
  EXPECT_EQ(GetUnitsRegistry()->domains, nullptr);
}

// A NUL byte would cut a name short ("ft\0x" read as "ft" with factor 1):
// its line is refused with the line's warning, the byte shown. A refused
// domain line takes its unit lines with it; the lines around are read.
TEST_F(UnitsTest, ALineWithANulByteIsRefusedWhole) {
  using namespace std::string_literals;
  ScopedWorkDir::Write(work_.path() / "KIV.units",
                       "#Length[1,0,0,0,0,0,0]\nm\nft\0x -> m *0.3048\nyd -> m *0.9144\n"
                       "#Ti\0me[0,0,1,0,0,0,0]\ns\nmin -> s *60\n"
                       "#Mass[0,1,0,0,0,0,0]\nkg\n"s);
  LoadUnits(nullptr);
  const std::string warning = "Warning in ExtractUnitsFields.\nError in units file line is: ";
  EXPECT_EQ(output_.err(), warning + "'ft\\0x -> m *0.3048'" + warning + "'#Ti\\0me[0,0,1,0,0,0,0]'");
  EXPECT_EQ(FindUnit("ft"), nullptr);
  EXPECT_EQ(FindUnit("s"), nullptr);
  EXPECT_EQ(FindUnit("min"), nullptr);
  const UnitRecord* yd = FindUnit("yd");
  ASSERT_NE(yd, nullptr);
  EXPECT_EQ(yd->factor, 0.9144);
  EXPECT_EQ(yd->domain->name, "Length");
  const UnitRecord* kg = FindUnit("kg");
  ASSERT_NE(kg, nullptr);
  EXPECT_EQ(kg->domain->name, "Mass");
  EXPECT_EQ(kg->si, 1);
  int domains = 0;
  for (const UnitDomain* d = GetUnitsRegistry()->domains; d; d = d->next) ++domains;
  EXPECT_EQ(domains, 2);
}

TEST_F(UnitsTest, TheFileIsReadAgainAfterTheEndOfTheRun) {
  ScopedWorkDir::Write(work_.path() / "KIV.units", "#L[1,0,0,0,0,0,0]\r\nm\r\nkm -> m *5\r\n");
  double factor = 0, offset = 0;
  EXPECT_EQ(GetConvFactSimple("km", &factor, &offset), 1);
  EXPECT_EQ(factor, 5);
  ScopedWorkDir::Write(work_.path() / "KIV.units", "#L[1,0,0,0,0,0,0]\nm\nkm -> m *7\n");
  EXPECT_EQ(GetConvFactSimple("km", &factor, &offset), 1);
  EXPECT_EQ(factor, 5) << "read once per run";
  KivcallAtEnd(0);
  EXPECT_EQ(GetConvFactSimple("km", &factor, &offset), 1);
  EXPECT_EQ(factor, 7);
  EXPECT_EQ(output_.err(), "");
}

}  // namespace
