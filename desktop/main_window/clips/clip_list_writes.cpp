#include "desktop/main_window/clips/clip_list_writes.h"

#include "app/file_lock.h"
#include "app/pipeline/clip_jobs.h"
#include "app/json.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/values.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/run/remote_refresh.h"
#include "desktop/main_window/ends/write_queue.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTableWidget>

#include <algorithm>
#include <array>

#include <sys/stat.h>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

// The version of a file: device, inode, modification time (ns) and size; none when it is
// not there. Every atomic replace gives a new inode.
std::optional<std::array<std::int64_t, 4>> file_version(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::array<std::int64_t, 4>{static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
                                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                                       static_cast<std::int64_t>(info.st_size)};
}

// A remote status applied to the first record of the clip, as the window's query applies it.
// Under the list's file lock, so no other writer of the list comes between the read and the
// write. The list (it grows with the project) is read, changed and written beside itself
// without the storage lock, which every file of the process waits for; that lock is held only
// to check that the list is still the version read and to put the new one in place.
std::optional<Json> apply_remote_result(const ClipEdit& edit) {
    const fs::path jobs_file = edit.project / pipeline::VIDEO_JOBS_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(jobs_file, ec)) return std::nullopt;
    const storage::FileLock file_lock = storage::lock_for_update(jobs_file);
    const std::string episode = values::text_or_empty(edit.episode);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto version = file_version(jobs_file);
        Json records;
        try {
            records = storage::read_json_unlocked(jobs_file, Json());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!records.is_array()) return std::nullopt;
        auto record = std::find_if(records.begin(), records.end(), [&](const Json& r) {
            return r.is_object() && field_text(r, "episode") == episode && field_text(r, "clip_id") == edit.clip_id;
        });
        if (record == records.end()) return std::nullopt;
        apply_remote_status(*record, edit.result);
        storage::PreparedWrite write(jobs_file, json::dump(records));
        std::lock_guard<std::recursive_mutex> lock(storage::lock());
        // Replaced meanwhile by a writer that takes no file lock: read it again.
        if (file_version(jobs_file) != version) continue;
        write.commit();
        return records;
    }
    throw std::runtime_error("片段列表在写入期间被反复改动，本次未写入：" + jobs_file.string());
}

// The place a change takes in the queue: a later change of the same kind to the same clip
// replaces the one still waiting.
std::string slot_of(const ClipEdit& edit) {
    return std::to_string(static_cast<int>(edit.kind)) + '\x1f' + values::text_or_empty(edit.episode) + '\x1f' +
           edit.clip_id;
}

ClipEditOutcome refused(const std::exception& error) {
    ClipEditOutcome outcome;
    outcome.refusal = storage::failure_message(error);
    return outcome;
}

// The one writer thread of the process and its queue.
WriteQueue& writer() {
    static WriteQueue* queue = new WriteQueue("clip-list-write", "片段列表");  // never destroyed
    return *queue;
}

// Tries the change without waiting for the lock first: a short hold passes unnoticed. Then the
// window hears that the change waits for another program, and the writer waits.
ClipEditOutcome write(const ClipEdit& edit, const std::shared_ptr<ClipEditRelay>& relay) {
    ClipEditOutcome outcome;
    try {
        write_patiently([&] { outcome.records = apply_clip_edit(edit); },
                        [&] {
                            if (relay) relay->waiting(edit);
                        });
        if (outcome.records) outcome.facts = std::make_shared<TaskFacts>(gather_task_facts(*outcome.records));
    } catch (const std::exception& error) {
        outcome = refused(error);
    } catch (...) {
        outcome = ClipEditOutcome{};
        outcome.refusal = "片段列表未写入";
    }
    return outcome;
}

}  // namespace

std::optional<Json> apply_clip_edit(const ClipEdit& edit) {
    if (edit.kind == ClipEdit::Kind::stop) return pipeline::mark_clip_stopped_locally(edit.project, edit.episode, edit.clip_id);
    return apply_remote_result(edit);
}

