/*
 * Keeps fuzz inputs on disk in one temporary directory and turns raw bytes into numbers. The
 * writers and the working-directory switch all go through Directory(), whose first call creates
 * the directory. Real() draws on Byte(), so it still yields values after the input ends.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/print.h"

namespace fuzz {
namespace {
struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kiv_fuzz_XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, as an exception must not leave
    // a destructor.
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
  // trunc leaves no tail of a longer earlier input; the stream closes on return, before the caller
  // opens the path.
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

void EnterDirectoryWithUnits() {
  WriteFile("KIV.units",
            "#Length[1,0,0,0,0,0,0]\nm\nmm -> m /1000\n<in> -> m *0.0254\nkm -> m *1000 => kilometre\n"
            "#Mass[0,1,0,0,0,0,0]\nkg\ng -> kg /1000\n"
            "#Time[0,0,1,0,0,0,0]\ns\nh -> s *3600\nmin -> s *60\n"
            "#Temperature[0,0,0,0,1,0,0]\nK\ndegC -> K +273.15\ndegF -> K *5/9+459.67*5/9\n"
            "#Force[1,1,-2,0,0,0,0]\nN\nkN -> N *1000\n");
  if (::chdir(Directory().c_str()) != 0) std::abort();
}

double Bytes::Real() {
  // Byte 136 gives 1.0 and 254 gives 15.75; exhausted input reads as byte 0, hence -16. After 255
  // the next eight bytes are the double itself, possibly NaN or infinite.
  const uint8_t b = Byte();
  if (b != 255) return (static_cast<int>(b) - 128) / 8.0;
  double v = 0;
  uint8_t raw[sizeof v];
  for (uint8_t& r : raw) r = Byte();
  std::memcpy(&v, raw, sizeof v);
  return v;
}

}  // namespace fuzz
