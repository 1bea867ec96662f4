// Bringing the clip job records of 06_video_jobs.json in line with what lies beside the
// clips on disk (hosted-workflow task sidecars, pending-submission markers, clip files).
// Windows call it when they load a project and while they poll the disk.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <set>
#include <string>

namespace vantoro::pipeline {

inline constexpr std::string_view AUTODL_SIDECAR_SUFFIX = ".autodl_api_task.json";
inline constexpr std::string_view AUTODL_PENDING_SUFFIX = ".autodl_api_submit_pending.json";

// The clip records of `project_dir`/06_video_jobs.json. A missing, unreadable or
// unparsable file, or one that does not hold an array, gives an empty array; nothing
// is raised for it. Records that are not "completed" or "failed" are aligned with the
// evidence of their task sidecars and clip files; with `persist` the file is rewritten
// when a record changed (a failed write is ignored). Holds the storage lock from the
// read to the write; lists 06_video_clips once.
Json reconcile_video_jobs_from_disk(const std::filesystem::path& project_dir, bool persist = true);

// The names of the regular files directly inside a folder (empty when it is not a folder).
std::set<std::string> clip_folder_listing(const std::filesystem::path& clips_folder);

// The evidence of a clip's paid hosted-workflow task: provider, task_id,
// remote_status, path, sidecar_path, submission_pending; an empty object for none.
// `listing` is the clip folder's listing (clip_folder_listing).
Json _autodl_evidence(const std::filesystem::path& folder, const Json& episode, const Json& clip_id,
                      const std::set<std::string>& listing);
Json _autodl_evidence(const std::filesystem::path& folder, const Json& episode, const Json& clip_id);

}  // namespace vantoro::pipeline
