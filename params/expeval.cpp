#include "params/expeval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "params/expderiv.h"
#include "params/lockedmath.h"
#include "runtime/discon.h"
#include "runtime/fatal.h"
#include "runtime/numutil.h"
#include "runtime/print.h"
#include "runtime/runflags.h"
#include "runtime/timeevents.h"

namespace {
constexpr double kHuge = 1e30;

struct Evaluation {
  const double* values;
  int* ok;
  int* changed;
  int quiet;
  int handleDisc;
  bool locking;
  int callFlag;
  bool mute;  // no messages, whatever the quiet level
};

void MarkFailed(const Evaluation& e) { *e.ok = 0; }
bool Speaks(const Evaluation& e) { return e.quiet < 2 && !e.mute; }

// Sets the node's memory from the present branch while branches may be
// chosen (and on a node's first evaluation under locking); otherwise keeps
// it and notes a wanted change. Returns the branch to follow.
int Remember(BinaryTree* node, int present, const Evaluation& e) {
  if (!e.locking || !node->memorySet) {
    node->branchMemory = present;
    node->memorySet = 1;
  } else if (present != node->branchMemory) {
    *e.changed = 1;
  }
  return node->branchMemory;
}

double Evaluate(BinaryTree* node, const Evaluation& e);

// floor, ceil and round keep their result, as a double (see BinaryTree).
double RememberResult(BinaryTree* node, double present, const Evaluation& e) {
  if (!e.locking || !node->memorySet) {
    node->value = present;
    node->memorySet = 1;
  } else if (present != node->value) {
    *e.changed = 1;
  }
  return node->value;
}

// Functions with a restricted domain keep the side of the argument: -1
// below, 1 above, and the inside value (0, or 1 for functions without an
// upper side).
double RestrictedDomain(BinaryTree* node, double x, const Evaluation& e) {
  const int f = node->index;
  int side;
  int inside;
  switch (f) {
    case kFnAsin:
    case kFnAcos:
      inside = 0;
      side = x < -1 ? -1 : x > 1 ? 1 : inside;
      break;
    case kFnSqrt:
      inside = 1;
      side = x < 0 ? -1 : inside;
      break;
    case kFnLog:
    case kFnLog10:
      inside = 1;
      side = x <= 0 ? -1 : inside;
      break;
    case kFnAcosh:
      inside = 0;
      side = x < 1 ? -1 : inside;
      break;
    default:  // atanh
      inside = 0;
      side = x <= -1 ? -1 : x >= 1 ? 1 : inside;
      break;
  }
  if (side == inside) {
    node->branchMemory = inside;
    node->memorySet = 1;
    switch (f) {
      case kFnAsin: return std::asin(x);
      case kFnAcos: return std::acos(x);
      case kFnSqrt: return std::sqrt(x);
      case kFnLog: return std::log(x);
      case kFnLog10: return std::log10(x);
      case kFnAcosh: return kiv_acosh(x);
      default: return kiv_atanh(x);
    }
  }
  // Outside the domain the side is taken, and the error reported, only while
  // the flag at call lets branches be chosen; otherwise a wanted change is
  // noted. The substitute value does not depend on the side kept.
  if (e.callFlag == 0 || !node->memorySet) {
    if (Speaks(e))
      PrintMessageErr("\n\nExpression evaluation error : unable to compute %s(%lf)\n", kExpFunctions[f].name, x);
    MarkFailed(e);
    node->branchMemory = side;
    node->memorySet = 1;
  }
  if (e.quiet < 2 && node->branchMemory != side) *e.changed = 1;
  switch (f) {
    case kFnAsin: return std::asin(static_cast<double>(side));
    case kFnAcos: return std::acos(static_cast<double>(side));
    case kFnSqrt: return -std::sqrt(-x);
    case kFnLog:
    case kFnLog10: return -kHuge;
    case kFnAcosh: return 0;
    default: return side < 0 ? -kHuge : kHuge;
  }
}

double EvaluateFunction(BinaryTree* node, const Evaluation& e) {
  const double b = Evaluate(node->right, e);  // the argument of one-argument functions
  if (!node->left) {
    if (node->index == kFnMax || node->index == kFnMin) return b;
  }
  const double a = node->left ? Evaluate(node->left, e) : 0;
  const double x = b;
  switch (node->index) {
    case kFnSin: return std::sin(x);
    case kFnCos: return std::cos(x);
    case kFnTan: return std::tan(x);
    case kFnAtan: return std::atan(x);
    case kFnExp: return std::exp(x);
    case kFnSinh: return std::sinh(x);
    case kFnCosh: return std::cosh(x);
    case kFnTanh: return std::tanh(x);
    case kFnAsinh: return kiv_asinh(x);
    case kFnAtan2: return std::atan2(a, b);
    case kFnAbs:
    case kFnFabs: return Remember(node, x >= 0, e) ? x : -x;
    case kFnSign: return Remember(node, b >= 0, e) ? std::fabs(a) : -std::fabs(a);
    case kFnMax: return Remember(node, a >= b ? 1 : -1, e) == 1 ? a : b;
    case kFnMin: return Remember(node, a >= b ? 1 : -1, e) == 1 ? b : a;
    case kFnFloor: return RememberResult(node, std::floor(x), e);
    case kFnCeil: return RememberResult(node, std::ceil(x), e);
    case kFnRound: return RememberResult(node, RoundHalfUp(&x), e);
    case kFnMod: {
      const double p = b;
      if (p < 1e-6 && IsOutputEvaluation()) {
        if (Speaks(e)) PrintMessageErr("\n\nExpression evaluation error : too small or negative modulo %f\n", p);
        MarkFailed(e);
        return a;
      }
      const double zero = 0;
      // Unlocked whenever this evaluation chooses, also when the flag at
      // call is not 0 (a tree choosing again where its value chose).
      const int lock = node->memorySet && e.locking ? e.handleDisc : 0;
      double counter = node->value;
      const double r = WrapPeriodic(&a, &zero, &zero, &p, &counter, &lock);
      node->value = std::trunc(counter);
      node->memorySet = 1;
      return r;
    }
    case kFnLsqrta: {
      const int lock = node->memorySet && e.locking ? e.handleDisc : 0;
      int state = node->branchMemory;
      const double r = SignedSqrt(&a, &b, &state, &lock);
      node->branchMemory = state;
      node->memorySet = 1;
      return r;
    }
    case kFnSmin: {
      const double w = 1e-6 * (std::fabs(b) + 1);
      return SmoothMin(&a, &b, &w);
    }
    case kFnSmax: {
      const double w = 1e-6 * (std::fabs(b) + 1);
      return SmoothMax(&a, &b, &w);
    }
    case kFnSabs: return SmoothAbs(&a, &b);
    case kFnAsin:
    case kFnAcos:
    case kFnSqrt:
    case kFnLog:
    case kFnLog10:
    case kFnAcosh:
    case kFnAtanh: return RestrictedDomain(node, x, e);
    default: return 0;
  }
}

double Evaluate(BinaryTree* node, const Evaluation& e) {
  if (!node) return 0;
  switch (node->type) {
    case kExpConstant: return node->value;
    case kExpVariable: return e.values[node->index];
    case kExpFunction: return EvaluateFunction(node, e);
    case kExpSelect: {
      const double condition = Evaluate(node->left, e);
      BinaryTree* branches = node->right;
      if (!branches) return 0;
      if (!e.locking) {
        // While branches are chosen, the other branch chooses its own too,
        // silently, so that every locked node of the tree keeps what the
        // value chose from the same arguments, even in a branch first taken
        // under locking.
        int scratchOk = 1, scratchChanged = 0;
        const Evaluation silent{e.values, &scratchOk, &scratchChanged, e.quiet, e.handleDisc, false, e.callFlag, true};
        Evaluate(condition != 0 ? branches->right : branches->left, silent);
      }
      return Evaluate(condition != 0 ? branches->left : branches->right, e);
    }
    default: break;
  }
  const double a = Evaluate(node->left, e);
  const double b = Evaluate(node->right, e);
  switch (node->type) {
    case kExpSum: return a + b;
    case kExpDifference: return a - b;
    case kExpProduct: return a * b;
    case kExpQuotient:
      if (b == 0) {
        if (*e.changed == 0 && IsOutputEvaluation()) {
          if (Speaks(e)) PrintMessageErr("\n\nExpression evaluation error : attempt to divide by zero.\n");
          MarkFailed(e);
        }
        return a > 0 ? kHuge : -kHuge;
      }
      return a / b;
    case kExpPower: {
      if (b == 0 && a != 0) return 1;
      const double r = std::pow(a, b);
      if (std::isfinite(r)) return r;
      if (*e.changed == 0 && IsOutputEvaluation()) {
        if (Speaks(e))
          PrintMessageErr("\n\nExpression evaluation error : unable to raise %lf to power %lf\n", a, b);
        MarkFailed(e);
      }
      if (a == 0 && b < 0) return kHuge;
      // An overflow keeps its sign and size; only a result that is no
      // number at all becomes 0.
      if (std::isinf(r)) return r > 0 ? kHuge : -kHuge;
      return 0;
    }
    case kExpStep: return a >= b ? 1 : 0;
    case kExpGreater: return Remember(node, a > b, e) ? 1 : 0;
    case kExpGreaterEqual: return Remember(node, a >= b, e) ? 1 : 0;
    case kExpLess: return Remember(node, a < b, e) ? 1 : 0;
    case kExpLessEqual: return Remember(node, a <= b, e) ? 1 : 0;
    case kExpEqual:
    case kExpNotEqual: {
      const double d = a - b;
      const int sign = (d > 0) - (d < 0);
      const int kept = Remember(node, sign, e);
      return (node->type == kExpEqual) == (kept == 0) ? 1 : 0;
    }
    case kExpAnd: return Remember(node, a != 0 && b != 0, e) ? 1 : 0;
    case kExpOr: return Remember(node, a != 0 || b != 0, e) ? 1 : 0;
    default: return 0;
  }
}

ExpressionRegistry* Registry() { return GetExpressionRegistry(); }

// The entry of a handle that holds a tree, or null after the two lines
// that name the calling operation.
ExpressionEntry* EvaluableEntry(int handle, const char* operation) {
  ExpressionEntry* entry = GetExpressionEntry(handle);
  if (entry && entry->tree) return entry;
  PrintMessageErr("Call to %s with invalid index %d\n", operation, handle);
  PrintMessageErr("No binary tree created with this index\n");
  return nullptr;
}

void SignalChange(int changed) {
  if (changed) DisconSignalChange(&changed);
}

// The value and every derivative of an entry keep the branches chosen where
// an evaluation of any of its trees last let them be chosen; an evaluation
// that chooses becomes that point. Under locking, a tree whose memories were
// chosen elsewhere (a derivative built since, or evaluated only at other
// points; the value after a derivative alone chose) first chooses them
// there, silently, so that a derivative always keeps what its value keeps.
// One more than the highest variable index in the tree: the values that it
// and its derivatives read (a caller may leave off unused trailing ones).
int VariablesRead(const BinaryTree* node) {
  if (!node) return 0;
  const int here = node->type == kExpVariable ? node->index + 1 : 0;
  return std::max(here, std::max(VariablesRead(node->left), VariablesRead(node->right)));
}

void FollowChoice(ExpressionEntry* entry, BinaryTree* tree, long* treeChoice, const double* values, int quiet) {
  ExpressionChoice& choice = entry->choice;
  const int callFlag = GetDisconCallFlag();
  if (entry->handleDisc != 1 || callFlag == 0) {
    if (choice.read < 0) choice.read = VariablesRead(entry->tree);
    const size_t n = static_cast<size_t>(choice.read);
    if (values) choice.at.assign(values, values + n);
    else choice.at.assign(n, 0.0);
    choice.callFlag = callFlag;
    *treeChoice = ++choice.count;
    return;
  }
  if (choice.count == 0 || *treeChoice == choice.count) return;
  int ok = 1, changed = 0;
  const Evaluation chooser{choice.at.data(), &ok, &changed, quiet, entry->handleDisc, false, choice.callFlag, true};
  Evaluate(tree, chooser);
  *treeChoice = choice.count;
}

// Whether the entry's value, evaluated now, would want another branch; its
// memories are not chosen anew (only under locking is anything wanted).
int ValueWantsChange(ExpressionEntry* entry, const double* values, int quiet) {
  const int callFlag = GetDisconCallFlag();
  if (entry->handleDisc != 1 || callFlag == 0) return 0;
  FollowChoice(entry, entry->tree, &entry->choice.value, values, quiet);
  int ok = 1, changed = 0;
  const Evaluation e{values, &ok, &changed, quiet, entry->handleDisc, true, callFlag, true};
  Evaluate(entry->tree, e);
  return changed;
}

// Evaluates a tree of the entry as expeval does: the variables are printed
// when anything failed, a wanted change is passed on. A derivative wants a
// change exactly when its value does, whatever its own nodes would want.
// The result is the evaluation's success alone, the same at every call: a
// domain error met while the tree was simplified (built 0) only adds the
// variable dump to the call that built it.
int EvaluateEntryTree(ExpressionEntry* entry, BinaryTree* tree, long* treeChoice, const double* values, double* value,
                      int built) {
  const int quiet = Registry()->quietLevel;
  FollowChoice(entry, tree, treeChoice, values, quiet);
  int ok = 1;
  int changed = 0;
  const double result = EvaluateTree(tree, values, &ok, &changed, quiet, entry->handleDisc);
  if (value) *value = result;
  if ((!ok || !built) && quiet < 2) PrintExpressionVariables(entry, values, stderr);
  SignalChange(tree == entry->tree ? changed : ValueWantsChange(entry, values, quiet));
  return ok;
}

void ReportSimplification(int ok, int quiet) {
  if (!ok && quiet < 2) PrintMessageErr("expevald: erorr during expression simplification.\n");
}

bool HasVariable(const BinaryTree* node) {
  return node && (node->type == kExpVariable || HasVariable(node->left) || HasVariable(node->right));
}

// The right operand of a unit power: a number without units, an integer.
bool UnitExponent(BinaryTree* node, long long* result) {
  if (HasVariable(node)) {
    PrintMessageErr("\nLocalEvaluateUnitPowers : exponent with units.");
    return false;
  }
  int ok = 1;
  int changed = 0;
  const double value = EvaluateTree(node, nullptr, &ok, &changed, 2, 0);
  int v = 0;
  if (!ok || value != std::trunc(value) || !TruncateToInt(value, &v)) {
    PrintMessageErr("\nLocalEvaluateUnitPowers : exponent %g is not an integer.", value);
    return false;
  }
  *result = v;
  return true;
}

// Unit exponents of the tree; false for a node that has none. Constants are
// dimensionless factors; a power's exponent is a plain integer.
bool UnitPowers(BinaryTree* node, const int* powers, long long* result) {
  if (!node) {
    *result = 0;
    return true;
  }
  switch (node->type) {
    case kExpVariable: *result = powers[node->index]; return true;
    case kExpConstant: *result = 0; return true;
    case kExpProduct:
    case kExpQuotient:
    case kExpPower: {
      long long a = 0, b = 0;
      if (!UnitPowers(node->left, powers, &a)) return false;
      if (!(node->type == kExpPower ? UnitExponent(node->right, &b) : UnitPowers(node->right, powers, &b)))
        return false;
      long long r = node->type == kExpProduct ? a + b : node->type == kExpQuotient ? a - b : a * b;
      if (r > 2147483647LL || r < -2147483647LL - 1) {
        PrintMessageErr("\nLocalEvaluateUnitPowers : exponent %lld out of range.", r);
        return false;
      }
      *result = r;
      return true;
    }
    default:
      PrintMessageErr("\nLocalEvaluateUnitPowers : tree type %d not defined.", node->type);
      return false;
  }
}
}  // namespace

