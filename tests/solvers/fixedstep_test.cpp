/*
 * Integrates small scalar problems with single Adams-Bashforth and Runge-Kutta steps and with the
 * driver that loops over them, and compares the results with closed forms. Evaluate, OutputAt and
 * WriteRecord are installed as callbacks of the system and log into g_problem, which the fixture
 * replaces before each test. A step advances t and y in place; the caller then evaluates the new
 * point into history row 0, where the next Adams-Bashforth step finds its newest derivative. The
 * step counter, method variant and stage flag live in the system's fixedStep record, and
 * ResetFixedStepRecord sets them to zero.
 */
#include "solvers/fixedstep.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "support/runend.h"
#include "support/capture.h"

namespace {

// The right-hand side the tests integrate, and what the evaluations saw.
struct Problem {
  std::function<void(double t, const double* y, double* f)> rhs;
  // The stage flag as read at the start of each evaluation, in call order.
  std::vector<int> inStagesSeen;
  std::vector<double> outputTimes;
  std::vector<double> recordTimes;
  int evaluations = 0;
};
// Global because the callbacks are free functions whose arguments offer no place for test data.
Problem g_problem;

// Logs before it calls rhs, so the flag is the one the integrator had set at the moment of the
// call. The last argument is ignored.
void Evaluate(GlobalSystem*, double* derivatives, double* states, double time, int*) {
  ++g_problem.evaluations;
  g_problem.inStagesSeen.push_back(IsFixedStepInStages());
  g_problem.rhs(time, states, derivatives);
}

void OutputAt(GlobalSystem*, double time, double*, double*, int*) { g_problem.outputTimes.push_back(time); }
void WriteRecord(GlobalSystem*, double time) { g_problem.recordTimes.push_back(time); }

class FixedStep : public ::testing::Test {
 public:
  void SetUp() override {
    system = InitGlobalSystem(1, 1, 1, 0);
    // IsFixedStepInStages and the variant accessors take no system, so the new one has to be made
    // current before a test uses them.
    SetGlobalSystem(system);
    system->evaluate = &Evaluate;
    system->outputAtTime = &OutputAt;
    system->writeRecord = &WriteRecord;
    ResetFixedStepRecord(system);
    // Drops the logs and the evaluation count of the previous test; the default problem is y' =
    // -y, and a test with another equation overwrites rhs.
    g_problem = Problem();
    g_problem.rhs = [](double, const double* y, double* f) { f[0] = -y[0]; };
    // Discards whatever the set-up printed, since several tests compare the complete captured
    // text.
    capture.clear();
  }
  void TearDown() override { EndTestRun(system); }

  // Integrates y' = rhs from 0 over n steps of h as the native advance does:
  // each step, then the evaluation at the new point into history row 0.
  double Run(int method, int order, double y0, double h, int n) {
    double t = 0.0, y = y0;
    double* history = system->history.data();
    for (int i = 0; i < n; ++i) {
      // Method 1 is Adams-Bashforth and any other value Runge-Kutta. Both steps move t and y
      // through the pointers.
      if (method == 1) AdamsBashforthStep(system, 1, order, &t, h, &y, history);
      else RungeKuttaStep(system, 1, order, &t, h, &y, history);
      int flag = 0;
      // Uses the already advanced t and y. Without this evaluation the next Adams-Bashforth step
      // would take the derivative of the old point as its newest one.
      system->evaluate(system, history, &y, t, &flag);
    }
    return y;
  }

