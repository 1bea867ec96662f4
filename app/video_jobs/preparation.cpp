/*
 * Gathers what the clip planner needs from the project folder into one VideoRunPreparation value.
 * prepare_video_run drives it: the coverage gate comes first, then resolve_scene_places swaps
 * scene ids for places, then build_lookups reads the indexes and folders, and the reference audit
 * runs last because it needs the stills collected there. The lookups are plain values handed back
 * to the caller, so no state is shared between calls. Optional sources that are absent or of the
 * wrong type leave their lookup empty, whereas a malformed storyboard or script stops the
 * preparation with an exception.
 */
#include "app/video_jobs/preparation.h"
#include "app/json.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/storyboard/coverage.h"
#include "app/storyboard/reference_audit.h"
#include "app/video_jobs/job_list.h"
#include "app/values.h"
#include "app/voice_refs/voice_refs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

bool truthy(const Json& value) { return !values::is_empty(value); }

// The text of a truthy value, else "".
std::string text_of(const Json& value) { return values::text_or_empty(value); }

// Pads with zeros to at least three digits: 7 gives "007", while 1234 keeps its four digits.
std::string three_digits(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(n));
    return buf;
}

// storage::read_json with falsy content counting as the default.
Json read_or(const fs::path& path, const Json& fallback) {
    // Falsy content falls back, but a truthy value of the wrong type is returned as it is, so
    // callers still have to check for an array or an object.
    Json value = storage::read_json(path, fallback);
    return truthy(value) ? value : fallback;
}

// Returns a reference, not a copy: the result lives as long as `library`, or for the whole program
// when the shared empty array stands in for a missing or non-array member.
const Json& list_of(const Json& library, const char* key) {
    static const Json empty = Json::array();
    if (!library.is_object()) return empty;
    auto it = library.find(key);
    if (it == library.end() || !it->is_array()) return empty;
    return *it;
}

}  // namespace

bool project_file(const fs::path& project_dir, const fs::path& path) {
    return regular_file_inside(path.string(), project_dir);
}

std::int64_t board_episode(const Json& board) {
    // Built in one place so that every way of rejecting an episode raises the same message.
    const auto bad = [] { return std::invalid_argument("分镜缺少有效的集号（episode），无法生成视频任务"); };
    if (!board.is_object() || !board.contains("episode")) throw bad();
    const Json& ep = board["episode"];
    if (ep.is_number_integer() || ep.is_number_unsigned()) return ep.get<std::int64_t>();
    if (ep.is_number_float()) {
        const double d = ep.get<double>();
        // The finite test is needed because infinity equals its own floor. 3.0 passes as 3, while
        // 3.5 is rejected.
        if (std::isfinite(d) && std::floor(d) == d) return static_cast<std::int64_t>(d);
        throw bad();
    }
    if (ep.is_string()) {
        if (auto n = values::parse_int(ep.get<std::string>())) return *n;
    }
    throw bad();
}

std::string previous_key(const Json& episode, const Json& clip_id) {
    // The parts are joined as JSON text, which keeps types apart: episode 2 and episode "2" differ
    // by their quotes. The separator keeps the end of one part from running into the start of the
    // next.
    return json::dump_line(episode) + "\x1f" + json::dump_line(clip_id);
}

