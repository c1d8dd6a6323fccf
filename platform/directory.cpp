#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

std::vector<std::string> ListDirectory(const char* path) {
  std::vector<std::string> names;
  if (!path) return names;
  DIR* dir = opendir(path);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

int RemoveRegularFile(const char* path) {
  struct stat status;
  if (!path || lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return unlink(path) == 0 ? 1 : 0;
}
