// The model's own system integrated by the DAE driver through its residual
// slot (the derivative residual its explicit start installs), as an
// implicit model would be.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kiv/native.h"
#include "model/vorn_FMU_model.h"
#include "runtime/globalsystem.h"
#include "runtime/timeevents.h"
#include "solvers/dassl/cosimdintegrate.h"
#include "runtime/nextnum.h"
#include "support/capture.h"

namespace {

struct Evaluation {
  double time;
  int flagIn;
  double output;
};
std::vector<Evaluation> g_evaluations;

void WatchedEvaluate(GlobalSystem* system, double* derivatives, double* states, double time, int* flag) {
  const int in = *flag;
  ModelEvaluate(system, derivatives, states, time, flag);
  g_evaluations.push_back({time, in, system->outputs[0]});
}

TEST(DaeRun, ModelSwitchesJustAfterTwoWithOneRestart) {
  double output = -1;
  KIVSetFinalTime(10.0);
  ASSERT_EQ(KIVInitModel(0.0, -0.5, 1e30, 1e-7, 0, 0, 0, 0, 8, 0, 0, 1, nullptr, &output), 1);
  GlobalSystem* sys = GetGlobalSystem();
  sys->evaluate = &WatchedEvaluate;
  const int n = sys->numStates;
  std::vector<double> yp(n, 0.0);
  std::vector<int> iwork(n + 21, 0), flags(n, 0);
  const double h = 0.5;
  ASSERT_EQ(DIntegrateInit(sys, n, 0.0, h, h, sys->states.data(), yp.data(), 1e30, n, iwork.data(), GetUnitRoundoff(),
                           0, 0, 0, 0, 0, n + 21, 40 + 9 * n + n * n, 0, 0, 2, 0, flags.data()),
            1);
  g_evaluations.clear();
  const int stop = 0;
  for (int k = 0; k < 20; ++k) {
    const double t = k * h, tout = (k + 1) * h;
    sys->targetTime = tout;
    // Every communication point is smooth (no inputs change).
    sys->targetTimeHard = 0;
    SetTargetTimeHard(&sys->targetTimeHard);
    ASSERT_EQ(DIntegrateStep(sys, n, t, tout, h, sys->states.data(), yp.data(), 1e30, n, iwork.data(),
                             GetUnitRoundoff(), 0, 0, 0, 0, 0, n + 21, 40 + 9 * n + n * n, 0, 0, 2, 0, 0,
                             flags.data(), &stop),
              1)
        << tout;
    sys->time = tout;
    // The output at the end of the step.
    int flag = 1;
    std::vector<double> d(n);
    ModelEvaluate(sys, d.data(), sys->states.data(), tout, &flag);
    EXPECT_EQ(sys->outputs[0], tout <= 2.0 ? 0.0 : 2000.0) << tout;
  }
  // One restart, on the double after 2.0: the re-initialisation there
  // selects the branches anew (flag 0); no other evaluation does.
  const double afterTwo = std::nextafter(2.0, 3.0);
  std::vector<double> selections;
  for (const Evaluation& e : g_evaluations)
    if (e.flagIn == 0 && (selections.empty() || selections.back() != e.time)) selections.push_back(e.time);
  EXPECT_EQ(selections, (std::vector<double>{afterTwo}));
  EXPECT_EQ(*sys->dsolver->discCount, 1);
  // Every evaluation before the re-initialisation's selection gives the
  // value before the step (checks aside), every one from it on the value
  // after.
  bool switched = false;
  for (const Evaluation& e : g_evaluations) {
    switched |= e.flagIn == 0 && e.time == afterTwo;
    if (e.flagIn != 2) {
      EXPECT_EQ(e.output, switched ? 2000.0 : 0.0) << e.time << " flag " << e.flagIn;
    }
  }
  EXPECT_TRUE(switched);
  EXPECT_EQ(KIVTerminate(), 1);
}

}  // namespace
