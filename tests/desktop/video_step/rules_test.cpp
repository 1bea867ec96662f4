// The rules of the step-7 page: the status header, the wait chip's texts on a fake clock,
// when an automatic sweep is due, how a status result lands in a clip record, and where a
// finished clip is downloaded to.
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/run/remote_refresh.h"
#include "tests/desktop/video_step/helpers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"

#include <QFrame>
#include <cstdlib>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

using main_window::MainWindow;

// Runs tables of cases against the window's methods and the free functions behind them, mostly
// without a service. The header, chip and sweep tests fill the window's state first and then call
// one method, since that method reads the state as it stands. Timed rules store
// monotonic_seconds() as the start and advance the fake clock before the call, so the elapsed time
// is exact. The record and path rules work on plain JSON and temporary folders.
TEST(VideoStepHeader, FirstMatchingRuleWrites) {
    struct Case {
        const char* name;
        int films;
        const char* state;
        const char* statuses;  // one letter per clip: c completed, r running, f failed, p pending, x stopped
        const char* message;
        // Puts the pilot's waiting text into the stage. That text selects the gate title even
        // though the row's clips are unfinished.
        bool gate;
        const char* title;
        const char* description;
        // Decides between two headers for ten finished clips without a film: the local provider
        // gives the preview text, while "ark" gives the text about clips not yet joined.
        const char* provider = "local_motion_comic";
    } cases[] = {
        {"empty queue, no job", 0, "completed", "", "", false, "视频成片", "点击下方成片卡片即可播放。"},
        {"empty queue with message", 0, "completed", "", "已停止", false, "视频成片", "已停止"},
        {"pilot gate wins over unsettled clips", 0, "awaiting_video", "cr", "", true, "待确认生成视频",
         "前 2 集剧本、图片与分镜已就绪；请调整角色图片与语音，确认后生成视频。"},
        {"running job", 0, "running", "cccrrrrrrr", "", false, "视频片段生成中",
         "已完成 3/10 个片段；全部完成后自动拼接成集，可直接播放。"},
        {"all done, one film", 1, "completed", "cccccccccc", "", false, "成片已就绪",
         "10 个片段已生成完毕，1 集成片已拼接完成，可在下方播放。"},
        // Local voiced clips make previews, never films: the page says where they are.
        {"local clips done, run waiting for a video service", 0, "awaiting_video", "cccccccccc", "本轮完成 10/10 个片段",
         false, "本地预览已就绪",
         "本机已合成 10 个配音片段，各集预览在项目文件夹的 07_motion_previews/ 中，可用播放器打开；成片列表只收录视频服务生成的成片。"},
        {"paid clips done, no film, nothing running", 0, "failed", "cccccccccc", "", false, "片段已全部生成",
         "10 个片段已生成完毕，尚未拼接成集（原因见运行状态）；再次生成视频会拼接成集，已完成的片段直接复用。", "ark"},
        {"nine done, one failed", 1, "completed", "cccccccccf", "", false, "视频成片", "点击下方成片卡片即可播放。"},
        // No clip is made when nothing runs: the page says how the run ended, not "生成中".
        {"run ended waiting for a video key", 0, "awaiting_video", "ppppp", "剧本与分镜已完成，共 5 个片段待生成视频", false,
         "视频成片", "剧本与分镜已完成，共 5 个片段待生成视频"},
        {"failed run, clips left", 0, "failed", "ccpp", "视频生成失败：余额不足", false, "视频成片", "视频生成失败：余额不足"},
        {"one clip stopped by the user", 0, "cancelled", "cccx", "", false, "视频成片", "点击下方成片卡片即可播放。"},
    };
    for (const auto& c : cases) {
        StepProject project(c.films, c.state);
        Json records = Json::array();
        int n = 0;
        // Makes one record per letter, numbered from 1, so "ccpp" gives clips 1 and 2 completed, 3
        // and 4 pending. A letter without its own branch becomes "failed".
        for (const char* s = c.statuses; *s; ++s) {
            const char* status = *s == 'c'   ? "completed"
                                 : *s == 'r' ? "running"
                                 : *s == 'p' ? "pending"
                                 : *s == 'x' ? "cancelled"
                                             : "failed";
            Json record = hosted_clip(project.folder, 1, ++n, status);
            record["provider"] = c.provider;
            records.push_back(record);
        }
        project.set_records(records);
        // Set after the records and before the page is built, because building the page is what
        // writes the title and description.
        auto& state = project.window->state;
        state["step"] = 7;
        state["status_state"] = c.state;
        state["message"] = c.message;
        state["generation_mode"] = "sample";
        state["stage"] = c.gate ? "样片待确认生成视频" : "";
        project.page.reset(project.window->_video_step_center());
        EXPECT_EQ(project.window->center_title->text(), QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(project.window->center_description->text(), QString::fromUtf8(c.description)) << c.name;
        // Saves a picture of the local preview page when the variable names a folder; without it
        // the test only compares texts.
        if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && std::string(c.title) == "本地预览已就绪") {
            project.page->resize(900, 640);
            project.page->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/step7-local-previews.png"));
        }
        // The run's state alone decides this, not the clips: the gate row has a running clip in an
        // awaiting_video run, and both timer and chip stay off.
        const bool waiting = std::string(c.state) == "running";
        EXPECT_EQ(project.window->remote_timer->isActive(), waiting) << c.name;
        EXPECT_EQ(project.window->wait_chip->isHidden(), !waiting) << c.name;
    }
}

