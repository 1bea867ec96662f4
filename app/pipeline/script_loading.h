// Reading the episode scripts a project holds.
#pragma once

#include "app/json.h"

#include <cstdint>

namespace vantoro::pipeline {

// The episode number a value names: true/false give 0, a number its integer
// part (cut toward zero), anything else the first run of decimal digits of
// its text form (any script's decimal digits, full-width ones included), or
// 0 when it holds none.
std::int64_t _episode_number(const Json& value);

}  // namespace vantoro::pipeline
