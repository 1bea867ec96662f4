// The mapping from a stage text and an overall percent to the production
// step 1-7 and the percent within that step. Engine and window use the same
// mapping, so the step list and the progress bars agree with status.json.
#pragma once

#include "app/json_type.h"

#include <string_view>
#include <utility>

namespace vantoro::pipeline {

struct StepProgress {
    double within = 0.0;  // percent within the step, 0-100, one decimal
    int step = 1;         // production step 1-7
    bool operator==(const StepProgress&) const = default;
};

StepProgress step_progress_for(std::string_view stage, double global_progress);

// The same for stored values: a null stage is "", a null or 0 percent is 0;
// a percent given as text is read as a number and a text that is no number
// raises std::invalid_argument.
StepProgress step_progress_for(const Json& stage, const Json& global_progress);

}  // namespace vantoro::pipeline
