/*
 * Covers what the main window does with the records of generated clips, and how the video catalog
 * turns files on disk into rows and a percentage. The queue tests write 06_video_jobs.json and
 * stop markers into a project folder, let a window read or change them, and compare the window's
 * state, its labels and the stored file. Stops are carried by two things that must agree in the
 * end: a marker per clip and the status in the record. The catalog tests need no window and call
 * the video_catalog functions on a temporary folder.
 */
#include "app/json.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/stop_signals.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/video_catalog.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/clip_writes.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::ScopedProgramRoot;
using testing::write_file;
namespace fs = std::filesystem;
namespace vc = video_catalog;

// The cases fix which status wins when the two disagree. A local "ready" or "completed" beats any
// remote value given here, while a local "cancelled" gives way to a remote "running". Remote
// values are recognised in upper and lower case. A null or empty record reads as pending, and an
// unknown status is shown with its raw name.
TEST(ClipStatusText, LocalAndRemoteStatusesDecideInOrderInChinese) {
    const std::pair<Json, const char*> cases[] = {
        {Json::object(), "待生成"},
        {Json(nullptr), "待生成"},
        {{{"status", "pending"}}, "待生成"},
        {{{"status", "ready"}, {"remote_status", "RUNNING"}}, "远端完成"},
        {{{"status", "completed"}, {"remote_status", "FAILED"}}, "已完成"},
        {{{"status", "completed"}, {"without_picture", true}}, "已完成（无参考图）"},
        {{{"status", "waiting"}, {"remote_status", "queued"}}, "远端排队中"},
        {{{"status", "running"}, {"remote_status", "RUNNING"}}, "远端生成中"},
        {{{"status", "running"}}, "生成中"},
        {{{"status", "cancelled"}, {"remote_status", "running"}, {"local_stopped", true}}, "远端执行中"},
        {{{"status", "cancelled"}}, "已停止"},
        {{{"status", "pending"}, {"remote_status", "SUCCESS"}}, "远端完成"},
        {{{"status", "waiting"}}, "等待中"},
        {{{"status", "failed"}}, "失败"},
        {{{"status", "stopping"}}, "停止中"},
        {{{"status", "submitting"}}, "提交中"},
        {{{"status", "skipped"}}, "已跳过"},
        {{{"status", "odd_state"}}, "其他状态（odd_state）"},
    };
    for (const auto& [record, text] : cases) EXPECT_EQ(clip_status_text(record), QString::fromUtf8(text)) << record.dump();
}

TEST(ClipQueue, DetachedClipsAndUnfinishedWorkFollowTheStatusSets) {
    ScopedProgramRoot root;
    MainWindow window(QString(), true);
    // Stopped locally while the remote side goes on: one of the two kinds of clip that count as
    // detached.
    const Json detached_cancelled = {{"task_id", "t1"}, {"status", "cancelled"}, {"remote_status", "running"}, {"local_stopped", true}};
    // Has no task id yet, but its submission is under way, so it counts as detached too.
    const Json pending_submission = {{"submission_pending", true}, {"status", "waiting"}};
    const Json succeeded = {{"task_id", "t2"}, {"status", "pending"}, {"remote_status", "SUCCESS"}};
    // A remote "RUNNING" is not enough by itself: with the local status "failed" the clip is left
    // out.
    const Json failed_but_running = {{"task_id", "t3"}, {"status", "failed"}, {"remote_status", "RUNNING"}};
    // The bare 7 is not a record; the window must step over it instead of failing on it.
    window.state["tasks"] = Json::array({detached_cancelled, pending_submission, succeeded, failed_but_running, 7});
    window.state["status_state"] = "cancelled";
    const auto detached = window._detached_remote_running();
    ASSERT_EQ(detached.size(), 2u);
    EXPECT_EQ(detached[0], detached_cancelled);
    EXPECT_EQ(detached[1], pending_submission);
    EXPECT_TRUE(window._video_step_jobs_active());

    // The same tasks now give an empty list, since a stop in progress suppresses it. The next case
    // does the same with an active job id.
    window.state["status_state"] = "stopping";
    EXPECT_TRUE(window._detached_remote_running().empty());
    window.state["status_state"] = "idle";
    window.active_job_id = QStringLiteral("job");
    EXPECT_TRUE(window._detached_remote_running().empty());
    window.active_job_id.clear();

    // These three statuses count as finished, so even a window that is "stopping" has no active
    // clip work. Adding one clip that is itself "stopping" changes the answer.
    window.state["tasks"] = Json::array({{{"status", "completed"}}, {{"status", "ready"}}, {{"status", "failed"}}});
    window.state["status_state"] = "stopping";
    EXPECT_FALSE(window._video_step_jobs_active());
    window.state["tasks"].push_back({{"status", "stopping"}});
    EXPECT_TRUE(window._video_step_jobs_active());

    window.state["status_state"] = "awaiting_video";
    // The gate needs the sample mode as well as the waiting status and the stage; switching the
    // mode to "full" alone closes it.
    window.state["generation_mode"] = "sample";
    window.state["stage"] = "样片视频待确认";
    EXPECT_TRUE(window._at_video_gate());
    window.state["generation_mode"] = "full";
    EXPECT_FALSE(window._at_video_gate());
}

