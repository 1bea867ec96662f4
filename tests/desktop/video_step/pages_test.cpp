// The step-7 page and the remote-running page with their timers, the result page's wait
// banner, the heartbeat's re-reading of the clip queue, the episode cards' covers and
// clicks, and a user's way from a detached hosted clip to a playable episode.
#include "app/storage.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/clips/video_cards.h"
#include "desktop/video_player.h"
#include "tests/desktop/video_step/helpers.h"
#include "tests/support/stub_hosted_services.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

using main_window::MainWindow;

// One call to the play hook, its arguments kept in the order the hook receives them. `parent` is a
// bare pointer, so it can be compared or used only while that widget is alive.
struct Played {
    QString path, title;
    QWidget* parent = nullptr;
    bool audio_only = false;
};

// Records what the player would have played while the object lives.
struct PlayRecorder {
    std::vector<Played> played;
    // The hook captures `this`, so a recorder has to stay where it was built; a copy or a move
    // would leave the hook filling the old object.
    PlayRecorder() {
        video_player::set_play_hook([this](const QString& p, const QString& t, QWidget* w, bool a) {
            played.push_back({p, t, w, a});
        });
    }
    // Clears the hook instead of putting an earlier one back, so two recorders must not overlap:
    // the end of the inner one would also end the outer one's recording.
    ~PlayRecorder() { video_player::set_play_hook({}); }
};

// Two clips of episode 2 that still count as running remotely. The "cancelled" one is there on
// purpose: it has a task id, and the pages below are expected to count 2 awaited clips, not 1.
Json detached_pair(const fs::path& folder) {
    return Json::array({hosted_clip(folder, 2, 1, "cancelled", "task-1"), hosted_clip(folder, 2, 2, "waiting", "task-2")});
}

TEST(VideoPages, RemoteRunningPageRestartsTheTimerAndTheStepPageKeepsIt) {
    StepProject project;
    project.set_records(detached_pair(project.folder));
    auto& w = *project.window;
    w.state["step"] = 6;
    w.remote_timer->start();
    // Lets 300 ms of the countdown pass while the event loop turns, so that a restarted timer can
    // be told from one that simply kept running.
    bool later = false;
    QTimer::singleShot(300, [&] { later = true; });
    ASSERT_TRUE(wait_until([&] { return later; }));
    // The new page is built before `reset` deletes the old one, so for a moment both exist, and
    // the `center_*` and `wait_*` pointers read afterwards have to be those of the new page.
    project.page.reset(w._remote_running_center());
    EXPECT_EQ(w.center_eyebrow->text(), QStringLiteral("第 7 步  /  片段生成中"));
    EXPECT_EQ(w.center_title->text(), QStringLiteral("远端片段仍在生成"));
    EXPECT_EQ(w.center_description->text(), QStringLiteral("2 个远端片段仍在执行；点「刷新」查询真实状态。"));
    EXPECT_FALSE(w.wait_chip->isHidden());
    EXPECT_EQ(w.wait_label->text(), QStringLiteral("第2集 · 0/2 段已完成（全部 0/2 段）"));
    EXPECT_GT(w.remote_timer->remainingTime(), 900);  // restarted

    later = false;
    QTimer::singleShot(300, [&] { later = true; });
    ASSERT_TRUE(wait_until([&] { return later; }));
    w.state["step"] = 7;
    project.page.reset(w._video_step_center());
    EXPECT_EQ(w.center_eyebrow->text(), QStringLiteral("第 7 步  /  视频成片"));
    // Just after a restart more than 900 ms were left. With another 300 ms gone, a kept countdown
    // is below 850, while a second restart would show over 900 again.
    EXPECT_LT(w.remote_timer->remainingTime(), 850);  // kept its phase
    EXPECT_FALSE(w.wait_chip->isHidden());
    EXPECT_FALSE(w.remote_wait_hint->isHidden());
    bool renamed = false;
    for (QLabel* label : w.live_views()._live_files_box->findChildren<QLabel*>())
        renamed = renamed || label->text() == QStringLiteral("已拼接成片");
    EXPECT_TRUE(renamed);
}