// Runs `deliver` with the window on the GUI thread, unless the window has closed by then.
template <class Deliver>
void to_window(const std::shared_ptr<const ClipEditRelay>& relay, Deliver deliver) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !relay->open || !relay->open->load()) return;
    QMetaObject::invokeMethod(
        app,
        [relay, deliver = std::move(deliver)] {
            MainWindow* window = relay->window.data();
            if (window == nullptr || !relay->open->load()) return;
            try {
                deliver(*window);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

void ClipEditRelay::waiting(const ClipEdit& edit) const {
    to_window(shared_from_this(), [edit](MainWindow& window) { window._clip_edit_waiting(edit); });
}

void ClipEditRelay::landed(const ClipEdit& edit, std::shared_ptr<ClipEditOutcome> outcome) const {
    // Counted until the window has it: a window waiting to close hears the outcome first.
    to_window(shared_from_this(), [edit, outcome, held = writer().delivering(edit.project)](MainWindow& window) {
        window._clip_edit_landed(edit, *outcome);
    });
}

void queue_clip_edit(const ClipEdit& edit, const std::shared_ptr<ClipEditRelay>& relay) {
    writer().queue(
        edit.project,
        [edit, relay] {
            auto outcome = std::make_shared<ClipEditOutcome>(write(edit, relay));
            // Counted before the change counts as done: a window waiting to close does not close over it.
            if (!outcome->refusal.empty()) writer().failed(edit.project);
            if (relay) relay->landed(edit, std::move(outcome));
        },
        slot_of(edit));
}

std::size_t clip_edits_waiting(const fs::path& project) { return writer().waiting(project); }

std::size_t clip_edits_failed(const fs::path& project) { return writer().failures(project); }

std::size_t clip_edits_undelivered(const fs::path& project) { return writer().undelivered(project); }

bool finish_clip_list_writes(std::chrono::milliseconds limit) { return writer().finish(limit); }

void MainWindow::_clip_edit_landed(const ClipEdit& edit, ClipEditOutcome& outcome) {
    // The written list becomes the window's records (moved, with the facts gathered beside
    // the write) when the window still shows that project; the records it replaces are freed
    // on a worker.
    if (outcome.records) {
        if (state.is_object() && edit.project == fs::path(state_folder())) {
            std::swap(state["tasks"], *outcome.records);
            if (outcome.facts)
                project_files::dispose_held(std::make_shared<TaskFacts>(live_views().task_facts_cache.seed(
                    state_tasks(), _task_file_signature, std::move(*outcome.facts))));
        }
        project_files::dispose(std::move(*outcome.records));
    }
    if (edit.kind == ClipEdit::Kind::stop) {
        _stop_landed(edit, outcome);
    } else {
        _remote_status_landed(edit, outcome);
    }
}

void MainWindow::_clip_edit_waiting(const ClipEdit& edit) {
    if (edit.quiet) return;
    if (edit.kind == ClipEdit::Kind::remote_status) {
        const auto key = std::make_pair(QString::fromStdString(values::text_or_empty(edit.episode)),
                                        QString::fromStdString(edit.clip_id));
        for (auto [it, last] = _refresh_buttons.equal_range(key); it != last; ++it)
            if (auto* button = qobject_cast<QAbstractButton*>(it->second.data())) button->setText(QStringLiteral("等待写入"));
    } else if (auto it = _stops_waiting.find({values::to_text(edit.episode), edit.clip_id}); it != _stops_waiting.end()) {
        const StopRow& row = it->second;
        if (row.table && row.row)
            if (QTableWidgetItem* cell = row.table->item(*row.row, 1)) cell->setText(QStringLiteral("等待写入"));
    }
    _flash_saved(centralWidget(), QString::fromUtf8(WAITING_FOR_FILE_TEXT));
}

}  // namespace vantoro::main_window