TEST(ClipQueue, RefreshFinishesStopsNoJobIsLeftToCarryOutAndCountsClips) {
    ScopedProgramRoot root;
    const fs::path folder = root.projects() / "p";
    write_file(folder / "config.json", "{}");
    // Five clips for five outcomes: a stop with a marker, a stop without one, a locally made clip,
    // a generated clip and a failed one.
    const Json records = Json::array({
        {{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "stopping"}, {"task_id", "t1"}, {"remote_status", "RUNNING"}},
        {{"episode", 1}, {"clip_id", "E01_C02"}, {"status", "stopping"}},
        {{"episode", 1}, {"clip_id", "E01_C03"}, {"status", "completed"}, {"provider", "local_motion_comic"}},
        {{"episode", 1}, {"clip_id", "E01_C04"}, {"status", "completed"}},
        {{"episode", 1}, {"clip_id", "E01_C05"}, {"status", "failed"}},
    });
    write_file(folder / "06_video_jobs.json", records.dump());
    // Only the first clip gets a marker, which is what separates it from the second, equally
    // "stopping" one.
    ASSERT_TRUE(pipeline::request_clip_stop(folder, 1, "E01_C01"));

    MainWindow window(QString::fromStdString(folder.string()));
    // These labels stand in for the window's own. They are declared after the window and so are
    // destroyed before it, which is why the pointers are set to null at the end.
    QLabel real, failed, status;
    window.real_clips_label = &real;
    window.failed_tasks_label = &failed;
    window.run_status_label = &status;
    window._refresh_video_tasks_from_disk();
    EXPECT_EQ(window.state["tasks"][0]["status"], "cancelled");
    EXPECT_EQ(window.state["tasks"][0]["local_stopped"], true);
    EXPECT_EQ(window.state["tasks"][1]["status"], "stopping");  // no stop file: left alone
    // Settling the record also removes the marker, so that it does not linger and stop a later
    // attempt at the same clip.
    EXPECT_FALSE(pipeline::is_clip_stop_requested(folder, 1, "E01_C01"));
    window._refresh_task_stats();
    // Two clips are completed, but the one from local_motion_comic is not counted as real, which
    // leaves 1. The object name changes with the count: "good" here, "muted" once there are no
    // clips.
    EXPECT_EQ(real.text(), QStringLiteral("1"));
    EXPECT_EQ(real.objectName(), QStringLiteral("good"));
    EXPECT_EQ(failed.text(), QStringLiteral("1"));
    EXPECT_EQ(failed.objectName(), QStringLiteral("bad"));
    EXPECT_EQ(status.text(), QStringLiteral("失败 · 视频片段失败"));

    // A file that is not a list leaves the copy as it was.
    write_file(folder / "06_video_jobs.json", R"({"x": 1})");
    window._refresh_video_tasks_from_disk();
    // All five records survive, so a malformed file cannot empty the queue on screen.
    EXPECT_EQ(window.state["tasks"].size(), 5u);
    window.state["tasks"] = Json::array();
    window._refresh_task_stats();
    EXPECT_EQ(real.objectName(), QStringLiteral("muted"));
    window.real_clips_label = nullptr;
    window.failed_tasks_label = nullptr;
    window.run_status_label = nullptr;
}

