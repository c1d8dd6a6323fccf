// The FMI text layer: the strict UTF-8 decoder, the two converters, the
// doubling of '#' and the decoding of value references.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fmi/fmitext.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
  CodePointVector v;
  Utf8ToCodePoints(text.c_str(), &v);
  FUZZ_CHECK(v.status >= 0 && v.status <= 3);
  FUZZ_CHECK(v.count >= 0 && static_cast<size_t>(v.count) <= text.size());
  if (v.status == 1) FUZZ_CHECK(v.errorPosition >= 0 && static_cast<size_t>(v.errorPosition) < text.size());
  bool latin1Only = v.status == 0;
  for (int k = 0; k < v.count; ++k) {
    FUZZ_CHECK(v.codePoints[k] <= 0x10FFFF && (v.codePoints[k] < 0xD800 || v.codePoints[k] > 0xDFFF));
    if (v.codePoints[k] > 255) latin1Only = false;
  }
  const bool byteOrderMark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  char* latin1 = Utf8ToLatin1(text.c_str());
  FUZZ_CHECK((latin1 != nullptr) == (v.status == 0));
  if (latin1) {
    FUZZ_CHECK(std::strlen(latin1) == static_cast<size_t>(v.count));
    char* utf8 = Latin1ToUtf8(latin1);
    FUZZ_CHECK(utf8 != nullptr);
    // Every text of Latin-1 characters comes back as it was, but for the
    // byte-order mark, which is dropped.
    if (latin1Only) FUZZ_CHECK(std::string(utf8) == (byteOrderMark ? text.substr(3) : text));
    std::free(utf8);
    std::free(latin1);
  }
  FreeCodePoints(&v);

  // '#' doubled within a buffer whose size the first byte gives.
  const size_t bufferSize = size > 0 ? 1 + data[0] % 64 : 1;
  std::vector<char> buffer(bufferSize + 8, 'q');
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), bufferSize));
  buffer[std::min(text.size(), bufferSize - 1)] = '\0';
  const std::string before(buffer.data());
  DoubleHashes(buffer.data(), bufferSize);
  for (size_t k = bufferSize; k < buffer.size(); ++k) FUZZ_CHECK(buffer[k] == 'q');
  std::string doubled;
  for (char c : before) {
    doubled += c;
    if (c == '#') doubled += '#';
  }
  const std::string after(buffer.data());
  FUZZ_CHECK(after.size() < bufferSize);
  FUZZ_CHECK(doubled.compare(0, after.size(), after) == 0);

  for (size_t k = 0; k + 4 <= size; k += 4) {
    int32_t reference = 0;
    std::memcpy(&reference, data + k, 4);
    ValueReference r{};
    const bool ok = DecodeValueReference(reference, &r);
    FUZZ_CHECK(ok == (reference >= 0));
    if (ok) FUZZ_CHECK(r.index >= 0 && r.category >= 0 && r.category < 8);
  }
  return 0;
}
