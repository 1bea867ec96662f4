// Closing the window while its pictures are bought from the apiz gateway: the close asks,
// and once the user leaves no further creating request reaches the gateway, in every kind of
// paid picture work of step 5 (the portrait batch, the location and prop batches, the
// regeneration queue with pictures waiting, and a single regeneration whose task fails after
// the close, which would otherwise make its picture again). The picture whose task is out
// when the window closes runs to its end. A user who keeps the window gets every picture. A
// logout or shutdown (a real SIGTERM to this process) asks nothing and leaves as 仍然关闭
// does, with every picture as 仍然关闭 leaves it and a storyboard edit typed a moment before
// written. Once the work ends, none of its threads is left for the program's end to wait for.
#include "tests/desktop/asset_workbench/helpers.h"

#include "app/asset_images/index.h"
#include "app/pipeline/run_lock.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "desktop/program_end.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/driven_program.h"
#include "tests/support/stub_image_services.h"

#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <cstdlib>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

struct Row {
    const char* name;
    // Starts the work; every picture's task is held running until the test lets the first go.
    std::function<void(mw::MainWindow&)> start;
    QString named;        // what the question names
    bool first_fails;     // the first task fails once let go (a second pass would buy anew)
    int had_more;         // creating requests a window kept open goes on to make
};

void regenerate(mw::MainWindow& w, const char* id) { w._regenerate_asset_image("locations", QString::fromUtf8(id)); }

TEST(ClosingWithPaidPictures, TheCloseAsksAndNoFurtherPaidRequestIsSent) {
    const Row rows[] = {
        {"portrait batch", [](mw::MainWindow& w) { w._generate_all_character_images(); },
         QStringLiteral("角色定妆图批量生成"), false, 2},
        {"location batch", [](mw::MainWindow& w) { w._generate_all_asset_images("locations"); },
         QStringLiteral("场景图批量生成"), false, 3},
        // The ledger is typeset here; the other four props are drawn.
        {"prop batch", [](mw::MainWindow& w) { w._generate_all_asset_images("props"); },
         QStringLiteral("道具图批量生成"), false, 3},
        {"regeneration queue",
         [](mw::MainWindow& w) {
             for (const char* id : {"loc_yard", "loc_study", "loc_street"}) regenerate(w, id);
         },
         QStringLiteral("重生队列 3 张"), false, 2},
        {"single regeneration whose task fails", [](mw::MainWindow& w) { regenerate(w, "loc_yard"); },
         QStringLiteral("重生队列 1 张"), true, 1},
    };
    const struct Answer {
        const char* name;
        int result;
        bool logout;  // the window is closed by a logout (SIGTERM), which nobody answers
    } answers[] = {{"leave", QDialog::Accepted, false},
                   {"stay", QDialog::Rejected, false},
                   {"logout", QDialog::Rejected, true}};
    std::map<std::string, Json> left_records;  // each row's pictures once the user left
    for (const Answer& answer : answers) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + answer.name);
            Dialogs dialogs;
            std::vector<AskedQuestion> asked;
            dialogs.other = [&](QDialog& dialog) {
                if (qobject_cast<mw::ImageRegenerationDialog*>(&dialog) != nullptr) return int(QDialog::Accepted);
                asked.push_back(describe_dialog(dialog));
                if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && std::string(row.name) == "location batch") {
                    dialog.show();
                    QCoreApplication::processEvents();
                    dialog.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/closing-paid-pictures.png"));
                }
                return answer.result;
            };
            StubTaskGateway gateway;
            gateway.hold("task-1");
            if (row.first_fails) gateway.script("task-1", {StubTaskGateway::status_answer("failed")});
            TempDir keys;
            Workbench bench(fixture_library(), false);
            bench.configure_apiz(gateway.base_url(), keys.path());
            bench.build();
            mw::MainWindow& w = *bench.window;
            w.show();
            row.start(w);
            ASSERT_TRUE(wait_until([&] { return gateway.creation_requests().size() == 1; }, 60000));

            QTextEdit* viewer = nullptr;
            if (answer.logout) {
                // A storyboard edit typed a moment before the logout (its save waits out the pause
                // after typing) is written as the window closes.
                const Json board{{"episode", 1},
                                 {"title", "雪夜"},
                                 {"clips", Json::array({{{"clip_id", "E01_C01"},
                                                         {"scene", "客厅"},
                                                         {"duration_seconds", 10},
                                                         {"shots", Json::array({{{"duration_seconds", 3},
                                                                                 {"framing", "近景"},
                                                                                 {"composition", "林推门"}}})}}})}};
                storage::write_json(bench.folder / "05_storyboards" / "episode_001.json", board);
                storage::write_json(bench.folder / "05_storyboards_index.json", Json::array({board}));
                w.viewing_step = 6;
                w._rebuild_review_center(6);
                viewer = w.review_center->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
                ASSERT_NE(viewer, nullptr);
                ASSERT_TRUE(viewer->toPlainText().contains(QStringLiteral("雪夜")));
                viewer->setPlainText(viewer->toPlainText().replace(QStringLiteral("雪夜"), QStringLiteral("雪夜归来")));
                // Only the close writes it here: the pause after typing does not end meanwhile.
                if (auto* autosave = mw::StoryboardAutosave::of(w.review_center)) autosave->save_timer()->stop();
                desktop::end_on_session_signals();
                ASSERT_EQ(::raise(SIGTERM), 0);
                ASSERT_TRUE(wait_until([&] { return desktop::session_ending(); }, 20000));
                wait_until([&] { return w.closed(); }, 5000);
                desktop::resume_session_for_tests();
                // The signal ended the (absent) event loop as it ends the program's: one turn of
                // the application's own loop lets the next loops of this process run again.
                QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
                QCoreApplication::exec();
                EXPECT_TRUE(asked.empty());
                EXPECT_EQ(storage::read_json(bench.folder / "05_storyboards" / "episode_001.json")["title"], "雪夜归来");
            } else {
                w.close();
                EXPECT_EQ(asked.size(), 1u);
            }
            if (!asked.empty() && !answer.logout) {
                EXPECT_EQ(asked[0].title, QStringLiteral("图片仍在生成"));
                EXPECT_EQ(asked[0].ok, QStringLiteral("仍然关闭"));
                EXPECT_TRUE(asked[0].message.contains(row.named)) << asked[0].message.toStdString();
            }
            const bool leaves = answer.result == QDialog::Accepted || answer.logout;
            EXPECT_EQ(w.closed(), leaves);

            // The picture in hand goes on; the work ends (the batch's thread, or the queue's burst,
            // lets go of the project).
            gateway.release("task-1");
            ASSERT_TRUE(wait_until([&] { return !pipeline::is_run_locked(bench.folder); }, 120000));
            EXPECT_EQ(static_cast<int>(gateway.creation_requests().size()), leaves ? 1 : 1 + row.had_more);
            EXPECT_EQ(asked.size(), answer.logout ? 0u : 1u);
            // The work's threads end with it: none is left idle for the program's end to wait for.
            EXPECT_TRUE(wait_until([] { return desktop::running_window_workers() == 0; }, 20000))
                << desktop::running_window_workers();
            // A logout leaves the pictures as the close button leaves them.
            Json records = Json::array();
            for (const Json& record : asset_images::load_records(bench.folder))
                records.push_back({record.value("id", Json()), record.value("status", Json()), record.value("error", Json())});
            if (answer.result == QDialog::Accepted) left_records[row.name] = records;
            if (answer.logout) {
                EXPECT_EQ(records, left_records[row.name]);
            }
        }
    }
}