double EvaluateTree(BinaryTree* node, const double* values, int* ok, int* changed, int quiet, int handleDisc) {
  const int callFlag = GetDisconCallFlag();
  const Evaluation e{values, ok, changed, quiet, handleDisc, handleDisc == 1 && callFlag != 0, callFlag, false};
  return Evaluate(node, e);
}

void PrintExpressionVariables(const ExpressionEntry* entry, const double* values, FILE* stream) {
  PrintMessage(stream, "Expression variables values :\n");
  for (int i = 0; i < entry->variableCount; ++i)
    PrintMessage(stream, "%s = %lf\n", entry->variableNames[static_cast<size_t>(i)].c_str(), values ? values[i] : 0.0);
}

double EvaluateExpression(int handle, const double* values) {
  ExpressionEntry* entry = EvaluableEntry(handle, "EvaluateExpression");
  if (!entry) {
    PrintMessageErr("Terminating Program\n");
    StopSimulation(1);
  }
  int ok = 1;
  int changed = 0;
  FollowChoice(entry, entry->tree, &entry->choice.value, values, Registry()->quietLevel);
  const double value = EvaluateTree(entry->tree, values, &ok, &changed, Registry()->quietLevel, entry->handleDisc);
  SignalChange(changed);
  return value;
}

int expeval(const int* handle, const double* values, double* value) {
  ExpressionEntry* entry = EvaluableEntry(*handle, "expeval");
  if (!entry) return 0;
  return EvaluateEntryTree(entry, entry->tree, &entry->choice.value, values, value, 1);
}

