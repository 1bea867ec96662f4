// Mechanical repairs of the model's spoken line references (plan format 2),
// run before the plan is expanded: references on a shot of the wrong scene
// move into a shot of their own scene, and swapped references are dealt back
// into script order within the slots they occupy.
#pragma once

#include "app/storyboard_checks/ledger.h"

#include <string>
#include <vector>

namespace vantoro::storyboard_checks {

inline constexpr const char* REORDER_NOTE =
    "台词引用顺序与锁定剧本不一致，已按剧本顺序机械归位到现有镜头，无需重生成";

// The reference id of a `spoken` element: `_text` of a record's `id`, or of a bare value.
std::string spoken_ref_id(const Json& element);

// Moves wrong-scene references into the best shot of their own scene between
// the neighbouring lines' anchors. Never raises; returns nothing.
void _relocate_spoken_refs(Json& clips, const Sources& sources);

// Re-deals the record references of the whole episode into script order and
// returns the one note, or nothing when they already were in order. Elements
// that are not slots (bare ids, unknown ids) keep their positions.
std::vector<std::string> _reorder_spoken_refs(Json& clips, const Sources& sources);

}  // namespace vantoro::storyboard_checks
