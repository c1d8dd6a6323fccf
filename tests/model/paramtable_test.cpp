#include "model/paramtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "model/vorn_FMU_model.h"
#include "params/globalparams.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "support/capture.h"
#include "support/runend.h"

namespace {

double Param(int i) {
  double v = -1.0;
  EXPECT_EQ(ParamTableGetDouble(GetModelParamTable(), i, &v), 1);
  return v;
}

TEST(ModelParamTable, ReadsTheDefaultsBeforeAnyInitialisation) {
  EXPECT_EQ(GetGlobalSystem(), nullptr);
  EXPECT_EQ(Param(0), 0.0);
  EXPECT_EQ(Param(1), 2000.0);
  EXPECT_EQ(Param(2), 2.0);
}

struct AccessCase {
  const char* what;
  int index;
  int result;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.what << "(" << c.index << ")"; }

class ModelParamAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ModelParamAccess, Results) {
  const AccessCase c = GetParam();
  ParamTable* table = GetModelParamTable();
  const std::string what = c.what;
  int type = -9, iv = 0;
  int* ip = nullptr;
  double* dp = nullptr;
  char** sp = nullptr;
  char* text = nullptr;
  int result = 0;
  if (what == "GetType") result = ParamTableGetType(table, c.index, &type);
  else if (what == "IntPtr") result = ParamTableIntPtr(table, c.index, &ip);
  else if (what == "GetInt") result = ParamTableGetInt(table, c.index, &iv);
  else if (what == "SetInt") result = ParamTableSetInt(table, c.index, 4);
  else if (what == "DoublePtr") result = ParamTableDoublePtr(table, c.index, &dp);
  else if (what == "SetDouble") result = ParamTableSetDouble(table, c.index, 4.0);
  else if (what == "StringPtr") result = ParamTableStringPtr(table, c.index, &sp);
  else if (what == "GetString") result = ParamTableGetString(table, c.index, &text);
  else if (what == "SetString") result = ParamTableSetString(table, c.index, "x");
  else if (what == "MarkChanged") result = ParamTableMarkChanged(table, c.index);
  else FAIL() << what;
  EXPECT_EQ(result, c.result);
  if (what == "GetType" && result == 1) { EXPECT_EQ(type, 1); }
  if (what == "DoublePtr" && result == 1) { EXPECT_EQ(dp, &GetSTEP0RealParams()[c.index]); }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelParamAccess,
    ::testing::Values(AccessCase{"GetType", 0, 1}, AccessCase{"GetType", 2, 1}, AccessCase{"GetType", 3, -3},
                      AccessCase{"GetType", -1, -3}, AccessCase{"IntPtr", 0, -4}, AccessCase{"GetInt", 1, -4},
                      AccessCase{"SetInt", 2, -4}, AccessCase{"IntPtr", 3, -3}, AccessCase{"DoublePtr", 2, 1},
                      AccessCase{"DoublePtr", 0, 1}, AccessCase{"DoublePtr", 3, -3},
                      AccessCase{"SetDouble", 5, -3}, AccessCase{"StringPtr", 0, -4},
                      AccessCase{"GetString", 1, -4}, AccessCase{"SetString", 2, -4},
                      AccessCase{"MarkChanged", 3, -3}, AccessCase{"MarkChanged", 0, 1}));

// A table with one parameter of every kind, and one of an unknown kind.
class AllKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(2, 2, 2, 1);
    SetGlobalSystem(system);
    SetGlobalParamsRead(1);
    texts[0] = static_cast<char*>(std::malloc(4));
    std::strcpy(texts[0], "old");
    table = ParamTable{descriptors, 7,       ints, 1, reals, 1, texts, 1, variables, 2, system->states.data(), 0,
                       system->fixedValues.data(), 0, names};
  }
  void TearDown() override {
    std::free(texts[0]);
    EndTestRun(system);
  }

  CapturedOutput capture;
  GlobalSystem* system = nullptr;
  ParamDescriptor descriptors[7] = {
      {kParamInt, 1, 0, -1, 0, 0},      {kParamReal, 1, 0, -1, 0, 0},     {kParamText, 1, 0, -1, 0, 1},
      {kParamVariable, 1, 1, 12, 7, 1}, {kParamState, 1, 1, 13, 8, 1},    {kParamFixed, 1, 0, 12, 9, 1},
      {9, 1, 0, -1, 0, 1},
  };
  int ints[1] = {0};
  double reals[1] = {0.0};
  char* texts[1] = {nullptr};
  double variables[2] = {0.0, 0.0};
  const char* const names[2] = {"A instance 1", "B instance 2"};
  ParamTable table{};
};

