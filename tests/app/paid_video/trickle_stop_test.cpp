// A clip's status read or download whose answer trickles (a byte each half second, every
// byte in time for the wait for data) ends soon after the clip's stop, in every paid mode:
// the stop reaches every exchange made for the clip, the paid task's record stays for the
// next run, and the stop's message names it.
#include "app/generation/video.h"
#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/stub_hosted_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

StubReply trickle(bool video) {
    StubReply r;
    r.content_type = video ? "video/mp4" : "application/json";
    for (int i = 0; i < 240; ++i) r.chunks.emplace_back(500ms, video ? "\x00" : " ");
    return r;
}

// Runs the clip's dispatcher on a thread of its own, stops it once the service saw more than
// `asked` requests on `path` (the trickled exchange began), and hands back how it ended.
void stop_once_asked(PaidMode& mode, const fs::path& target, const std::string& path, std::size_t asked,
                     DispatcherOutcome& outcome) {
    std::atomic<bool> stop{false};
    auto call = std::async(std::launch::async, [&] {
        return call_dispatcher(mode.config(), target, [&stop] { return stop.load(); });
    });
    for (int i = 0; i < 3000 && mode.server().requests(path).size() <= asked; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(mode.server().requests(path).size(), asked);
    stop = true;
    // A watchdog, not a measure: a stop that did not end the exchange fails here.
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    outcome = call.get();
}

TEST(TrickleStop, AStopEndsATrickledStatusReadOrDownloadAndNamesTheKeptRecord) {
    ScopedFakeClock fake;
    for (auto& mode : every_paid_mode()) {
        for (const bool at_download : {false, true}) {
            SCOPED_TRACE(std::string(mode->name()) + (at_download ? ": the download" : ": a status read"));
            const FreshClip clip;
            const int bought = mode->creations();
            // A paid clip whose file is gone: the next call asks its task again, free.
            ASSERT_EQ(call_dispatcher(mode->config(), clip.target).kind, "ok");
            fs::remove(clip.target);
            const std::string task = mode->task(mode->creations());
            const std::string path = at_download ? mode->video_path(task) : mode->query_path(task);
            const std::size_t asked = mode->server().requests(path).size();
            mode->server().queue(path, trickle(at_download));

            // The stop comes once the trickled exchange began.
            DispatcherOutcome outcome;
            ASSERT_NO_FATAL_FAILURE(stop_once_asked(*mode, clip.target, path, asked, outcome));

            EXPECT_NE(outcome.kind, "ok");
            EXPECT_TRUE(holds(outcome.message, "停止")) << outcome.kind << ": " << outcome.message;
            const fs::path record = mode->record(clip.target);
            EXPECT_TRUE(fs::exists(record)) << outcome.message;
            EXPECT_TRUE(holds(outcome.message, record.filename().string())) << outcome.message;
            EXPECT_FALSE(fs::exists(clip.target));
            EXPECT_EQ(mode->creations(), bought + 1);
        }
    }
}

// RunningHub is told to cancel a task whose status read the stop ended, as at any stop
// between its reads, though the clip's stop ends every other exchange.
TEST(TrickleStop, AStopDuringATrickledStatusReadStillCancelsTheRunningHubTask) {
    ScopedFakeClock fake;
    for (auto& mode : every_paid_mode()) {
        if (std::string(mode->name()) != "runninghub") continue;
        const FreshClip clip;
        const std::string path = mode->query_path(mode->task(mode->creations() + 1));
        mode->server().queue(path, trickle(false));
        DispatcherOutcome outcome;
        ASSERT_NO_FATAL_FAILURE(stop_once_asked(*mode, clip.target, path, 0, outcome));
        EXPECT_TRUE(holds(outcome.message, "停止")) << outcome.message;
        EXPECT_TRUE(holds(outcome.message, mode->record(clip.target).filename().string())) << outcome.message;
        EXPECT_EQ(mode->server().requests("/task/openapi/cancel").size(), 1u);
        EXPECT_TRUE(fs::exists(mode->record(clip.target)));
        EXPECT_EQ(mode->creations(), 1);
    }
}

// Zealman reads its workflow's configuration before it submits: a read that trickles ends at
// the clip's stop too, and nothing is bought or left to block the clip.
TEST(TrickleStop, AStopEndsZealmansTrickledWorkflowRead) {
    ScopedFakeClock fake;
    for (auto& mode : every_paid_mode()) {
        if (std::string(mode->name()) != "zealman") continue;
        const FreshClip clip;
        const std::string path = StubPanelClips::config_path(mode->config().workflow_id);
        mode->server().queue(path, trickle(false));
        DispatcherOutcome outcome;
        ASSERT_NO_FATAL_FAILURE(stop_once_asked(*mode, clip.target, path, 0, outcome));
        EXPECT_NE(outcome.kind, "ok");
        EXPECT_TRUE(holds(outcome.message, "用户停止了当前任务")) << outcome.message;
        EXPECT_EQ(mode->creations(), 0);
        EXPECT_TRUE(mode->server().requests(mode->create_path()).empty());
        EXPECT_FALSE(fs::exists(*mode->marker(clip.target)));
    }
}

}  // namespace
}  // namespace vantoro::testing