// Works board by board and throws at the first bad one, so a caller gets either every board or
// nothing. Boards and clips keep their number and order.
Json resolve_scene_places(const fs::path& project_dir, const Json& storyboards) {
    Json resolved = Json::array();
    for (const Json& board : storyboards) {
        // Also proves that the board is an object, which the contains and index calls below rely
        // on.
        const std::int64_t episode = board_episode(board);
        if (!board.contains("clips") || !board["clips"].is_array())
            throw std::invalid_argument("第" + std::to_string(episode) + "集分镜缺少片段列表（clips），无法生成视频任务");
        // Episode 7 reads 03_scripts/episode_007.json. An empty script becomes an empty object, so
        // the clips of that board keep their scene ids.
        const Json script =
            read_or(project_dir / "03_scripts" / ("episode_" + three_digits(episode) + ".json"), Json::object());
        if (!script.is_object())
            throw std::invalid_argument("第" + std::to_string(episode) + "集剧本文件不是有效的剧本对象");
        std::map<std::string, Json> places;
        auto scenes = script.find("scenes");
        if (scenes != script.end() && scenes->is_array()) {
            for (const Json& scene : *scenes) {
                if (!scene.is_object()) continue;
                const Json id = scene.value("scene_id", Json());
                const Json place = scene.value("place", Json());
                // Keyed by the JSON text of the id, so 3 and "3" stay different scenes. If a
                // script repeats an id, the last usable place wins.
                if (truthy(id) && truthy(place)) places[json::dump_line(id)] = place;
            }
        }
        Json copy = board;
        Json clips = Json::array();
        for (const Json& clip : board["clips"]) {
            // Clips that are not objects, have no scene or name an unknown one fall through to the
            // plain copy below, so no clip is lost here.
            if (clip.is_object() && clip.contains("scene")) {
                auto hit = places.find(json::dump_line(clip["scene"]));
                if (hit != places.end()) {
                    Json changed = clip;
                    changed["scene"] = hit->second;
                    clips.push_back(std::move(changed));
                    continue;
                }
            }
            clips.push_back(clip);
        }
        copy["clips"] = std::move(clips);
        resolved.push_back(std::move(copy));
    }
    return resolved;
}

