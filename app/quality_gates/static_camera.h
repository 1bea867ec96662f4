// Rejects a storyboard whose every shot keeps the camera still.
#pragma once

#include "app/json_type.h"
#include "app/quality_gates/card_fields.h"

namespace vantoro::quality_gates {

// At most one issue; empty when some shot of the board has a camera move.
IssueList static_camera_issues(const Json& board);

}  // namespace vantoro::quality_gates
