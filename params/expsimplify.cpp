#include "params/expsimplify.h"

#include <cmath>

#include "params/lockedmath.h"
#include "runtime/print.h"

namespace {
constexpr double kHuge = 1e30;

void MakeConstant(BinaryTree* node, double value) {
  FreeTree(node->left);
  FreeTree(node->right);
  node->left = nullptr;
  node->right = nullptr;
  node->type = kExpConstant;
  node->value = value;
  node->index = -1;
  node->arity = -1;
}

// The node takes over the whole content of one of its operands; the other
// operand is freed.
void TakeOver(BinaryTree* node, BinaryTree* keep) {
  BinaryTree* other = keep == node->left ? node->right : node->left;
  FreeTree(other);
  BinaryTree* parent = node->parent;
  *node = *keep;
  node->parent = parent;
  if (node->left) node->left->parent = node;
  if (node->right) node->right->parent = node;
  delete keep;
}

void DomainError(int quiet, int* ok, const char* format, const char* name, double x) {
  if (quiet < 2) PrintMessageErr(format, name, x);
  *ok = 0;
}

// x reduced into [0, p) by whole periods, directly, so that a huge ratio of
// value to period costs nothing.
double ReduceIntoPeriod(double x, double p) {
  if (!(p > 0)) return x;
  double r = std::fmod(x, p);
  if (r < 0) r += p;
  if (r >= p) r = 0;
  return r;
}

// Where folding a one-argument function would be a domain error.
bool OutsideDomain(int function, double x) {
  switch (function) {
    case kFnAsin:
    case kFnAcos: return x > 1 || x < -1;
    case kFnSqrt: return x < 0;
    case kFnLog:
    case kFnLog10: return x <= 0;
    case kFnAcosh: return x < 1;
    case kFnAtanh: return x >= 1 || x <= -1;
    default: return false;
  }
}

double SmoothWidth(double lim) { return 1e-6 * (std::fabs(lim) + 1); }

bool FoldTwoConstants(BinaryTree* node, int* ok, int quiet, bool speculative) {
  const double a = node->left->value;
  const double b = node->right->value;
  double r = 0;
  switch (node->type) {
    case kExpSum: r = a + b; break;
    case kExpDifference: r = a - b; break;
    case kExpProduct: r = a * b; break;
    case kExpPower:
      // A value that is no finite number is left to the evaluation, which
      // gives its substitute and reports it.
      r = std::pow(a, b);
      if (!std::isfinite(r)) return false;
      break;
    case kExpQuotient:
      if (b == 0) {
        if (speculative) return true;
        r = a > 0 ? kHuge : -kHuge;
        if (quiet < 2) PrintMessageErr("Attempt to divide by zero.\n");
        *ok = 0;
      } else {
        r = a / b;
      }
      break;
    case kExpGreater: r = a > b; break;
    case kExpGreaterEqual: r = a >= b; break;
    case kExpStep: r = a >= b; break;
    case kExpLess: r = a < b; break;
    case kExpLessEqual: r = a <= b; break;
    case kExpEqual: r = a == b; break;
    case kExpNotEqual: r = a != b; break;
    case kExpAnd: r = (a == 0 || b == 0) ? 0 : 1; break;
    case kExpOr: r = (a != 0 || b != 0) ? 1 : 0; break;
    case kExpFunction:
      switch (node->index) {
        case kFnAtan2: r = std::atan2(a, b); break;
        case kFnSign: r = b >= 0 ? std::fabs(a) : -std::fabs(a); break;
        case kFnLsqrta:
          if (a >= b) r = std::sqrt(a);
          else if (a < -b) r = -std::sqrt(-a);
          else r = a / std::sqrt(b);
          break;
        case kFnMod: r = ReduceIntoPeriod(a, b); break;
        case kFnMax: r = a >= b ? a : b; break;
        case kFnMin: r = a <= b ? a : b; break;
        case kFnSmin: {
          const double w = SmoothWidth(b);
          r = SmoothMin(&a, &b, &w);
          break;
        }
        case kFnSmax: {
          const double w = SmoothWidth(b);
          r = SmoothMax(&a, &b, &w);
          break;
        }
        case kFnSabs: r = SmoothAbs(&a, &b); break;
        default: return false;
      }
      break;
    default: return false;
  }
  MakeConstant(node, r);
  return true;
}

bool FoldOneConstant(BinaryTree* node, int* ok, int quiet, bool speculative) {
  const double x = node->right->value;
  if (speculative && OutsideDomain(node->index, x)) return true;
  const char* name = kExpFunctions[node->index].name;
  const char* attempt = "Attempt to compute %s(%lf).\n";
  double r = 0;
  switch (node->index) {
    case kFnSin: r = std::sin(x); break;
    case kFnCos: r = std::cos(x); break;
    case kFnTan: r = std::tan(x); break;
    case kFnAtan: r = std::atan(x); break;
    case kFnExp: r = std::exp(x); break;
    case kFnSinh: r = std::sinh(x); break;
    case kFnCosh: r = std::cosh(x); break;
    case kFnTanh: r = std::tanh(x); break;
    case kFnAbs:
    case kFnFabs: r = std::fabs(x); break;
    case kFnFloor: r = std::floor(x); break;
    case kFnCeil: r = std::ceil(x); break;
    case kFnRound: r = RoundHalfUp(&x); break;
    case kFnAsinh: r = kiv_asinh(x); break;
    case kFnMax:
    case kFnMin: r = x; break;
    case kFnAsin:
    case kFnAcos: {
      double arg = x;
      if (x > 1 || x < -1) {
        arg = x > 1 ? 1 : -1;
        DomainError(quiet, ok, attempt, name, x);
      }
      r = node->index == kFnAsin ? std::asin(arg) : std::acos(arg);
      break;
    }
    case kFnSqrt:
      if (x < 0) {
        r = 0;
        if (quiet < 2) PrintMessageErr("Attempt to compute sqrt(%lf).\n", x);
        *ok = 0;
      } else {
        r = std::sqrt(x);
      }
      break;
    case kFnLog:
    case kFnLog10:
      if (x <= 0) {
        r = -kHuge;
        DomainError(quiet, ok, attempt, name, x);
      } else {
        r = node->index == kFnLog ? std::log(x) : std::log10(x);
      }
      break;
    case kFnAcosh:
      if (x < 1) {
        r = 0;
        DomainError(quiet, ok, attempt, name, x);
      } else {
        r = kiv_acosh(x);
      }
      break;
    case kFnAtanh:
      if (x >= 1 || x <= -1) {
        r = x >= 1 ? kHuge : -kHuge;
        if (quiet < 2) PrintMessageErr("Attempt to compute atanh(%lf).\n", x);
        *ok = 0;
      } else {
        r = kiv_atanh(x);
      }
      break;
    default: return false;
  }
  MakeConstant(node, r);
  return true;
}

bool IsMaxOrMin(const BinaryTree* node) {
  return node->type == kExpFunction && (node->index == kFnMax || node->index == kFnMin);
}

// The node takes over the content of a select's chosen branch.
void TakeBranch(BinaryTree* node, bool whenTrue) {
  BinaryTree* branches = node->right;
  BinaryTree* chosen = whenTrue ? branches->left : branches->right;
  if (whenTrue) branches->left = nullptr;
  else branches->right = nullptr;
  FreeTree(node->left);
  FreeTree(branches);
  if (!chosen) chosen = NewConstantNode(nullptr, 0);
  BinaryTree* parent = node->parent;
  *node = *chosen;
  node->parent = parent;
  if (node->left) node->left->parent = node;
  if (node->right) node->right->parent = node;
  delete chosen;
}

// Both operands are simplified already and reported no domain error.
// Speculative: inside a branch that may never be evaluated, a constant part
// whose folding would be a domain error stays for the evaluation to judge.
void SimplifyNode(BinaryTree* node, int* ok, int quiet, bool speculative) {
  BinaryTree* l = node->left;
  BinaryTree* r = node->right;
  const bool lConst = l && l->type == kExpConstant;
  const bool rConst = r && r->type == kExpConstant;
  if (lConst && rConst && FoldTwoConstants(node, ok, quiet, speculative)) return;
  if (node->type == kExpFunction && !l && rConst && FoldOneConstant(node, ok, quiet, speculative)) return;
  if (IsMaxOrMin(node) && !l && r) return TakeOver(node, r);
  if (!l || !r) return;
  const int t = node->type;
  if ((t == kExpProduct || t == kExpQuotient) && IsConstantNode(r, 1)) return TakeOver(node, l);
  if (t == kExpPower && IsConstantNode(r, 1)) return TakeOver(node, l);
  if (t == kExpProduct && IsConstantNode(l, 1)) return TakeOver(node, r);
  if ((t == kExpProduct || t == kExpQuotient) && IsConstantNode(l, 0)) return MakeConstant(node, 0);
  if (t == kExpProduct && IsConstantNode(r, 0)) return MakeConstant(node, 0);
  if (t == kExpQuotient && CompareTrees(l, r) == 0) return MakeConstant(node, 1);
  if (t == kExpSum) {
    if (IsConstantNode(r, 0)) return TakeOver(node, l);
    if (IsConstantNode(l, 0)) return TakeOver(node, r);
  }
  if (t == kExpDifference) {
    if (IsConstantNode(r, 0)) return TakeOver(node, l);
    if (CompareTrees(l, r) == 0) return MakeConstant(node, 0);
  }
}

void Simplify(BinaryTree* node, int* ok, int quiet, bool speculative) {
  if (!node) return;
  if (node->type == kExpSelect && node->right && node->right->type == kExpBranches) {
    // The condition first: a known one leaves only its branch to simplify.
    int conditionOk = 1;
    Simplify(node->left, &conditionOk, quiet, speculative);
    if (!conditionOk) {
      *ok = 0;
      return;
    }
    if (node->left && node->left->type == kExpConstant) {
      TakeBranch(node, node->left->value != 0);
      Simplify(node, ok, quiet, speculative);
      return;
    }
    BinaryTree* branches = node->right;
    Simplify(branches->left, ok, quiet, true);
    Simplify(branches->right, ok, quiet, true);
    if (CompareTrees(branches->left, branches->right) == 0) TakeBranch(node, true);
    return;
  }
  int leftOk = 1, rightOk = 1;
  Simplify(node->left, &leftOk, quiet, speculative);
  Simplify(node->right, &rightOk, quiet, speculative);
  if (!leftOk || !rightOk) {
    *ok = 0;
    return;
  }
  SimplifyNode(node, ok, quiet, speculative);
}
}  // namespace

void LocalSimplifyTree(BinaryTree* node, int* ok, int quiet) { Simplify(node, ok, quiet, false); }
