// Stop signals of a project folder.
//
// A user's stop reaches a running job through the job registry (same process)
// and through small stop files in the project folder (any process):
// `STOP_REQUESTED` stops the whole job at its next stop point, and
// `clip_stops/<episode>_<clip id>.stop` stops one clip of the video step while
// the others go on. The files are written whole (a temporary, then a rename);
// their content is the local time of the request. The job stop is the file's
// existence; a clip stop counts only when its file holds that time. Nothing here is cached: every test asks
// the file system afresh, because other processes may write the files.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>

namespace vantoro::pipeline {

inline constexpr const char* STOP_FLAG_NAME = "STOP_REQUESTED";
inline constexpr const char* CLIP_STOPS_DIR = "clip_stops";

// The local time of a stop request: ISO 8601 without offset, with a
// six-digit microsecond fraction only when it is not zero.
std::string stop_request_time();

std::filesystem::path stop_signal_path(const std::filesystem::path& project_dir);
// Writes the job stop file, whole or not at all; never creates the project folder. False on any
// file error, with the user's text (storage::file_failure_text, naming the stop file) in
// `failure` when given.
bool request_stop(const std::filesystem::path& project_dir, std::string* failure = nullptr);
// Removes the job stop file; file errors are swallowed.
void clear_stop_signal(const std::filesystem::path& project_dir);
bool is_stop_requested(const std::filesystem::path& project_dir);

// The clip key: "<episode>_<clip id>" with every character outside
// [A-Za-z0-9_-] replaced by its own underscore. `episode` is a number or a text.
std::string clip_stop_key(const Json& episode, const std::string& clip_id);
std::filesystem::path clip_stop_signal_path(const std::filesystem::path& project_dir, const Json& episode,
                                            const std::string& clip_id);
// Creates clip_stops (and every folder above it) and writes the clip stop file, whole or not at
// all. False on any file error, with the user's text (storage::file_failure_text, naming the
// stop file) in `failure` when given.
bool request_clip_stop(const std::filesystem::path& project_dir, const Json& episode, const std::string& clip_id,
                       std::string* failure = nullptr);
// True when the clip's stop file holds a whole stop marker (it begins with the request's time
// to the second); an empty or cut-short file stops nothing.
bool is_clip_stop_requested(const std::filesystem::path& project_dir, const Json& episode,
                            const std::string& clip_id);
// Removes one clip stop file; a missing file and file errors are no error.
void clear_clip_stop_signal(const std::filesystem::path& project_dir, const Json& episode,
                            const std::string& clip_id);
// Removes every "*.stop" directly inside clip_stops; the first file error ends the sweep quietly.
void clear_all_clip_stops(const std::filesystem::path& project_dir);

}  // namespace vantoro::pipeline
