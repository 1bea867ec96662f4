// The window beside another program on the same project: while that program holds the
// project folder's lock, the window's clip status refresh and its storyboard save never hold
// up the event loop, and both land once the lock is free; with no lock to be had at all, a
// clip stop, the storyboard index and a clip-list read say so in the window.
#include "app/file_lock.h"
#include "app/json.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "tests/desktop/review/helpers.h"
#include "tests/support/desktop/clip_writes.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/folder_lock_holder.h"

#include <QElapsedTimer>
#include <QComboBox>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogScript;
using testing::ReviewProject;

const Json RUNNING_CLIP = {{"episode", 1},          {"clip_id", "E01_C01"},     {"status", "running"},
                           {"provider", "autodl_api"}, {"task_id", "task-1"}, {"remote_status", "RUNNING"}};

// A step-6 project with two storyboards and one clip running remotely, its window on the
// step-6 page.
struct HeldProject {
    HeldProject() : project(ReviewProject::quiet_spec(6), "held") {
        folder = project.folder;
        storage::write_json(folder / "05_storyboards" / "episode_001.json", testing::review_board(1, "雪夜"));
        storage::write_json(folder / "05_storyboards" / "episode_002.json", testing::review_board(2, "归途"));
        storage::write_json(folder / "05_storyboards_index.json",
                            Json::array({testing::review_board(1, "雪夜"), testing::review_board(2, "归途")}));
        storage::write_json(folder / "06_video_jobs.json", Json::array({RUNNING_CLIP}));
        project.shown_on(6);
        find_page();
        // The repair the window started on opening is done before a test begins.
        storyboard_text::flush_board_index(folder);
    }
    // The step-6 page's autosave, viewer and file selector, as the window shows them now.
    void find_page() {
        MainWindow& w = project.w();
        autosave = StoryboardAutosave::of(w.review_center);
        viewer = w.review_center->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
        selector = w.review_center->findChild<QComboBox*>(QStringLiteral("reviewFileSelector"));
    }
    // Types into the shown storyboard and lets the save timer fire now.
    void edit_and_save(const QString& from, const QString& to) {
        viewer->setPlainText(viewer->toPlainText().replace(from, to));
        autosave->save_timer()->start(0);
        testing::run_until([&] { return !autosave->save_timer()->isActive(); }, 5000);
    }
    Json clip() { return storage::read_json(folder / "06_video_jobs.json")[0]; }
    Json board_file(int episode) {
        return storage::read_json(folder / "05_storyboards" / ("episode_00" + std::to_string(episode) + ".json"));
    }
    Json index_element(int episode) {
        for (const Json& e : storage::read_json(folder / "05_storyboards_index.json"))
            if (e.value("episode", 0) == episode) return e;
        return Json();
    }
    bool toast_says(const QString& text) {
        for (QLabel* toast : project.w().findChildren<QLabel*>(QStringLiteral("saveToast")))
            if (toast->text() == text) return true;
        return false;
    }
    ReviewProject project;
    fs::path folder;
    StoryboardAutosave* autosave = nullptr;
    QTextEdit* viewer = nullptr;
    QComboBox* selector = nullptr;
};

// Turns of the event loop, counted by a timer: a GUI thread that waits for a lock turns it no
// more, however long the wait.
struct LoopTurns {
    LoopTurns() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(10);
    }
    // Lets the loop turn `n` more times (false when it did not within a long bound).
    bool run(int n) {
        const int until = count + n;
        return testing::run_until([&] { return count >= until; }, 60000);
    }
    int count = 0;
    QTimer timer;
};

