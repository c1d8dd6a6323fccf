#pragma once
// A current system whose run files are named "disc_model" in a fresh
// private directory, which is the working directory for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "support/capture.h"
#include "support/runend.h"
#include "support/workdir.h"

class DiscFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = work.path().string();
    sys = InitGlobalSystem(3, 1, 3, 0);
    SetGlobalSystem(sys);
    SetCircuitFileNames(sys, "disc_model", nullptr);
    capture.clear();
  }
  void TearDown() override { EndTestRun(sys); }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Entered for the case and left again before it is removed, so that the
  // next case does not start in a directory that is gone.
  ScopedWorkDir work;
  CapturedOutput capture;
  GlobalSystem* sys = nullptr;
  std::string directory;
};