TEST_F(AllKinds, TypesAndAddresses) {
  const int expected[7] = {0, 1, 2, 1, 1, 1, -4};
  for (int i = 0; i < 7; ++i) {
    int type = -9;
    const int result = ParamTableGetType(&table, i, &type);
    if (expected[i] < 0) { EXPECT_EQ(result, expected[i]); }
    else EXPECT_EQ(type, expected[i]) << i;
  }
  double* p = nullptr;
  ASSERT_EQ(ParamTableDoublePtr(&table, 3, &p), 1);
  EXPECT_EQ(p, &variables[1]);
  ASSERT_EQ(ParamTableDoublePtr(&table, 4, &p), 1);
  EXPECT_EQ(p, &system->states[1]);
  ASSERT_EQ(ParamTableDoublePtr(&table, 5, &p), 1);
  EXPECT_EQ(p, &system->fixedValues[0]);
  EXPECT_EQ(ParamTableDoublePtr(&table, 6, &p), -4);
  EXPECT_EQ(ParamTableSetFromText(&table, 6, "1"), -4);
}

TEST_F(AllKinds, FindsTheFirstParameterOfAVariable) {
  int index = 5, aux = 5;
  EXPECT_EQ(ParamTableFindFromVariable(&table, 12, &index, &aux), 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(aux, 7);
  EXPECT_EQ(ParamTableFindFromVariable(&table, 99, &index, &aux), -3);
  EXPECT_EQ(index, -1);
}

TEST_F(AllKinds, TextsAreStoredAsCopiesOfTheirOwnSize) {
  ASSERT_EQ(ParamTableSetString(&table, 2, "a much longer text"), 1);
  char* stored = nullptr;
  ASSERT_EQ(ParamTableGetString(&table, 2, &stored), 1);
  EXPECT_EQ(stored, texts[0]) << "the stored text, not a copy";
  EXPECT_STREQ(stored, "a much longer text");
  EXPECT_EQ(ParamTableSetString(&table, 2, nullptr), -5);
}

struct TextCase {
  int index;
  const char* text;
  int result;
  double value;  // of the int, real or variable parameter
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << "parameter " << c.index << " from '" << c.text << "'"; }

class SetFromText : public AllKinds, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SetFromText, EvaluatesOverTheGlobalParameters) {
  const TextCase c = GetParam();
  ASSERT_EQ(ChangeOrAddRealGlobalParamValue("P", 1.5, 1), 1);
  EXPECT_EQ(ParamTableSetFromText(&table, c.index, c.text), c.result);
  if (c.result != 1) return;
  if (c.index == 0) { EXPECT_EQ(ints[0], static_cast<int>(c.value)); }
  if (c.index == 1) { EXPECT_EQ(reals[0], c.value); }
  if (c.index == 3) { EXPECT_EQ(variables[1], c.value); }
}

INSTANTIATE_TEST_SUITE_P(Table, SetFromText,
                         ::testing::Values(TextCase{0, "7/2", 1, 3}, TextCase{0, "-7/2", 1, -3},
                                           TextCase{0, "2*P", 1, 3}, TextCase{0, "1e300", -5, 0},
                                           TextCase{1, "2*P", 1, 3.0}, TextCase{1, "2*Q", -5, 0},
                                           TextCase{3, "P", 1, 1.5}, TextCase{7, "1", -3, 0}));

TEST_F(AllKinds, TextParametersExpandTextGlobalParameters) {
  ASSERT_EQ(ChangeOrAddTextGlobalParamValue("DIR", "/tmp", 1), 1);
  EXPECT_EQ(ParamTableSetFromText(&table, 2, "${DIR}/a.txt"), 1);
  EXPECT_STREQ(texts[0], "/tmp/a.txt");
}

TEST_F(AllKinds, DefaultsStopAtTheFirstFailureNamingItsInstance) {
  const char* defaults[7] = {"1", "2", "t", "bad (", "5", "6", "7"};
  char message[64] = "";
  EXPECT_EQ(ParamTableLoadDefaults(defaults, &table, message, sizeof message), -5);
  EXPECT_STREQ(message, "Check parameters of B instance 2.\n");
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(reals[0], 2.0);
  EXPECT_EQ(system->states[1], 0.0) << "the loop ended at the failure";

  char small[10];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(ParamTableLoadDefaults(defaults, &table, small, 6), -5);
  EXPECT_STREQ(small, "Check");
  EXPECT_EQ(small[6], 'x') << "nothing past the given size";
}

class ModelDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    system = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(system);
    SetGlobalParamsRead(1);
  }
  void TearDown() override { EndTestRun(system); }
  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

