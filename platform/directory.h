#pragma once
// Directory listing and file removal without a command interpreter.
#include <string>
#include <vector>

// The names in a directory ("." and ".." left out); empty when it cannot be
// read.
std::vector<std::string> ListDirectory(const char* path);
// Removes path when it is a regular file itself (not a link, directory or
// device), read-only or not; 1 when it was removed, else 0.
int RemoveRegularFile(const char* path);
