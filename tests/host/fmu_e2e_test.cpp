// End to end: the built archive, loaded and driven by the FMI host exactly
// as a co-simulation host application does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fmuhost.h"
#include "host/fmutest.h"

namespace {

using fmihost::Fmu;
using fmihost::LogRecord;
using fmihost::RunOptions;
using fmihost::RunResult;

TEST_F(FmuTest, ExportsTheStandardFunctions) {
  EXPECT_EQ(fmu->resolvedFunctions(), fmihost::kFmi2FunctionCount);
  EXPECT_STREQ(fmu->fmi().GetTypesPlatform(), "default");
  EXPECT_STREQ(fmu->fmi().GetVersion(), "2.0");
  // The identifier is also the prefix of the function names in the log messages that the tests
  // below expect.
  EXPECT_EQ(fmu->description().modelIdentifier, "vorn_FMU_");
}

TEST_F(FmuTest, StepOutputOverTheStandardRun) {
  RunOptions o;
  o.stopTime = 10;
  o.stepSize = 0.5;
  const RunResult r = fmihost::RunSimulation(*fmu, o);
  ASSERT_TRUE(r.ok) << r.error << "\n" << LogText();
  ASSERT_EQ(r.outputNames, std::vector<std::string>{"T_vorn"});
  // 20 steps of 0.5 reach 10, and the row at time 0 comes before them.
  ASSERT_EQ(r.rows.size(), 21u);
  for (size_t k = 0; k < r.rows.size(); ++k) {
    // Multiples of 0.5 are exact in binary, so the comparisons with 2.5 and with the row's time
    // have no rounding to allow for.
    const double t = 0.5 * static_cast<double>(k);
    EXPECT_DOUBLE_EQ(r.rows[k][0], t);
    // The step time is 2.0 by default. The row at 2.0 still shows 0 and the one at 2.5 is the
    // first with 2000.
    EXPECT_EQ(r.rows[k][1], t >= 2.5 ? 2000.0 : 0.0) << "t = " << t;
  }
}

TEST_F(FmuTest, StepTimeSetBeforeInitialisation) {
  RunOptions o;
  o.stopTime = 5;
  o.stepSize = 0.5;
  // The parameter is given by its name in the model description and its value as text.
  o.startValues = {{"STEP0_1.step_time", "3"}};
  const RunResult r = fmihost::RunSimulation(*fmu, o);
  ASSERT_TRUE(r.ok) << r.error << "\n" << LogText();
  // As with the default step time, the row at the step time itself, 3.0, still shows the old
  // value; 3.5 is the first with 2000.
  for (const auto& row : r.rows) EXPECT_EQ(row[1], row[0] >= 3.5 ? 2000.0 : 0.0) << "t = " << row[0];
}

TEST_F(FmuTest, TunableParametersTakeEffectWhileStepping) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  Initialise(c, 10);
  // 3 in the bits from 27 up and 1 below them, 402653185 in all. It refers to the value the output
  // takes after the step.
  constexpr fmi2ValueReference kValueAfter = (3u << 27) + 1;
  double t = 0;
  for (int k = 1; k <= 20; ++k) {
    // Equality is reliable because t is always a multiple of 0.5. The step is moved from 2 to 5
    // while it still lies ahead.
    if (t == 1.0) {
      const double later = 5;
      ASSERT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &later), fmi2OK);
    }
    // By now the output has already switched to 2000, so this shows that a new value also reaches
    // a step that has taken place.
    if (t == 6.0) {
      const double after = 500;
      ASSERT_EQ(fmu->fmi().SetReal(c, &kValueAfter, 1, &after), fmi2OK);
    }
    ASSERT_EQ(fmu->fmi().DoStep(c, t, 0.5, fmi2True), fmi2OK) << "t = " << t;
    t = 0.5 * k;
    // The value set at 6.0 acts in the step that starts there: 5.0 gives 0, 5.5 and 6.0 give 2000,
    // and 6.5 is the first with 500.
    const double expected = t <= 5.0 ? 0.0 : t <= 6.0 ? 2000.0 : 500.0;
    EXPECT_EQ(Output(c), expected) << "t = " << t;
  }
  EXPECT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  fmu->fmi().FreeInstance(c);
}

