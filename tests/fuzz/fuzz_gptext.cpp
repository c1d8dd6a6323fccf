// ".gp" and ".gp2" text files: the reader, the names reader and the reader of
// either format; the records read are written again, as XML and as text,
// and must read back.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/gp_roundtrip.h"
#include "params/gpfiles.h"
#include "params/gptext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  const std::string path = fuzz::WriteFile("in_.gp", data, size);
  int count = 0;
  char** names = nullptr;
  if (ReadGlobalParamTextNames(path.c_str(), &count, &names) == 0) FUZZ_CHECK(count >= 0);
  FreeGlobalParamTexts(&names, count);
  GlobalParamList* either = NewGlobalParamList();
  ReadGlobalParamPath(path.c_str(), either);
  FreeGlobalParamListAndRecords(&either);
  GlobalParamList* list = NewGlobalParamList();
  if (ReadGlobalParamText(path.c_str(), list) == 0) {
    fuzz::CheckXmlRoundTrip(list);
    fuzz::CheckTextRoundTrip(list);
  }
  FreeGlobalParamListAndRecords(&list);
  return 0;
}
