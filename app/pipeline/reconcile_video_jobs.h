// Bringing the clip job records of 06_video_jobs.json in line with what lies beside the
// clips on disk (task sidecars, clip files). Windows call it when they load a project.
#pragma once

#include "app/json.h"

#include <filesystem>

namespace vantoro::pipeline {

// The clip records of `project_dir`/06_video_jobs.json. A missing, unreadable or
// unparsable file, an empty one, or one that does not hold an array gives an empty
// array; nothing is raised. Records that are not terminal are aligned with the evidence
// of their task sidecars and clip files, and with `persist` the file is rewritten when a
// record changed (a failed write is ignored).
//
// This version reads the list only: no record is changed and nothing is written.
Json reconcile_video_jobs_from_disk(const std::filesystem::path& project_dir, bool persist = true);

}  // namespace vantoro::pipeline
