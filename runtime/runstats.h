#pragma once
// Counts of what the integrators did during a run and the report made from
// them at its end.
#include <cstdint>

struct GlobalSystem;

struct RunStatistics {
  int64_t functionEvaluations = 0;
  int64_t jacobianEvaluations = 0;
  int64_t adamsSteps[12] = {};  // by order 1..12; -1 in [0]: no Adams steps in this run
  int64_t bdfSteps[5] = {};     // by order 1..5
  int64_t discontinuities = 0;
  int32_t evaluationsSincePeriodic = 0;
  int32_t periodicCheckInterval = 50000;
  int64_t nextPeriodicCheck = 0;  // the next multiple of the interval: no division in between
  double minimumStep = 0;
  double maximumStep = 0;
  double currentStep = 0;
  double largestRecordedStep = 0;
  double smallestRecordedStep = 0;
};

RunStatistics* CreateRunStatistics();
void FreeRunStatistics(RunStatistics* record);
void ResetRunStatistics(GlobalSystem* system);
void CountFunctionEvaluation(GlobalSystem* system);
void CountJacobianEvaluation(GlobalSystem* system);
// Addresses the drivers update directly; all null without statistics.
void GetRunStatisticsPointers(GlobalSystem* system, int64_t** discontinuities, int64_t** adamsSteps,
                              int64_t** bdfSteps, double** maximumStep, double** minimumStep);
void RecordStepSize(GlobalSystem* system, double h);
void WriteRunStatistics(GlobalSystem* system);
int64_t GetFunctionEvaluationCount(GlobalSystem* system);
int64_t GetJacobianEvaluationCount(GlobalSystem* system);
int64_t GetDiscontinuityCount(GlobalSystem* system);
int64_t GetSuccessfulStepCount(GlobalSystem* system);
void GetAdamsStepCounts(GlobalSystem* system, double counts[12]);
void GetBdfStepCounts(GlobalSystem* system, double counts[5]);
double GetLogCurrentStep(GlobalSystem* system);
double GetLogSmallestStep(GlobalSystem* system);
double GetLogLargestStep(GlobalSystem* system);
