// One writer thread and its queue, for the shared project files the window changes but the GUI
// thread must not wait for (the clip list, the still and portrait indexes): jobs run one at a
// time in the order they were queued, on a thread started with the first one. The program's
// end waits for what is still queued (`finish`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantoro::main_window {

// Runs `write` (which takes a file lock) without waiting for the lock (storage::NoWaitScope), a
// few times over a third of a second, so a short hold (a writer of this program, another
// program's rename) passes unnoticed; then calls `waiting` and runs `write` waiting for the
// lock. Whatever else `write` raises reaches the caller. The writer thread only.
void write_patiently(const std::function<void()>& write, const std::function<void()>& waiting);

class WriteQueue {
public:
    // `thread_name`: the writer thread's name; `what`: the files written, for the message of
    // jobs left at the program's end ("<what>有 N 项修改未能写入…").
    WriteQueue(std::string thread_name, std::string what);
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Queues `job` of `project`. A job with a `slot` takes the place of a job of the same
    // project and slot still queued, and goes after everything queued before it. What `job`
    // raises is dropped.
    void queue(const std::filesystem::path& project, std::function<void()> job, const std::string& slot = {});

    // Jobs of `project` queued or in hand.
    std::size_t waiting(const std::filesystem::path& project);

    // A job of `project` could not make its change (the job tells the window why): counted for
    // a window that waits to close, which then does not close by itself. Any thread.
    void failed(const std::filesystem::path& project);
    // The jobs of `project` that could not make their change so far.
    std::size_t failures(const std::filesystem::path& project);

    // A job's outcome on its way to the window (queued for the GUI thread and not yet run or
    // dropped): counted in `undelivered` while the handle lives, so a window waiting to close
    // does not close before it hears how its change went. Taken inside the job. Any thread.
    std::shared_ptr<void> delivering(const std::filesystem::path& project);
    std::size_t undelivered(const std::filesystem::path& project);

    // Waits up to `limit` for every queued job. False when some were still waiting (counted on
    // standard error).
    bool finish(std::chrono::milliseconds limit);

private:
    struct Job {
        std::filesystem::path project;
        std::string slot;
        std::function<void()> run;
    };
    void loop();

    const std::string _thread_name;
    const std::string _what;
    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _settled;
    std::deque<Job> _queue;
    bool _in_hand = false;
    std::filesystem::path _in_hand_project;
    std::map<std::filesystem::path, std::size_t> _failures;
    std::map<std::filesystem::path, std::size_t> _undelivered;
    bool _started = false;
};

}  // namespace vantoro::main_window
