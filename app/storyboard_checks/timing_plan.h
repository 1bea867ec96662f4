// The timing plan of one clip: every shot gets its length, every locked line
// its start and end, the clip its whole-second length, in whole centiseconds.
// Works in place; on an issue nothing of the clip is written.
#pragma once

#include "app/storyboard_checks/ledger.h"

namespace vantoro::storyboard_checks {

// Times `clip` in place. Returns one issue text when the lines cannot be
// placed, the clip has no shots ("片段缺少镜头") or they need more than the
// clip ceiling; an empty list when the clip was timed.
IssueList plan_clip_dialogue(Json& clip, const Sources& sources, double rate, const Json& clip_seconds);

// Two decimals of a centisecond count: 1535 -> "15.35".
std::string centiseconds_text(std::int64_t cs);

}  // namespace vantoro::storyboard_checks
