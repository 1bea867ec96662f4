// Operations on hosted tasks for the window: the status of one task, the
// download of a finished task's video into its clip, the clip that a task
// sidecar belongs to, and the window's note of a queried status in the
// sidecar. None of them submits or writes a marker; the download and the note
// hold the clip's lock, as a run rendering the clip does.
#pragma once

#include "app/autodl_api/reads.h"

#include <filesystem>
#include <optional>

namespace vantoro::autodl_api {

struct AutoDLTaskStatus {
    std::string status;   // as the service sent it
    std::string message;  // data.message, else data.error, else ""
    Json raw;             // the whole reply
};

// Shapes: {status "SUCCESS", path, size} when the clip was there (the
// sidecar of this task records its size and the file starts like a video);
// the same plus `read` (null) after a download, which the sidecar of this task
// then records; {status, path ""} for an unfinished task. AutoDLAPIError
// CLIP_BUSY_MESSAGE while a run renders the clip.
using AutoDLDownloadResult = Json;

AutoDLTaskStatus query_status(const models::VideoConfig& config, const Json& task_id, ClientPtr client = nullptr,
                              double timeout = 20);

AutoDLDownloadResult download_finished(const models::VideoConfig& config, const Json& task_id,
                                       const std::filesystem::path& target,
                                       const std::optional<Json>& results = std::nullopt, ClientPtr client = nullptr,
                                       double timeout = 60);

// True when the file at `target` is the clip task `task_id` downloaded: the
// clip's sidecar names the task, records the file's size, and the file starts
// like a video. Any other file at the clip's path (an earlier task's clip, a
// partial copy) is not. Never throws.
bool task_clip_downloaded(const std::filesystem::path& target, const std::string& task_id);

// `<stem>.autodl_api_task.json` -> `<stem>.mp4` in the same folder.
std::filesystem::path target_from_sidecar(const std::filesystem::path& sidecar);

// The window's note of a queried status: re-reads the sidecar under the
// clip's lock, held shared (lock.h: a run waits for a note, never refuses the
// clip for one), and changes only `last_status` (upper case) and
// `last_polled_at` (local time with offset). False, leaving the file alone,
// when a run holds the clip (it records the status itself), or the sidecar
// cannot be read, is no object, or cannot be written.
bool record_queried_status(const std::filesystem::path& sidecar, const std::string& status);

}  // namespace vantoro::autodl_api
