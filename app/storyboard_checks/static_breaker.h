// The all-static episode breaker: when every shot of an episode keeps a
// locked camera, exactly one motivated shot gets one slow move.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::storyboard_checks {

inline constexpr const char* STATIC_BREAK_REASON = "episode was entirely Static; promoted one motivated shot";

// Substring alternations of the actions that weigh a shot and choose its move.
inline constexpr const char* DRAMATIC_ACTION_WORDS[] = {"逼", "抢", "撕", "追", "挡", "甩", "揭", "塞", "抓",
                                                        "夺", "推", "摔", "拦", "逼问", "亮出", "摊开", "反将"};
inline constexpr const char* DOWNWARD_ACTION_WORDS[] = {"下", "跌", "跪", "退", "伏", "低头", "蹲"};
inline constexpr const char* UPWARD_ACTION_WORDS[] = {"上", "抬", "举", "仰", "站起", "起身"};

// Promotes one shot of an all-static episode and returns its label
// ("E01_C03镜头2"), or "" when nothing changed.
std::string ensure_dynamic_camera(Json& clips);

}  // namespace vantoro::storyboard_checks
