// Local end states for the clip job records of 06_video_jobs.json when no
// video worker is left to give them one: one clip stopped from the window,
// and every unfinished clip when a whole run is stopped. Remote task ids and
// statuses always stay in the records, so a later run resumes polling a paid
// task instead of paying for it again.
#pragma once

#include "app/json_type.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::pipeline {

inline constexpr const char* VIDEO_JOBS_FILE = "06_video_jobs.json";

// Remote statuses of a submitted paid task that is still under way.
inline constexpr std::array<std::string_view, 4> REMOTE_ACTIVE_STATUSES = {"SUBMITTED", "QUEUED", "PENDING",
                                                                           "RUNNING"};

// Stops every record of (episode, clip_id) that is not "completed" or
// "failed". Returns the whole list as written when a record changed; nothing
// for a missing, unreadable or malformed file or no matching record. A failed
// write raises with the user's text (the file keeps its bytes). When the list's lock cannot be
// had, raises storage::LockUnavailable (storage::LockBusy in a NoWaitScope)
// with the user's text, and nothing is changed.
std::optional<Json> mark_clip_stopped_locally(const std::filesystem::path& project_dir, const Json& episode,
                                              const std::string& clip_id);

// Marks every "pending", "running" and "waiting" record cancelled with
// `message`. A missing file or a content that is not a list does nothing; a
// file that is not valid JSON and a failed write raise.
void mark_unfinished_jobs_cancelled(const std::filesystem::path& project_dir, const std::string& message);

}  // namespace vantoro::pipeline
