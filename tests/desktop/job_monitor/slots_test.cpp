// The job monitor's slots called directly, with a fake clock, real temporary project
// folders and jobs of the process registry.
#include "app/json.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/run_lock.h"
#include "app/storage.h"
#include "app/project_folders.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/frame/status_file.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::FixtureProject;
using testing::ScopedFakeClock;
using testing::ScopedProgramRoot;
using testing::TempDir;

// Stamps relative to the fake clock (2025-03-01 14:05:09 at +08:00).
std::string stamp_ago(int seconds) {
    // The offset is taken from 14:05:09, which is 50709 seconds into the day: stamp_ago(5000)
    // gives 45709, printed as 12:41:49. The date is fixed, so an offset must stay within 50709
    // seconds; a larger one would make the parts negative instead of going back to the day before.
    const long t = 14 * 3600 + 5 * 60 + 9 - seconds;
    char text[40];
    std::snprintf(text, sizeof text, "2025-03-01T%02ld:%02ld:%02ld+08:00", t / 3600, t / 60 % 60, t % 60);
    return text;
}

// Reads the file anew at each call, so a check made through it is about what is on disk and not
// about what the window holds in memory. The two are compared on purpose in several tests, where
// the window changes its display and leaves the record alone.
Json read_status(const fs::path& folder) {
    std::ifstream in(folder / "status.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return json::parse(text);
}

// A project of four episodes that has reached step 4, with no clips and the state "ready". The
// program root and the fake clock are members, so both are in place before SetUp writes the
// project under that root. Tests that need another state write their own record over it.
struct Fixture : ::testing::Test {
    ScopedProgramRoot root;
    ScopedFakeClock clock;
    fs::path folder;
    void SetUp() override {
        FixtureProject spec;
        spec.episodes = 4;
        spec.last_step = 4;
        spec.clip_episodes = 0;
        spec.state = "ready";
        folder = testing::write_fixture_project(root.projects() / "雪夜归途_abcd1234", spec);
    }
    // The record given is the whole content of the file: a key left out here is absent for the
    // window too, as with a record that has no updated_at.
    void write_status(const Json& record) { storage::write_json(folder / "status.json", record); }
    // Objects given to deleteLater are destroyed by an event loop, and the tests run none of their
    // own, so the pending deletions are delivered by hand.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// Plain pointers to widgets that belong to the window they were attached to; they are valid only
// as long as that window lives.
struct Widgets {
    QPushButton* run = nullptr;
    QLabel* status = nullptr;
    QLabel *eyebrow = nullptr, *title = nullptr, *description = nullptr;
};

// Puts bare widgets in the place of those the window built, so a test reads exactly what the
// called slot wrote. Call it after construction and before the slot under test: text set earlier
// went to the former widgets. Being children of the window, the new ones are deleted with it. The
// stop button and the progress bar are not replaced, and tests check the window's own.
Widgets attach(MainWindow& window) {
    Widgets w;
    w.run = new QPushButton(&window);
    window.run_button = w.run;
    w.status = new QLabel(&window);
    window.run_status_label = w.status;
    w.eyebrow = new QLabel(&window);
    w.title = new QLabel(&window);
    w.description = new QLabel(&window);
    window.center_eyebrow = w.eyebrow;
    window.center_title = w.title;
    window.center_description = w.description;
    return w;
}

// Makes the window follow a job as if it had started it: the id is set, the end is marked as not
// yet handled and the timer runs. No thread is started, so the job changes state only through the
// registry, and a test drives the window by calling the poll itself.
std::string own_job(MainWindow& window, const pipeline::JobFields& fields) {
    const auto job = pipeline::REGISTRY.create();
    pipeline::REGISTRY.update(job.id, fields);
    window.active_job_id = QString::fromStdString(job.id);
    window._job_finished = false;
    window.job_timer->start();
    return job.id;
}

TEST_F(Fixture, EndOfRunIsHandledOnceAndReplacesTheWindowOnItsOwnFolder) {
    // A newer project exists: the replacement must still open this one.
    FixtureProject other;
    other.episodes = 2;
    other.last_step = 2;
    other.clip_episodes = 0;
    testing::write_fixture_project(root.projects() / "另一部_ffff0000", other);
    // On the heap, because the end of the run puts a second window in this one's place and the
    // test decides when each of the two goes.
    auto* window = new MainWindow(QString::fromStdString(folder.string()));
    attach(*window);
    own_job(*window, {{"state", "completed"}, {"stage", "完成"}, {"progress", 100}, {"project_dir", folder.string()}});
    window->_poll_active_job();
    EXPECT_FALSE(window->job_timer->isActive());
    EXPECT_TRUE(window->active_job_id.isEmpty());
    ASSERT_TRUE(window->_replacement);
    EXPECT_TRUE(same_path(QString::fromStdString(window->_replacement->state_folder()),
                          QString::fromStdString(folder.string())));
    // The pointer is kept to show that the second poll builds no further window: the first poll
    // cleared the job id, so the end cannot be handled twice.
    MainWindow* first = window->_replacement;
    window->_poll_active_job();  // nothing left to follow
    EXPECT_EQ(window->_replacement, first);
    // The replacement goes before the window that refers to it; the flush then carries out
    // deletions still waiting.
    window->_replacement->close();
    delete window->_replacement;
    delete window;
    flush();
}

TEST_F(Fixture, FailedRunOffersRetry) {
    MainWindow window(QString::fromStdString(folder.string()));
    auto w = attach(window);
    // One hundred characters, longer than the 60 the status row takes: the row shows the prefix
    // and the first 60, while the tooltip of the button keeps the full message.
    const QString long_message = QString(100, QChar(0x9519));
    own_job(window, {{"state", "failed"}, {"stage", "逐集剧本"}, {"message", long_message.toStdString()}});
    window._poll_active_job();
    EXPECT_FALSE(window.job_timer->isActive());
    EXPECT_TRUE(window._job_finished);
    EXPECT_EQ(w.run->text(), QStringLiteral("重试生成"));
    EXPECT_EQ(w.run->toolTip(), long_message);
    EXPECT_EQ(w.status->text(), QStringLiteral("失败 · ") + long_message.left(60));
    EXPECT_EQ(w.status->objectName(), QStringLiteral("bad"));
    // A failed run keeps the user in the same window, unlike a completed one, which is followed by
    // a replacement.
    EXPECT_FALSE(window._replacement);
}

// The registry does not know the id the window follows, so the poll has to judge by status.json. A
// record that has ended is shown as it is and the timer goes on; one that still says "running" is
// shown as cancelled and the timer stops.
TEST_F(Fixture, LostJobInBothBranches) {
    for (const char* disk : {"completed", "running"}) {
        write_status(Json{{"state", disk}, {"stage", "完成"}, {"message", ""}, {"updated_at", stamp_ago(10)}});
        MainWindow window(QString::fromStdString(folder.string()));
        auto w = attach(window);
        window.active_job_id = QStringLiteral("gone-job-id");
        window.job_timer->start();
        window._poll_active_job();
        EXPECT_TRUE(window.active_job_id.isEmpty()) << disk;
        if (std::string(disk) == "completed") {
            EXPECT_TRUE(window.job_timer->isActive());
            EXPECT_EQ(w.status->text(), QStringLiteral("完成"));
        } else {
            EXPECT_FALSE(window.job_timer->isActive());
            EXPECT_EQ(window.state_text("status_state"), QStringLiteral("cancelled"));
            // The cancelled state is the window's own view. The record is only ten seconds old and
            // stays as its writer left it.
            EXPECT_EQ(read_status(folder)["state"], "running");  // nothing written
        }
    }
}

TEST_F(Fixture, BusyBarsAfterFiveQuietSeconds) {
    MainWindow window(QString::fromStdString(folder.string()));
    auto w = attach(window);
    // The wait chip and its labels are made by hand as well, since this test reads the seconds
    // counted in them.
    auto* chip = new QFrame(&window);
    window.wait_chip = chip;
    window.wait_seconds = new QLabel(chip);
    window.wait_label = new QLabel(chip);
    window.wait_dot = new QLabel(chip);
    // Two different percentages, to show which one is displayed: the step's 37.5 is used and not
    // the run's 30, and it is cut to 37 where rounding would give 38.
    own_job(window, {{"state", "running"}, {"stage", "逐集剧本"}, {"progress", 30.0}, {"step_progress", 37.5}});
    // The first poll sees the job's report and starts the quiet time. The next comes after 4
    // seconds and still shows the percentage; the one after it, at 5 seconds with no new report,
    // switches to the busy display.
    window._poll_active_job();
    clock->advance(std::chrono::seconds(4));
    window._poll_active_job();
    EXPECT_FALSE(w.status->text().contains(QStringLiteral("处理中")));
    EXPECT_EQ(w.run->text(), QStringLiteral("逐集剧本 · 37%"));
    ASSERT_TRUE(window.run_progress);
    EXPECT_EQ(window.run_progress->value(), 37);
    EXPECT_EQ(window.run_progress->maximum(), 100);
    EXPECT_FALSE(window.run_progress->isHidden());
    clock->advance(std::chrono::seconds(1));
    window._poll_active_job();
    // A progress bar whose minimum and maximum are both 0 shows Qt's moving busy indicator instead
    // of a value.
    EXPECT_EQ(window.run_progress->maximum(), 0);
    EXPECT_EQ(w.status->text(), QStringLiteral("逐集剧本 · 处理中 5 秒"));
    EXPECT_EQ(window.wait_seconds->text(), QStringLiteral("本段已用 5 秒"));
    ASSERT_TRUE(window.center_eyebrow);
            EXPECT_EQ(window.center_eyebrow->text(), QStringLiteral("第 4 步  /  逐集剧本"));
    EXPECT_EQ(window.state["step"], 4);
}

TEST_F(Fixture, StopCases) {
    // A comparison run: the registry alone.
    {
        // The project's record says "running" so that a stop reaching the project by mistake would
        // show in it.
        write_status(Json{{"state", "running"}, {"updated_at", stamp_ago(1)}});
        MainWindow window(QString::fromStdString(folder.string()));
        auto w = attach(window);
        w.run->setText(QStringLiteral("生成中"));
        const auto job = pipeline::REGISTRY.create();
        pipeline::REGISTRY.update(job.id, {{"state", "running"}});
        window.active_job_id = QString::fromStdString(job.id);
        // The same id in both fields is what makes this a comparison run. Its stop goes to the
        // registry, and the project's flag, record and button text stay untouched.
        window._comparison_job_id = window.active_job_id;
        window.stop_current_task();
        EXPECT_EQ(pipeline::REGISTRY.get(job.id).state, "stopping");
        EXPECT_FALSE(fs::exists(folder / "STOP_REQUESTED"));
        EXPECT_EQ(read_status(folder)["state"], "running");
        EXPECT_EQ(w.run->text(), QStringLiteral("生成中"));
        EXPECT_GT(window._stop_deadline, 0);
    }
    // Another process's run: flag, stopping record with its other keys kept, timer.
    {
        // The old stamp and the foreign key "x" show that the stop changes the existing record
        // rather than writing a new one. The stamp has to survive: the follower measures a
        // stopping record's age by it, and a fresh stamp would start that wait again.
        write_status(Json{{"state", "running"}, {"progress", 40}, {"updated_at", stamp_ago(3600)}, {"x", 1}});
        MainWindow window(QString::fromStdString(folder.string()));
        auto w = attach(window);
        // Stopped first, so that the active timer checked below can only come from the stop
        // itself.
        window.job_timer->stop();
        window.stop_current_task();
        EXPECT_TRUE(fs::exists(folder / "STOP_REQUESTED"));
        const Json record = read_status(folder);
        EXPECT_EQ(record["state"], "stopping");
        EXPECT_EQ(record["message"], "正在安全停止并保存检查点");
        EXPECT_EQ(record["updated_at"], stamp_ago(3600));
        EXPECT_EQ(record["x"], 1);
        EXPECT_TRUE(window.job_timer->isActive());
        EXPECT_EQ(w.run->text(), QStringLiteral("正在停止"));
        // The next case checks that no flag is written, so this one must not leave its flag
        // behind.
        fs::remove(folder / "STOP_REQUESTED");
    }
    // Nothing running: release and a toast, no file written.
    {
        write_status(Json{{"state", "completed"}, {"updated_at", stamp_ago(5)}});
        MainWindow window(QString::fromStdString(folder.string()));
        attach(window);
        window.stop_current_task();
        EXPECT_FALSE(fs::exists(folder / "STOP_REQUESTED"));
        EXPECT_EQ(read_status(folder)["state"], "completed");
        bool toast = false;
        // The toast is looked up by its text among the labels under the central widget.
        for (auto* label : window.centralWidget()->findChildren<QLabel*>()) {
            toast = toast || label->text() == QStringLiteral("当前没有正在运行的任务，按钮已复位");
        }
        EXPECT_TRUE(toast);
    }
}

// A stop whose flag cannot be written (here something that is no file stands at its place) is
// told, naming the flag: a run of another process, which only the flag reaches, is not shown as
// stopping; this window's own run still stops through the registry.
TEST_F(Fixture, AStopThatCannotBeWrittenIsTold) {
    struct Row {
        const char* name;
        bool own;
        const char* title;
        const char* tail;
    };
    const Row rows[] = {
        {"another process's run", false, "任务未停止", "其他窗口或程序在此项目上的任务仍在继续，可稍后再点「停止」。"},
        {"this window's run", true, "停止标记未写入",
         "本窗口的任务仍会停止；同一项目上其他窗口或程序的任务不会收到停止。"},
    };
    const fs::path flag = folder / "STOP_REQUESTED";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_status(Json{{"state", "running"}, {"progress", 40}, {"updated_at", stamp_ago(3600)}});
        // A directory with something in it stands where the flag belongs. It cannot be opened for
        // writing as a file, nor replaced by renaming a file onto it, while status.json beside it
        // stays writable, so the stop fails at the flag alone.
        fs::create_directories(flag / "inside");
        std::vector<testing::AskedQuestion> told;
        // Dialogs are handed to this function, which notes their text and answers Rejected, so the
        // test does not wait for a user.
        ScopedDialogRunner answers([&](QDialog& dialog) {
            told.push_back(testing::describe_dialog(dialog));
            return static_cast<int>(QDialog::Rejected);
        });
        MainWindow window(QString::fromStdString(folder.string()));
        auto w = attach(window);
        w.run->setText(QStringLiteral("生成中"));
        window.job_timer->stop();
        std::string job;
        if (row.own) {
            job = own_job(window, {{"state", "running"}, {"project_dir", folder.string()}});
            // own_job has started the timer again; it is stopped here so both rows begin the stop
            // with the timer at rest.
            window.job_timer->stop();
        }
        // Dialogs that came up while the window was being built do not count: the single one
        // expected below belongs to the stop.
        told.clear();
        window.stop_current_task();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].title, QString::fromUtf8(row.title));
        // Only the start and the end of the message are compared. The reason after the colon comes
        // between them and is left open.
        EXPECT_TRUE(told[0].message.contains(QStringLiteral("停止标记没有写入：无法写入 ") +
                                             QString::fromStdString(flag.string()) + QStringLiteral("：")))
            << told[0].message.toStdString();
        EXPECT_TRUE(told[0].message.endsWith(QString::fromUtf8(row.tail))) << told[0].message.toStdString();
        // The registry reaches this window's own job without the flag, so the button, the record
        // and the deadline all move to stopping. For another process's run nothing may move, or
        // the window would promise a stop that the run never hears of.
        if (row.own) {
            EXPECT_EQ(pipeline::REGISTRY.get(job).state, "stopping");
            EXPECT_EQ(read_status(folder)["state"], "stopping");
            EXPECT_EQ(w.run->text(), QStringLiteral("正在停止"));
            EXPECT_GT(window._stop_deadline, 0);
        } else {
            EXPECT_EQ(read_status(folder)["state"], "running");
            EXPECT_EQ(w.run->text(), QStringLiteral("生成中"));
            EXPECT_EQ(window._stop_deadline, 0);
            EXPECT_FALSE(window.job_timer->isActive());
        }
        // The flag is a directory with content here, which fs::remove would refuse to delete.
        fs::remove_all(flag);
        window.active_job_id.clear();
    }
}

