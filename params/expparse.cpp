#include "params/expparse.h"

#include "runtime/cnumbers.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "params/expderiv.h"
#include "params/expeval.h"
#include "params/expsimplify.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/print.h"

const char kExpTooDeepMessage[] = "Expression is too long or too deeply nested";

namespace {
constexpr double kPi = 3.141592653589793;
// The last token type after a bracketed sub-expression: that of a variable.
constexpr int kBracketedToken = kExpVariable;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view name) {
  if (name.size() > text.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (Lower(text[i]) != Lower(name[i])) return false;
  return true;
}

// A name matches when the text starts with it and no name character follows.
bool NameMatches(std::string_view text, std::string_view name) {
  if (name.empty() || !StartsWithNoCase(text, name)) return false;
  return text.size() == name.size() || !IsNameChar(text[name.size()]);
}

bool AllowedInText(char c) {
  if (IsLetter(c) || IsDigit(c)) return true;
  return c != '\0' && std::strchr("!&()*+,-./<=>^_|", c) != nullptr;
}

double ReadNumber(const std::string& digits) {
  // Numbers are read the same under any host locale.
  return StrtodC(digits.c_str(), nullptr);
}

// Length of the number at the start of text, 0 when none; its value.
size_t IsConstant(std::string_view text, double* value) {
  const size_t n = text.size();
  size_t i = 0;
  if (n > 0 && IsDigit(text[0])) {
    while (i < n && IsDigit(text[i])) ++i;
    if (i < n && text[i] == '.') {
      ++i;
      while (i < n && IsDigit(text[i])) ++i;
    }
  } else if (n > 1 && text[0] == '.' && IsDigit(text[1])) {
    i = 1;
    while (i < n && IsDigit(text[i])) ++i;
  } else {
    return 0;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < n && IsDigit(text[j])) {
      for (int k = 0; k < 3 && j < n && IsDigit(text[j]); ++k) ++j;
      i = j;
    }
  }
  std::string digits(text.substr(0, i));
  for (char& c : digits)
    if (c == 'd' || c == 'D') c = 'e';
  *value = ReadNumber(digits);
  return i;
}

struct Token {
  int type = kExpNone;
  int last = 0;
  int index = -1;
  double value = 0;
};

struct OperatorToken {
  const char* text;
  int type;
};
const OperatorToken kOperatorTokens[] = {
    {"(", kExpOpenBracket}, {")", kExpCloseBracket}, {"+", kExpSum},          {"-", kExpDifference},
    {"**", kExpPower},      {"^", kExpPower},        {"*", kExpProduct},      {"/", kExpQuotient},
    {">=", kExpGreaterEqual}, {"<=", kExpLessEqual}, {"==", kExpEqual},       {"!=", kExpNotEqual},
    {"&&", kExpAnd},        {"||", kExpOr},          {">", kExpGreater},      {"<", kExpLess},
    {"!", kExpNot},
};

Token ReadToken(int silent, std::string_view rest, const std::vector<std::string>& names) {
  Token token;
  for (const OperatorToken& op : kOperatorTokens) {
    const size_t len = std::strlen(op.text);
    if (rest.substr(0, len) == op.text) {
      token.type = op.type;
      token.last = static_cast<int>(len) - 1;
      return token;
    }
  }
  for (int f = 0; f < kExpFunctionCount; ++f) {
    const size_t len = std::strlen(kExpFunctions[f].name);
    if (rest.size() > len && StartsWithNoCase(rest, kExpFunctions[f].name) && rest[len] == '(') {
      token.type = kExpFunction;
      token.last = static_cast<int>(len) - 1;
      token.index = f;
      return token;
    }
  }
  if (!rest.empty() && rest[0] == ',') {
    token.type = kExpComma;
    return token;
  }
  if (NameMatches(rest, "pi")) {
    token.type = kExpConstant;
    token.last = 1;
    token.value = kPi;
    return token;
  }
  for (size_t v = 0; v < names.size(); ++v) {
    if (NameMatches(rest, names[v])) {
      token.type = kExpVariable;
      token.last = static_cast<int>(names[v].size()) - 1;
      token.index = static_cast<int>(v);
      return token;
    }
  }
  int count = 0;
  char** globalNames = GetRealGlobalParamNames(&count);
  for (int g = 0; globalNames && g < count; ++g) {
    if (!globalNames[g] || !NameMatches(rest, globalNames[g])) continue;
    int valueCount = 0;
    const double* values = GetGlobalParamValues(&valueCount);
    if (!values || g >= valueCount) break;
    token.type = kExpConstant;
    token.last = static_cast<int>(std::strlen(globalNames[g])) - 1;
    token.value = values[g];
    return token;
  }
  double number = 0;
  const size_t length = IsConstant(rest, &number);
  if (length > 0) {
    token.type = kExpConstant;
    token.last = static_cast<int>(length) - 1;
    token.value = number;
    return token;
  }
  ReportStringError(silent, "Cannot extract a valid token from the string", std::string(rest).c_str(), 0);
  return Token{};
}

