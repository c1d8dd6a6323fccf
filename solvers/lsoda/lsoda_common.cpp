#include "solvers/lsoda/lsoda_common.h"

namespace {
LsodaCommon g_lsoda;
// The load values, copied at every start rather than built anew.
const LsodaCommon kFresh{};
}  // namespace

LsodaCommon& GetLsodaCommon() { return g_lsoda; }

void ResetLsodaCommon() {
  const int goodSteps = g_lsoda.goodSteps;
  const int panicCount = g_lsoda.panicCount;
  g_lsoda = kFresh;
  g_lsoda.goodSteps = goodSteps;
  g_lsoda.panicCount = panicCount;
}
