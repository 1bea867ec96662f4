// English, never-spoken delivery direction for one spoken line, made from its
// Chinese delivery cue. Pure; any thread.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::h3_reference {

// Intensity, stress, pause, ending, pace and tone of the cue, in this order,
// joined with ", "; the intensity phrase is always there. "" for an empty cue.
std::string performance_phrase(const Json& value);

}  // namespace vantoro::h3_reference
