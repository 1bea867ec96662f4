// The review of the joins between the clips of every episode in scope, by
// fixed rules alone, after the storyboards of a run are written.
//
// Each episode in scope gets `05_continuity_reviews/episode_<NNN>.json`
// ({"episode", "deterministic": true, "issues": [...]}); an episode with
// findings also gets one soft issue under "剧情与镜头复核". The review never
// repairs, never asks a model and never stops the run for what it finds.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

inline constexpr const char* CONTINUITY_REVIEW_FOLDER = "05_continuity_reviews";
inline constexpr const char* CONTINUITY_REVIEW_STAGE = "剧情与镜头复核";

// <project>/05_continuity_reviews/episode_<NNN>.json
std::filesystem::path continuity_review_path(const std::filesystem::path& project, long long episode);

// True when a stored continuity value says nothing: absent, empty by the
// `values` empty test (null, false, 0, "", [], {}), or text of blanks only.
// Any other value (a number, true, a non-empty list or object) counts as stated.
bool continuity_blank(const Json* value);

// The findings of one episode's board, in the order they are made: no clips,
// a clip that is no object, a join missing a state on either side, a last
// clip without the state the episode ends in. Never throws for any content.
std::vector<std::string> continuity_findings(const Json* board);

// Reviews episodes 1 to the scope (every script once the pilot is approved,
// else at most `pilot_episodes`), board i belonging to episode i + 1; then
// writes `scripts` unchanged to 03_scripts_index.json unless `scripts_locked`,
// and `boards` unchanged to 05_storyboards_index.json, under the storage
// lock. A stop before an episode raises PipelineCancelled: that episode gets
// no file and neither index is written. `outline` is not read.
void _review_active_continuity(pipeline::Pipeline& p, const Json& outline, const Json& scripts, const Json& boards,
                               bool scripts_locked = false);

}  // namespace vantoro::storyboard
