// Writes a project folder as a finished or interrupted run leaves it: settings, job status,
// step checkpoints, an outline, clip records of mixed statuses with small clip files,
// episode films and a cost ledger. Shared by the window tests and the benchmarks.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::testing {

struct FixtureProject {
    std::string title = "雪夜归途";
    int episodes = 48;            // planned episodes (config, outline plan and outline)
    int last_step = 7;            // checkpoint files are written for steps 1..last_step
    int clip_episodes = 2;        // episodes that have clip records
    int clips_per_episode = 8;    // clip records per such episode
    int films = 2;                // finished episode films 1..films in 07_final_episodes
    int ledger_entries = 40;      // entries of cost_ledger.json (0.0125 CNY each)
    // Clip records cycle through these statuses; completed ones get a small clip file.
    std::string statuses = "completed,completed,completed,running,waiting,pending,failed,cancelled";
    // status.json
    std::string state = "awaiting_approval";
    std::string stage = "样片待确认";
    double progress = 98.0;
    int step = 7;
    std::string message = "样片已生成，请审看后确认继续生成全部剧集";
    // Bytes of every clip and film file, and the length of every clip record's prompt.
    int media_bytes = 2048;
    int prompt_bytes = 40;
    // The text and picture layers as the review pages show them: a story bible
    // with its cast and voices, scripts with scenes and dialogue, storyboards
    // whose clips match the clip records (shots and timed lines), an asset
    // library, portraits with their index, voice samples and location and prop
    // stills with their index. Off: the small placeholder files only.
    bool full_layers = false;
};

// The cast, locations and props of the full layers, in the order written.
struct FixtureCast {
    std::string id, name, voice;
};
const std::vector<FixtureCast>& fixture_cast();

// Writes the project into `folder` (created) and returns it.
std::filesystem::path write_fixture_project(const std::filesystem::path& folder, const FixtureProject& spec = {});

// The clip records write_fixture_project writes for `spec` (paths below `folder`).
Json fixture_clip_records(const std::filesystem::path& folder, const FixtureProject& spec);

}  // namespace vantoro::testing
