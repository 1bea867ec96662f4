// Read-only operations on hosted tasks for the window: the status of one
// task, the download of a finished task's video into its clip, the clip that
// a task sidecar belongs to, and the window's note of a queried status in the
// sidecar. None of them submits, locks the clip or writes a marker.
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

// Shapes: {status "SUCCESS", path, size} when the clip was there; the same
// plus `read` (null) after a download; {status, path ""} for an unfinished task.
using AutoDLDownloadResult = Json;

AutoDLTaskStatus query_status(const models::VideoConfig& config, const Json& task_id, ClientPtr client = nullptr,
                              double timeout = 20);

AutoDLDownloadResult download_finished(const models::VideoConfig& config, const Json& task_id,
                                       const std::filesystem::path& target,
                                       const std::optional<Json>& results = std::nullopt, ClientPtr client = nullptr,
                                       double timeout = 60);

// `<stem>.autodl_api_task.json` -> `<stem>.mp4` in the same folder.
std::filesystem::path target_from_sidecar(const std::filesystem::path& sidecar);

// The window's note of a queried status: re-reads the sidecar under the
// storage lock and changes only `last_status` (upper case) and
// `last_polled_at` (local time with offset). False, leaving the file alone,
// when it cannot be read, is no object, or cannot be written.
bool record_queried_status(const std::filesystem::path& sidecar, const std::string& status);

}  // namespace vantoro::autodl_api