void Attach(BinaryTree* parent, BinaryTree* child) {
  parent->right = child;
  child->parent = parent;
}

// Precedence from low to high; every level groups from the left except "^".
int Precedence(int type) {
  switch (type) {
    case kExpOr: return 1;
    case kExpAnd: return 2;
    case kExpEqual:
    case kExpNotEqual: return 3;
    case kExpGreater:
    case kExpGreaterEqual:
    case kExpLess:
    case kExpLessEqual: return 4;
    case kExpSum:
    case kExpDifference: return 5;
    case kExpProduct:
    case kExpQuotient: return 6;
    case kExpPower: return 7;
    default: return 0;
  }
}

bool PassesOver(int newType, const BinaryTree* node) {
  if (!IsOperatorType(node->type) || node->bracketed) return false;
  if (newType == kExpPower && node->type == kExpPower) return true;
  return Precedence(node->type) < Precedence(newType);
}

enum class Insert { kDone, kFailed, kTooDeep };

class TreeBuilder {
 public:
  TreeBuilder(int silent, const std::vector<std::string>& names) : silent_(silent), names_(names) {}

  // Sub-texts are views into the checked text: a copy per nesting level
  // would take memory of the depth times the length.
  BinaryTree* Build(std::string_view text) {
    if (text.empty()) return nullptr;
    if (nesting_ >= kExpMaxDepth) {
      Report(kExpTooDeepMessage, text, 0);
      return nullptr;
    }
    ++nesting_;
    BinaryTree* root = BuildLevel(text);
    --nesting_;
    return root;
  }

 private:
  void Report(const char* message, std::string_view text, size_t from) {
    ReportStringError(silent_, message, std::string(text.substr(from)).c_str(), 0);
  }

  // Follows right operands from the root; none when the spine is deeper
  // than a tree may be.
  static BinaryTree* Rightmost(BinaryTree* root) {
    BinaryTree* node = root;
    for (int depth = 1; node->right; ++depth) {
      if (depth > kExpMaxDepth) return nullptr;
      node = node->right;
    }
    return node;
  }

  static Insert InsertOperator(BinaryTree** root, BinaryTree* op) {
    BinaryTree* rightmost = Rightmost(*root);
    if (!rightmost) return Insert::kTooDeep;
    if (IsOperatorType(rightmost->type)) return Insert::kFailed;
    if (op->type == kExpOr) {
      op->left = *root;
      (*root)->parent = op;
      *root = op;
      return Insert::kDone;
    }
    BinaryTree* above = nullptr;
    BinaryTree* node = *root;
    while (node && PassesOver(op->type, node)) {
      above = node;
      node = node->right;
    }
    if (!node || (IsOperatorType(node->type) && !node->left)) return Insert::kFailed;
    op->left = node;
    node->parent = op;
    if (above) {
      Attach(above, op);
    } else {
      op->parent = nullptr;
      *root = op;
    }
    return Insert::kDone;
  }