// The longest submission counts, not the sum: 30 and 90 with 35 s on the page give 125 s, shown as
// 2分05秒. From 60 s on the text uses minutes with two-digit seconds. 12.9 and 0.9 show 12 rather
// than 13, so fractions are not carried across the addition.
TEST(VideoWaitChip, TimeUsedIsLongestSubmissionPlusPageTime) {
    ScopedFakeClock fake;
    struct Case {
        std::vector<Json> elapsed;
        double page_seconds;
        const char* text;
    } cases[] = {
        {{30, 90}, 35, "本段已用 2分05秒"}, {{20}, 5, "本段已用 25 秒"}, {{60}, 0, "本段已用 1分00秒"},
        {{12.9}, 0.9, "本段已用 12 秒"},     {{Json(), 0}, 7, "本段已用 7 秒"},
    };
    StepProject project;
    project.window->state["step"] = 6;
    project.page.reset(project.window->_running_center());
    // The tick does nothing while the chip is hidden, as the end of this test shows, so it has to
    // be visible before the first case.
    project.window->wait_chip->show();
    for (const auto& c : cases) {
        Json records = Json::array();
        int n = 0;
        for (const Json& e : c.elapsed) {
            ++n;
            Json record = hosted_clip(project.folder, 2, n, "waiting", "t" + std::to_string(n));
            // A null entry leaves the field out, so the last row checks that a record without
            // elapsed_seconds counts as no time: 0 + 7 gives 7.
            if (!e.is_null()) record["elapsed_seconds"] = e;
            records.push_back(record);
        }
        project.window->state["tasks"] = records;
        // The start is taken before the clock moves, which makes the page time exactly
        // page_seconds. Taken afterwards, it would be zero in each case.
        project.window->_remote_wait_started = main_window::monotonic_seconds();
        fake->advance(std::chrono::duration<double>(c.page_seconds));
        project.window->_tick_remote_wait();
        EXPECT_EQ(project.window->wait_seconds->text(), QString::fromUtf8(c.text));
        // arg() fills both %1 marks with the number of clips. None of the waiting records counts
        // as done, so two clips read 0/2 in both places.
        EXPECT_EQ(project.window->wait_label->text(), QStringLiteral("第2集 · 0/%1 段已完成（全部 0/%1 段）").arg(n));
    }
    // The dot alternates tick by tick; a hidden chip changes nothing and keeps the phase.
    const QString first = project.window->wait_dot->text();
    project.window->_tick_remote_wait();
    EXPECT_NE(project.window->wait_dot->text(), first);
    // Read after the tick that flipped the dot, so the comparison below covers only the tick made
    // while the chip is hidden.
    const int phase = project.window->_activity_tick;
    project.window->wait_chip->hide();
    project.window->_tick_remote_wait();
    EXPECT_EQ(project.window->_activity_tick, phase);
}