TEST_F(Fixture, ForcedReleaseAtTheFirstTickAfterNinetySeconds) {
    MainWindow window(QString::fromStdString(folder.string()));
    auto w = attach(window);
    // No thread stands behind this job, so nothing ever answers the stop and the deadline alone
    // can release the window.
    const auto id = own_job(window, {{"state", "running"}, {"stage", "逐集剧本"}, {"project_dir", folder.string()}});
    write_status(Json{{"state", "running"}, {"updated_at", stamp_ago(0)}, {"project_dir", folder.string()}});
    window.stop_current_task();
    EXPECT_EQ(pipeline::REGISTRY.get(id).state, "stopping");
    // The wait is 90 seconds from the stop. The poll at 89.9 still shows stopping, and 0.2 seconds
    // later, at 90.1, the next poll lets go of the job.
    clock->advance(std::chrono::duration<double>(89.9));
    window._poll_active_job();
    EXPECT_EQ(w.run->text(), QStringLiteral("正在停止"));
    EXPECT_FALSE(window.active_job_id.isEmpty());
    clock->advance(std::chrono::duration<double>(0.2));
    window._poll_active_job();
    EXPECT_TRUE(window.active_job_id.isEmpty());
    EXPECT_FALSE(window.job_timer->isActive());
    EXPECT_EQ(w.status->text(), QStringLiteral("已停止 · 后台收尾未回报"));
    // The release concerns the window only: the record keeps "stopping", because the run has not
    // reported its end.
    EXPECT_EQ(read_status(folder)["state"], "stopping");
    // The deadline is cleared with the release, although its time has passed; left standing, it
    // would count against the next run the window follows.
    EXPECT_FALSE(window._stop_deadline_expired());
}

