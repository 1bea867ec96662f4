// Linked with the program's own entry (desktop_main.cpp) into a copy of the program that
// plays a film the way a user does before quitting: once the main window is up it opens
// the film in the embedded player on that window, presses Esc in the player after
// VANTORO_DRIVE_CLOSE_MS milliseconds and closes the main window VANTORO_DRIVE_QUIT_MS
// milliseconds after the player has gone (0: at once). The film is VANTORO_DRIVE_FILM.
// With VANTORO_DRIVE_OPENS=N the film is opened and closed N times first (a pause of
// 100 ms between two), and the resident size after the second and the last open is printed.
// Everything else (the application object, the first window, the end of the event loop and
// of the process) is the program's own.
#include "desktop/main_window/frame/main_window.h"
#include "desktop/video_player.h"
#include "tests/drivers/driven_window.h"
#include "tests/support/resident_size.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using vantoro::testing::resident_kb;

int env_ms(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::atoi(value);
}

using vantoro::testing::driver::shown_window;

void press_escape_in_player() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<vantoro::video_player::VideoPlayerDialog*>(top);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &press);
    }
}

// One open of the film, then the next one from the event loop (so that whatever the last
// player left for deferred deletion goes as it does in the program), then the window closes.
void open_film(vantoro::main_window::MainWindow* window, int open) {
    const QString film = QString::fromLocal8Bit(std::getenv("VANTORO_DRIVE_FILM"));
    const int opens = std::max(1, env_ms("VANTORO_DRIVE_OPENS"));
    QTimer::singleShot(env_ms("VANTORO_DRIVE_CLOSE_MS"), [] { press_escape_in_player(); });
    // Modal, as a film card opens it; returns once Esc has closed it.
    vantoro::video_player::play_video(film, QStringLiteral("第 01 集 · 成片"), window);
    if (open < opens) {
        const bool report = open == 2;
        QTimer::singleShot(report ? 2000 : 100, window, [window, open, report] {
            if (report) std::fprintf(stderr, "resident after %d opens: %.1f MB\n", open, resident_kb() / 1024.0);
            open_film(window, open + 1);
        });
        return;
    }
    if (opens > 1) {
        QTimer::singleShot(2000, window, [window, opens] {
            std::fprintf(stderr, "resident after %d opens: %.1f MB\n", opens, resident_kb() / 1024.0);
            window->close();
        });
        return;
    }
    const int gap = env_ms("VANTORO_DRIVE_QUIT_MS");
    if (gap <= 0) {
        window->close();
        return;
    }
    QTimer::singleShot(gap, window, [window] { window->close(); });
}

void drive() {
    auto* window = shown_window();
    if (window == nullptr) {
        QTimer::singleShot(20, [] { drive(); });
        return;
    }
    open_film(window, 1);
}

void start_driving() {
    if (std::getenv("VANTORO_DRIVE_FILM") == nullptr) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { drive(); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
