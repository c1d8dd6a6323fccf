// Parameter value lines: every value reader over the same bytes. Each
// returns as its contract says, stays within the caller's arrays and frees
// its own texts; a failure with a message stops the run, which is a clear
// error too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "params/getvalues.h"
#include "params/globalparams.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"

namespace {

constexpr int kReals = 2;
constexpr int kInts = 3;
constexpr int kTexts = 3;
// Elements past the capacity given to a reader. A write just beyond the end lands here, still
// inside the array, where CheckGuards finds it.
constexpr int kGuard = 4;

struct Arrays {
  double reals[kReals + kGuard];
  int ints[kInts + kGuard];
  // Null from the start, so that the destructor can free each element whether or not a reader
  // filled it.
  char* texts[kTexts + kGuard] = {};
  Arrays() {
    for (double& r : reals) r = -77;
    for (int& i : ints) i = -77;
  }
  ~Arrays() {
    for (char*& t : texts) std::free(t);
  }
  // With kReals 2 and kGuard 4, elements 2 to 5 of reals must still hold -77 after the call.
  void CheckGuards() const {
    for (int k = kReals; k < kReals + kGuard; ++k) FUZZ_CHECK(reals[k] == -77);
    for (int k = kInts; k < kInts + kGuard; ++k) FUZZ_CHECK(ints[k] == -77);
    for (int k = kTexts; k < kTexts + kGuard; ++k) FUZZ_CHECK(texts[k] == nullptr);
  }
};

struct Stream {
  FILE* file;
  Stream(const uint8_t* data, size_t size) : file(std::tmpfile()) {
    std::fwrite(data, 1, size, file);
    // Writing leaves the position at the end of the file; without the rewind a reader would see no
    // input at all.
    std::rewind(file);
  }
  ~Stream() { std::fclose(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GlobalSystem* system = [] {
    fuzz::Quiet();
    GlobalSystem* s = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(s);
    SetGlobalParamsRead(1);
    // Set up once per process, for value lines that use parameters. The texts form a chain: DIR
    // names DIR2, which names DIR3.
    ChangeOrAddRealGlobalParamValue("P", 1.5, 1);
    ChangeOrAddTextGlobalParamValue("DIR", "/tmp/${DIR2}", 1);
    ChangeOrAddTextGlobalParamValue("DIR2", "x${DIR3}y", 1);
    ChangeOrAddTextGlobalParamValue("DIR3", "z", 1);
    return s;
  }();
  SetGlobalSystem(system);
  for (const char* message : {static_cast<const char*>(nullptr), "bad"}) {
    Arrays a;
    Stream in(data, size);
    // -1 is outside the accepted results, so a call that ends normally without setting one fails
    // the check.
    int result = -1;
    const int stop = RunGuarded("fuzz", [&] { result = ReadParamValues(in.file, a.reals, kReals, a.ints, kInts, message); });
    // A stop is accepted only in the pass with the message "bad". With a null message a failure
    // has to come back as a result.
    FUZZ_CHECK(stop != 0 ? message != nullptr : (result == 0 || result == 1));
    a.CheckGuards();
  }
  {
    Arrays a;
    Stream in(data, size);
    int result = -1;
    FUZZ_CHECK(RunGuarded("fuzz", [&] { result = ReadTextParamValues(in.file, a.texts, kTexts, nullptr); }) == 0);
    FUZZ_CHECK(result == 0 || result == 1);
    a.CheckGuards();
  }
  {
    Arrays a;
    Stream in(data, size);
    int result = -1;
    FUZZ_CHECK(RunGuarded("fuzz", [&] { result = ReadTextLines(in.file, a.texts, kTexts, nullptr); }) == 0);
    FUZZ_CHECK(result == 0 || result == 1);
    a.CheckGuards();
  }
  {
    Arrays a;
    Stream in(data, size);
    int count = -1;
    FUZZ_CHECK(RunGuarded("fuzz", [&] { count = ReadIntValues(in.file, kInts, a.ints); }) == 0);
    FUZZ_CHECK(count >= 0 && count <= kInts);
    a.CheckGuards();
  }
  {
    // The buffer and its length pass from one call to the next, so the text is freed once, after
    // the loop. At most 64 lines are read per input.
    Stream in(data, size);
    char* buffer = nullptr;
    int length = 0;
    for (int k = 0; k < 64; ++k) {
      int result = -1;
      FUZZ_CHECK(RunGuarded("fuzz", [&] { result = ReadParamLine(in.file, &buffer, &length); }) == 0);
      if (result != 1) break;
      // The length counts the terminator too: a line of 5 characters needs a length of at least 6.
      FUZZ_CHECK(buffer != nullptr && std::strlen(buffer) < static_cast<size_t>(length));
    }
    std::free(buffer);
  }
  return 0;
}
