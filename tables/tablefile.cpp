/*
 * Opens table files, reads their '#' header lines, works out which format a table has and converts
 * its values between units. ReadTableFileHeader drives the header: ReadTableLine refills the one
 * line buffer kept in the header record, ParseTableFormatLine sets the format, and ReadUnitLine
 * needs the axis count from it, so the format line must come before any unit line.
 * GetTableFileType falls back on the registered tables when the file itself does not tell. The
 * header and its strings live on the C heap and are released by FreeTableFileHeader.
 */
#include "tables/tablefile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "params/units.h"
#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/paths.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/strings.h"
#include "runtime/textlines.h"
#include "tables/rtable.h"

namespace {

// Unlike isspace, this does not depend on the locale and accepts negative char values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Works like a small sscanf: a space in the pattern matches any run of white space, even none, and
// %s takes one word. "# table_unit = mm" against "# %s = %s" gives table_unit and mm, but "#
// table_unit=mm" fails, as the first word swallows the equals sign. Text left after the pattern is
// ignored.
bool ScanTableWords(const char* text, const char* pattern, std::vector<std::string>* words) {
  words->clear();
  const char* t = text;
  for (const char* p = pattern; *p; ++p) {
    if (*p == ' ') {
      while (IsSpace(*t)) ++t;
    } else if (p[0] == '%' && p[1] == 's') {
      ++p;
      while (IsSpace(*t)) ++t;
      const char* start = t;
      while (*t && !IsSpace(*t)) ++t;
      if (t == start) return false;
      words->emplace_back(start, t);
    } else {
      if (*t != *p) return false;
      ++t;
    }
  }
  return true;
}

namespace {

// "# %d"; -1 when it does not parse.
int HashInteger(const char* line) {
  const char* p = line;
  if (*p != '#') return -1;
  ++p;
  int value = -1;
  return ScanIntC(&p, &value) ? value : -1;
}

void SetUnit(TableFileHeader* header, int index, const std::string& unit) {
  if (index >= header->numUnitNames) ResizeTableHeaderUnits(header, index + 1);
  std::free(header->unitNames[index]);
  // Cleared so that the slot does not hold a freed pointer while the copy is made.
  header->unitNames[index] = nullptr;
  if (!CopyString(&header->unitNames[index], unit.c_str())) MemoryError("ResizeTableHeaderUnits");
}

// One "_unit" line of the header; false when it fails the header.
bool ReadUnitLine(TableFileHeader* header, int axes) {
  if (axes < 0) {
    PrintMessageErr("\nTrying to extract unit data with undefined table format.\n");
    return false;
  }
  const bool xy = header->format == kTableFormatXY;
  if (!header->unitNames && !xy) ResizeTableHeaderUnits(header, axes + 2);
  std::vector<std::string> words;
  if (!ScanTableWords(header->lineBuffer, "# %s = %s", &words)) return true;
  const std::string& key = words[0];
  if (key == "table_unit") {
    if (!xy) SetUnit(header, 0, words[1]);
    return true;
  }
  const char* p = key.c_str();
  int n = 0;
  if (key.compare(0, 4, "axis") != 0) return true;
  p += 4;
  if (!ScanIntC(&p, &n) || std::strncmp(p, "_unit", 5) != 0) return true;
  if (xy) {
    // Columns count from 1 and use slot n - 1, with no slot for a table unit. A columns line read
    // earlier sets the limit: with 3 columns, axis3_unit fills slot 2 and axis4_unit fails the
    // header.
    const int limit = header->columns >= 0 ? header->columns : kTableXYUnitColumnsCap;
    if (n < 1 || n > limit) {
      PrintMessageErr("\nTrying to set axis %d unit on table having columns 1 to %d.\n", n, limit);
      return false;
    }
    if (header->numUnitNames < n) ResizeTableHeaderUnits(header, n);
    SetUnit(header, n - 1, words[1]);
    return true;
  }
  if (n < 0) {
    PrintMessageErr("\nTrying to set axis %d unit: axes are numbered from 0.\n", n);
    return false;
  }
  if (n > axes) {
    PrintMessageErr("\nTrying to set axis %d unit on table having only %d axes.\n", n, axes);
    return false;
  }
  SetUnit(header, n, words[1]);
  return true;
}

// Indexed by format code, so the names must stay in the order of the codes.
const char* const kFormatNames[] = {"1D", "2D", "3D", "4D", "5D", "6D", "7D", "8D", "T1D", "XY", "0D", "T3D"};

}  // namespace

FILE* OpenTableFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (std::strlen(path) > static_cast<size_t>(kTablePathLimit)) {
    PrintMessageErr("\nFilename '%s' is too long\n(exceeds %d characters).\n", path, kTablePathLimit);
    return nullptr;
  }
  std::string copy = path;
  for (char& c : copy)
    if (c == '\\') c = '/';
  char* circuit = nullptr;
  char* expanded = nullptr;
  std::string name;
  bool renamed = false;
  // Circuit tokens are replaced first, then environment variables in the result; a null expanded
  // leaves the name as it was.
  if (ExpandCircuitNameTokens(copy.c_str(), &circuit)) {
    ExpandEnvVarPath(circuit, &expanded);
    name = expanded ? expanded : circuit;
    renamed = true;
  } else {
    ExpandEnvVarPath(copy.c_str(), &expanded);
    if (expanded) {
      name = expanded;
      renamed = true;
    }
  }
  std::free(circuit);
  std::free(expanded);
  // A name that came from an expansion is opened as it stands; only an unchanged one is tried
  // again under the circuit directory.
  if (renamed) return std::fopen(name.c_str(), mode);
  FILE* file = std::fopen(copy.c_str(), mode);
  const char* directory = GetCircuitDir();
  if (!file && directory && *directory) file = std::fopen((std::string(directory) + "/" + copy).c_str(), mode);
  return file;
}

