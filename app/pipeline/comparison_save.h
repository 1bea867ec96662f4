// Writing the comparison of source and adaptation (01_story_comparison.json).
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::pipeline {

class Pipeline;

// Generates the comparison of the project's source text and `adapted_source`
// through the guarded model call, checks for a stop, then writes the file.
// On any failure nothing is written and an existing file stays.
void _save_story_comparison(Pipeline& p, const std::string& adapted_source, const Json& bible, const Json& rename_plan);

}  // namespace vantoro::pipeline