TEST_F(Fixture, EndedThreadIsNotConvertedWithoutAThreadOfThisProcess) {
    MainWindow window(QString::fromStdString(folder.string()));
    attach(window);
    const auto id = own_job(window, {{"state", "running"}, {"stage", "逐集剧本"}});
    // The job has no thread in this process, which is not the same as a thread that has ended.
    // Repeated polls must leave the registry's "running" alone.
    for (int i = 0; i < 3; ++i) window._poll_active_job();
    EXPECT_EQ(pipeline::REGISTRY.get(id).state, "running");
}

// A run that has taken the project but not yet written its first state: the
// record still shows the run before it, and convergence leaves it alone.
TEST_F(Fixture, ConvergenceLeavesTheRecordOfAFolderWhoseRunHoldsTheLock) {
    for (const char* before : {"ready", "completed", "running"}) {
        // At 5000 seconds the record is far past the 900 after which a silent "running" is given
        // up, so the lock is what protects it here, not its age.
        write_status(Json{{"state", before}, {"updated_at", stamp_ago(5000)}});
        MainWindow window(QString::fromStdString(folder.string()));
        attach(window);
        // The lock has to be held in a variable through the convergence: it is given up when the
        // variable goes at the end of the round, and the next round can then take it again.
        const auto held = pipeline::RunLock::try_acquire(folder);
        ASSERT_TRUE(held);
        window._converge_interrupted_status(QStringLiteral("上次任务已中断"));
        EXPECT_EQ(read_status(folder)["state"], before);
    }
}

