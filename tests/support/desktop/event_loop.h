// Running the real event loop for a while, for the probes that time its turns
// (unlike wait_until, the loop runs with exec(), as in the program).
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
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

// The longest time between two turns of the event loop, seen by a timer of 0 ms.
class Heartbeat {
public:
    Heartbeat() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst = std::max(worst, now - last_);
            last_ = now;
        });
        timer_.start(0);
    }
    qint64 worst = 0;

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
};

}  // namespace vantoro::testing