int exphandledisc(const int* handle, const int* flag) {
  ExpressionEntry* entry = GetExpressionEntry(*handle);
  if (!entry) {
    PrintMessageErr("Call to exphandledisc with invalid index %d\n", *handle);
    PrintMessageErr("No binary tree created with this index\n");
    return 0;
  }
  if (*flag != 0 && *flag != 1) {
    PrintMessageErr("Call to exphandledisc with invalid argument\n");
    PrintMessageErr("handle_disc flag must be 1 or 0 and is %d.\n", *flag);
    return 0;
  }
  entry->handleDisc = *flag;
  return 1;
}

int expevald(const int* handle, const int* i, const double* values, double* value) {
  ExpressionEntry* entry = EvaluableEntry(*handle, "expevald");
  if (!entry) return 0;
  const int n = entry->variableCount;
  if (*i < 1 || *i > n) {
    PrintMessageErr("Call to expevald with invalid derivation index %d\n", *i);
    return 0;
  }
  const int quiet = Registry()->quietLevel;
  if (entry->firstDerivatives.empty()) {
    entry->firstDerivatives.assign(static_cast<size_t>(n), nullptr);
    entry->choice.first.assign(static_cast<size_t>(n), 0);
  }
  BinaryTree*& tree = entry->firstDerivatives[static_cast<size_t>(*i - 1)];
  long& treeChoice = entry->choice.first[static_cast<size_t>(*i - 1)];
  int built = 1;
  if (!tree) {
    treeChoice = 0;
    tree = BuildDerivativeTree(entry->tree, *i - 1, quiet, &built);
    if (!tree) {
      if (value) *value = 0;
      return 0;
    }
    ReportSimplification(built, quiet);
  }
  return EvaluateEntryTree(entry, tree, &treeChoice, values, value, built);
}

