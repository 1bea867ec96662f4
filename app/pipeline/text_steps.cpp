// The step-3 and step-4 methods of the steps of a real run.
#include "app/pipeline/outline_stage.h"
#include "app/pipeline/script_step.h"
#include "app/pipeline/steps.h"
#include "app/pipeline/upstream_text.h"

namespace vantoro::pipeline {

Json BuiltinSteps::generate_outline(Pipeline& p, const Json& bible) { return _generate_outline(p, bible); }

Json BuiltinSteps::scripts(Pipeline& p, const Json& bible, const Json& outline, std::optional<int> limit) {
    std::optional<double> cap;
    if (limit) cap = *limit;
    return _scripts(p, bible, outline, cap);
}

void BuiltinSteps::run_upstream_text(Pipeline& p, const std::string& layer) { _run_upstream_text(p, layer); }

}  // namespace vantoro::pipeline