TEST(OtherProgramHold, TheWindowKeepsTurningAndItsWritesLandAfterTheRelease) {
    DialogScript script;
    HeldProject p;
    ASSERT_NE(p.viewer, nullptr);
    const auto failed_result = QJsonObject{{"status", "FAILED"}, {"message", "显存不足"}};

    testing::run_for(300);  // the window's first frames are not what is measured
    testing::FolderLockHolder other(p.folder, std::chrono::milliseconds(3000));
    ASSERT_TRUE(other.holding());
    testing::Heartbeat heartbeat;
    testing::run_for(50);
    // A status query's result arrives and the user edits a storyboard while the other program
    // holds the folder.
    emit p.project.w().clipStatusRefreshed(QStringLiteral("1"), QStringLiteral("E01_C01"), failed_result);
    p.edit_and_save(QStringLiteral("雪夜"), QStringLiteral("雪夜归人"));
    // Neither waited: the page says the clip change waits, the clip list is as it was, and the
    // board itself is saved (its index follows in the background).
    EXPECT_TRUE(testing::run_until([&] { return p.toast_says(QString::fromUtf8(WAITING_FOR_FILE_TEXT)); }, 5000));
    EXPECT_EQ(p.clip()["status"], "running");
    EXPECT_EQ(p.board_file(1)["title"], "雪夜归人");
    EXPECT_FALSE(other.released());

    // The window's records are read only as far as they are there: they come with the writer's
    // report, which the event loop delivers after the writer stopped counting the change.
    const auto first_record_status = [&] {
        const Json& tasks = p.project.w().state_tasks();
        return !tasks.empty() && tasks[0].is_object() ? tasks[0].value("status", "") : std::string();
    };
    const bool landed = testing::run_until(
        [&] { return other.released() && clip_edits_waiting(p.folder) == 0 && first_record_status() == "failed"; },
        30000);
    ASSERT_TRUE(landed);
    std::printf("longest event-loop gap while another program held the project folder: %lld ms\n",
                static_cast<long long>(heartbeat.worst));
    EXPECT_LT(heartbeat.worst, 1000);

    // Both writes are on disk after the release.
    EXPECT_EQ(p.clip()["status"], "failed");
    EXPECT_EQ(p.clip()["error"], "显存不足");
    storyboard_text::flush_board_index(p.folder);
    EXPECT_EQ(p.index_element(1), p.board_file(1));
    EXPECT_EQ(p.index_element(1)["title"], "雪夜归人");
    EXPECT_TRUE(script.shown.empty());
}

// Another program (a run putting a board in place) holds the storyboard folder's lock: the
// window's save does not wait for it and says nothing yet; it lands at a later tick, told
// "已保存" then, and the edit is never lost.
TEST(OtherProgramHold, AStoryboardSaveWaitsForTheBoardsLockWithoutHoldingUpTheWindow) {
    DialogScript script;
    HeldProject p;
    ASSERT_NE(p.viewer, nullptr);
    testing::run_for(300);
    testing::FolderLockHolder other(p.folder / "05_storyboards", std::chrono::milliseconds(1500));
    ASSERT_TRUE(other.holding());
    testing::Heartbeat heartbeat;
    p.viewer->setPlainText(p.viewer->toPlainText().replace(QStringLiteral("雪夜"), QStringLiteral("雪夜归人")));
    p.autosave->save_timer()->start(0);
    testing::run_for(100);
    EXPECT_EQ(p.board_file(1)["title"], "雪夜") << "not written while the other program holds the board";
    EXPECT_FALSE(p.toast_says(QStringLiteral("已保存")));
    EXPECT_TRUE(p.autosave->save_timer()->isActive()) << "tried again at a later tick";
    ASSERT_TRUE(testing::run_until([&] { return other.released() && p.board_file(1)["title"] == "雪夜归人"; }, 30000));
    EXPECT_LT(heartbeat.worst, 1000);
    EXPECT_TRUE(script.shown.empty());
}

