// Prop continuity across an episode: the off-screen rows that keep every prop
// of a clip stated in every shot, and the audit of each prop's unbroken
// history of holder and place.
#pragma once

#include "app/storyboard_checks/ledger.h"

namespace vantoro::storyboard_checks {

// Appends an off-screen row for every registered prop a shot does not
// mention, carrying its last known state. Never changes an existing row; a
// second run adds nothing. Values that are not lists count as empty.
void carry_offscreen_props(Json& board);

// The prop contract of the board: one Chinese text per break, in the order found.
IssueList audit_props(const Json& board);

}  // namespace vantoro::storyboard_checks
