// The one clock of the program: wall time and monotonic time, replaceable in
// tests, and the local time-stamp forms that project files use.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vantoro {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using MonoTime = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual WallTime wall_now() const = 0;
    virtual MonoTime mono_now() const = 0;
    // Blocks for `d` (a fake clock advances itself instead).
    virtual void sleep_for(std::chrono::duration<double> d) const = 0;
    // UTC offset in seconds of the local zone at `t`.
    virtual long utc_offset_seconds(WallTime t) const;
};

// The clock every module reads. Starts as the system clock.
const Clock& clock();

// Installs `c` as the process clock (tests); nullptr restores the system clock.
void set_clock(std::shared_ptr<const Clock> c);

namespace timestamps {
// Local time, ISO 8601 to the second with a "+08:00"-style offset.
std::string local_iso(Clock::WallTime t);
std::string local_iso_now();
// Local time formatted with strftime `format` ("%Y-%m-%d %H:%M:%S", "%Y%m%d_%H%M%S").
std::string local_format(Clock::WallTime t, const char* format);
std::string local_format_now(const char* format);
// UTC with "Z": 2025-03-01T06:05:09Z.
std::string utc_iso(Clock::WallTime t);
// Seconds since the epoch as a real number (wall clock).
double epoch_seconds(Clock::WallTime t);
}  // namespace timestamps

}  // namespace vantoro