TEST_F(Fixture, ConvergenceCreatesATwoKeyFile) {
    MainWindow window(QString::fromStdString(folder.string()));
    auto w = attach(window);
    // Removed after the window has loaded the project, so the record is the one thing missing when
    // convergence runs.
    fs::remove(folder / "status.json");
    window._converge_interrupted_status(QStringLiteral("上次任务已中断"));
    const Json record = read_status(folder);
    // The whole record is compared: convergence adds no stage, progress or stamp of its own to a
    // file it has to create.
    EXPECT_EQ(record, (Json{{"state", "cancelled"}, {"message", "上次任务已中断"}}));
    EXPECT_EQ(w.status->text(), QStringLiteral("已停止"));
    EXPECT_EQ(w.description->text(), QStringLiteral("上次任务已中断"));
}

// The limits are passed only when the age exceeds them: "stopping" lasts through 120 seconds and
// is cancelled at 121, "running" lasts through 900 and is cancelled at 901, as is "queued".
// "ready" is no running state and keeps its record at 5000.
TEST_F(Fixture, FollowerByStateAndAge) {
    const struct {
        const char* state;
        int age;
        const char* after;  // state on disk after the tick
        const char* shown;  // window status_state
    } cases[] = {
        {"stopping", 120, "stopping", "stopping"}, {"stopping", 121, "cancelled", "cancelled"},
        {"running", 300, "running", "running"},    {"running", 900, "running", "running"},
        {"running", 901, "cancelled", "cancelled"}, {"queued", 901, "cancelled", "cancelled"},
        {"ready", 5000, "ready", "ready"},
    };
    for (const auto& c : cases) {
        // step_progress is null on purpose: a record may carry the key without a value, and the
        // tick has to get through it. The key "extra" shows that cancelling keeps what it does not
        // know.
        write_status(Json{{"state", c.state}, {"stage", "逐集剧本"}, {"progress", 40}, {"step_progress", Json()},
                          {"updated_at", stamp_ago(c.age)}, {"extra", "kept"}});
        MainWindow window(QString::fromStdString(folder.string()));
        auto w = attach(window);
        window._poll_disk_status();
        const Json record = read_status(folder);
        EXPECT_EQ(record["state"], c.after) << c.state << " " << c.age;
        // Cancelling a stale record does not renew its stamp, so the file still tells when the run
        // was last heard of.
        EXPECT_EQ(record["updated_at"], stamp_ago(c.age));
        EXPECT_EQ(record["extra"], "kept");
        EXPECT_EQ(window.state_text("status_state"), QString::fromUtf8(c.shown)) << c.state << " " << c.age;
        ASSERT_TRUE(window.stop_button);
        // Stop is offered for "running" alone; a run that is already stopping cannot be stopped a
        // second time from here.
        EXPECT_EQ(window.stop_button->isEnabled(), std::string(c.shown) == "running") << c.state << " " << c.age;
        if (std::string(c.state) == "running" && c.age <= 900) {
            ASSERT_TRUE(window.center_eyebrow);
            EXPECT_EQ(window.center_eyebrow->text(), QStringLiteral("第 4 步  /  逐集剧本"));
            // Between the two limits the run is still followed, with a note on its silence: at 300
            // seconds there is none, at 900 it is shown.
            const bool note = w.description->text().contains(QStringLiteral("分钟无进展"));
            EXPECT_EQ(note, c.age > 300) << c.age;
        }
    }
}

