#include "params/units.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "params/expeval.h"
#include "params/expparse.h"
#include "runtime/atend.h"
#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/paths.h"
#include "runtime/print.h"
#include "runtime/textlines.h"

namespace {

struct UnitsState {
  UnitsRegistry* registry = nullptr;
};
UnitsState g_units;

constexpr double kUnitPi = 3.141592653589793;

const char kFieldsWarning[] = "Warning in ExtractUnitsFields.\nError in units file line is: '%s'";

UnitsRegistry* Loaded() {
  LoadUnits(nullptr);
  return g_units.registry;
}

void FreeDomain(UnitDomain* domain) {
  if (!domain) return;
  for (UnitRecord* u = domain->units; u;) {
    UnitRecord* next = u->next;
    delete u;
    u = next;
  }
  delete domain;
}

bool IsLetters(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool IsSignedInteger(const std::string& text) {
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ------------------------------------------------------------ checked evaluation

// A quotient by zero, or zero to a negative power, anywhere in the tree. The
// evaluator answers both with a large substitute that is only reported in
// output evaluations; a conversion must never take it for a value.
bool HasPole(BinaryTree* node, const double* values) {
  if (!node) return false;
  if (node->type == kExpQuotient || node->type == kExpPower) {
    int ok = 1, changed = 0;
    const double right = EvaluateTree(node->right, values, &ok, &changed, 2, 0);
    if (node->type == kExpQuotient && right == 0) return true;
    if (node->type == kExpPower && right < 0 && EvaluateTree(node->left, values, &ok, &changed, 2, 0) == 0) return true;
  }
  return HasPole(node->left, values) || HasPole(node->right, values);
}

// expeval that also refuses poles and values that are not finite. The
// creation folds constant parts, a pole into its substitute, so the poles
// are looked for in the text's tree as written.
bool EvaluateChecked(int handle, const std::string& text, int n, const char* const* names, const double* values,
                     double* value) {
  if (!expeval(&handle, values, value)) return false;
  BinaryTree* written = BuildTree(1, text.c_str(), n, names);
  const bool pole = !written || HasPole(written, values);
  FreeTree(written);
  return !pole && std::isfinite(*value);
}

// The value of a conversion piece over the one variable M_PI.
bool EvaluateConversion(const std::string& text, double* value) {
  const char* names[] = {"M_PI"};
  const double values[] = {kUnitPi};
  int handle = CreateValidatedExpression(text.c_str(), 1, names);
  const bool ok = handle >= 0 && EvaluateChecked(handle, text, 1, names, values, value);
  if (handle >= 0) expfree(&handle);
  if (!ok) PrintMessageErr("\nUnable to evaluate expression '%s'", text.c_str());
  return ok;
}

// A "+" or "-" that adds: it follows an operand, and it is not the sign of
// a number's exponent (1e-3, 2.5E+2, 1d-3).
bool IsAdditiveSign(const std::string& t, size_t i) {
  if (i == 0 || (t[i] != '+' && t[i] != '-')) return false;
  const char before = t[i - 1];
  if (!IsNameChar(before) && before != '.' && before != ')') return false;
  if (before == 'e' || before == 'E' || before == 'd' || before == 'D') {
    // Exponent letter when the word it ends is a number: digits and a point.
    size_t start = i - 1;
    while (start > 0 && IsNameChar(t[start - 1])) --start;
    while (start > 0 && t[start - 1] == '.') --start;
    if (start < i - 1 && (IsDigit(t[start]) || t[start] == '.')) return false;
  }
  return true;
}

// ------------------------------------------------------------ the file

// The line for a message, a NUL byte shown as "\0".
std::string ShowNul(const std::string& line) {
  std::string shown;
  for (char c : line) shown += c ? std::string(1, c) : std::string("\\0");
  return shown;
}

void AddUnit(UnitDomain* domain, UnitRecord* unit) {
  UnitRecord** tail = &domain->units;
  for (; *tail; tail = &(*tail)->next) {
    if ((*tail)->name == unit->name) {  // the first one stays
      delete unit;
      return;
    }
  }
  unit->domain = domain;
  *tail = unit;
  if (unit->si) domain->siUnit = unit;
  if (unit->preferred && !domain->preferredUnit) domain->preferredUnit = unit;
}

UnitRecord* NewUnit(const std::string& name, int preferred) {
  UnitRecord* unit = GetUnitPtr();
  unit->name = name;
  unit->preferred = preferred;
  return unit;
}

// The domain's first line: its SI unit, possibly with a bridge.
void ReadSiLine(UnitDomain* domain, const std::vector<std::string>& f, int preferred) {
  const size_t n = f.size();
  if (n == 2 || n == 5) return;
  double k = 1, c = 0;
  if (n == 4 || n == 6) {
    if (n == 6 && f[4] != "=>") return;
    if (ParseUnitConversion(f[3].c_str(), &k, &c) < 0) return;
  }
  UnitRecord* unit = NewUnit(f[0], preferred);
  unit->si = 1;
  unit->alias = n == 3 ? f[2] : n == 6 ? f[5] : f[0];
  if (n == 4 || n == 6) {
    unit->bridgeTarget = f[2];
    unit->conversionText = f[3];
    unit->bridgeFactor = k;
    unit->bridgeOffset = c;
  }
  AddUnit(domain, unit);
}

void ReadUnitLine(UnitDomain* domain, const std::string& line, const std::vector<std::string>& f, int preferred) {
  const size_t n = f.size();
  double factor = 1, offset = 0;
  if (n == 4 || n == 6) {
    if (f[1] != "->") {
      PrintMessageErr("Warning in ExtractUnitsFieldsError.\nError in units file line is: %s", line.c_str());
      return;
    }
    if (n == 6 && f[4] != "=>") {
      PrintMessageErr("Warning in ExtractUnitsFields.\nError in units file line is: %s", line.c_str());
      return;
    }
    if (ParseUnitConversion(f[3].c_str(), &factor, &offset) < 0) return;
  }
  UnitRecord* unit = NewUnit(f[0], preferred);
  if (n == 4 || n == 6) {
    unit->conversionText = f[3];
    unit->factor = factor;
    unit->offset = offset;
    unit->alias = n == 6 ? f[5] : f[0];
  }
  AddUnit(domain, unit);
}

// "#name" or "#name[e1,...,e7]".
UnitDomain* ReadDomainLine(const std::string& line) {
  UnitDomain* domain = new UnitDomain;
  const std::string text = line.substr(1);
  const size_t bracket = text.find('[');
  domain->name = text.substr(0, bracket);
  if (bracket == std::string::npos) return domain;
  const char* p = text.c_str() + bracket + 1;
  int exponents[kUnitDimensions];
  bool decoded = true;
  for (int d = 0; d < kUnitDimensions && decoded; ++d) {
    decoded = ScanIntC(&p, &exponents[d]) && *p == (d + 1 < kUnitDimensions ? ',' : ']');
    ++p;
  }
  if (!decoded) {
    PrintMessageErr("Unit base not decoded for domain '%s'.\n", text.c_str());
    domain->name = text;
    return domain;
  }
  std::memcpy(domain->exponents, exponents, sizeof exponents);
  return domain;
}

bool SameName(const UnitDomain* list, const std::string& name) {
  for (const UnitDomain* d = list; d; d = d->next)
    if (d->name == name) return true;
  return false;
}

void IndexUnits(UnitsRegistry* registry) {
  registry->byName.clear();
  registry->longestName = 0;
  for (const UnitDomain* d = registry->domains; d; d = d->next) {
    for (const UnitRecord* u = d->units; u; u = u->next) {
      registry->byName.emplace(u->name, u);
      if (u->name.size() > registry->longestName) registry->longestName = u->name.size();
    }
  }
}

// ------------------------------------------------------------ tokens

// Calls piece(start, length) for every piece between the cut characters and
// cut(c) for each cut character, in text order.
template <class Piece, class Cut>
void ForEachPiece(const std::string& text, Piece&& piece, Cut&& cut) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !std::strchr("*/()", text[i])) continue;
    piece(start, i - start);
    if (i < text.size()) cut(text[i]);
    start = i + 1;
  }
}

