// Asking the hosted-workflow service about clips whose paid task may still run: one clip by
// hand (status, sidecar note, download of a finished video) or every detached hosted clip
// automatically (status only). Nothing here submits or cancels a task. Query threads report
// through a relay that drops results once their window has closed; the window's slot is
// the only place where a result changes a clip record.
#pragma once

#include "app/json_type.h"
#include "desktop/main_window/frame/main_window.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vantoro::main_window {

// The (episode, clip id) pairs whose next result comes from the automatic sweep. Shared
// between the sweep thread (insertions) and the GUI thread (test and removal).
struct AutoRefreshKeys {
    void add(const QString& episode, const QString& clip_id);
    bool contains(const QString& episode, const QString& clip_id) const;
    void remove(const QString& episode, const QString& clip_id);

private:
    mutable std::mutex mutex_;
    std::set<std::pair<QString, QString>> keys_;
};

// Carries a query thread's result to its window on the GUI thread; a result that arrives
// after the window closed (or died) is dropped.
// Held through a shared pointer: a report takes another reference, never a copy of the
// window pointer, which only the GUI thread reads.
struct ClipReportRelay : std::enable_shared_from_this<ClipReportRelay> {
    QPointer<MainWindow> window;  // read on the GUI thread only
    std::shared_ptr<const std::atomic<bool>> open;
    // Callable from any thread.
    void report(const QString& episode, const QString& clip_id, const Json& result) const;
};

// The hosted task sidecars of one clip in `<project>/06_video_clips/`, by name: names that
// begin with "episode_<EEE>_<clip id>" and end with ".autodl_api_task.json". None when the
// clip id is not of the form E<digits>_C<digits>.
std::vector<std::filesystem::path> clip_sidecars(const std::filesystem::path& project, std::int64_t episode,
                                                 const std::string& clip_id);

// Where a finished clip's video goes: the record's `path` when it lies inside
// `<project>/06_video_clips/`, carries the clip's own name (episode_<EEE>_<clip id>.mp4 or
// …_16x9.mp4) and exists; else the clip path of the first sidecar; else that record path
// even when missing; else none.
std::optional<std::filesystem::path> clip_download_target(const std::filesystem::path& project,
                                                          std::int64_t episode, const std::string& clip_id,
                                                          const std::string& record_path,
                                                          const std::vector<std::filesystem::path>& sidecars);

// The manual query of one clip: status, the sidecar note, and for "SUCCESS" the download
// into the project. Raises on any failure (the message is for the user). Any thread.
Json query_clip_remote(const std::filesystem::path& project, const QString& episode, const QString& clip_id,
                       const QString& task_id, const Json& job, const AutoDLStatusConfig& cfg);

// The status query alone, as the automatic sweep makes it: {status, message, raw}, or
// {error} on any failure. Any thread.
Json query_status_result(const AutoDLStatusConfig& cfg, const std::string& task_id);

// Applies one remote status word and its result to a clip record (the record's
// `remote_status`, `status`, `message`, `error`, `path`).
void apply_remote_status(Json& record, const Json& result);

}  // namespace vantoro::main_window