TEST_F(Fixture, FollowerIgnoresARecordOfAnotherFolder) {
    const fs::path other = root.projects() / "别的";
    fs::create_directories(other);
    // The record lies in this project's folder but names another in project_dir. At 5000 seconds
    // it would be cancelled if it were taken for this project's own, so the untouched file proves
    // that it was passed over.
    write_status(Json{{"state", "running"}, {"project_dir", other.string()}, {"updated_at", stamp_ago(5000)}});
    MainWindow window(QString::fromStdString(folder.string()));
    window.state["status_state"] = "ready";
    window._poll_disk_status();
    EXPECT_EQ(window.state_text("status_state"), QStringLiteral("ready"));
    EXPECT_EQ(read_status(folder)["state"], "running");
}

// The followed project's folder is deleted (by hand, or by another window):
// the follower stops, the window says the project is gone, and neither the
// tick nor a later write of the window brings the folder back.
TEST_F(Fixture, FollowerSaysAProjectWhoseFolderIsGoneAndNothingRecreatesIt) {
    // One project lies under the program's projects folder and one outside it, because both kinds
    // can be opened and must behave alike once deleted.
    TempDir outside;
    FixtureProject spec;
    spec.episodes = 2;
    spec.last_step = 4;
    spec.clip_episodes = 0;
    spec.state = "ready";
    const fs::path elsewhere = testing::write_fixture_project(outside / "外部项目", spec);
    for (const fs::path& project : {folder, elsewhere}) {
        storage::write_json(project / "status.json", Json{{"state", "running"}, {"stage", "逐集剧本"},
                                                           {"progress", 40}, {"updated_at", stamp_ago(5)}});
        MainWindow window(QString::fromStdString(project.string()));
        auto w = attach(window);
        window.job_timer->start();
        // Deleted only after the window was built, so it is the tick that has to notice the loss.
        fs::remove_all(project);
        window._poll_disk_status();
        EXPECT_FALSE(window.job_timer->isActive()) << project;
        EXPECT_EQ(w.title->text(), QStringLiteral("工程目录不存在"));
        EXPECT_EQ(w.status->text(), QStringLiteral("工程目录不存在"));
        EXPECT_EQ(w.description->text(), QStringLiteral("找不到项目目录：\n") + QString::fromStdString(project.string()));
        EXPECT_TRUE(w.run->isEnabled());
        // Writing into a deleted project throws instead of creating the parent folder, which keeps
        // a late write from bringing back a project with a single file in it.
        EXPECT_THROW(storage::write_json(project / "04_asset_images.json", Json::array()), storage::ProjectFolderGone);
        window._poll_disk_status();
        EXPECT_FALSE(fs::exists(project)) << project;
    }
}

