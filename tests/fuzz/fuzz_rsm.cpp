// Response-surface files: whatever the bytes, rsmread returns, and a
// successful read hands out the names and a matrix of the surface's shape
// per response, with the unused inputs ended by a null.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "tables/modelfiles.h"
#include "tables/rsm.h"

namespace {
// A null array is accepted, as when a read hands out nothing.
void FreeTexts(char** texts, int n) {
  for (int i = 0; texts && i < n; ++i) std::free(texts[i]);
  std::free(texts);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The initialiser runs on the first input alone; the print hook, the units file and the
  // directory change then last for the whole process.
  static const bool quiet = (fuzz::Quiet(), fuzz::EnterDirectoryWithUnits(), true);
  (void)quiet;
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  SetGlobalParamsRead(1);
  const std::string path = fuzz::WriteFile("surface.rsm", data, size);
  // Zero counts and null pointers keep the cleanup below valid even if the read sets nothing.
  int nfactors = 0, nresponses = 0, type = 0, result = 0;
  char **factors = nullptr, **responses = nullptr, **unusedNames = nullptr, **unusedValues = nullptr;
  double*** matrices = nullptr;
  FUZZ_CHECK(RunGuarded("fuzz", [&] {
               result = rsmread(path.c_str(), &nfactors, &nresponses, &factors, &responses, &matrices, &unusedNames,
                                &unusedValues, &type);
             }) == 0);
  // rows outlives the checks because the cleanup needs it to free each matrix row by row.
  int rows = 0, columns = 0;
  if (result == 1) {
    FUZZ_CHECK(nfactors >= 1 && nresponses >= 1);
    FUZZ_CHECK(RsmShape(type, nfactors, &rows, &columns));
    for (int i = 0; i < nfactors; ++i) FUZZ_CHECK(factors[i] != nullptr && std::strlen(factors[i]) < 1u << 20);
    for (int i = 0; i < nresponses; ++i) FUZZ_CHECK(responses[i] != nullptr);
    // volatile keeps the compiler from dropping the reads, which exist only to touch each element.
    volatile double sum = 0;
    for (int r = 0; r < nresponses; ++r)
      for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) sum = sum + matrices[r][i][j];
  } else if (!RsmShape(type, nfactors, &rows, &columns)) {
    // Without a shape no row is freed below, just the arrays that would hold the rows.
    rows = 0;
  }
  FreeTexts(factors, nfactors);
  FreeTexts(responses, nresponses);
  // The names are counted up to their null before they are freed; the values are walked to their
  // own null, so neither list relies on the other's length.
  int unused = 0;
  while (unusedNames && unusedNames[unused]) ++unused;
  for (int i = 0; unusedValues && unusedValues[i]; ++i) std::free(unusedValues[i]);
  std::free(unusedValues);
  FreeTexts(unusedNames, unused);
  for (int r = 0; matrices && r < nresponses; ++r) {
    for (int i = 0; matrices[r] && i < rows; ++i) std::free(matrices[r][i]);
    std::free(matrices[r]);
  }
  std::free(matrices);
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
