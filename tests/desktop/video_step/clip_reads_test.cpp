// The clip list read off the GUI thread: a change of 06_video_jobs.json noticed by the job
// timer's pollers or by the step-7 tick reaches the window's records, its counters and its
// wait chip once the worker has delivered; a change noticed while a read is out leads to one
// more read after it; a read of a project state the window left is dropped; and a poller's tick
// does not wait for the storage lock that a reconciliation on a worker holds.
#include "app/pipeline/job_registry.h"
#include "app/storage.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/frame/task_facts.h"
#include "tests/desktop/video_step/helpers.h"

#include <QDialog>
#include <QLabel>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace vantoro::testing {
namespace {

using main_window::ClipListReads;
using main_window::MainWindow;

// Writes a clip list whose modification time lies `seconds_ago` in the past (old enough to be
// trusted, and distinct per call).
void put_clip_list(const fs::path& folder, const Json& records, int seconds_ago) {
    const fs::path file = folder / "06_video_jobs.json";
    storage::write_json(file, records);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Two episodes of eight hosted clips, a run of them followed on disk, and a window on it whose
// load read the list.
struct ClipRunProject {
    // No dialog waits for a person.
    main_window::ScopedDialogRunner dialogs{[](QDialog&) { return static_cast<int>(QDialog::Rejected); }};
    ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<MainWindow> window;

    explicit ClipRunProject(const std::string& state = "running", const std::string& statuses = "",
                            const std::string& stage = "视频生成", const std::string& message = "") {
        folder = write_run_project(root.projects() / "clip_run", 2, state, statuses, stage, message);
        window = std::make_unique<MainWindow>(q(folder));
    }
    static fs::path write_run_project(const fs::path& where, int episodes, const std::string& state,
                                      const std::string& statuses = "", const std::string& stage = "视频生成",
                                      const std::string& message = "") {
        FixtureProject spec;
        spec.clip_episodes = episodes;
        spec.state = state;
        if (!statuses.empty()) spec.statuses = statuses;
        spec.stage = stage;
        spec.message = message;
        const fs::path folder = write_fixture_project(where, spec);
        // Without a novel the window offers no resume of the run it finds on disk.
        fs::remove(folder / "source.txt");
        put_clip_list(folder, storage::read_json(folder / "06_video_jobs.json"), 60);
        // The clip folder's stamp old enough as well: the window's load trusts what it read.
        fs::last_write_time(folder / "06_video_clips", fs::file_time_type::clock::now() - std::chrono::seconds(60));
        return folder;
    }
    Json records() const { return storage::read_json(folder / "06_video_jobs.json"); }
    // Makes the window follow a run of its own in the project, with `fields` besides "running";
    // the job's id.
    std::string start_own_run(pipeline::JobFields fields) {
        const std::string id = pipeline::REGISTRY.create().id;
        fields.insert(fields.begin(), {{"state", "running"}, {"project_dir", folder.string()}});
        pipeline::REGISTRY.update(id, fields);
        window->active_job_id = QString::fromStdString(id);
        window->_job_finished = false;
        return id;
    }
    ClipListReads& reads() const { return window->clip_reads(); }
    bool delivered() const {
        return wait_until([&] { return !window->clip_reads().reading(); });
    }
};

// The records with one more finished clip and one more failed one.
Json with_a_finished_and_a_failed_clip(Json records) {
    bool finished = false, failed = false;
    for (Json& record : records) {
        const std::string status = record.value("status", "");
        if (!finished && status == "pending") {
            record["status"] = "completed";
            finished = true;
        } else if (!failed && status == "running") {
            record["status"] = "failed";
            record["error"] = "远端任务失败";
            failed = true;
        }
    }
    return records;
}

TEST(ClipListReads, ARunsChangeReachesTheRecordsAndTheCountersOnceTheWorkerDelivers) {
    // The disk follower of a run of another window, and the poll of this window's own run.
    for (const bool own_run : {false, true}) {
        SCOPED_TRACE(own_run ? "own run" : "followed run");
        ClipRunProject project;
        MainWindow& w = *project.window;
        ASSERT_TRUE(w.real_clips_label && w.failed_tasks_label);
        std::string job_id;
        if (own_run) job_id = project.start_own_run({{"stage", "视频生成"}});
        const auto tick = [&] {
            w._last_task_refresh_at = 0;  // the once-a-second check is due
            if (own_run) w._poll_active_job();
            else w._poll_disk_status();
        };
        // The load read the list: the first check finds nothing new.
        tick();
        EXPECT_FALSE(project.reads().reading());

        const Json changed = with_a_finished_and_a_failed_clip(project.records());
        put_clip_list(project.folder, changed, 30);
        const main_window::TaskFacts expected = main_window::gather_task_facts(changed);
        ASSERT_NE(w.live_views().task_facts().failed, expected.failed);
        const void* held = w._tasks_identity();
        const int gathered = w.live_views().task_facts_cache.gathered;
        tick();
        // The tick only asked: the records are read on a worker.
        EXPECT_TRUE(project.reads().reading());
        EXPECT_EQ(w._tasks_identity(), held);
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(w.state_tasks(), changed);
        EXPECT_EQ(w.real_clips_label->text(), QString::number(expected.real));
        EXPECT_EQ(w.failed_tasks_label->text(), QString::number(expected.failed));
        EXPECT_EQ(w.live_views().task_facts().failed, expected.failed);
        EXPECT_EQ(w.live_views().task_facts().completed, expected.completed);
        // The facts came with the records: nothing walked them on this thread.
        EXPECT_EQ(w.live_views().task_facts_cache.gathered, gathered);
        EXPECT_EQ(w._task_file_signature, main_window::clip_list_signature(project.folder));
        // The next tick shows them: the step-7 page is made again for the new counts (and its
        // own tick has the list read once for itself).
        QWidget* const page = w.live_center.data();
        tick();
        EXPECT_NE(w.live_center.data(), page);
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(w.state_tasks(), changed);
        // Nothing changed since: the checks read nothing.
        tick();
        w._tick_video_wait();
        EXPECT_FALSE(project.reads().reading());
        if (own_run) {
            pipeline::REGISTRY.update(job_id, {{"state", "cancelled"}});
            w.active_job_id.clear();
        }
    }
}

// The texts of the labels of `page`.
QStringList label_texts(QWidget* page) {
    QStringList out;
    if (page == nullptr) return out;
    for (QLabel* label : page->findChildren<QLabel*>()) out << label->text();
    return out;
}

TEST(ClipListReads, AListMovedAwayMeansNoClipsADamagedOneChangesNothingAndOnePutBackShowsThem) {
    const QString failed_row = QStringLiteral("失败 · 分镜覆盖检查发现 42 处问题，视频未提交…请在第6步重生分镜");
    const std::string message = "分镜覆盖检查发现 42 处问题，视频未提交…请在第6步重生分镜";
    // A run that ended at step 6 (followed on disk), or a run of this window; of the sixteen
    // clips an earlier run left six running remotely, six finished and two failed.
    for (const bool own_run : {false, true}) {
        SCOPED_TRACE(own_run ? "own run" : "followed run");
        ClipRunProject project(own_run ? "cancelled" : "failed", "", "分镜覆盖检查", own_run ? "" : message);
        MainWindow& w = *project.window;
        // The run's status names step 6, so its progress page is the page of remote clips.
        Json status = storage::read_json(project.folder / "status.json");
        status["step"] = 6;
        storage::write_json(project.folder / "status.json", status);
        const Json records = project.records();
        const fs::path list = project.folder / "06_video_jobs.json";
        const fs::path archived = project.folder / "_sample_rebuild_backup_20260101_000000" / "06_video_jobs.json";
        fs::create_directories(archived.parent_path());
        std::string job_id;
        if (own_run) job_id = project.start_own_run({{"stage", "分镜覆盖检查"}});
        const auto tick = [&] {
            w._last_task_refresh_at = 0;  // the once-a-second check is due
            if (own_run) w._poll_active_job();
            else w._poll_disk_status();
        };
        // What "返回进度" shows.
        const auto progress_page = [&] {
            w.show_live_progress();
            return label_texts(w.live_center);
        };
        const auto counters = [&] { return std::make_pair(w.real_clips_label->text(), w.failed_tasks_label->text()); };
        const auto all_clips = std::make_pair(QStringLiteral("6"), QStringLiteral("2"));
        const auto no_clips = std::make_pair(QStringLiteral("0"), QStringLiteral("0"));

        tick();
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(counters(), all_clips);
        if (!own_run) {
            // Clips really run remotely: the remote text stands in the status row and the page.
            EXPECT_EQ(w.run_status_label->text(), QStringLiteral("远端生成中 · 6 个片段"));
            EXPECT_TRUE(progress_page().contains(QStringLiteral("远端片段仍在生成")));
        }

        // The list is archived: no clips.
        fs::rename(list, archived);
        tick();
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(w.state_tasks(), Json::array());
        EXPECT_EQ(counters(), no_clips);
        if (!own_run) {
            EXPECT_EQ(w.run_status_label->text(), failed_row);
            tick();
            EXPECT_EQ(w.run_status_label->text(), failed_row);
            EXPECT_FALSE(progress_page().contains(QStringLiteral("远端片段仍在生成")));
        }

        // Put back: shown again.
        fs::rename(archived, list);
        tick();
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(w.state_tasks(), records);
        EXPECT_EQ(counters(), all_clips);
        if (!own_run) {
            tick();
            EXPECT_EQ(w.run_status_label->text(), QStringLiteral("远端生成中 · 6 个片段"));
            EXPECT_TRUE(progress_page().contains(QStringLiteral("远端片段仍在生成")));
        }

        // Caught half-written: the records stay.
        storage::write_text(list, R"([{"episode": 1, "clip_id": "E01_C01", "sta)");
        tick();
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(w.state_tasks(), records);
        EXPECT_EQ(counters(), all_clips);

        if (own_run) {
            // The run archives the list in its last moment and fails: the status row says why.
            storage::write_json(list, records);
            fs::rename(list, archived);
            pipeline::REGISTRY.update(job_id, {{"state", "failed"}, {"message", message}});
            w._last_task_refresh_at = main_window::monotonic_seconds();  // the regular check is not due
            w._poll_active_job();
            EXPECT_TRUE(w.active_job_id.isEmpty());
            EXPECT_EQ(w.run_status_label->text(), failed_row);
            // Before the last read of the list arrives the old records still count as running
            // remotely; once it has, the row says again why the run failed.
            w._refresh_step_actions();
            EXPECT_EQ(w.run_status_label->text(), QStringLiteral("远端生成中 · 6 个片段"));
            ASSERT_TRUE(project.delivered());
            EXPECT_EQ(w.state_tasks(), Json::array());
            EXPECT_EQ(counters(), no_clips);
            EXPECT_EQ(w.run_status_label->text(), failed_row);
            EXPECT_FALSE(progress_page().contains(QStringLiteral("远端片段仍在生成")));
            EXPECT_EQ(w.run_status_label->text(), failed_row);
        }
    }
}

TEST(ClipListReads, TheStep7TickShowsAChangeOnItsTickAfterTheWorkerDelivers) {
    ClipRunProject project;
    MainWindow& w = *project.window;
    w.state["step"] = 7;
    std::unique_ptr<QWidget> page(w._video_step_center());
    ASSERT_TRUE(project.delivered());
    ASSERT_TRUE(w.wait_label && w.wait_chip && !w.wait_chip->isHidden());
    const QString shown = w.wait_label->text();

    Json changed = project.records();
    for (Json& record : changed)
        if (record.value("episode", 0) == 1) record["status"] = "completed";
    put_clip_list(project.folder, changed, 30);
    const QString expected = main_window::video_progress_text(main_window::gather_task_facts(changed), std::nullopt);
    ASSERT_NE(shown, expected);
    const int gathered = w.live_views().task_facts_cache.gathered;
    w._tick_video_wait();
    EXPECT_TRUE(project.reads().reading());
    EXPECT_EQ(w.wait_label->text(), shown);
    ASSERT_TRUE(project.delivered());
    EXPECT_EQ(w.state_tasks(), changed);
    w._tick_video_wait();
    EXPECT_EQ(w.wait_label->text(), expected);
    EXPECT_EQ(w.live_views().task_facts_cache.gathered, gathered);
}

TEST(ClipListReads, AChangeWhileAReadIsOutLeadsToExactlyOneMoreRead) {
    ClipRunProject project;
    MainWindow& w = *project.window;
    const auto tick = [&] {
        w._last_task_refresh_at = 0;
        w._poll_disk_status();
    };
    const int started = project.reads().started;
    Json first = project.records();
    first[0]["status"] = "failed";
    put_clip_list(project.folder, first, 40);
    tick();
    ASSERT_EQ(project.reads().started, started + 1);
    // While that read is out: the list changes again, the check runs three more times and the
    // step-7 tick asks as well. One read follows the one out, whatever it brings.
    Json second = first;
    second[1]["status"] = "failed";
    put_clip_list(project.folder, second, 30);
    tick();
    tick();
    w._tick_video_wait();
    tick();
    EXPECT_EQ(project.reads().started, started + 1);
    ASSERT_TRUE(project.delivered());
    EXPECT_EQ(project.reads().started, started + 2);
    EXPECT_EQ(w.state_tasks(), second);
    EXPECT_EQ(w.live_views().task_facts().failed, main_window::gather_task_facts(second).failed);
    EXPECT_EQ(w._task_file_signature, main_window::clip_list_signature(project.folder));
    tick();
    EXPECT_FALSE(project.reads().reading());
}

TEST(ClipListReads, AReadOfAProjectStateTheWindowLeftIsDropped) {
    // No clip runs remotely and the run has stopped, and the user looks at the step-7 results:
    // nothing but the follower's check reads the list here.
    const std::string statuses = "completed,pending,failed";
    ClipRunProject project("stopped", statuses);
    MainWindow& w = *project.window;
    w.viewing_step = 7;
    const fs::path other = ClipRunProject::write_run_project(project.root.projects() / "other_run", 1, "stopped", statuses);
    const auto tick = [&] {
        w._last_task_refresh_at = 0;
        w._poll_disk_status();
    };
    const auto changed = [&](int seconds_ago) {
        Json records = project.records();
        records[2]["status"] = "failed";
        records[2]["error"] = std::to_string(seconds_ago);
        put_clip_list(project.folder, records, seconds_ago);
    };
    // A read of this project is out when the window takes another project's state.
    changed(40);
    const int started = project.reads().started;
    tick();
    ASSERT_EQ(project.reads().started, started + 1);
    w._adopt_project_folder(q(other));
    const void* held = w._tasks_identity();
    const Json other_tasks = w.state_tasks();
    ASSERT_EQ(other_tasks.size(), 8u);
    ASSERT_TRUE(project.delivered());
    ASSERT_EQ(project.reads().started, started + 1);
    EXPECT_EQ(w._tasks_identity(), held);
    EXPECT_EQ(w.state_tasks(), other_tasks);

    // Back on this project a read is out when the window reads the project again (away and
    // back): what it brings predates that read and is dropped as well. The read has done its
    // work on the worker before the window reads again, its records not yet handed over: a
    // read still reconciling would hold the list's lock, and the window's load, finding it
    // taken, would rightly ask for one more read to write its reconciliation back.
    w._adopt_project_folder(q(project.folder));
    changed(30);
    tick();
    ASSERT_TRUE(project.reads().reading());
    main_window::project_read_pool().waitForDone();
    ASSERT_TRUE(project.reads().reading());
    w._adopt_project_folder(q(other));
    w._adopt_project_folder(q(project.folder));
    const void* reread = w._tasks_identity();
    const int taken = project.reads().taken;
    const int again = project.reads().started;
    ASSERT_TRUE(project.delivered());
    ASSERT_EQ(project.reads().started, again);
    EXPECT_EQ(w._tasks_identity(), reread);
    EXPECT_EQ(project.reads().taken, taken);
    EXPECT_EQ(w.state_tasks(), project.records());

    // A read is out when the window puts in records of its own (as a status query does after
    // it wrote the list): what the read brings may be older and is dropped; the next check
    // finds the list changed since the last read taken in and reads it again.
    changed(20);
    tick();
    ASSERT_TRUE(project.reads().reading());
    Json own = project.records();
    own[4]["status"] = "completed";
    put_clip_list(project.folder, own, 10);
    w.state["tasks"] = own;
    const void* put = w._tasks_identity();
    ASSERT_TRUE(project.delivered());
    EXPECT_EQ(w._tasks_identity(), put);
    tick();
    ASSERT_TRUE(project.delivered());
    EXPECT_EQ(w.state_tasks(), own);
    EXPECT_EQ(w._task_file_signature, main_window::clip_list_signature(project.folder));
}

TEST(ClipListReads, APollersTickDoesNotWaitForTheStorageLockAReconciliationHolds) {
    // The disk follower of a run of another window, and the poll of this window's own run.
    for (const bool own_run : {false, true}) {
        SCOPED_TRACE(own_run ? "own run" : "followed run");
        ClipRunProject project;
        MainWindow& w = *project.window;
        storage::write_json(project.folder / "status.json",
                            Json{{"state", "running"}, {"stage", "视频生成"}, {"progress", 91}, {"message", "E01_C04 生成中"}});
        std::string job_id;
        if (own_run) job_id = project.start_own_run({{"stage", "视频生成"}, {"progress", 91.0}});
        Json changed = project.records();
        changed[3]["status"] = "completed";
        put_clip_list(project.folder, changed, 30);
        // Another thread holds the storage lock, as a worker reconciling a long clip list does,
        // until the tick is over (or for at most 30 s).
        std::atomic<bool> ticked{false}, released{false};
        std::promise<void> held;
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> lock(storage::lock());
            held.set_value();
            for (int i = 0; i < 3000 && !ticked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            released = true;
        });
        held.get_future().wait();
        w._last_task_refresh_at = 0;
        if (own_run) w._poll_active_job();
        else w._poll_disk_status();
        ticked = true;
        EXPECT_FALSE(released);  // the tick ended while the lock was still held
        holder.join();
        EXPECT_EQ(w.state_text("status_state"), QStringLiteral("running"));
        EXPECT_TRUE(w.run_status_label->text().startsWith(QStringLiteral("视频生成")));
        // The read it asked for went on once the lock was free.
        ASSERT_TRUE(project.delivered());
        EXPECT_EQ(w.state_tasks(), changed);
        if (own_run) {
            pipeline::REGISTRY.update(job_id, {{"state", "cancelled"}});
            w.active_job_id.clear();
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
