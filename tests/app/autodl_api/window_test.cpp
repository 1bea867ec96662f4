#include "app/autodl_api/window.h"
#include "app/autodl_api/lock.h"
#include "app/autodl_api/submission.h"
#include "app/http/errors.h"
#include "app/media/task_record.h"
#include "app/pipeline/reconcile_video_jobs.h"
#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/file.h>

#include <sys/wait.h>
#include <unistd.h>

namespace api = vantoro::autodl_api;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::testing::StubHostedWorkflows;
using vantoro::testing::StubReply;
using vantoro::testing::TempDir;

namespace {

struct WindowTest : ::testing::Test {
    vantoro::testing::ScopedFakeClock fake;
    StubHostedWorkflows stub;
    TempDir dir;
    vantoro::models::VideoConfig config;
    WindowTest() {
        config.base_url = stub.base_url();
        config.api_key = "tok";
    }
};

TEST_F(WindowTest, QueryStatusShapes) {
    struct Case { StubReply reply; std::string status, message, error; };
    const Case cases[] = {
        {StubReply::json({{"data", {{"status", "running"}, {"message", ""}, {"error", "排队"}}}}), "running", "排队", ""},
        {StubReply::json({{"data", nullptr}}), "", "", ""},
        // Empty by the values test (0, false, "", null) reads as no status and no message.
        {StubReply::json({{"data", {{"status", 0}, {"message", ""}, {"error", "配额不足"}}}}), "", "配额不足", ""},
        {StubReply::json({{"data", {{"status", false}, {"message", 0}, {"error", 0.0}}}}), "", "", ""},
        {StubReply::json({{"data", {{"status", nullptr}, {"message", false}, {"error", "超时"}}}}), "", "超时", ""},
        {StubReply::json({{"data", 0}}), "", "", ""},
        {StubReply::json({{"data", {{"status", 3}, {"message", "完成"}, {"error", "x"}}}}), "3", "完成", ""},
        {StubReply::json({{"data", {{"status", "success"}}}}), "success", "", ""},
        {StubReply::json({{"error", {{"code", 5}}}}), "", "", "AutoDL 查询失败：{\"code\": 5}"},
        {StubReply::json(Json::array({1})), "", "", "查询 AutoDL 任务失败：[1]"},
    };
    for (const Case& c : cases) {
        stub.script("task-1", {c.reply});
        std::string error;
        api::AutoDLTaskStatus s;
        try {
            s = api::query_status(config, " task-1 ");
        } catch (const api::AutoDLAPIError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.message, c.message);
    }
    EXPECT_EQ(stub.requests(StubHostedWorkflows::query_path("task-1")).at(0).header("Authorization"), "tok");
    stub.script("task-1", {StubReply::text("x", 404)});
    EXPECT_THROW(api::query_status(config, "task-1"), vantoro::http::HttpStatusError);
    for (const Json& empty : {Json(nullptr), Json("  "), Json("")})
        EXPECT_THROW(api::query_status(config, empty), api::AutoDLAPIError);
}

TEST_F(WindowTest, DownloadFinished) {
    const fs::path target = dir / "new" / "episode_001_c1.mp4";
    // The run's sidecar of the task, and a file at the clip's path it did not download.
    vantoro::storage::write_json(api::sidecar_path(target), Json{{"task_id", "task-1"}, {"last_status", "RUNNING"}});
    const std::string earlier = vantoro::testing::tiny_mp4() + "earlier";
    vantoro::testing::write_file(target, earlier);
    // Not finished: the status read, the file left alone.
    stub.script("task-1", {StubHostedWorkflows::status("RUNNING"), stub.success("task-1")});
    EXPECT_EQ(api::download_finished(config, "task-1", target), (Json{{"status", "RUNNING"}, {"path", ""}}));
    EXPECT_TRUE(vantoro::testing::read_file(target) == earlier);
    // Finished: fetched through a temporary sibling over the other file, the size recorded.
    const Json done = api::download_finished(config, "task-1", target);
    EXPECT_EQ(done["status"], "SUCCESS");
    EXPECT_EQ(done["size"], fs::file_size(target));
    EXPECT_TRUE(done.contains("read"));
    EXPECT_TRUE(vantoro::testing::read_file(target) == vantoro::testing::tiny_mp4());
    const Json side = vantoro::storage::read_json(api::sidecar_path(target));
    EXPECT_EQ(side.value("downloaded_size", Json()), fs::file_size(target));
    EXPECT_EQ(side.value("task_id", Json()), "task-1");
    // Already there: no request at all.
    const std::size_t before = stub.request_count();
    EXPECT_FALSE(api::download_finished(config, "task-1", target).contains("read"));
    EXPECT_EQ(stub.request_count(), before);
    // A run renders the clip: the window leaves it alone.
    {
        const auto held = api::_lock_clip(target);
        try {
            api::download_finished(config, "task-1", target);
            ADD_FAILURE();
        } catch (const api::AutoDLAPIError& e) {
            EXPECT_EQ(e.what(), api::CLIP_BUSY_MESSAGE);
        }
    }
    // Results passed in: no status read; no video among them fails.
    EXPECT_THROW(api::download_finished(config, "task-1", dir / "x.mp4", Json::array()), api::AutoDLAPIError);
    EXPECT_EQ(stub.request_count(), before);
    try {
        api::download_finished(config, " ", target);
        ADD_FAILURE();
    } catch (const api::AutoDLAPIError& e) {
        EXPECT_STREQ(e.what(), "缺少 AutoDL 任务编号，无法下载");
    }
}

// After a prompt change the earlier clip still lies at the clip's path while
// the new paid task runs: the clip record follows the new task, and the new
// clip is fetched once the task is done, by the window or by the next run.
TEST_F(WindowTest, NewTaskAfterAPromptChangeIsFetchedNotTheEarlierClip) {
    int task = 0;
    for (const std::string fetcher : {"window", "run"}) {
        SCOPED_TRACE(fetcher);
        const TempDir project;
        const fs::path target = project / "06_video_clips" / "episode_001_E01_C01.mp4";
        api::GenerateOptions options;
        const std::string first = "task-" + std::to_string(++task);
        EXPECT_EQ(api::generate(config, "v1", 5, target, Json::array(), std::nullopt, options)["task_id"], first);
        const std::string earlier = vantoro::testing::read_file(target);

        const std::string second = "task-" + std::to_string(++task);
        stub.script(second, {StubHostedWorkflows::status("RUNNING")});
        options.max_polls = 1;
        EXPECT_THROW(api::generate(config, "v2", 5, target, Json::array(), std::nullopt, options),
                     api::AutoDLAPIPending);
        vantoro::storage::write_json(project / "06_video_jobs.json",
                                     Json::array({{{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "waiting"},
                                                   {"provider", "autodl_api"}, {"task_id", second}}}));
        Json records = vantoro::pipeline::reconcile_video_jobs_from_disk(project.path());
        EXPECT_EQ(records[0]["status"], "waiting");
        EXPECT_EQ(records[0]["remote_status"], "RUNNING");
        EXPECT_EQ(records[0]["task_id"], second);
        EXPECT_EQ(api::download_finished(config, second, target), (Json{{"status", "RUNNING"}, {"path", ""}}));
        EXPECT_TRUE(vantoro::testing::read_file(target) == earlier);

        const std::string fresh = vantoro::testing::tiny_mp4() + std::string(64, 'n');
        stub.script(second, {stub.success(second)});
        stub.set_video(second, StubReply::text(fresh, 200, "video/mp4"));
        options.max_polls = 900;
        if (fetcher == "window") {
            EXPECT_EQ(api::download_finished(config, second, target)["status"], "SUCCESS");
        } else {
            EXPECT_EQ(api::generate(config, "v2", 5, target, Json::array(), std::nullopt, options)["task_id"], second);
        }
        EXPECT_TRUE(vantoro::testing::read_file(target) == fresh);
        records = vantoro::pipeline::reconcile_video_jobs_from_disk(project.path());
        EXPECT_EQ(records[0]["status"], "completed");
        EXPECT_EQ(records[0]["path"], target.string());
        // Whichever fetched it, the next run adopts it without a request.
        const std::size_t before = stub.request_count();
        EXPECT_EQ(api::generate(config, "v2", 5, target, Json::array(), std::nullopt, options)["task_id"], second);
        EXPECT_EQ(stub.request_count(), before);
        EXPECT_EQ(stub.creations(), task);
    }
}

// The run (this process) polls and downloads while a window (a second
// process) keeps noting queried statuses in the same sidecar, each note slowed
// between its read and its replace: the download's record survives.
TEST_F(WindowTest, WindowNotesInAnotherProcessKeepTheRunsDownloadRecord) {
    const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    const fs::path sidecar = api::sidecar_path(target);
    const fs::path stop = dir / "stop-the-window";
    fs::create_directories(target.parent_path());
    const pid_t window = ::fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        vantoro::storage::set_replace_function([](const fs::path& from, const fs::path& to) {
            ::usleep(20000);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        });
        while (!fs::exists(stop)) {
            api::record_queried_status(sidecar, "success");
            ::usleep(1000);
        }
        ::_exit(0);
    }
    StubReply running = StubHostedWorkflows::status("RUNNING");
    running.delay = std::chrono::milliseconds(30);
    stub.script("task-1", {running, running, running, running, running, running, stub.success("task-1")});
    api::GenerateOptions options;
    Json result;
    try {
        result = api::generate(config, "P", 5, target, Json::array(), std::nullopt, options);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // The window notes again once the run has let go of the clip.
    bool noted = false;
    for (int i = 0; i < 500 && !noted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        try {
            const Json side = vantoro::storage::read_json(sidecar);
            noted = side.value("last_polled_at", "").find("+00:00") == std::string::npos;
        } catch (const std::exception&) {
        }
    }
    vantoro::testing::write_file(stop, "");
    int status = 0;
    ::waitpid(window, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result["task_id"], "task-1");
    EXPECT_TRUE(noted);
    const Json side = vantoro::storage::read_json(sidecar);
    EXPECT_EQ(side.value("downloaded_size", Json()), fs::file_size(target));
    EXPECT_EQ(side.value("task_id", Json()), "task-1");
    EXPECT_EQ(side.value("last_status", Json()), "SUCCESS");
}

// Failed tries of an exclusive lock that would have had to wait: a run meeting a hold of its clip.
std::atomic<int> g_exclusive_waits{0};
int counting_flock(int fd, int operation) {
    const int result = ::flock(fd, operation);
    if (result != 0 && (operation & LOCK_EX) != 0 && (operation & LOCK_NB) != 0 && errno == EWOULDBLOCK) ++g_exclusive_waits;
    return result;
}

// A window notes a queried status of a clip (it holds the clip while it rewrites the task
// record) just as a run starts on that clip: the run waits for the note and goes on; a clip
// that another run holds is refused.
TEST_F(WindowTest, ARunWaitsForAWindowsNoteAndRefusesTheClipOnlyToAnotherRun) {
    const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    const fs::path sidecar = api::sidecar_path(target);
    fs::create_directories(target.parent_path());
    vantoro::storage::write_json(sidecar, Json{{"task_id", "earlier"}, {"last_status", "RUNNING"}});
    stub.script("task-1", {stub.success("task-1")});

    // The note stops inside its write until it is let go.
    std::atomic<bool> in_note{false}, let_go{false};
    const auto previous_replace = vantoro::storage::set_replace_function([&](const fs::path& from, const fs::path& to) {
        if (to == sidecar && !let_go) {
            in_note = true;
            while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    });
    const auto wait_for = [](const std::atomic<bool>& flag) {
        for (int i = 0; i < 20000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return flag.load();
    };
    bool noted = false;
    std::thread note([&] { noted = api::record_queried_status(sidecar, "running"); });
    EXPECT_TRUE(wait_for(in_note));

    g_exclusive_waits = 0;
    const auto previous_flock = vantoro::storage::set_flock_function(&counting_flock);
    Json result;
    std::string refusal;
    std::thread run([&] {
        try {
            result = api::generate(config, "P", 5, target, Json::array(), std::nullopt, api::GenerateOptions{});
        } catch (const std::exception& e) {
            refusal = e.what();
        }
    });
    // The run has met the note's hold before the note ends.
    for (int i = 0; i < 20000 && g_exclusive_waits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(g_exclusive_waits.load(), 0);
    let_go = true;
    note.join();
    run.join();
    vantoro::storage::set_flock_function(previous_flock);
    vantoro::storage::set_replace_function(previous_replace);
    EXPECT_TRUE(noted);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(result.is_object() ? result.value("task_id", Json()) : result, "task-1");
    EXPECT_EQ(vantoro::storage::read_json(sidecar).value("task_id", Json()), "task-1");

    // A clip that another run holds is refused at once, and nothing is asked of the service.
    const std::size_t requests = stub.request_count();
    {
        const auto other_run = api::_lock_clip(target);
        try {
            api::generate(config, "P2", 5, target, Json::array(), std::nullopt, api::GenerateOptions{});
            ADD_FAILURE() << "a clip another run holds was not refused";
        } catch (const api::AutoDLAPIError& e) {
            EXPECT_EQ(std::string(e.what()), api::CLIP_BUSY_MESSAGE);
        }
    }
    EXPECT_EQ(stub.request_count(), requests);
}

TEST(HostedSidecars, ClipLockHoldsTheWindowNoteAndTheFinishedRecordsChanges) {
    vantoro::testing::ScopedFakeClock fake;
    TempDir dir;
    const fs::path target = dir / "c.mp4";
    const fs::path sidecar = api::sidecar_path(target);
    vantoro::testing::write_file(target, vantoro::testing::tiny_mp4());
    const Json finished{{"task_id", "t"}, {"downloaded_size", fs::file_size(target)}, {"last_status", "SUCCESS"}};
    vantoro::storage::write_json(sidecar, finished);
    {
        const auto held = api::_lock_clip(target);
        EXPECT_FALSE(api::record_queried_status(sidecar, "RUNNING"));
        vantoro::media::remove_finished_records(target);
        vantoro::media::note_clip_rewrite(target, vantoro::media::METASO_RECORD_SUFFIX, 999);
        EXPECT_EQ(vantoro::storage::read_json(sidecar), finished);
    }
    EXPECT_TRUE(api::record_queried_status(sidecar, "SUCCESS"));
    vantoro::media::remove_finished_records(target);
    EXPECT_FALSE(fs::exists(sidecar));
    EXPECT_TRUE(fs::exists(target));
}

TEST(HostedSidecars, TargetFromSidecar) {
    struct Case { const char* sidecar; const char* clip; };
    const Case cases[] = {
        {"/p/06_video_clips/episode_001_c2.autodl_api_task.json", "/p/06_video_clips/episode_001_c2.mp4"},
        {"/p/a.AUTODL_API_TASK.json", "/p/a.AUTODL_API_TASK.mp4"},
        {"b.task.json", "b.task.mp4"},
        {"c", "c.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(api::target_from_sidecar(c.sidecar), fs::path(c.clip)) << c.sidecar;
}

TEST(HostedSidecars, WindowNoteKeepsOtherKeys) {
    vantoro::testing::ScopedFakeClock fake;
    TempDir dir;
    const fs::path sidecar = dir / "c.autodl_api_task.json";
    vantoro::storage::write_json(sidecar, Json{{"fingerprint", "f"}, {"task_id", "t"}, {"last_status", "RUNNING"},
                                               {"poll_count", 3}, {"mine", true}});
    EXPECT_TRUE(api::record_queried_status(sidecar, "success"));
    const Json after = vantoro::storage::read_json(sidecar);
    EXPECT_EQ(after["last_status"], "SUCCESS");
    EXPECT_EQ(after["last_polled_at"], "2025-03-01T14:05:09+08:00");
    EXPECT_EQ(after["mine"], true);
    EXPECT_EQ(after["poll_count"], 3);
    vantoro::testing::write_file(sidecar, "{broken");
    EXPECT_FALSE(api::record_queried_status(sidecar, "RUNNING"));
    EXPECT_EQ(vantoro::testing::read_file(sidecar), "{broken");
}

}  // namespace
