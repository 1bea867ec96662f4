/*
 * Jobs pass from the caller's thread through a queue to one detached writer thread, which runs
 * them outside the lock. A single mutex guards the queue, the job in hand and the per-project
 * counts that a closing window polls. A job reports its own result through failed and delivering,
 * since an exception leaving it changes no count.
 */
#include "desktop/main_window/ends/write_queue.h"

#include "app/file_lock.h"

#include <cstdio>
#include <thread>

#include <pthread.h>

namespace vantoro::main_window {

namespace fs = std::filesystem;

// Makes 16 tries with 15 pauses of 20 ms, about 300 ms. `write` may be started up to 17 times, so
// it must bear being run again after LockBusy; any other exception ends the tries at once.
void write_patiently(const std::function<void()>& write, const std::function<void()>& waiting) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        try {
            const storage::NoWaitScope no_wait;
            write();
            return;
        } catch (const storage::LockBusy&) {
        }
    }
    if (waiting) waiting();
    // The no-wait scope ended with the last try, so this call may block on the lock.
    write();
}

WriteQueue::WriteQueue(std::string thread_name, std::string what)
    : _thread_name(std::move(thread_name)), _what(std::move(what)) {}

void WriteQueue::queue(const fs::path& project, std::function<void()> job, const std::string& slot) {
    std::lock_guard<std::mutex> lock(_mutex);
    // With A (slot s) and B queued, a new A2 (slot s) leaves B, A2. A job already in hand is not
    // replaced.
    if (!slot.empty()) {
        for (auto it = _queue.begin(); it != _queue.end(); ++it) {
            if (it->slot == slot && it->project == project) {
                _queue.erase(it);
                break;
            }
        }
    }
    _queue.push_back(Job{project, slot, std::move(job)});
    if (!_started) {
        _started = true;
        // Never joined: the queues live for the program's life.
        std::thread([this] {
            pthread_setname_np(pthread_self(), _thread_name.c_str());
            loop();
        }).detach();
    }
    _work.notify_one();
}

std::size_t WriteQueue::waiting(const fs::path& project) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::size_t n = _in_hand && _in_hand_project == project ? 1 : 0;
    for (const Job& queued : _queue)
        if (queued.project == project) ++n;
    return n;
}

void WriteQueue::failed(const fs::path& project) {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_failures[project];
}

std::size_t WriteQueue::failures(const fs::path& project) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _failures.find(project);
    return it == _failures.end() ? 0 : it->second;
}

std::shared_ptr<void> WriteQueue::delivering(const fs::path& project) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_undelivered[project];
    }
    // The deleter runs although the pointer is null, once the last copy goes. It locks _mutex, so
    // a handle must never be dropped by a thread holding it.
    return std::shared_ptr<void>(static_cast<void*>(nullptr), [this, project](void*) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _undelivered.find(project);
        if (it != _undelivered.end() && --it->second == 0) _undelivered.erase(it);
    });
}

std::size_t WriteQueue::undelivered(const fs::path& project) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _undelivered.find(project);
    return it == _undelivered.end() ? 0 : it->second;
}

bool WriteQueue::finish(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_settled.wait_for(lock, limit, [&] { return _queue.empty() && !_in_hand; })) return true;
    std::fprintf(stderr, "%s有 %zu 项修改未能写入（另一个程序一直占用文件）\n", _what.c_str(),
                 _queue.size() + (_in_hand ? 1 : 0));
    return false;
}

void WriteQueue::loop() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_queue.empty()) {
            _work.wait(lock);
            continue;
        }
        Job job = std::move(_queue.front());
        _queue.pop_front();
        // Set under the same lock as the pop, so waiting and finish never miss the job between
        // queue and hand.
        _in_hand = true;
        _in_hand_project = job.project;
        lock.unlock();
        try {
            job.run();
        } catch (...) {
        }
        // Done while unlocked, because a captured delivering handle locks _mutex when released.
        job = Job{};  // what the job held goes before it counts as done
        lock.lock();
        _in_hand = false;
        _in_hand_project.clear();
        _settled.notify_all();
    }
}

}  // namespace vantoro::main_window
