// The step-2 methods of the steps of a real run.
#include "app/pipeline/adaptation_chain.h"
#include "app/pipeline/comparison_only.h"
#include "app/pipeline/naming_enforcement.h"
#include "app/pipeline/steps.h"

namespace vantoro::pipeline {

std::pair<Json, Json> BuiltinSteps::run_adaptation_and_bible(Pipeline& p) { return _run_adaptation_and_bible(p); }

void BuiltinSteps::run_comparison_only(Pipeline& p) { _run_comparison_only(p); }

Json BuiltinSteps::enforce_naming(Pipeline&, const Json& outline, const Json& rename_plan) {
    return _enforce_naming(outline, rename_plan);
}

}  // namespace vantoro::pipeline
