// ".kivgp" files: the full reader and the names reader; the records read are
// written again, as XML and as text, and must read back.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/gp_roundtrip.h"
#include "params/gpxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  const std::string path = fuzz::WriteFile("in.kivgp", data, size);
  int count = 0;
  char** names = nullptr;
  if (ReadGlobalParamXmlNames(path.c_str(), &count, &names) == 0) FUZZ_CHECK(count >= 0);
  FreeGlobalParamTexts(&names, count);
  GlobalParamList* list = NewGlobalParamList();
  if (ReadGlobalParamXml(path.c_str(), list) == 0) {
    fuzz::CheckXmlRoundTrip(list);
    fuzz::CheckTextRoundTrip(list);
  }
  FreeGlobalParamListAndRecords(&list);
  return 0;
}
