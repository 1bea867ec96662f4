// The shot-plan compiler: expands the storyboard model's plan of one episode
// (line references and prop cues) in place into the stored clip contract,
// copying every line from the locked ledger, and returns the issue texts that
// send the attempt back to the model.
#pragma once

#include "app/storyboard_checks/ledger.h"

namespace vantoro::storyboard_checks {

// Compiles `board` in place; `assets` is the asset library or null. An empty
// list means the plan compiled. The board is changed also when issues are returned.
IssueList compile_shot_plan(const Json& script, Json& board, const Json& assets = nullptr);

}  // namespace vantoro::storyboard_checks
