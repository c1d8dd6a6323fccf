#pragma once
// The expression language's trees and the per-system registry that keeps
// them under integer handles (property slot "BINARYTREE").
#include <string>
#include <vector>

struct GlobalSystem;

// Node type codes; 4, 5 and 11 are tokens only, never tree nodes.
enum ExpNodeType {
  kExpNone = 0,
  kExpFunction = 1,
  kExpVariable = 2,
  kExpConstant = 3,
  kExpOpenBracket = 4,
  kExpCloseBracket = 5,
  kExpSum = 6,
  kExpDifference = 7,
  kExpProduct = 8,
  kExpQuotient = 9,
  kExpPower = 10,
  kExpComma = 11,
  kExpGreater = 12,
  kExpGreaterEqual = 13,
  kExpLess = 14,
  kExpLessEqual = 15,
  kExpEqual = 16,
  kExpNotEqual = 17,
  kExpAnd = 18,
  kExpOr = 19,
  kExpNot = 20,
  // Built only by the differentiator, never from text: a piecewise
  // derivative evaluates only the branch its condition selects, so a branch
  // outside its domain is never computed. The select node holds the
  // condition as left operand and a branches node as right operand, whose
  // left operand is taken for a non-zero condition and right one otherwise.
  kExpSelect = 21,
  kExpBranches = 22,
  // Also only from the differentiator: 1 when the left operand is >= the
  // right one, else 0, always from the present operands. It never locks and
  // never reports a change: the conditions in the derivatives of smin, smax
  // and sabs, whose values never lock, and the side of a in sign(a, b).
  kExpStep = 23,
};

// Function table indexes.
enum ExpFunction {
  kFnSin = 0,
  kFnCos = 1,
  kFnTan = 2,
  kFnAsin = 3,
  kFnAcos = 4,
  kFnAtan = 5,
  kFnAtan2 = 6,
  kFnAbs = 7,
  kFnFabs = 8,
  kFnSqrt = 9,
  kFnExp = 10,
  kFnLog = 11,
  kFnLog10 = 12,
  kFnMax = 13,
  kFnMin = 14,
  kFnSinh = 15,
  kFnCosh = 16,
  kFnTanh = 17,
  kFnAsinh = 18,
  kFnAcosh = 19,
  kFnAtanh = 20,
  kFnSign = 21,
  kFnLsqrta = 22,
  kFnMod = 23,
  kFnFloor = 24,
  kFnCeil = 25,
  kFnRound = 26,
  kFnSmin = 27,
  kFnSmax = 28,
  kFnSabs = 29,
};
constexpr int kExpFunctionCount = 30;

struct ExpFunctionInfo {
  const char* name;
  int arity;  // 1, 2, or -1 for one or more (the max and min chains)
};
extern const ExpFunctionInfo kExpFunctions[kExpFunctionCount];

// Deepest tree the language accepts. Every pass over a tree is recursive, so
// a bound on the depth is a bound on the stack; derivative trees, which grow
// with each differentiation, have a bound of their own.
constexpr int kExpMaxDepth = 400;
constexpr int kExpMaxDerivativeDepth = 2000;
// Trees are not shared, so a derivative can grow much faster than the depth;
// building one stops at this many nodes.
constexpr long kExpMaxDerivativeNodes = 500000;

struct BinaryTree {
  int type;
  int lastTokenType;  // root only, while the tree is built
  int index;          // function or variable index; -1 otherwise
  // A constant's value. floor, ceil, round and mod nodes keep their branch
  // memory (the kept result, the wrap counter) here as a double, which
  // holds every result exactly where the int memory could not.
  double value;
  int arity;
  int bracketed;
  int branchMemory;
  int memorySet;  // 0 until an evaluation first chose the branch
  BinaryTree* left;
  BinaryTree* right;
  BinaryTree* parent;
};

// Where branches were last chosen: the variable values and the flag at call
// of the latest evaluation of any of the entry's trees that let them be
// chosen. Each tree notes the choice its memories follow (expeval.cpp).
struct ExpressionChoice {
  std::vector<double> at;  // the leading values the trees read
  int read = -1;           // how many those are; -1 until counted
  int callFlag = 0;
  long count = 0;                   // choices made so far
  long value = 0;                   // the one the value tree follows
  std::vector<long> first, second;  // the ones the derivative trees follow
};

struct ExpressionEntry {
  int variableCount = 0;
  std::vector<std::string> variableNames;
  int handleDisc = 1;
  BinaryTree* tree = nullptr;  // none marks a free entry
  std::vector<BinaryTree*> firstDerivatives;   // n, built on demand
  std::vector<BinaryTree*> secondDerivatives;  // n(n+1)/2, upper triangle by rows
  ExpressionChoice choice;
};

struct ExpressionRegistry {
  int count = 0;
  std::vector<ExpressionEntry> entries;
  int quietLevel = 0;
};

// Nodes.
BinaryTree* GetBinaryTreePtr(BinaryTree* parent);
void FreeTree(BinaryTree* node);
BinaryTree* CopyTree(const BinaryTree* node, BinaryTree* parent);
BinaryTree* NewFunctionNode(BinaryTree* parent, int function);
BinaryTree* NewConstantNode(BinaryTree* parent, double value);
BinaryTree* NewVariableNode(BinaryTree* parent, int index);
BinaryTree* NewOperatorNode(BinaryTree* parent, int type, BinaryTree* left, BinaryTree* right);
// Number of nodes on the longest path from the node down; 0 for none.
int TreeDepth(const BinaryTree* node);
long TreeSize(const BinaryTree* node);
bool IsOperatorType(int type);
bool IsConstantNode(const BinaryTree* node, double value);

// Number of differences between two trees; 0 when equal, operands of "+",
// "*", max and min compared in either order.
int CompareTrees(const BinaryTree* a, const BinaryTree* b);

// Registry of the current system, created on first use.
ExpressionRegistry* GetExpressionRegistry();
void FreeExpressionEntry(ExpressionEntry* entry);
void FreeExpressionRegistry(int code, void* registry);
// The entry of a handle, or null when the handle is outside [0, count).
ExpressionEntry* GetExpressionEntry(int handle);