// A sweep needs a key, a clip of this service with a task id, no other sweep running and at least
// 15 s since the last start. Each refused row breaks one of these and meets the rest, so a failure
// points at a single rule.
TEST(AutoRefresh, DueRules) {
    ScopedFakeClock fake;
    // Has no script; the row that starts a sweep relies on the stub's own answer, which arrives as
    // SUCCESS.
    StubHostedWorkflows service;
    struct Case {
        const char* name;
        const char* key;
        double since_last;    // seconds since the last sweep started
        const char* task_id;  // of the one detached clip
        const char* provider;
        bool running;
        bool starts;
    } cases[] = {
        {"14.9 s after the last sweep", "k", 14.9, "task-1", "autodl_api", false, false},
        {"15.0 s after the last sweep", "k", 15.0, "task-1", "autodl_api", false, true},
        {"no key", nullptr, 100, "task-1", "autodl_api", false, false},
        {"no task id", "k", 100, "", "autodl_api", false, false},
        {"another service's clip", "k", 100, "task-1", "seedance", false, false},
        {"a sweep still running", "k", 100, "task-1", "autodl_api", true, false},
    };
    for (const auto& c : cases) {
        ScopedAutoDLKey key(c.key);
        StepProject project;
        project.use_service(service.base_url());
        Json record = hosted_clip(project.folder, 3, 5, "waiting", c.task_id);
        record["provider"] = c.provider;
        project.set_records(Json::array({record}));
        MainWindow& w = *project.window;
        // The stamp is set to the present and the clock then moved, so exactly since_last seconds
        // lie between the last sweep and the call.
        w._last_auto_remote_refresh = main_window::monotonic_seconds();
        fake->advance(std::chrono::duration<double>(c.since_last));
        const double before = w._last_auto_remote_refresh;
        // Stands in for a sweep in progress without starting a worker.
        w._auto_refresh_running->store(c.running);
        // The record is handed over directly instead of through _detached_remote_running(), so the
        // method itself has to refuse the wrong provider and the empty task id.
        w._maybe_auto_refresh_detached({record});
        // A sweep that starts writes a new stamp, and a refused one leaves it alone, so a changed
        // stamp is the sign of a start.
        EXPECT_EQ(w._last_auto_remote_refresh != before, c.starts) << c.name;
        if (c.starts) {
            // The worker has to finish inside this case, before its window and key go out of
            // scope.
            ASSERT_TRUE(wait_until([&] { return !w._auto_refresh_running->load(); })) << c.name;
            // The pair reaches the handler as texts; the quiet result is applied and the key removed.
            ASSERT_TRUE(wait_until([&] { return project.records()[0].value("remote_status", "") == "SUCCESS"; }));
            EXPECT_FALSE(w._auto_refresh_keys->contains("3", "E03_C05"));
            EXPECT_TRUE(project.toasts().isEmpty());
        }
        // In the row that set the flag by hand no worker will clear it, so it is cleared here
        // before the window is destroyed.
        w._auto_refresh_running->store(false);
    }
}

