// ".data" parameter files, loaded into a table of integer, real and text
// parameters: the load gives one of its codes, writes nothing outside the
// value arrays and the message buffer, and keeps the parameters changed
// through the interface.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "model/paramtable.h"
#include "params/globalparams.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

// Each input is written to a file and loaded into a freshly built table of five parameters, whose
// arrays and message buffer are larger than the table is told and filled with known marks. The
// global system and its two parameters are made once, on the first input, and serve all later
// ones. The marks are checked after the load, even when it was cut short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GlobalSystem* system = [] {
    fuzz::Quiet();
    GlobalSystem* s = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(s);
    SetGlobalParamsRead(1);
    ChangeOrAddRealGlobalParamValue("P", 2.5, 1);
    ChangeOrAddTextGlobalParamValue("DIR", "/tmp", 1);
    return s;
  }();
  SetGlobalSystem(system);
  const std::string path = fuzz::WriteFile("params.data", data, size);
  const char* names[] = {"one", "two"};
  ParamDescriptor descriptors[] = {
      {kParamInt, kParamTakeDefault, 0, -1, 0, 0},  {kParamReal, kParamTakeDefault, 0, -1, 0, 1},
      {kParamText, kParamTakeDefault, 0, -1, 0, 0}, {kParamReal, kParamChanged, 1, -1, 0, 1},
      {kParamInt, kParamTakeDefault, 1, -1, 0, 1},
  };
  // Two elements are announced to the table and two more stand behind them, so a write one past
  // the end changes a -7.
  int ints[2 + 2] = {-7, -7, -7, -7};
  double reals[2 + 2] = {-7, -7, -7, -7};
  char* texts[1 + 2] = {};
  ParamTable table{};
  table.descriptors = descriptors;
  table.numDescriptors = 5;
  table.intValues = ints;
  table.numIntValues = 2;
  table.realValues = reals;
  table.numRealValues = 2;
  table.textValues = texts;
  table.numTextValues = 1;
  table.instanceNames = names;
  char message[12];
  std::memset(message, 'q', sizeof message);
  int result = 0;
  // The loader is told 8 of the 12 bytes, so message[8] is the first it must leave alone.
  if (RunGuarded("fuzz", [&] { result = ParamTableLoadFile(path.c_str(), &table, message, 8); }) == 0) {
    FUZZ_CHECK(result == kParamOk || result == kParamReadError || result == kParamNotEvaluable);
    if (result == kParamNotEvaluable) FUZZ_CHECK(std::strlen(message) < 8);
  }
  FUZZ_CHECK(message[8] == 'q');
  // This is the slot of the real marked kParamChanged, which the file must not overwrite.
  FUZZ_CHECK(reals[1] == -7);
  FUZZ_CHECK(ints[2] == -7 && reals[2] == -7);
  FUZZ_CHECK(texts[1] == nullptr);
  std::free(texts[0]);
  return 0;
}
