// The camera wording of clip prompts: one camera plan paragraph per clip, one
// "Camera movement" line per shot, and no other camera instruction inside a
// shot's English description. Pure; any thread.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::h3_reference {

// One camera line for a shot's camera note, beginning with a blank and ending
// with a full stop; never empty. Unstable notes become a locked camera.
std::string stable_movement(const Json& value);

// A shot's English description without camera clauses or in-shot zooms, white
// space collapsed, blanks and , ; : . stripped from both ends.
std::string strip_camera_phrasing(const Json& value);

// The one-line camera plan paragraph of a clip, from its "camera_plan" (and
// its "scene" when the plan names no location). `shots` is not read.
std::string clip_camera_directive(const Json& clip, const Json& shots = Json());

}  // namespace vantoro::h3_reference