// The order of the blocks matters: portraits from the index come before the fallback search, and
// the combined stills map is built once both are finished.
VideoRunPreparation build_lookups(const fs::path& project_dir, const Json& resolved_boards, const Json& assets) {
    VideoRunPreparation prep;
    prep.project_dir = project_dir;
    prep.resolved_boards = resolved_boards;

    const Json character_images = read_or(project_dir / asset_images::CHARACTER_INDEX_FILE, Json::array());
    const Json& characters = list_of(assets, "characters");
    for (const Json& entry : characters) {
        if (entry.is_object()) prep.character_by_id[values::to_text(entry.value("id", Json()))] = entry;
    }
    // Maps the name and each alias to the id text. When two characters share a name, the later
    // library entry takes it over.
    for (const Json& entry : characters) {
        if (!entry.is_object()) continue;
        const std::string cid = text_of(entry.value("id", Json()));
        std::vector<Json> names{entry.value("name", Json())};
        const Json aliases = entry.value("aliases", Json());
        if (truthy(aliases) && aliases.is_array())
            for (const Json& a : aliases) names.push_back(a);
        for (const Json& name : names)
            if (truthy(name)) prep.id_by_name[values::to_text(name)] = cid;
    }

    // Kept as a list because its order decides later which still is attached first.
    for (auto& [key, path] : asset_images::reference_images(project_dir, assets, prep.resolved_boards, 200)) {
        if (project_file(project_dir, path)) prep.asset_stills.emplace_back(key, path);
    }
    for (const Json& record : asset_images::load_records(project_dir)) {
        const std::string kind = values::to_text(record.value("kind", Json()));
        const std::string id = values::to_text(record.value("id", Json()));
        const Json name = record.value("name", Json());
        prep.asset_names[{kind, id}] = truthy(name) ? values::to_text(name) : id;
    }

    if (character_images.is_array()) {
        // Stored portrait paths are read inside the project (found there after a move).
        const storage::ProjectPaths paths(project_dir);
        for (const Json& record : character_images) {
            if (!record.is_object()) continue;
            const std::string cid = text_of(record.value("id", Json()));
            const std::string path = paths.resolve_text(text_of(record.value("path", Json())));
            // The first record with a usable file wins. The file test comes before anything is
            // stored, so a record whose portrait is gone does not block a later record for the
            // same id.
            if (prep.image_by_id.contains(cid) || !project_file(project_dir, path)) continue;
            prep.image_by_id[cid] = path;
            // Stored together with the portrait, so that the prompt describes the picture actually
            // chosen.
            prep.character_prompts[cid] = text_of(record.value("prompt", Json()));
        }
    }
    // Fills the gaps left by the index: a portrait is searched for when none was recorded, and the
    // library prompt is used when no entry exists. The test is for presence, so an empty prompt
    // stored with a portrait stays empty.
    for (const Json& entry : characters) {
        if (!entry.is_object()) continue;
        const std::string cid = text_of(entry.value("id", Json()));
        if (!cid.empty() && !prep.image_by_id.contains(cid)) {
            if (auto found = asset_images::character_image_path(project_dir, cid);
                found && project_file(project_dir, *found))
                prep.image_by_id[cid] = found->string();
        }
        if (!prep.character_prompts.contains(cid)) prep.character_prompts[cid] = text_of(entry.value("prompt", Json()));
    }

    const fs::path voice_folder = project_dir / voice_refs::VOICE_FOLDER;
    std::error_code ec;
    // The error_code forms turn a missing or unreadable folder into "no samples" instead of an
    // exception.
    if (fs::is_directory(voice_folder, ec)) {
        std::vector<fs::path> samples;
        for (fs::directory_iterator it(voice_folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& f = it->path();
            if (f.extension() == ".wav") samples.push_back(f);
        }
        // Directory iteration has no fixed order, so sorting makes the samples go in the same way
        // on each run.
        std::sort(samples.begin(), samples.end());
        for (const fs::path& f : samples)
            if (project_file(project_dir, f)) prep.voice_by_id[f.stem().string()] = f.string();
    }

    const Json bible = read_or(project_dir / "01_story_bible.json", Json::object());
    if (bible.is_object()) {
        for (const Json& character : list_of(bible, "characters")) {
            if (!character.is_object()) continue;
            std::string description;
            // Joins the two fields in this order, skipping empty ones: "low" and "slow" become
            // "low；slow", and a single field gets no separator.
            for (const char* key : {"voice", "speech_style"}) {
                const Json v = character.value(key, Json());
                if (!truthy(v)) continue;
                if (!description.empty()) description += "；";
                description += values::to_text(v);
            }
            if (description.empty()) continue;
            // The same description goes under the id, the name and each alias, so a speaker can be
            // found by whichever the dialogue uses.
            std::vector<Json> keys{character.value("id", Json()), character.value("name", Json())};
            const Json aliases = character.value("aliases", Json());
            if (aliases.is_array())
                for (const Json& a : aliases) keys.push_back(a);
            for (const Json& k : keys)
                if (truthy(k)) prep.voice_cards[values::to_text(k)] = description;
        }
    }

    // Portraits are written after the stills, so for a character key present in both, the portrait
    // path replaces the still.
    for (const auto& [key, path] : prep.asset_stills) prep.stills_by_key[key] = path;
    for (auto it = prep.image_by_id.begin(); it != prep.image_by_id.end(); ++it)
        prep.stills_by_key[{"characters", it.key()}] = it.value().get<std::string>();

    prep.previous = read_or(project_dir / "06_video_jobs.json", Json::array());
    // Records that are not objects stay in the list but get no key. For a repeated episode and
    // clip id, the last record is the one found.
    if (prep.previous.is_array()) {
        for (const Json& record : prep.previous) {
            if (!record.is_object()) continue;
            prep.previous_by_clip[previous_key(record.value("episode", Json()), record.value("clip_id", Json()))] =
                record;
        }
    } else {
        prep.previous = Json::array();
    }
    return prep;
}

VideoRunPreparation prepare_video_run(pipeline::Pipeline& p, const Json& storyboards, const Json& assets) {
    p.status("视频生成准备", 90, "校验已保存的分镜与参考图，准备视频任务");
    pipeline::clear_all_clip_stops(p.dir);
    // The gate gets its own copy, so anything it changes there does not reach the scene
    // resolution, which starts from the storyboards as given.
    Json gate_boards = storyboards;
    storyboard::_check_storyboard_coverage(p, gate_boards);
    const Json resolved = resolve_scene_places(p.dir, storyboards);
    const Json library = assets.is_object() ? assets : Json::object();
    VideoRunPreparation prep = build_lookups(p.dir, resolved, library);
    // Audits the resolved boards against the same stills map that is returned, so the audit and
    // the planner work from the same paths.
    storyboard::_write_reference_audit(p, prep.resolved_boards, library, &prep.stills_by_key, true);
    return prep;
}

}  // namespace vantoro::video_jobs
