// Canonical camera move of a shot's `movement` text. Kept here until the
// shot-plan compiler owns the camera vocabulary; callers use only
// `camera_move_type`.
#pragma once

#include "app/json.h"

#include <string>

namespace vantoro::quality_gates::detail {

// "Static" for an empty, unstable (hand-held, shaking, whip, orbit ...) or
// unrecognised movement; otherwise the first matching name of "Tracking",
// "Push In", "Pull Out", "Truck Right", "Truck Left", "Tilt Up", "Tilt Down",
// "Pan", "Truck". Never fails.
std::string camera_move_type(const Json& value);

}  // namespace vantoro::quality_gates::detail