  static size_t MatchingBracket(std::string_view text, size_t open) {
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      else if (text[i] == ')' && --depth == 0) return i;
    }
    return std::string_view::npos;
  }

  bool ParseFunctionArguments(BinaryTree* function, std::string_view inner, std::string_view text, size_t from) {
    if (inner.size() <= 2) {
      Report("Error in function arguments", text, from);
      return false;
    }
    std::vector<std::string_view> pieces;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < inner.size(); ++i) {
      const char c = inner[i];
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ',' && depth == 0) {
        pieces.push_back(inner.substr(start, i - start));
        start = i + 1;
      }
    }
    pieces.push_back(inner.substr(start));
    std::vector<BinaryTree*> built;
    auto release = [&built]() {
      for (BinaryTree* t : built) FreeTree(t);
      return false;
    };
    for (std::string_view piece : pieces) {
      if (piece.empty()) return release();  // an empty argument builds nothing, silently
      BinaryTree* tree = Build(piece);
      if (!tree) return release();
      built.push_back(tree);
    }
    if (function->arity == 2) {
      if (built.size() == 1) {
        PrintMessageErr("\nUnable to deal with function arguments.\n");
        return release();
      }
      if (built.size() > 2) {
        Report("Too many arguments for function.", text, from);
        return release();
      }
      function->left = built[0];
      built[0]->parent = function;
      Attach(function, built[1]);
      return true;
    }
    // max and min: a chain of nodes of the same function, one argument each.
    function->left = built[0];
    built[0]->parent = function;
    BinaryTree* previous = function;
    for (size_t i = 1; i < built.size(); ++i) {
      BinaryTree* link = NewFunctionNode(previous, function->index);
      Attach(previous, link);
      link->left = built[i];
      built[i]->parent = link;
      previous = link;
    }
    previous->right = previous->left;
    previous->left = nullptr;
    return true;
  }

  BinaryTree* BuildLevel(std::string_view text) {
    BinaryTree* root = nullptr;
    BinaryTree* waiting = nullptr;  // function node whose bracket comes next
    int lastType = kExpNone;
    size_t pos = 0;
    auto fail = [&](const char* message, size_t from) -> BinaryTree* {
      if (message) Report(message, text, from);
      FreeTree(root);
      return nullptr;
    };
    // Attaches a node as right operand of the rightmost node, which must be
    // an operator (or, with functionToo, a function node).
    auto attachRightmost = [&](BinaryTree* node, bool functionToo, const char* message) -> bool {
      BinaryTree* rightmost = Rightmost(root);
      if (!rightmost) {
        FreeTree(node);
        fail(kExpTooDeepMessage, 0);
        return false;
      }
      if (IsOperatorType(rightmost->type) || (functionToo && rightmost->type == kExpFunction)) {
        Attach(rightmost, node);
        return true;
      }
      FreeTree(node);
      fail(message, pos);
      return false;
    };

    while (pos < text.size()) {
      const std::string_view rest = text.substr(pos);
      const Token token = ReadToken(silent_, rest, names_);
      size_t next = pos + static_cast<size_t>(token.last) + 1;
      const bool atEnd = next >= text.size();
      int tokenType = token.type;
      bool bracketed = false;

      switch (token.type) {
        case kExpFunction: {
          BinaryTree* node = NewFunctionNode(nullptr, token.index);
          if (!root) root = node;
          else if (!attachRightmost(node, false, "Missing operator")) return nullptr;
          waiting = node;
          break;
        }
        case kExpVariable:
        case kExpConstant: {
          BinaryTree* node =
              token.type == kExpVariable ? NewVariableNode(nullptr, token.index) : NewConstantNode(nullptr, token.value);
          if (!root) root = node;
          else if (!attachRightmost(node, true, "Missing operator or function")) return nullptr;
          break;
        }
        case kExpOpenBracket: {
          const size_t close = MatchingBracket(text, pos);
          if (close == std::string_view::npos) return fail("String has missing right brackets", pos);
          const std::string_view inner = text.substr(pos + 1, close - pos - 1);
          next = close + 1;
          if (waiting && (waiting->arity == 2 || waiting->arity == -1)) {
            if (!ParseFunctionArguments(waiting, inner, text, pos)) return fail(nullptr, 0);
          } else {
            // Empty brackets build nothing, silently, as an empty text does.
            BinaryTree* sub = inner.empty() ? nullptr : Build(inner);
            if (!sub) return fail(nullptr, 0);
            sub->bracketed = 1;
            bracketed = true;
            if (!root) root = sub;
            else if (!attachRightmost(sub, true, "Unable to add string")) return nullptr;
          }
          waiting = nullptr;
          break;
        }
        case kExpDifference: {
          if (atEnd) return fail("Cannot add arithmetic operation", pos);
          if (!root) {
            root = NewOperatorNode(nullptr, kExpProduct, NewConstantNode(nullptr, -1), nullptr);
            break;
          }
          // After an operand (a variable, a constant, a bracketed part or an
          // argument list) the "-" is a difference.
          if (lastType == kBracketedToken || lastType == kExpConstant || lastType == kExpOpenBracket) {
            if (!InsertBinary(&root, token.type, pos, text)) return nullptr;
            break;
          }
          // After an operator: the sign and the run of name, number and
          // "^", "/" characters after it form a bracketed sub-expression.
          size_t end = pos + 1;
          while (end < text.size() &&
                 (IsLetter(text[end]) || IsDigit(text[end]) || (text[end] != '\0' && std::strchr("._^/", text[end]))))
            ++end;
          BinaryTree* sub = Build(text.substr(pos, end - pos));
          if (!sub) return fail(nullptr, 0);
          sub->bracketed = 1;
          bracketed = true;
          if (!attachRightmost(sub, true, "Unable to add string")) return nullptr;
          tokenType = kExpOpenBracket;
          next = end;
          break;
        }
        case kExpNot: {
          if (atEnd || root) return fail("Cannot add arithmetic operation", pos);
          root = NewOperatorNode(nullptr, kExpEqual, NewConstantNode(nullptr, 0), nullptr);
          break;
        }
        case kExpSum:
          if (!root) {  // a leading "+" is dropped
            pos = next;
            continue;
          }
          if (atEnd) return fail("Cannot add arithmetic operation", pos);
          if (!InsertBinary(&root, token.type, pos, text)) return nullptr;
          break;
        case kExpProduct:
        case kExpQuotient:
        case kExpPower:
        case kExpGreater:
        case kExpGreaterEqual:
        case kExpLess:
        case kExpLessEqual:
        case kExpEqual:
        case kExpNotEqual:
        case kExpAnd:
        case kExpOr:
          if (!root || atEnd) return fail("Cannot add arithmetic operation", pos);
          if (!InsertBinary(&root, token.type, pos, text)) return nullptr;
          break;
        case kExpComma:
          return fail("Character `,' not valid in this string", pos);
        case kExpCloseBracket:
          return fail(nullptr, 0);
        default:  // not a token; already reported
          return fail(nullptr, 0);
      }
      lastType = bracketed ? kBracketedToken : tokenType;
      root->lastTokenType = lastType;
      pos = next;
    }
    return root;
  }

  // On failure the tree is freed and *root cleared.
  bool InsertBinary(BinaryTree** root, int type, size_t pos, std::string_view text) {
    BinaryTree* op = NewOperatorNode(nullptr, type, nullptr, nullptr);
    const Insert result = InsertOperator(root, op);
    if (result == Insert::kDone) return true;
    delete op;
    Report(result == Insert::kTooDeep ? kExpTooDeepMessage : "Cannot add arithmetic operation", text,
           result == Insert::kTooDeep ? 0 : pos);
    FreeTree(*root);
    *root = nullptr;
    return false;
  }

  int silent_;
  const std::vector<std::string>& names_;
  int nesting_ = 0;
};