// The timer goes on for a running job or for detached clips, whatever the other says; "stopping"
// without clips ends it. The hint follows the detached clips alone, so in the "running" case the
// timer runs while the hint stays hidden.
TEST(VideoPages, StepTickStopsWhenNothingIsAwaited) {
    struct Case {
        const char* state;
        bool detached;
        bool runs;
    } cases[] = {{"completed", false, false}, {"stopping", false, false}, {"running", false, true}, {"completed", true, true}};
    for (const auto& c : cases) {
        StepProject project;
        project.set_records(c.detached ? detached_pair(project.folder) : Json::array());
        auto& w = *project.window;
        w.state["step"] = 7;
        w.state["status_state"] = c.state;
        project.page.reset(w._video_step_center());
        // Started by hand after the page is built, so the state read below is the tick's decision
        // and not what building the page left behind.
        w.remote_timer->start();
        w._tick_remote_wait();
        EXPECT_EQ(w.remote_timer->isActive(), c.runs) << c.state;
        EXPECT_EQ(w.remote_wait_hint->isHidden(), !c.detached) << c.state;
    }
}

// Follows the queue through a first read, an unchanged file, a changed one, a repeat soon after a
// write, an empty list and a removed file. Whether a read took place shows in `state_tasks()`: a
// read replaces the list held in memory.
TEST(VideoPages, StepTickReadsTheQueueOnlyAfterAChange) {
    StepProject project;
    project.set_records(detached_pair(project.folder));
    auto& w = *project.window;
    w.state["step"] = 7;
    // Dates the queue file and the clip folder 30 s back, well outside the 2 s in which an
    // unchanged stamp is not trusted. The folder is created first because setting the time of a
    // missing path throws.
    const auto age = [&] {
        const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(30);
        fs::last_write_time(project.folder / "06_video_jobs.json", old);
        fs::create_directories(project.folder / "06_video_clips");
        fs::last_write_time(project.folder / "06_video_clips", old);
    };
    age();
    // The queue is read on a worker; its records arrive on a later turn.
    const auto delivered = [&] { return wait_until([&] { return !w.clip_reads().reading(); }); };
    w._tick_video_wait();  // the first tick reads
    ASSERT_TRUE(w.clip_reads().reading());
    ASSERT_TRUE(delivered());
    // This message exists in memory and not on disk, so it survives as long as no read happens and
    // is gone after one.
    Json marker = detached_pair(project.folder);
    marker[0]["message"] = "held in memory";
    w.state["tasks"] = marker;
    w._tick_video_wait();
    EXPECT_FALSE(w.clip_reads().reading());
    ASSERT_TRUE(delivered());
    EXPECT_EQ(w.state_tasks()[0].value("message", Json()), "held in memory");  // nothing changed on disk
    Json changed = detached_pair(project.folder);
    changed[1]["status"] = "completed";
    storage::write_json(project.folder / "06_video_jobs.json", changed);
    w._tick_video_wait();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(w.state_tasks()[1]["status"], "completed");
    EXPECT_FALSE(w.state_tasks()[0].contains("message"));
    // Within 2 s of a write an unchanged stamp may hide a second write: the queue is read again.
    w.state["tasks"] = marker;
    w._tick_video_wait();
    ASSERT_TRUE(delivered());
    EXPECT_FALSE(w.state_tasks()[0].contains("message"));
    // An empty queue keeps the last list; a queue that is gone (archived by a run) means no clips.
    storage::write_json(project.folder / "06_video_jobs.json", Json::array());
    w._tick_video_wait();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(w.state_tasks().size(), 2u);
    // Unlike the empty list above, which left the 2 old records standing, a missing file has to
    // clear them.
    fs::remove(project.folder / "06_video_jobs.json");
    w._tick_video_wait();
    ASSERT_TRUE(delivered());
    EXPECT_EQ(w.state_tasks(), Json::array());
}

