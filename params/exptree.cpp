#include "params/exptree.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/properties.h"

const ExpFunctionInfo kExpFunctions[kExpFunctionCount] = {
    {"sin", 1},   {"cos", 1},   {"tan", 1},    {"asin", 1},  {"acos", 1},   {"atan", 1},
    {"atan2", 2}, {"abs", 1},   {"fabs", 1},   {"sqrt", 1},  {"exp", 1},    {"log", 1},
    {"log10", 1}, {"max", -1},  {"min", -1},   {"sinh", 1},  {"cosh", 1},   {"tanh", 1},
    {"asinh", 1}, {"acosh", 1}, {"atanh", 1},  {"sign", 2},  {"lsqrta", 2}, {"mod", 2},
    {"floor", 1}, {"ceil", 1},  {"round", 1},  {"smin", 2},  {"smax", 2},   {"sabs", 2},
};

namespace {
struct RegistrySlot {
  int index = 0;  // position of "BINARYTREE", looked up once
};
RegistrySlot g_slot;

void ReleaseExpressionRegistry(void* data) {
  auto* registry = static_cast<ExpressionRegistry*>(data);
  FreeExpressionRegistry(0, registry);
  delete registry;
}

bool IsCommutative(const BinaryTree* node) {
  return node->type == kExpSum || node->type == kExpProduct ||
         (node->type == kExpFunction && (node->index == kFnMax || node->index == kFnMin));
}

// The fields CompareTrees looks at in a node itself, operands aside.
bool NodesDiffer(const BinaryTree* a, const BinaryTree* b) {
  if (a->type != b->type) return true;
  if ((a->type == kExpFunction || a->type == kExpVariable) && a->index != b->index) return true;
  if (a->type == kExpConstant && a->value != b->value) return true;
  return false;
}

// Gives every subtree of both trees a number such that two subtrees get the
// same number exactly when CompareTrees finds no difference between them:
// the operands of commutative nodes enter in sorted order. This makes the
// comparison linear instead of exponential in the depth.
class TreeClasses {
 public:
  int Of(const BinaryTree* node) const {
    if (!node) return 0;
    return ids_.at(node);
  }

  void Add(const BinaryTree* root) {
    if (!root) return;
    std::vector<std::pair<const BinaryTree*, bool>> stack;
    stack.emplace_back(root, false);
    while (!stack.empty()) {
      auto [node, expanded] = stack.back();
      stack.pop_back();
      if (ids_.count(node)) continue;
      if (!expanded) {
        stack.emplace_back(node, true);
        if (node->left) stack.emplace_back(node->left, false);
        if (node->right) stack.emplace_back(node->right, false);
        continue;
      }
      ids_[node] = Classify(node);
    }
  }

 private:
  int Classify(const BinaryTree* node) {
    if (node->type == kExpConstant && std::isnan(node->value)) return ++last_;  // never equal to anything
    long long left = Of(node->left), right = Of(node->right);
    if (IsCommutative(node) && left > right) std::swap(left, right);
    long long index = (node->type == kExpFunction || node->type == kExpVariable) ? node->index : 0;
    long long bits = 0;
    if (node->type == kExpConstant) {
      const double v = node->value == 0 ? 0.0 : node->value;  // -0 equals 0
      std::memcpy(&bits, &v, sizeof bits);
    }
    const std::array<long long, 5> key = {node->type, index, bits, left, right};
    auto found = classes_.find(key);
    if (found != classes_.end()) return found->second;
    classes_.emplace(key, ++last_);
    return last_;
  }

  std::unordered_map<const BinaryTree*, int> ids_;
  std::map<std::array<long long, 5>, int> classes_;
  int last_ = 0;
};
}  // namespace

BinaryTree* GetBinaryTreePtr(BinaryTree* parent) {
  auto* node = new (std::nothrow) BinaryTree();
  if (!node) MemoryError("GetBinaryTreePtr");
  node->type = kExpNone;
  node->lastTokenType = 0;
  node->index = -1;
  node->value = 0;
  node->arity = -1;
  node->bracketed = 0;
  node->branchMemory = 0;
  node->memorySet = 0;
  node->left = nullptr;
  node->right = nullptr;
  node->parent = parent;
  return node;
}

void FreeTree(BinaryTree* node) {
  // Iterative, so that freeing never runs deeper than the tree itself.
  std::vector<BinaryTree*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    BinaryTree* n = pending.back();
    pending.pop_back();
    if (n->left) pending.push_back(n->left);
    if (n->right) pending.push_back(n->right);
    delete n;
  }
}

BinaryTree* CopyTree(const BinaryTree* node, BinaryTree* parent) {
  if (!node) return nullptr;
  BinaryTree* copy = GetBinaryTreePtr(parent);
  *copy = *node;
  copy->parent = parent;
  copy->left = nullptr;
  copy->right = nullptr;
  copy->left = CopyTree(node->left, copy);
  copy->right = CopyTree(node->right, copy);
  return copy;
}

