// The storyboard gate: the right number of clips, every clip complete, its
// lines timed onto its shots (re-timed in place) and its length consistent
// with its shots and within the accepted clip length. Raises GateError at the
// first failure; writes the episode length into the board when a script is given.
#pragma once

#include "app/continuity/common.h"
#include "app/dialogue/timing.h"
#include "app/json_type.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace vantoro::continuity {

struct StoryboardGateOptions {
    double rate = dialogue::SPEECH_RATE;
    int max_chars = dialogue::MAX_LINE_CHARS;                          // legacy path only
    const Json* script = nullptr;                                     // the locked episode script, or none
    std::optional<std::pair<std::int64_t, std::int64_t>> clip_count_range;  // (low, high) or none
};

void validate_storyboard(Json& board, std::int64_t episode, std::int64_t clip_count, int clip_seconds,
                         const StoryboardGateOptions& options = {});

}  // namespace vantoro::continuity
