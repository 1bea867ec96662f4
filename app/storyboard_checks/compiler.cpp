/*
 * Turns each shot's line references into dialogue entries and its prop cues into position rows,
 * walking clips and shots in board order. Two passes over the spoken references come first, then
 * the camera pass, then the main loop. That loop carries state forward: where a prop last was,
 * which ledger ids are taken, and the scene and closing state before the current shot. Content
 * problems are collected while the loop goes on; a malformed structure ends the call at once with
 * a single message in place of that list. The board keeps whatever was changed up to then.
 */
#include "app/storyboard_checks/compiler.h"

#include "app/asset_refs/resolver.h"
#include "app/storyboard_checks/camera_plan.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/prop_directions.h"
#include "app/storyboard_checks/spoken_refs.h"
#include "app/text.h"
#include "app/values.h"

#include <unordered_map>
#include <unordered_set>

namespace vantoro::storyboard_checks {

namespace {

// Static, because `Names` stores the library as a reference and needs an object that outlives it.
const Json& empty_library() {
    static const Json lib = Json::object();
    return lib;
}

// Exact comparison without trimming; entries that are not texts are skipped, and a value that is
// no list holds nothing.
bool holds(const Json& list, const std::string& name) {
    if (!list.is_array()) return false;
    for (const auto& v : list) {
        if (v.is_string() && v.get_ref<const std::string&>() == name) return true;
    }
    return false;
}

// One call's name memo and position reader.
class Names {
public:
    // `assets` is kept by reference and must outlive this object. The actor names are taken over
    // as a set of their own.
    Names(const Json& assets, std::unordered_set<std::string> actors)
        : assets_(values::is_empty(assets) ? empty_library() : assets), actors_(std::move(actors)) {}

    // The kind is part of the memo key, so one name can resolve differently as a character and as
    // a prop. An empty result is remembered too. The returned reference survives later calls,
    // since growing an unordered_map does not move its elements.
    const std::string& resolve(const std::string& name, const char* kind) {
        std::string key = std::string(kind) + '\x1f' + name;
        auto it = memo_.find(key);
        if (it == memo_.end()) it = memo_.emplace(std::move(key), asset_refs::canonical_asset_name(name, assets_, kind)).first;
        return it->second;
    }