TableFileHeader* NewTableFileHeader() {
  TableFileHeader* header = static_cast<TableFileHeader*>(std::calloc(1, sizeof(TableFileHeader)));
  if (!header) {
    PrintMessageErr("Memory allocation failed.\n");
    StopSimulation(1);
  }
  // calloc has cleared the pointers and counts; -1 marks rows and columns that no header line has
  // given.
  header->format = kTableFormatNone;
  header->rows = -1;
  header->columns = -1;
  return header;
}

void FreeTableFileHeader(TableFileHeader* header) {
  if (!header) return;
  for (int i = 0; i < header->numUnitNames; ++i) std::free(header->unitNames[i]);
  std::free(header->unitNames);
  std::free(header->lineBuffer);
  std::free(header);
}

void ResizeTableHeaderUnits(TableFileHeader* header, int n) {
  if (n <= header->numUnitNames) return;
  char** grown = static_cast<char**>(std::realloc(header->unitNames, sizeof(char*) * static_cast<size_t>(n)));
  if (!grown) MemoryError("ResizeTableHeaderUnits");
  // realloc leaves the new entries undefined, and both SetUnit and FreeTableFileHeader free
  // whatever they find there.
  for (int i = header->numUnitNames; i < n; ++i) grown[i] = nullptr;
  header->unitNames = grown;
  header->numUnitNames = n;
}

void SetTableHeaderUnits(TableFileHeader* header, const char* const* names, int n) {
  // The old list goes before names is copied, so names must not be the header's own list.
  for (int i = 0; i < header->numUnitNames; ++i) std::free(header->unitNames[i]);
  std::free(header->unitNames);
  header->unitNames = nullptr;
  header->numUnitNames = 0;
  int count = 0;
  header->unitNames = CopyStringList(names, n, &count, 0);
  header->numUnitNames = count;
}

// The buffer's address is handed over, so it may move when it grows: fetch lineBuffer again after
// each call.
int ReadTableLine(FILE* file, TableFileHeader* header) {
  int capacity = static_cast<int>(header->lineCapacity);
  char* line = ReadNextLine(file, &header->lineBuffer, &capacity, 1);
  header->lineCapacity = static_cast<unsigned>(capacity < 0 ? 0 : capacity);
  return line ? 1 : 0;
}

