#pragma once
// The linearisation-evaluation flag of the run-type flags, raised for the
// lifetime of a scope (also when a stop unwinds through it).
#include "runtime/runflags.h"

class LinearisationEvaluationScope {
 public:
  LinearisationEvaluationScope() { SetLinearisationEvaluation(1); }
  ~LinearisationEvaluationScope() { SetLinearisationEvaluation(0); }
  LinearisationEvaluationScope(const LinearisationEvaluationScope&) = delete;
  LinearisationEvaluationScope& operator=(const LinearisationEvaluationScope&) = delete;
};
