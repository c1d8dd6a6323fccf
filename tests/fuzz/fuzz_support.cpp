#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/print.h"

namespace fuzz {
namespace {
struct Scratch {
  std::string path;
  Scratch() {
    char pattern[] = "/tmp/kiv_fuzz_XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

int DropText(FILE*, const char*, va_list) { return 0; }
}  // namespace

const std::string& Directory() {
  static Scratch scratch;
  return scratch.path;
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = Directory() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  return WriteFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Quiet() { InstallPrintHook(&DropText); }

}  // namespace fuzz
