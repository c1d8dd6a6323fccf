#pragma once
// Text at the FMI boundary: UTF-8 outside, Latin-1 inside the runtime.
#include <cstddef>
#include <cstdint>

#include "runtime/utf8.h"

// New texts released with free(). Utf8ToLatin1 gives null for invalid UTF-8
// and turns code points above 255 into '?'; Latin1ToUtf8 gives null for null.
char* Utf8ToLatin1(const char* text);
char* Latin1ToUtf8(const char* text);

// Doubles every '#' in place within a buffer of the given size (terminator
// included); when the buffer is full the last characters are dropped.
void DoubleHashes(char* text, size_t bufferSize);

// A value reference: category in bits 27 to 29, the index in the other bits.
// Returns false for a negative reference (bit 31 set), whose index is then
// negative.
struct ValueReference {
  int category;
  int index;
};
bool DecodeValueReference(int32_t reference, ValueReference* out);