TEST_F(FmuTest, StepCrossingTheStopTimeIsClipped) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  Initialise(c, 1.0);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 0.75, fmi2True), fmi2OK);
  // Neither fmi2True nor fmi2False, so a call that returns fmi2OK without writing a value is
  // noticed.
  fmi2Boolean terminated = -1;
  ASSERT_EQ(fmu->fmi().GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
  EXPECT_EQ(terminated, fmi2False);
  // 0.75 + 0.5 is 1.25, beyond the stop time 1.0, so only 0.25 is simulated. fmi2Discard tells the
  // host that the step was not done in full.
  EXPECT_EQ(fmu->fmi().DoStep(c, 0.75, 0.5, fmi2True), fmi2Discard);
  EXPECT_TRUE(Logged(1, "stepping", "Going beyond the final time (1.000000) is not allowed. Step size reduced to 0.250000"))
      << LogText();
  ASSERT_EQ(fmu->fmi().GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
  EXPECT_EQ(terminated, fmi2True);
  double last = -1;
  // The shortened step still counts as simulated: the last successful time is 1.0, neither the
  // 0.75 it began at nor the 1.25 asked for.
  ASSERT_EQ(fmu->fmi().GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
  EXPECT_EQ(last, 1.0);
  // A step that starts after the stop time has no part left to simulate, so it is an error and is
  // not shortened.
  EXPECT_EQ(fmu->fmi().DoStep(c, 1.5, 0.5, fmi2True), fmi2Error) << "beyond the stop time";
  // 7 is no status kind of the standard; the query is answered with fmi2Discard and the instance
  // can still be terminated.
  EXPECT_EQ(fmu->fmi().GetRealStatus(c, static_cast<fmi2StatusKind>(7), &last), fmi2Discard);
  EXPECT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  fmu->fmi().FreeInstance(c);
}

TEST_F(FmuTest, TimeRollbackIsRefused) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  Initialise(c, 10);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 0.5, fmi2True), fmi2OK);
  // The first step ended at 0.5, so a step from 0.4 would go back in time.
  EXPECT_EQ(fmu->fmi().DoStep(c, 0.4, 0.5, fmi2True), fmi2Error);
  EXPECT_TRUE(Logged(3, "stepping",
                     "vorn_FMU_fmi2DoStep: Current communication point (0.400000) does not match last evaluation "
                     "time (0.500000) within tolerance 0.000000. Time rollback is not allowed"))
      << LogText();
  // The refused call must leave the instance as it was: the step from the true last time still
  // works, and so does the termination.
  EXPECT_EQ(fmu->fmi().DoStep(c, 0.5, 0.5, fmi2True), fmi2OK);
  EXPECT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  fmu->fmi().FreeInstance(c);
}

TEST_F(FmuTest, InvalidRunTypeIsFatalAtInitialisation) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  const fmi2Integer invalid = 0x1;  // a continuation run without a dynamic run
  // The setter takes the value without judging it, and the next two calls succeed as well. The
  // combination is rejected only when the initialisation is completed.
  ASSERT_EQ(fmu->fmi().SetInteger(c, &kRunType, 1, &invalid), fmi2OK);
  ASSERT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2True, 10), fmi2OK);
  ASSERT_EQ(fmu->fmi().EnterInitializationMode(c), fmi2OK);
  EXPECT_EQ(fmu->fmi().ExitInitializationMode(c), fmi2Fatal);
  EXPECT_TRUE(LoggedExactly(4, "error", "vorn_FMU_fmi2ExitInitializationMode failed")) << LogText();
  EXPECT_TRUE(LoggedExactly(1, "model", "\nThe runtype option is not valid\n")) << LogText();
  EXPECT_TRUE(LoggedExactly(1, "model", "Dynamic or Stabilizing, or both, needs to be selected\n")) << LogText();
  EXPECT_EQ(fmu->fmi().DoStep(c, 0.0, 0.5, fmi2True), fmi2Error) << "after a fatal error only the release may follow";
  // Released without Terminate, unlike the instances of the tests that end normally.
  fmu->fmi().FreeInstance(c);
}

