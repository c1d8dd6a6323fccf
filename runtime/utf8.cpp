#include "runtime/utf8.h"

#include <cstdlib>
#include <cstring>

namespace {
bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }
}  // namespace

void Utf8ToCodePoints(const char* text, CodePointVector* out) {
  if (!out) return;
  *out = CodePointVector();
  if (!text || !*text) return;
  const size_t n = std::strlen(text);
  out->codePoints = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
  if (!out->codePoints) {
    out->status = 3;
    return;
  }
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  int count = 0;
  auto fail = [&](int status, size_t at) {
    out->status = status;
    out->errorPosition = static_cast<int>(at);
    out->count = count;
  };
  while (i < n) {
    const unsigned char b = s[i];
    uint32_t cp;
    size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b <= 0x7F) {
      cp = b;
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      fail(1, i);
      return;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n) {
        fail(2, i + k);
        return;
      }
      const unsigned char c = s[i + k];
      const bool ok = k == 1 ? (c >= lo && c <= hi) : IsContinuation(c);
      if (!ok) {
        fail(1, i + k);
        return;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    out->codePoints[count++] = cp;
    i += extra + 1;
  }
  out->count = count;
  if (count > 0 && out->codePoints[0] == 0xFEFF) {
    std::memmove(out->codePoints, out->codePoints + 1, static_cast<size_t>(count - 1) * sizeof(uint32_t));
    --out->count;
  }
  if (out->count > 0) {
    void* shrunk = std::realloc(out->codePoints, static_cast<size_t>(out->count) * sizeof(uint32_t));
    if (shrunk) out->codePoints = static_cast<uint32_t*>(shrunk);
  } else {
    std::free(out->codePoints);
    out->codePoints = nullptr;
  }
}

void FreeCodePoints(CodePointVector* v) {
  if (!v) return;
  std::free(v->codePoints);
  v->codePoints = nullptr;
  v->count = 0;
  v->status = 0;
}
