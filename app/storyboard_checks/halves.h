// The two halves of a clip cut at a shot boundary and the sentences that join
// them: where the first half stopped and how the second half enters. Pure.
#pragma once

#include "app/storyboard_checks/ledger.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::storyboard_checks {

// The first clause of an action (cut at ，。；、,;), or its first `limit`
// characters without trailing ，。；、 and blanks.
std::string _action_clause(std::string_view action, std::size_t limit = 30);

// "{cast}刚做完{clause}，站位和道具状态都没变", or `fallback` for a shot without action.
std::string _closing_state(const Json& shot, const std::string& fallback);

// The bridge sentence of a match cut that continues from `shot`.
std::string _bridge_from(const Json& shot, const std::string& state);

// Distinct non-empty prop names of the shots' `prop_states`, in order of first appearance.
Json _clip_props(const Json& shots, std::size_t start = 0, std::size_t stop = static_cast<std::size_t>(-1));

// A new clip of the shots [start, stop) holding copies of `lines`.
Json _clip_slice(const Json& clip, std::size_t start, std::size_t stop, const std::vector<const Json*>& lines);

}  // namespace vantoro::storyboard_checks
