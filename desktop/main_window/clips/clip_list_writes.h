// The changes the window makes to clip records of 06_video_jobs.json: a remote status applied
// to one clip (a status query's result) and one clip stopped locally. The GUI thread neither
// reads nor writes the list (it grows with the project) and never waits for its lock: each
// change goes to the one clip-list writer thread of the process, which tries the list's lock
// without waiting first (for a third of a second); when it stays taken, the window is told
// the change waits,
// and the writer waits for the lock, applies the change to the list as it is then and
// reports the written list, with the facts the window keeps of it, through the window's
// relay. A window closed meanwhile hears nothing, and the change is written all the same.
//
// Changes are written in the order they were asked for, and a later change of the same kind
// to the same clip takes the place of one still queued. The program's end waits for what is
// still queued (finish_clip_list_writes).
#pragma once

#include "app/json_type.h"
#include "desktop/main_window/frame/task_facts.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantoro::main_window {

class MainWindow;

// What the page says while a change waits for another program's hold of a file.
inline constexpr const char* WAITING_FOR_FILE_TEXT = "正在等待另一个程序释放文件…";

struct ClipEdit {
    enum class Kind { remote_status, stop };
    Kind kind = Kind::remote_status;
    std::filesystem::path project;
    // The clip's episode as its record or the caller gives it; for a remote status the text
    // the record's episode reads as.
    Json episode;
    std::string clip_id;
    // A remote status: the query's result ({status, message, raw, downloaded_path}).
    Json result;
    // For the window only: an automatic query's result, which changes the list without a word.
    bool quiet = false;
};

// How a change ended: the list as written and its facts, none when nothing was changed (no
// such clip, or a clip that is already settled; a list that is missing or does not read), or
// the reason it was refused (nothing written).
struct ClipEditOutcome {
    std::optional<Json> records;
    std::shared_ptr<TaskFacts> facts;
    std::string refusal;
};

// Applies `edit` to the list under its file lock and the storage lock (taken in that order).
// Waits for the lock unless a NoWaitScope is alive on the thread, where a lock that is taken
// raises storage::LockBusy with nothing written. A lock that cannot be had at all, or a write
// that fails, raises with the user's text. Any thread.
std::optional<Json> apply_clip_edit(const ClipEdit& edit);

// Carries what the writer thread does with a change to its window on the GUI thread; dropped
// once the window has closed. Held through a shared pointer; the window pointer is read on
// the GUI thread only.
struct ClipEditRelay : std::enable_shared_from_this<ClipEditRelay> {
    QPointer<MainWindow> window;  // GUI thread only
    std::shared_ptr<const std::atomic<bool>> open;
    // Callable from any thread: the change waits for another program's hold of the list.
    void waiting(const ClipEdit& edit) const;
    // Callable from any thread: how the change ended.
    void landed(const ClipEdit& edit, std::shared_ptr<ClipEditOutcome> outcome) const;
};

// Queues `edit` for the writer thread, which tells `relay`. Any thread.
void queue_clip_edit(const ClipEdit& edit, const std::shared_ptr<ClipEditRelay>& relay);

// Changes of `project` queued or in hand.
std::size_t clip_edits_waiting(const std::filesystem::path& project);
// Changes of `project` the writer could not make so far.
std::size_t clip_edits_failed(const std::filesystem::path& project);
// Changes of `project` written (or refused) whose outcome has not reached the window yet.
std::size_t clip_edits_undelivered(const std::filesystem::path& project);

// The program's end: waits up to `limit` for every queued change to be written. False when
// some were still waiting (counted on standard error: a stop asked for stays asked for and a
// later read settles it; a remote status is queried again).
bool finish_clip_list_writes(std::chrono::milliseconds limit);

}  // namespace vantoro::main_window
