// Event-loop waiting for the window tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace vantoro::testing {

// Processes events until `done` holds, at most `ms` milliseconds; false on time-out.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace vantoro::testing
