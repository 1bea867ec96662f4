#include "desktop/program_end.h"

#include "app/file_lock.h"
#include "app/pipeline/job_thread.h"
#include "app/storyboard_text/board_index.h"
#include "app/voice_refs/voice_refs.h"
#include "desktop/main_window/asset_uploads.h"
#include "desktop/main_window/clip_list_writes.h"
#include "desktop/main_window/settings_writer.h"
#include "desktop/main_window/storyboard_autosave.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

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

}  // namespace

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
    const Clock::time_point writes_until = Clock::now() + WRITES_BOUND;
    bool written = main_window::finish_clip_list_writes(left_until(writes_until));
    // A voice conversion in hand is stopped: nothing bound, no work folder left.
    written = voice_refs::cancel_conversions(left_until(writes_until)) && written;
    written = main_window::finish_asset_writes(left_until(writes_until)) && written;
    written = main_window::finish_setting_writes(left_until(writes_until)) && written;
    written = main_window::finish_board_saves(left_until(writes_until)) && written;
    written = storyboard_text::flush_all_board_indexes(left_until(writes_until)) && written;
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
