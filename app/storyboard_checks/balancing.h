// Balancing of boundary lines between neighbouring clips: a clip that cannot
// be timed lets the adjacent shot of the next (or else the previous) clip
// carry whole boundary lines when both clips can then be timed.
#pragma once

#include "app/storyboard_checks/ledger.h"

namespace vantoro::storyboard_checks {

// Moves the fewest boundary lines that let both clips be timed; changes only
// the `dialogue` lists of the board's clips. Clips without `dialogue` or
// `shots` are passed over.
void balance_clip_dialogue(const Json& script, Json& board, double rate, const Json& clip_seconds);
void balance_clip_dialogue(const Sources& sources, Json& board, double rate, const Json& clip_seconds);

}  // namespace vantoro::storyboard_checks
