#pragma once
// Unit conversion with the units file "KIV.units": domains of units with the
// exponents of their SI unit in seven base dimensions, a factor and an offset
// per unit, bridges between domains, and compound unit expressions (decimal
// prefixes, products, quotients and integer powers) evaluated with the
// expression language. Nothing here stops the run: failures are reported on
// the standard error stream and answered with 0.
#include <string>
#include <unordered_map>
#include <vector>

constexpr int kUnitDimensions = 7;
// Longest name, alias and bridge target; longest conversion text; longest token.
constexpr size_t kUnitNameLimit = 63;
constexpr size_t kUnitConversionLimit = 127;
constexpr size_t kUnitTokenLimit = 2047;

struct UnitDomain;

struct UnitRecord {
  std::string name;
  UnitDomain* domain = nullptr;
  std::string conversionText;  // as written; empty when the line had none
  double factor = 1;           // value in SI = factor * value + offset
  double offset = 0;
  int preferred = 0;
  int si = 0;
  std::string alias;
  std::string bridgeTarget;  // SI unit only
  double bridgeFactor = 1;
  double bridgeOffset = 0;
  UnitRecord* next = nullptr;
};

struct UnitDomain {
  std::string name;
  int exponents[kUnitDimensions] = {0, 0, 0, 0, 0, 0, 0};
  UnitRecord* units = nullptr;  // file order
  UnitRecord* preferredUnit = nullptr;
  UnitRecord* siUnit = nullptr;
  UnitDomain* next = nullptr;
};

struct UnitsRegistry {
  std::string directory;  // "$KIV"
  std::string fileName;   // "KIV.units"
  UnitDomain* domains = nullptr;
  // First unit of every name, domains in file order.
  std::unordered_map<std::string, const UnitRecord*> byName;
  size_t longestName = 0;
};

UnitRecord* GetUnitPtr();

// Creates the registry and reads the file once per run; the directory text
// defaults to "$KIV". Always 1: a file that cannot be read leaves no domains.
int LoadUnits(const char* directory);
// At-end function: frees the registry; a later conversion loads it again.
void FreeUnits(int code, int argument);
// The registry, loading it first.
const UnitsRegistry* GetUnitsRegistry();
int ReadUnitsFile(UnitsRegistry* registry);

// The fields of a unit line separated by single blanks, the angle brackets
// of a preferred name removed; false (with the warning) for a refused line.
bool ExtractUnitsFields(const std::string& line, std::vector<std::string>* fields, int* preferred);
// -1 after a message when the text is refused, else 1 when the conversion
// differs from the identity and 0 when it is the identity.
int ParseUnitConversion(const char* text, double* factor, double* offset);

int GetConvFact(const char* expression, double* factor, double* offset, int* exponents);
int GetConvFactSimple(const char* expression, double* factor, double* offset);
int GetConvFactBetween(const char* from, const char* to, double* factor, double* offset);
int SameUnitDomain(const char* a, const char* b);
const UnitRecord* FindUnit(const char* name);
const char* GetUnitConversionText(const UnitRecord* unit);

// The distinct unit tokens of an expression, cut at "*", "/", "(" and ")",
// integers with an optional sign left out.
void SplitUnitTokens(const char* expression, std::vector<std::string>* tokens);
// 1 with the token's factor and unit (none for degC and degK outside the
// file), or 0.
int GetTokenFactor(const char* token, double* factor, const UnitRecord** unit);
