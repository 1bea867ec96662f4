// Where the storyboards of a project live and the clip-count limits of one
// episode's board.
//
// Each episode's board is `05_storyboards/episode_<NNN>.json` (NNN: the
// episode number with at least three digits); the index of the last complete
// storyboard run is the array `05_storyboards_index.json`.
#pragma once

#include "app/dialogue/timing.h"
#include "app/json_type.h"

#include <filesystem>
#include <utility>

namespace vantoro::models {
struct ProjectConfig;
}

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

// The clips a run asks of each episode's storyboard (its request's required_clip_count).
inline constexpr int CLIPS_PER_EPISODE = dialogue::MAX_CLIPS_PER_EPISODE;

// The clip counts an episode's storyboard request asks for and its step accepts: `asked`
// clips asked for, a board of `low` to `high` clips taken as the model wrote it, and up to
// `ceiling` once clips whose dialogue overran them were split (12 for 15-second clips).
struct ClipCountRule {
    int asked = 0;
    int low = 0;
    int high = 0;
    int ceiling = 0;
};
ClipCountRule clip_count_rule(int clips_per_episode, const Json& clip_seconds);
// The rule of a run of `cfg`, which asks CLIPS_PER_EPISODE clips of each episode.
ClipCountRule clip_count_rule(const models::ProjectConfig& cfg);

// (floor, ceiling) of clips an episode normally has: (min(4, clips_per_episode), clips_per_episode).
std::pair<int, int> clip_count_range(const pipeline::Pipeline& p);

// Hard ceiling on an episode's clip count after automatic clip splitting (12 for 15-second clips).
int repair_clip_ceiling(const pipeline::Pipeline& p);

}  // namespace vantoro::storyboard
