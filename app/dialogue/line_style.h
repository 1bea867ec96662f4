// Single-line style checks of script dialogue: a fragment instead of a
// sentence, exposition or officialese, and a performance cue that holds a
// body action or only says "calmly". Each returns one Chinese reason text,
// or the empty text when the value passes; callers put the scene and line
// numbers in front of it.
#pragma once

#include "app/dialogue/timing.h"
#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::dialogue {

// The text of one line: too short to be a complete sentence (fewer than
// `min_chars` spoken characters), or without any predicate or modal marker.
std::string fragment_issue(const Json& value, int min_chars = MIN_LINE_CHARS);

// The text of one line against the four exposition / officialese patterns.
std::string broadcast_issue(const Json& value);

// The performance cue of one line: an action word in it, or a flat wording
// without any audible strategy. An empty or missing cue passes.
std::string delivery_issue(const Json& value);

// The same three checks on a text that is already at hand (not yet trimmed).
std::string fragment_issue_text(std::string_view value, int min_chars = MIN_LINE_CHARS);
std::string broadcast_issue_text(std::string_view value);
std::string delivery_issue_text(std::string_view value);

}  // namespace vantoro::dialogue
