// A window closing while one of its changes waits for another program's hold of the project's
// files: it says so and lets the user wait (the window stays until the change is written, then
// closes by itself) or leave (it closes at once; the program's end waits a bounded time, and
// what is still left is written once the hold ends while the program runs).
#include "app/json.h"
#include "app/storage.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "tests/desktop/review/helpers.h"
#include "tests/support/desktop/clip_writes.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/folder_lock_holder.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;

const Json CLOSING_CLIP = {{"episode", 1},          {"clip_id", "E01_C01"}, {"status", "running"},
                           {"provider", "autodl_api"}, {"task_id", "task-1"}, {"remote_status", "RUNNING"}};

// The two answers to the closing question: wait for the writes, or leave.
struct CloseAnswer {
    const char* answer;
    int result;
};
const CloseAnswer CLOSE_ANSWERS[] = {{"wait", QDialog::Rejected}, {"leave", QDialog::Accepted}};

TEST(ClosingWithWritesWaiting, TheWindowAsksAndWaitsForTheWriteOrLeaves) {
    for (const CloseAnswer& c : CLOSE_ANSWERS) {
        SCOPED_TRACE(c.answer);
        testing::DialogScript script;
        script.answer = [&](QDialog&) { return c.result; };
        testing::ReviewProject project(testing::ReviewProject::quiet_spec(7), std::string("closing_") + c.answer);
        const fs::path folder = project.folder;
        storage::write_json(folder / "06_video_jobs.json", Json::array({CLOSING_CLIP}));
        const auto clip_status = [&] { return storage::read_json(folder / "06_video_jobs.json")[0].value("status", ""); };
        MainWindow& w = project.w();
        w.show();
        std::optional<testing::FolderLockHolder> other(std::in_place, folder, std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        QPushButton button(QStringLiteral("停止"));
        w._stop_one_clip(Json(1), QStringLiteral("E01_C01"), &button);

        // The window is closed while the stop waits for the hold: it asks, once.
        w.close();
        ASSERT_TRUE(testing::run_until([&] { return !script.shown.empty(); }, 20000));
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("修改尚未写入"));
        EXPECT_EQ(script.shown[0].ok, QStringLiteral("仍然关闭"));
        EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("片段列表 1 项"))) << script.shown[0].message.toStdString();
        EXPECT_EQ(clip_status(), "running");

        if (c.result == QDialog::Rejected) {
            // The window stays while the stop waits, and closes once it is written.
            testing::run_for(200);
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(w.closed());
            other.reset();
            ASSERT_TRUE(testing::run_until([&] { return !w.isVisible(); }, 30000));
            EXPECT_TRUE(w.closed());
            EXPECT_EQ(clip_status(), "cancelled");
        } else {
            // The window closes at once; the program's end waits a bounded time and names what
            // is left; the stop is still written once the hold ends.
            ASSERT_TRUE(testing::run_until([&] { return !w.isVisible(); }, 5000));
            EXPECT_TRUE(w.closed());
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(finish_clip_list_writes(std::chrono::milliseconds(200)));
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("片段列表有 1 项修改未能写入"), std::string::npos) << said;
            other.reset();
            ASSERT_TRUE(testing::clip_writes_landed(folder));
            EXPECT_EQ(clip_status(), "cancelled");
        }
        EXPECT_EQ(script.shown.size(), 1u);
    }
}

// The window is closed while the edit of the storyboard it showed waits for another program's
// hold of the board: the close asks, counting it, and the window keeps turning. Chosen to wait,
// it closes by itself once the edit is on disk; chosen to leave, it closes at once, the
// program's end names what is left, and the edit still lands once the hold ends.
TEST(ClosingWithWritesWaiting, AStoryboardEditWaitingForItsBoardIsCountedAndLands) {
    for (const CloseAnswer& c : CLOSE_ANSWERS) {
        SCOPED_TRACE(c.answer);
        testing::DialogScript script;
        script.answer = [&](QDialog&) { return c.result; };
        testing::ReviewProject project(testing::ReviewProject::quiet_spec(6), std::string("closing_board_") + c.answer);
        const fs::path folder = project.folder;
        const fs::path file = folder / "05_storyboards" / "episode_001.json";
        storage::write_json(file, testing::review_board(1, "雪夜"));
        const auto title = [&] { return storage::read_json(file).value("title", ""); };
        MainWindow& w = project.shown_on(6);
        auto* viewer = w.review_center->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
        ASSERT_NE(viewer, nullptr);
        std::optional<testing::FolderLockHolder> other(std::in_place, folder / "05_storyboards",
                                                       std::chrono::seconds(20));
        ASSERT_TRUE(other->holding());
        viewer->setPlainText(viewer->toPlainText().replace(QStringLiteral("雪夜"), QStringLiteral("雪夜归人")));

        w.close();
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(10);
        ASSERT_TRUE(testing::run_until([&] { return !script.shown.empty() && turns >= 20; }, 30000));
        EXPECT_FALSE(other->released()) << "the close waited for the other program";
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("修改尚未写入"));
        EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("分镜 1 项"))) << script.shown[0].message.toStdString();
        EXPECT_EQ(title(), "雪夜");

        if (c.result == QDialog::Rejected) {
            EXPECT_TRUE(w.isVisible());
            other.reset();
            ASSERT_TRUE(testing::run_until([&] { return !w.isVisible(); }, 30000));
            EXPECT_TRUE(w.closed());
            EXPECT_EQ(title(), "雪夜归人");
        } else {
            ASSERT_TRUE(testing::run_until([&] { return !w.isVisible(); }, 5000));
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(finish_board_saves(std::chrono::milliseconds(200)));
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("分镜有 1 项修改未能写入"), std::string::npos) << said;
            other.reset();
            ASSERT_TRUE(finish_board_saves(std::chrono::seconds(30)));
            EXPECT_EQ(title(), "雪夜归人");
        }
        EXPECT_EQ(board_saves_waiting(folder), 0u);
        EXPECT_EQ(script.shown.size(), 1u);
    }
}


