// The camera plan normaliser: every clip's space is locked per place, every
// shot's camera note becomes one canonical move with a fixed movement text,
// and every clip gets a complete camera plan. Works in place; reports nothing.
#pragma once

#include "app/storyboard_checks/ledger.h"

#include <string>

namespace vantoro::storyboard_checks {

inline constexpr const char* STATIC_MOVEMENT = "固定机位，镜头完全不动";
inline constexpr const char* INTENT_REPAIR_REASON = "direction explicitly stated in shot text conflicts with vague movement";

// "固定机位，镜头完全不动" for "Static", else "缓慢小幅{move}，全程匀速".
std::string movement_text(const std::string& move);

// Normalises the camera of every clip object with a `shots` list. `places`
// maps scene ids to place texts. Always returns an empty list.
IssueList normalize_camera_plan(Json& clips, const Json& places);

}  // namespace vantoro::storyboard_checks