TEST_F(Fixture, TerminalLabels) {
    // An empty message is replaced by a sentence built from the state and the button's label,
    // while a given one, as "m" in the last row, is shown unchanged. An empty stage falls back to
    // the state's label, and a state without a label is shown by its own name. A failure has a
    // fixed title in place of its stage.
    const struct {
        const char* state;
        const char* stage;
        const char* message;
        const char* status;
        const char* title;
        const char* description;
    } cases[] = {
        {"failed", "剧本", "", "失败", "生成暂停", "任务已失败，可点击「重试生成」继续"},
        {"cancelled", "剧本", "", "已停止", "剧本", "任务已停止，可点击「生成样片」继续"},
        {"completed", "", "", "完成", "完成", "任务已完成，可点击「生成样片」继续"},
        {"awaiting_video", "等待视频", "", "等待视频", "等待视频", "任务已待生成视频，可点击「生成样片」继续"},
        {"weird", "", "m", "weird", "weird", "m"},
    };
    for (const auto& c : cases) {
        MainWindow window(QString::fromStdString(folder.string()));
        // The mode decides the button's label, which the expected descriptions quote, so it is set
        // before the record is shown.
        window.state["generation_mode"] = "sample";
        auto w = attach(window);
        window._sync_terminal_status(Json{{"state", c.state}, {"stage", c.stage}, {"message", c.message}});
        EXPECT_EQ(w.status->text(), QString::fromUtf8(c.status)) << c.state;
        EXPECT_EQ(w.title->text(), QString::fromUtf8(c.title)) << c.state;
        EXPECT_EQ(w.description->text(), QString::fromUtf8(c.description)) << c.state;
        EXPECT_EQ(w.status->objectName(), std::string(c.state) == "failed" ? QStringLiteral("bad") : QStringLiteral("muted"));
    }
}