std::vector<std::string> NamesOf(int n, const char* const* names) {
  std::vector<std::string> out(static_cast<size_t>(n > 0 ? n : 0));
  for (size_t i = 0; names && i < out.size(); ++i)
    if (names[i]) out[i] = names[i];
  return out;
}

BinaryTree* BuildCheckedTree(int silent, const std::string& text, const std::vector<std::string>& names) {
  TreeBuilder builder(silent, names);
  BinaryTree* tree = builder.Build(text);
  if (tree && TreeDepth(tree) > kExpMaxDepth) {
    ReportStringError(silent, kExpTooDeepMessage, text.c_str(), 0);
    FreeTree(tree);
    return nullptr;
  }
  return tree;
}

// The name without blanks, or false after reporting what is wrong with it.
bool CheckVariableName(const char* name, int silent, std::string* clean) {
  if (!name || !*name) {
    PrintMessageErr("\n\nNull token detected.\n\n");
    return false;
  }
  clean->clear();
  for (const char* c = name; *c; ++c)
    if (*c != ' ') *clean += *c;
  if (clean->empty()) {
    PrintMessageErr("\n\nToken contains only blanks.\n\n");
    return false;
  }
  if (!IsLetter((*clean)[0])) {
    PrintMessageErr("\n\nToken %s does not start with a letter\n\n", clean->c_str());
    return false;
  }
  for (size_t i = 1; i < clean->size(); ++i) {
    if (!IsNameChar((*clean)[i])) {
      ReportStringError(silent, "Illegal character in token", clean->c_str(), static_cast<int>(i));
      return false;
    }
  }
  return true;
}
}  // namespace

void ReportStringError(int silent, const char* message, const char* text, int position) {
  if (silent) return;
  PrintMessageErr("\n\n%s\n%s\n%*s^\n\n", message, text ? text : "", position > 0 ? position : 0, "");
}

int GetToken(int silent, const char* text, int n, const char* const* names, int* last, int* index, double* value) {
  const Token token = ReadToken(silent, text ? text : "", NamesOf(n, names));
  if (last) *last = token.last;
  if (index) *index = token.index;
  if (value) *value = token.value;
  return token.type;
}

