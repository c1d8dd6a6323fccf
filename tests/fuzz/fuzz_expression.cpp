// The expression language: a text over the variables x, y and z and two
// global parameters is created, evaluated, differentiated once and twice,
// given unit powers and freed. Whatever the text, creation gives a handle or
// -1, and everything after returns.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "params/expeval.h"
#include "params/expparse.h"
#include "params/exptree.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  // Texts end at their first NUL byte.
  const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  SetGlobalParamsRead(1);
  system->firstEvaluation = 0;
  ChangeOrAddRealGlobalParamValue("g", 2, 1);
  ChangeOrAddRealGlobalParamValue("gx", 3, 1);
  int quietLevel = 2;
  expsetquieteval(&quietLevel);
  const char* names[] = {"x", "y", "z"};
  const double values[] = {0.7, -1.3, 2.0};
  int handle = -1;
  FUZZ_CHECK(RunGuarded("fuzz", [&] { handle = CreateExpression(text.c_str(), 3, names, 1); }) == 0);
  FUZZ_CHECK(handle >= -1);
  if (handle >= 0) {
    FUZZ_CHECK(GetExpressionEntry(handle) != nullptr);
    double value = 0;
    int result = -1;
    if (RunGuarded("fuzz", [&] { result = expeval(&handle, values, &value); }) == 0) FUZZ_CHECK(result == 0 || result == 1);
    for (int i = 1; i <= 3; ++i) {
      int d = -1;
      if (RunGuarded("fuzz", [&] { d = expevald(&handle, &i, values, &value); }) == 0) FUZZ_CHECK(d == 0 || d == 1);
    }
    const int ij[2] = {1, 2};
    int d2 = -1;
    if (RunGuarded("fuzz", [&] { d2 = expevald2(&handle, ij, values, &value); }) == 0) FUZZ_CHECK(d2 == 0 || d2 == 1);
    const int powers[] = {1, 2, 3};
    int unit = 0;
    FUZZ_CHECK(RunGuarded("fuzz", [&] { EvaluateUnitPowers(handle, powers, &unit); }) == 0);
    FUZZ_CHECK(expfree(&handle) == 1);
  }
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
