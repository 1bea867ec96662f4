/*
 * Compares a storyboard with its script and collects what does not match. The script's scenes are
 * indexed first, and the audit stops there if their ids cannot serve as keys. One walk over clips
 * and shots then records staged scenes and cited beats, and checks each clip's speakers once its
 * shots are known. Beats and scenes left without a shot are reported after the walk, because a
 * later clip may still supply them.
 */
#include "app/continuity/coverage_audit.h"

#include "app/continuity/coverage_values.h"
#include "app/continuity/common.h"
#include "app/quality_gates/card_fields.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace vantoro::continuity {

namespace cv = coverage;

namespace {

// Line key: the value's text with everything but letters and numbers removed.
std::string normalize(const Json& value) {
    return quality_gates::letters_and_numbers(values::text_or_empty(value));
}

std::string joined(const std::set<std::string>& items) {
    return text::join(std::vector<std::string>(items.begin(), items.end()), "、");
}

}  // namespace

Json CoverageReport::to_json() const {
    Json out = Json::object();
    out["status"] = status;
    out["issues"] = issues;
    out["warnings"] = warnings;
    return out;
}

CoverageReport audit_storyboard_coverage(const Json& script, const Json& board) {
    CoverageReport report;
    if (!board.is_object() || !board.contains("coverage_version")) {
        report.status = "legacy";
        return report;
    }

    const Json& scenes = cv::list_of(cv::get(script, "scenes"));
    std::map<std::string, const Json*> by_id;
    std::map<std::string, std::size_t> scene_order;
    std::vector<std::string> ids_in_order;
    for (const auto& scene : scenes) {
        if (!scene.is_object() || !filled(cv::get(scene, "scene_id"))) continue;
        const std::string id = cv::trimmed(scene["scene_id"]);
        if (!by_id.count(id)) {
            scene_order[id] = ids_in_order.size();
            ids_in_order.push_back(id);
        }
        by_id[id] = &scene;
    }
    // A scene that is no object, has a blank id or repeats an id leaves the map smaller than the
    // list. Ids 1, 2, 2 give 2 entries for 3 scenes and end the audit, so everything below may
    // treat an id as naming exactly one scene.
    if (by_id.empty() || by_id.size() < scenes.size()) {
        report.issues.push_back("剧本缺少唯一场次编号，无法核对分镜");
        return report;
    }

    const Json& beats = cv::list_of(cv::get(script, "payoff_beats"));
    std::set<std::int64_t> covered_beats, deferred_beats;
    std::set<std::string> covered_scenes;
    std::optional<std::string> previous_scene;

    const Json& clips = cv::list_of(cv::get(board, "clips"));
    if (clips.empty()) report.issues.push_back("分镜没有片段");

    for (std::size_t c = 0; c < clips.size(); ++c) {
        const Json& clip = clips[c];
        const std::string clip_number = std::to_string(c + 1);
        if (!clip.is_object()) {
            report.issues.push_back("片段" + clip_number + " 格式错误");
            continue;
        }
        const Json& stored_id = cv::get(clip, "clip_id");
        // A clip without an id is named by its position, counted from 1, so its messages can still
        // be traced.
        const std::string clip_id = values::is_empty(stored_id) ? clip_number : values::to_text(stored_id);
        std::set<std::string> clip_scenes;
        const Json& shots = cv::list_of(cv::get(clip, "shots"));
        if (shots.empty()) report.issues.push_back(clip_id + " 缺少镜头");

        for (std::size_t s = 0; s < shots.size(); ++s) {
            const Json& shot = shots[s];
            const std::string location = clip_id + " 镜" + std::to_string(s + 1);
            if (!shot.is_object()) {
                report.issues.push_back(location + " 格式错误");
                continue;
            }
            const std::string scene_id = cv::trimmed(cv::get(shot, "scene_id"));
            // A shot with an unknown scene is left out of everything below: it stages no scene,
            // covers no beat and does not become the previous scene. This also ensures that the
            // later lookups by scene_id find an existing entry.
            if (!by_id.count(scene_id)) {
                report.issues.push_back(location + " 引用了无效场次 " + (scene_id.empty() ? "（空）" : scene_id));
                continue;
            }
            // Order means position in the script, not the value of the id, and previous_scene
            // carries over from clip to clip. Shots at positions 0, 2, 1, 2 give one warning, at
            // the third shot; the fourth moves forward again.
            if (previous_scene && scene_order[scene_id] < scene_order[*previous_scene])
                report.warnings.push_back(location + " 从场" + *previous_scene + "切回场" + scene_id + "，核对叙事顺序");
            previous_scene = scene_id;
            clip_scenes.insert(scene_id);
            covered_scenes.insert(scene_id);

            auto refs_it = shot.find("payoff_refs");
            if (refs_it == shot.end()) continue;
            if (!refs_it->is_array()) {
                report.issues.push_back(location + " 场" + scene_id + " 的兑现引用格式错误");
                continue;
            }
            const bool visible = filled(cv::get(shot, "action"));
            for (const auto& ref : *refs_it) {
                const std::string mismatch =
                    location + " 场" + scene_id + " 的兑现引用 " + values::to_text(ref) + " 与剧本不符";
                // Validity is settled before the reference is read as an integer and used to look
                // up a beat.
                if (!cv::valid_ref(ref, beats)) {
                    report.issues.push_back(mismatch);
                    continue;
                }
                const std::int64_t number = ref.get<std::int64_t>();
                const std::string beat_scene = cv::beat_scene(beats, ref);
                // A beat is covered at once by a shot of its own scene with a visible action. A
                // shot of a later scene defers it, and other citations are mismatches. For a beat
                // of the scene at position 1, a shot at position 3 with an action defers, while
                // one at position 0, or one at position 3 without an action, is an issue.
                if (beat_scene == scene_id) {
                    if (visible)
                        covered_beats.insert(number);
                    else
                        report.issues.push_back(location + " 的兑现引用 " + values::to_text(ref) + " 所在镜头缺少可见动作");
                } else if (scene_order.count(beat_scene) && scene_order[scene_id] > scene_order[beat_scene] && visible) {
                    deferred_beats.insert(number);
                } else {
                    report.issues.push_back(mismatch);
                }
            }
        }

        // The clip's lines must keep the speakers the script gives them in the clip's scenes.
        std::map<std::string, std::set<std::string>> source_speakers;
        // Several characters may say the same line in these scenes, so a key holds a set of
        // speakers and any of them is accepted. Lines with a blank key or speaker are left out,
        // since they give nothing to compare.
        for (const auto& id : clip_scenes) {
            for (const auto& line : cv::list_of(cv::get(*by_id[id], "dialogue"))) {
                if (!line.is_object()) continue;
                const std::string key = normalize(cv::get(line, "line"));
                const std::string speaker = cv::trimmed(cv::get(line, "speaker"));
                if (!key.empty() && !speaker.empty()) source_speakers[key].insert(speaker);
            }
        }
        for (const auto& entry : cv::list_of(cv::get(clip, "dialogue"))) {
            if (!entry.is_object()) continue;
            auto it = source_speakers.find(normalize(cv::get(entry, "line")));
            // A clip line that matches no script line of these scenes has no speaker to check and
            // passes without an issue.
            if (it == source_speakers.end()) continue;
            const std::string speaker = cv::trimmed(cv::get(entry, "speaker"));
            if (it->second.count(speaker)) continue;
            report.issues.push_back(clip_id + " 场" + joined(clip_scenes) + "：「" + values::to_text(cv::get(entry, "line")) +
                                    "」由" + speaker + "说，剧本为" + joined(it->second));
        }
    }

    // A deferred citation counts once the beat's own scene has a valid shot somewhere on the
    // board. This waits until all clips are read, as that shot may come after the citing one.
    for (std::int64_t ref : deferred_beats) {
        if (covered_scenes.count(cv::beat_scene(beats, Json(ref)))) covered_beats.insert(ref);
    }

    for (std::size_t b = 0; b < beats.size(); ++b) {
        const Json& beat = beats[b];
        const auto ref = static_cast<std::int64_t>(b + 1);
        // A beat that is no object is passed over but still uses up its number, so references keep
        // pointing at the right positions.
        if (!beat.is_object() || covered_beats.count(ref)) continue;
        const Json& payoff = cv::get(beat, "payoff");
        report.issues.push_back("场" + values::to_text(cv::get(beat, "scene_id")) + " 的关键兑现 #" + std::to_string(ref) +
                                " 缺少对应镜头：" + (values::is_empty(payoff) ? std::string() : values::to_text(payoff)));
    }

    for (const auto& id : ids_in_order) {
        if (!covered_scenes.count(id)) report.warnings.push_back("场" + id + " 无镜头引用，核对是否为有意省略");
    }
    // Warnings are sorted as text, so "镜10" comes before "镜2"; issues stay in the order they were
    // found.
    std::sort(report.warnings.begin(), report.warnings.end());
    return report;
}

}  // namespace vantoro::continuity
