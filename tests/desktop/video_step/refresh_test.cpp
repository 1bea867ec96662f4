// Status refresh against a stand-in of the hosted workflow service on 127.0.0.1: one clip by
// hand (status, sidecar note, download, toasts), the automatic sweep, and a window that
// closes while its query is out.
#include "app/storage.h"
#include "desktop/main_window/run/remote_refresh.h"
#include "tests/desktop/video_step/helpers.h"
#include "tests/support/stub_hosted_services.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

// Sends one clip's refresh, or a sweep over several, to a scripted stub service and then checks
// the saved records, the sidecar, the toasts and the files on disk. Replies are scripted, and the
// project pointed at the service's base URL, before the refresh call. Results come back through
// the event loop, so the tests wait on the button, the running flag or the record before they read
// anything. The last test lets its reply arrive once the window is gone.
struct ManualCase {
    const char* name;
    // A function rather than a ready reply, because the success reply is built from the service
    // object and each case makes its own inside the loop.
    std::function<StubReply(const StubHostedWorkflows&)> reply;
    const char* status;       // the record's status afterwards
    const char* remote;       // its remote_status ("" : unchanged, absent)
    const char* toast;        // start of the toast
    const char* last_status;  // the sidecar's last_status afterwards
    // Whether a file exists at the record's path afterwards; only the success row expects one.
    bool downloaded;
};

// Each row starts from a cancelled record whose sidecar says QUEUED. A row that expects
// "cancelled", no remote status and QUEUED therefore means a failed query changed neither the
// record nor the note.
TEST(ManualRefresh, AsksDownloadsAndReports) {
    const ManualCase cases[] = {
        {"running", [](const auto&) { return StubHostedWorkflows::status("RUNNING"); }, "waiting", "RUNNING",
         "E03_C05 远端状态：RUNNING", "RUNNING", false},
        {"success with results", [](const auto& s) { return s.success("task-7"); }, "completed", "SUCCESS",
         "E03_C05 远端状态：SUCCESS", "SUCCESS", true},
        {"failed", [](const auto&) { return StubReply::json({{"data", {{"status", "FAILED"}, {"message", "显存不足"}}}}); },
         "failed", "FAILED", "E03_C05 远端状态：FAILED", "FAILED", false},
        // A service that echoes the key as the status: masked before the window upper-cases it.
        {"status echoing the key", [](const auto&) { return StubHostedWorkflows::status("token-for-tests"); },
         "cancelled", "***", "E03_C05 远端状态：***", "***", false},
        {"error body", [](const auto&) { return StubReply::json({{"error", "任务不存在"}}); }, "cancelled", "",
         "刷新失败：AutoDL 查询失败：任务不存在", "QUEUED", false},
        {"http 500", [](const auto&) { return StubReply::text("boom", 500); }, "cancelled", "",
         "刷新失败：查询 AutoDL 任务失败：", "QUEUED", false},
    };
    // The same text that the echoing row sends back as its status, so that row shows the key
    // replaced by *** in the record, the toast and the sidecar.
    ScopedAutoDLKey key("token-for-tests");
    for (const auto& c : cases) {
        StubHostedWorkflows service;
        service.script("task-7", {c.reply(service)});
        StepProject project;
        project.use_service(service.base_url());
        const Json record = hosted_clip(project.folder, 3, 5, "cancelled", "task-7");
        // The clip under test is second in the list, so a refresh that wrote to the first record
        // instead of looking up E03_C05 would fail below.
        project.set_records(Json::array({hosted_clip(project.folder, 3, 4, "completed"), record}));
        const fs::path sidecar = sidecar_of(record);
        // The workflow field is there to be kept: the refresh may move last_status but must not
        // drop the rest of the note.
        storage::write_json(sidecar, Json{{"task_id", "task-7"}, {"workflow", "w"}, {"last_status", "QUEUED"}});
        QPushButton button(QStringLiteral("刷新"));

        project.window->_refresh_clip_status("3", "E03_C05", &button);
        // Checked before the event loop runs, so the button has to change inside the call itself;
        // this blocks a second click while the query is out.
        EXPECT_EQ(button.text(), QStringLiteral("查询中"));
        EXPECT_FALSE(button.isEnabled());
        // The enabled button is the sign that the result was handled. Toast, record and sidecar
        // are read straight after it, so they must be finished by then.
        ASSERT_TRUE(wait_until([&] { return button.isEnabled(); })) << c.name;
        EXPECT_EQ(button.text(), QStringLiteral("刷新"));

        const QStringList toasts = project.toasts();
        ASSERT_EQ(toasts.size(), 1) << c.name;
        // Only the start is compared, since the HTTP 500 text goes on with detail that the table
        // does not fix.
        EXPECT_TRUE(toasts[0].startsWith(QString::fromUtf8(c.toast))) << c.name << " " << toasts[0].toStdString();
        const Json after = project.records()[1];
        EXPECT_EQ(after["status"], c.status) << c.name;
        if (*c.remote) {
            EXPECT_EQ(after["remote_status"], c.remote) << c.name;
        } else {
            EXPECT_FALSE(after.contains("remote_status")) << c.name;
        }
        // The window's own task list has to follow the saved change, or the page would show the
        // old status.
        EXPECT_EQ(project.window->state_tasks(), project.records()) << c.name;
        const Json note = storage::read_json(sidecar);
        EXPECT_EQ(note["last_status"], c.last_status) << c.name;
        EXPECT_EQ(note["workflow"], "w") << c.name;
        EXPECT_EQ(note["task_id"], "task-7") << c.name;
        const fs::path clip(record["path"].get<std::string>());
        EXPECT_EQ(fs::exists(clip), c.downloaded) << c.name;
        if (c.downloaded) {
            EXPECT_EQ(after["path"], clip.string());
        }
        EXPECT_TRUE(service.requests(service.create_path()).empty());  // never submits
    }
}

