#include "app/autodl_api/window.h"
#include "app/http/errors.h"
#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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
    // Not finished: the status read, no file.
    stub.script("task-1", {StubHostedWorkflows::status("RUNNING"), stub.success("task-1")});
    EXPECT_EQ(api::download_finished(config, "task-1", target), (Json{{"status", "RUNNING"}, {"path", ""}}));
    // Finished: fetched through a temporary sibling.
    const Json done = api::download_finished(config, "task-1", target);
    EXPECT_EQ(done["status"], "SUCCESS");
    EXPECT_EQ(done["size"], fs::file_size(target));
    EXPECT_TRUE(done.contains("read"));
    // Already there: no request at all.
    const std::size_t before = stub.request_count();
    EXPECT_FALSE(api::download_finished(config, "task-1", target).contains("read"));
    EXPECT_EQ(stub.request_count(), before);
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