    // Reads a position and settles what its holder is. A known actor stays as written; otherwise
    // the name is tried as a character, then as a prop, then as a location. A prop or location
    // cannot hold anything, so it moves into the location text and the holder is cleared. A name
    // that resolves to nothing leaves the position unchanged.
    std::optional<PropPlace> position(const Json& value) {
        auto pos = _prop_position(value);
        if (!pos || !pos->holder || actors_.count(*pos->holder)) return pos;
        const std::string holder = *pos->holder;
        const std::string& actor = resolve(holder, "characters");
        if (!actor.empty()) return PropPlace{actor, pos->location};
        std::string container = resolve(holder, "props");
        if (container.empty()) container = resolve(holder, "locations");
        if (container.empty()) return pos;
        // Avoids naming the container twice: with container "木桌", the location "木桌左侧" stays as it
        // is, while "左侧" becomes "木桌 · 左侧".
        if (pos->location.find(container) != std::string::npos) return PropPlace{std::nullopt, pos->location};
        return PropPlace{std::nullopt, container + " · " + pos->location};
    }

private:
    const Json& assets_;
    std::unordered_set<std::string> actors_;
    std::unordered_map<std::string, std::string> memo_;
};

}  // namespace

IssueList compile_shot_plan(const Json& script, Json& board, const Json& assets) {
    if (!board.is_object() || !board.contains("clips") || !board["clips"].is_array()) return {"分镜缺少 clips 数组"};
    const Sources sources(source_lines(script));
    {
        // Scoped to this block because adding `audit_notes` to the board can move its members;
        // `clips` is fetched afresh afterwards.
        Json& clips = board["clips"];
        _relocate_spoken_refs(clips, sources);
        std::vector<std::string> notes = _reorder_spoken_refs(clips, sources);
        if (!notes.empty()) {
            // Notes already on the board are kept and the new ones go after them. A value that is
            // not a list is replaced.
            Json merged = field(board, "audit_notes").is_array() ? board["audit_notes"] : Json::array();
            for (auto& n : notes) merged.push_back(std::move(n));
            board["audit_notes"] = std::move(merged);
        }
    }
    Json& clips = board["clips"];

    // Points into `script`, which stays unchanged during the call. If a scene id occurs twice, the
    // later scene wins here and in `places`.
    std::unordered_map<std::string, const Json*> scenes;
    Json places = Json::object();
    std::unordered_set<std::string> actors;
    const Json& script_scenes = field(script, "scenes");
    if (script_scenes.is_array()) {
        for (const auto& scene : script_scenes) {
            if (!scene.is_object()) continue;
            const std::string id = _text(field(scene, "scene_id"));
            scenes[id] = &scene;
            places[id] = _text(field(scene, "place"));
            const Json& cast = field(scene, "characters");
            if (cast.is_array()) {
                for (const auto& c : cast) actors.insert(_text(c));
            }
        }
    }
    // Speakers count as actors even when no scene lists them in its cast, so `Names::position`
    // accepts them as holders without a library lookup.
    for (std::size_t i = 0; i < sources.size(); ++i) actors.insert(_text(field(sources.row(i), "speaker")));

    IssueList issues = normalize_camera_plan(clips, places);
    Names names(assets, std::move(actors));
    std::unordered_map<std::string, PropPlace> positions;
    std::unordered_set<std::string> used;
    // What the next clip's entry needs of the clip and shot before it. Kept as
    // values: adding a key to an object copies everything inside it.
    bool has_previous = false;
    std::string previous_scene;
    Json previous_out = "";
    // An unknown scene id gives no place, and two unknown ids therefore compare as the same place.
    const auto place_of = [&](const std::string& scene_id) -> std::optional<std::string> {
        auto it = places.find(scene_id);
        if (it == places.end()) return std::nullopt;
        return it->get<std::string>();
    };

    for (auto& clip : clips) {
        if (!clip.is_object() || !field(clip, "shots").is_array()) return {"片段缺少镜头数组"};
        const std::size_t shot_count = clip["shots"].size();
        if (shot_count == 0) return {"片段必须有有效镜头"};
        // All shots are checked before the clip is written to, so the loop below can treat each
        // one as an object.
        for (const auto& s : clip["shots"]) {
            if (!s.is_object()) return {"片段必须有有效镜头"};
        }
        const std::string label = _text(field(clip, "clip_id"));
        // Dialogue is rebuilt from the references alone; entries the plan already carried are
        // dropped.
        clip["dialogue"] = Json::array();
        std::vector<std::string> clip_props;
        std::int64_t number = 0;
        for (std::size_t si = 0; si < shot_count; ++si) {
            // Fetched again after every write to the clip itself.
            Json* shot_ptr = &clip["shots"][si];
            ++number;
            const std::string context = label + "镜头" + std::to_string(number);
            (*shot_ptr)["shot_no"] = number;
            const std::string shot_scene = _text(field(*shot_ptr, "scene_id"));

            Json spoken = Json::array();
            // The references are taken off the shot, so the compiled clip does not store them. A
            // missing key means no lines, but a value of another type, null included, ends the
            // call.
            if (auto it = shot_ptr->find("spoken"); it != shot_ptr->end()) {
                spoken = std::move(*it);
                shot_ptr->erase("spoken");
            }
            if (!spoken.is_array()) return {context + "的 spoken 必须是数组"};
            for (const auto& ref : spoken) {
                const std::string id = spoken_ref_id(ref);
                const Json* row = sources.find(id);
                if (row == nullptr) {
                    issues.push_back(context + "的台词编号 " + id + " 未出现在锁定剧本中");
                    continue;
                }
                const std::string line_scene = _text(field(*row, "scene_id"));
                // Tested before the id is marked as used, so a reference from the wrong scene does
                // not stop a later shot of the right scene from taking the line.
                if (line_scene != shot_scene) {
                    issues.push_back(context + "的台词 " + id + " 不属于该原场次。在 " + line_scene + " 补拍" +
                                     _text(field(*row, "speaker")) +
                                     "开口的镜头并把台词放入该镜头。可调整片段边界，保留台词顺序和片段总数");
                    continue;
                }
                // A line is spoken once per board: the first valid reference takes it and later
                // ones are skipped without an issue.
                if (!used.insert(id).second) continue;
                // Speaker and text come from the ledger row. The reference can replace just the
                // delivery, and an empty delivery leaves the ledger's in place.
                Json entry = *row;
                if (ref.is_object()) {
                    std::string delivery = _text(field(ref, "delivery"));
                    if (!delivery.empty()) entry["delivery"] = std::move(delivery);
                }
                entry["shot_no"] = number;
                clip["dialogue"].push_back(std::move(entry));
            }

            Json cues = Json::array();
            if (auto it = shot_ptr->find("prop_cues"); it != shot_ptr->end()) {
                cues = std::move(*it);
                shot_ptr->erase("prop_cues");
            }
            if (!cues.is_array()) return {context + "的 prop_cues 必须是数组"};
            (*shot_ptr)["prop_states"] = Json::array();
            std::unordered_map<std::string, std::size_t> rows;  // prop name -> index in prop_states
            for (const auto& cue : cues) {
                const std::string raw = cue.is_object() ? _text(field(cue, "prop")) : std::string();
                // A prop the library does not know is tracked under its raw name, so its position
                // still carries from shot to shot.
                std::string name = raw.empty() ? std::string() : names.resolve(raw, "props");
                if (name.empty()) name = raw;
                if (name.empty()) {
                    issues.push_back(context + "道具名为空");
                    continue;
                }
                std::optional<PropPlace> start;
                // The tracked position outranks the cue's `initial`, which is read only while the
                // prop has no position yet. If a cup ended on the table in clip 1, a cue in clip 2
                // starts there whatever its `initial` says.
                if (auto it = positions.find(name); it != positions.end()) {
                    start = it->second;
                } else {
                    start = names.position(field(cue, "initial"));
                }
                if (!start) {
                    issues.push_back(context + "道具「" + name + "」首次出镜缺少有效位置");
                    continue;
                }
                const Json& target = field(cue, "move_to");
                // Without `move_to` the prop stays where it is. A target that cannot be read
                // leaves `end` empty and is rejected below, as is a real move without an action
                // text.
                const std::optional<PropPlace> end = target.is_null() ? start : names.position(target);
                const std::string action = _text(field(cue, "action"));
                if (!end || (!(*end == *start) && action.empty())) {
                    issues.push_back(context + "道具「" + name + "」移动需要新位置和可见动作");
                    continue;
                }
                // When the holder changes, both sides should be in frame. A holder missing from
                // the shot's cast is added if the action text names them or the scene's cast lists
                // them; otherwise the cast stays as it is.
                if (start->holder != end->holder) {
                    const Json& cast_value = field(*shot_ptr, "characters");
                    Json cast = cast_value.is_array() ? cast_value : Json::array();
                    const std::string visible = action + " " + _text(field(*shot_ptr, "action"));
                    const Json* scene = scenes.count(shot_scene) ? scenes[shot_scene] : nullptr;
                    const Json& scene_cast = scene ? field(*scene, "characters") : field(Json(), "x");
                    std::vector<std::string> participants;
                    for (const auto& holder : {start->holder, end->holder}) {
                        if (!holder || holder->empty() || holds(cast, *holder)) continue;
                        if (std::find(participants.begin(), participants.end(), *holder) != participants.end()) continue;
                        if (visible.find(*holder) != std::string::npos || holds(scene_cast, *holder)) {
                            participants.push_back(*holder);
                        }
                    }
                    if (!participants.empty()) {
                        for (const auto& p : participants) cast.push_back(p);
                        (*shot_ptr)["characters"] = std::move(cast);
                        (*shot_ptr)["action"] = text::trim(_text(field(*shot_ptr, "action")) + " 交接时同框拍到" +
                                                           text::join(participants, "、") + "和对应手部动作。");
                        // The clip's cast must cover the cast of its shots, so added participants
                        // are merged in here, without duplicates and in order of first appearance.
                        Json merged = Json::array();
                        const Json& clip_cast = field(clip, "characters");
                        const auto add = [&](const Json& v) {
                            for (const auto& m : merged) {
                                if (m == v) return;
                            }
                            merged.push_back(v);
                        };
                        if (clip_cast.is_array()) {
                            for (const auto& v : clip_cast) add(v);
                        }
                        for (const auto& p : participants) add(Json(p));
                        clip["characters"] = std::move(merged);
                        shot_ptr = &clip["shots"][si];
                    }
                }
                // Reached only by cues that passed the checks, so a rejected cue leaves the
                // tracked position alone and the next cue starts from the last valid one.
                positions[name] = *end;
                if (std::find(clip_props.begin(), clip_props.end(), name) == clip_props.end()) clip_props.push_back(name);
                // Taken after the cast and action writes above, since a new key on the shot could
                // move this list.
                Json& states = (*shot_ptr)["prop_states"];
                auto row_it = rows.find(name);
                Json* row = nullptr;
                if (row_it == rows.end()) {
                    Json fresh = Json::object();
                    fresh["prop"] = name;
                    fresh["visible"] = true;
                    fresh["action"] = action;
                    fresh["start"] = position_json(*start);
                    fresh["end"] = position_json(*end);
                    // An index is stored, not a pointer, because adding rows for other props may
                    // relocate the list.
                    rows.emplace(name, states.size());
                    states.push_back(std::move(fresh));
                    row = &states.back();
                } else {
                    row = &states[row_it->second];
                    // A further cue for the same prop extends its row: `start` stays that of the
                    // first cue, `end` follows the latest move and the actions are joined. Moving
                    // from 甲 to the table and then to 乙 gives one row from 甲 to 乙 with two entries
                    // in `moves`. A cue without a move changes nothing in the row.
                    if (!(*end == *start)) {
                        (*row)["end"] = position_json(*end);
                        std::vector<std::string> parts;
                        const std::string old_action = _text(field(*row, "action"));
                        if (!old_action.empty()) parts.push_back(old_action);
                        if (!action.empty()) parts.push_back(action);
                        (*row)["action"] = text::join(parts, "；");
                    }
                }
                if (!(*end == *start)) {
                    Json move = Json::object();
                    move["start"] = position_json(*start);
                    move["end"] = position_json(*end);
                    move["action"] = action;
                    Json& moves = (*row)["moves"];
                    if (!moves.is_array()) moves = Json::array();
                    moves.push_back(std::move(move));
                }
            }

            // Applies to each shot but the first of the board. The shot before may belong to the
            // previous clip, as the scene is carried across clip borders.
            if (has_previous) {
                const std::string& old_scene = previous_scene;
                // Compares place texts, not scene ids: two scenes set in the same place are no
                // change of place.
                const bool place_changed = place_of(old_scene) != place_of(shot_scene);
                const std::string bridge = _text(field(*shot_ptr, "transition"));
                if (bridge.empty()) issues.push_back(context + "缺少可见或可听的切换依据");
                if (number == 1) {
                    const bool time_jump = flag_set(field(*shot_ptr, "time_jump")) && old_scene != shot_scene;
                    const bool match = flag_set(field(*shot_ptr, "match_previous")) && old_scene == shot_scene;
                    // The order decides when several hold: a flagged time jump to another scene is
                    // "time" even if the place changes too. `match_previous` counts only within
                    // the same scene, and anything left is "cut".
                    const char* type = time_jump ? "time" : place_changed ? "space" : match ? "match" : "cut";
                    Json transition = Json::object();
                    transition["type"] = type;
                    transition["bridge"] = bridge;
                    transition["previous_state"] = previous_out;
                    clip["transition_in"] = std::move(transition);
                    shot_ptr = &clip["shots"][si];
                }
            }
            has_previous = true;
            previous_scene = shot_scene;
        }
        Json props = Json::array();
        for (const auto& p : clip_props) props.push_back(p);
        clip["props"] = std::move(props);
        // Read after the shots are done, so the next clip's `previous_state` repeats this clip's
        // closing text, or "" when it has none.
        auto out = clip.find("continuity_out");
        previous_out = out != clip.end() ? *out : Json("");
    }
    // Reports a plan that used no line at all; single lines left out are not reported here.
    if (!sources.empty() && used.empty()) issues.push_back("锁定剧本含对白，分镜未引用任何台词");
    return issues;
}

}  // namespace vantoro::storyboard_checks
