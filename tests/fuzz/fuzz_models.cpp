// Linear-model files (".jac" as the linear analysis writes them) and
// state-space models: the same bytes read by both readers. Whatever the
// bytes, each returns, and a successful read hands out matrices as large as
// its counts say (every element is read back).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "tables/modelfiles.h"

namespace {
using Reader = int (*)(const char*, int*, int*, int*, double**, double**, double**, double**, double**);

void Read(Reader reader, const std::string& path) {
  int n = -1, m = -1, p = -1;
  double *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *x0 = nullptr;
  int result = 0;
  FUZZ_CHECK(RunGuarded("fuzz", [&] { result = reader(path.c_str(), &n, &m, &p, &a, &b, &c, &d, &x0); }) == 0);
  if (result == 1) {
    FUZZ_CHECK(n >= 0 && m >= 0 && p >= 0);
    const long long ln = n, lm = m, lp = p;
    volatile double sum = 0;
    const struct {
      const double* v;
      long long count;
    } parts[] = {{a, ln * ln}, {b, ln * lm}, {c, lp * ln}, {d, lp * lm}, {x0, x0 ? ln : 0}};
    for (const auto& part : parts) {
      if (part.count > 0) FUZZ_CHECK(part.v != nullptr);
      for (long long i = 0; part.v && i < part.count; ++i) sum = sum + part.v[i];
    }
  }
  for (double* q : {a, b, c, d, x0}) std::free(q);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), fuzz::EnterDirectoryWithUnits(), true);
  (void)quiet;
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  SetGlobalParamsRead(1);
  const std::string path = fuzz::WriteFile("model.jac", data, size);
  Read(&kivreadjac, path);
  Read(&kivreadssp, path);
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