int ParseTableFormatLine(TableFileHeader* header) {
  std::vector<std::string> words;
  if (!header->lineBuffer || !ScanTableWords(header->lineBuffer, "# Table format: %s", &words)) {
    header->format = kTableFormatNone;
    return -1;
  }
  header->format = TableFormatFromName(words[0].c_str());
  // An unknown format name still yields 1 axis, so only a line that does not parse returns -1.
  return TableFormatAxes(header);
}

int ReadTableFileHeader(FILE* file, TableFileHeader* header) {
  int axes = -1;
  int lines = 0;
  while (ReadTableLine(file, header)) {
    const char* line = header->lineBuffer;
    if (line[0] != '#') break;
    ++lines;
    if (std::strstr(line, "Table format:")) {
      axes = ParseTableFormatLine(header);
    } else if (std::strstr(line, "rows")) {
      header->rows = HashInteger(line);
    } else if (std::strstr(line, "columns")) {
      header->columns = HashInteger(line);
    } else if (std::strstr(line, "_unit")) {
      if (!ReadUnitLine(header, axes)) return 0;
    }
  }
  // The line that ended the loop is already consumed. Rewinding and rereading the counted header
  // lines leaves the file at the first line after them.
  std::rewind(file);
  for (int i = 0; i < lines; ++i) ReadTableLine(file, header);
  if (header->lineBuffer) header->lineBuffer[0] = '\0';
  return 1;
}

int TableFormatFromName(const char* name) {
  static const int kOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, kTableFormatT1D, kTableFormat0D, kTableFormatT3D, kTableFormatXY};
  if (!name) return kTableFormatNone;
  for (int code : kOrder) {
    const char* format = kFormatNames[code];
    // Matches by prefix, so text after the name is accepted. No name is the start of another, so
    // the order of trial does not change the result.
    if (std::strncmp(name, format, std::strlen(format)) == 0) return code;
  }
  if (std::strncmp(name, "MULTILINES", 10) == 0) return kTableFormatMultiLines;
  return kTableFormatNone;
}

int TableFormatName(char* buffer, size_t size, int code) {
  const bool known = (code >= 0 && code <= kTableFormatT3D) || code == kTableFormatMultiLines;
  const char* name = !known ? "unknown" : code == kTableFormatMultiLines ? "MULTILINES" : kFormatNames[code];
  CopyStringBuffer(buffer, size, name);
  return known ? 1 : 0;
}

// 11 is the longest name, MULTILINES with 10 characters, plus its terminator; the buffer must have
// that room.
int TableFormatName(char* buffer, int code) { return TableFormatName(buffer, 11, code); }

int TableFormatAxes(const TableFileHeader* header) {
  const int code = header ? header->format : kTableFormatNone;
  // These codes are one less than the dimension: code 2 has 3 axes. A null header or an unlisted
  // format counts as 1 axis.
  if (code >= 0 && code <= kTableFormat8D) return code + 1;
  switch (code) {
    case kTableFormatT1D:
    case kTableFormatXY: return 2;
    case kTableFormat0D: return 0;
    case kTableFormatT3D: return 3;
    default: return 1;
  }
}

int TableFormatFromDimension(int ndim) { return ndim >= 1 && ndim <= 8 ? ndim - 1 : kTableFormatNone; }

int CheckTableFormat(const char* path, int expected, int found) {
  // A file that names no format cannot contradict the expected one, so it passes.
  if (found == kTableFormatNone || found == expected) return 1;
  char foundName[16];
  char expectedName[16];
  TableFormatName(foundName, sizeof foundName, found);
  TableFormatName(expectedName, sizeof expectedName, expected);
  PrintMessageErr("\nThe file '%s' seems to be a '%s' table whereas '%s' is expected.\n", path, foundName,
                  expectedName);
  return 0;
}

int ReadTableNumbers(FILE* file, double* reals, int n, int* integers, int m, const char* message,
                     TableFileHeader*) {
  return ReadRealsAndInts(file, reals, n, integers, m, message);
}

