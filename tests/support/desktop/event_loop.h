// Running the real event loop for a while, for the probes that time its turns
// (unlike wait_until, the loop runs with exec(), as in the program).
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vantoro::testing {

// Runs the event loop for `ms` milliseconds.
inline void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done()` (checked every 10 ms) or `timeout_ms`; returns done().
inline bool run_until(const std::function<bool()>& done, int timeout_ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

}  // namespace vantoro::testing