bool IsKeptPiece(const std::string& piece) { return !piece.empty() && !IsSignedInteger(piece); }

bool IsDegree(const std::string& token) { return token == "degC" || token == "degK"; }

// Factor and unit of every substring of one token, each found once: the
// rules try prefixes and every cut into two known parts, which without the
// memory would take exponential time. A substring is tried only when it can
// possibly be known: it must start with a unit or a prefix letter, end with a
// unit, and hold no character that no unit or prefix can cover.
class TokenResolver {
 public:
  TokenResolver(const UnitsRegistry* registry, const std::string& token) : r_(registry), s_(token), n_(token.size()) {
    state_.assign((n_ + 1) * (n_ + 1), kUntried);
    lastStartAt_.assign(n_ + 1, -1);
    firstEndFrom_.assign(n_ + 1, n_ + 1);
    std::vector<int> covered(n_ + 1, 0);
    for (size_t i = 0; i < n_; ++i) {
      if (IsPrefixLetter(s_[i])) covered[i] = 1;
      if (i > 0 && ((s_[i - 1] == 'd' && s_[i] == 'a') || (s_[i - 1] == 'm' && s_[i] == 'u'))) covered[i] = 1;
      const size_t longest = std::max(r_->longestName, size_t{4});
      for (size_t len = 1; len <= longest && i + len <= n_; ++len) {
        const std::string piece = s_.substr(i, len);
        if (!r_->byName.count(piece) && !IsDegree(piece)) continue;
        for (size_t k = i; k < i + len; ++k) covered[k] = 1;
        if (static_cast<long>(i) > lastStartAt_[i + len]) lastStartAt_[i + len] = static_cast<long>(i);
        if (i + len < firstEndFrom_[i]) firstEndFrom_[i] = i + len;
      }
    }
    uncovered_.assign(n_ + 1, 0);
    for (size_t i = 0; i < n_; ++i) uncovered_[i + 1] = uncovered_[i] + (covered[i] ? 0 : 1);
  }

