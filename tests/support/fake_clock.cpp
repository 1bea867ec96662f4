/*
 * Keeps one elapsed time that the wall and the monotonic reading both add to a fixed start of
 * their own, so they move together. Sleeping and advancing both add to it and return at once, but
 * only sleeping is entered in the totals a test can read back.
 */
#include "tests/support/fake_clock.h"

namespace vantoro::testing {

// Monotonic time starts at 1000 hours, so taking a shorter span off it still leaves a positive
// time.
FakeClock::FakeClock(WallTime wall, long utc_offset) : wall0_(wall), mono0_(MonoTime(std::chrono::hours(1000))), offset_(utc_offset) {}

Clock::WallTime FakeClock::wall_now() const {
    std::lock_guard<std::mutex> l(m_);
    return wall0_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

Clock::MonoTime FakeClock::mono_now() const {
    std::lock_guard<std::mutex> l(m_);
    return mono0_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_);
}

void FakeClock::sleep_for(std::chrono::duration<double> d) const {
    std::lock_guard<std::mutex> l(m_);
    elapsed_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d);
    slept_ += d.count();
    sleeps_.push_back(d.count());
}

void FakeClock::advance(std::chrono::duration<double> d) const {
    std::lock_guard<std::mutex> l(m_);
    elapsed_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

double FakeClock::slept() const {
    std::lock_guard<std::mutex> l(m_);
    return slept_;
}

std::vector<double> FakeClock::sleeps() const {
    std::lock_guard<std::mutex> l(m_);
    return sleeps_;
}

ScopedFakeClock::ScopedFakeClock(std::shared_ptr<FakeClock> c) : clock_(std::move(c)) { set_clock(clock_); }
ScopedFakeClock::~ScopedFakeClock() { set_clock(nullptr); }

}  // namespace vantoro::testing
