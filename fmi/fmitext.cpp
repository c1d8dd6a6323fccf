#include "fmi/fmitext.h"

#include <cstdlib>
#include <cstring>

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
