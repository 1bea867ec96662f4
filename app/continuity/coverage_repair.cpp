/*
 * Adds missing payoff citations to a storyboard in place, so that script beats point to shots that
 * show them. covered_payoff_refs first records which beats are already cited and from where. The
 * repair takes that record before it edits anything, uses it to drop redundant citations in one
 * plan format, then uses it again to find beats that still need one. A shot of the beat's own
 * scene is preferred; failing that, a later scene's shot must share wording with the beat.
 */
#include "app/continuity/coverage_repair.h"

#include "app/continuity/coverage_values.h"
#include "app/continuity/common.h"
#include "app/values.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vantoro::continuity {

namespace cv = coverage;

namespace {

// This test guards both halves of the work: a shot without a filled action neither counts as
// covering a beat nor receives a new citation.
bool has_visible_action(const Json& shot) { return filled(cv::get(shot, "action")); }

// Text of a value for the evidence search: empty for an absent value.
std::string evidence_text(const Json& value) { return values::text_or_empty(value); }

// Compares by value across JSON types, so true equals 1 and 2.0 equals 2. That keeps a beat from
// being cited twice in one shot under different spellings. The cast to unsigned loses nothing,
// since callers pass a beat number of 1 or more.
bool equals_ref(const Json& entry, std::int64_t ref) {
    if (entry.is_boolean()) return (entry.get<bool>() ? 1 : 0) == ref;
    if (entry.is_number_integer()) return entry.is_number_unsigned() ? entry.get<std::uint64_t>() == static_cast<std::uint64_t>(ref)
                                                                        : entry.get<std::int64_t>() == ref;
    if (entry.is_number_float()) return entry.get<double>() == static_cast<double>(ref);
    return false;
}

// Calls `visit(clip, shot)` for every record shot of every record clip, in
// board order, until it returns true.
template <class Visit>
void for_each_shot(Json& clips, Visit visit) {
    for (auto& clip : clips) {
        if (!clip.is_object()) continue;
        auto shots_it = clip.find("shots");
        if (shots_it == clip.end() || !shots_it->is_array()) continue;
        for (auto& shot : *shots_it) {
            if (shot.is_object() && visit(clip, shot)) return;
        }
    }
}

}  // namespace

CoveredPayoffRefs covered_payoff_refs(const Json& script, const Json& board) {
    CoveredPayoffRefs out;
    const Json& scenes = cv::list_of(cv::get(script, "scenes"));
    const Json& beats = cv::list_of(cv::get(script, "payoff_beats"));

    // Position of each filled scene id by its first appearance.
    std::map<std::string, std::size_t> order;
    for (const auto& scene : scenes) {
        if (!scene.is_object() || !filled(cv::get(scene, "scene_id"))) continue;
        const std::string id = cv::trimmed(scene["scene_id"]);
        if (!order.count(id)) {
            const std::size_t position = order.size();
            order[id] = position;
        }
    }

    for (const auto& clip : cv::list_of(cv::get(board, "clips"))) {
        if (!clip.is_object()) continue;
        for (const auto& shot : cv::list_of(cv::get(clip, "shots"))) {
            if (!shot.is_object()) continue;
            const std::string scene_id = cv::trimmed(cv::get(shot, "scene_id"));
            // A scene is staged by any of its shots, even one without an action; the citations
            // below need the action as well.
            if (order.count(scene_id)) out.staged.insert(scene_id);
            const Json& refs = cv::get(shot, "payoff_refs");
            if (!refs.is_array() || !has_visible_action(shot)) continue;
            for (const auto& ref : refs) {
                if (!cv::valid_ref(ref, beats)) continue;
                const std::int64_t number = ref.get<std::int64_t>();
                const std::string beat_scene = cv::beat_scene(beats, ref);
                // A citation from the beat's own scene is direct. One from another scene is
                // deferred if both scenes are known and the shot's comes later: a beat at position
                // 1 cited at position 2 is deferred, cited at position 0 it is ignored. A beat can
                // be in both sets.
                if (beat_scene == scene_id) {
                    out.direct.insert(number);
                } else if (order.count(scene_id) && order.count(beat_scene) && order[scene_id] > order[beat_scene]) {
                    out.deferred.insert(number);
                }
            }
        }
    }
    return out;
}