TEST(ClipQueue, StoppingOneClipSettlesItsRecordAndRow) {
    ScopedProgramRoot root;
    const fs::path folder = root.projects() / "p";
    write_file(folder / "config.json", "{}");
    // The first record stores its episode as the string "3" while the stop is requested with the
    // number 3; both must be taken as the same episode.
    write_file(folder / "06_video_jobs.json",
               Json::array({{{"episode", "3"}, {"clip_id", "E03_C07"}, {"status", "running"}, {"task_id", "t"}, {"remote_status", "RUNNING"}},
                            {{"episode", 3}, {"clip_id", "E03_C08"}, {"status", "pending"}},
                            {{"episode", 3}, {"clip_id", "E03_C09"}, {"status", "completed"}}})
                   .dump());
    MainWindow window(QString::fromStdString(folder.string()));
    QTableWidget table(3, 2);
    // Only column 1, the status cell, gets items. The table takes ownership of them.
    for (int r = 0; r < 3; ++r) table.setItem(r, 1, new QTableWidgetItem(QStringLiteral("x")));
    // One stop request with the texts expected on the button and in the status cell, and the
    // status expected in the file.
    struct Case {
        std::string clip;
        int row;
        const char* button;
        const char* cell;
        const char* record_status;
    };
    // The first clip is still running remotely, so its cell says so although the button reads as
    // stopped. The third was already completed: its record is kept, and button and cell stay at
    // "停止中".
    const Case cases[] = {
        {"E03_C07", 0, "已停止", "远端执行中", "cancelled"},
        {"E03_C08", 1, "已停止", "已停止", "cancelled"},
        {"E03_C09", 2, "停止中", "停止中", "completed"},
    };
    for (const Case& c : cases) {
        QPushButton button(QStringLiteral("停止"));
        window._stop_one_clip(Json(3), QString::fromStdString(c.clip), &button, &table, c.row);
        // Written by the clip-list writer thread; the row follows when it is.
        ASSERT_TRUE(testing::clip_writes_landed(folder));
        EXPECT_EQ(button.text(), QString::fromUtf8(c.button)) << c.clip;
        EXPECT_FALSE(button.isEnabled());
        EXPECT_EQ(table.item(c.row, 1)->text(), QString::fromUtf8(c.cell)) << c.clip;
        // The marker is set for all three clips, the completed one included.
        EXPECT_TRUE(pipeline::is_clip_stop_requested(folder, 3, c.clip));
        const Json stored = json::parse(testing::read_file(folder / "06_video_jobs.json"));
        EXPECT_EQ(stored[c.row]["status"], c.record_status) << c.clip;
    }
    const QLabel* toast = window.centralWidget()->findChild<QLabel*>(QStringLiteral("saveToast"));
    ASSERT_NE(toast, nullptr);
    // The text stops before the last digit because the three clips share that much of the name, so
    // the check does not depend on which one the toast shows.
    EXPECT_TRUE(toast->text().startsWith(QStringLiteral("正在停止第3集 E03_C0")));

    // Without a project folder nothing is written.
    MainWindow blank(QString(), true);
    blank._stop_one_clip(Json(3), QStringLiteral("E03_C07"));
    EXPECT_FALSE(fs::exists(root / "clip_stops"));
}

// A stop that was never written to the list (the program ended while another program held
// it) leaves its clip's record unfinished beside the stop marker: the next read of the list,
// a window opening on the project, settles it as the stop would have. While a run holds the
// project the run stops the clip itself, and the read leaves it; a record the stop already
// settled, and a finished one, keep their state.
TEST(ClipQueue, AStopMarkerSettlesItsUnfinishedClipAtTheNextRead) {
    ScopedProgramRoot root;
    const fs::path folder = root.projects() / "p";
    write_file(folder / "config.json", "{}");
    // A clip before and after the read: its stored status, whether a stop marker lies beside it,
    // and the status it must end with.
    struct Row {
        const char* clip;
        const char* status;
        bool marker;
        const char* settled;
    };
    const Row rows[] = {
        {"E01_C01", "running", true, "cancelled"},    {"E01_C02", "waiting", true, "cancelled"},
        {"E01_C03", "pending", true, "cancelled"},    {"E01_C04", "running", false, "running"},
        {"E01_C05", "completed", true, "completed"}, {"E01_C06", "cancelled", true, "cancelled"},
    };
    Json records = Json::array();
    for (const Row& r : rows) {
        records.push_back({{"episode", 1}, {"clip_id", r.clip}, {"status", r.status}});
        if (r.marker) {
            ASSERT_TRUE(pipeline::request_clip_stop(folder, 1, r.clip));
        }
    }
    write_file(folder / "06_video_jobs.json", records.dump());
    const auto stored = [&] { return json::parse(testing::read_file(folder / "06_video_jobs.json")); };
    {
        // The lock lives in this block only. Its release at the closing brace is what lets the
        // second window settle the same records.
        const auto run = pipeline::RunLock::try_acquire(folder);
        ASSERT_TRUE(run);
        MainWindow window(QString::fromStdString(folder.string()));
        // With the project locked, opening a window leaves both the list and the markers
        // untouched.
        EXPECT_EQ(stored(), records);
        for (const Row& r : rows) EXPECT_EQ(pipeline::is_clip_stop_requested(folder, 1, r.clip), r.marker) << r.clip;
    }
    MainWindow window(QString::fromStdString(folder.string()));
    const Json now = stored();
    ASSERT_EQ(now.size(), std::size(rows));
    ASSERT_EQ(window.state_tasks().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(now[i]["status"], r.settled) << r.clip;
        // The window's own copy must match the file, so the settled status is not merely written
        // to disk.
        EXPECT_EQ(window.state_tasks()[i]["status"], r.settled) << r.clip;
        // A marker is used up only by the clip it settles. E01_C01 goes from "running" to
        // "cancelled" and loses its marker; E01_C05 stays "completed" and E01_C06 "cancelled", and
        // both keep theirs.
        const bool settled_here = std::string(r.status) != r.settled;
        EXPECT_EQ(pipeline::is_clip_stop_requested(folder, 1, r.clip), r.marker && !settled_here) << r.clip;
    }
}

