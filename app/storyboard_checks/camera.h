// The camera move vocabulary: every shot moves its camera in one of nine
// canonical ways or not at all ("Static"). Free Chinese or English camera
// notes are reduced to these names through fixed pattern tables, built once
// and shared read-only by every thread.
#pragma once

#include "app/json_type.h"
#include "app/text.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::storyboard_checks {

// The ten canonical names, exactly as stored.
inline constexpr const char* CAMERA_MOVE_NAMES[10] = {"Static",    "Tracking", "Push In",  "Pull Out",  "Truck Right",
                                                      "Truck Left", "Tilt Up", "Tilt Down", "Pan",       "Truck"};

// Hand-held, shaking, whip and orbiting notes (case-insensitive).
const text::Regex& _CAMERA_UNSTABLE();
// Fast or large moves (case-insensitive); read by the storyboard audit.
const text::Regex& _CAMERA_EXCESS();
// The nine (pattern, move) pairs in precedence order.
const std::vector<std::pair<text::Regex, std::string>>& _CAMERA_MOVES();
// The ten (pattern, move) pairs of a direction stated about the camera.
const std::vector<std::pair<text::Regex, std::string>>& _CAMERA_INTENT();

// True for "Truck", "Pan" and "Static".
bool is_generic_move(const std::string& move);

// The one canonical move of a camera note: "Static" for an empty or
// unstable note or one that names nothing; else the first table entry that matches.
std::string camera_move_type(const Json& value);

// Every distinct move a note names (generic moves implied by a specific one removed).
std::set<std::string> distinct_camera_moves(const Json& value);

// The one direction the shot's transition, action, English description and
// video prompt state about the camera, or nothing (none, or contradicting ones).
std::optional<std::string> explicit_camera_intent(const Json& shot);

// A generic move replaced by the shot's stated direction: (move, the generic
// move it replaced) or (kind, nothing).
std::pair<std::string, std::optional<std::string>> align_camera_with_action(const std::string& kind, const Json& shot);

}  // namespace vantoro::storyboard_checks
