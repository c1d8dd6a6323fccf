#include "runtime/textlines.h"

#include "runtime/cnumbers.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "runtime/fatal.h"
#include "runtime/strings.h"

namespace {
constexpr int kPieceSize = 512;

// An empty line, whether it ends in LF or CR LF: text files written on
// either kind of platform read the same.
bool IsEmptyLine(const char* line) { return line[0] == '\n' || (line[0] == '\r' && line[1] == '\n'); }

// Applies the keep-or-skip rule to one line read into the buffer; true when
// the line is kept (the buffer then holds what the caller gets).
bool KeepLine(char* line, int skipEmpty) {
  if (!skipEmpty && IsEmptyLine(line)) {
    line[0] = '\0';
    return true;
  }
  StripNewlines(line);
  TrimLeft(line);
  return line[0] != '\0';
}

}  // namespace

size_t ReadLinePiece(char* piece, int size, FILE* file) {
  if (!piece || size < 2 || !file) return 0;
  // fgets tells not how much it read: behind a sentinel of non-NUL bytes its
  // terminator is the last NUL of the piece.
  std::memset(piece, '\n', static_cast<size_t>(size));
  if (!std::fgets(piece, size, file)) return 0;
  size_t end = static_cast<size_t>(size) - 1;
  while (end > 0 && piece[end] != '\0') --end;
  return end;
}

char* ReadWholeLine(FILE* file, char** buffer, int* capacity) {
  if (!file || !buffer || !capacity) return nullptr;
  char piece[kPieceSize];
  size_t length = 0;
  bool any = false;
  while (const size_t n = ReadLinePiece(piece, kPieceSize, file)) {
    const size_t needed = length + n + 1;
    if (!*buffer || *capacity < 0 || static_cast<size_t>(*capacity) < needed) {
      char* grown = static_cast<char*>(std::realloc(*buffer, needed));
      if (!grown) {
        *capacity = 0;
        return nullptr;
      }
      *buffer = grown;
      *capacity = static_cast<int>(needed);
    }
    std::memcpy(*buffer + length, piece, n + 1);
    length += n;
    any = true;
    if (n > 0 && piece[n - 1] == '\n') return *buffer;
  }
  return any ? *buffer : nullptr;
}

bool ReadLineText(FILE* file, std::string* text) {
  text->clear();
  char piece[kPieceSize];
  while (const size_t n = ReadLinePiece(piece, kPieceSize, file)) {
    text->append(piece, n);
    if (text->back() == '\n') return true;
  }
  return !text->empty();
}

char* ReadNextLine(FILE* file, char** buffer, int* capacity, int skipEmpty) {
  while (char* line = ReadWholeLine(file, buffer, capacity))
    if (KeepLine(line, skipEmpty)) return line;
  return nullptr;
}

namespace {
char* ReadNonBlank(char* buffer, int size, FILE* file, int skipEmpty, int* reads) {
  if (reads) *reads = 0;
  // A buffer of one byte holds no character: reading into it would never
  // get past the line.
  if (!buffer || size <= 0 || !file) return nullptr;
  buffer[0] = '\0';
  if (size < 2) return nullptr;
  while (std::fgets(buffer, size, file)) {
    if (reads) ++*reads;
    if (KeepLine(buffer, skipEmpty)) return buffer;
  }
  return nullptr;
}
}  // namespace

char* ReadNonBlankLineEx(char* buffer, int size, FILE* file, int skipEmpty) {
  return ReadNonBlank(buffer, size, file, skipEmpty, nullptr);
}

char* ReadNonBlankLine(char* buffer, int size, FILE* file) { return ReadNonBlank(buffer, size, file, 1, nullptr); }

char* ReadNonBlankLineCounted(char* buffer, int size, int* count, FILE* file) {
  int reads = 0;
  char* line = ReadNonBlank(buffer, size, file, 1, &reads);
  if (count) *count = reads;
  return line;
}

char* ReadLineOrBlank(char* buffer, int size, FILE* file) {
  // One blank needs two bytes.
  if (!buffer || size < 2 || !file) return nullptr;
  if (!std::fgets(buffer, size, file)) return nullptr;
  StripNewlines(buffer);
  if (!buffer[0]) std::strcpy(buffer, " ");
  return buffer;
}

int ReadRealsAndInts(FILE* file, double* reals, int numReals, int* ints, int numInts, const char* message) {
  bool ok = file != nullptr;
  {
    CLocaleScope scope;
    for (int i = 0; ok && i < numReals; ++i) ok = reals && std::fscanf(file, "%le", &reals[i]) == 1;
    for (int i = 0; ok && i < numInts; ++i) ok = ints && ReadIntC(file, &ints[i]);
  }
  if (ok) return 1;
  if (message) StopWithMessage(message);
  return 0;
}

void WriteWrappedLine(char* line, size_t size, FILE* file, const char* restart) {
  if (!line) return;
  // A file of the run, not a message: written straight to the stream.
  if (file) std::fprintf(file, "%s\n", line);
  if (restart) CopyStringBuffer(line, size, restart);
}

void AppendWrapped(char* line, size_t size, const char* text, FILE* file, const char* restart, int width) {
  if (!line || size == 0) return;
  if (text) {
    const size_t length = ::strnlen(line, size - 1);
    CopyStringBuffer(line + length, size - length, text);
  }
  if (std::strlen(line) > static_cast<size_t>(width < 0 ? 0 : width)) WriteWrappedLine(line, size, file, restart);
}