class CatalogTest : public ::testing::Test {
protected:
    // Has to stay above p, whose initialiser reads the path from it; members are initialised in
    // the order of declaration.
    testing::TempDir dir;
    fs::path p = dir.path();
    void media(const std::string& relative, const std::string& bytes = "video") { write_file(p / relative, bytes); }
};

TEST_F(CatalogTest, EpisodesComeFromTheActivePilotUntilItIsApproved) {
    for (int n : {1, 2, 5}) media("07_final_episodes/episode_00" + std::to_string(n) + ".mp4");
    // Neither this name nor episode_1.mp4 below may be listed: the first has a number that is not
    // accepted, the second lacks the three digits.
    media("07_final_episodes/episode_201.mp4");
    media("07_final_episodes/episode_1.mp4");
    auto rows = vc::episode_videos(p);
    ASSERT_EQ(rows.size(), 3u);
    // The cover path is derived from the video's name and is given even though no thumbnail has
    // been written.
    EXPECT_EQ(rows[2], (vc::EpisodeVideoRow{5, p / "07_final_episodes/episode_005.mp4",
                                            p / "07_final_episodes/thumbnails/episode_005.jpg", "成片"}));
    media("pilot_a/episode_002.mp4");
    media("pilot_b/episode_001.mp4");
    // An empty pilot folder and a plain file named like one must not be picked. The later of the
    // two pilots with a video, pilot_b, supplies the only row, and the finished episodes are
    // hidden meanwhile.
    fs::create_directories(p / "pilot_c");
    media("pilot_d", "file");
    rows = vc::episode_videos(p);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (vc::EpisodeVideoRow{1, p / "pilot_b/episode_001.mp4", p / "pilot_b/thumbnails/episode_001.jpg",
                                            "样片·待审"}));
    // Approval alone brings the three finished episodes back; the pilot folders are still there.
    write_file(p / "config.json", R"({"pilot_approved": true})");
    EXPECT_EQ(vc::episode_videos(p).size(), 3u);
}

TEST_F(CatalogTest, ClipsAreCompletedRecordsWithFilesOrderedByEpisode) {
    // A clip file outside the project folder is never listed.
    testing::TempDir outside;
    write_file(outside / "x.mp4", "video");
    media("06_video_clips/a.mp4");
    media("06_video_clips/b.mp4");
    media("06_video_clips/empty.mp4", "");
    // The first three records are listed: a bare name is looked up in 06_video_clips, an absolute
    // path is accepted inside the project, and a relative one starts at the project folder. The
    // others drop out for an unreadable episode, a failed status, an empty file, or a path leading
    // outside, directly or through "..".
    write_file(p / "06_video_jobs.json", Json::array({
        {{"episode", 3}, {"status", "completed"}, {"path", "a.mp4"}},
        {{"episode", "1"}, {"status", "completed"}, {"path", (p / "06_video_clips/b.mp4").string()}},
        {{"episode", 3}, {"status", "completed"}, {"path", "06_video_clips/b.mp4"}},
        {{"episode", "E02"}, {"status", "completed"}, {"path", "a.mp4"}},
        {{"episode", 2}, {"status", "failed"}, {"path", "a.mp4"}},
        {{"episode", 2}, {"status", "completed"}, {"path", "empty.mp4"}},
        {{"episode", 2}, {"status", "completed"}, {"path", (outside.path() / "x.mp4").string()}},
        {{"episode", 2}, {"status", "completed"}, {"path", "../" + outside.path().filename().string() + "/x.mp4"}},
    }).dump());
    const auto rows = vc::clip_videos(p);
    ASSERT_EQ(rows.size(), 3u);
    // Episode "1" comes first although it is second in the file, so text episodes are sorted by
    // their number.
    EXPECT_EQ(rows[0].episode, 1);
    EXPECT_EQ(rows[1].video, p / "06_video_clips/a.mp4");
    EXPECT_EQ(rows[2].video, p / "06_video_clips/b.mp4");
    EXPECT_EQ(rows[1].cover, p / "06_video_clips/thumbnails/a.jpg");
    EXPECT_EQ(vc::_as_int(Json("7")), 7);
    // Fractions are cut off, not rounded, and text without a number gives 0.
    EXPECT_EQ(vc::_as_int(Json(3.9)), 3);
    EXPECT_EQ(vc::_as_int(Json("x")), 0);
}