  CapturedOutput capture;
  GlobalSystem* system = nullptr;
};

// Global error on y' = -y, y(0) = 1 over [0, 1] with n steps.
double RungeKuttaError(FixedStep& test, GlobalSystem* system, int order, int variant, int n) {
  // Must come before the variant is chosen, because the reset sets the variant back to 0. It also
  // clears the step counter, so the run with 32 steps starts as cold as the one with 16.
  ResetFixedStepRecord(system);
  SetRungeKuttaVariant(variant);
  return std::fabs(test.Run(2, order, 1.0, 1.0 / n, n) - std::exp(-1.0));
}

// One method: the order is also the convergence rate the test expects, and the variant selects
// between two schemes of that order.
struct OrderCase {
  int order;
  int variant;
};
// Googletest finds this overload by argument-dependent lookup and uses it to show the parameter in
// messages, in place of a dump of its bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << "order " << c.order << " variant " << c.variant; }

class RungeKuttaOrder : public FixedStep, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RungeKuttaOrder, HalvingTheStepShowsTheOrder) {
  const OrderCase c = GetParam();
  const double coarse = RungeKuttaError(*this, system, c.order, c.variant, 16);
  const double fine = RungeKuttaError(*this, system, c.order, c.variant, 32);
  // The global error behaves like C h^p, so halving h divides it by about 2^p and the base-2
  // logarithm returns p. An error ratio of 16, for instance, means order 4.
  const double observed = std::log2(coarse / fine);
  // The margin leaves room for the higher error terms that are still present at these step sizes,
  // yet is far too small to confuse neighbouring orders.
  EXPECT_NEAR(observed, c.order, 0.15) << "order " << c.order << " variant " << c.variant;
}

INSTANTIATE_TEST_SUITE_P(EveryOrderAndVariant, RungeKuttaOrder,
                         ::testing::Values(OrderCase{1, 0}, OrderCase{2, 0}, OrderCase{3, 0}, OrderCase{4, 0},
                                           OrderCase{1, 1}, OrderCase{2, 1}, OrderCase{3, 1}, OrderCase{4, 1}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return "Order" + std::to_string(info.param.order) + "Variant" +
                                  std::to_string(info.param.variant);
                         });

class AdamsBashforthOrder : public FixedStep, public ::testing::WithParamInterface<int> {};

// Started from exact history (as after its start-up), order k converges at
// order k.
TEST_P(AdamsBashforthOrder, HalvingTheStepShowsTheOrder) {
  const int order = GetParam();
  auto error = [&](int n) {
    const double h = 1.0 / n;
    FixedStepRecord* record = ResetFixedStepRecord(system);
    // With a counter of 0 the first steps would run at lower orders and spoil the observed rate;
    // 10 makes the step use the rows filled below at full order from the beginning.
    record->stepCounter = 10;  // past the start-up
    double* history = system->history.data();
    // The solution is e^-t, so f = -e^-t, and at t = -r h this is -e^(r h). With one unknown, row
    // r is the single element r, newest first.
    for (int r = 0; r < order; ++r) history[r] = -std::exp(r * h);  // f at t = -r h
    return std::fabs(Run(1, order, 1.0, h, n) - std::exp(-1.0));
  };
  const double observed = std::log2(error(16) / error(32));
  EXPECT_NEAR(observed, order, 0.15) << "order " << order;
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, AdamsBashforthOrder, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Order" + std::to_string(info.param);
                         });

// From a cold start the first steps run at orders 1, 2, 3. Each keeps the
// derivative it used, so order k integrates polynomials of degree k - 1
// exactly from its k-th step on.
struct ExactCase {
  int order;
  int degree;  // f = t^degree
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << "order " << c.order << " f = t^" << c.degree; }

class AdamsBashforthStartUp : public FixedStep, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(AdamsBashforthStartUp, StepsAreExactOnceTheOrderIsReached) {
  const ExactCase c = GetParam();
  // std::pow(0.0, 0) is 1, so degree 0 is the constant 1 at the starting point too.
  g_problem.rhs = [d = c.degree](double t, const double*, double* f) { f[0] = std::pow(t, d); };
  const double h = 0.25;
  double t = 0.0, y = 0.0;
  double* history = system->history.data();
  for (int step = 1; step <= 8; ++step) {
    const double before = y, t0 = t;
    AdamsBashforthStep(system, 1, c.order, &t, h, &y, history);
    int flag = 0;
    system->evaluate(system, history, &y, t, &flag);
    // The integral of t^degree over this step. For degree 1 and step 2 it is (0.5^2 - 0.25^2) / 2
    // = 0.09375, and the second-order formula gives the same: 0.25 * (1.5 * 0.25 - 0.5 * 0).
    const double exact = (std::pow(t0 + h, c.degree + 1) - std::pow(t0, c.degree + 1)) / (c.degree + 1);
    // Earlier steps run at an order too low for this degree and leave an error in y. For that
    // reason the increment of the step is compared, not y itself.
    if (step >= c.degree + 1) { EXPECT_NEAR(y - before, exact, 1e-14) << "step " << step; }
  }
}

