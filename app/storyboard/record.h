// Where the storyboards of a project live and the clip-count limits of one
// episode's board.
//
// Each episode's board is `05_storyboards/episode_<NNN>.json` (NNN: the
// episode number with at least three digits); the index of the last complete
// storyboard run is the array `05_storyboards_index.json`.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <utility>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

inline constexpr const char* STORYBOARDS_FOLDER = "05_storyboards";
inline constexpr const char* STORYBOARDS_INDEX_FILE = "05_storyboards_index.json";
inline constexpr const char* COVERAGE_FILE = "05_storyboard_coverage.json";

// <project>/05_storyboards/episode_<NNN>.json
std::filesystem::path storyboard_path(const std::filesystem::path& project, long long episode);
// <project>/05_storyboards_index.json
std::filesystem::path index_path(const std::filesystem::path& project);

// (floor, ceiling) of clips an episode normally has: (min(4, clips_per_episode), clips_per_episode).
std::pair<int, int> clip_count_range(const pipeline::Pipeline& p);

// Hard ceiling on an episode's clip count after automatic clip splitting (12 for 15-second clips).
int repair_clip_ceiling(const pipeline::Pipeline& p);

}  // namespace vantoro::storyboard
