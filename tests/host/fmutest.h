#pragma once
// The fixture of the end-to-end tests: the built archive loaded by the FMI
// host, with the small steps every test repeats.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/fmuhost.h"

namespace {

using fmihost::Fmu;
using fmihost::LogRecord;

constexpr fmi2ValueReference kOutput = 2u << 27;
constexpr fmi2ValueReference kStepTime = (3u << 27) + 2;
constexpr fmi2ValueReference kRunType = (4u << 27) + 4;
constexpr fmi2ValueReference kTolerance = (4u << 27) + 1;

class FmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    fmu = Fmu::Open(KIV_FMU_PATH, error);
    ASSERT_NE(fmu, nullptr) << error;
  }
  fmi2Component Instantiate(bool loggingOn = false, const char* resources = nullptr) {
    const std::string location = resources ? resources : fmu->resourceLocation();
    return fmu->fmi().Instantiate("inst", fmi2CoSimulation, fmu->description().guid.c_str(), location.c_str(),
                                  fmu->callbacks(), fmi2False, loggingOn ? fmi2True : fmi2False);
  }
  // Sets up, initialises from 0 with the given stop time.
  void Initialise(fmi2Component c, double stop) {
    ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, stop), fmi2OK);
    ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2OK);
  }
  // Ends the run before the release: a release alone keeps the runtime
  // system for the next instantiation, and unloading the library loses it.
  void Release(fmi2Component c) {
    EXPECT_EQ(fmu->fmi().Terminate(c), fmi2OK);
    fmu->fmi().FreeInstance(c);
  }
  double Output(fmi2Component c) {
    double v = -1;
    EXPECT_EQ(fmu->fmi().GetReal(c, &kOutput, 1, &v), fmi2OK);
    return v;
  }
  bool Logged(int status, const std::string& category, const std::string& text) const {
    for (const LogRecord& r : fmu->log())
      if (r.status == status && r.category == category && r.message.find(text) != std::string::npos) return true;
    return false;
  }
  bool LoggedExactly(int status, const std::string& category, const std::string& text) const {
    for (const LogRecord& r : fmu->log())
      if (r.status == status && r.category == category && r.message == text) return true;
    return false;
  }
  std::string LogText() const {
    std::string s;
    for (const LogRecord& r : fmu->log())
      s += std::to_string(r.status) + "|" + r.category + "|" + r.message + "\n";
    return s;
  }
  std::unique_ptr<Fmu> fmu;
};

}  // namespace
