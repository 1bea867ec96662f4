// Linked with the program's own entry (desktop_main.cpp) into a copy of the program that
// uploads a portrait while another program holds the project, then closes its only window the
// way a user does: once the main window is up it uploads VANTORO_DRIVE_PORTRAIT for the
// character VANTORO_DRIVE_CHARACTER and closes the window. The closing question is answered
// as VANTORO_DRIVE_ANSWER says: "wait" (取消, at once) or "open" (left open until it closes by
// itself, or 30 s). Every notice is printed to standard error ("notice: <title>") and
// confirmed. With VANTORO_DRIVE_VOICE instead, it uploads that file as the character's voice
// and closes the window once its conversion is in hand (a work folder holds ffmpeg's output).
// Everything else (the application object, the first window, the end of the event loop and of
// the process) is the program's own.
#include "desktop/file_picker.h"
#include "tests/drivers/driven_window.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace mw = vantoro::main_window;

using vantoro::testing::driver::shown_window;

int answer(QDialog& dialog) {
    if (vantoro::testing::driver::told_notice(dialog)) return QDialog::Accepted;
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

void drive() {
    auto* window = shown_window();
    if (window == nullptr) {
        QTimer::singleShot(20, [] { drive(); });
        return;
    }
    mw::set_dialog_runner(answer);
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
    if (std::getenv("VANTORO_DRIVE_PORTRAIT") == nullptr && std::getenv("VANTORO_DRIVE_VOICE") == nullptr) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { drive(); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
