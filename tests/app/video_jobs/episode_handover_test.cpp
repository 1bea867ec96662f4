/*
 * Checks that EpisodeHandover passes an episode's clip records to the assembling function once,
 * however often it is asked. Each episode is mapped to indexes into the job list: compose_if_ready
 * hands over complete episodes, hand_over_rest those still left, and wait lets the assembling
 * finish and rethrows its error.
 */
#include "app/video_jobs/episode_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantoro::video_jobs {
namespace {

Json rec(const char* status, const char* path) { return Json{{"status", status}, {"path", path}}; }

TEST(EpisodeHandover, TwoWorkersFinishingAnEpisodeHandItOverOnce) {
    for (int round = 0; round < 50; ++round) {
        Json done = Json::array({rec("completed", "a"), rec("pending", ""), rec("pending", "")});
        std::mutex progress;
        std::atomic<int> assembled{0};
        std::size_t clip_count = 0;
        {
            EpisodeHandover handover({{1, {0, 1, 2}}}, [&](long long, const Json& records) {
                ++assembled;
                clip_count = records.size();
            });
            auto worker = [&](std::size_t index) {
                // Storing the result and asking happen under one lock, so whichever worker comes
                // second sees all three clips completed.
                std::lock_guard lock(progress);
                done[index] = rec("completed", "x");
                handover.compose_if_ready(1, done);
            };
            std::thread one(worker, 1), two(worker, 2);
            one.join();
            two.join();
            handover.compose_if_ready(1, done);
            handover.hand_over_rest(done);
            handover.wait();
        }
        // Read after wait, when no assembling is running any more; clip_count is a plain variable
        // and relies on that.
        ASSERT_EQ(assembled.load(), 1);
        ASSERT_EQ(clip_count, 3u);
    }
}

TEST(EpisodeHandover, IncompleteEpisodesWaitForTheEndAndFailuresComeBack) {
    Json done = Json::array({rec("completed", "a"), rec("failed", ""), rec("completed", ""), rec("completed", "d")});
    std::vector<long long> order;
    EpisodeHandover handover({{3, {0, 1}}, {1, {2}}, {2, {3}}}, [&](long long episode, const Json&) {
        order.push_back(episode);
        if (episode == 1) throw std::runtime_error("第1集不完整");
    });
    for (int i = 0; i < 3; ++i) {
        handover.compose_if_ready(3, done);  // one failed clip
        handover.compose_if_ready(1, done);  // completed without a path
    }
    handover.compose_if_ready(2, done);
    EXPECT_FALSE(handover.handed_over(3));
    EXPECT_FALSE(handover.handed_over(1));
    handover.hand_over_rest(done);
    EXPECT_THROW(
        {
            try {
                handover.wait();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "第1集不完整");
                throw;
            }
        },
        std::runtime_error);
    // Episode 2 was complete and went first; the rest follow in the order given to the
    // constructor, 3 before 1. The failure of episode 1 reaches the caller through wait.
    EXPECT_EQ(order, (std::vector<long long>{2, 3, 1}));
}

}  // namespace
}  // namespace vantoro::video_jobs