int expevald2(const int* handle, const int* ij, const double* values, double* value) {
  ExpressionEntry* entry = EvaluableEntry(*handle, "expevald2");
  if (!entry) return 0;
  const int n = entry->variableCount;
  const int i = ij[0], j = ij[1];
  if (i < 1 || i > n || j < 1 || j > n) {
    PrintMessageErr("Call to expevald2 with invalid derivation indexes (%d and %d)\n", i, j);
    return 0;
  }
  const int lo = i < j ? i : j;
  const int hi = i < j ? j : i;
  const size_t k = static_cast<size_t>((lo - 1) * n + hi - lo * (lo - 1) / 2 - 1);
  const int quiet = Registry()->quietLevel;
  if (entry->secondDerivatives.empty()) {
    entry->secondDerivatives.assign(static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2, nullptr);
    entry->choice.second.assign(entry->secondDerivatives.size(), 0);
  }
  int built = 1;
  if (!entry->secondDerivatives[k]) {
    entry->choice.second[k] = 0;
    BinaryTree* first = BuildDerivativeTree(entry->tree, lo - 1, quiet, &built);
    BinaryTree* second = first ? BuildDerivativeTree(first, hi - 1, quiet, &built) : nullptr;
    FreeTree(first);
    if (!second) {
      if (value) *value = 0;
      return 0;
    }
    ReportSimplification(built, quiet);
    entry->secondDerivatives[k] = second;
  }
  return EvaluateEntryTree(entry, entry->secondDerivatives[k], &entry->choice.second[k], values, value, built);
}

int expsetquieteval(const int* level) {
  if (*level < 0 || *level > 2) {
    PrintMessageErr("Call to expsetquieteval requires flag value in range [0,2].\n");
    return 0;
  }
  ExpressionRegistry* registry = Registry();
  if (!registry) return 0;
  registry->quietLevel = *level;
  return 1;
}

int GetExpressionQuietLevel() {
  ExpressionRegistry* registry = Registry();
  return registry ? registry->quietLevel : 0;
}

int expfree(const int* handle) {
  ExpressionEntry* entry = GetExpressionEntry(*handle);
  if (!entry) {
    PrintMessageErr("Call to expfree with invalid index %d\n", *handle);
    PrintMessageErr("No binary tree created with this index\n");
    return 0;
  }
  FreeExpressionEntry(entry);
  return 1;
}

int EvaluateUnitPowers(int handle, const int* powers, int* result) {
  ExpressionEntry* entry = EvaluableEntry(handle, "EvaluateUnitPowers");
  if (!entry) return 0;
  long long r = 0;
  if (!UnitPowers(entry->tree, powers, &r)) return 0;
  *result = static_cast<int>(r);
  return 1;
}
