// Linked with the program's own entry (desktop_main.cpp) into a copy of the program that
// uploads a portrait while another program holds the project, then closes its only window the
// way a user does: once the main window is up it uploads VANTORO_DRIVE_PORTRAIT for the
// character VANTORO_DRIVE_CHARACTER and closes the window. The closing question is answered
// as VANTORO_DRIVE_ANSWER says: "wait" (取消, at once) or "open" (left open until it closes by
// itself, or 30 s). Every notice is printed to standard error ("notice: <title>") and
// confirmed. With VANTORO_DRIVE_VOICE instead, it uploads that file as the character's voice
// and closes the window once its conversion is in hand (a work folder holds ffmpeg's output).
// With VANTORO_DRIVE_BATCH=characters it starts the portrait batch and closes the window a
// second after the first picture's task record appeared (its creating request is out then),
// leaving (仍然关闭) when asked, and leaving a wait for answers open until it closes by itself;
// each question's text is printed ("question: <text>"). With VANTORO_DRIVE_END=signal it sends
// itself SIGTERM instead of closing the window (a logout).
// Everything else (the application object, the first window, the end of the event loop and of
// the process) is the program's own.
#include "desktop/file_picker.h"
#include "tests/drivers/driven_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace mw = vantoro::main_window;

using vantoro::testing::driver::shown_window;

// A batch's close: 仍然关闭 at once; a wait for answers on their way left to close by itself.
int answer_batch_close(QDialog& dialog) {
    QString text;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) text += label->text() + QStringLiteral(" ");
    std::fprintf(stderr, "question: %s\n", text.toUtf8().constData());
    if (!text.contains(QStringLiteral("正在等待"))) return QDialog::Accepted;
    return dialog.exec();
}

int answer(QDialog& dialog) {
    if (vantoro::testing::driver::told_notice(dialog)) return QDialog::Accepted;
    if (std::getenv("VANTORO_DRIVE_BATCH") != nullptr) return answer_batch_close(dialog);
    if (std::string(std::getenv("VANTORO_DRIVE_ANSWER") ? std::getenv("VANTORO_DRIVE_ANSWER") : "") != "open")
        return QDialog::Rejected;
    QTimer::singleShot(30000, &dialog, &QDialog::reject);
    return dialog.exec();
}

void close_when_converting(mw::MainWindow* window, const std::filesystem::path& voices) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(voices, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_directory(e) && !std::filesystem::is_empty(it->path(), e) && !e) {
            window->close();
            return;
        }
    }
    QTimer::singleShot(20, window, [window, voices] { close_when_converting(window, voices); });
}

bool holds_task_record(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".task.json") == 0) return true;
    }
    return false;
}

void close_when_buying(mw::MainWindow* window, const std::filesystem::path& project) {
    if (holds_task_record(project)) {
        QTimer::singleShot(1000, window, [window] {
            const char* end = std::getenv("VANTORO_DRIVE_END");
            if (end != nullptr && std::string(end) == "signal") {
                ::raise(SIGTERM);
                return;
            }
            window->close();
        });
        return;
    }
    QTimer::singleShot(20, window, [window, project] { close_when_buying(window, project); });
}

void drive() {
    auto* window = shown_window();
    if (window == nullptr) {
        QTimer::singleShot(20, [] { drive(); });
        return;
    }
    mw::set_dialog_runner(answer);
    if (std::getenv("VANTORO_DRIVE_BATCH") != nullptr) {
        window->_generate_all_character_images();
        close_when_buying(window, std::filesystem::path(window->state_folder()));
        return;
    }
    const QString portrait = QString::fromLocal8Bit(std::getenv("VANTORO_DRIVE_PORTRAIT"));
    vantoro::file_picker::set_dialog_runner([portrait](const vantoro::file_picker::DialogRequest&) {
        return QStringList{portrait};
    });
    const QString character = QString::fromLocal8Bit(std::getenv("VANTORO_DRIVE_CHARACTER"));
    if (std::getenv("VANTORO_DRIVE_VOICE") != nullptr) {
        const QString voice = QString::fromLocal8Bit(std::getenv("VANTORO_DRIVE_VOICE"));
        vantoro::file_picker::set_dialog_runner([voice](const vantoro::file_picker::DialogRequest&) {
            return QStringList{voice};
        });
        window->_upload_character_voice(character);
        close_when_converting(window, std::filesystem::path(window->state_folder()) / "04_voice_refs");
        return;
    }
    window->_upload_character_image(character);
    QTimer::singleShot(50, window, [window] { window->close(); });
}

void start_driving() {
    if (std::getenv("VANTORO_DRIVE_PORTRAIT") == nullptr && std::getenv("VANTORO_DRIVE_VOICE") == nullptr &&
        std::getenv("VANTORO_DRIVE_BATCH") == nullptr)
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { drive(); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
