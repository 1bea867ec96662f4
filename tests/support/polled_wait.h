// A test's wait for what another thread hands over, where nothing signals it: the question is
// asked again every 10 ms.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantoro::testing {

// Asks `done` until it holds (true) or about `limit` has passed (false), once more at the end.
inline bool polled_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    constexpr std::chrono::milliseconds every{10};
    for (auto asks = limit / every; asks > 0; --asks) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

}  // namespace vantoro::testing
