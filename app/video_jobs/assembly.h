// Episode assembly: the complete clips of each episode joined into the
// episode's film with its cover, and the project's list of finished episodes
// (07_final_episodes.json, or 07_motion_previews.json for the local voiced
// still-image clips). An episode whose clips are unchanged since its last
// join is not joined again.
#pragma once

#include "app/json_type.h"
#include "app/models.h"

#include <filesystem>
#include <string>

namespace vantoro::video_jobs {

inline constexpr const char* FINAL_EPISODES_FOLDER = "07_final_episodes";
inline constexpr const char* MOTION_PREVIEWS_FOLDER = "07_motion_previews";

// "07_motion_previews" in mode "motion_comic", else "07_final_episodes"; the
// list file is this name with ".json" beside the folder.
std::string episode_output_folder(const models::VideoConfig& video);

// The entries of a list file's value: an array, or the "episodes" member of an
// object; null or an empty value give none. Entries are returned as stored.
Json final_episode_entries(const Json& value);

// Joins the episodes of `jobs` (the active clip records of one or more
// episodes) and rewrites the list file once, in ascending episode order.
// Errors of one episode give it the failed form and the others go on; a list
// file that is not JSON, a record without "clip_id" or with a "clip_index"
// that is not a whole number, or an episode that is not one, is an error of
// the whole call and nothing is written. Clips must lie in 06_video_clips.
void _assemble_episodes(const std::filesystem::path& project_dir, const models::VideoConfig& video, const Json& jobs);

}  // namespace vantoro::video_jobs