BinaryTree* NewFunctionNode(BinaryTree* parent, int function) {
  BinaryTree* node = GetBinaryTreePtr(parent);
  node->type = kExpFunction;
  node->index = function;
  node->arity = kExpFunctions[function].arity;
  return node;
}

BinaryTree* NewConstantNode(BinaryTree* parent, double value) {
  BinaryTree* node = GetBinaryTreePtr(parent);
  node->type = kExpConstant;
  node->value = value;
  return node;
}

BinaryTree* NewVariableNode(BinaryTree* parent, int index) {
  BinaryTree* node = GetBinaryTreePtr(parent);
  node->type = kExpVariable;
  node->index = index;
  return node;
}

BinaryTree* NewOperatorNode(BinaryTree* parent, int type, BinaryTree* left, BinaryTree* right) {
  BinaryTree* node = GetBinaryTreePtr(parent);
  node->type = type;
  node->left = left;
  node->right = right;
  if (left) left->parent = node;
  if (right) right->parent = node;
  return node;
}

int TreeDepth(const BinaryTree* node) {
  int deepest = 0;
  std::vector<std::pair<const BinaryTree*, int>> pending;
  if (node) pending.emplace_back(node, 1);
  while (!pending.empty()) {
    auto [n, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    if (n->left) pending.emplace_back(n->left, depth + 1);
    if (n->right) pending.emplace_back(n->right, depth + 1);
  }
  return deepest;
}

long TreeSize(const BinaryTree* node) {
  long count = 0;
  std::vector<const BinaryTree*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    const BinaryTree* n = pending.back();
    pending.pop_back();
    ++count;
    if (n->left) pending.push_back(n->left);
    if (n->right) pending.push_back(n->right);
  }
  return count;
}

bool IsOperatorType(int type) { return (type >= kExpSum && type <= kExpPower) || (type >= kExpGreater && type <= kExpOr); }

bool IsConstantNode(const BinaryTree* node, double value) {
  return node && node->type == kExpConstant && node->value == value;
}

int CompareTrees(const BinaryTree* a, const BinaryTree* b) {
  if (!a && !b) return 0;
  if (!a || !b) return 1;
  if (NodesDiffer(a, b)) return 1;
  TreeClasses classes;
  classes.Add(a);
  classes.Add(b);
  int differences = 0;
  std::vector<std::pair<const BinaryTree*, const BinaryTree*>> pairs;
  pairs.emplace_back(a, b);
  while (!pairs.empty()) {
    auto [x, y] = pairs.back();
    pairs.pop_back();
    if (!x && !y) continue;
    if (!x || !y || NodesDiffer(x, y)) {
      ++differences;
      continue;
    }
    if (classes.Of(x) == classes.Of(y)) continue;
    // The swapped operands count only when the straight ones differ; for a
    // commutative node whose straight operands matched the classes agree.
    if (IsCommutative(x)) {
      pairs.emplace_back(x->left, y->right);
      pairs.emplace_back(x->right, y->left);
    } else {
      pairs.emplace_back(x->left, y->left);
      pairs.emplace_back(x->right, y->right);
    }
  }
  return differences;
}

ExpressionRegistry* GetExpressionRegistry() {
  GlobalSystem* system = GetGlobalSystem();
  if (!system) return nullptr;
  if (g_slot.index == 0) g_slot.index = KivGetPropertyIndex("BINARYTREE");
  auto* registry = static_cast<ExpressionRegistry*>(GetPropertySlot(system, g_slot.index));
  if (registry) return registry;
  registry = new (std::nothrow) ExpressionRegistry();
  if (!registry) MemoryError("GetExpressionRegistry");
  SetPropertySlot(system, g_slot.index, registry, &ReleaseExpressionRegistry);
  return registry;
}

void FreeExpressionEntry(ExpressionEntry* entry) {
  if (!entry) return;
  for (BinaryTree*& t : entry->firstDerivatives) FreeTree(t);
  for (BinaryTree*& t : entry->secondDerivatives) FreeTree(t);
  std::vector<BinaryTree*>().swap(entry->firstDerivatives);
  std::vector<BinaryTree*>().swap(entry->secondDerivatives);
  std::vector<std::string>().swap(entry->variableNames);
  entry->variableCount = 0;
  entry->choice = ExpressionChoice{};
  FreeTree(entry->tree);
  entry->tree = nullptr;
}

void FreeExpressionRegistry(int, void* data) {
  auto* registry = static_cast<ExpressionRegistry*>(data);
  if (!registry) return;
  for (ExpressionEntry& entry : registry->entries) FreeExpressionEntry(&entry);
  std::vector<ExpressionEntry>().swap(registry->entries);
  registry->count = 0;
}

ExpressionEntry* GetExpressionEntry(int handle) {
  ExpressionRegistry* registry = GetExpressionRegistry();
  if (!registry || handle < 0 || handle >= registry->count) return nullptr;
  return &registry->entries[static_cast<size_t>(handle)];
}