TEST_F(FmuTest, LoggingSwitchFiltersStandardOutput) {
  // With logging off, text of the model may still arrive, but only as warnings: the loop below
  // accepts no other status in the category "model".
  fmi2Component c = Instantiate(false);
  ASSERT_NE(c, nullptr);
  Initialise(c, 1);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
  ASSERT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  for (const LogRecord& r : fmu->log())
    if (r.category == "model") {
      EXPECT_EQ(r.status, 1) << "standard-output text leaked: " << r.message;
    }
  // The maximum-step notice is standard-error text: it arrives as a Warning.
  EXPECT_TRUE(Logged(1, "model", "Since the model has no state variable,")) << LogText();
  // The first instance has to go before the second is made, since the model description declares
  // that the library can be instantiated only once per process.
  fmu->fmi().FreeInstance(c);

  // Without this the records of the first run would be searched together with those of the second.
  fmu->log().clear();
  c = Instantiate(true);
  ASSERT_NE(c, nullptr);
  Initialise(c, 1);
  ASSERT_EQ(fmu->fmi().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
  ASSERT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  bool stdoutText = false;
  // Status 0 is fmi2OK, which standard-output text carries; one such record is enough to show that
  // the switch lets it through.
  for (const LogRecord& r : fmu->log())
    if (r.category == "model" && r.status == 0) stdoutText = true;
  EXPECT_TRUE(stdoutText) << LogText();
  EXPECT_TRUE(Logged(0, "debug", "vorn_FMU_fmi2DoStep called at 0.000000 with step size 1.000000")) << LogText();
  fmu->fmi().FreeInstance(c);
}

// State left over in the library by one run, such as a time, a parameter or an open step, would
// show up as different rows or a failed run in a later one.
TEST_F(FmuTest, RepeatedLifecyclesGiveTheSameOutputs) {
  RunOptions o;
  o.stopTime = 4;
  o.stepSize = 0.5;
  const RunResult first = fmihost::RunSimulation(*fmu, o);
  ASSERT_TRUE(first.ok) << first.error;
  for (int k = 0; k < 100; ++k) {
    // The log belongs to the fixture's Fmu and outlives a run, so it is emptied to keep 100 runs
    // from piling up.
    fmu->log().clear();
    const RunResult again = fmihost::RunSimulation(*fmu, o);
    ASSERT_TRUE(again.ok) << again.error << " in run " << k;
    // Exact comparison, times included: the same settings have to give the same bits, not just
    // close values.
    ASSERT_EQ(again.rows, first.rows) << "run " << k;
  }
}

TEST_F(FmuTest, CallsOutOfStateAreRefused) {
  const fmi2Component null = nullptr;
  double v = 0;
  EXPECT_EQ(fmu->fmi().DoStep(null, 0, 1, fmi2True), fmi2Error);
  EXPECT_EQ(fmu->fmi().GetReal(null, &kOutput, 1, &v), fmi2Error);
  EXPECT_EQ(fmu->fmi().Terminate(null), fmi2Error);
  // This function returns no status, so the check is only that the call comes back.
  fmu->fmi().FreeInstance(null);

  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(fmu->fmi().DoStep(c, 0, 1, fmi2True), fmi2Error) << "a step before initialisation";
  // Asks for one value but gives no place to store it. The instance stays usable: the
  // initialisation that follows has to work.
  EXPECT_EQ(fmu->fmi().GetReal(c, &kOutput, 1, nullptr), fmi2Error) << "a null array";
  Initialise(c, 10);
  EXPECT_EQ(fmu->fmi().SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2Error) << "set-up after initialisation";
  ASSERT_EQ(fmu->fmi().Terminate(c), fmi2OK);
  EXPECT_EQ(fmu->fmi().DoStep(c, 0, 1, fmi2True), fmi2Error) << "a step after termination";
  const double x = 1;
  EXPECT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &x), fmi2Error) << "a set after termination";
  // Reading and setting differ here: after Terminate the final values can still be fetched, while
  // a set or a step is refused.
  EXPECT_EQ(fmu->fmi().GetReal(c, &kOutput, 1, &v), fmi2OK) << "outputs stay readable";
  fmu->fmi().FreeInstance(c);
  EXPECT_EQ(fmu->fmi().SetReal(c, &kStepTime, 1, &x), fmi2Error) << "a set on a freed instance";
}

