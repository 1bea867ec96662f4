// A finished hosted task whose result address serves something that is no video (a web
// page from a proxy or a login wall): the window's refresh keeps no such file and never
// marks the clip completed, neither by its own download nor by a file at the clip's path;
// the same task gives the clip once the address serves a video.
#include "app/autodl_api/reads.h"
#include "app/pipeline/reconcile_video_jobs.h"
#include "app/storage.h"
#include "desktop/main_window/run/remote_refresh.h"
#include "tests/desktop/video_step/helpers.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace vantoro::testing {
namespace {

std::string login_page() {
    std::string page = "<!DOCTYPE html><html><body>请先登录";
    page.resize(4096, ' ');
    return page;
}

TEST(NotVideoRefresh, AWebPageAtTheResultAddressCompletesNothingUntilAVideoComes) {
    ScopedAutoDLKey key("token-for-tests");
    StubHostedWorkflows service;
    service.script("task-7", {service.success("task-7")});
    service.set_video("task-7", StubReply::text(login_page(), 200, "text/html"));
    StepProject project;
    project.use_service(service.base_url());
    const Json record = hosted_clip(project.folder, 3, 5, "waiting", "task-7");
    project.set_records(Json::array({record}));
    const fs::path sidecar = sidecar_of(record);
    storage::write_json(sidecar, Json{{"task_id", "task-7"}, {"last_status", "RUNNING"}});
    const fs::path clip(record["path"].get<std::string>());
    const auto refresh = [&] {
        QPushButton button(QStringLiteral("刷新"));
        project.window->_refresh_clip_status("3", "E03_C05", &button);
        return wait_until([&] { return button.isEnabled(); });
    };

    ASSERT_TRUE(refresh());
    const QStringList toasts = project.toasts();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts[0].startsWith(QStringLiteral("刷新失败：AutoDL 返回的内容不是视频文件"))) << toasts[0].toStdString();
    EXPECT_NE(project.records()[0]["status"], "completed");
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_FALSE(storage::read_json(sidecar).contains("downloaded_size"));
    // The reconcile of the clip list does not complete it either.
    EXPECT_NE(pipeline::reconcile_video_jobs_from_disk(project.folder)[0]["status"], "completed");

    service.set_video("task-7", StubReply::text(tiny_mp4(), 200, "video/mp4"));
    ASSERT_TRUE(refresh());
    EXPECT_EQ(project.records()[0]["status"], "completed");
    EXPECT_EQ(read_file(clip), tiny_mp4());
    EXPECT_TRUE(service.requests(service.create_path()).empty());  // never submits
}

// A success result over a file that is no video: the clip stays to be fetched again.
TEST(NotVideoRefresh, AFileThatIsNoVideoNeverCompletesTheClip) {
    TempDir dir;
    const std::string page = login_page();
    const fs::path there = dir.write("clip.mp4", page);
    // A download of the page recorded by an earlier version as this task's clip.
    dir.write("clip.autodl_api_task.json", Json{{"task_id", "t9"}, {"downloaded_size", page.size()}}.dump());
    struct Case {
        const char* name;
        Json record;
        Json result;
        std::string message;
    } cases[] = {
        {"downloaded", {{"status", "waiting"}}, {{"status", "SUCCESS"}, {"downloaded_path", there.string()}},
         autodl_api::not_video_message("AutoDL")},
        {"recorded as this task's clip", {{"status", "waiting"}, {"path", there.string()}, {"task_id", "t9"}},
         {{"status", "SUCCESS"}}, "AutoDL 远端已完成，点「刷新」重新下载，不会重复提交"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        main_window::apply_remote_status(c.record, c.result);
        EXPECT_EQ(c.record["status"], "ready");
        EXPECT_EQ(c.record["message"], c.message);
    }
}

}  // namespace
}  // namespace vantoro::testing
