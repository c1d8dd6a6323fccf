#pragma once
// A current system in a working directory of its own, with KIV unset, and
// the test units file tests/fixtures/units_basic.units at hand.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "params/units.h"
#include "support/workdir.h"
#include "tests/params/exp_support.h"

class UnitsTest : public ExpressionTest {
 public:
  void SetUp() override {
    ExpressionTest::SetUp();
    unsetenv("KIV");
  }

  // The fixture as the units file of the working directory.
  void UseFixture() { std::filesystem::copy_file(FixturePath("units_basic.units"), work_.path() / "KIV.units"); }
  // The fixture in the directory named by KIV; returns that directory.
  std::filesystem::path UseKivDirectory() {
    const std::filesystem::path kiv = work_.path() / "kiv";
    std::filesystem::create_directory(kiv);
    std::filesystem::copy_file(FixturePath("units_basic.units"), kiv / "KIV.units");
    setenv("KIV", kiv.c_str(), 1);
    return kiv;
  }
  // Loads the fixture; what the load printed.
  std::string LoadFixture() {
    UseFixture();
    output_.clear();
    LoadUnits(nullptr);
    return output_.err();
  }

  ScopedWorkDir work_;
};
