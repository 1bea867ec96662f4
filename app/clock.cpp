/*
 * Holds the process clock and turns time points into local or UTC text. Local stamps take their
 * offset from the installed clock, so replacing it changes the zone along with the current time.
 * UTC text and epoch seconds depend on the given time point alone.
 */
#include "app/clock.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

namespace vantoro {

// Uses the process time zone as it applies at `t`, so summer and winter dates can give different
// offsets.
long Clock::utc_offset_seconds(WallTime t) const {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    return local.tm_gmtoff;
}

namespace {

class SystemClock final : public Clock {
public:
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::duration<double> d) const override {
        if (d.count() > 0) std::this_thread::sleep_for(d);
    }
};

std::mutex g_clock_mutex;
std::shared_ptr<const Clock> g_clock = std::make_shared<SystemClock>();

// Local calendar time of `t` as the process clock sees it (its UTC offset applied).
std::tm local_tm(Clock::WallTime t) {
    // Shifting the time first and splitting it as UTC yields local fields for whatever offset the
    // clock reports: 20:00 UTC with 28800 becomes 04:00 the next day.
    std::time_t tt = std::chrono::system_clock::to_time_t(t) + clock().utc_offset_seconds(t);
    std::tm local{};
    gmtime_r(&tt, &local);
    return local;
}

}  // namespace

const Clock& clock() {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // The installed clock lives until replaced; tests replace it only between runs.
    return *g_clock;
}

void set_clock(std::shared_ptr<const Clock> c) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // Null is swapped for a new system clock, so g_clock always points to a clock and clock() can
    // dereference it unchecked.
    g_clock = c ? std::move(c) : std::make_shared<SystemClock>();
}

namespace timestamps {

std::string local_format(Clock::WallTime t, const char* format) {
    std::tm tm = local_tm(t);
    char buf[128];
    // The buffer must also hold the terminator; a longer result makes strftime return 0, which
    // gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_iso(Clock::WallTime t) {
    long off = clock().utc_offset_seconds(t);
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before the split so that it appears once: -12600 gives 3 and 30,
    // written "-03:30".
    long a = std::labs(off);
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
    return local_format(t, "%Y-%m-%dT%H:%M:%S") + zone;
}

std::string local_iso_now() { return local_iso(clock().wall_now()); }

std::string local_format_now(const char* format) { return local_format(clock().wall_now(), format); }

std::string utc_iso(Clock::WallTime t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

double epoch_seconds(Clock::WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace timestamps
}  // namespace vantoro
