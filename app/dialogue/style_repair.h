// The one mechanical repair of script dialogue: bracketed text leaves the
// spoken lines and action words leave the performance cues, in code, without
// asking the model again. Creative faults are left to the checks.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"

namespace vantoro::dialogue {

// Repairs the dialogue lines of an episode script in place and returns it.
// A value that is not a record comes back untouched. Raises
// DialogueValueError when `scenes` or `dialogue` holds a non-zero number or true.
Json& repair_script_style(Json& script);

}  // namespace vantoro::dialogue