// The user leaves a storyboard (shows another episode, or the page is replaced or left for
// another step's) while another program holds the board's lock: leaving does not wait for it,
// the window keeps turning and says the save waits, and the edit lands once the lock is free.
TEST(OtherProgramHold, AStoryboardLeftWhileItsLockIsHeldIsSavedOnceTheLockIsFree) {
    const struct {
        const char* name;
        std::function<void(HeldProject&)> leave;
    } cases[] = {
        {"another episode shown", [](HeldProject& p) { p.selector->setCurrentIndex(1); }},
        {"the page replaced", [](HeldProject& p) { p.project.w()._rebuild_review_center(6); }},
        {"another step's page", [](HeldProject& p) { p.project.w()._rebuild_review_center(4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogScript script;
        HeldProject p;
        ASSERT_NE(p.viewer, nullptr);
        std::optional<testing::FolderLockHolder> other(std::in_place, p.folder / "05_storyboards",
                                                       std::chrono::seconds(20));
        ASSERT_TRUE(other->holding());
        p.viewer->setPlainText(p.viewer->toPlainText().replace(QStringLiteral("雪夜"), QStringLiteral("雪夜归人")));
        ASSERT_TRUE(p.autosave->save_timer()->isActive());
        c.leave(p);
        LoopTurns turns;
        ASSERT_TRUE(turns.run(20));
        EXPECT_FALSE(other->released()) << "leaving waited for the other program";
        EXPECT_EQ(p.board_file(1)["title"], "雪夜");
        EXPECT_EQ(board_saves_waiting(p.folder), 1u);
        EXPECT_TRUE(testing::run_until([&] { return p.toast_says(QString::fromUtf8(WAITING_FOR_FILE_TEXT)); }, 5000));

        other.reset();
        ASSERT_TRUE(testing::run_until(
            [&] { return board_saves_waiting(p.folder) == 0 && p.board_file(1)["title"] == "雪夜归人"; }, 30000));
        storyboard_text::flush_board_index(p.folder);
        EXPECT_EQ(p.index_element(1), p.board_file(1));
        EXPECT_TRUE(script.shown.empty());
    }
}

// The board is shown again while the save of its edit still waits (the user comes back to the
// episode, the page is built anew): it shows the edit, and the next edit is saved after it.
TEST(OtherProgramHold, ABoardShownAgainWhileItsSaveWaitsShowsTheEditAndTheNextEditFollows) {
    DialogScript script;
    HeldProject p;
    ASSERT_NE(p.viewer, nullptr);
    std::optional<testing::FolderLockHolder> other(std::in_place, p.folder / "05_storyboards", std::chrono::seconds(20));
    ASSERT_TRUE(other->holding());
    p.viewer->setPlainText(p.viewer->toPlainText().replace(QStringLiteral("雪夜"), QStringLiteral("雪夜归人")));
    p.selector->setCurrentIndex(1);
    p.selector->setCurrentIndex(0);
    EXPECT_TRUE(p.viewer->toPlainText().contains(QStringLiteral("雪夜归人")));
    p.project.w()._rebuild_review_center(6);
    p.find_page();
    ASSERT_NE(p.viewer, nullptr);
    ASSERT_EQ(p.autosave->pending_path(), p.folder / "05_storyboards" / "episode_001.json");
    EXPECT_TRUE(p.viewer->toPlainText().contains(QStringLiteral("雪夜归人")));

    // Edited again while the first save waits: tried at later ticks, never before the first.
    p.viewer->setPlainText(p.viewer->toPlainText().replace(QStringLiteral("雪夜归人"), QStringLiteral("雪夜归人来")));
    p.autosave->save_timer()->start(0);
    LoopTurns turns;
    ASSERT_TRUE(turns.run(20));
    EXPECT_FALSE(other->released());
    EXPECT_EQ(p.board_file(1)["title"], "雪夜");

    other.reset();
    ASSERT_TRUE(testing::run_until([&] { return p.board_file(1)["title"] == "雪夜归人来"; }, 30000));
    ASSERT_TRUE(testing::run_until([&] { return board_saves_waiting(p.folder) == 0; }, 30000));
    EXPECT_TRUE(script.shown.empty());
    // The editor goes on from the saved board: a further edit is saved as usual.
    p.edit_and_save(QStringLiteral("雪夜归人来"), QStringLiteral("雪夜"));
    EXPECT_EQ(p.board_file(1)["title"], "雪夜");
    EXPECT_TRUE(script.shown.empty());
}

// A save that waited and then cannot be made is told: a board rewritten meanwhile (a run put
// its own in place) is kept, a write that fails names the file.
TEST(OtherProgramHold, AWaitingStoryboardSaveThatCannotBeMadeIsTold) {
    const Json newer = testing::review_board(1, "引擎新写的标题");
    const struct {
        const char* name;
        bool rewrite;
        const char* said;
    } cases[] = {
        {"rewritten meanwhile", true, "已在别处被改写"},
        {"no space", false, "没有保存："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogScript script;
        HeldProject p;
        ASSERT_NE(p.viewer, nullptr);
        const fs::path file = p.folder / "05_storyboards" / "episode_001.json";
        const Json before = p.board_file(1);
        std::optional<testing::FolderLockHolder> other(std::in_place, p.folder / "05_storyboards",
                                                       std::chrono::seconds(20));
        ASSERT_TRUE(other->holding());
        p.viewer->setPlainText(p.viewer->toPlainText().replace(QStringLiteral("雪夜"), QStringLiteral("雪夜归人")));
        p.selector->setCurrentIndex(1);
        ASSERT_EQ(board_saves_waiting(p.folder), 1u);
        if (c.rewrite) storage::write_json(file, newer);
        auto previous = storage::set_replace_function([file, rewrite = c.rewrite](const fs::path& from, const fs::path& to) {
            std::error_code ec;
            if (!rewrite && to == file) return std::make_error_code(std::errc::no_space_on_device);
            fs::rename(from, to, ec);
            return ec;
        });
        other.reset();
        const bool told = testing::run_until([&] { return !script.shown.empty(); }, 30000);
        storage::set_replace_function(previous);
        ASSERT_TRUE(told);
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("分镜未保存"));
        EXPECT_TRUE(script.shown[0].message.startsWith(QStringLiteral("第001集分镜")));
        EXPECT_TRUE(script.shown[0].message.contains(QString::fromUtf8(c.said))) << script.shown[0].message.toStdString();
        if (!c.rewrite) {
            EXPECT_TRUE(script.shown[0].message.contains(QString::fromStdString(file.filename().string())))
                << script.shown[0].message.toStdString();
        }
        EXPECT_EQ(p.board_file(1), c.rewrite ? newer : before);
        EXPECT_EQ(board_saves_waiting(p.folder), 0u);
    }
}

TEST(OtherProgramHold, LaterChangesOfAClipWaitBehindTheFirstAndTheLastOneHolds) {
    HeldProject p;
    testing::FolderLockHolder other(p.folder, std::chrono::milliseconds(1500));
    ASSERT_TRUE(other.holding());
    MainWindow& w = p.project.w();
    for (const char* status : {"QUEUED", "RUNNING", "FAILED"})
        emit w.clipStatusRefreshed(QStringLiteral("1"), QStringLiteral("E01_C01"), QJsonObject{{"status", status}});
    // The clip is stopped meanwhile: the stop waits behind the results, as it was asked after them.
    QPushButton button(QStringLiteral("停止"));
    w._stop_one_clip(Json(1), QStringLiteral("E01_C01"), &button);
    EXPECT_EQ(button.text(), QStringLiteral("停止中"));
    // A later result takes the place of one still queued (the first may be in the writer's
    // hands already): never all four.
    EXPECT_LE(clip_edits_waiting(p.folder), 3u);
    EXPECT_GE(clip_edits_waiting(p.folder), 2u);
    // The window closes before the lock is free: what waits is still written.
    w.close();
    ASSERT_TRUE(finish_clip_list_writes(std::chrono::seconds(30)));
    EXPECT_EQ(p.clip()["status"], "failed");
    EXPECT_EQ(p.clip()["remote_status"], "FAILED");
}

// A lock call that every share refuses: no lock can be had at all.
int refused_flock(int, int) {
    errno = ENOLCK;
    return -1;
}

struct NoLockAtAll {
    NoLockAtAll() { previous = storage::set_flock_function(&refused_flock); }
    ~NoLockAtAll() { storage::set_flock_function(previous); }
    storage::FlockFunction previous = nullptr;
};

TEST(NoLockAtAll, AStopTheIndexAndAClipListReadSayItInTheWindow) {
    DialogScript script;
    HeldProject p;
    MainWindow& w = p.project.w();
    std::optional<NoLockAtAll> refused(std::in_place);

    // A stop that cannot be written says so, and the row shows the clip as it still is.
    QTableWidget table(1, 2);
    table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("远端生成中")));
    QPushButton button(QStringLiteral("停止"));
    w.state["tasks"] = Json::array({RUNNING_CLIP});
    w._stop_one_clip(Json(1), QStringLiteral("E01_C01"), &button, &table, 0);
    ASSERT_TRUE(testing::clip_writes_landed(p.folder));
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].title, QStringLiteral("片段未停止"));
    EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("无法锁定"))) << script.shown[0].message.toStdString();
    EXPECT_EQ(button.text(), QStringLiteral("停止"));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(table.item(0, 1)->text(), QStringLiteral("远端生成中"));
    EXPECT_EQ(p.clip()["status"], "running");

    // A saved storyboard whose index cannot be updated: the board is saved, and the window
    // says the index was not, once.
    p.edit_and_save(QStringLiteral("雪夜"), QStringLiteral("雪夜一"));
    EXPECT_EQ(p.board_file(1)["title"], "雪夜一");
    ASSERT_TRUE(testing::run_until([&] { return script.shown.size() >= 2; }, 20000));
    EXPECT_EQ(script.shown[1].title, QStringLiteral("分镜索引未更新"));
    EXPECT_TRUE(script.shown[1].message.contains(QStringLiteral("无法锁定"))) << script.shown[1].message.toStdString();
    p.edit_and_save(QStringLiteral("雪夜一"), QStringLiteral("雪夜二"));
    storyboard_text::flush_board_index(p.folder);
    testing::run_for(100);
    EXPECT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(p.index_element(1)["title"], "雪夜");

    // A reconciling read of the clip list that is refused: told once, not at every read.
    for (int round = 0; round < 2; ++round) {
        storage::write_json(p.folder / "06_video_jobs.json", Json::array({RUNNING_CLIP, RUNNING_CLIP}));
        const int before = w.clip_reads().started;
        w.clip_reads().poll(true);
        ASSERT_TRUE(testing::run_until([&] { return w.clip_reads().started > before && !w.clip_reads().reading(); },
                                       20000));
        testing::run_for(50);
    }
    ASSERT_EQ(script.shown.size(), 3u);
    EXPECT_EQ(script.shown[2].title, QStringLiteral("片段列表未更新"));
    EXPECT_TRUE(script.shown[2].message.contains(QStringLiteral("无法锁定"))) << script.shown[2].message.toStdString();

    // Locks come back: the next save brings the index up to date with both edits, and says so.
    refused.reset();
    p.edit_and_save(QStringLiteral("雪夜二"), QStringLiteral("雪夜三"));
    storyboard_text::flush_board_index(p.folder);
    EXPECT_EQ(p.index_element(1), p.board_file(1));
    EXPECT_TRUE(testing::run_until([&] { return p.toast_says(QStringLiteral("分镜索引已更新")); }, 20000));
    EXPECT_EQ(script.shown.size(), 3u);
}

}  // namespace
}  // namespace vantoro::main_window
