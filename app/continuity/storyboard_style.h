// Fills the descriptive fields of a stored storyboard that can be written
// without guessing (spatial anchor, video prompt, continuity states, shot
// action and composition), built from what the board already says.
#pragma once

#include "app/json_type.h"

#include <cstdint>

namespace vantoro::continuity {

// Repairs `board` in place and returns it; a filled field is never touched.
// `episode` names the fallback scene ("第{episode}集场景{n}").
Json& repair_storyboard_style(Json& board, std::int64_t episode = 1);

}  // namespace vantoro::continuity
