#include "desktop/program_end.h"

#include "app/file_lock.h"
#include "app/http/awaited_answers.h"
#include "app/media/creating_reply.h"
#include "app/pipeline/job_thread.h"
#include "app/storyboard_text/board_index.h"
#include "app/voice_refs/voice_refs.h"
#include "desktop/main_window/assets/asset_uploads.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/review/storyboard_autosave.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace vantoro::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// How long the end waits for what the windows accepted and still waits for another program's
// hold, and then for the workers, which no longer wait for any lock.
constexpr std::chrono::seconds WRITES_BOUND{30};
constexpr std::chrono::seconds WORKERS_BOUND{10};

// Never destroyed: a worker may end while the process ends.
struct Workers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    std::vector<QThreadPool*> pools;
};
Workers& workers() {
    static Workers* const all = new Workers;
    return *all;
}

std::chrono::milliseconds left_until(Clock::time_point until) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
}

// The socket pair between the signal handler (writes) and the main thread (reads).
int g_session_signal[2] = {-1, -1};
std::atomic<bool> g_session_ending{false};

extern "C" void on_session_signal(int signal_number) {
    // Async-signal-safe only: one write, errno kept.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (g_session_signal[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(g_session_signal[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

bool session_ending() { return g_session_ending.load(); }

void resume_session_for_tests() { g_session_ending.store(false); }

int running_window_workers() {
    Workers& all = workers();
    std::lock_guard<std::mutex> guard(all.mutex);
    return all.running;
}

void end_on_session_signals() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || g_session_signal[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_session_signal) != 0) {
        std::perror("无法接收系统结束信号");
        g_session_signal[0] = g_session_signal[1] = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(g_session_signal[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        unsigned char bytes[16];
        while (::read(g_session_signal[0], bytes, sizeof bytes) > 0) {
        }
        if (g_session_ending.exchange(true)) return;
        std::fprintf(stderr, "收到系统结束信号，写入等待中的修改后退出\n");
        // Every event loop ends first, so nothing that closing starts (a dialog's save and
        // what it tells) waits for an answer; then the windows close as their close button
        // closes them, and the program's end writes what waits.
        QCoreApplication::exit(0);
        QApplication::closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = on_session_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Ctrl+C or Ctrl+\ in the terminal that started the program (SIGINT, SIGQUIT) ends it the
    // same way. A signal the program was started ignoring (nohup, a background job of a script)
    // stays ignored.
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        struct sigaction before {};
        if (signal_number != SIGTERM && ::sigaction(signal_number, nullptr, &before) == 0 &&
            before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

WorkerShare::WorkerShare() {
    Workers& all = workers();
    std::lock_guard<std::mutex> guard(all.mutex);
    ++all.running;
}

WorkerShare::~WorkerShare() {
    if (!_counted) return;
    Workers& all = workers();
    std::lock_guard<std::mutex> guard(all.mutex);
    if (--all.running == 0) all.ended.notify_all();
}

void watch_worker_pool(QThreadPool& pool) {
    Workers& all = workers();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.pools.push_back(&pool);
}

bool end_program() {
    // What the windows accepted and still waits for another program's hold of its file is
    // written first, all of it within one bound: clip changes, uploads and still-index updates
    // (the pictures and their records), settings, storyboard edits left while their board was held (before
    // the index, which they update), and the index of storyboard edits saved in the last
    // moments. What is still left then is settled later (a clip stop from its marker, a remote
    // status by the next query, the index by the repair when the project is next opened).
    // Nothing more is bought once the user closed the program: a run or a picture worker that
    // goes on within the bounds below starts no new paid task (one under way ends as it does).
    media::end_purchases();
    const Clock::time_point writes_until = Clock::now() + WRITES_BOUND;
    // A paid creating request already sent is answered within its own bound: its answer (a task,
    // a picture) is what was bought, recorded as it comes, so the end waits for it, up to the
    // bound an answer is awaited after a stop, while the writes go on.
    const Clock::time_point answers_until = Clock::now() + http::AWAITED_ANSWER_BOUND;
    bool written = main_window::finish_clip_list_writes(left_until(writes_until));
    // A voice conversion in hand is stopped: nothing bound, no work folder left.
    written = voice_refs::cancel_conversions(left_until(writes_until)) && written;
    written = main_window::finish_asset_writes(left_until(writes_until)) && written;
    written = main_window::finish_setting_writes(left_until(writes_until)) && written;
    written = main_window::finish_board_saves(left_until(writes_until)) && written;
    written = storyboard_text::flush_all_board_indexes(left_until(writes_until)) && written;
    if (!http::wait_for_awaited_answers(left_until(answers_until))) {
        std::fprintf(stderr, "程序结束时仍有已发出的付费请求未收到回复，不再等待（其提交记录保留为未确认）\n");
        http::stop_awaiting();
    }
    // A run still working when the last window closed is not waited for: its files are
    // written atomically, so ending here loses at most the step in hand, which the next run
    // resumes from its checkpoints. The process ends without the global destructors that the
    // job thread, or a writer still waiting for a lock, may still be using.
    if (!written || pipeline::any_job_thread_alive()) return false;

    // No lock wait waits any more: a read waiting for another program's hold gives up (what it
    // would have settled is settled at the next read, as after any end).
    storage::end_lock_waits();
    // Work the windows can cancel is cancelled here, before the workers are waited for.
    // Queued window work is dropped; what runs is given a bounded time.
    Workers& all = workers();
    std::vector<QThreadPool*> pools;
    {
        std::lock_guard<std::mutex> guard(all.mutex);
        pools = all.pools;
    }
    pools.push_back(QThreadPool::globalInstance());
    for (QThreadPool* pool : pools) pool->clear();
    const Clock::time_point workers_until = Clock::now() + WORKERS_BOUND;
    bool ended = true;
    for (QThreadPool* pool : pools)
        ended = pool->waitForDone(static_cast<int>(left_until(workers_until).count())) && ended;
    {
        std::unique_lock<std::mutex> guard(all.mutex);
        ended = all.ended.wait_for(guard, left_until(workers_until), [&] { return all.running == 0; }) && ended;
    }
    if (!ended) std::fprintf(stderr, "程序结束时仍有后台任务未结束，不再等待\n");
    return ended;
}

}  // namespace vantoro::desktop
