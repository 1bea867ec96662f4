/*
 * Applies changes to a project's clip list, on the caller's thread when the list is free and on
 * one background writer when it is not. try_clip_edit queues a change behind any unfinished one of
 * the same project, else tries it without waiting and queues it if a lock is busy. The writer
 * applies each change outside its own mutex and hands the outcome to the relay, which posts it to
 * the GUI thread, where the window treats it by kind. Queue and in-hand marks share one mutex, so
 * counting and finishing see both together.
 */
#include "desktop/main_window/clip_list_writes.h"

#include "app/file_lock.h"
#include "app/pipeline/clip_jobs.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/remote_refresh.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

// A remote status applied to the first record of the clip, as the window's query applies it.
std::optional<Json> apply_remote_result(const ClipEdit& edit) {
    const fs::path jobs_file = edit.project / pipeline::VIDEO_JOBS_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(jobs_file, ec)) return std::nullopt;
    // A fresh read, the change and the atomic write under one hold of both locks, so a run's
    // write of the same list is neither lost nor read half-written.
    const storage::FileLock file_lock = storage::lock_for_update(jobs_file);
    std::lock_guard<std::recursive_mutex> lock(storage::lock());
    Json records;
    try {
        // A list that cannot be read is left as it stands; no new list is written over it.
        records = storage::read_json(jobs_file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!records.is_array()) return std::nullopt;
    // Episodes are compared as text on both sides, because the field is free JSON in the edit and
    // in the record.
    const std::string episode = values::text_or_empty(edit.episode);
    for (Json& record : records) {
        if (!record.is_object() || field_text(record, "episode") != episode || field_text(record, "clip_id") != edit.clip_id)
            continue;
        apply_remote_status(record, edit.result);
        // A failed write throws out of here; try_clip_edit and the writer's loop turn that into a
        // refusal.
        storage::write_json(jobs_file, records);
        return records;
    }
    return std::nullopt;
}

// The result is not compared, so a newer status of a clip takes the place of an older one. A stop
// and a status of the same clip differ in kind, and both stay queued.
bool same_slot(const ClipEdit& a, const ClipEdit& b) {
    return a.kind == b.kind && a.project == b.project && a.clip_id == b.clip_id &&
           values::text_or_empty(a.episode) == values::text_or_empty(b.episode);
}

ClipEditOutcome refused(const std::exception& error) { return {std::nullopt, error.what()}; }

// The one writer thread of the process and its queue. Never destroyed: the detached thread may
// outlive static destruction.
class Writer {
public:
    static Writer& instance() {
        static Writer* writer = new Writer();
        return *writer;
    }

    struct Item {
        ClipEdit edit;
        std::shared_ptr<ClipEditRelay> relay;
    };

    // Queues `item` when a change of its project waits or is in hand; true when it did.
    bool queue_behind(const Item& item) {
        // Test and insertion share one hold of the mutex, so the change found ahead cannot finish
        // in between.
        std::lock_guard<std::mutex> lock(_mutex);
        if (waiting_locked(item.edit.project) == 0) return false;
        put_locked(item);
        return true;
    }

    void queue(const Item& item) {
        std::lock_guard<std::mutex> lock(_mutex);
        put_locked(item);
    }

    std::size_t waiting(const fs::path& project) {
        std::lock_guard<std::mutex> lock(_mutex);
        return waiting_locked(project);
    }

    bool finish(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Both tests are needed, since the change in hand has already left the queue. On false the
        // writer carries on; two queued and one in hand are reported as 3.
        if (_settled.wait_for(lock, limit, [&] { return _queue.empty() && !_in_hand; })) return true;
        std::fprintf(stderr, "片段列表有 %zu 项修改未能写入（另一个程序一直占用文件）\n",
                     _queue.size() + (_in_hand ? 1 : 0));
        return false;
    }

private:
    Writer() = default;

    // The _locked helpers expect the caller to hold _mutex, which is not recursive.
    std::size_t waiting_locked(const fs::path& project) const {
        std::size_t n = _in_hand && _in_hand_project == project ? 1 : 0;
        for (const Item& queued : _queue)
            if (queued.edit.project == project) ++n;
        return n;
    }

