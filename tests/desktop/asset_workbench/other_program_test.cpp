// Uploads beside another program on the same project: while that program holds the project
// folder's lock, uploading a still and a portrait (and building the step-5 page again) never
// holds up the event loop, and both pictures with their index records land once the lock is
// free.
#include "tests/desktop/asset_workbench/helpers.h"

#include "tests/support/desktop/driven_program.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/folder_lock_holder.h"

#include "desktop/main_window/assets/card_write_waiting.h"
#include "desktop/main_window/clips/clip_list_writes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

bool toast_says(mw::MainWindow& w, const QString& text) {
    for (QLabel* toast : w.findChildren<QLabel*>(QStringLiteral("saveToast")))
        if (toast->text() == text) return true;
    return false;
}

// A still of the street and a portrait, written into the folder the user picks them from.
std::pair<fs::path, fs::path> street_and_face(const fs::path& source) {
    const fs::path street = source / "my_street.png";
    const fs::path face = source / "portrait.png";
    write_picture(street, 80, 50);
    write_picture(face, 60, 90);
    return {street, face};
}

TEST(WorkbenchOtherProgram, UploadsKeepTheWindowTurningAndLandAfterTheRelease) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const auto [street, face] = street_and_face(source.path());
    w._image_buttons.at("su_wan");  // the portrait card exists

    run_for(300);  // the window's first frames are not what is measured
    FolderLockHolder other(bench.folder, std::chrono::milliseconds(3000));
    ASSERT_TRUE(other.holding());
    Heartbeat meter;
    run_for(50);
    files.answers = {{q(street)}};
    w._asset_image_widgets.at("locations:loc_street").upload->click();
    files.answers = {{q(face)}};
    w._upload_character_image("su_wan");
    // The step-5 page built again meanwhile brings the still index in line without waiting.
    bench.build();

    // Neither waited on the GUI thread: the page says the uploads wait, nothing is recorded yet.
    EXPECT_TRUE(run_until([&] { return toast_says(w, QString::fromUtf8(mw::WAITING_FOR_FILE_TEXT)); }, 5000));
    EXPECT_FALSE(other.released());
    EXPECT_NE(bench.record("locations", "loc_street").value("source", ""), "upload");
    EXPECT_TRUE(dialogs.notices.empty());

    const bool landed = run_until(
        [&] {
            return other.released() && mw::asset_writes_waiting(bench.folder) == 0 &&
                   dialogs.shown("上传完成") && dialogs.shown("角色参考图已更新");
        },
        30000);
    ASSERT_TRUE(landed);
    std::printf("longest event-loop gap while another program held the project folder: %lld ms\n",
                static_cast<long long>(meter.worst));
    EXPECT_LT(meter.worst, 1000);

    // Both pictures and both records are on disk, and the cards show the pictures.
    const Json still = bench.record("locations", "loc_street");
    EXPECT_EQ(still.value("source", ""), "upload");
    EXPECT_EQ(still.value("source_name", ""), "my_street.png");
    EXPECT_TRUE(fs::is_regular_file(still.value("path", "")));
    auto* photo = qobject_cast<mw::ClickableImageLabel*>(w._asset_image_widgets.at("locations:loc_street").photo.data());
    EXPECT_EQ(photo->_image_path, QString::fromStdString(still.value("path", "")));
    const auto portraits = asset_images::load_character_records(bench.folder);
    ASSERT_FALSE(portraits.empty());
    EXPECT_EQ(portraits.back().value("id", ""), "su_wan");
    EXPECT_EQ(portraits.back().value("source", ""), "upload");
    EXPECT_TRUE(fs::is_regular_file(portraits.back().value("path", "")));
    photo = qobject_cast<mw::ClickableImageLabel*>(w._character_image_widgets.at("su_wan").photo.data());
    EXPECT_EQ(photo->_image_path, QString::fromStdString(portraits.back().value("path", "")));
}

