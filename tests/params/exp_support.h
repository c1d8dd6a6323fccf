#pragma once
// Helpers of the expression tests: a current runtime system whose global
// parameters are never read from files, the flag at call, and a fully
// bracketed printing of trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "params/binarytree.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/discon.h"
#include "runtime/globalsystem.h"
#include "support/capture.h"
#include "support/runend.h"

class ExpressionTest : public ::testing::Test {
 public:
  void SetUp() override {
    system_ = InitGlobalSystem(0, 0, 0, 0);
    SetGlobalSystem(system_);
    SetGlobalParamsRead(1);
    system_->firstEvaluation = 0;
    output_.clear();
  }
  void TearDown() override { EndTestRun(system_); }

  // Flag at call and merged flag of the current evaluation.
  static void SetCallFlag(int flag) { SetDisconFlags(&flag); }
  static int MergedFlag() { return GetDisconFlag(); }

  static void SetQuiet(int level) { ASSERT_EQ(expsetquieteval(&level), 1); }

  static int Create(const std::string& text, const std::vector<std::string>& names = {}) {
    std::vector<const char*> pointers;
    for (const std::string& n : names) pointers.push_back(n.c_str());
    return CreateExpression(text.c_str(), static_cast<int>(names.size()), pointers.data(), 1);
  }

  static BinaryTree* TreeOf(int handle) {
    ExpressionEntry* entry = GetExpressionEntry(handle);
    return entry ? entry->tree : nullptr;
  }

  static double Eval(int handle, const std::vector<double>& values, int* ok = nullptr) {
    double value = 0;
    const int result = expeval(&handle, values.data(), &value);
    if (ok) *ok = result;
    return value;
  }

  GlobalSystem* system_ = nullptr;
  CapturedOutput output_;
};

// Constants as %.15g, operators and comparisons bracketed, functions as
// name(arguments); the internal select node as select(c,t,f), the never
// locking comparison as step(l,r) (1 when l >= r).
inline std::string FormatTree(const BinaryTree* t, const std::vector<std::string>& names = {}) {
  if (!t) return "<none>";
  char buffer[64];
  switch (t->type) {
    case kExpConstant:
      std::snprintf(buffer, sizeof buffer, "%.15g", t->value);
      return buffer;
    case kExpVariable:
      return t->index >= 0 && t->index < static_cast<int>(names.size()) ? names[static_cast<size_t>(t->index)]
                                                                          : "v" + std::to_string(t->index);
    case kExpFunction: {
      std::string s = std::string(kExpFunctions[t->index].name) + "(";
      if (t->left) s += FormatTree(t->left, names) + ",";
      return s + FormatTree(t->right, names) + ")";
    }
    case kExpStep:
      return "step(" + FormatTree(t->left, names) + "," + FormatTree(t->right, names) + ")";
    case kExpSelect:
      return "select(" + FormatTree(t->left, names) + "," + FormatTree(t->right ? t->right->left : nullptr, names) +
             "," + FormatTree(t->right ? t->right->right : nullptr, names) + ")";
    default: break;
  }
  static const char* const kSymbols[] = {"",   "",   "",   "",   "",   "",  "+",  "-",  "*",  "/", "^",
                                         ",",  ">",  ">=", "<",  "<=", "==", "!=", "&&", "||", "!"};
  const char* symbol = t->type >= 0 && t->type <= kExpNot ? kSymbols[t->type] : "?";
  return "(" + FormatTree(t->left, names) + symbol + FormatTree(t->right, names) + ")";
}