int repair_storyboard_coverage(const Json& script, Json& board) {
    if (!board.is_object() || !board.contains("coverage_version")) return 0;
    const Json& beats = cv::get(script, "payoff_beats");
    if (!beats.is_array() || beats.empty()) return 0;

    // Index of each scene id among the record scenes; a repeated id takes the later index.
    std::map<std::string, std::size_t> order;
    std::size_t record_index = 0;
    for (const auto& scene : cv::list_of(cv::get(script, "scenes"))) {
        if (!scene.is_object()) continue;
        order[cv::trimmed(cv::get(scene, "scene_id"))] = record_index++;
    }

    const CoveredPayoffRefs covered = covered_payoff_refs(script, board);

    auto clips_it = board.find("clips");
    if (clips_it == board.end() || !clips_it->is_array()) return 0;
    Json& clips = *clips_it;

    const Json& plan_format = cv::get(board, "plan_format");
    // The comparison as a real number accepts both 2 and 2.0; with another plan format the
    // existing citations are left as they are.
    if (plan_format.is_number() && plan_format.get<double>() == 2.0) {
        // Drop citations of a beat its own scene already covers from shots of earlier scenes.
        for_each_shot(clips, [&](Json&, Json& shot) {
            auto refs_it = shot.find("payoff_refs");
            if (refs_it == shot.end() || !refs_it->is_array()) return false;
            const auto shot_it = order.find(cv::trimmed(cv::get(shot, "scene_id")));
            Json kept = Json::array();
            for (const auto& ref : *refs_it) {
                bool drop = false;
                // Citations that are invalid, sit in a shot of an unknown scene or name a beat
                // without direct cover are all kept.
                if (shot_it != order.end() && cv::valid_ref(ref, beats) && covered.direct.count(ref.get<std::int64_t>())) {
                    const auto beat_it = order.find(cv::beat_scene(beats, ref));
                    // The strict comparison spares shots of the beat's own scene, so dropping
                    // citations cannot remove the direct cover it relies on. With the beat at
                    // position 2, a citation at 1 goes and those at 2 or 3 stay. A beat whose
                    // scene is unknown compares with 0, and no position is below that.
                    drop = shot_it->second < (beat_it == order.end() ? 0 : beat_it->second);
                }
                if (!drop) kept.push_back(ref);
            }
            *refs_it = std::move(kept);
            return false;
        });
    }

    int repaired = 0;
    for (std::size_t b = 0; b < beats.size(); ++b) {
        const Json& beat = beats[b];
        if (!beat.is_object()) continue;
        // The number is the beat's place in the full list, counted from 1 with malformed entries
        // included, as covered_payoff_refs and the audit read it.
        const auto ref = static_cast<std::int64_t>(b + 1);
        const std::string scene_id = cv::trimmed(cv::get(beat, "scene_id"));

        // These pointers reach into the board itself. They stay valid because the loop changes
        // members of shots and never adds or removes a shot or clip.
        std::vector<Json*> same_scene;
        for_each_shot(clips, [&](Json&, Json& shot) {
            if (cv::trimmed(cv::get(shot, "scene_id")) == scene_id && has_visible_action(shot)) same_scene.push_back(&shot);
            return false;
        });
        // Direct cover is enough by itself. A deferred citation is enough if the beat's own scene
        // also has a shot with an action; otherwise the search below still runs.
        if (covered.direct.count(ref) || (covered.deferred.count(ref) && !same_scene.empty())) continue;

        Json* target = nullptr;
        if (!same_scene.empty()) {
            // With several candidates the last one in board order is taken, so the citation lands
            // at the end of the scene.
            target = same_scene.back();
        } else if (order.count(scene_id)) {
            // The evidence is the set of ideograph pairs from twist and payoff together. If
            // neither contains such a pair, there is nothing to match and the beat is left as it
            // was.
            std::set<std::string> evidence = fragments(cv::get(beat, "twist"));
            for (const auto& f : fragments(cv::get(beat, "payoff"))) evidence.insert(f);
            const std::size_t beat_position = order[scene_id];
            if (!evidence.empty()) {
                for_each_shot(clips, [&](Json& clip, Json& shot) {
                    if (!has_visible_action(shot)) return false;
                    const auto shot_it = order.find(cv::trimmed(cv::get(shot, "scene_id")));
                    // Shots of scenes before the beat are ruled out, since they cannot show its
                    // result afterwards.
                    if (shot_it == order.end() || shot_it->second <= beat_position) return false;
                    const std::string visible =
                        evidence_text(cv::get(shot, "action")) + " " + evidence_text(cv::get(clip, "dramatic_purpose"));
                    std::size_t shared = 0;
                    for (const auto& f : fragments(Json(visible))) shared += evidence.count(f);
                    // Each distinct pair counts once, and two are needed so that one common word
                    // does not decide. For the payoff 真相大白 the pairs are 真相, 相大 and 大白: an action
                    // with only 真相 shares 1 and fails, one with 真相大白 shares 3. The first shot to
                    // pass ends the walk.
                    if (shared >= 2) target = &shot;
                    return target != nullptr;
                });
            }
        }
        if (!target) continue;

        // Works on a copy that is written back after the duplicate check, so a shot already citing
        // the beat stays unchanged and uncounted. A value that is no list is replaced by a new
        // one.
        Json refs = cv::get(*target, "payoff_refs");
        if (!refs.is_array()) refs = Json::array();
        if (std::any_of(refs.begin(), refs.end(), [&](const Json& entry) { return equals_ref(entry, ref); })) continue;
        refs.push_back(ref);
        (*target)["payoff_refs"] = std::move(refs);
        ++repaired;
    }
    // Counts added citations only. A call that merely dropped some returns 0 although the board
    // has changed.
    return repaired;
}

}  // namespace vantoro::continuity
