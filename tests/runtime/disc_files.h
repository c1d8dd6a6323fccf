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

class DiscFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/disc_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    sys = InitGlobalSystem(3, 1, 3, 0);
    SetGlobalSystem(sys);
    SetCircuitFileNames(sys, "disc_model", nullptr);
    capture.clear();
  }
  void TearDown() override {
    SetGlobalSystem(nullptr);
    FreeGlobalSystem(sys);
    // Back out of the directory before it goes: later cases need a
    // working directory that exists.
    if (previous[0]) {
      EXPECT_EQ(chdir(previous), 0);
    }
    const std::string command = "rm -rf '" + directory + "'";
    (void)std::system(command.c_str());
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  CapturedOutput capture;
  GlobalSystem* sys = nullptr;
  std::string directory;
  char previous[4096] = {};
};