TEST(VideoPages, ReviewBannerBuildsTicksAndLetsGo) {
    StepProject project;
    project.set_records(detached_pair(project.folder));
    auto& w = *project.window;
    // Owned here and not by the window, so the test can delete the banner's page while the window
    // lives on.
    auto page = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(page.get());
    const auto jobs = w._detached_remote_running();
    w._add_review_wait_banner(column, jobs);
    auto* banner = qobject_cast<QFrame*>(column->itemAt(0)->widget());
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->objectName(), QStringLiteral("waitChip"));
    EXPECT_EQ(banner->layout()->contentsMargins(), QMargins(12, 8, 12, 8));
    const auto labels = banner->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[2]->text(), QStringLiteral("当前已有任务提交服务器，等待完成后可继续"));
    EXPECT_EQ(labels[2]->objectName(), QStringLiteral("waitSeconds"));
    EXPECT_EQ(w._review_wait_progress->text(), QStringLiteral("第2集 · 0/2 段已完成（全部 0/2 段）"));
    QString dots;
    // The dot follows the parity of the tick: even gives ●, odd gives ○. The last 0 checks that a
    // counter starting over shows ● again.
    for (int tick : {0, 1, 2, 3, 0}) {
        w._activity_tick = tick;
        w._tick_review_wait_banner(jobs);
        dots += w._review_wait_dot->text();
    }
    EXPECT_EQ(dots, QStringLiteral("●○●○●"));
    Json tasks = detached_pair(project.folder);
    tasks[0]["status"] = "completed";
    w.state["tasks"] = tasks;
    w._tick_review_wait_banner(w._detached_remote_running());
    EXPECT_EQ(w._review_wait_progress->text(), QStringLiteral("第2集 · 1/2 段已完成（全部 1/2 段）"));
    // Deleting the page deletes the banner's labels with it. The tick that follows must cope with
    // that, and the window's pointers to them must read as null.
    page.reset();
    w._tick_review_wait_banner({});
    EXPECT_TRUE(w._review_wait_dot.isNull());
    EXPECT_TRUE(w._review_wait_progress.isNull());
}

