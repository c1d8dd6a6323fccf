// Table files: the same bytes read by every format reader (0D to 8D, T1D,
// T3D, XY, MULTILINES), once as the file says and once converted to wanted
// units, and kept in memory, where a second read of a path is served from
// the registry. Whatever the bytes, each reader returns, a successful read
// hands out arrays as large as its sizes say (every element is read back),
// and a read from the registry hands out what the file gave.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "params/globalparams.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "tables/tablereaders.h"

namespace {

volatile double g_sink = 0;

void Touch(const double* p, long long n) {
  double s = 0;
  for (long long i = 0; i < n; ++i) s += p[i];
  g_sink = s;
}

void ReadAll(const char* path, const char* const* units) {
  int n = 0, nx = 0, ny = 0, nz = 0;
  double *x = nullptr, *y = nullptr, *z = nullptr, *v = nullptr;
  if (rtable0du(path, &n, &v, units) == 1) Touch(v, n);
  std::free(v);
  v = nullptr;
  if (rtable1du(path, &n, &x, &y, units) == 1) {
    Touch(x, n);
    Touch(y, n);
  }
  std::free(x);
  std::free(y);
  x = y = nullptr;
  if (rtable2du(path, &nx, &ny, &x, &y, &v, units) == 1) {
    Touch(x, static_cast<long long>(nx) + ny);
    Touch(y, ny);
    Touch(v, static_cast<long long>(nx) * ny);
  }
  for (double* p : {x, y, v}) std::free(p);
  x = y = v = nullptr;
  if (rtable3du(path, &nx, &ny, &nz, &x, &y, &z, &v, units) == 1) Touch(v, static_cast<long long>(nx) * ny * nz);
  for (double* p : {x, y, z, v}) std::free(p);
  x = y = z = v = nullptr;
  for (int ask = 0; ask <= 8; ask += 4) {
    int ndim = ask;
    int* sizes = nullptr;
    if (rtablendu(path, &ndim, &sizes, &x, &v, units) == 1) {
      FUZZ_CHECK(ndim >= 1 && ndim <= 8 && sizes != nullptr);
      long long points = 1, axes = 0;
      for (int k = 0; k < ndim; ++k) {
        FUZZ_CHECK(sizes[k] >= 1);
        points *= sizes[k];
        axes += sizes[k];
      }
      Touch(x, axes);
      Touch(v, points);
    }
    std::free(sizes);
    std::free(x);
    std::free(v);
    x = v = nullptr;
  }
  {
    int* sizes = nullptr;
    rtablet1du(path, &sizes, &x, &y, &v, units);
    std::free(sizes);
    for (double* p : {x, y, v}) std::free(p);
    x = y = v = nullptr;
  }
  {
    int parts = 0;
    int *xf = nullptr, *ys = nullptr;
    double* t = nullptr;
    rtablet3du(path, &parts, &xf, &ys, &x, &y, &z, &t, units);
    std::free(xf);
    std::free(ys);
    for (double* p : {x, y, z, t}) std::free(p);
    x = y = z = nullptr;
  }
  {
    int rows = 0, columns = 0;
    if (rtablexyu_sized(path, &rows, &columns, &v, " \t,;", units, units ? 4 : 0) == 1)
      Touch(v, static_cast<long long>(rows) * columns);
    std::free(v);
    v = nullptr;
  }
  for (int skip = 0; skip <= 1; ++skip) {
    int count = 0;
    char** lines = rtableml(path, &count, &skip);
    for (int i = 0; lines && i < count; ++i) std::free(lines[i]);
    std::free(lines);
  }
}

bool Same(const double* a, const double* b, long long n) {
  return n <= 0 || (a && b && std::memcmp(a, b, static_cast<size_t>(n) * sizeof(double)) == 0);
}

// Kept in memory, the second read of a path is served from the registry and
// must hand out exactly what the first one read from the file.
void ReadTwice(const char* path) {
  int first[2] = {-7, -7}, second[2] = {-7, -7}, ndims[2] = {0, 0};
  int* sizes[2] = {};
  double *axes[2] = {}, *values[2] = {}, *x[2] = {}, *y[2] = {};
  int n[2] = {0, 0};
  for (int k = 0; k < 2; ++k) first[k] = rtablendu(path, &ndims[k], &sizes[k], &axes[k], &values[k], nullptr);
  FUZZ_CHECK(first[0] == first[1]);
  if (first[0] == 1) {
    FUZZ_CHECK(ndims[0] == ndims[1]);
    FUZZ_CHECK(std::memcmp(sizes[0], sizes[1], static_cast<size_t>(ndims[0]) * sizeof(int)) == 0);
    long long points = 1, total = 0;
    for (int k = 0; k < ndims[0]; ++k) {
      points *= sizes[0][k];
      total += sizes[0][k];
    }
    FUZZ_CHECK(Same(axes[0], axes[1], total) && Same(values[0], values[1], points));
  }
  const std::string one = std::string(path) + ".1d";
  fuzz::WriteFile(one, fuzz::ReadFile(path));
  for (int k = 0; k < 2; ++k) second[k] = rtable1du(one.c_str(), &n[k], &x[k], &y[k], nullptr);
  FUZZ_CHECK(second[0] == second[1]);
  if (second[0] == 1) FUZZ_CHECK(n[0] == n[1] && Same(x[0], x[1], n[0]) && Same(y[0], y[1], n[0]));
  for (int k = 0; k < 2; ++k) {
    std::free(sizes[k]);
    for (double* p : {axes[k], values[k], x[k], y[k]}) std::free(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), fuzz::EnterDirectoryWithUnits(), true);
  (void)quiet;
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  SetGlobalParamsRead(1);
  system->firstEvaluation = 0;
  const int keep = 0;
  rtable_keep_in_memory(&keep);
  fuzz::WriteFile("table.tab", data, size);
  static const char* const kUnits[] = {"mm", "in", "degC", "kN", "h", "g", "m", "mm", "in", "s"};
  FUZZ_CHECK(RunGuarded("fuzz", [&] { ReadAll("table.tab", nullptr); }) == 0);
  FUZZ_CHECK(RunGuarded("fuzz", [&] { ReadAll("table.tab", kUnits); }) == 0);
  const int keepInMemory = 1;
  rtable_keep_in_memory(&keepInMemory);
  fuzz::WriteFile("kept.tab", data, size);
  FUZZ_CHECK(RunGuarded("fuzz", [&] { ReadTwice("kept.tab"); }) == 0);
  // Every reader on one kept path: each meets what another one stored.
  fuzz::WriteFile("shared.tab", data, size);
  FUZZ_CHECK(RunGuarded("fuzz", [&] {
               ReadAll("shared.tab", nullptr);
               ReadAll("shared.tab", kUnits);
             }) == 0);
  rtable_keep_in_memory(&keep);
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
