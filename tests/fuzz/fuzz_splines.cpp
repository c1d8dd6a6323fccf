// Splines from fuzzed grids: the kind (cubic, linear, cubic with slopes and
// extrapolation modes), up to four axes of up to six points, their points,
// the table, the end codes and the coordinates all come from the bytes.
// Whatever they are, creation gives an index or -1, and every evaluator,
// the reordering, the point setter and the range queries return.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "tables/splines.h"
#include "tables/splinit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzz::Quiet(), true);
  (void)quiet;
  // The order of the draws is the input format: moving one changes what every saved input means.
  // Bytes 4, 1, 0 give kind 1, two axes and disc 0.
  fuzz::Bytes in(data, size);
  const int kind = in.Byte() % 3;
  const int dim = 1 + in.Byte() % 4;
  const int disc = in.Byte() % 2;
  std::vector<int> sizes(static_cast<size_t>(dim));
  size_t points = 1;
  // A size may be 0, but counts as 1 in the product, so the table is never empty. Sizes 3, 0, 2
  // give 6 points; the largest grid has 6^4 = 1296.
  for (int& n : sizes) {
    n = in.Byte() % 7;
    points *= static_cast<size_t>(std::max(n, 1));
  }
  std::vector<std::vector<double>> axes(static_cast<size_t>(dim));
  std::vector<const double*> axisPointers;
  for (size_t k = 0; k < axes.size(); ++k) {
    // Steps from a start: mostly increasing or decreasing axes, sometimes not.
    double value = in.Real();
    // Even an axis of size 0 gets one point, so its pointer refers to real storage. Draws of 0, 1,
    // 1 start the axis 0, 1, 2; the last step drawn is not used.
    for (int i = 0; i < std::max(sizes[k], 1); ++i) {
      axes[k].push_back(value);
      value += in.Real();
    }
    axisPointers.push_back(axes[k].data());
  }
  std::vector<double> table(points);
  for (double& v : table) v = in.Real();
  // Two entries per axis. All three arrays are drawn for every kind, though only splinitnd takes
  // slopes and ext, so the byte layout does not depend on the kind.
  std::vector<int> codes(2 * static_cast<size_t>(dim)), ext(codes.size());
  std::vector<double> slopes(codes.size());
  for (size_t k = 0; k < codes.size(); ++k) {
    codes[k] = in.Byte() % 6;
    ext[k] = in.Byte() % 4;
    slopes[k] = in.Real();
  }
  GlobalSystem* system = InitGlobalSystem(0, 0, 0, 0);
  SetGlobalSystem(system);
  int index = -1;
  FUZZ_CHECK(RunGuarded("fuzz", [&] {
               if (kind == 0) index = csplinitnd(&dim, sizes.data(), axisPointers.data(), table.data(), codes.data(), &disc);
               else if (kind == 1) index = lsplinitnd(&dim, sizes.data(), axisPointers.data(), table.data(), codes.data(), &disc);
               else index = splinitnd(&dim, sizes.data(), axisPointers.data(), table.data(), codes.data(), slopes.data(),
                                      ext.data(), &disc);
             }) == 0);
  FUZZ_CHECK(index >= -1);
  if (index >= 0) {
    FUZZ_CHECK(GetSplineSpace(index) != nullptr);
    std::vector<int> order(static_cast<size_t>(dim));
    std::iota(order.begin(), order.end(), 0);
    // Room for dim first and dim*(dim+1)/2 distinct second derivatives; out adds one for the
    // value. Three axes give 6 + 3 = 9, so out holds 10.
    const size_t results = static_cast<size_t>(dim * (dim + 1) / 2 + dim);
    FUZZ_CHECK(RunGuarded("fuzz", [&] {
                 // The first round runs even with no bytes left; later ones need fresh bytes,
                 // since they would otherwise repeat the same draws.
                 for (int round = 0; round < 4 && (round == 0 || in.Left() > 0); ++round) {
                   std::vector<double> x(static_cast<size_t>(dim));
                   for (double& c : x) c = in.Real();
                   std::vector<double> out(results + 1);
                   double value = 0;
                   spleval(&index, x.data(), &value);
                   // d1 runs from 1 to dim+1 and the second entry of d2 from 0 to dim+1, so
                   // numbers beyond the axis count are tried too.
                   const int d1 = 1 + in.Byte() % (dim + 1);
                   const int d2[2] = {1 + in.Byte() % dim, in.Byte() % (dim + 2)};
                   splevald(&index, &d1, x.data(), &value);
                   splevald2(&index, d2, x.data(), &value);
                   splevalalld(&index, x.data(), out.data());
                   splevalalld2(&index, x.data(), out.data());
                   splevali(&index, x.data(), &value);
                   splextrapol(&index, x.data());
                   const int axis = in.Byte() % (dim + 1), flag = in.Byte() % 2;
                   splxtime(&index, &axis, &flag);
                   // Indices run from 0 to 7 while an axis has at most 6 points, so the setter
                   // also meets points outside the grid.
                   std::vector<int> point(static_cast<size_t>(dim));
                   for (int& p : point) p = in.Byte() % 8;
                   const double set = in.Real();
                   splsetpt(&index, point.data(), &set);
                   // order carries over between rounds and stays a permutation: 0, 1, 2 becomes 1,
                   // 2, 0, then 2, 0, 1.
                   if (dim > 1 && in.Byte() % 2) {
                     std::rotate(order.begin(), order.begin() + 1, order.end());
                     splreorder(&index, order.data());
                   }
                 }
               }) == 0);
    FUZZ_CHECK(splfree(&index) == 1);
  }
  KivcallAtEnd(0);
  FreeAtEndRecord();
  SetGlobalSystem(nullptr);
  FreeGlobalSystem(system);
  return 0;
}
