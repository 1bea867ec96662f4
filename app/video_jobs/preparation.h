// The run-wide lookups of step 7, built once before any clip is planned: the
// storyboards with their scene ids resolved into places, the characters of
// the library by id and by name, portraits and appearance prompts, voice
// samples and voice cards, the location and prop stills, and the clip
// records of the previous run.
//
// Paths read from project files count only when they resolve (links
// followed) inside the project folder; any other path counts as missing.
#pragma once

#include "app/asset_images/clip_refs.h"
#include "app/json_type.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::video_jobs {

using StillKey = asset_images::StillKey;  // (kind, asset id)

// True when `path` names a regular file that lies inside `project_dir` as the
// folder is written (regular_file_inside): a folder the user linked inside the
// project is inside it.
bool project_file(const std::filesystem::path& project_dir, const std::filesystem::path& path);

// The whole episode number a storyboard carries (an integer, a whole real or
// a decimal text). Raises std::invalid_argument with a Chinese message otherwise.
std::int64_t board_episode(const Json& board);

// The key of a clip record in the previous list: its `episode` and `clip_id`
// exactly as stored (value and type; a missing key counts as null).
std::string previous_key(const Json& episode, const Json& clip_id);

struct VideoRunPreparation {
    std::filesystem::path project_dir;
    Json resolved_boards = Json::array();
    Json character_by_id = Json::object();    // id text -> library entry
    Json id_by_name = Json::object();         // name or alias -> id text
    std::vector<std::pair<StillKey, std::string>> asset_stills;
    std::map<StillKey, std::string> asset_names;
    Json image_by_id = Json::object();        // id text -> portrait path
    Json character_prompts = Json::object();  // id text -> appearance prompt
    Json voice_by_id = Json::object();        // sample stem -> sample path
    Json voice_cards = Json::object();        // id, name or alias -> voice description
    std::map<StillKey, std::string> stills_by_key;
    Json previous = Json::array();            // the previous 06_video_jobs.json
    std::map<std::string, Json> previous_by_clip;  // previous_key -> record
};

// The storyboards with each clip's `scene` replaced by its place when the
// episode script of the board names that scene id (compared by value and
// type); the input is not changed.
Json resolve_scene_places(const std::filesystem::path& project_dir, const Json& storyboards);

// Every lookup after the scene resolution, from the project files and the
// library. Reads; writes nothing.
VideoRunPreparation build_lookups(const std::filesystem::path& project_dir, const Json& resolved_boards,
                                  const Json& assets);

// The preparation phase of step 7: progress report, clearing of the clip stop
// files, the storyboard coverage gate, the lookups and the reference audit.
VideoRunPreparation prepare_video_run(pipeline::Pipeline& p, const Json& storyboards, const Json& assets);

}  // namespace vantoro::video_jobs
