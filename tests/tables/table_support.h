#pragma once
// A current system in a working directory of its own that holds the test
// units file as KIV.units; table fixtures are copied in by name.
#include <filesystem>
#include <string>
#include <vector>

#include "support/workdir.h"
#include "tests/params/units_support.h"

class TableTest : public UnitsTest {
 public:
  void SetUp() override {
    UnitsTest::SetUp();
    UseFixture();
    LoadUnits(nullptr);
    output_.clear();
  }
  // The fixture copied into the working directory; its relative path.
  std::string Copy(const std::string& fixture) {
    std::filesystem::copy_file(FixturePath(fixture), work_.path() / fixture,
                               std::filesystem::copy_options::overwrite_existing);
    return fixture;
  }
  // A file of the given text in the working directory; its relative path.
  std::string File(const std::string& name, const std::string& text) {
    ScopedWorkDir::Write(work_.path() / name, text);
    return name;
  }
  void Remove(const std::string& name) { std::filesystem::remove(work_.path() / name); }
};

template <class T>
std::vector<T> Values(const T* p, long long n) {
  return p ? std::vector<T>(p, p + n) : std::vector<T>{};
}