BinaryTree* BuildTree(int silent, const char* text, int n, const char* const* names) {
  if (!text) return nullptr;
  return BuildCheckedTree(silent, text, NamesOf(n, names));
}

int CheckExpression(GlobalSystem*, const char* text, int n, const char* const* names, int checkNames, int silent) {
  ExpressionRegistry* registry = GetExpressionRegistry();
  if (!registry) {
    PrintMessageErr("\n\nNo runtime system for the expression.\n\n");
    return -1;
  }
  if (n < 0) n = 0;
  std::vector<std::string> variables = NamesOf(n, names);
  if (checkNames) {
    for (int i = 0; i < n; ++i)
      if (!CheckVariableName(names ? names[i] : nullptr, silent, &variables[static_cast<size_t>(i)])) return -1;
  }
  if (!text || !*text) {
    PrintMessageErr("\n\nThere is no string.\n\n");
    return -1;
  }
  std::string copy;
  for (const char* c = text; *c; ++c)
    if (*c != ' ') copy += *c;
  if (copy.empty()) {
    ReportStringError(silent, "String contains only blank characters", text, 0);
    return -1;
  }
  for (size_t i = 0; i < copy.size(); ++i) {
    if (!AllowedInText(copy[i])) {
      ReportStringError(silent, "Illegal character in string", copy.c_str(), static_cast<int>(i));
      return -1;
    }
  }
  int open = 0;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] == '(') ++open;
    if (copy[i] == ')' && --open < 0) {
      ReportStringError(silent, "String contains an unmatched right bracket", copy.c_str(), static_cast<int>(i));
      return -1;
    }
  }
  if (open > 0) {
    PrintMessageErr("\n\nString has missing right brackets\n%s\n\n", copy.c_str());
    return -1;
  }
  BinaryTree* tree = BuildCheckedTree(silent, copy, variables);
  if (!tree) return -1;
  int ok = 1;
  LocalSimplifyTree(tree, &ok, registry->quietLevel);
  if (!ok && registry->quietLevel == 0) {
    FreeTree(tree);
    return -1;
  }
  int handle = -1;
  for (int i = 0; i < registry->count; ++i) {
    if (!registry->entries[static_cast<size_t>(i)].tree) {
      handle = i;
      break;
    }
  }
  if (handle < 0) {
    const bool first = registry->count == 0;
    try {
      registry->entries.emplace_back();
    } catch (const std::bad_alloc&) {
      FreeTree(tree);
      MemoryError("BuildTree");
    }
    handle = registry->count++;
    if (first) InstallAtEndPtr(&FreeExpressionRegistry, registry);
  }
  ExpressionEntry& entry = registry->entries[static_cast<size_t>(handle)];
  entry.variableCount = n;
  entry.variableNames = std::move(variables);
  entry.handleDisc = 1;
  entry.tree = tree;
  entry.firstDerivatives.clear();
  entry.secondDerivatives.clear();
  entry.choice = ExpressionChoice{};
  return handle;
}

int CreateExpression(const char* text, int n, const char* const* names, int checkNames) {
  return CheckExpression(nullptr, text, n, names, checkNames, 0);
}

int CreateValidatedExpression(const char* text, int n, const char* const* names) {
  return CreateExpression(text, n, names, 1);
}

int CreateValidatedExpressionSilent(GlobalSystem* system, const char* text, int n, const char* const* names,
                                    int silent) {
  return CheckExpression(system, text, n, names, 1, silent);
}

int CreateDerivativeExpression(const char* text, int n, const char* const* names, const int* count,
                               const int* indexes) {
  int handle = CreateExpression(text, n, names, 1);
  if (handle < 0) return -1;
  const int derivatives = count ? *count : 0;
  for (int p = 0; p < derivatives; ++p) {
    if (indexes[p] < 1 || indexes[p] > n) {
      PrintMessageErr("The derivation index %d is %d and is out of range [1,%d]", p + 1, indexes[p], n);
      expfree(&handle);
      return -1;
    }
  }
  ExpressionRegistry* registry = GetExpressionRegistry();
  for (int p = 0; p < derivatives; ++p) {
    ExpressionEntry* entry = GetExpressionEntry(handle);
    int ok = 1;
    BinaryTree* derivative = BuildDerivativeTree(entry->tree, indexes[p] - 1, registry->quietLevel, &ok);
    if (!derivative) {
      expfree(&handle);
      return -1;
    }
    FreeTree(entry->tree);
    entry->tree = derivative;
  }
  return handle;
}

void BeQuiet() { PrintMessageErr("BeQuiet is now obsolete\n"); }
