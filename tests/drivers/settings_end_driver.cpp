// Linked with the program's own entry (desktop_main.cpp) into a copy of the program that
// changes a generation setting while another program holds the project and then waits for the
// system to end it: once the main window is up it sets 改编幅度 to VANTORO_DRIVE_STRENGTH, says
// "setting stored" on standard error and does nothing more. Every question is printed to
// standard error ("question"; a notice as "notice: <title>") and answered with Cancel.
// Everything else (the application object, the first window, the end of the event loop and of
// the process, and what a logout or shutdown signal does) is the program's own.
#include "tests/drivers/driven_window.h"

#include <QCoreApplication>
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
    // The project the window opens is read off the GUI thread: the setting is its project's.
    if (window == nullptr || window->state_folder().empty()) {
        QTimer::singleShot(20, [] { drive(); });
        return;
    }
    window->_set_adaptation_strength(std::atoi(std::getenv("VANTORO_DRIVE_STRENGTH")));
    std::fprintf(stderr, "setting stored\n");
}

void start_driving() {
    if (std::getenv("VANTORO_DRIVE_STRENGTH") == nullptr) return;
    mw::set_dialog_runner(answer);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { drive(); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