long long TableFileItemsLeft(FILE* file) {
  const long position = std::ftell(file);
  if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  // Each number takes at least one character, and a separator stands between neighbours. "1 2 3"
  // has 5 characters and yields (5 + 1) / 2 = 3, an upper bound.
  return end < position ? -1 : (static_cast<long long>(end - position) + 1) / 2;
}

bool TableFileRoom(FILE* file, const char* path, long long count, const char* what) {
  const long long left = TableFileItemsLeft(file);
  // A length that cannot be told is let through. Passing only means the count could fit, not that
  // the numbers are there.
  if (left < 0 || count <= left) return true;
  PrintMessageErr("\nFile '%s' is too short for the %lld %s it declares.\n", path, count, what);
  return false;
}

int GetTableFileType(const char* path) {
  // -2 stands for a file that could not be opened and separates that case from a file without a
  // known format.
  int result = -2;
  if (FILE* file = OpenTableFile(path, "r")) {
    TableFileHeader* header = NewTableFileHeader();
    result = ReadTableFileHeader(file, header) ? header->format : kTableFormatNone;
    FreeTableFileHeader(header);
    if (result == kTableFormatNone) {
      std::rewind(file);
      char* line = nullptr;
      int capacity = 0;
      for (int i = 0; i < 10 && ReadWholeLine(file, &line, &capacity); ++i) {
        if (std::strstr(line, "Type of RSM:")) {
          result = kTableFormatRsm;
          break;
        }
      }
      std::free(line);
    }
    std::fclose(file);
  }
  // A path that failed to open can still be the name of a registered table; the message below is
  // printed only if no lookup succeeds either.
  if (result == kTableFormatNone || result == -2) {
    int ndim = 0;
    if (rtablemd_find(path, kOriginRegistered)) {
      result = kTableFormatT1D;
    } else if (rtablem3d_find(path, kOriginRegistered)) {
      result = kTableFormatT3D;
    } else if (rtable0d_find(path, kOriginRegistered)) {
      result = kTableFormat0D;
    } else if (rtablexy_find(path, kOriginRegistered)) {
      result = kTableFormatXY;
    } else if (rtablend_get_dimension(path, &ndim)) {
      result = TableFormatFromDimension(ndim);
    }
  }
  if (result == -2) PrintMessageErr("\nImpossible to open file '%s'.\n", path);
  return result;
}

// Returns 0 when no conversion is needed, 1 after converting in place and -1 on failure, which
// leaves the values unchanged.
int ConvertTableValues(const char* fileUnit, const char* wantedUnit, double* values, int n, const char* label,
                       int print) {
  if (!fileUnit || !*fileUnit || !wantedUnit || !*wantedUnit || n == 0) return 0;
  if (n < 0) {
    PrintMessageErr("\nNegative array size.\n");
    return -1;
  }
  std::string wanted = wantedUnit;
  const size_t difference = wanted.find(" is_difference");
  const bool isDifference = difference != std::string::npos;
  if (isDifference) wanted.resize(difference);
  if (wanted == fileUnit || wanted == "null" || std::strcmp(fileUnit, "null") == 0) return 0;
  double factor = 1, offset = 0;
  if (!GetConvFactBetween(fileUnit, wanted.c_str(), &factor, &offset)) {
    if (label) {
      PrintMessageErr("\nUnable to convert %s values from '%s' to '%s'\n", label, fileUnit, wanted.c_str());
    } else {
      PrintMessageErr("\nUnable to convert values from '%s' to '%s'\n", fileUnit, wanted.c_str());
    }
    return -1;
  }
  if (factor == 1 && offset == 0) return 0;
  // A difference scales but has no origin: with factor 1.8 and offset 32, the value 10 becomes 50,
  // but 18 when the wanted unit carries is_difference.
  if (isDifference) offset = 0;
  for (int i = 0; i < n; ++i) values[i] = factor * values[i] + offset;
  if (print) {
    if (label) {
      PrintMessageOut("\nConverted %s values from '%s' to '%s'\n", label, fileUnit, wanted.c_str());
    } else {
      PrintMessageOut("\nConverted values from '%s' to '%s'\n", fileUnit, wanted.c_str());
    }
  }
  return 1;
}