// The table pairs each order k from 1 to 4 with the degrees 0 to k - 1, which are those it
// integrates exactly.
INSTANTIATE_TEST_SUITE_P(Polynomials, AdamsBashforthStartUp,
                         ::testing::Values(ExactCase{1, 0}, ExactCase{2, 0}, ExactCase{3, 0}, ExactCase{4, 0},
                                           ExactCase{2, 1}, ExactCase{3, 1}, ExactCase{4, 1}, ExactCase{3, 2},
                                           ExactCase{4, 2}, ExactCase{4, 3}),
                         [](const ::testing::TestParamInfo<ExactCase>& info) {
                           return "Order" + std::to_string(info.param.order) + "Degree" +
                                  std::to_string(info.param.degree);
                         });

TEST_F(FixedStep, AdamsBashforthStartsWithOrdersOneTwoThree) {
  // f = 1 at t = 0 and 0 afterwards: each step adds the weight its order
  // gives to that oldest derivative, so step j shows the order min(4, j).
  g_problem.rhs = [](double t, const double*, double* f) { f[0] = t == 0.0 ? 1.0 : 0.0; };
  double t = 0.0, y = 0.0;
  double* history = system->history.data();
  // A step of 1 keeps t at exact integers, so the comparison with 0.0 in rhs is reliable, and the
  // change of y equals the formula's weight directly.
  const double h = 1.0;
  // Step 1 (Euler): y = 1. Step 2 (AB2): row 1 holds 1: -1/2. Step 3 (AB3):
  // row 2 holds 1: +5/12. Step 4 (AB4): row 3 holds 1: -9/24. Step 5: gone.
  const double expected[] = {1.0, 1.0 - 0.5, 0.5 + 5.0 / 12.0, 0.5 + 5.0 / 12.0 - 9.0 / 24.0,
                             0.5 + 5.0 / 12.0 - 9.0 / 24.0};
  for (double e : expected) {
    AdamsBashforthStep(system, 1, 4, &t, h, &y, history);
    int flag = 0;
    system->evaluate(system, history, &y, t, &flag);
    EXPECT_DOUBLE_EQ(y, e);
  }
  EXPECT_DOUBLE_EQ(t, 5.0);
  EXPECT_EQ(system->fixedStep->stepCounter, 5u);
}

TEST_F(FixedStep, StepCounterWrapsToTenWithoutFallingBackInOrder) {
  FixedStepRecord* record = system->fixedStep.get();
  // One below the value at which the counter wraps: the step would make it 9999999 and stores 10
  // instead. Wrapping to 0 would bring back the low-order start-up in the middle of a run.
  record->stepCounter = 9999998;
  double* history = system->history.data();
  // Four different values in the rows make a lower order visible: order 4 gives (55 - 118 + 111 -
  // 36) / 24 = 0.5, whereas Euler would give 1.
  history[0] = 1.0, history[1] = 2.0, history[2] = 3.0, history[3] = 4.0;
  double t = 0.0, y = 0.0;
  AdamsBashforthStep(system, 1, 4, &t, 1.0, &y, history);
  EXPECT_EQ(record->stepCounter, 10u);
  EXPECT_NEAR(y, (55.0 * 1 - 59.0 * 2 + 37.0 * 3 - 9.0 * 4) / 24.0, 1e-14);
  EXPECT_EQ(g_problem.evaluations, 0) << "only the first step evaluates by itself";
}

