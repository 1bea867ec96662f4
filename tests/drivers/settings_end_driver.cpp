// Linked with the program's own entry (desktop_main.cpp) into a copy of the program that
// changes what the user sees and then waits for the system or the user to end it (a logout, a
// shutdown, Ctrl+C): once the main window holds its project it sets 改编幅度 to
// VANTORO_DRIVE_STRENGTH (when given), types into the shown storyboard of step 6 when
// VANTORO_DRIVE_BOARD is "<old>|<new>" (the text's first <old> becomes <new>; its save waits
// out the pause after typing), says "setting stored" on standard error and does nothing more.
// Every question is printed to standard error ("question"; a notice as "notice: <title>") and
// answered with Cancel. Everything else (the application object, the first window, the end of
// the event loop and of the process, and what an ending signal does) is the program's own.
#include "tests/drivers/driven_window.h"

#include <QCoreApplication>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

namespace mw = vantoro::main_window;

using vantoro::testing::driver::shown_window;

int answer(QDialog& dialog) {
    return vantoro::testing::driver::told_notice(dialog) ? QDialog::Accepted : QDialog::Rejected;
}

void drive() {
    auto* window = shown_window();
    if (window == nullptr) {
        QTimer::singleShot(20, [] { drive(); });
        return;
    }
    // The project the window opens is read off the GUI thread (its placeholder state already
    // names the folder): the setting is changed once the read and its pages stand.
    window->when_project_read([window] {
        if (const char* strength = std::getenv("VANTORO_DRIVE_STRENGTH"))
            window->_set_adaptation_strength(std::atoi(strength));
        if (const char* board = std::getenv("VANTORO_DRIVE_BOARD")) {
            const QStringList edit = QString::fromUtf8(board).split(QLatin1Char('|'));
            window->viewing_step = 6;
            window->_rebuild_review_center(6);
            auto* viewer = window->review_center->findChild<QTextEdit*>(QStringLiteral("reviewViewer"));
            if (viewer == nullptr || edit.size() != 2 || !viewer->toPlainText().contains(edit[0])) {
                std::fprintf(stderr, "no storyboard to edit\n");
                return;
            }
            QString text = viewer->toPlainText();
            viewer->setPlainText(text.replace(text.indexOf(edit[0]), edit[0].size(), edit[1]));
        }
        std::fprintf(stderr, "setting stored\n");
    });
}

void start_driving() {
    if (std::getenv("VANTORO_DRIVE_STRENGTH") == nullptr && std::getenv("VANTORO_DRIVE_BOARD") == nullptr) return;
    mw::set_dialog_runner(answer);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { drive(); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
