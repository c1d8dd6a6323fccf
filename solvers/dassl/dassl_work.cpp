#include "solvers/dassl/dassl_work.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "runtime/fatal.h"
#include "runtime/nextnum.h"

namespace {
DasslWork g_dassl;

template <class T>
void Grow(std::vector<T>& v, size_t need, T fill) {
  if (v.size() < need) v.resize(need, fill);
}
}  // namespace

DasslWork& GetDasslWork() { return g_dassl; }

void ResetDasslForRun() {
  const DasslWork atLoad;
  DasslWork& w = g_dassl;
  w.eventTime = atLoad.eventTime;
  w.h = atLoad.h;
  w.tn = atLoad.tn;
  w.roundoff = atLoad.roundoff;
  w.done = atLoad.done;
  w.stepsSinceRestart = atLoad.stepsSinceRestart;
  w.consecutiveRestarts = atLoad.consecutiveRestarts;
  w.lateWarnings = atLoad.lateWarnings;
  w.assignmentMode = atLoad.assignmentMode;
  w.fullEvaluation = atLoad.fullEvaluation;
  w.panicFailure = atLoad.panicFailure;
  ClearAssignForced();
}

void EnsureDasslWork(int n) {
  if (n <= g_dassl.size) return;
  const size_t size = static_cast<size_t>(n);
  try {
    Grow(g_dassl.wt, size, 0.0);
    Grow(g_dassl.cw, size, 0.0);
    Grow(g_dassl.phi, 6 * size, 0.0);
    Grow(g_dassl.z, size, 1);
    Grow(g_dassl.delta, size, 0.0);
    Grow(g_dassl.e, size, 0.0);
    Grow(g_dassl.column, size, 0.0);
    Grow(g_dassl.evalCopy, size, 0.0);
  } catch (const std::bad_alloc&) {
    MemoryError("ddassl");
  }
  // A larger system starts afresh (info[0] = 0): PHI's old columns are of
  // no use to it.
  g_dassl.size = n;
}

void EnsureDasslBand(int n, int ml, int mu) {
  // 64-bit sizes: (2 ML + MU + 1) n passes 32 bits for large systems.
  const int64_t lda = 2 * static_cast<int64_t>(ml) + mu + 1;
  const int64_t band = lda * n;
  const int64_t save = 2 * (static_cast<int64_t>(n) / (static_cast<int64_t>(ml) + mu + 1) + 1);
  try {
    Grow(g_dassl.band, static_cast<size_t>(band), 0.0);
    Grow(g_dassl.bandPivots, static_cast<size_t>(n), 0);
    Grow(g_dassl.bandSave, static_cast<size_t>(save), 0.0);
  } catch (const std::bad_alloc&) {
    MemoryError("ddassl");
  }
}

void SetDasslAssignmentMode(int mode) { g_dassl.assignmentMode = mode ? 1 : 0; }
