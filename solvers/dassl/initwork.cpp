/*
 * Keeps one InitWork for the whole process and enlarges its vectors on demand. They never shrink,
 * so pointers into them hold until a larger system arrives.
 */
#include "solvers/dassl/initwork.h"

#include <new>

#include "runtime/fatal.h"

namespace {
InitWork g_init;

template <class T>
void Grow(std::vector<T>& v, size_t need) {
  if (v.size() < need) v.resize(need, T());
}
}  // namespace

InitWork& GetInitWork() { return g_init; }

void EnsureInitWork(int n) {
  if (n <= g_init.size) return;
  const size_t size = static_cast<size_t>(n);
  try {
    Grow(g_init.classes, size);
    Grow(g_init.d, size);
    Grow(g_init.r, size);
    Grow(g_init.w, size);
    Grow(g_init.zold, size);
    Grow(g_init.y1, size);
    Grow(g_init.yp1, size);
    Grow(g_init.yb, size);
    Grow(g_init.ypb, size);
    Grow(g_init.z, size);
    Grow(g_init.column, size);
    Grow(g_init.columnWork, size);
    Grow(g_init.swap, size);
    Grow(g_init.conditionWork, size);
  } catch (const std::bad_alloc&) {
    MemoryError("myaini");
  }
  // Set last, so size never promises more room than each vector has.
  g_init.size = n;
}