// The program itself (its own entry, with a driver that starts the portrait batch and ends it
// once the first portrait's creating request is out: its window closed, 仍然关闭, or a logout's
// SIGTERM) while the gateway answers each create 14 s after receiving it: the close says it
// waits for that answer (a logout asks nothing), the program ends by itself once it came, with
// the task recorded, and the next generation fetches the portrait bought instead of refusing it
// as unconfirmed or buying it again.
TEST(ClosingWithPaidPictures, TheProgramEndsOnceTheAnswerOnItsWayIsRecorded) {
    const struct Row {
        const char* name;
        const char* end;
        bool asks;
    } rows[] = {{"仍然关闭", "close", true}, {"a logout (SIGTERM)", "signal", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StubTaskGateway gateway;
        gateway.set_creation_delay(std::chrono::seconds(14));
        gateway.hold("task-1");  // the portrait is not finished before the program ends
        TempDir keys;
        Workbench bench(fixture_library(), false);
        bench.configure_apiz(gateway.base_url(), keys.path());
        bench.window.reset();  // the program opens its own window on the project
        QProcessEnvironment env = driven_environment();
        env.insert(QStringLiteral("VANTORO_DRIVE_BATCH"), QStringLiteral("characters"));
        env.insert(QStringLiteral("VANTORO_DRIVE_END"), QString::fromUtf8(row.end));
        const DrivenEnd end = run_driven_program(VANTORO_CLOSING_DRIVER, q(bench.folder), env, 90000);
        ASSERT_TRUE(end.started);
        EXPECT_TRUE(ended_by_itself(end));
        EXPECT_EQ(end.said.find("正在等待 1 个已发出的付费请求的回复…") != std::string::npos, row.asks) << end.said;
        EXPECT_EQ(gateway.creations(), 1);
        int recorded = 0;
        for (const auto& entry : fs::recursive_directory_iterator(bench.folder))
            if (entry.path().filename().string().ends_with(".task.json") &&
                storage::read_json(entry.path()).value("task_id", "") == "task-1")
                ++recorded;
        EXPECT_EQ(recorded, 1) << end.said;

        // The next launch: the portrait bought is fetched, the two others are bought once each.
        gateway.set_creation_delay(std::chrono::milliseconds(0));
        gateway.release("task-1");
        Dialogs dialogs;
        bench.window = std::make_unique<mw::MainWindow>(q(bench.folder));
        bench.build();
        bench.window->show();
        bench.window->_generate_all_character_images();
        EXPECT_TRUE(wait_until(
            [&] {
                int done = 0;
                for (const Json& record : asset_images::load_character_records(bench.folder))
                    if (record.value("status", "") == "completed") ++done;
                return done == 3 && !pipeline::is_run_locked(bench.folder);
            },
            60000));
        EXPECT_EQ(gateway.creations(), 3);
        // The batch ends with its summary, all three made; nothing else is told (no portrait
        // refused as unconfirmed, no failure).
        EXPECT_TRUE(wait_until([&] { return dialogs.shown(QStringLiteral("生成完成")); }, 60000));
        QStringList shown;
        for (const QStringList& texts : dialogs.notices) shown << texts.join(QStringLiteral(" | "));
        EXPECT_EQ(dialogs.notices.size(), 1u) << shown.join(QStringLiteral("\n")).toStdString();
        EXPECT_TRUE(dialogs.shown(QStringLiteral("生成完成"), QStringLiteral("已生成 3/3 张")))
            << shown.join(QStringLiteral("\n")).toStdString();
    }
}

}  // namespace