  bool Resolve(size_t i, size_t j, double* factor, const UnitRecord** unit) {
    uint8_t& state = state_[i * (n_ + 1) + j];
    if (state == kUntried) {
      Result result;
      state = Possible(i, j) && Compute(i, j, &result) ? kKnown : kUnknown;
      if (state == kKnown) known_[i * (n_ + 1) + j] = result;
    }
    if (state != kKnown) return false;
    const Result& result = known_[i * (n_ + 1) + j];
    *factor = result.factor;
    *unit = result.unit;
    return true;
  }

 private:
  enum : uint8_t { kUntried, kKnown, kUnknown };
  struct Result {
    double factor = 1;
    const UnitRecord* unit = nullptr;
  };

  static bool IsPrefixLetter(char c) { return c && std::strchr("TGMkhpndcm", c); }

  bool Possible(size_t i, size_t j) const {
    if (uncovered_[j] != uncovered_[i]) return false;
    if (lastStartAt_[j] < static_cast<long>(i)) return false;
    return IsPrefixLetter(s_[i]) || firstEndFrom_[i] <= j;
  }

  bool Prefixed(size_t rest, size_t j, double scale, Result* result) {
    double f = 1;
    const UnitRecord* u = nullptr;
    if (!Resolve(rest, j, &f, &u)) return false;
    *result = Result{scale * f, u};
    return true;
  }

