#include "platform/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/filestatus.h"

namespace {

// TMPDIR as the case found it, put back on every way out: the cases after
// it find their temporary directory through it too.
class SavedTmpdir {
 public:
  SavedTmpdir() : had_(std::getenv("TMPDIR") != nullptr), value_(had_ ? std::getenv("TMPDIR") : "") {}
  ~SavedTmpdir() {
    if (had_) setenv("TMPDIR", value_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  SavedTmpdir(const SavedTmpdir&) = delete;
  SavedTmpdir& operator=(const SavedTmpdir&) = delete;

 private:
  bool had_;
  std::string value_;
};

TEST(TempDirTest, NewPrivateDirectoryUnderTmpdir) {
  const SavedTmpdir saved;
  const std::string base = ::testing::TempDir() + "util_tempdir_" + std::to_string(::getpid());
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  setenv("TMPDIR", base.c_str(), 1);
  char* a = MakeTempDirectory("kiv");
  char* b = MakeTempDirectory("kiv");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(a, b);
  for (const char* path : {a, b}) {
    const std::string p = path;
    EXPECT_EQ(p.rfind(base + "/kiv", 0), 0u) << p;
    EXPECT_EQ(IsDirectory(path), 1);
    struct stat status;
    ASSERT_EQ(StatPath(path, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
  rmdir(a);
  rmdir(b);
  std::free(a);
  std::free(b);

  // A prefix holding a separator would leave the temporary directory.
  EXPECT_EQ(MakeTempDirectory("../x"), nullptr);
  // Without a usable TMPDIR the system's /tmp is used.
  setenv("TMPDIR", (base + "/absent").c_str(), 1);
  char* c = MakeTempDirectory(nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c).rfind("/tmp/", 0), 0u);
  rmdir(c);
  std::free(c);
  rmdir(base.c_str());
}

}  // namespace