TEST_F(ModelDefaults, AValueSetThroughTheInterfaceSurvivesTheDefaults) {
  ParamTable* table = GetModelParamTable();
  ASSERT_EQ(ParamTableSetDouble(table, 0, 9.0), 1);
  ASSERT_EQ(ParamTableSetDouble(table, 1, 500.0), 1);
  ASSERT_EQ(ParamTableMarkChanged(table, 1), 1);
  ASSERT_EQ(ParamTableSetDouble(table, 2, 9.0), 1);
  char message[64] = "";
  EXPECT_EQ(ParamTableLoadDefaults(ParamDefaultStrings, table, message, sizeof message), 1);
  EXPECT_STREQ(message, "");
  EXPECT_EQ(Param(0), 0.0);
  EXPECT_EQ(Param(1), 500.0);
  EXPECT_EQ(Param(2), 2.0);
}

struct FileCase {
  const char* fixture;  // null: no path
  int changed;          // index of a status-2 parameter, or -1
  int result;
  double values[3];
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << (c.fixture ? c.fixture : "no path"); }

class ModelParamFile : public ModelDefaults, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ModelParamFile, ReadsOneLinePerParameter) {
  const FileCase c = GetParam();
  ASSERT_EQ(ChangeOrAddRealGlobalParamValue("P", 4.0, 1), 1);
  ParamTable* table = GetModelParamTable();
  for (int i = 0; i < 3; ++i) ParamTableSetDouble(table, i, -1.0);
  if (c.changed >= 0) ParamTableMarkChanged(table, c.changed);
  const std::string path = c.fixture ? FixturePath(c.fixture) : "";
  char message[64] = "";
  EXPECT_EQ(ParamTableLoadFile(c.fixture ? path.c_str() : nullptr, table, message, sizeof message), c.result);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Param(i), c.values[i]) << "parameter " << i;
  if (c.result == -5) { EXPECT_STREQ(message, "Check parameters of STEP0 instance 1.\n"); }
  else EXPECT_STREQ(message, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelParamFile,
    ::testing::Values(FileCase{"model_params_full.data", -1, 1, {1.5, 8.0, 3.5}},
                      FileCase{"model_params_full.data", 1, 1, {1.5, -1.0, 3.5}},  // status 2 kept
                      FileCase{"model_params_short.data", -1, -2, {10.0, 20.0, -1.0}},
                      FileCase{"model_params_bad.data", -1, -5, {1.0, -1.0, -1.0}},
                      FileCase{"model_params_missing.data", -1, -1, {-1.0, -1.0, -1.0}},
                      FileCase{nullptr, -1, -1, {-1.0, -1.0, -1.0}}));

struct ErrorTextCase {
  int code;
  int size;
  const char* expected;
};

void PrintTo(const ErrorTextCase& c, std::ostream* os) { *os << "code " << c.code << ", size " << c.size; }

class ModelParamErrorText : public ModelDefaults, public ::testing::WithParamInterface<ErrorTextCase> {};

TEST_P(ModelParamErrorText, WritesWithinTheSize) {
  const ErrorTextCase c = GetParam();
  SetCircuitFileNames(system, "vorn_FMU_", nullptr);
  char buffer[96];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(ParamErrorText(c.code, buffer, c.size), 1);
  EXPECT_STREQ(buffer, c.expected);
  EXPECT_EQ(buffer[c.size], 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelParamErrorText,
    ::testing::Values(ErrorTextCase{1, 80, "No error."}, ErrorTextCase{-1, 80, "Unable to open vorn_FMU_.data."},
                      ErrorTextCase{-2, 80, "Error occured while reading vorn_FMU_.data."},
                      ErrorTextCase{-3, 80, "Invalid parameter index."},
                      ErrorTextCase{-4, 80, "Unexpected parameter type."},
                      ErrorTextCase{-5, 80, "Failed to get parameter value from vorn_FMU_.data."},
                      ErrorTextCase{-7, 80, "Unknown error"}, ErrorTextCase{-7, 5, "Unkn"},
                      ErrorTextCase{-1, 12, "Unable to o"}, ErrorTextCase{-3, 1, ""}));

TEST(ModelParamErrorTextWithoutNames, ANullDataFileNameIsNamedAsNone) {
  char buffer[40];
  EXPECT_EQ(ParamErrorText(-1, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "Unable to open (none).");
  CapturedOutput capture;
  GlobalSystem* system = InitGlobalSystem(1, 1, 1, 0);
  SetGlobalSystem(system);
  EXPECT_EQ(ParamErrorText(-5, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "Failed to get parameter value from (non");
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  buffer[0] = 'k';
  EXPECT_EQ(ParamErrorText(1, buffer, 0), 1);
  EXPECT_EQ(buffer[0], 'k');
  EXPECT_EQ(ParamErrorText(1, nullptr, 10), 1);
}

}  // namespace