// The last window closed while a portrait upload waits for another program's hold: whether the
// user waits, or the hold ends while the question is still open, the window shows no notice of
// its own write, takes its blur away, and closes once the picture and its record are written;
// no window of the program is left open.
TEST(WorkbenchOtherProgram, ClosingWhileAnUploadWaitsShowsNoNoticeAndCloses) {
    enum class Answer { wait, stay_open_until_written };
    for (const Answer answer : {Answer::wait, Answer::stay_open_until_written}) {
        SCOPED_TRACE(answer == Answer::wait ? "wait" : "question open when written");
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        const fs::path face = source / "portrait.png";
        write_picture(face, 60, 90);
        w.show();
        w._image_buttons.at("su_wan");
        FolderLockHolder other(bench.folder, std::chrono::milliseconds(2500));
        ASSERT_TRUE(other.holding());
        QStringList questions;
        bool blurred_then = false;
        dialogs.other = [&](QDialog& dialog) {
            for (QLabel* label : dialog.findChildren<QLabel*>()) questions << label->text();
            blurred_then = w.is_blurred();
            if (answer == Answer::wait) return int(QDialog::Rejected);
            QTimer give_up;  // the question must close by itself once the write lands
            give_up.setSingleShot(true);
            QObject::connect(&give_up, &QTimer::timeout, &dialog, &QDialog::reject);
            give_up.start(30000);
            return dialog.exec() == QDialog::Accepted && give_up.isActive() ? int(QDialog::Accepted)
                                                                            : int(QDialog::Rejected);
        };
        files.answers = {{q(face)}};
        w._upload_character_image("su_wan");
        ASSERT_GT(mw::asset_writes_waiting(bench.folder), 0u);
        w.close();
        ASSERT_TRUE(run_until([&] { return !questions.isEmpty(); }, 10000));
        EXPECT_TRUE(questions.contains(QStringLiteral("修改尚未写入")));
        EXPECT_TRUE(blurred_then);
        ASSERT_TRUE(run_until([&] { return w.closed() && mw::asset_writes_waiting(bench.folder) == 0; }, 30000));
        run_for(200);  // whatever the write's outcome posts to the window has arrived
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.is_blurred());
        EXPECT_TRUE(dialogs.notices.empty()) << dialogs.notices.front().join(" | ").toStdString();
        for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible()) << top->metaObject()->className();
        const auto portraits = asset_images::load_character_records(bench.folder);
        ASSERT_FALSE(portraits.empty());
        EXPECT_EQ(portraits.back().value("source", ""), "upload");
    }
}

// While an upload waits for another program's hold, its card says so (not only a passing toast),
// its text read whole, and the note stays until the picture lands; built again meanwhile, the page
// says it again.
TEST(WorkbenchOtherProgram, AWaitingUploadIsToldOnItsCardUntilItLands) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const auto [street, face] = street_and_face(source.path());
    // The step-5 page at about the width the window's centre has at its minimum size.
    const auto show_page = [&] {
        bench.page->resize(720, 900);
        bench.page->show();
        mw::CardFeeder::finish_all();
    };
    show_page();
    w._image_buttons.at("su_wan");
    const auto note_of = [&](QLabel* photo) -> QLabel* {
        if (photo == nullptr || photo->parentWidget() == nullptr) return nullptr;
        return photo->parentWidget()->findChild<QLabel*>(QStringLiteral("writeWaiting"));
    };
    const auto street_note = [&] { return note_of(w._asset_image_widgets.at("locations:loc_street").photo); };
    const auto face_note = [&] { return note_of(w._character_image_widgets.at("su_wan").photo); };
    FolderLockHolder other(bench.folder, std::chrono::milliseconds(2500));
    ASSERT_TRUE(other.holding());
    files.answers = {{q(street)}};
    w._asset_image_widgets.at("locations:loc_street").upload->click();
    files.answers = {{q(face)}};
    w._upload_character_image("su_wan");
    ASSERT_TRUE(run_until([&] { return street_note() != nullptr && face_note() != nullptr; }, 5000));
    for (QLabel* note : {street_note(), face_note()}) {
        run_for(50);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QString::fromUtf8(mw::WRITE_WAITING_CARD_TEXT));
        EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    }
    if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"))
        bench.page->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/waiting-cards.png"));
    // The page built again while the writes still wait says so again.
    if (!other.released()) {
        bench.build();
        show_page();
        if (mw::asset_writes_waiting(bench.folder) > 0) {
            EXPECT_NE(street_note(), nullptr);
        }
    }
    ASSERT_TRUE(run_until([&] { return other.released() && mw::asset_writes_waiting(bench.folder) == 0; }, 30000));
    ASSERT_TRUE(run_until([&] { return street_note() == nullptr && face_note() == nullptr; }, 5000));
    EXPECT_EQ(bench.record("locations", "loc_street").value("source", ""), "upload");
}

