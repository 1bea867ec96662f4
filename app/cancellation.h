// The stop of a run or a clip as every layer of the engine raises it: the paid-service
// clients below the run as well as the run itself, which ends "cancelled" with every
// checkpoint kept.
#pragma once

#include <stdexcept>

namespace vantoro {

inline constexpr const char* CANCELLED_MESSAGE = "用户停止了当前任务";

// Raised wherever a stop is noticed.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error(CANCELLED_MESSAGE) {}
};

}  // namespace vantoro
