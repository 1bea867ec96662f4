#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/clips/clip_list_writes.h"

#include "app/file_lock.h"
#include "app/pipeline/clip_jobs.h"
#include "app/pipeline/reconcile_video_jobs.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace vantoro::main_window {

namespace fs = std::filesystem;

std::pair<std::intmax_t, std::int64_t> clip_list_signature(const fs::path& folder) {
    std::error_code ec;
    const fs::path file = folder / pipeline::VIDEO_JOBS_FILE;
    const auto size = fs::file_size(file, ec);
    if (ec) return {-1, 0};
    const auto time = fs::last_write_time(file, ec);
    if (ec) return {-1, 0};
    return {static_cast<std::intmax_t>(size), static_cast<std::int64_t>(time.time_since_epoch().count())};
}

bool settle_clip_stops(const fs::path& folder, const Json& records) {
    if (!records.is_array()) return false;
    bool settled = false;
    // Asked once, and only for an unfinished record with a stop marker: a live run (of any
    // process) stops its clips itself, and a stop this process still has queued settles its own.
    std::optional<bool> left_to_others;
    for (const Json& record : records) {
        if (!record.is_object()) continue;
        const Json status = record.value("status", Json());
        const bool unfinished = status == "running" || status == "waiting" || status == "pending";
        if (status != "stopping" && !unfinished) continue;
        const Json episode = record.value("episode", Json());
        const std::string clip_id = values::to_text(record.value("clip_id", Json()));
        if (!pipeline::is_clip_stop_requested(folder, episode, clip_id)) continue;
        if (unfinished) {
            if (!left_to_others) left_to_others = pipeline::is_run_locked(folder) || clip_edits_waiting(folder) > 0;
            if (*left_to_others) continue;
        }
        pipeline::mark_clip_stopped_locally(folder, episode, clip_id);
        pipeline::clear_clip_stop_signal(folder, episode, clip_id);
        settled = true;
    }
    return settled;
}

namespace {

// True only when nothing at all stands at `file`'s place; a file that cannot be examined is not gone.
bool list_gone(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    return status.type() == fs::file_type::not_found;
}

}  // namespace

ClipListRead read_clip_list(const fs::path& folder, bool reconcile, bool settle_stops) {
    ClipListRead read;
    try {
        const fs::path file = folder / pipeline::VIDEO_JOBS_FILE;
        read.signature = clip_list_signature(folder);
        if (reconcile) {
            try {
                read.records = pipeline::reconcile_video_jobs_from_disk(folder);
            } catch (const storage::LockBusy&) {
                // A read that must not wait (the GUI thread's): the same records, written back
                // by a later read off that thread.
                read.records = pipeline::reconcile_video_jobs_from_disk(folder, false);
                read.write_back_deferred = true;
            }
            // No records: the file says what it holds ([] stays a list, a damaged file none).
            if (read.records.is_array() && read.records.empty()) read.records = project_files::read(file, Json());
        } else {
            read.records = project_files::read(file, Json());
        }
        if (!read.records.is_array() && list_gone(file)) {
            // Nothing stands at the list's place (a run archived it): there are no clip records.
            read.records = Json::array();
            read.missing = true;
        }
        try {
            if (settle_stops && settle_clip_stops(folder, read.records)) {
                Json again = project_files::read(file, Json());
                if (again.is_array()) read.records = std::move(again);
            }
        } catch (const std::exception& refused) {
            // The stops stay asked for; the records read are still the list's.
            read.problem = storage::failure_message(refused);
        }
        read.wait_stamp = MainWindow::_video_wait_stamp_of(folder);
        read.facts = std::make_shared<TaskFacts>(gather_task_facts(read.records));
    } catch (const std::exception& error) {
        read.records = Json();
        read.problem = storage::failure_message(error);
        read.facts = std::make_shared<TaskFacts>();
    } catch (...) {
        read.records = Json();
        read.problem = "片段列表读取失败";
        read.facts = std::make_shared<TaskFacts>();
    }
    return read;
}

// ---- the window's reads ---------------------------------------------------------------------

ClipListReads::Wish ClipListReads::merged(const Wish& a, const Wish& b) {
    return {a.reconcile || b.reconcile, a.settle_stops || b.settle_stops, a.keep_when_empty && b.keep_when_empty,
            a.refresh_stats || b.refresh_stats};
}

void ClipListReads::poll(bool reconcile) {
    const std::string folder = window.state_folder();
    if (folder.empty()) return;
    const auto seen = clip_list_signature(fs::path(folder));
    // The list as last read for this check, or as a read already asked for will find it.
    const auto& known = _next && !_next->keep_when_empty         ? _next_seen
                        : _out && !_out_wish.keep_when_empty     ? _out_seen
                                                                 : window._task_file_signature;
    if (seen == known) return;
    ask({reconcile, window.active_job_id.isEmpty(), false, true}, seen);
}