    void put_locked(const Item& item) {
        // A later change of the same kind to the same clip replaces the one still waiting,
        // and goes after everything queued before it.
        for (auto it = _queue.begin(); it != _queue.end(); ++it) {
            // One match at most can exist, as each insertion removes its predecessor. With A and B
            // waiting, a new A leaves B, then the new A. A change in hand is out of the queue and
            // is not replaced.
            if (same_slot(it->edit, item.edit)) {
                _queue.erase(it);
                break;
            }
        }
        _queue.push_back(item);
        // The thread starts with the first queued change; the flag is guarded by the mutex, so
        // there is only ever one.
        if (!_started) {
            _started = true;
            std::thread([this] {
                pthread_setname_np(pthread_self(), "clip-list-write");
                loop();
            }).detach();
        }
        _work.notify_one();
    }

    void loop() {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            // Tested before waiting, because the first change is queued before the thread runs and
            // its notification may have passed unheard.
            if (_queue.empty()) {
                _work.wait(lock);
                continue;
            }
            Item item = std::move(_queue.front());
            _queue.pop_front();
            // Marked before the mutex is released, so waiting() and finish() still count the
            // change while it is applied.
            _in_hand = true;
            _in_hand_project = item.edit.project;
            // Applying may wait long for another program's file lock; callers must be able to
            // queue and count meanwhile.
            lock.unlock();
            ClipEditOutcome outcome;
            try {
                outcome.records = apply_clip_edit(item.edit);
            } catch (const std::exception& error) {
                outcome = refused(error);
            } catch (...) {
                outcome.refusal = "片段列表未写入";
            }
            try {
                // An exception leaving this thread would end the process, so a failing relay is
                // swallowed.
                if (item.relay) item.relay->landed(item.edit, outcome);
            } catch (...) {
            }
            lock.lock();
            // Cleared after the relay has run, so when finish() returns true each outcome has
            // already been handed on.
            _in_hand = false;
            _in_hand_project.clear();
            _settled.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _settled;
    std::deque<Item> _queue;
    bool _in_hand = false;
    fs::path _in_hand_project;
    bool _started = false;
};

}  // namespace

std::optional<Json> apply_clip_edit(const ClipEdit& edit) {
    if (edit.kind == ClipEdit::Kind::stop) return pipeline::mark_clip_stopped_locally(edit.project, edit.episode, edit.clip_id);
    return apply_remote_result(edit);
}

void ClipEditRelay::landed(const ClipEdit& edit, const ClipEditOutcome& outcome) const {
    QCoreApplication* app = QCoreApplication::instance();
    // Asked here to spare a useless post, and again on the GUI thread, because the window may
    // close before the posted call runs.
    if (app == nullptr || !open || !open->load()) return;
    // Keeps the relay alive until the posted call has run, so a relay must be owned by a shared
    // pointer.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(
        app,
        [self, edit, outcome] {
            MainWindow* window = self->window.data();
            if (window == nullptr || !self->open->load()) return;
            try {
                window->_clip_edit_landed(edit, outcome, true);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

// No value means the change was queued and its outcome comes later through the relay. A value is
// the final outcome, and the relay is not called.
std::optional<ClipEditOutcome> try_clip_edit(const ClipEdit& edit, const std::shared_ptr<ClipEditRelay>& relay) {
    Writer& writer = Writer::instance();
    const Writer::Item item{edit, relay};
    // Trying at once here could write this change ahead of an earlier one of the project.
    if (writer.queue_behind(item)) return std::nullopt;
    try {
        // Limited to this block: a busy lock throws LockBusy instead of holding up the caller, and
        // the writer takes the change over.
        const storage::NoWaitScope no_wait;
        return ClipEditOutcome{apply_clip_edit(edit), {}};
    } catch (const storage::LockBusy&) {
        writer.queue(item);
        return std::nullopt;
    } catch (const std::exception& error) {
        return refused(error);
    }
}

std::size_t clip_edits_waiting(const fs::path& project) { return Writer::instance().waiting(project); }

bool finish_clip_list_writes(std::chrono::milliseconds limit) { return Writer::instance().finish(limit); }

void MainWindow::_clip_edit_landed(const ClipEdit& edit, const ClipEditOutcome& outcome, bool queued) {
    if (edit.kind == ClipEdit::Kind::stop) {
        _stop_landed(edit, outcome, queued);
    } else {
        _remote_status_landed(edit, outcome);
    }
}

}  // namespace vantoro::main_window