TEST_F(FmuTest, UnsupportedFunctionsAnswerError) {
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  fmi2FMUstate state = nullptr;
  EXPECT_EQ(fmu->fmi().GetFMUstate(c, &state), fmi2Error);
  // The state is still null, as the call before was refused and had none to give.
  EXPECT_EQ(fmu->fmi().SetFMUstate(c, state), fmi2Error);
  double d = 0;
  const fmi2ValueReference vr = kOutput;
  const fmi2Integer order = 1;
  EXPECT_EQ(fmu->fmi().GetDirectionalDerivative(c, &vr, 1, &vr, 1, &d, &d), fmi2Error);
  EXPECT_EQ(fmu->fmi().GetRealOutputDerivatives(c, &vr, 1, &order, &d), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "vorn_FMU_fmi2GetFMUstate: not supported")) << LogText();
  // A run cannot be restarted on the same instance; a host has to free it and instantiate again,
  // as the repeated runs above do.
  EXPECT_EQ(fmu->fmi().Reset(c), fmi2Error);
  EXPECT_TRUE(Logged(3, "error", "vorn_FMU_fmi2Reset called. This is not allowed")) << LogText();
  fmi2Status status;
  // Answered with fmi2Discard, not fmi2Error as the calls above. The status variable is not looked
  // at, since a discarded query promises no value.
  EXPECT_EQ(fmu->fmi().GetStatus(c, fmi2DoStepStatus, &status), fmi2Discard);
  Release(c);
}

TEST_F(FmuTest, ModelExchangeIsRefused) {
  fmi2Component c = fmu->fmi().Instantiate("me", fmi2ModelExchange, "", fmu->resourceLocation().c_str(),
                                           fmu->callbacks(), fmi2False, fmi2False);
  // No instance exists, so there is nothing to release, and the reason can reach the host only
  // through the callbacks passed to the call.
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(Logged(4, "error",
                     "vorn_FMU_fmi2Instantiate: this model cannot be instantiated as a Model Exchange FMU. Only "
                     "Co-simulation is allowed."))
      << LogText();
}

