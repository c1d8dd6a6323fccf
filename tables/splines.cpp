#include "tables/splines.h"

int spl_linear_index(const int* k, const int* sizes, int n) {
  if (n <= 0) return 0;
  int f = k[n - 1];
  for (int i = n - 2; i >= 0; --i) f = f * sizes[i] + k[i];
  return f;
}
