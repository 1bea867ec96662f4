// The storyboard audit: the whole board of one episode against its locked
// script (clips, shots, places, camera, transitions, every placed line) and
// then the prop continuity audit. Read-only; returns the Chinese issues.
#pragma once

#include "app/dialogue/timing.h"
#include "app/storyboard_checks/ledger.h"

namespace vantoro::storyboard_checks {

// A board stamped with the current shot contract is audited strictly; any
// other board leniently (line timing and placement, lines matched by content).
IssueList audit(const Json& script, const Json& board, double rate = dialogue::SPEECH_RATE);

}  // namespace vantoro::storyboard_checks