// A window built on a project whose last run failed (the window opened on it, and the one
// "重启软件" opens) shows that end as the job monitor shows it when it sees the run fail;
// clips of the run still running remotely keep the row until they end.
TEST_F(Fixture, AWindowOpenedOnAFailedRunSaysSo) {
    const QString reason = QStringLiteral("分镜覆盖检查未通过：第3集缺少镜头");
    // Seventy characters, so the row has to cut the reason at 60 while the tooltip still gives it
    // in full.
    const QString long_reason = QString(70, QChar(0x9519));
    const struct {
        const char* state;
        QString message;
        bool remote;
        QString row;
        const char* style;
        bool retry;
        int last_step = 4;  // 1: the import page with its own main button; 7: the clip list
    } cases[] = {
        {"failed", reason, false, QStringLiteral("失败 · ") + reason, "bad", true},
        {"failed", reason, false, QStringLiteral("失败 · ") + reason, "bad", true, 1},
        {"failed", long_reason, false, QStringLiteral("失败 · ") + long_reason.left(60), "bad", true},
        {"failed", QString(), false, QStringLiteral("失败"), "bad", true},
        {"failed", reason, true, QStringLiteral("远端生成中 · 1 个片段"), "good", true, 7},
        {"cancelled", QStringLiteral("任务已停止"), false, QStringLiteral("逐集剧本"), "good", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        FixtureProject spec;
        spec.episodes = 4;
        spec.last_step = c.last_step;
        spec.step = c.last_step;
        spec.films = 0;
        spec.state = c.state;
        spec.stage = "逐集剧本";
        spec.progress = c.last_step == 1 ? 5 : 40;  // a failure past 24 % opens on step 4
        spec.message = c.message.toStdString();
        // The remote row gets a single clip still "running". It takes over the status row, but the
        // button offers the retry all the same, because the run itself has failed.
        spec.clip_episodes = c.remote ? 1 : 0;
        spec.clips_per_episode = 1;
        spec.statuses = "running";
        // A numbered folder for each case, so no case reads the files of another.
        const fs::path project = testing::write_fixture_project(root.projects() / ("opened_" + std::to_string(n++)), spec);
        const std::string where = std::string(c.state) + " " + c.message.toStdString() + (c.remote ? " remote" : "") +
                                  " step " + std::to_string(c.last_step);
        MainWindow window(QString::fromStdString(project.string()));
        ASSERT_TRUE(window.run_status_label && window.run_button) << where;
        // For a cancelled run the expected label is asked of the window, since nothing but a
        // failure changes it to the retry text.
        const QString button = c.retry ? QStringLiteral("重试生成") : window._generation_button_text();
        EXPECT_EQ(window.run_status_label->text(), c.row) << where;
        EXPECT_EQ(window.run_status_label->objectName(), QString::fromLatin1(c.style)) << where;
        EXPECT_EQ(window.run_button->text().trimmed(), button) << where;
        // The import page carries a main button of its own in the centre, and the two must not say
        // different things about the same run.
        if (c.last_step == 1) {
            ASSERT_TRUE(window.center_run_button) << where;
            EXPECT_EQ(qobject_cast<QPushButton*>(window.center_run_button.data())->text().trimmed(), button) << where;
        }
        // The remote row is left out: its status row tells of the clips and not of the failure, so
        // it has no reason to compare.
        if (c.retry && !c.remote) {
            EXPECT_EQ(window.run_status_label->toolTip(), c.message) << where;
            // The same as the job monitor's own display of that end.
            window._sync_terminal_status(read_status(project));
            EXPECT_EQ(window.run_status_label->text(), c.row) << where;
            EXPECT_EQ(window.run_button->text().trimmed(), button) << where;
        }
        window.close();
    }
    flush();
}

TEST_F(Fixture, LiveLookupRanking) {
    // Makes a folder with nothing but a status.json in it, which is enough for the lookup.
    const auto project = [&](const char* name, const Json& record) {
        const fs::path dir = root.projects() / name;
        fs::create_directories(dir);
        storage::write_json(dir / "status.json", record);
        return dir;
    };
    // The fixture's own record is taken away, so the lookup has just the folders made below to
    // choose from.
    fs::remove(folder / "status.json");
    EXPECT_FALSE(MainWindow::_find_live_project_status());
    project("a", Json{{"state", "completed"}, {"updated_at", "2025-03-01T14:00:00+08:00"}});
    // One second past the 120 allowed for stopping, so it is not live; "a" has ended and does not
    // count either.
    project("b", Json{{"state", "stopping"}, {"updated_at", stamp_ago(121)}});
    EXPECT_FALSE(MainWindow::_find_live_project_status());
    // A running record without a stamp has no age to be judged by and is still found.
    project("c", Json{{"state", "running"}});
    auto found = MainWindow::_find_live_project_status();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->first.endsWith(QStringLiteral("/c")));
    project("d", Json{{"state", "running"}, {"updated_at", "2020-01-01T00:00:00+08:00"}});
    const fs::path target = project("e", Json{{"state", "completed"}});
    // Of the live records "f" has the latest stamp, 2021 against 2020 for "d" and none for "c", so
    // it wins although it is years old. It names "e" as its project: the lookup returns the folder
    // "e" together with the record of "f", whose state is "queued" while that of "e" is
    // "completed".
    project("f", Json{{"state", "queued"}, {"updated_at", "2021-01-01T00:00:00+08:00"}, {"project_dir", target.string()}});
    found = MainWindow::_find_live_project_status();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->first.endsWith(QStringLiteral("/e")));
    EXPECT_EQ(found->second["state"], "queued");
    const fs::path empty_target = root.projects() / "g";
    fs::create_directories(empty_target);
    // With its stamp of 2022 "h" would come before "f", but the folder it names has no
    // status.json.
    project("h", Json{{"state", "queued"}, {"updated_at", "2022-01-01T00:00:00+08:00"}, {"project_dir", empty_target.string()}});
    found = MainWindow::_find_live_project_status();
    EXPECT_TRUE(found->first.endsWith(QStringLiteral("/e")));  // h is left out altogether
}

}  // namespace
}  // namespace vantoro::main_window