TEST_F(FmuTest, ValueReferencesOfTheModel) {
  // This instance is not initialised before it is released, so the values read below are start
  // values.
  fmi2Component c = Instantiate();
  ASSERT_NE(c, nullptr);
  double v = -1;
  EXPECT_EQ(fmu->fmi().GetReal(c, &kStepTime, 1, &v), fmi2OK);
  EXPECT_EQ(v, 2.0);
  EXPECT_EQ(fmu->fmi().GetReal(c, &kTolerance, 1, &v), fmi2OK);
  EXPECT_EQ(v, 1e-7);
  // 4 in the bits from 27 up and 3 below, 536870915. It refers to an integer, so the real getter
  // refuses it and the integer getter returns 0, as no step has been taken.
  const fmi2ValueReference statistics = (4u << 27) + 3;
  EXPECT_EQ(fmu->fmi().GetReal(c, &statistics, 1, &v), fmi2Error);
  fmi2Integer i = -1;
  EXPECT_EQ(fmu->fmi().GetInteger(c, &statistics, 1, &i), fmi2OK);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(fmu->fmi().GetInteger(c, &kRunType, 1, &i), fmi2OK);
  EXPECT_EQ(i, 8);
  EXPECT_EQ(fmu->fmi().GetInteger(c, &kStepTime, 1, &i), fmi2Error) << "a real parameter";
  // References that no real variable has, among them one with the top bit set. The second, 1u <<
  // 27, is the 134217728 of the message checked below.
  const fmi2ValueReference refused[] = {1, 1u << 27, 0x80000000u | (2u << 27), 6u << 27, 7u << 27};
  for (fmi2ValueReference vr : refused) EXPECT_EQ(fmu->fmi().GetReal(c, &vr, 1, &v), fmi2Error) << vr;
  EXPECT_TRUE(Logged(3, "error", "vorn_FMU_fmi2GetReal called with a wrong value reference (134217728) for input 0"))
      << LogText();
  fmi2Boolean b;
  // Asking for no values succeeds whatever the reference, and b stays unwritten; asking for one
  // fails.
  EXPECT_EQ(fmu->fmi().GetBoolean(c, &kOutput, 0, &b), fmi2OK);
  EXPECT_EQ(fmu->fmi().GetBoolean(c, &kOutput, 1, &b), fmi2Error);
  // Every value reference the model description declares is accepted.
  for (const auto& sv : fmu->description().variables) {
    if (sv.type == "Real") {
      EXPECT_EQ(fmu->fmi().GetReal(c, &sv.valueReference, 1, &v), fmi2OK) << sv.name;
      if (sv.hasStart) {
        // The start text goes through strtod to the nearest double, so it can be compared exactly
        // with the value the library holds.
        EXPECT_EQ(v, std::strtod(sv.start.c_str(), nullptr)) << sv.name;
      }
    } else if (sv.type == "Integer") {
      EXPECT_EQ(fmu->fmi().GetInteger(c, &sv.valueReference, 1, &i), fmi2OK) << sv.name;
      if (sv.hasStart) {
        EXPECT_EQ(i, std::atoi(sv.start.c_str())) << sv.name;
      }
    }
  }
  Release(c);
}

