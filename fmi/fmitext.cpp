#include "fmi/fmitext.h"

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

char* Utf8ToLatin1(const char* text) {
  CodePointVector v;
  Utf8ToCodePoints(text, &v);
  if (v.status != 0) {
    FreeCodePoints(&v);
    return nullptr;
  }
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(v.count) + 1));
  if (out) {
    for (int k = 0; k < v.count; ++k) out[k] = v.codePoints[k] > 255 ? '?' : static_cast<char>(v.codePoints[k]);
    out[v.count] = '\0';
  }
  FreeCodePoints(&v);
  return out;
}

char* Latin1ToUtf8(const char* text) {
  if (!text) return nullptr;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) n += *p < 128 ? 1 : 2;
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  char* w = out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 128) {
      *w++ = static_cast<char>(*p);
    } else {
      *w++ = static_cast<char>(0xC0 | (*p >> 6));
      *w++ = static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  *w = '\0';
  return out;
}

void DoubleHashes(char* text, size_t bufferSize) {
  if (!text || bufferSize == 0) return;
  size_t len = strnlen(text, bufferSize - 1);
  text[len] = '\0';
  for (size_t i = 0; i < len; ++i) {
    if (text[i] != '#') continue;
    // Move the rest one place right; at a full buffer the last character goes.
    if (len + 1 < bufferSize) {
      std::memmove(text + i + 2, text + i + 1, len - i);  // includes the terminator
      ++len;
    } else if (i + 1 < len) {
      std::memmove(text + i + 2, text + i + 1, len - i - 2);
    } else {
      break;  // no room for the second '#'
    }
    text[i + 1] = '#';
    ++i;
  }
  text[len] = '\0';
}

bool DecodeValueReference(int32_t reference, ValueReference* out) {
  // A negative reference is decoded too, so that its refusal can name the
  // category; its index stays negative and no bound lets it through.
  out->category = (reference >> 27) & 7;
  out->index = reference & ~(7 << 27);
  return reference >= 0;
}