// A step-6 window on a project with one storyboard and one clip running remotely, shown.
struct WaitingWindow {
    explicit WaitingWindow(const std::string& name) : project(testing::ReviewProject::quiet_spec(6), name) {
        folder = project.folder;
        board = folder / "05_storyboards" / "episode_001.json";
        storage::write_json(board, testing::review_board(1, "雪夜"));
        storage::write_json(folder / "06_video_jobs.json", Json::array({CLOSING_CLIP}));
        MainWindow& w = project.shown_on(6);
        viewer = w.review_center->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
    }
    std::string title() { return storage::read_json(board).value("title", ""); }
    void type(const QString& from, const QString& to) {
        viewer->setPlainText(viewer->toPlainText().replace(from, to));
    }
    bool note_says(const QString& text) {
        for (QLabel* toast : project.w().findChildren<QLabel*>(QStringLiteral("saveToast")))
            if (toast->text() == text) return true;
        return false;
    }
    testing::ReviewProject project;
    fs::path folder;
    fs::path board;
    QTextEdit* viewer = nullptr;
};

// A window told to wait for its writes (取消 on the closing question) while another program
// holds the project: a write that then fails (the folder turned read-only, the other program
// rewrote the board) is shown in the window, which stays open; one that lands closes it, and
// nothing is shown.
TEST(ClosingWithWritesWaiting, AWaitingWindowShowsWhatFailsAndStaysOpen) {
    enum class Change { board_edit, clip_stop };
    enum class Fault { none, read_only, rewritten };
    const struct {
        const char* name;
        Change change;
        Fault fault;
        const char* told;  // the notice's title, "" for none
    } cases[] = {
        {"board edit written", Change::board_edit, Fault::none, ""},
        {"clip stop written", Change::clip_stop, Fault::none, ""},
        {"board edit, folder read-only", Change::board_edit, Fault::read_only, "分镜未保存"},
        {"board edit, board rewritten by the other program", Change::board_edit, Fault::rewritten, "分镜未保存"},
        {"clip stop, folder read-only", Change::clip_stop, Fault::read_only, "片段未停止"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::DialogScript script;
        script.answer = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
        WaitingWindow p("waiting_fails");
        MainWindow& w = p.project.w();
        ASSERT_NE(p.viewer, nullptr);
        const bool on_board = c.change == Change::board_edit;
        const fs::path target = on_board ? p.board : p.folder / "06_video_jobs.json";
        std::optional<testing::FolderLockHolder> other(std::in_place, on_board ? p.folder / "05_storyboards" : p.folder,
                                                       std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        QPushButton button(QStringLiteral("停止"));
        if (on_board) {
            p.type(QStringLiteral("雪夜"), QStringLiteral("雪夜归人"));
        } else {
            w._stop_one_clip(Json(1), QStringLiteral("E01_C01"), &button);
        }
        w.close();
        ASSERT_TRUE(testing::run_until([&] { return !script.shown.empty(); }, 20000));
        ASSERT_EQ(script.shown[0].title, QStringLiteral("修改尚未写入"));
        EXPECT_TRUE(w.isVisible());

        if (c.fault == Fault::rewritten) storage::write_json(p.board, testing::review_board(1, "另一个程序的标题"));
        std::optional<storage::ReplaceFunction> previous;
        if (c.fault == Fault::read_only)
            previous = storage::set_replace_function([target](const fs::path& from, const fs::path& to) {
                std::error_code ec;
                if (to == target) return std::make_error_code(std::errc::read_only_file_system);
                fs::rename(from, to, ec);
                return ec;
            });
        other.reset();
        const bool settled = testing::run_until(
            [&] {
                return board_saves_waiting(p.folder) == 0 && clip_edits_waiting(p.folder) == 0 &&
                       (c.told[0] == '\0' ? !w.isVisible() : script.shown.size() > 1);
            },
            30000);
        if (previous) storage::set_replace_function(*previous);
        ASSERT_TRUE(settled);
        if (c.told[0] == '\0') {
            EXPECT_TRUE(w.closed());
            EXPECT_EQ(script.shown.size(), 1u);
            if (on_board) {
                EXPECT_EQ(p.title(), "雪夜归人");
            }
        } else {
            ASSERT_EQ(script.shown.size(), 2u);
            EXPECT_EQ(script.shown[1].title, QString::fromUtf8(c.told));
            testing::run_for(500);
            EXPECT_TRUE(w.isVisible()) << "closed over a failure";
            EXPECT_FALSE(w.closed());
            EXPECT_FALSE(w.closing());
            EXPECT_NE(p.title(), "雪夜归人");
        }
    }
}

// A message for the user that tells of no failure arrives while the window waits to close for
// its writes (取消 on the closing question): it is shown, the wait goes on, and the window closes
// by itself once the writes are through, never while the message is still open.
TEST(ClosingWithWritesWaiting, AMessageForTheUserIsShownAndTheWaitGoesOn) {
    const struct {
        const char* name;
        std::function<void(MainWindow&)> arrives;
        const char* title;
        bool writes_land_while_shown;  // the other program lets go while the message is open
    } rows[] = {
        {"regeneration queue done", [](MainWindow& w) { w._regen_queue_finished(2, 0); }, "生成完成", false},
        {"voice bound", [](MainWindow& w) { w._voice_upload_done(QStringLiteral("su_wan"), QStringLiteral("苏婉"), {}); },
         "语音已绑定", false},
        {"regeneration queue done, writes landing meanwhile", [](MainWindow& w) { w._regen_queue_finished(2, 0); },
         "生成完成", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::DialogScript script;
        WaitingWindow p("told_while_waiting");
        MainWindow& w = p.project.w();
        std::optional<testing::FolderLockHolder> other(std::in_place, p.folder, std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        bool closed_under_it = false;
        script.answer = [&](QDialog& dialog) {
            if (script.shown.size() > 1 && row.writes_land_while_shown) {
                other.reset();
                testing::run_until([&] { return clip_edits_waiting(p.folder) == 0; }, 30000);
                testing::run_for(500);  // the close watch ticks meanwhile
                closed_under_it = w.closed();
            }
            (void)dialog;
            return static_cast<int>(QDialog::Rejected);
        };
        QPushButton button(QStringLiteral("停止"));
        w._stop_one_clip(Json(1), QStringLiteral("E01_C01"), &button);
        w.close();
        ASSERT_TRUE(testing::run_until([&] { return !script.shown.empty(); }, 20000));
        ASSERT_EQ(script.shown[0].title, QStringLiteral("修改尚未写入"));

        row.arrives(w);
        ASSERT_EQ(script.shown.size(), 2u);
        EXPECT_EQ(script.shown[1].title, QString::fromUtf8(row.title));
        EXPECT_FALSE(closed_under_it) << "closed while the message was open";
        EXPECT_FALSE(p.note_says(QStringLiteral("有修改未能写入，窗口保持打开")));
        EXPECT_TRUE(w.closing()) << "the wait was given up";
        other.reset();
        ASSERT_TRUE(testing::run_until([&] { return !w.isVisible(); }, 30000));
        EXPECT_TRUE(w.closed());
        EXPECT_EQ(script.shown.size(), 2u);
    }
}

// An edit typed while the board is held, with the window waiting to close (typed after 取消) or
// simply open: the page says the save waits until it lands, the edit is saved once the other
// program lets go, and a waiting window closes only then.
TEST(ClosingWithWritesWaiting, AnEditTypedWhileItsBoardIsHeldIsShownWaitingAndLands) {
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "typed after 取消" : "window open");
        testing::DialogScript script;
        script.answer = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
        WaitingWindow p("typed_waiting");
        MainWindow& w = p.project.w();
        ASSERT_NE(p.viewer, nullptr);
        std::optional<testing::FolderLockHolder> other(std::in_place, p.folder / "05_storyboards",
                                                       std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        if (closing) {
            p.type(QStringLiteral("雪夜"), QStringLiteral("雪夜归人"));
            w.close();
            ASSERT_TRUE(testing::run_until([&] { return !script.shown.empty(); }, 20000));
            ASSERT_EQ(script.shown[0].title, QStringLiteral("修改尚未写入"));
        }
        // Typed now, and saved at its timer's next tick.
        p.type(QStringLiteral("雪夜"), QStringLiteral("冬夜"));
        const QString waiting = QString::fromUtf8(WAITING_FOR_FILE_TEXT);
        ASSERT_TRUE(testing::run_until([&] { return p.note_says(waiting); }, 10000));
        testing::run_for(2000);  // longer than a toast lasts
        EXPECT_TRUE(p.note_says(waiting)) << "the note stays while the save waits";
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(p.title(), "雪夜");

        other.reset();
        ASSERT_TRUE(testing::run_until([&] { return p.title() == (closing ? "冬夜归人" : "冬夜"); }, 30000));
        if (closing) {
            ASSERT_TRUE(testing::run_until([&] { return !w.isVisible(); }, 10000));
            EXPECT_TRUE(w.closed());
        } else {
            ASSERT_TRUE(testing::run_until([&] { return !p.note_says(waiting); }, 5000));
            EXPECT_TRUE(w.isVisible());
        }
        EXPECT_EQ(script.shown.size(), closing ? 1u : 0u);
    }
}

}  // namespace
}  // namespace vantoro::main_window