// The remote word is upper-cased before it is stored, so "queued" becomes QUEUED, and it turns a
// failed record back to waiting. SUCCESS completes the record only when the video is really there;
// otherwise the record becomes "ready" and keeps its old path.
TEST(StatusResult, MapsOntoTheRecord) {
    TempDir dir;
    // A clip task t9 downloaded: its sidecar records the size, the file starts like a video.
    const std::string video = vantoro::testing::tiny_mp4() + std::string(2048, 'v');
    const fs::path existing = dir.write("clip.mp4", video);
    // The sidecar ties the file to task t9. A record with t9 at this path is completed, while one
    // with t10 at the same path only becomes ready, although the file exists.
    dir.write("clip.autodl_api_task.json", Json{{"task_id", "t9"}, {"downloaded_size", video.size()}}.dump());
    // The second path is never created. It serves as a download that left no file, and as an old
    // record path that a real download replaces.
    const std::string there = existing.string(), gone = (dir / "gone.mp4").string();
    struct Case {
        const char* name;
        Json record;
        Json result;
        Json expected;  // the fields that must read so afterwards
    } cases[] = {
        {"running stays running", {{"status", "running"}}, {{"status", "RUNNING"}},
         {{"status", "running"}, {"remote_status", "RUNNING"}, {"message", "AutoDL 远端状态：RUNNING；任务已提交服务器并正在执行"}}},
        {"failed and queued waits", {{"status", "failed"}}, {{"status", "queued"}}, {{"status", "waiting"}, {"remote_status", "QUEUED"}}},
        {"downloaded", {{"status", "waiting"}, {"path", gone}}, {{"status", "SUCCESS"}, {"downloaded_path", there}},
         {{"status", "completed"}, {"path", there}, {"message", "远端视频已下载到本地"}}},
        {"automatic success with the task's clip there",
         {{"status", "waiting"}, {"path", there}, {"message", "m"}, {"task_id", "t9"}}, {{"status", "SUCCESS"}},
         {{"status", "completed"}, {"message", "m"}}},
        // An earlier task's clip at the same path is not this task's: fetched on「刷新」.
        {"automatic success with an earlier clip there", {{"status", "waiting"}, {"path", there}, {"task_id", "t10"}},
         {{"status", "SUCCESS"}},
         {{"status", "ready"}, {"message", "AutoDL 远端已完成，点「刷新」重新下载，不会重复提交"}, {"path", there}}},
        {"downloaded path missing beats the record's file", {{"status", "waiting"}, {"path", there}},
         {{"status", "SUCCESS"}, {"downloaded_path", gone}},
         {{"status", "ready"}, {"message", "AutoDL 远端已完成，点「刷新」重新下载，不会重复提交"}, {"path", there}}},
        {"failed without message", {{"status", "waiting"}}, {{"status", "FAILED"}},
         {{"status", "failed"}, {"error", "AutoDL 任务失败"}}},
        {"failed with message", {{"status", "waiting"}}, {{"status", "FAILED"}, {"message", "显存不足"}},
         {{"status", "failed"}, {"error", "显存不足"}}},
        {"other word", {{"status", "cancelled"}}, {{"status", "CANCELLED"}},
         {{"status", "cancelled"}, {"remote_status", "CANCELLED"}, {"message", "AutoDL 远端状态：CANCELLED"}}},
        {"empty word", {{"status", "waiting"}}, Json::object(),
         {{"status", "waiting"}, {"remote_status", ""}, {"message", "AutoDL 远端状态：未知"}}},
    };
    // Taken by non-const reference because apply_remote_status() changes the record in place.
    for (auto& c : cases) {
        main_window::apply_remote_status(c.record, c.result);
        // Compares only the fields listed in expected; a listed field that the record lacks reads
        // as null and fails the case.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(c.record.value(it.key(), Json()), it.value()) << c.name << " " << it.key();
    }
}

