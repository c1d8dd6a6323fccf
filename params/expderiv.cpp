#include "params/expderiv.h"

#include <cmath>

#include "params/expsimplify.h"
#include "runtime/print.h"

namespace {
// Nodes made by the derivative being built; once over the bound, nothing
// more is differentiated or copied and the outermost call gives up.
struct DerivativeBudget {
  long nodes = 0;
  bool exceeded = false;
  int active = 0;  // nesting of the public entry points
};
DerivativeBudget g_budget;

void Spend(long nodes) {
  g_budget.nodes += nodes;
  if (g_budget.nodes > kExpMaxDerivativeNodes) g_budget.exceeded = true;
}

class BudgetScope {
 public:
  BudgetScope() : outer_(g_budget.active++ == 0) {
    if (outer_) {
      g_budget.nodes = 0;
      g_budget.exceeded = false;
    }
  }
  ~BudgetScope() { --g_budget.active; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
  // The result, or none (freed) when the outermost call ran over the bound.
  BinaryTree* Finish(BinaryTree* result, BinaryTree* parent) const {
    if (outer_ && g_budget.exceeded) {
      FreeTree(result);
      return nullptr;
    }
    result->parent = parent;
    return result;
  }

 private:
  bool outer_;
};

// Builders of new subtrees; parents are set when a node is attached.
BinaryTree* C(double v) {
  Spend(1);
  return NewConstantNode(nullptr, v);
}
BinaryTree* Op(int type, BinaryTree* l, BinaryTree* r) {
  Spend(1);
  return NewOperatorNode(nullptr, type, l, r);
}
BinaryTree* Add(BinaryTree* l, BinaryTree* r) { return Op(kExpSum, l, r); }
BinaryTree* Sub(BinaryTree* l, BinaryTree* r) { return Op(kExpDifference, l, r); }
BinaryTree* Mul(BinaryTree* l, BinaryTree* r) { return Op(kExpProduct, l, r); }
BinaryTree* Div(BinaryTree* l, BinaryTree* r) { return Op(kExpQuotient, l, r); }
BinaryTree* Pow(BinaryTree* l, BinaryTree* r) { return Op(kExpPower, l, r); }
BinaryTree* Neg(BinaryTree* x) { return Mul(C(-1), x); }
BinaryTree* Fn(int f, BinaryTree* l, BinaryTree* r) {
  Spend(1);
  BinaryTree* node = NewFunctionNode(nullptr, f);
  node->left = l;
  node->right = r;
  if (l) l->parent = node;
  if (r) r->parent = node;
  return node;
}
BinaryTree* Fn1(int f, BinaryTree* x) { return Fn(f, nullptr, x); }
// Only the chosen branch is evaluated (see kExpSelect).
BinaryTree* Select(BinaryTree* condition, BinaryTree* whenTrue, BinaryTree* whenFalse) {
  return Op(kExpSelect, condition, Op(kExpBranches, whenTrue, whenFalse));
}
// 2·(x >= 0) - 1: the sign of x as the comparison keeps it.
BinaryTree* SignOf(BinaryTree* x) { return Sub(Mul(C(2), Op(kExpGreaterEqual, x, C(0))), C(1)); }
// Where the value itself chooses from the present operands, so must its
// derivative: these conditions never lock (kExpStep).
BinaryTree* AtLeast(BinaryTree* l, BinaryTree* r) { return Op(kExpStep, l, r); }
BinaryTree* FreeSignOf(BinaryTree* x) { return Sub(Mul(C(2), AtLeast(x, C(0))), C(1)); }
BinaryTree* Copy(const BinaryTree* t) {
  if (g_budget.exceeded) return C(0);
  BinaryTree* copy = CopyTree(t, nullptr);
  Spend(TreeSize(copy));
  return copy;
}

// Past the end of its domain a function continues with its substitute,
// also under locking, where no error stops the caller: a constant for
// these, so their slope there is 0. 1 inside the domain, else 0, from the
// present argument as the value decides it.
BinaryTree* WithinDomain(int function, const BinaryTree* u) {
  switch (function) {
    case kFnAsin:
    case kFnAcos: return Mul(AtLeast(Copy(u), C(-1)), AtLeast(C(1), Copy(u)));
    case kFnAcosh: return AtLeast(Copy(u), C(1));
    case kFnLog:
    case kFnLog10: return Sub(C(1), AtLeast(C(0), Copy(u)));
    default: return Mul(Sub(C(1), AtLeast(C(-1), Copy(u))), Sub(C(1), AtLeast(Copy(u), C(1))));  // atanh
  }
}

BinaryTree* D(const BinaryTree* t, int k, int quiet) {
  if (g_budget.exceeded) return C(0);
  return DifferentiateBinaryTree(t, k, nullptr, quiet);
}

// The width the expression language gives smin and smax: 1e-6·(|lim| + 1),
// with |lim| as the value takes it, never locked.
BinaryTree* SmoothWidthOf(const BinaryTree* lim) {
  return Mul(C(1e-6), Add(Select(AtLeast(Copy(lim), C(0)), Copy(lim), Neg(Copy(lim))), C(1)));
}

// The piecewise rules below are written as a'·f_a + b'·f_b, with the
// partial derivatives f_a and f_b free of derivatives: each operand is then
// differentiated once, so nesting makes the tree grow with the depth, not
// exponentially.
BinaryTree* Chain(const BinaryTree* a, BinaryTree* fa, const BinaryTree* b, BinaryTree* fb, int k, int quiet) {
  return Add(Mul(D(a, k, quiet), fa), Mul(D(b, k, quiet), fb));
}

// smin(a, b) = SmoothMin(a, b, w): b for b + w <= a, a for a <= b - w,
// a - z²/(4w) with z = a - b + w between. With q = z/(2w) the middle has
// the partial derivatives 1 - q for a and q + (q² - q)·dw/db for b, where
// dw/db = 1e-6·sign(b).
BinaryTree* SminDerivative(const BinaryTree* a, const BinaryTree* b, int k, int quiet) {
  BinaryTree* w = SmoothWidthOf(b);
  auto q = [&]() { return Div(Add(Sub(Copy(a), Copy(b)), Copy(w)), Mul(C(2), Copy(w))); };
  auto above = [&]() { return AtLeast(Copy(a), Add(Copy(b), Copy(w))); };
  auto below = [&]() { return AtLeast(Sub(Copy(b), Copy(w)), Copy(a)); };
  BinaryTree* fa = Select(above(), C(0), Select(below(), C(1), Sub(C(1), q())));
  BinaryTree* fb = Select(above(), C(1), Select(below(), C(0), Add(q(), Mul(Mul(C(1e-6), FreeSignOf(Copy(b))),
                                                                           Sub(Pow(q(), C(2)), q())))));
  FreeTree(w);
  return Chain(a, fa, b, fb, k, quiet);
}

// smax(a, b) = -SmoothMin(-a, -b, w): b for a <= b - w, a for a >= b + w,
// a + z²/(4w) with z = b - a + w between, whose partial derivatives are
// 1 - q for a and q + (q - q²)·dw/db for b, q = z/(2w).
BinaryTree* SmaxDerivative(const BinaryTree* a, const BinaryTree* b, int k, int quiet) {
  BinaryTree* w = SmoothWidthOf(b);
  auto q = [&]() { return Div(Add(Sub(Copy(b), Copy(a)), Copy(w)), Mul(C(2), Copy(w))); };
  auto below = [&]() { return AtLeast(Sub(Copy(b), Copy(w)), Copy(a)); };
  auto above = [&]() { return AtLeast(Copy(a), Add(Copy(b), Copy(w))); };
  BinaryTree* fa = Select(below(), C(0), Select(above(), C(1), Sub(C(1), q())));
  BinaryTree* fb = Select(below(), C(1), Select(above(), C(0), Add(q(), Mul(Mul(C(1e-6), FreeSignOf(Copy(b))),
                                                                           Sub(q(), Pow(q(), C(2)))))));
  FreeTree(w);
  return Chain(a, fa, b, fb, k, quiet);
}

// sabs(a, b) = SmoothAbs(a, b): a for a >= b, -a for a <= -b, and
// a²/(2b) + b/2 between, with the partial derivatives a/b and
// 1/2 - (a/b)²/2.
BinaryTree* SabsDerivative(const BinaryTree* a, const BinaryTree* b, int k, int quiet) {
  auto upper = [&]() { return AtLeast(Copy(a), Copy(b)); };
  auto lower = [&]() { return AtLeast(Neg(Copy(b)), Copy(a)); };
  BinaryTree* fa = Select(upper(), C(1), Select(lower(), C(-1), Div(Copy(a), Copy(b))));
  BinaryTree* fb = Select(upper(), C(0), Select(lower(), C(0), Sub(C(0.5), Div(Pow(Div(Copy(a), Copy(b)), C(2)), C(2)))));
  return Chain(a, fa, b, fb, k, quiet);
}

// lsqrta(a, c): sqrt(a) for a >= c, -sqrt(-a) for a < -c, a/sqrt(c)
// between; only the middle depends on c.
BinaryTree* LsqrtaDerivative(const BinaryTree* a, const BinaryTree* c, int k, int quiet) {
  auto upper = [&]() { return Op(kExpGreaterEqual, Copy(a), Copy(c)); };
  auto lower = [&]() { return Op(kExpLess, Copy(a), Neg(Copy(c))); };
  BinaryTree* fa = Select(upper(), Div(C(1), Mul(C(2), Fn1(kFnSqrt, Copy(a)))),
                          Select(lower(), Div(C(1), Mul(C(2), Fn1(kFnSqrt, Neg(Copy(a))))),
                                 Div(C(1), Fn1(kFnSqrt, Copy(c)))));
  BinaryTree* fc = Select(upper(), C(0), Select(lower(), C(0), Neg(Div(Copy(a), Mul(Mul(C(2), Copy(c)),
                                                                                     Fn1(kFnSqrt, Copy(c)))))));
  return Chain(a, fa, c, fc, k, quiet);
}

// mod(a, p) = a - n·p with the wrap counter n = (a - mod(a, p))/p, so the
// derivative is a' - n·p'; a period that is not positive leaves a itself.
BinaryTree* ModDerivative(const BinaryTree* node, int k, int quiet) {
  const BinaryTree* a = node->left;
  const BinaryTree* p = node->right;
  BinaryTree* periods = Div(Sub(Copy(a), Copy(node)), Copy(p));
  BinaryTree* fp = Select(Op(kExpGreater, Copy(p), C(0)), Neg(periods), C(0));
  return Chain(a, C(1), p, fp, k, quiet);
}

bool IsComparisonOrLogic(int type) { return (type >= kExpGreater && type <= kExpOr) || type == kExpStep; }
}  // namespace

BinaryTree* GetAsinDerivative(BinaryTree* parent, const BinaryTree* node, int k, int quiet) {
  BudgetScope scope;
  const BinaryTree* u = node->right;
  BinaryTree* square = Pow(Copy(u), C(2));
  BinaryTree* radicand = nullptr;
  switch (node->index) {
    case kFnAsinh: radicand = Sub(square, C(-1)); break;
    case kFnAcosh: radicand = Sub(square, C(1)); break;
    default: radicand = Sub(C(1), square); break;  // asin, acos
  }
  return scope.Finish(Div(D(u, k, quiet), Fn1(kFnSqrt, radicand)), parent);
}

BinaryTree* GetFunctionDerivative(const BinaryTree* node, int k, BinaryTree* parent, int quiet) {
  BudgetScope scope;
  const BinaryTree* u = node->right;  // the argument of a one-argument function
  const BinaryTree* a = node->left;
  const BinaryTree* b = node->right;
  BinaryTree* result = nullptr;
  // A max or min node left with one operand is that operand.
  if ((node->index == kFnMax || node->index == kFnMin) && !a) return scope.Finish(D(u, k, quiet), parent);
  if (!u || (node->arity == 2 && !a)) return scope.Finish(C(0), parent);
  auto du = [&]() { return D(u, k, quiet); };
  switch (node->index) {
    case kFnSin: result = Mul(du(), Fn1(kFnCos, Copy(u))); break;
    case kFnCos: result = Mul(Mul(C(-1), du()), Fn1(kFnSin, Copy(u))); break;
    case kFnTan: result = Div(du(), Mul(Fn1(kFnCos, Copy(u)), Fn1(kFnCos, Copy(u)))); break;
    case kFnAsinh: result = GetAsinDerivative(nullptr, node, k, quiet); break;
    case kFnAsin:
    case kFnAcosh: result = Mul(GetAsinDerivative(nullptr, node, k, quiet), WithinDomain(node->index, u)); break;
    case kFnAcos:
      result = Mul(Mul(C(-1), GetAsinDerivative(nullptr, node, k, quiet)), WithinDomain(node->index, u));
      break;
    case kFnAtan: result = Div(du(), Add(C(1), Pow(Copy(u), C(2)))); break;
    case kFnAtanh: result = Mul(Div(du(), Sub(C(1), Pow(Copy(u), C(2)))), WithinDomain(node->index, u)); break;
    case kFnAtan2:
      // (b·a' - a·b')/(a² + b²): also where b is 0, which atan(a/b) is not.
      result = Div(Sub(Mul(Copy(b), D(a, k, quiet)), Mul(Copy(a), D(b, k, quiet))),
                   Add(Pow(Copy(a), C(2)), Pow(Copy(b), C(2))));
      break;
    case kFnAbs:
    case kFnFabs: result = Mul(du(), SignOf(Copy(u))); break;
    case kFnSabs: result = SabsDerivative(a, b, k, quiet); break;
    case kFnSqrt:
      // u'/(2·|sqrt(u)|): past 0 the substitute -sqrt(-u) rises as well.
      // One sqrt is evaluated, so a domain error is reported once.
      result = Div(du(), Mul(Fn1(kFnSqrt, Copy(u)), Select(AtLeast(Copy(u), C(0)), C(2), C(-2))));
      break;
    case kFnExp: result = Mul(du(), Fn1(kFnExp, Copy(u))); break;
    case kFnLog: result = Mul(Div(du(), Copy(u)), WithinDomain(kFnLog, u)); break;
    case kFnLog10: result = Mul(Div(du(), Mul(Copy(u), C(std::log(10.0)))), WithinDomain(kFnLog10, u)); break;
    case kFnSinh: result = Mul(du(), Fn1(kFnCosh, Copy(u))); break;
    case kFnCosh: result = Mul(du(), Fn1(kFnSinh, Copy(u))); break;
    case kFnTanh: result = Mul(du(), Sub(C(1), Pow(Fn1(kFnTanh, Copy(u)), C(2)))); break;
    case kFnMax:
      result = Add(Mul(D(a, k, quiet), Op(kExpGreaterEqual, Copy(a), Copy(b))),
                   Mul(D(b, k, quiet), Op(kExpLess, Copy(a), Copy(b))));
      break;
    case kFnMin:
      result = Add(Mul(D(a, k, quiet), Op(kExpLess, Copy(a), Copy(b))),
                   Mul(D(b, k, quiet), Op(kExpGreaterEqual, Copy(a), Copy(b))));
      break;
    case kFnSmax: result = SmaxDerivative(a, b, k, quiet); break;
    case kFnSmin: result = SminDerivative(a, b, k, quiet); break;
    case kFnSign:
      // |a| or -|a| by the side of b: a'·sign(a)·sign(b), where only the
      // side of b is kept, as the value keeps it.
      result = Mul(Mul(D(a, k, quiet), FreeSignOf(Copy(a))), SignOf(Copy(b)));
      break;
    case kFnMod: result = ModDerivative(node, k, quiet); break;
    case kFnLsqrta: result = LsqrtaDerivative(a, b, k, quiet); break;
    default: result = C(0); break;  // floor, ceil, round
  }
  return scope.Finish(result, parent);
}

BinaryTree* DifferentiateBinaryTree(const BinaryTree* tree, int k, BinaryTree* parent, int quiet) {
  BudgetScope scope;
  BinaryTree* result = nullptr;
  if (!tree) {
    result = C(0);
  } else if (tree->type == kExpVariable) {
    result = C(tree->index == k ? 1 : 0);
  } else if (tree->type == kExpConstant || IsComparisonOrLogic(tree->type)) {
    result = C(0);
  } else if (tree->type == kExpFunction) {
    result = GetFunctionDerivative(tree, k, nullptr, quiet);
  } else {
    const BinaryTree* u = tree->left;
    const BinaryTree* v = tree->right;
    switch (tree->type) {
      case kExpSum: result = Add(D(u, k, quiet), D(v, k, quiet)); break;
      case kExpDifference: result = Sub(D(u, k, quiet), D(v, k, quiet)); break;
      case kExpProduct: result = Add(Mul(D(u, k, quiet), Copy(v)), Mul(Copy(u), D(v, k, quiet))); break;
      case kExpQuotient:
        result = Div(Sub(Mul(Copy(v), D(u, k, quiet)), Mul(Copy(u), D(v, k, quiet))), Pow(Copy(v), C(2)));
        break;
      case kExpPower: {
        BinaryTree* dv = D(v, k, quiet);
        int ok = 1;
        LocalSimplifyTree(dv, &ok, quiet);
        if (IsConstantNode(dv, 0)) {
          FreeTree(dv);
          result = Mul(Mul(Copy(v), D(u, k, quiet)), Pow(Copy(u), Sub(Copy(v), C(1))));
        } else {
          result = Mul(Add(Mul(dv, Fn1(kFnLog, Copy(u))), Div(Mul(Copy(v), D(u, k, quiet)), Copy(u))),
                       Pow(Copy(u), Copy(v)));
        }
        break;
      }
      case kExpSelect: {
        const BinaryTree* branches = v;
        result = Select(Copy(u), D(branches ? branches->left : nullptr, k, quiet),
                        D(branches ? branches->right : nullptr, k, quiet));
        break;
      }
      default: result = C(0); break;
    }
  }
  return scope.Finish(result, parent);
}

BinaryTree* BuildDerivativeTree(const BinaryTree* tree, int k, int quiet, int* ok) {
  BinaryTree* derivative = DifferentiateBinaryTree(tree, k, nullptr, quiet);
  if (!derivative || TreeDepth(derivative) > kExpMaxDerivativeDepth) {
    FreeTree(derivative);
    if (quiet < 2) PrintMessageErr("\n\n%s (derivative).\n\n", "Expression is too long or too deeply nested");
    *ok = 0;
    return nullptr;
  }
  LocalSimplifyTree(derivative, ok, quiet);
  return derivative;
}
