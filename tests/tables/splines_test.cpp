#include "tables/splines.h"

#include <gtest/gtest.h>

namespace {

TEST(SplineIndex, FirstAxisRunsFastest) {
  const int sizes[] = {3, 4, 5};
  struct Case {
    int k[3];
    int flat;
  };
  const Case cases[] = {{{0, 0, 0}, 0}, {{1, 0, 0}, 1}, {{0, 1, 0}, 3}, {{0, 0, 1}, 12},
                        {{2, 3, 4}, 2 + 3 * 3 + 4 * 12}, {{1, 2, 3}, 1 + 3 * (2 + 4 * 3)}};
  for (const Case& c : cases) EXPECT_EQ(spl_linear_index(c.k, sizes, 3), c.flat);
  const int one[] = {7};
  EXPECT_EQ(spl_linear_index(one, sizes, 1), 7);
}

}  // namespace