// Without a task id there is nothing to ask for, and a clip missing from the list gets the same
// toast. The button is still enabled with no waiting, and no key is needed.
TEST(ManualRefresh, RecordWithoutTaskIdAsksNothing) {
    StubHostedWorkflows service;
    StepProject project;
    project.use_service(service.base_url());
    project.set_records(Json::array({hosted_clip(project.folder, 3, 5, "waiting")}));
    QPushButton button(QStringLiteral("刷新"));
    project.window->_refresh_clip_status("3", "E03_C05", &button);
    project.window->_refresh_clip_status("3", "E03_C09", &button);  // gone from the list
    EXPECT_EQ(project.toasts(), QStringList({"该片段没有任务编号，无法查询远端状态", "该片段没有任务编号，无法查询远端状态"}));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(service.request_count(), 0u);
}

// All three clips are cancelled but carry a task id, which is enough to count as detached.
TEST(AutoRefresh, SweepQueriesEveryDetachedClipInOrderAndStaysQuiet) {
    ScopedAutoDLKey key("token-for-tests");
    StubHostedWorkflows service;
    // task-1 has no script and gets the stub's own answer, which ends as "ready" below. The 500
    // for task-2 must not keep the sweep from reaching task-3.
    service.script("task-2", {StubReply::text("down", 500)});
    service.script("task-3", {StubHostedWorkflows::status("RUNNING")});
    StepProject project;
    project.use_service(service.base_url());
    Json records = Json::array();
    for (int n = 1; n <= 3; ++n) records.push_back(hosted_clip(project.folder, 3, n, "cancelled", "task-" + std::to_string(n)));
    project.set_records(records);
    auto& w = *project.window;
    const auto detached = w._detached_remote_running();
    ASSERT_EQ(detached.size(), 3u);
    w._maybe_auto_refresh_detached(detached);
    ASSERT_TRUE(wait_until([&] { return !w._auto_refresh_running->load(); }));
    // A second wait, because the cleared flag does not by itself show that the last result has
    // reached the record.
    ASSERT_TRUE(wait_until([&] { return project.records()[2].value("remote_status", "") == "RUNNING"; }));
    const auto asked = service.requests();
    ASSERT_EQ(asked.size(), 3u);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(asked[n].path, StubHostedWorkflows::query_path("task-" + std::to_string(n + 1)));
    const Json after = project.records();
    EXPECT_EQ(after[0]["status"], "ready");  // finished remotely, not on disk yet
    EXPECT_FALSE(after[1].contains("remote_status"));
    EXPECT_EQ(after[2]["status"], "waiting");
    EXPECT_TRUE(project.toasts().isEmpty());
    // A key left behind would mark its clip as still being refreshed, so the failed query has to
    // remove its key too.
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(w._auto_refresh_keys->contains("3", QStringLiteral("E03_C0%1").arg(n)));
    // Unlike the refresh by button, the sweep fetches no video, even for the clip that finished
    // remotely.
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(project.folder / "06_video_clips" / ("episode_003_E03_C0" + std::to_string(n) + ".mp4")));
}

TEST(ManualRefresh, ResultAfterTheWindowClosedIsDropped) {
    ScopedAutoDLKey key("token-for-tests");
    StubHostedWorkflows service;
    StubReply slow = StubHostedWorkflows::status("RUNNING");
    // Long enough for the window to close and be destroyed between the request and its reply.
    slow.delay = std::chrono::milliseconds(400);
    service.script("task-7", {slow});
    StepProject project;
    project.use_service(service.base_url());
    project.set_records(Json::array({hosted_clip(project.folder, 3, 5, "cancelled", "task-7")}));
    project.window->_refresh_clip_status("3", "E03_C05");
    // Closing earlier could end the test before any query was out, and it would then prove
    // nothing.
    ASSERT_TRUE(wait_until([&] { return service.request_count() == 1; }));
    project.window->close();
    project.window.reset();
    bool served = false;
    // The event loop runs for 900 ms, well past the 400 ms delay, so a late result has the chance
    // to do harm before the record is checked.
    QTimer::singleShot(900, [&] { served = true; });
    ASSERT_TRUE(wait_until([&] { return served; }));
    EXPECT_FALSE(project.records()[0].contains("remote_status"));
}

}  // namespace
}  // namespace vantoro::testing
