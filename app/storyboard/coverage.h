// Whether saved storyboards still cover their locked scripts: the report of
// one episode, and the gate the video job planner runs before any paid clip.
#pragma once

#include "app/continuity/coverage_audit.h"
#include "app/json_type.h"

#include <string>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

inline constexpr const char* STALE_ISSUE = "锁定剧本已更新，当前分镜来自旧版剧本";

// The report of one board against its script: "stale" when the board's
// source fingerprint is set and the script is no object or another version,
// else the payoff-coverage audit with the storyboard audit's issues appended.
continuity::CoverageReport _storyboard_report(const pipeline::Pipeline& p, const Json& script, const Json& board);

// The video gate: audits every board in scope (episode up to the approved
// episode count, or the pilot episodes before approval) against its locked
// script, repairs missing payoff references in place (not in "sample_only"),
// writes 05_storyboard_coverage.json and throws std::invalid_argument while
// any issue remains; PipelineCancelled on a stop.
void _check_storyboard_coverage(pipeline::Pipeline& p, Json& storyboards);

}  // namespace vantoro::storyboard