TEST_F(FmuTest, ResourceLocationForms) {
  const std::string dir = fmu->directory() + "/resources";
  const std::string forms[] = {"file://" + dir, "file:" + dir, "file://localhost" + dir};
  for (const std::string& form : forms) {
    // Emptied for each form, so that the message of the form before cannot satisfy the check.
    fmu->log().clear();
    fmi2Component c = Instantiate(true, form.c_str());
    ASSERT_NE(c, nullptr) << form;
    EXPECT_TRUE(Logged(0, "debug", "Corvane working directory set to " + dir)) << form << "\n" << LogText();
    Release(c);
  }
  // Percent-escapes are decoded.
  const std::string spaced = fmu->directory() + "/my res";
  // The directory has a real space in its name while the location below has %20. Were the escape
  // not decoded, the library would look for "my%20res", which is not there.
  ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
  fmu->log().clear();
  fmi2Component c = Instantiate(true, ("file://" + fmu->directory() + "/my%20res").c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(LoggedExactly(0, "debug",
                            "vorn_FMU_fmi2Instantiate: successfully instantiated. Corvane working directory set to " +
                                spaced))
      << LogText();
  Release(c);
  fmu->log().clear();
  // A plain path without "file:" brings a warning, but the instance is still made.
  c = Instantiate(true, dir.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Logged(1, "warning", "file protocol is mandatory in fmuResourceLocation")) << LogText();
  Release(c);
  fmu->log().clear();
  // A well-formed location of a missing directory is no failure either: the instance is made, and
  // the success message names no working directory.
  c = Instantiate(true, "file:///no/such/dir");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(LoggedExactly(0, "debug", "vorn_FMU_fmi2InstantiateSlave: the /no/such/dir directory does not exist"))
      << LogText();
  EXPECT_TRUE(LoggedExactly(0, "debug", "vorn_FMU_fmi2Instantiate: successfully instantiated")) << LogText();
  // The warning is about the form of the location, which is correct here, so it must not appear.
  EXPECT_FALSE(Logged(1, "warning", "fmuResourceLocation")) << LogText();
  Release(c);
}

TEST_F(FmuTest, ModelDescriptionIsAConsistentCoSimulationDescription) {
  const fmihost::ModelDescription& md = fmu->description();
  EXPECT_EQ(md.fmiVersion, "2.0");
  EXPECT_FALSE(md.guid.empty());
  // Capabilities as the library behaves.
  const std::map<std::string, std::string> flags = {
      {"canHandleVariableCommunicationStepSize", "true"},
      {"canBeInstantiatedOnlyOncePerProcess", "true"},
      {"canGetAndSetFMUstate", "false"},
      {"canSerializeFMUstate", "false"},
      {"providesDirectionalDerivative", "false"},
      {"maxOutputDerivativeOrder", "0"},
      {"canInterpolateInputs", "false"},
      {"canRunAsynchronuously", "false"},
  };
  for (const auto& f : flags) {
    const auto it = md.coSimulationAttributes.find(f.first);
    // Stops the test when a flag is missing, because the next line reads through the iterator.
    ASSERT_NE(it, md.coSimulationAttributes.end()) << f.first;
    EXPECT_EQ(it->second, f.second) << f.first;
  }
  // The embedded solver settings: start 0, final time 10, print interval
  // 0.01, tolerance 1e-7.
  ASSERT_TRUE(md.hasDefaultExperiment);
  EXPECT_EQ(md.startTime, 0.0);
  EXPECT_EQ(md.stopTime, 10.0);
  EXPECT_EQ(md.tolerance, 1e-7);
  // The print interval serves as the suggested communication step size.
  EXPECT_EQ(md.stepSize, 0.01);
  std::set<std::pair<std::string, fmi2ValueReference>> references;
  std::set<std::string> names;
  std::vector<unsigned> outputs;
  for (size_t k = 0; k < md.variables.size(); ++k) {
    const fmihost::ScalarVariable& v = md.variables[k];
    EXPECT_TRUE(names.insert(v.name).second) << "duplicate name " << v.name;
    // Enumerations are read with the integer functions, so they share one set of references with
    // the integers. A Real and an Integer may have the same number without a clash.
    const std::string base = v.type == "Enumeration" ? "Integer" : v.type;
    EXPECT_TRUE(references.insert({base, v.valueReference}).second) << "shared reference " << v.name;
    // The model structure counts variables from 1, so the variable at k = 0 is recorded as 1.
    if (v.causality == "output") outputs.push_back(static_cast<unsigned>(k + 1));
    if (v.causality == "parameter") {
      EXPECT_TRUE(v.hasStart) << v.name;
      EXPECT_TRUE(v.variability == "fixed" || v.variability == "tunable") << v.name;
    } else {
      EXPECT_FALSE(v.hasStart) << v.name << " is calculated";
    }
    if (!v.unit.empty()) {
      // A unit named by a variable must be among the unit definitions; a variable without a unit
      // is skipped.
      EXPECT_NE(std::find(md.unitNames.begin(), md.unitNames.end(), v.unit), md.unitNames.end())
          << "undefined unit " << v.unit;
    }
  }
  // The model has one output and it is the first variable. The same list must then appear both as
  // the outputs and as the initial unknowns.
  EXPECT_EQ(outputs, std::vector<unsigned>{1u});
  EXPECT_EQ(md.outputIndices, outputs);
  // Every output is calculated, so it is an unknown of the initialisation too.
  EXPECT_EQ(md.initialUnknownIndices, outputs);
  const fmihost::ScalarVariable* out = md.Find("T_vorn");
  ASSERT_NE(out, nullptr);
  // Ties the name in the description to the reference that the other tests use to read the output.
  EXPECT_EQ(out->valueReference, kOutput);
}

}  // namespace