void ClipListReads::wait_tick_read() {
    const std::string folder = window.state_folder();
    if (folder.empty()) return;
    ask({true, false, true, false}, clip_list_signature(fs::path(folder)));
}

void ClipListReads::write_back_reconciled() {
    const std::string folder = window.state_folder();
    if (folder.empty()) return;
    ask({true, window.active_job_id.isEmpty(), false, true}, clip_list_signature(fs::path(folder)));
}

void ClipListReads::forget() { ++_epoch; }

void ClipListReads::ask(const Wish& wish, const std::pair<std::intmax_t, std::int64_t>& seen) {
    if (!_out) {
        start(wish, seen);
        return;
    }
    // The read out may have looked before the change: one more follows it, whatever else is
    // noticed meanwhile.
    _next = _next ? merged(*_next, wish) : wish;
    _next_seen = seen;
}

void ClipListReads::start(const Wish& wish, const std::pair<std::intmax_t, std::int64_t>& seen) {
    const std::string folder = window.state_folder();
    if (folder.empty()) return;
    _out = true;
    _out_wish = wish;
    _out_seen = seen;
    _out_records = window._tasks_identity();
    ++started;
    QPointer<MainWindow> self(&window);
    auto token = window.report_token();
    const std::uint64_t epoch = _epoch;
    const bool reconcile = wish.reconcile, settle = wish.settle_stops;
    const auto body = [self, token, epoch, folder, reconcile, settle] {
        auto read = std::make_shared<ClipListRead>();
        try {
            *read = read_clip_list(fs::path(folder), reconcile, settle);
        } catch (...) {
        }
        if (!token->load()) return;
        try {
            QMetaObject::invokeMethod(
                qApp,
                [self, token, read, epoch, folder] {
                    if (!self || !token->load()) {
                        project_files::dispose(std::move(read->records));
                        return;
                    }
                    try {
                        self->clip_reads().take(std::move(*read), epoch, folder);
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    };
    try {
        project_read_pool().start(body);
    } catch (...) {
        _out = false;
    }
}

void ClipListReads::take(ClipListRead read, std::uint64_t epoch, const std::string& folder) {
    _out = false;
    const Wish wish = _out_wish;
    std::optional<Wish> next;
    std::swap(next, _next);
    try {
        // A read of a project state the window no longer holds is dropped, and so is one that
        // may be older than records the window put in meanwhile.
        if (epoch == _epoch && window.state.is_object() && folder == window.state_folder() &&
            window._tasks_identity() == _out_records) {
            TaskFactsCache& cache = window.live_views().task_facts_cache;
            const bool replace =
                read.records.is_array() && !(wish.keep_when_empty && read.records.empty() && !read.missing);
            if (!wish.keep_when_empty) {
                // The job timer's check compares with the list as this read found it.
                const auto before = window._task_file_signature;
                window._task_file_signature = read.signature;
                if (!replace) cache.restamp(window.state_tasks(), before, read.signature);
            }
            if (replace) {
                // Moved in, not copied; the records they replace are freed on a worker.
                std::swap(window.state["tasks"], read.records);
                ++taken;
                if (read.facts) {
                    // The facts of the replaced records go with them.
                    project_files::dispose_held(std::make_shared<TaskFacts>(
                        cache.seed(window.state_tasks(), window._task_file_signature, std::move(*read.facts))));
                }
            }
            if (wish.refresh_stats) window._refresh_task_stats();
            _tell_problem(read.problem, fs::path(folder));
            // Records that no longer run remotely: a status row still saying they do says again
            // how the run ended (the step actions write the remote text itself).
            if (replace && window._detached_remote_running().empty()) window._refresh_remote_status_row();
        }
    } catch (...) {
    }
    project_files::dispose(std::move(read.records));
    if (next) start(*next, _next_seen);
}

void ClipListReads::_tell_problem(const std::string& problem, const fs::path& folder) {
    if (problem.empty()) {
        _problem_told = false;
        return;
    }
    // Once until a read goes through again, not at every tick that finds the list changed; and
    // not at all when the window told this failure of the list already (a clip stop its writer
    // could not write, which the read then met settling that stop).
    if (_problem_told) return;
    _problem_told = true;
    if (!window._first_telling_of(folder / pipeline::VIDEO_JOBS_FILE, problem)) return;
    const QString message = QStringLiteral("片段列表（06_video_jobs.json）没有更新：") + QString::fromStdString(problem) +
                            QStringLiteral("\n窗口仍显示上次读到的片段状态，文件可以写入后会自动更新。");
    // After the turn that took the read: the notice does not run inside it.
    QTimer::singleShot(0, &window, [self = QPointer<MainWindow>(&window), message] {
        if (self && !self->closed()) notice(self, QStringLiteral("片段列表未更新"), message);
    });
}

ClipListReads& MainWindow::clip_reads() {
    if (!_clip_reads) _clip_reads = std::make_shared<ClipListReads>(*this);
    return *_clip_reads;
}

}  // namespace vantoro::main_window
