// Logging to the FMI host and the print hook that carries runtime text there.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmi/fmicomponent.h"
#include "fmi/fmitext.h"

// Carries two kinds of text to the host's logger: messages of the slave's own functions and text
// the runtime prints. A message goes from FmiLog through FmiLogFormat to FmiLogV, which formats it
// in a buffer of the measured size, while FmiPrintHook formats runtime text in a fixed buffer;
// both end in SendToLogger. The hook gets no component of its own to log to, so it uses the one
// registered in g_log, which has to be cleared when that component goes. Resource locations are
// decoded here as well, with warnings through the same logger.
const char kFmiModelName[] = "vorn_FMU_";

namespace {
struct FmiLogState {
  FmiComponent* loggingComponent = nullptr;
};
FmiLogState g_log;

const char* const kCategoryNames[] = {"error", "warning", "debug", "stepping", "model"};
constexpr size_t kHookBufferSize = 16384;

void SendToLogger(const FmiComponent* c, int status, FmiCategory category, const char* text) {
  if (!c || !c->logger) return;
  // The finished text is passed as the argument of "%s", so a percent sign in it, as in "50%
  // done", is not read as a conversion. The status numbers are those of fmi2Status: 0 OK, 1
  // warning, 2 discard, 3 error, 4 fatal.
  c->logger(c->environment, c->instanceName ? c->instanceName : "", static_cast<fmi2Status>(status),
            kCategoryNames[category], "%s", text);
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters, both hex digits: "a%20b" gives 2 * 16 + 0 = 32, a
    // space. Anything else, such as "%4" at the end or "%zz", is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::string FmiHashesDoubled(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    out += *p;
    if (*p == '#') out += '#';
  }
  return out;
}

void FmiLogV(const FmiComponent* c, int status, FmiCategory category, const char* format, va_list args) {
  if (!FmiLogs(c, category)) return;
  const std::string fmt = format;
  // A va_list can be walked once, so each pass gets its own copy: the first measures the text, the
  // second writes it with one more byte for the terminator.
  va_list ap;
  va_copy(ap, args);
  const int n = std::vsnprintf(nullptr, 0, fmt.c_str(), ap);
  va_end(ap);
  if (n < 0) return;
  std::vector<char> text(static_cast<size_t>(n) + 1);
  va_copy(ap, args);
  std::vsnprintf(text.data(), text.size(), fmt.c_str(), ap);
  va_end(ap);
  SendToLogger(c, status, category, text.data());
}

void FmiLogFormat(const FmiComponent* c, int status, FmiCategory category, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  FmiLogV(c, status, category, format, ap);
  va_end(ap);
}

int FmiCategoryNumber(const char* name) {
  if (!name) return -1;
  for (int k = 0; k < static_cast<int>(sizeof kCategoryNames / sizeof kCategoryNames[0]); ++k)
    if (std::strcmp(name, kCategoryNames[k]) == 0) return k;
  return -1;
}

FmiComponent* GetLoggingComponent() { return g_log.loggingComponent; }
void SetLoggingComponent(FmiComponent* c) { g_log.loggingComponent = c; }

int FmiPrintHook(FILE* stream, const char* format, va_list args) {
  // A null stream clears the registration; a stream that is no standard
  // stream registers a component when none is set. Nothing is printed then.
  if (!stream) {
    g_log.loggingComponent = nullptr;
    return 0;
  }
  if (stream != stdout && stream != stderr) {
    if (!g_log.loggingComponent) g_log.loggingComponent = FmiLookup(reinterpret_cast<fmi2Component>(stream));
    return 0;
  }
  FmiComponent* c = g_log.loggingComponent;
  if (!c || !format) return 0;
  char buffer[kHookBufferSize];
  va_list ap;
  va_copy(ap, args);
  // Longer text is cut to 16383 characters, yet n stays the full length, as printf would return
  // it.
  int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n < 0) {
    buffer[0] = '\0';
    n = 0;
  }
  DoubleHashes(buffer, sizeof buffer);
  // Muted standard output still reports its length to the caller. Standard error is not muted and
  // goes out with status 1.
  if (stream == stdout && !c->modelTextOn) return n;
  const int status = stream == stdout ? 0 : 1;
  char* utf8 = Latin1ToUtf8(buffer);
  // Without memory for the conversion the text still reaches the host,
  // unconverted.
  SendToLogger(c, status, kCatModel, utf8 ? utf8 : buffer);
  std::free(utf8);
  return n;
}

std::string FmiResourceDirectory(const FmiComponent* c, const char* location) {
  if (!location || !*location) {
    FmiLog(c, 1, kCatWarning, "%sfmi2InstantiateSlave: fmuResourceLocation is empty");
    return std::string();
  }
  const std::string loc = location;
  std::string path;
  if (StartsWith(loc, "file://localhost/")) {
    path = PercentDecode(loc.substr(std::strlen("file://localhost")));
  } else if (StartsWith(loc, "file://")) {
    path = PercentDecode(loc.substr(7));
  } else if (StartsWith(loc, "file:/")) {
    path = PercentDecode(loc.substr(5));
  } else {
    FmiLog(c, 1, kCatWarning,
           "%sfmi2InstantiateSlave: file protocol is mandatory in fmuResourceLocation (current value is %s)",
           location);
    path = loc;
  }
  // A drive letter after the slash ("/D:/...") is a Windows path.
  if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
    path.erase(0, 1);
  return path;
}
