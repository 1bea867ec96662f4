// The program's end, once the last window has closed and the event loop has returned: what the
// windows accepted is written within a bound; then no lock wait of the process waits any more
// (a read waiting for another program's hold gives up), queued window work is dropped and the
// window's workers are given a bounded time to end. The process runs its destructors only when
// nothing of the windows still runs; otherwise it ends without them, so no worker ever runs
// past `main`.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

class QThreadPool;

namespace vantoro::desktop {

// A piece of window work on a thread of its own, counted from the moment it is made (before the
// thread starts) until it is destroyed: the program's end waits for every one. Movable.
class WorkerShare {
public:
    WorkerShare();
    ~WorkerShare();
    WorkerShare(WorkerShare&& other) noexcept : _counted(std::exchange(other._counted, false)) {}
    WorkerShare& operator=(WorkerShare&&) = delete;
    WorkerShare(const WorkerShare&) = delete;
    WorkerShare& operator=(const WorkerShare&) = delete;

private:
    bool _counted = true;
};

// Starts `body` on a detached thread counted by the program's end: every window worker that
// is no task of a pool starts so.
template <class Body>
void start_worker_thread(Body&& body) {
    std::thread([share = WorkerShare(), body = std::forward<Body>(body)]() mutable { body(); }).detach();
}

// A pool of window work: at the program's end its queued tasks are dropped and its running
// ones waited for. Called once per pool, as it is made.
void watch_worker_pool(QThreadPool& pool);

// Logout and shutdown (SIGTERM, SIGHUP), and Ctrl+C or Ctrl+\ in the terminal that started it
// (SIGINT, SIGQUIT), end the program as closing its last window does, without a question
// nobody is there to answer: every window closes, the event loop ends, and the program's end
// (end_program) writes what still waits within the writes' bound. A signal other than SIGTERM
// that the program was started ignoring (nohup, a script's background job) stays ignored. The
// handler only writes a byte to a socket pair that the main thread's event loop watches.
// Installed once, on the main thread, once the application object exists.
void end_on_session_signals();
// A logout or shutdown signal arrived: the windows close without asking.
bool session_ending();
// Tests that end a window by a real signal in their own process: the next window closes as a
// user closes it again.
void resume_session_for_tests();

// Window workers (WorkerShare) counted now: what the program's end would wait for.
int running_window_workers();

// The program's end after the event loop (the main thread, once). The answers of paid creating
// requests already sent are awaited first (up to http::AWAITED_ANSWER_BOUND), so that what they
// bought is recorded, then the writes and workers are given their bounds. True when every worker has
// ended and the process may end through its destructors; false when it must end without them
// (a run still working, a write or a worker still waiting when the bounds ran out).
bool end_program();

}  // namespace vantoro::desktop
