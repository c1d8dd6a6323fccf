#pragma once
// Table files: opening, the optional "#" header, format names and codes,
// the line and number readers, and the conversion of values between units.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

enum TableFormatCode {
  kTableFormatNone = -1,
  kTableFormat1D = 0,  // 0 to 7: "1D" to "8D"
  kTableFormat8D = 7,
  kTableFormatT1D = 8,
  kTableFormatXY = 9,
  kTableFormat0D = 10,
  kTableFormatT3D = 11,
  kTableFormatRsm = 12,
  kTableFormatMultiLines = 13,
};

constexpr int kTablePathLimit = 512;
// Columns an XY header may name units for when it declares none.
constexpr int kTableXYUnitColumnsCap = 100000;

struct TableFileHeader {
  int format;
  int rows;
  int columns;
  char** unitNames;  // each may be null
  int numUnitNames;
  char* lineBuffer;
  unsigned lineCapacity;
};

FILE* OpenTableFile(const char* path, const char* mode);
TableFileHeader* NewTableFileHeader();
void FreeTableFileHeader(TableFileHeader* header);
void ResizeTableHeaderUnits(TableFileHeader* header, int n);
// Replaces the unit names by copies of the n texts.
void SetTableHeaderUnits(TableFileHeader* header, const char* const* names, int n);
int ReadTableLine(FILE* file, TableFileHeader* header);
int ReadTableFileHeader(FILE* file, TableFileHeader* header);
int ParseTableFormatLine(TableFileHeader* header);
int TableFormatFromName(const char* name);
int TableFormatName(char* buffer, int code);  // buffer of at least 11 bytes
int TableFormatName(char* buffer, size_t size, int code);
int TableFormatAxes(const TableFileHeader* header);
int TableFormatFromDimension(int ndim);
int CheckTableFormat(const char* path, int expected, int found);
int ReadTableNumbers(FILE* file, double* reals, int n, int* integers, int m, const char* message,
                     TableFileHeader* header);
int GetTableFileType(const char* path);
// Matches the text like sscanf with a pattern of blanks (any run of white
// space), "%s" (one word, read whole) and literal characters.
bool ScanTableWords(const char* text, const char* pattern, std::vector<std::string>* words);
// The most items of at least two bytes each that the rest of the file can
// hold; -1 when the stream cannot tell its size.
long long TableFileItemsLeft(FILE* file);
// False after a message when the rest of the file cannot hold count items
// of at least two bytes each (a character and a separator); true when the
// stream cannot tell its size.
bool TableFileRoom(FILE* file, const char* path, long long count, const char* what);
int ConvertTableValues(const char* fileUnit, const char* wantedUnit, double* values, int n, const char* label,
                       int print);
