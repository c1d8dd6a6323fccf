#pragma once
// Strict UTF-8 decoding into code points.
#include <cstdint>

struct CodePointVector {
  uint32_t* codePoints = nullptr;
  int count = 0;
  int status = 0;         // 0 ok, 1 invalid sequence, 2 truncated, 3 no memory
  int errorPosition = 0;  // index of the offending byte when status is 1
};

// Decodes strict UTF-8; a leading byte-order mark is dropped.
void Utf8ToCodePoints(const char* text, CodePointVector* out);
void FreeCodePoints(CodePointVector* vector);
