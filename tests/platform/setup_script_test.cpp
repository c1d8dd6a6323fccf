// scripts/setup.sh against stand-ins for the package tools on PATH: a
// package manager run that holds its lock is waited for, any other failure
// ends the set-up at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

// apt-get as a log of its calls: "<DEBIAN_FRONTEND> <LC_ALL> <arguments>".
// The first $LOCKED_UPDATES updates and $LOCKED_INSTALLS installs fail as
// when another run holds the lock; $BROKEN_INSTALL fails an install for
// another reason.
const char kFakeAptGet[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$DEBIAN_FRONTEND $LC_ALL $*" >> "$dir/calls"
for a in "$@"; do
  case "$a" in update|install) command=$a ;; esac
done
n=$(grep -c " $command" "$dir/calls")
if [ "$command" = update ] && [ "$n" -le "${LOCKED_UPDATES:-0}" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 77 (apt-get)" >&2
  exit 100
fi
if [ "$command" = install ] && [ "$n" -le "${LOCKED_INSTALLS:-0}" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 77 (apt-get)" >&2
  exit 100
fi
if [ "$command" = install ] && [ -n "${BROKEN_INSTALL:-}" ]; then
  echo "E: Unable to locate package g++" >&2
  exit 100
fi
exit 0
)sh";

struct SetupCase {
  const char* name;
  std::vector<std::string> environment;  // NAME=value
  int status;
  int updates, installs;  // apt-get calls of each kind
  const char* errContains;
};

std::ostream& operator<<(std::ostream& os, const SetupCase& c) { return os << c.name; }

class SetupScript : public ::testing::TestWithParam<SetupCase> {
 protected:
  void SetUp() override {
    char* dir = MakeTempDirectory("kiv_setup_");
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    std::free(dir);
    Tool("apt-get", kFakeAptGet);
    Tool("dpkg-query", "#!/bin/sh\nexit 1\n");  // nothing installed
    Tool("id", "#!/bin/sh\necho 1000\n");       // not root: through sudo
    Tool("sudo", "#!/bin/sh\nexec \"$@\"\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Tool(const std::string& name, const std::string& text) {
    const fs::path path = fs::path(dir_) / name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }
  // The script's exit status; its error stream in *err.
  int Run(const std::vector<std::string>& environment, std::string* err) {
    const std::string script = std::string(KIV_FIXTURES_DIR) + "/../../scripts/setup.sh";
    std::string command = "env -i PATH='" + dir_ + ":/usr/bin:/bin' KIV_APT_RETRY_PAUSE=0";
    for (const std::string& e : environment) command += " '" + e + "'";
    command += " bash '" + script + "' >'" + dir_ + "/out' 2>'" + dir_ + "/err'";
    const int raw = std::system(command.c_str());
    *err = Read("err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(fs::path(dir_) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(Read("calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string dir_;
};

TEST_P(SetupScript, WaitsForTheLockOnly) {
  const SetupCase& c = GetParam();
  std::string err;
  EXPECT_EQ(Run(c.environment, &err), c.status) << err;
  int updates = 0, installs = 0;
  for (const std::string& call : Calls()) {
    // Noninteractive and in the C locale also through sudo, every call
    // waiting for the dpkg lock itself.
    EXPECT_EQ(call.rfind("noninteractive C -o DPkg::Lock::Timeout=", 0), 0u) << call;
    if (call.find(" update") != std::string::npos) ++updates;
    if (call.find(" install -y -qq g++ cmake") != std::string::npos) ++installs;
  }
  EXPECT_EQ(updates, c.updates);
  EXPECT_EQ(installs, c.installs);
  EXPECT_NE(err.find(c.errContains), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupScript,
    ::testing::Values(
        SetupCase{"NoLock", {}, 0, 1, 1, ""},
        SetupCase{"ListsLockedTwiceThenDpkgOnce",
                  {"LOCKED_UPDATES=2", "LOCKED_INSTALLS=1"},
                  0, 3, 2, "Another package manager holds its lock; waiting to run apt-get update"},
        SetupCase{"LockNeverFreed", {"LOCKED_UPDATES=1000000", "KIV_APT_LOCK_WAIT=0"}, 100, 1, 0,
                  "E: Could not get lock /var/lib/apt/lists/lock"},
        SetupCase{"OtherFailureIsNotRetried", {"BROKEN_INSTALL=1"}, 100, 1, 1, "E: Unable to locate package g++"}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST(SetupScriptInstalled, NothingMissingCallsNoPackageManager) {
  char* dir = MakeTempDirectory("kiv_setup_");
  ASSERT_NE(dir, nullptr);
  const fs::path tools = dir;
  std::free(dir);
  std::ofstream(tools / "dpkg-query") << "#!/bin/sh\nprintf 'install ok installed'\n";
  std::ofstream(tools / "apt-get") << "#!/bin/sh\nexit 1\n";
  for (const char* name : {"dpkg-query", "apt-get"}) fs::permissions(tools / name, fs::perms::owner_all);
  const std::string command = "env -i PATH='" + tools.string() + ":/usr/bin:/bin' bash '" +
                              std::string(KIV_FIXTURES_DIR) + "/../../scripts/setup.sh'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::error_code ec;
  fs::remove_all(tools, ec);
}

}  // namespace