// A window told to wait for its upload (取消 on the closing question) while another program
// holds the project: an upload that then cannot be put in place (the folder turned read-only)
// is shown in the window, which stays open; one that lands closes the window without a notice.
TEST(WorkbenchOtherProgram, AWindowWaitingToCloseShowsAFailedUploadAndStaysOpen) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "folder read-only" : "written");
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        const auto [street, face] = street_and_face(source.path());
        w._image_buttons.at("su_wan");
        w.show();
        int questions = 0;
        dialogs.other = [&](QDialog&) {
            ++questions;
            return int(QDialog::Rejected);
        };
        std::optional<FolderLockHolder> other(std::in_place, bench.folder, std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        files.answers = {{q(face)}};
        w._upload_character_image("su_wan");
        // The upload waits for the other program's hold (its picture copied beside its place).
        ASSERT_TRUE(run_until([&] { return toast_says(w, QString::fromUtf8(mw::WAITING_FOR_FILE_TEXT)); }, 5000));
        w.close();
        ASSERT_TRUE(run_until([&] { return questions > 0; }, 20000));
        EXPECT_FALSE(w.closed());

        std::optional<storage::ReplaceFunction> previous;
        if (read_only)
            previous = storage::set_replace_function([folder = bench.folder](const fs::path& from, const fs::path& to) {
                std::error_code ec;
                if (to.string().rfind(folder.string(), 0) == 0) return std::make_error_code(std::errc::read_only_file_system);
                fs::rename(from, to, ec);
                return ec;
            });
        other.reset();
        const bool settled = run_until(
            [&] { return mw::asset_writes_waiting(bench.folder) == 0 && (read_only ? !dialogs.notices.empty() : w.closed()); },
            30000);
        if (previous) storage::set_replace_function(*previous);
        ASSERT_TRUE(settled);
        if (read_only) {
            run_for(500);
            EXPECT_TRUE(w.isVisible()) << "closed over a failed upload";
            EXPECT_FALSE(w.closed());
            for (const Json& portrait : asset_images::load_character_records(bench.folder))
                EXPECT_NE(portrait.value("source", ""), "upload");
        } else {
            EXPECT_TRUE(dialogs.notices.empty());
            const auto portraits = asset_images::load_character_records(bench.folder);
            ASSERT_FALSE(portraits.empty());
            EXPECT_EQ(portraits.back().value("source", ""), "upload");
        }
        EXPECT_EQ(questions, 1);
    }
}

// The program itself (its own entry, with a driver that uploads a portrait while another
// program holds the project and then closes the only window): whether the closing question is
// answered "wait" or left open until the write lands, the program shows no notice of that write
// and ends by itself with exit code 0 once it is written.
TEST(WorkbenchOtherProgram, TheProgramEndsOnceAClosingWindowsUploadIsWritten) {
    for (const char* answer : {"wait", "open"}) {
        SCOPED_TRACE(answer);
        Workbench bench;
        bench.window.reset();  // the program opens its own window on the project
        TempDir source;
        const fs::path face = source / "portrait.png";
        write_picture(face, 60, 90);
        FolderLockHolder other(bench.folder, std::chrono::milliseconds(3000));
        ASSERT_TRUE(other.holding());
        QProcessEnvironment env = driven_environment();
        env.insert(QStringLiteral("VANTORO_DRIVE_PORTRAIT"), q(face));
        env.insert(QStringLiteral("VANTORO_DRIVE_CHARACTER"), QStringLiteral("su_wan"));
        env.insert(QStringLiteral("VANTORO_DRIVE_ANSWER"), QString::fromUtf8(answer));
        const DrivenEnd end = run_driven_program(VANTORO_CLOSING_DRIVER, q(bench.folder), env, 40000);
        ASSERT_TRUE(end.started);
        EXPECT_TRUE(ended_by_itself(end));
        const std::string& said = end.said;
        EXPECT_NE(said.find("question"), std::string::npos) << said;
        EXPECT_EQ(said.find("notice:"), std::string::npos) << said;
        const auto portraits = asset_images::load_character_records(bench.folder);
        ASSERT_FALSE(portraits.empty());
        EXPECT_EQ(portraits.back().value("source", ""), "upload");
    }
}

}  // namespace
