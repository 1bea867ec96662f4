// The clip job records of step 7: the prompt hash, clip file names and the
// merge of a newly planned list with the list of the previous run.
#pragma once

#include "app/json_type.h"
#include "app/generation/video.h"
#include "app/models.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::video_jobs {

// The video modes whose clips take the English H3 prompt with picture and audio slots.
bool is_h3_mode(std::string_view mode);

// True when `path` names an existing regular file that lies inside `folder` as
// the folder is written (storage::lies_inside: a folder the user linked inside
// it counts, a path leading out by ".." or elsewhere does not). Paths read from
// project files count only when this holds.
bool regular_file_inside(const std::string& path, const std::filesystem::path& folder);

// Lower-case hex SHA-256 of the parts joined by "\n".
std::string prompt_hash(const std::vector<std::string>& fingerprint_parts);

// A duration as it enters the fingerprint: 8 gives "8", 8.0 gives "8.0".
std::string duration_text(const Json& duration);

// "_16x9" for "16:9", else "".
std::string frame_suffix(std::string_view aspect_ratio);

// "episode_<NNN>_<clip id><frame suffix>" (the clip file's stem).
std::string clip_stem(std::int64_t episode, std::string_view clip_id, std::string_view suffix);

// True when `name` is a task sidecar of the clip `stem` ("<stem>.*task.json").
bool is_task_sidecar_name(std::string_view name, std::string_view stem);

// The call the render pass makes for the clip record `item` in `video`'s mode
// onto `target`: its prompt and duration, its reference pictures (as
// [slot, path] pairs for "autodl_api" when the record has slots) and voice
// samples, each only when it is a file inside `project_dir`, and the
// previous clip handed over. The one reading of a record into a call, for the
// render pass, the planner's identity of a clip and the count of new tasks.
generation::ClipCall clip_call(const Json& item, const models::VideoConfig& video,
                               const std::filesystem::path& project_dir, const std::filesystem::path& target,
                               const std::optional<std::filesystem::path>& previous_clip);

// Merges the newly planned `jobs` with the `previous` list: restores clips set
// aside by the subtitle check (only files inside `video_folder`), carries over
// finished clips whose inputs are unchanged, keeps the speech-check history and,
// outside the H3 family, keeps a submitted prompt while a task sidecar exists.
// Stored clip paths are read inside the project (`video_folder`'s parent) with
// storage::ProjectPaths; the stored text is carried over unchanged.
Json merge_previous(const Json& jobs, const Json& previous, std::string_view mode,
                    const std::filesystem::path& video_folder, std::string_view suffix);

}  // namespace vantoro::video_jobs
