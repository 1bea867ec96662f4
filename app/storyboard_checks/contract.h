// The stamps and constants of the stored storyboard contract.
#pragma once

#include "app/json_type.h"

#include <string_view>

namespace vantoro::storyboard_checks {

// Version of the shot contract (clips, shots, dialogue entries, transitions): `shot_contract_version`.
inline constexpr int VERSION = 1;
// Version of the prop contract (prop state rows with positions and moves): `prop_contract_version`.
inline constexpr int PROP_VERSION = 1;
// The allowed `transition_in.type` values.
inline constexpr std::string_view TRANSITIONS[4] = {"space", "time", "match", "cut"};
// Slack of every timing comparison of the storyboard audit, in seconds.
inline constexpr double TOLERANCE = 0.02;

bool is_transition_type(std::string_view type);

// A stamp is current only when it is a JSON number equal to `version` (1 or 1.0);
// true, "1" and every other value are not.
bool is_current_stamp(const Json& value, int version);

// A flag counts as set only when it is the JSON literal true.
inline bool flag_set(const Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace vantoro::storyboard_checks
