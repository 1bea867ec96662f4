#include "tests/support/video_child.h"

#include <gtest/gtest.h>

// Runs only as the child of a kill-matrix test.
TEST(PaidVideoChild, Run) {
    if (!vantoro::testing::run_video_child_if_asked()) GTEST_SKIP() << "only runs as a child process";
}
