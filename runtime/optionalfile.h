#pragma once
// The optional text files of a run (step statistics, performance analysis):
// they never stop the run, but a write or a close that failed is reported
// with the file's name, so that a cut file is never taken for a whole one.
#include <cstdio>

// Flushes the file. When a write before or the flush failed: reports it,
// closes the file and clears the pointer. True while the file stays open.
bool FlushOptionalFile(FILE** file, const char* name);
// Closes the file and clears the pointer; a failed write, flush or close is
// reported. True when everything written reached the file.
bool CloseOptionalFile(FILE** file, const char* name);
