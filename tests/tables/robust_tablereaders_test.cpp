// Hostile table files: mutated copies of the fixtures and random bytes fed
// to every reader. Each returns its success or failure value, never stops
// the run, and hands out arrays that match the counts it returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/fatal.h"
#include "support/robust.h"
#include "tables/tablefile.h"
#include "tables/tablereaders.h"
#include "tests/tables/table_support.h"

namespace {

using robust::Rng;

class RobustReaders : public TableTest {
 public:
  void SetUp() override {
    TableTest::SetUp();
    const int keep = 0;  // every read goes to the file
    rtable_keep_in_memory(&keep);
  }
  // The flag is the process's: later tests expect the registry to serve.
  void TearDown() override {
    const int keep = 1;
    rtable_keep_in_memory(&keep);
    TableTest::TearDown();
  }
};

std::string Fixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the file with every reader; the outputs are touched over their
// whole length so that a count larger than its array shows under the
// sanitizers.
void ReadAll(const char* path) {
  const char* units[] = {"m", "m", "K", "s"};
  double sum = 0;
  auto touch = [&](const double* p, long long n) {
    for (long long i = 0; p && i < n; ++i) sum += p[i];
  };
  ASSERT_EQ(RunGuarded("robust", [&] {
              int n = 0, a = 0, b = 0;
              double *x = nullptr, *y = nullptr, *v = nullptr, *z = nullptr, *t = nullptr;
              int *s = nullptr, *s2 = nullptr;
              if (rtable0du(path, &n, &v, units) > 0) touch(v, n);
              std::free(v);
              v = nullptr;
              if (rtable1du(path, &n, &x, &y, units) > 0) touch(y, n);
              std::free(x);
              std::free(y);
              x = y = nullptr;
              int ndim = 0;
              if (rtablendu(path, &ndim, &s, &x, &v, units)) {
                long long product = 1;
                for (int i = 0; i < ndim; ++i) product *= s[i];
                touch(v, product);
              }
              std::free(s);
              std::free(x);
              std::free(v);
              s = nullptr;
              x = v = nullptr;
              const int slices = rtablet1du(path, &s, &x, &y, &v, units);
              if (slices > 0) touch(y, slices);
              for (void* p : {static_cast<void*>(s), static_cast<void*>(x), static_cast<void*>(y), static_cast<void*>(v)})
                std::free(p);
              s = nullptr;
              x = y = v = nullptr;
              if (rtablet3du(path, &a, &s, &s2, &x, &y, &z, &t, units) > 0) touch(z, a);
              for (void* p : {static_cast<void*>(s), static_cast<void*>(s2), static_cast<void*>(x), static_cast<void*>(y),
                              static_cast<void*>(z), static_cast<void*>(t)})
                std::free(p);
              if (rtablexyu_sized(path, &a, &b, &v, ";", units, 4)) touch(v, static_cast<long long>(a) * b);
              std::free(v);
              int count = 0;
              const int skip = 1;
              char** lines = rtableml(path, &count, &skip);
              for (int i = 0; i < count; ++i) std::free(lines[i]);
              std::free(lines);
              GetTableFileType(path);
            }),
            0)
      << path;
}

TEST_F(RobustReaders, MutatedFixtures) {
  const char* const names[] = {"table_0d.tab", "table_1d.tab", "table_2d.tab", "table_3d.tab", "table_4d.tab",
                               "table_t1d.tab", "table_t3d.tab", "table_xy.tab", "table_multi.txt"};
  const std::string alphabet = "# Table format:0123456789.eE+- \n;_unitaxis=mmKdegCTXYD";
  Rng rng{424242};
  for (int round = 0; round < 400; ++round) {
    const std::string source = Fixture(names[rng.Below(9)]);
    const std::string text =
        round % 8 == 7 ? robust::RandomBytes(rng, 300, alphabet) : robust::Mutate(rng, source, alphabet);
    const std::string path = File("m" + std::to_string(round) + ".tab", text);
    ReadAll(path.c_str());
    Remove(path);
  }
}

}  // namespace
