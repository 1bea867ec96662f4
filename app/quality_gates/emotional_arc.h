// Checks that an episode's spoken lines rise in audible intensity at least
// once and that every delivery cue names at least two playable cues.
#pragma once

#include "app/json_type.h"
#include "app/quality_gates/card_fields.h"

namespace vantoro::quality_gates {

// At most one issue; never changes the script.
IssueList emotional_arc_issues(const Json& script);

}  // namespace vantoro::quality_gates
