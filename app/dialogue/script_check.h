// The script-stage dialogue check: the lines of an episode script that
// cannot be performed or timed, checked before any storyboard exists.
#pragma once

#include "app/dialogue/issues.h"
#include "app/dialogue/timing.h"
#include "app/json_type.h"

namespace vantoro::dialogue {

struct ScriptDialogueOptions {
    int max_chars = MAX_LINE_CHARS;  // the project's target line length
    Json episode_seconds = 90;       // the episode duration, printed as given (90, 75.5 ...)
};

// Checks every line of an episode script: missing speaker or text, length,
// fragment, bracketed action, officialese, delivery cue, one speaker talking
// too long, repeated full-name openings, repeated prop-state changes, and the
// whole episode's speech budget (reported first). Raises DialogueValueError
// when `scenes`, `dialogue` or `characters` holds a non-zero number or true,
// or when `episode_seconds` is not a number.
IssueList script_dialogue_issues(const Json& script, const ScriptDialogueOptions& options = {});

// The full names of a scene's characters that open two or more of its lines
// ("林晚，…"); the texts carry no scene number.
IssueList name_opening_issues(const Json& scene);

}  // namespace vantoro::dialogue
