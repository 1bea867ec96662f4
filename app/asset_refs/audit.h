// The pre-generation reference audit: storyboards name characters and props
// by canonical Chinese names that each lead to exactly one asset, every
// speaker is shown in the clip, every line has usable start and end seconds,
// and (on request) every named asset has a completed reference still.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"

#include <map>
#include <string>
#include <utility>

namespace vantoro::asset_refs {

// (kind, asset id text) -> still path; a missing pair or an empty path means no still.
using StillMap = std::map<std::pair<std::string, std::string>, std::string>;

// Fragments callers select issues by.
inline constexpr const char* MISSING_STILL_FRAGMENT = "缺少已完成的参考图";
inline constexpr const char* UNRESOLVED_FRAGMENT = "无法解析到唯一资产";

// One Chinese text per broken reference, in board, clip and field order.
// Reads its arguments only. Throws StoryboardShapeError (clip_assets.h) for a
// board or clip that is not an object.
dialogue::IssueList validate_storyboards(const Json& storyboards, const Json& assets, const StillMap* stills = nullptr,
                                         bool require_stills = false);

// True when a stored line time is usable: present, not null/bool/""/"?"/"-",
// and its text with the first "." removed is a non-empty run of Unicode
// decimal or digit characters.
bool valid_timing_value(const Json* value);

}  // namespace vantoro::asset_refs
