// The built archive as it is handed on: the libraries in binaries/linux64
// load on a machine that has only the C and C++ runtimes, and show a host
// nothing but the FMI and native functions.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/elf_reader.h"
#include "host/fmuhost.h"
#include "kiv/native.h"

namespace {

using fmihost::ElfLibrary;
using fmihost::Fmu;

// The C library with its math, thread and loader parts, the C++ runtime
// and the GCC runtime: what every Linux machine that runs C++ has.
bool OnEveryMachine(const std::string& soname) {
  static const std::regex system(R"(^(libc|libm|libpthread|libdl|libstdc\+\+|libgcc_s)\.so\.[0-9]+$)"
                                 R"(|^ld-linux[-a-z0-9_]*\.so\.[0-9]+$)");
  if (std::regex_match(soname, system)) return true;
#ifdef KIV_SANITIZED_BUILD
  // A sanitized build's library needs the sanitizer runtimes, which the test
  // executable brings; such an archive is never handed on.
  if (soname.rfind("libasan.so", 0) == 0 || soname.rfind("libubsan.so", 0) == 0) return true;
#endif
  return false;
}

bool FindsBeside(const ElfLibrary& library) {
  return std::any_of(library.runPath.begin(), library.runPath.end(), [](const std::string& entry) {
    return entry == "$ORIGIN" || entry == "$ORIGIN/" || entry == "${ORIGIN}" || entry == "${ORIGIN}/";
  });
}

class FmuArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    fmu = Fmu::Open(KIV_FMU_PATH, error);
    ASSERT_NE(fmu, nullptr) << error;
    binaries = fmu->directory() + "/binaries/linux64";
    DIR* dir = opendir(binaries.c_str());
    ASSERT_NE(dir, nullptr) << binaries;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') files.insert(entry->d_name);
    closedir(dir);
    ASSERT_EQ(files.count("vorn_FMU_.so"), 1u);
  }
  ElfLibrary Read(const std::string& name) {
    ElfLibrary library;
    std::string error;
    EXPECT_TRUE(fmihost::ReadElfLibrary(binaries + "/" + name, library, error)) << error;
    return library;
  }
  std::unique_ptr<Fmu> fmu;
  std::string binaries;
  std::set<std::string> files;
};

TEST_F(FmuArchive, EveryLibraryNeedsOnlyTheRuntimesOrWhatLiesBesideIt) {
  const uint16_t machine = Read("vorn_FMU_.so").machine;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const ElfLibrary library = Read(name);
    EXPECT_TRUE(library.is64Bit);
    EXPECT_EQ(library.machine, machine);
    for (const std::string& needed : library.needed) {
      if (OnEveryMachine(needed)) continue;
      EXPECT_EQ(files.count(needed), 1u) << name << " needs " << needed << ", which is not beside it";
      EXPECT_TRUE(FindsBeside(library)) << name << " needs " << needed << " but has no run path of $ORIGIN";
    }
  }
}

TEST_F(FmuArchive, OnlyTheFmiAndNativeFunctionsAreExported) {
  const ElfLibrary library = Read("vorn_FMU_.so");
  // Binding inside itself first: a host's own LAPACK, BLAS or expat can
  // never replace the code linked in.
  EXPECT_TRUE(library.symbolic);
  std::vector<std::string> others;
  for (const std::string& name : library.definedSymbols)
    if (name.rfind("fmi2", 0) != 0 && name.rfind("KIV", 0) != 0) others.push_back(name);
  EXPECT_TRUE(others.empty()) << others.size() << " more, first " << others.front();
  const std::set<std::string> exported(library.definedSymbols.begin(), library.definedSymbols.end());
  for (const char* name : {"fmi2Instantiate", "fmi2DoStep", "KIVGetTemplateVersion"})
    EXPECT_EQ(exported.count(name), 1u) << name;
}

// The expat linked into the library parses a global-parameter file, which a
// parameter's expression then reads: through the native functions of the
// library loaded from the archive, not those of the test executable.
TEST_F(FmuArchive, TheLibraryReadsXmlWithTheExpatItCarries) {
  const std::string resources = fmu->directory() + "/resources";
  std::ofstream(resources + "/vorn_FMU_.kivgp")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GLOBAL_PARAMS_LIST>\n\t<PARAMETER>\n\t\t<TYPE>1</TYPE>\n"
         "\t\t<VARNAME>P</VARNAME>\n\t\t<VALUE>4</VALUE>\n\t</PARAMETER>\n</GLOBAL_PARAMS_LIST>\n";
  std::ofstream(resources + "/vorn_FMU_.data") << "1.5\n2*P\n7/2\n";
  void* library = dlopen((binaries + "/vorn_FMU_.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto workingDir = reinterpret_cast<decltype(&KIVWorkingDir)>(dlsym(library, "KIVWorkingDir"));
  const auto load = reinterpret_cast<decltype(&KIVLoadParameters)>(dlsym(library, "KIVLoadParameters"));
  const auto get = reinterpret_cast<decltype(&KIVGetParam_double)>(dlsym(library, "KIVGetParam_double"));
  const auto terminate = reinterpret_cast<decltype(&KIVTerminate)>(dlsym(library, "KIVTerminate"));
  ASSERT_TRUE(workingDir && load && get && terminate);
  EXPECT_EQ(workingDir(resources.c_str()), 0);
  EXPECT_EQ(load(), 1);
  double value = -1;
  EXPECT_EQ(get(1, &value), 1);
  EXPECT_EQ(value, 8.0);
  EXPECT_EQ(terminate(), 1);
  dlclose(library);
}

}  // namespace
