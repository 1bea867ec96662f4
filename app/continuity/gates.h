// Structural continuity gates for the series outline, episode cards and
// episode scripts. A gate returns nothing when the record passes and raises
// GateError, whose message is the user-facing failure text.
#pragma once

#include "app/continuity/common.h"
#include "app/dialogue/timing.h"
#include "app/json_type.h"

#include <cstdint>

namespace vantoro::continuity {

struct ScriptGateOptions {
    int max_chars = dialogue::MAX_LINE_CHARS;  // the project's line length
    int episode_seconds = 90;                  // the episode's duration
    Json card = nullptr;                       // the episode's card; null when the caller has none
};

// Structure first (one message, first failure), then payoff staging, then
// dialogue and emotional arc (the first three issues, prefixed 第N集).
void validate_episode_script(const Json& script, std::int64_t episode, const ScriptGateOptions& options = {});

struct OutlineGateOptions {
    bool require_level = true;
};

// Raises with the first four issues of the outline audit.
void validate_series_outline(const Json& cards, const OutlineGateOptions& options = {});

// Cards numbered consecutively from `start`, each passing the card audit.
void validate_episode_cards(const Json& cards, std::int64_t start);

}  // namespace vantoro::continuity
