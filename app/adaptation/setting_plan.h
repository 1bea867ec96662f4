// The setting plan of step 2 (places, money amounts and industries swapped
// for new ones, plus free-form world, character and plot changes): the
// deterministic repair of the model's table and a check that lists its
// defects. A mechanical defect never goes back to the model: invented or
// echoed entries are dropped, unchanged amounts get a fresh number, and
// source amounts the model forgot are added.
#pragma once

#include "app/adaptation/fingerprints.h"
#include "app/json_type.h"

#include <string_view>

namespace vantoro::adaptation {

// The three categories of replacements, in the order they are walked.
inline constexpr const char* SETTING_CATEGORIES[] = {"locations", "amounts", "industries"};

// The repaired plan (the given object, or a new one when `plan` is not an
// object): "locations", "amounts" and "industries" hold only valid
// {original, new} entries whose original occurs in `source`; every money
// amount of `source` is registered in "amounts"; "plot_changes" holds only
// {original_beat, new_beat, reason} entries with a new beat. Every other key
// stays as it is. Never fails.
Json repair_mapping(Json plan, std::string_view source);

// At most eight defects of a plan, in the order found; empty means none.
IssueList mapping_issues(const Json& plan, std::string_view source);

}  // namespace vantoro::adaptation