// The record's path is used only if it lies in the clip folder under this clip's name. Otherwise
// the first sidecar gives the name, with .autodl_api_task.json replaced by .mp4, and with no
// sidecar there is no target.
TEST(DownloadTarget, StaysInTheClipFolderUnderTheClipsOwnName) {
    TempDir dir;
    const fs::path project = dir.path();
    const fs::path clips = project / "06_video_clips";
    const fs::path own = clips / "episode_003_E03_C05.mp4";
    const fs::path wide = clips / "episode_003_E03_C05_16x9.mp4";
    write_bytes(own, 10);
    write_bytes(wide, 10);
    write_bytes(project / "elsewhere.mp4", 10);
    const fs::path side_a = clips / "episode_003_E03_C05.autodl_api_task.json";
    const fs::path side_b = clips / "episode_003_E03_C05_v2.autodl_api_task.json";
    write_bytes(side_a, 2);
    write_bytes(side_b, 2);
    // Shares the start of the clip's name but belongs to E03_C055 and ends in .bak, so a loose
    // prefix or substring match would wrongly list it.
    write_bytes(clips / "episode_003_E03_C055.mp4.autodl_api_task.json.bak", 2);

    const auto sidecars = main_window::clip_sidecars(project, 3, "E03_C05");
    // The order matters as well as the content: the plain name comes before _v2, and a target
    // taken from the sidecars depends on which one is first.
    ASSERT_EQ(sidecars, (std::vector<fs::path>{side_a, side_b}));
    // Files starting with E03_C0 do exist here, so the empty result shows that the id is not used
    // as a pattern. The next line checks the same for an id with path parts.
    EXPECT_TRUE(main_window::clip_sidecars(project, 3, "E03_C0*").empty());
    EXPECT_TRUE(main_window::clip_sidecars(project, 3, "../E03_C05").empty());

    struct Case {
        const char* name;
        std::string record_path;
        std::vector<fs::path> sidecars;
        // Empty when neither the record's path nor a sidecar gives an acceptable name.
        std::optional<fs::path> target;
    } cases[] = {
        {"own existing file", own.string(), sidecars, own},
        {"wide form", wide.string(), sidecars, wide},
        {"outside the clip folder", (project / "elsewhere.mp4").string(), sidecars, clips / "episode_003_E03_C05.mp4"},
        {"escaping with ..", (clips / ".." / "elsewhere.mp4").string(), {}, std::nullopt},
        {"another clip's name", (clips / "episode_003_E03_C06.mp4").string(), {}, std::nullopt},
        {"missing own file, sidecar wins", (clips / "episode_003_E03_C05_x.mp4").string(), {side_b},
         clips / "episode_003_E03_C05_v2.mp4"},
        {"missing own file, no sidecar", (clips / "episode_003_E03_C05.mp4.tmp").string(), {}, std::nullopt},
        {"no path, no sidecar", "", {}, std::nullopt},
    };
    // The record's path comes first when it is acceptable: the wide file is kept although two
    // sidecars are passed. With the path outside the folder, the same list yields
    // episode_003_E03_C05.mp4 from its first entry.
    for (const auto& c : cases)
        EXPECT_EQ(main_window::clip_download_target(project, 3, "E03_C05", c.record_path, c.sidecars), c.target) << c.name;
    // With the file gone and no sidecar, the clip's exact name is still accepted, so a deleted
    // video can be fetched to the same place again. The _x name in the table, also missing, gave
    // way to the sidecar.
    fs::remove(own);
    EXPECT_EQ(main_window::clip_download_target(project, 3, "E03_C05", own.string(), {}), own);  // missing, still ours
}

// The configuration comes from a static call, so the key and address must already be set by the
// two lines before it and not by a window. The field keeps the full key for requests, while the
// text form may not contain even its first word.
TEST(StatusConfig, TextFormMasksTheToken) {
    ScopedAutoDLKey key("secret-token-123");
    StepProject project;
    project.use_service("http://127.0.0.1:9");
    const auto cfg = MainWindow::_autodl_status_config();
    EXPECT_EQ(cfg.api_key, "secret-token-123");
    EXPECT_EQ(cfg.base_url, "http://127.0.0.1:9");
    EXPECT_EQ(cfg.to_string().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vantoro::testing
