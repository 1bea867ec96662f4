// A clock that only moves when told to (or when code sleeps on it).
#pragma once

#include "app/clock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vantoro::testing {

class FakeClock final : public Clock {
public:
    // Starts at `wall` (default 2025-03-01 06:05:09 UTC) with `utc_offset` seconds for local time.
    explicit FakeClock(WallTime wall = WallTime(std::chrono::seconds(1740809109)), long utc_offset = 8 * 3600);

    WallTime wall_now() const override;
    MonoTime mono_now() const override;
    // Advances the clock by `d` instead of blocking, and records the wait.
    void sleep_for(std::chrono::duration<double> d) const override;
    long utc_offset_seconds(WallTime) const override { return offset_; }

    void advance(std::chrono::duration<double> d) const;
    // Total time spent in sleep_for calls, in seconds.
    double slept() const;
    // Every sleep_for call's length in seconds, in order.
    std::vector<double> sleeps() const;

private:
    mutable std::mutex m_;
    mutable std::chrono::nanoseconds elapsed_{0};
    mutable double slept_ = 0;
    mutable std::vector<double> sleeps_;
    WallTime wall0_;
    MonoTime mono0_;
    long offset_;
};

// Installs a FakeClock as the process clock for the life of this object.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(std::shared_ptr<FakeClock> c = std::make_shared<FakeClock>());
    ~ScopedFakeClock();
    FakeClock& operator*() const { return *clock_; }
    FakeClock* operator->() const { return clock_.get(); }

private:
    std::shared_ptr<FakeClock> clock_;
};

}  // namespace vantoro::testing
