/*
 * Checks the local and UTC text of one fixed instant, with a scoped fake clock installed before
 * any stamp is read so the machine's time and zone play no part.
 */
#include "app/clock.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

using vantoro::Clock;
namespace timestamps = vantoro::timestamps;
using vantoro::testing::FakeClock;
using vantoro::testing::ScopedFakeClock;

TEST(Clock, LocalStampsFollowTheClocksOffset) {
    // 2025-03-01 06:05:09 UTC
    auto fake = std::make_shared<FakeClock>(Clock::WallTime(std::chrono::seconds(1740809109)), 8 * 3600);
    ScopedFakeClock scoped(fake);
    EXPECT_EQ(timestamps::local_iso_now(), "2025-03-01T14:05:09+08:00");
    EXPECT_EQ(timestamps::local_format_now("%Y%m%d_%H%M%S"), "20250301_140509");
    EXPECT_EQ(timestamps::utc_iso(vantoro::clock().wall_now()), "2025-03-01T06:05:09Z");
    // Sleeping moves the fake's time: 14:05:09 plus 1.5 s is 14:05:10.5, and the format drops the
    // half second.
    fake->sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(timestamps::local_format_now("%Y-%m-%d %H:%M:%S"), "2025-03-01 14:05:10");
    EXPECT_DOUBLE_EQ(fake->slept(), 1.5);
}

TEST(Clock, NegativeOffsetsKeepTheirSign) {
    // The offset is -19800 s, which takes 06:05:09 back to 00:35:09.
    auto fake = std::make_shared<FakeClock>(Clock::WallTime(std::chrono::seconds(1740809109)), -(5 * 3600 + 1800));
    ScopedFakeClock scoped(fake);
    EXPECT_EQ(timestamps::local_iso_now(), "2025-03-01T00:35:09-05:30");
}
