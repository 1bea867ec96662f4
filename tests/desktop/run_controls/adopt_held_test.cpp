// A window taking up a project folder while another program holds that folder's lock: the
// project is read without waiting for the hold (the clip records it shows are already
// reconciled), and the reconciled clip list is written back on a worker once the hold ends.
// The same holds for the program's own way of opening a window, which reads on a worker.
#include "app/storage.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/folder_lock_holder.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::q;

// A project whose one clip is recorded as running remotely while its task file says the task
// failed: reading the project reconciles the record to "failed" and writes the list back.
fs::path write_held_clip_project(const fs::path& folder) {
    testing::FixtureProject spec;
    spec.episodes = 2;
    spec.clip_episodes = 0;
    spec.films = 0;
    spec.ledger_entries = 0;
    spec.state = "stopped";
    testing::write_fixture_project(folder, spec);
    fs::remove(folder / "source.txt");  // no resume is offered
    storage::write_json(folder / "06_video_jobs.json",
                        Json::array({Json{{"episode", 1},
                                          {"clip_id", "E01_C01"},
                                          {"status", "running"},
                                          {"provider", "autodl_api"},
                                          {"task_id", "t1"},
                                          {"remote_status", "RUNNING"}}}));
    fs::create_directories(folder / "06_video_clips");
    storage::write_json(folder / "06_video_clips" / "episode_001_E01_C01.autodl_api_task.json",
                        Json{{"task_id", "t1"}, {"last_status", "FAILED"}});
    return folder;
}

TEST(AdoptWhileAnotherProgramHolds, TheWindowKeepsTurningAndTheClipListIsReconciledAfterTheRelease) {
    // Taking up a run's project folder, and opening a window on it.
    for (const bool adopt : {true, false}) {
        SCOPED_TRACE(adopt ? "adopted" : "opened");
        testing::ScopedProgramRoot root;
        testing::DialogLog dialogs;
        const fs::path start = testing::write_fixture_project(root.projects() / "start", {});
        const fs::path held = write_held_clip_project(root.projects() / "held");
        const auto file_status = [&] { return storage::read_json(held / "06_video_jobs.json")[0].value("status", ""); };

        std::unique_ptr<MainWindow> window;
        if (adopt) {
            window = std::make_unique<MainWindow>(q(start));
            window->show();
            testing::run_for(300);  // the window's first frames are not what is measured
        }
        testing::FolderLockHolder other(held, std::chrono::milliseconds(3000));
        ASSERT_TRUE(other.holding());
        testing::Heartbeat heartbeat;
        testing::run_for(50);
        QElapsedTimer took;
        took.start();
        if (adopt) window->_adopt_project_folder(q(held));
        else window = std::make_unique<MainWindow>(q(held));
        const qint64 load_ms = took.elapsed();
        MainWindow& w = *window;
        testing::run_for(50);  // a turn after the load: the heartbeat sees a gap the load made

        // Neither waited for the hold: the window shows the project with its clip reconciled,
        // and the list on disk is still as the other program left it.
        EXPECT_FALSE(other.released());
        EXPECT_EQ(w.state_folder(), held.string());
        ASSERT_EQ(w.state_tasks().size(), 1u);
        EXPECT_EQ(w.state_tasks()[0].value("status", ""), "failed");
        EXPECT_EQ(file_status(), "running");

        const bool landed = testing::run_until(
            [&] { return other.released() && file_status() == "failed" && !w.clip_reads().reading(); }, 30000);
        ASSERT_TRUE(landed);
        std::printf("%s while another program held the folder: load %lld ms, longest event-loop gap %lld ms\n",
                    adopt ? "adopting" : "opening", static_cast<long long>(load_ms),
                    static_cast<long long>(heartbeat.worst));
        EXPECT_LT(heartbeat.worst, 1000);
        // What the window shows is the list as written back.
        EXPECT_EQ(w.state_tasks(), storage::read_json(held / "06_video_jobs.json"));
        EXPECT_EQ(w.state_tasks()[0].value("error", ""), "AutoDL 远端任务失败");
        EXPECT_TRUE(dialogs.shown.empty());
        window.reset();
        testing::flush_deletes();
    }
}

TEST(AdoptWhileAnotherProgramHolds, AWindowReadingItsProjectOnAWorkerShowsItBeforeTheHoldEnds) {
    testing::ScopedProgramRoot root;
    testing::DialogLog dialogs;
    const fs::path held = write_held_clip_project(root.projects() / "held");
    const auto file_status = [&] { return storage::read_json(held / "06_video_jobs.json")[0].value("status", ""); };
    MainWindow::set_background_project_reads(true);
    struct Reset {
        ~Reset() { MainWindow::set_background_project_reads(false); }
    } reset;

    std::optional<testing::FolderLockHolder> other(std::in_place, held, std::chrono::seconds(120));
    ASSERT_TRUE(other->holding());
    auto window = std::make_unique<MainWindow>(q(held));
    MainWindow& w = *window;
    w.show();
    // The pages stand while the other program still holds the folder: the clip is shown
    // reconciled, and the list on disk is still as the other program left it.
    ASSERT_TRUE(testing::run_until([&] { return !w.project_loading(); }, 20000));
    EXPECT_FALSE(other->released());
    ASSERT_EQ(w.state_tasks().size(), 1u);
    EXPECT_EQ(w.state_tasks()[0].value("status", ""), "failed");
    EXPECT_EQ(file_status(), "running");

    // The hold ends: a worker writes the reconciled list back, and the window shows it.
    other.reset();
    ASSERT_TRUE(testing::run_until([&] { return file_status() == "failed" && !w.clip_reads().reading(); }, 30000));
    EXPECT_EQ(w.state_tasks(), storage::read_json(held / "06_video_jobs.json"));
    EXPECT_TRUE(dialogs.shown.empty());
    window.reset();
    testing::flush_deletes();
}

}  // namespace
}  // namespace vantoro::main_window
