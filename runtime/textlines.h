#pragma once
// Reading and writing text lines.
#include <cstddef>
#include <cstdio>
#include <string>

// One standard line read of at most size - 1 bytes into piece, terminated;
// the number of bytes read, NUL bytes included (0 at the end of the file).
// A NUL byte is data of its line: it never hides the line end after it.
size_t ReadLinePiece(char* piece, int size, FILE* file);
// One line of any length into a growing heap buffer, line end kept. A NUL
// byte stays in the buffer as data; a reader of the text sees the line up
// to it, and the next call starts at the next line all the same.
char* ReadWholeLine(FILE* file, char** buffer, int* capacity);
// One line of any length into text, line end kept and NUL bytes kept as
// data of the line; false at the end of the file. Allocation failures
// escape as std::bad_alloc.
bool ReadLineText(FILE* file, std::string* text);
char* ReadNextLine(FILE* file, char** buffer, int* capacity, int skipEmpty);
char* ReadNonBlankLineEx(char* buffer, int size, FILE* file, int skipEmpty);
char* ReadNonBlankLine(char* buffer, int size, FILE* file);
char* ReadNonBlankLineCounted(char* buffer, int size, int* count, FILE* file);
char* ReadLineOrBlank(char* buffer, int size, FILE* file);
int ReadRealsAndInts(FILE* file, double* reals, int numReals, int* ints, int numInts, const char* message);
// The line buffer holds size bytes; a restart text is cut to fit.
void WriteWrappedLine(char* line, size_t size, FILE* file, const char* restart);
void AppendWrapped(char* line, size_t size, const char* text, FILE* file, const char* restart, int width);