  bool Compute(size_t i, size_t j, Result* result) {
    const size_t len = j - i;
    const auto found = r_->byName.find(s_.substr(i, len));
    if (found != r_->byName.end()) {
      *result = Result{found->second->factor, found->second};
      return true;
    }
    if (len == 1) return false;
    if (len > 2 && s_.compare(i, 2, "da") == 0 && Prefixed(i + 2, j, 10, result)) return true;
    if (len > 2 && s_.compare(i, 2, "mu") == 0 && Prefixed(i + 2, j, 1e-6, result)) return true;
    switch (s_[i]) {
      case 'T': if (Prefixed(i + 1, j, 1e12, result)) return true; break;
      case 'G': if (Prefixed(i + 1, j, 1e9, result)) return true; break;
      case 'M': if (Prefixed(i + 1, j, 1e6, result)) return true; break;
      case 'k': if (Prefixed(i + 1, j, 1e3, result)) return true; break;
      case 'h':
        if (s_[i + 1] != 'r' && Prefixed(i + 1, j, 1e2, result)) return true;
        break;
      case 'p': if (Prefixed(i + 1, j, 1e-12, result)) return true; break;
      case 'n': if (Prefixed(i + 1, j, 1e-9, result)) return true; break;
      case 'd':
        if (IsDegree(s_.substr(i, len))) {
          *result = Result{1, nullptr};
          return true;
        }
        return Prefixed(i + 1, j, 0.1, result);
      case 'c': if (Prefixed(i + 1, j, 0.01, result)) return true; break;
      case 'm': if (Prefixed(i + 1, j, 0.001, result)) return true; break;
      default: break;
    }
    for (size_t k = j - 1; k > i; --k) {
      double fl = 1, fr = 1;
      const UnitRecord* ul = nullptr;
      const UnitRecord* ur = nullptr;
      if (Resolve(i, k, &fl, &ul) && Resolve(k, j, &fr, &ur)) {
        *result = Result{fl * fr, ur};
        return true;
      }
    }
    return false;
  }

  const UnitsRegistry* r_;
  const std::string& s_;
  const size_t n_;
  std::vector<uint8_t> state_;
  std::unordered_map<size_t, Result> known_;
  std::vector<long> lastStartAt_;     // per end: the last start of a unit ending there
  std::vector<size_t> firstEndFrom_;  // per start: the first end of a unit starting there
  std::vector<int> uncovered_;        // prefix counts of uncoverable characters
};

// Exponents a token contributes: its unit's domain's; degC and degK outside
// the file count as temperatures, with the exponents of the unit K.
const int* TokenExponents(const UnitRecord* unit, const std::string& token) {
  static const int kNone[kUnitDimensions] = {0, 0, 0, 0, 0, 0, 0};
  if (unit && unit->domain) return unit->domain->exponents;
  if (IsDegree(token)) {
    const UnitRecord* kelvin = FindUnit("K");
    if (kelvin && kelvin->domain) return kelvin->domain->exponents;
  }
  return kNone;
}

int ConvFact(const char* expression, double* factor, double* offset, int* exponents) {
  *factor = 1;
  *offset = 0;
  for (int d = 0; d < kUnitDimensions; ++d) exponents[d] = 0;
  if (const UnitRecord* unit = FindUnit(expression)) {
    *factor = unit->factor;
    *offset = unit->offset;
    for (int d = 0; d < kUnitDimensions; ++d) exponents[d] = unit->domain->exponents[d];
    return 1;
  }
  const std::string text = expression;
  std::vector<std::string> tokens;
  SplitUnitTokens(expression, &tokens);
  if (tokens.empty()) {
    PrintMessageErr("\nUnable to extract any token from '%s'", expression);
    return 0;
  }
  for (const std::string& token : tokens) {
    if (!IsLetters(token) || token.size() > kUnitTokenLimit) {
      PrintMessageErr("\nToken '%s' is invalid in expression: '%s'", token.c_str(), expression);
      return 0;
    }
  }
  const size_t n = tokens.size();
  std::vector<double> factors(n);
  std::vector<const UnitRecord*> units(n);
  for (size_t k = 0; k < n; ++k) {
    if (!GetTokenFactor(tokens[k].c_str(), &factors[k], &units[k])) {
      PrintMessageErr("\nUnable to find conversion factor for token '%s'", tokens[k].c_str());
      return 0;
    }
  }
  // The parser matches names without regard to case, so "Mm" and "mm" would
  // be one variable: every token becomes a variable of its own name "u<k>".
  std::string rewritten;
  std::vector<std::string> names(n);
  std::vector<const char*> pointers(n);
  for (size_t k = 0; k < n; ++k) {
    names[k] = "u" + std::to_string(k);
    pointers[k] = names[k].c_str();
  }
  ForEachPiece(
      text,
      [&](size_t start, size_t length) {
        const std::string piece = text.substr(start, length);
        size_t k = 0;
        while (k < n && tokens[k] != piece) ++k;
        rewritten += k < n ? names[k] : piece;
      },
      [&](char c) { rewritten += c; });
  int handle = CreateValidatedExpressionSilent(nullptr, rewritten.c_str(), static_cast<int>(n), pointers.data(), 1);
  if (handle < 0) {
    PrintMessageErr("\nUnable to parse expression '%s'", expression);
    return 0;
  }
  bool ok = EvaluateChecked(handle, rewritten, static_cast<int>(n), pointers.data(), factors.data(), factor);
  std::vector<int> powers(n);
  for (int d = 0; d < kUnitDimensions && ok; ++d) {
    for (size_t k = 0; k < n; ++k) powers[k] = TokenExponents(units[k], tokens[k])[d];
    ok = EvaluateUnitPowers(handle, powers.data(), &exponents[d]) == 1;
  }
  expfree(&handle);
  if (!ok) {
    PrintMessageErr("\nUnable to evaluate expression '%s'", expression);
    *factor = 1;
    return 0;
  }
  return 1;
}

}  // namespace