TEST(EpisodeCards, CoverPixelsAndAClickPlaysTheFilm) {
    TempDir dir;
    write_picture(dir / "wide.png", 1280, 720, Qt::red);
    const QImage cover = main_window::_video_cover_pixmap(q(dir / "wide.png"), 204, 115).toImage();
    // 1280x720 fitted to a width of 204 is 204 * 720 / 1280 = 114.75 high, so the frame fills rows
    // 0 to 113 and row 114, the last of 115, keeps the backdrop.
    EXPECT_EQ(cover.pixelColor(3, 114), QColor("#101410"));  // the strip the scaled frame does not reach
    EXPECT_EQ(cover.pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(cover.pixelColor(102, 57), QColor("#0d1408"));  // the badge's triangle at the centre
    // 22 pixels above the centre lies on the badge's disc, outside the triangle. Bounds are used
    // instead of an exact colour, and the red frame, with no green in it, could not meet the first
    // one.
    const QColor disc = cover.pixelColor(102, 57 - 22);
    EXPECT_GT(disc.green(), 220);
    EXPECT_LT(disc.blue(), 80);

    PlayRecorder recorder;
    // The card has no parent and is owned here. It is declared after the recorder, so it is
    // destroyed first and the hook outlasts it.
    std::unique_ptr<QPushButton> card(main_window::video_episode_card(4, "/p/episode_004.mp4", q(dir / "wide.png"), "成片·旧版"));
    EXPECT_EQ(card->size(), QSize(216, 179));
    card->click();
    ASSERT_EQ(recorder.played.size(), 1u);
    EXPECT_EQ(recorder.played[0].path, QStringLiteral("/p/episode_004.mp4"));
    EXPECT_EQ(recorder.played[0].title, QStringLiteral("第 04 集 · 成片·旧版"));
    EXPECT_EQ(recorder.played[0].parent, card.get());
    EXPECT_FALSE(recorder.played[0].audio_only);
}

TEST(UserPath, DetachedHostedClipIsFetchedAndItsEpisodePlays) {
    ScopedAutoDLKey key("token-for-tests");
    StubHostedWorkflows service;
    // Two answers in order: the page's automatic sweep takes RUNNING, and the click on refresh
    // takes the success. A further status query in between would use up the success early.
    service.script("task-1", {StubHostedWorkflows::status("RUNNING"), service.success("task-1")});
    StepProject project;
    // Has to come before the page is built, since that build already starts a status query, which
    // would otherwise go to another address.
    project.use_service(service.base_url());
    Json clip = hosted_clip(project.folder, 3, 1, "waiting", "task-1");
    clip["local_stopped"] = true;
    clip["elapsed_seconds"] = 40;
    project.set_records(Json::array({clip}));
    auto& w = *project.window;
    w.state["step"] = 7;
    w.state["status_state"] = "stopped";
    project.page.reset(w._video_step_center());
    EXPECT_EQ(w.center_title->text(), QStringLiteral("视频片段生成中"));
    EXPECT_FALSE(w.wait_chip->isHidden());
    EXPECT_TRUE(w.remote_timer->isActive());
    EXPECT_EQ(w.wait_label->text(), QStringLiteral("第3集 · 0/1 段已完成（全部 0/1 段）"));
    EXPECT_EQ(w.wait_seconds->text(), QStringLiteral("本段已用 40 秒"));
    // The page's own tick started the automatic sweep: still running remotely.
    ASSERT_TRUE(wait_until([&] { return project.records()[0].value("remote_status", "") == "RUNNING"; }));
    // The automatic sweep works silently; it leaves no toast on the window.
    EXPECT_TRUE(project.toasts().isEmpty());

    QPushButton refresh(QStringLiteral("刷新"));
    w._refresh_clip_status("3", "E03_C01", &refresh);
    // The button is enabled again when the refresh is over, so this is the point from which the
    // queue and the clip file can be checked.
    ASSERT_TRUE(wait_until([&] { return refresh.isEnabled(); }));
    EXPECT_EQ(project.records()[0]["status"], "completed");
    const fs::path fetched(clip["path"].get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(fetched));
    // No create request reached the service: the clip came from the existing task, without a
    // second submission.
    EXPECT_TRUE(service.requests(service.create_path()).empty());

    w._tick_remote_wait();
    EXPECT_FALSE(w.remote_timer->isActive());  // nothing is awaited any more

    // Filler bytes are enough for a film here, because the hook takes the place of the player and
    // nothing decodes the file.
    write_bytes(project.folder / "07_final_episodes" / "episode_003.mp4", 4096);
    write_picture(project.folder / "07_final_episodes" / "thumbnails" / "episode_003.jpg", 108, 192);
    project.page.reset(w._video_step_center());
    EXPECT_EQ(w.center_title->text(), QStringLiteral("成片已就绪"));
    EXPECT_TRUE(w.wait_chip->isHidden());
    PlayRecorder recorder;
    const auto cards = project.page->findChildren<QPushButton*>();
    QPushButton* card = nullptr;
    // The page holds other buttons too; a film card is known by the start of its tooltip.
    for (QPushButton* c : cards)
        if (c->toolTip().startsWith(QStringLiteral("内置播放器播放："))) card = c;
    ASSERT_NE(card, nullptr);
    card->click();
    ASSERT_EQ(recorder.played.size(), 1u);
    EXPECT_TRUE(recorder.played[0].path.endsWith(QStringLiteral("07_final_episodes/episode_003.mp4")));
    EXPECT_EQ(recorder.played[0].title, QStringLiteral("第 03 集 · 成片"));
}

}  // namespace
}  // namespace vantoro::testing
