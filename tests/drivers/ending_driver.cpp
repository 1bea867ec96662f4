// Linked with the program's own entry (desktop_main.cpp) into a copy of the program that closes
// its only window while the window reads its clip list: once the main window is up and a read
// of its clip list is out (or after 20 s without one), it says "closing" on standard error and
// closes the window. Every question is answered at once with Cancel and every notice is
// printed to standard error ("notice: <title>"). Everything else (the application object, the
// first window, the end of the event loop and of the process) is the program's own.
#include "desktop/main_window/clips/clip_list_reads.h"
#include "tests/drivers/driven_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

namespace mw = vantoro::main_window;

using vantoro::testing::driver::shown_window;

int answer(QDialog& dialog) {
    return vantoro::testing::driver::told_notice(dialog) ? QDialog::Accepted : QDialog::Rejected;
}

QElapsedTimer& since_start() {
    static QElapsedTimer timer;
    return timer;
}

void drive() {
    auto* window = shown_window();
    const bool reading = window != nullptr && window->clip_reads().reading();
    if (!reading && since_start().elapsed() < 20000) {
        QTimer::singleShot(20, [] { drive(); });
        return;
    }
    std::fprintf(stderr, reading ? "closing\n" : "closing without a read\n");
    if (window != nullptr) window->close();
}

void start_driving() {
    if (std::getenv("VANTORO_DRIVE_END") == nullptr) return;
    mw::set_dialog_runner(answer);
    since_start().start();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { drive(); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
