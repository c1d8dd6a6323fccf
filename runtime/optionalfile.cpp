#include "runtime/optionalfile.h"

#include "runtime/print.h"

namespace {
bool Written(FILE* file) { return std::fflush(file) == 0 && !std::ferror(file); }
}  // namespace

bool FlushOptionalFile(FILE** file, const char* name) {
  if (!file || !*file) return false;
  if (Written(*file)) return true;
  std::fclose(*file);
  *file = nullptr;
  PrintMessage(stderr, "\nCannot write to file '%s'\n", name ? name : "");
  return false;
}

bool CloseOptionalFile(FILE** file, const char* name) {
  if (!file || !*file) return false;
  const bool written = Written(*file);
  const bool closed = std::fclose(*file) == 0;
  *file = nullptr;
  if (!written) PrintMessage(stderr, "\nCannot write to file '%s'\n", name ? name : "");
  else if (!closed) PrintMessage(stderr, "\nCannot close file '%s'\n", name ? name : "");
  return written && closed;
}