// ------------------------------------------------------------ interface

UnitRecord* GetUnitPtr() {
  UnitRecord* unit = new (std::nothrow) UnitRecord;
  if (!unit) MemoryError("GetUnitPtr");
  return unit;
}

int LoadUnits(const char* directory) {
  if (g_units.registry) return 1;
  InstallAtEnd(FreeUnits, 0);
  g_units.registry = new UnitsRegistry;
  g_units.registry->directory = directory ? directory : "$KIV";
  g_units.registry->fileName = "KIV.units";
  ReadUnitsFile(g_units.registry);
  return 1;
}

void FreeUnits(int, int) {
  UnitsRegistry* registry = g_units.registry;
  g_units.registry = nullptr;
  if (!registry) return;
  for (UnitDomain* d = registry->domains; d;) {
    UnitDomain* next = d->next;
    FreeDomain(d);
    d = next;
  }
  delete registry;
}

const UnitsRegistry* GetUnitsRegistry() { return Loaded(); }

int ReadUnitsFile(UnitsRegistry* registry) {
  std::string name = "./" + registry->fileName;
  FILE* file = std::fopen(name.c_str(), "r");
  if (!file) {
    name = registry->directory + "/" + registry->fileName;
    char* expanded = nullptr;
    ExpandEnvVarPath(name.c_str(), &expanded);
    if (expanded) {
      name = expanded;
      std::free(expanded);
    }
    if (expanded || (name[0] != '$' && name[0] != '%')) file = std::fopen(name.c_str(), "r");
  }
  if (!file) {
    PrintMessageErr("Can't open file '%s'", name.c_str());
    return 0;
  }
  std::string line;
  bool first = true;
  bool readable = true;
  UnitDomain* current = nullptr;
  bool listed = false;  // whether current is in the list (a repeated name is not)
  bool siLine = false;
  UnitDomain** tail = &registry->domains;
  auto finish = [&] {
    if (current && !listed) FreeDomain(current);
    current = nullptr;
  };
  while (ReadLineText(file, &line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t blanks = line.find_first_not_of(' ');
    if (blanks == std::string::npos) continue;
    line.erase(0, blanks);
    if (first && line[0] != '#') {
      PrintMessageErr("Can't read file '%s'", name.c_str());
      readable = false;
      break;
    }
    first = false;
    if (line.find('\0') != std::string::npos) {
      // A NUL byte would cut every name after it short: the line is
      // refused. A refused domain line opens a domain that is not listed,
      // so that its unit lines cannot be taken for the previous domain's.
      PrintMessageErr(kFieldsWarning, ShowNul(line).c_str());
      if (line[0] == '#') {
        finish();
        current = new UnitDomain;
        listed = false;
        siLine = true;
      }
      continue;
    }
    if (line[0] == '#') {
      finish();
      current = ReadDomainLine(line);
      listed = !SameName(registry->domains, current->name);
      if (listed) {
        *tail = current;
        tail = &current->next;
      }
      siLine = true;
      continue;
    }
    std::vector<std::string> fields;
    int preferred = 0;
    const bool isSiLine = siLine;
    siLine = false;
    if (!ExtractUnitsFields(line, &fields, &preferred)) continue;
    if (isSiLine) {
      ReadSiLine(current, fields, preferred);
    } else {
      ReadUnitLine(current, line, fields, preferred);
    }
  }
  finish();
  std::fclose(file);
  IndexUnits(registry);
  return readable ? 1 : 0;
}

bool ExtractUnitsFields(const std::string& line, std::vector<std::string>* fields, int* preferred) {
  fields->clear();
  *preferred = 0;
  size_t start = 0;
  bool refused = false;
  for (;;) {
    const size_t blank = line.find(' ', start);
    if (fields->size() == 6) {
      refused = true;  // a seventh field
      break;
    }
    fields->push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  if (!refused && (*fields)[0] == "<>") refused = true;
  if (!refused) {
    std::string& name = (*fields)[0];
    if (name.size() > 2 && name.front() == '<' && name.back() == '>') {
      name = name.substr(1, name.size() - 2);
      *preferred = 1;
    }
    for (size_t k = 0; k < fields->size() && !refused; ++k)
      refused = (*fields)[k].size() > (k == 3 ? kUnitConversionLimit : kUnitNameLimit);
  }
  if (refused) {
    PrintMessageErr(kFieldsWarning, line.c_str());
    fields->clear();
    return false;
  }
  return true;
}

int ParseUnitConversion(const char* text, double* factor, double* offset) {
  *factor = 1;
  *offset = 0;
  std::string t;
  for (const char* c = text; *c; ++c)
    if (*c != ' ') t += *c;
  auto refuse = [&] {
    PrintMessageErr("'%s' is not a valid unit convertion factor. Check your units file.", text);
    return -1;
  };
  if (t.find_first_of("*/+-") == std::string::npos) return refuse();
  if (t.find('(', 1) != std::string::npos) {
    PrintMessageErr("Sorry, parenthesis are not supported in unit conversion expression.");
    return -1;
  }
  const char first = t[0];
  double f = 1, o = 0;
  if (first == '+' || first == '-') {
    // An additive part alone; a multiplicative part may not follow it.
    if (t.find_first_of("*/") != std::string::npos) return refuse();
    if (!EvaluateConversion(t, &o)) return -1;
  } else if (first == '*' || first == '/') {
    size_t cut = 1;
    while (cut < t.size() && !IsAdditiveSign(t, cut)) ++cut;
    const std::string multiplicative = t.substr(0, cut);
    if (!EvaluateConversion(first == '*' ? multiplicative.substr(1) : "1" + multiplicative, &f)) return -1;
    if (cut < t.size()) {
      // The offset is the piece up to the next sign of the same kind.
      const char sign = t[cut];
      size_t end = cut + 1;
      while (end < t.size() && !(t[end] == sign && IsAdditiveSign(t, end))) ++end;
      if (!EvaluateConversion(t.substr(cut + 1, end - cut - 1), &o)) return -1;
      if (sign == '-') o = -o;
    }
  } else {
    return refuse();
  }
  if (f == 0 || !std::isfinite(f)) {
    PrintMessageErr("\nUnit conversion '%s' gives the factor %g, which converts nothing.\n", text, f);
    return -1;
  }
  if (!std::isfinite(o)) {
    PrintMessageErr("\nUnit conversion '%s' gives the offset %g, which is not a number.\n", text, o);
    return -1;
  }
  *factor = f;
  *offset = o;
  return f != 1 || o != 0 ? 1 : 0;
}

void SplitUnitTokens(const char* expression, std::vector<std::string>* tokens) {
  tokens->clear();
  const std::string text = expression ? expression : "";
  ForEachPiece(
      text,
      [&](size_t start, size_t length) {
        const std::string piece = text.substr(start, length);
        if (!IsKeptPiece(piece)) return;
        for (const std::string& t : *tokens)
          if (t == piece) return;
        tokens->push_back(piece);
      },
      [](char) {});
}

int GetTokenFactor(const char* token, double* factor, const UnitRecord** unit) {
  *factor = 1;
  *unit = nullptr;
  const UnitsRegistry* registry = Loaded();
  const std::string text = token ? token : "";
  if (text.empty() || text.size() > kUnitTokenLimit) return 0;
  TokenResolver resolver(registry, text);
  return resolver.Resolve(0, text.size(), factor, unit) ? 1 : 0;
}

const UnitRecord* FindUnit(const char* name) {
  const UnitsRegistry* registry = Loaded();
  if (!name) return nullptr;
  const auto found = registry->byName.find(name);
  return found == registry->byName.end() ? nullptr : found->second;
}

const char* GetUnitConversionText(const UnitRecord* unit) {
  return unit && !unit->conversionText.empty() ? unit->conversionText.c_str() : "*1";
}

int SameUnitDomain(const char* a, const char* b) {
  const UnitsRegistry* registry = Loaded();
  if (!a || !b) return 0;
  if (std::strcmp(a, b) == 0) return 1;
  for (const UnitDomain* d = registry->domains; d; d = d->next) {
    bool hasA = false, hasB = false;
    for (const UnitRecord* u = d->units; u; u = u->next) {
      hasA = hasA || u->name == a;
      hasB = hasB || u->name == b;
    }
    if (hasA && hasB) return 1;
  }
  return 0;
}

int GetConvFact(const char* expression, double* factor, double* offset, int* exponents) {
  Loaded();
  int local[kUnitDimensions];
  double f = 1, o = 0;
  int result = 0;
  try {
    result = ConvFact(expression ? expression : "", &f, &o, exponents ? exponents : local);
  } catch (const std::bad_alloc&) {
    PrintMessageErr("\nMemory error in GetConvFact.\n");
    f = 1;
    o = 0;
    result = 0;
  }
  *factor = f;
  *offset = o;
  return result;
}

int GetConvFactSimple(const char* expression, double* factor, double* offset) {
  return GetConvFact(expression, factor, offset, nullptr);
}

int GetConvFactBetween(const char* from, const char* to, double* factor, double* offset) {
  Loaded();
  *factor = 1;
  *offset = 0;
  if (!from || !to) return 0;
  const UnitRecord* a = FindUnit(from);
  const UnitRecord* b = FindUnit(to);
  if (a && b && !SameUnitDomain(from, to)) {
    const UnitRecord* si = a->si ? a : a->domain->siUnit;
    const UnitRecord* target = nullptr;
    if (si && !si->bridgeTarget.empty()) {
      for (const UnitRecord* u = b->domain->units; u && !target; u = u->next)
        if (u->name == si->bridgeTarget) target = u;
    }
    if (!target) {
      PrintMessageErr("No bridge from domains '%s' to '%s'\n", a->domain->name.c_str(), b->domain->name.c_str());
      return 0;
    }
    if (b->factor == 0) {
      PrintMessageErr("\nNull scale factor to convert unit '%s' to SI units.\n", to);
      return 0;
    }
    // value in the target unit = k * SI value + c, and the target is a unit
    // of its own domain: SI value there = fB * value + oB.
    const double k = si->bridgeFactor, c = si->bridgeOffset;
    *factor = target->factor * k * a->factor / b->factor;
    *offset = (target->factor * (k * a->offset + c) + target->offset - b->offset) / b->factor;
    return 1;
  }
  double ff = 1, fo = 0, tf = 1, to_offset = 0;
  int fe[kUnitDimensions], te[kUnitDimensions];
  if (!GetConvFact(from, &ff, &fo, fe) || !GetConvFact(to, &tf, &to_offset, te)) {
    PrintMessageErr("\nUnable to convert from unit '%s' to unit '%s'\n", from, to);
    return 0;
  }
  if (std::memcmp(fe, te, sizeof fe) != 0) {
    PrintMessageErr("\nUnits '%s' and '%s' seem to be incompatible. Conversion impossible.\n", from, to);
    return 0;
  }
  if (tf == 0) {
    PrintMessageErr("\nNull scale factor to convert unit '%s' to SI units.\n", to);
    return 0;
  }
  *factor = ff / tf;
  *offset = (fo - to_offset) / tf;
  return 1;
}