// One step of f = t^3 from t = 0 is the quadrature h^4 sum b_i c_i^3, which
// tells the nodes and weights of each method apart.
struct QuadratureCase {
  int order, variant;
  // The weights b_i times the cubed nodes c_i. The midpoint rule has one weight 1 at node 1/2,
  // hence 1/8; Heun's second-order rule has 1/2 at node 1, hence 1/2.
  double sumBC3;
};
void PrintTo(const QuadratureCase& c, std::ostream* os) { *os << "order " << c.order << " variant " << c.variant; }

class RungeKuttaNodes : public FixedStep, public ::testing::WithParamInterface<QuadratureCase> {};

TEST_P(RungeKuttaNodes, OneStepOfCubicForcing) {
  const QuadratureCase c = GetParam();
  // Depends on t alone, so the intermediate values of y have no influence and the result shows
  // just nodes and weights.
  g_problem.rhs = [](double t, const double*, double* f) { f[0] = t * t * t; };
  SetRungeKuttaVariant(c.variant);
  const double h = 0.5;
  double t = 0.0, y = 0.0;
  RungeKuttaStep(system, 1, c.order, &t, h, &y, system->history.data());
  // h^4 is 0.0625 here, so the midpoint rule must give 0.0078125. Both fourth-order entries are
  // 1/4 because such a method integrates t^3 exactly, to h^4 / 4.
  EXPECT_NEAR(y, h * h * h * h * c.sumBC3, 1e-15);
  EXPECT_DOUBLE_EQ(t, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Tableaux, RungeKuttaNodes,
    ::testing::Values(QuadratureCase{1, 0, 0.0}, QuadratureCase{2, 0, 1.0 / 8.0},    // midpoint
                      QuadratureCase{3, 0, 2.0 / 9.0},                               // Heun's third order
                      QuadratureCase{4, 0, 1.0 / 4.0},                               // 3/8 rule
                      QuadratureCase{1, 1, 0.0}, QuadratureCase{2, 1, 1.0 / 2.0},    // Heun
                      QuadratureCase{3, 1, 11.0 / 48.0},                             // Ralston
                      QuadratureCase{4, 1, 1.0 / 4.0}),                              // classic
    [](const ::testing::TestParamInfo<QuadratureCase>& info) {
      return "Order" + std::to_string(info.param.order) + "Variant" + std::to_string(info.param.variant);
    });

TEST_F(FixedStep, MidpointAgainAfterHeunWasUsed) {
  g_problem.rhs = [](double t, const double*, double* f) { f[0] = t * t; };
  double* history = system->history.data();
  SetRungeKuttaVariant(1);
  double t = 0.0, y = 0.0;
  RungeKuttaStep(system, 1, 2, &t, 1.0, &y, history);
  EXPECT_DOUBLE_EQ(y, 0.5);  // Heun: (0 + 1) / 2
  // Besides the variant this clears the step counter, so the second half begins as a first step
  // again.
  ResetFixedStepRecord(system);
  EXPECT_EQ(GetRungeKuttaVariant(), 0);
  t = 0.0, y = 0.0;
  RungeKuttaStep(system, 1, 2, &t, 1.0, &y, history);
  EXPECT_DOUBLE_EQ(y, 0.25);  // midpoint: f(1/2)
}

TEST_F(FixedStep, StagesAreMarkedWhileTheyAreEvaluated) {
  double t = 0.0, y = 1.0;
  RungeKuttaStep(system, 1, 4, &t, 0.1, &y, system->history.data());
  // The first evaluation at the start point, then three stages.
  EXPECT_EQ(g_problem.inStagesSeen, (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(IsFixedStepInStages(), 0);
  EXPECT_EQ(SetFixedStepInStages(system, 1), 1);
  EXPECT_EQ(IsFixedStepInStages(), 1);
}

TEST_F(FixedStep, RecordAccessorsWithoutARecord) {
  // Without a record the getters report 0 and the setters have no effect. SetFixedStepInStages
  // shows this by returning 0 where it returns 1 with a record, and a variant set now is not
  // remembered.
  system->fixedStep.reset();
  EXPECT_EQ(IsFixedStepInStages(), 0);
  EXPECT_EQ(SetFixedStepInStages(system, 1), 0);
  SetRungeKuttaVariant(1);
  EXPECT_EQ(GetRungeKuttaVariant(), 0);
  // Reset also creates the record when there is none, with the fields at zero.
  FixedStepRecord* record = ResetFixedStepRecord(system);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->variant, 0);
  EXPECT_EQ(record->inStages, 0);
  EXPECT_EQ(record->stepCounter, 0u);
}

TEST_F(FixedStep, AnOrderOutsideOneToFourStopsTheRun) {
  double t = 0.0, y = 1.0;
  // The invalid order ends the run instead of returning an error, so the call goes through
  // RunGuarded, which turns that stop into the exit code checked below.
  const int code = RunGuarded("test", [&] { RungeKuttaStep(system, 1, 5, &t, 0.1, &y, system->history.data()); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(capture.err(), "Fixed step integration: invalid order 5 (valid orders are 1 to 4)\n");
}

TEST_F(FixedStep, CommunicationIntervalFitsTheStep) {
  SetCommunicationInterval(1.0);
  // Read back because the stored interval is not bit for bit 1.0: with a step of 0.3 the argument
  // 1.0 is adjusted to 1.2, while r is recognised as the stored value and returned as it is.
  const double r = GetCommunicationInterval();
  // 1.0 / 0.3 is about 3.33, and a partial step is rounded up to a whole one: 4 * 0.3 = 1.2.
  EXPECT_DOUBLE_EQ(AdjustCommunicationInterval(0.3, 1.0), 1.2);  // four steps
  EXPECT_EQ(AdjustCommunicationInterval(0.1, 1.0), r);           // fraction below 1e-6
  EXPECT_EQ(AdjustCommunicationInterval(0.3, r), r);             // already the stored one
  const double h = r / 2.9999999;                                // fraction 0.9999999
  // The interval is so close to three steps that it is not stretched; it is shortened by a factor
  // just under 1, so that rounding cannot push the output one step later.
  EXPECT_DOUBLE_EQ(AdjustCommunicationInterval(h, 1.0), 2.9999999 * h * 0.99999999);
  // A step of zero or below cannot divide the interval, and the stored one comes back unchanged.
  EXPECT_EQ(AdjustCommunicationInterval(0.0, 1.0), r);
  EXPECT_EQ(AdjustCommunicationInterval(-0.3, 1.0), r);

  double interval = 0.0;
  // The adjusted interval is written through the pointer and added to the current time: 5.0 + 1.2
  // = 6.2.
  EXPECT_DOUBLE_EQ(NextFixedStepOutputTime(&interval, 5.0, 100.0, 1.0, 0.3), 6.2);
  EXPECT_DOUBLE_EQ(interval, 1.2);
  // 6.2 would lie past the end time 5.5, so the end time is returned.
  EXPECT_DOUBLE_EQ(NextFixedStepOutputTime(&interval, 5.0, 5.5, 1.0, 0.3), 5.5);
}

TEST_F(FixedStep, IntegrateWarnsAndOutputsAtTheNextStepAfterEachInterval) {
  SetRunType(8);
  SetFixedStepCode(204);
  SetCommunicationInterval(1.0);
  double y = 1.0;
  EXPECT_EQ(FixedStepIntegrate(system, 1, 0.0, 2.4, 1.0, &y, system->history.data(), 2, 4, 0.3), 1);
  EXPECT_EQ(capture.out(),
            "\n\nFixed step integration:\n"
            "   The step size (0.3) is not an integer submultiple\n"
            "   of the communication interval (1).\n"
            "   Output will occur at the next integration step after\n"
            "   the communication time.\n\n");
  // outputAtTime is called once, at the start; the later communication points arrive through
  // writeRecord.
  EXPECT_EQ(g_problem.outputTimes, (std::vector<double>{0.0}));
  ASSERT_EQ(g_problem.recordTimes.size(), 2u);
  EXPECT_NEAR(g_problem.recordTimes[0], 1.2, 1e-12);  // every fourth step
  EXPECT_NEAR(g_problem.recordTimes[1], 2.4, 1e-12);
  // 2.4 / 0.3 = 8 steps, with a record after steps 4 and 8.
  EXPECT_EQ(system->fixedStep->stepCounter, 8u);
  EXPECT_NEAR(y, std::exp(-2.4), 1e-3);
}

TEST_F(FixedStep, IntegrateTakesTheRunsFixedStep) {
  SetRunType(8);
  SetFixedStepCode(101);
  // Takes precedence over the 0.5 passed as the last argument below. The interval 0.5 is two such
  // steps, so no warning is printed.
  SetFixedTimeStep(0.25);
  SetCommunicationInterval(0.5);
  double y = 1.0;
  EXPECT_EQ(FixedStepIntegrate(system, 1, 0.0, 1.0, 0.5, &y, system->history.data(), 1, 1, 0.5), 1);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(system->fixedStep->stepCounter, 4u);
  // The factor per step is 1 - 0.25. Two steps of the passed 0.5 would have given 0.25 instead of
  // about 0.316.
  EXPECT_DOUBLE_EQ(y, 0.75 * 0.75 * 0.75 * 0.75);  // four Euler steps of 0.25
  ASSERT_EQ(g_problem.recordTimes.size(), 2u);
  EXPECT_NEAR(g_problem.recordTimes[1], 1.0, 1e-12);
}

TEST_F(FixedStep, IntegrateStopsOnAnInterruptAndRefusesANonPositiveStep) {
  SetRunType(8);
  SetFixedStepCode(201);
  SetCommunicationInterval(1.0);
  double y = 1.0;
  // Set before the call: the integration returns 1, the same as after a normal end, but takes no
  // step. A step size of zero is refused with 0.
  system->interruptFlag = 1;
  EXPECT_EQ(FixedStepIntegrate(system, 1, 0.0, 2.0, 1.0, &y, system->history.data(), 2, 1, 0.5), 1);
  EXPECT_EQ(system->fixedStep->stepCounter, 0u);
  system->interruptFlag = 0;
  EXPECT_EQ(FixedStepIntegrate(system, 1, 0.0, 2.0, 1.0, &y, system->history.data(), 2, 1, 0.0), 0);
  EXPECT_EQ(capture.err(),
            "FixedStepIntegrate: the step size (0) and the communication interval (1) must be positive\n");
}

// A step that cannot move the time (from 1 no step of 1e-17 does), or
// needs more steps than an int counts, ends the integration at once
// instead of stepping without end.
TEST_F(FixedStep, IntegrateRefusesAStepThatCannotReachTheEnd) {
  struct Case {
    double t, tend, h;
    const char* err;
  };
  const Case cases[] = {
      {1.0, 2.0, 1e-17, "FixedStepIntegrate: the step size (1e-17) cannot reach 2 from 1 in at most 2147483647 steps\n"},
      {0.0, 2.0, 1e-300, "FixedStepIntegrate: the step size (1e-300) cannot reach 2 from 0 in at most 2147483647 steps\n"},
  };
  for (const Case& c : cases) {
    SetRunType(8);
    SetFixedStepCode(201);
    SetCommunicationInterval(1.0);
    // The full text is compared in each round, so the previous message has to go first.
    capture.clear();
    double y = 1.0;
    EXPECT_EQ(FixedStepIntegrate(system, 1, c.t, c.tend, 1.0, &y, system->history.data(), 2, 1, c.h), 0) << c.err;
    EXPECT_EQ(capture.err(), c.err);
    // The refusal comes before the first step, so the state keeps its starting value.
    EXPECT_EQ(y, 1.0);
  }
}

}  // namespace
