// The provider-neutral three-section clip prompt: no reference slots, subject
// labels or speaker numbers; one paragraph with every shot, its timed
// dialogue, the camera plan and the standing rules, then the sounds and the
// music section, then the English identity lock. Pure; any thread.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::h3_prompt {

// Raises std::invalid_argument "H3 prompt requires at least one shot" for a
// clip without shots, and h3_reference::H3ValueError for a shot that is not
// an object or a duration, start or end that is no finite number (or a
// negative duration).
std::string compile_h3_clip(const Json& clip, const std::string& style_name = {});

}  // namespace vantoro::h3_prompt
