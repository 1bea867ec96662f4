// A follower tick whose clip list did not change: status.json is read, the clip records are
// neither read again nor walked; after a change of the clip list they are (on a worker), and
// the window shows the new records.
#include "app/json.h"
#include "app/pipeline/run_lock.h"
#include "app/storage.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;

void write_status(const fs::path& folder, double progress) {
    storage::write_json(folder / "status.json", Json{{"state", "running"}, {"stage", "视频生成"}, {"progress", progress},
                                                     {"message", "E001_C01 生成中"}, {"project_dir", folder.string()}});
}

TEST(UnchangedTick, OnlyAClipListChangeReadsAndWalksTheRecords) {
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::ScopedFakeClock clock;
    vantoro::testing::FixtureProject spec;
    spec.episodes = 6;
    spec.clip_episodes = 6;
    spec.clips_per_episode = 4;
    spec.films = 3;
    spec.state = "running";
    const fs::path folder = vantoro::testing::write_fixture_project(root.projects() / "长剧_abcd1234", spec);
    // The run followed is another process's live run: it holds the folder's run lock. Without
    // it the status would say "running" for a run that is gone, and the window would ask,
    // a second after it opened, whether to go on with the interrupted run.
    const auto live_run = pipeline::RunLock::try_acquire(folder);
    ASSERT_TRUE(live_run);
    MainWindow window(QString::fromStdString(folder.string()));
    LiveViews& views = window.live_views();

    const auto tick = [&](double progress) {
        write_status(folder, progress);
        clock->advance(std::chrono::milliseconds(1200));
        window._poll_disk_status();
        // A read of the clip list runs on a worker: its records arrive on a later turn.
        ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.clip_reads().reading(); }));
    };
    tick(91);
    tick(92);
    const auto seen = window._task_file_signature;
    const int gathered = views.task_facts_cache.gathered;
    const int completed = views.task_facts().completed;
    const int reads = window.clip_reads().started;
    ASSERT_GE(gathered, 1);

    // Ticks that change status.json only: the clip list keeps its stamp and its facts.
    for (double progress : {93.0, 94.0, 95.0}) tick(progress);
    EXPECT_EQ(window._task_file_signature, seen);
    EXPECT_EQ(window.clip_reads().started, reads);
    EXPECT_EQ(views.task_facts_cache.gathered, gathered);
    EXPECT_EQ(window.state_text("status_state"), QStringLiteral("running"));

    // The run finishes a clip: the next tick reads the list and counts it.
    Json records = storage::read_json(folder / "06_video_jobs.json");
    bool changed = false;
    for (Json& record : records) {
        if (record.value("status", Json()) != "completed") {
            record["status"] = "completed";
            changed = true;
            break;
        }
    }
    ASSERT_TRUE(changed);
    storage::write_json(folder / "06_video_jobs.json", records);
    tick(96);
    EXPECT_NE(window._task_file_signature, seen);
    EXPECT_EQ(window.clip_reads().started, reads + 1);
    EXPECT_EQ(views.task_facts().completed, completed + 1);
    // The records were walked by the worker that read them, not on this thread.
    EXPECT_EQ(views.task_facts_cache.gathered, gathered);
    EXPECT_TRUE(vantoro::testing::asked_questions().empty());
}

}  // namespace
}  // namespace vantoro::main_window