TEST_F(CatalogTest, ProgressCountsRealFiles) {
    // No episodes and no files must give plain zeros, with no division by the episode count.
    EXPECT_EQ(vc::video_progress(p, 0, 10), (vc::VideoProgress{0.0, 0, 0}));
    media("07_final_episodes/episode_001.mp4");
    media("07_final_episodes/episode_002.mp4");
    Json records = Json::array();
    for (int c = 1; c <= 3; ++c) {
        const std::string file = (p / ("06_video_clips/E03_C0" + std::to_string(c) + ".mp4")).string();
        write_file(file, "v");
        records.push_back({{"episode", 3}, {"clip_id", "E03_C0" + std::to_string(c)}, {"status", "completed"}, {"path", file}});
    }
    write_file(p / "06_video_jobs.json", records.dump());
    // 60 clips over 10 episodes make 6 per episode. The two finished episodes count 6 each and
    // episode 3 adds its 3 clips: 15 / 60 = 25 %.
    EXPECT_EQ(vc::video_progress(p, 10, 60), (vc::VideoProgress{25.0, 3, 2}));

    // The same clip in a pilot folder and in the queue counts once; an id with a suffix is its own key.
    media("pilot_x/clips/E03_C01.mp4");
    // Episode 15 lies beyond the 10 planned ones, so this clip raises the clip count but adds
    // nothing to the percentage.
    media("pilot_x/clips/E15_C01.mp4");
    const std::string v2 = (p / "06_video_clips/v2.mp4").string();
    write_file(v2, "v");
    records.push_back({{"episode", 3}, {"clip_id", "E03_C01_v2"}, {"status", "completed"}, {"path", v2}});
    // A local_motion_comic clip is not counted as a generated one: episode 4 adds nothing to the 5
    // clips or the 26.7 %.
    records.push_back({{"episode", 4}, {"clip_id", "E04_C01"}, {"status", "completed"}, {"path", v2}, {"provider", "local_motion_comic"}});
    write_file(p / "06_video_jobs.json", records.dump());
    const auto progress = vc::video_progress(p, 10, 60);
    EXPECT_EQ(progress.clips, 5);     // 3 + E03_C01_v2 + pilot E15_C01
    EXPECT_EQ(progress.percent, 26.7);  // (6 + 6 + 4) / 60, rounded
    EXPECT_EQ(progress.episodes, 2);

    // Without planned clips: done jobs over jobs in range, then playable episodes.
    EXPECT_EQ(vc::video_progress(p, 10, 0).percent, 100.0);
    fs::remove(p / "06_video_jobs.json");
    // With the job list gone, the two playable episodes are set against the 3 planned: 2 / 3 =
    // 66.7 %.
    EXPECT_EQ(vc::video_progress(p, 3, 0).percent, 66.7);
    // One unit of 16 planned clips is 6.25 %, which rounds to the even tenth.
    testing::TempDir small;
    const std::string clip = (small / "E01_C01.mp4").string();
    write_file(clip, "v");
    write_file(small / "06_video_jobs.json",
               Json::array({{{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "completed"}, {"path", clip}}}).dump());
    // 6.25 is exact in binary, so this is a true tie; rounding halves up would give 6.3.
    EXPECT_EQ(vc::video_progress(small.path(), 16, 16).percent, 6.2);
}

}  // namespace
}  // namespace vantoro::main_window
