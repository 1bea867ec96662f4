// Speech budgets: the per-scene budget the storyboard model receives before
// it writes shots, the least length of every shot, and the read-only
// capacity probe of one clip. All clip time is whole centiseconds.
#pragma once

#include "app/dialogue/timing.h"
#include "app/storyboard_checks/assignment.h"

#include <cstdint>
#include <vector>

namespace vantoro::storyboard_checks {

// Seconds of speech one clip carries at most in the per-scene budget.
inline constexpr double SPEECH_PER_CLIP_SECONDS = dialogue::SPEECH_PER_CLIP_SECONDS;

// The timing margins in whole centiseconds.
std::int64_t lead_in_cs();
std::int64_t line_gap_cs();
std::int64_t shot_edge_cs();

// One row per scene object: {scene_id, speech_seconds, min_clips}.
Json scene_dialogue_budget(const Json& script, double rate = dialogue::SPEECH_RATE);

// The least length of every shot in centiseconds: lead-in + speech + gaps +
// edge for a shot with lines; its own length capped to [1, 100] otherwise.
std::vector<std::int64_t> _shot_minimums(const std::vector<std::vector<PlacedLine>>& groups,
                                         const std::vector<double>& original);

struct ClipCapacity {
    IssueList issues;
    std::int64_t required = 0;
    std::int64_t ceiling = 0;
    bool overflow = false;
};

// How much time the clip's own dialogue needs. Never changes the clip.
ClipCapacity clip_capacity(const Json& clip, const Sources& sources, double rate, const Json& clip_seconds);

}  // namespace vantoro::storyboard_checks
