/*
 * Turns dialogue into time needs at two levels. For a script, it sums speech per scene and derives
 * a clip count; for a clip, it takes the lines grouped by shot, computes each shot's least length
 * and compares their sum with the clip's ceiling. Clip sums use integer centiseconds, so adding
 * many shots gathers no floating-point error.
 */
#include "app/storyboard_checks/budget.h"

#include "app/values.h"

#include <cmath>

namespace vantoro::storyboard_checks {

// Rounded, not truncated, because a product can fall just under the whole number: 0.29 * 100 is
// 28.999... in doubles and would be cut to 28.
std::int64_t lead_in_cs() { return values::round_to_int(dialogue::LEAD_IN_SECONDS * 100); }
std::int64_t line_gap_cs() { return values::round_to_int(dialogue::LINE_GAP_SECONDS * 100); }
std::int64_t shot_edge_cs() { return values::round_to_int(dialogue::SHOT_EDGE_SECONDS * 100); }

// Scenes without usable lines still get a row, with zeros, so the rows follow the script's scene
// objects one to one. Non-object scenes get none.
Json scene_dialogue_budget(const Json& script, double rate) {
    Json rows = Json::array();
    const Json& scenes = field(script, "scenes");
    if (!scenes.is_array()) return rows;
    for (const auto& scene : scenes) {
        if (!scene.is_object()) continue;
        double speech = 0;
        const Json& lines = field(scene, "dialogue");
        if (lines.is_array()) {
            for (const auto& line : lines) {
                if (!line.is_object()) continue;
                const std::string text = _text(field(line, "line"));
                if (text.empty()) continue;
                speech += dialogue::line_seconds(Json(text), rate);
            }
        }
        Json row = Json::object();
        row["scene_id"] = _text(field(scene, "scene_id"));
        if (speech == 0) {
            row["speech_seconds"] = 0;
            row["min_clips"] = 0;
        } else {
            row["speech_seconds"] = values::round_half_even(speech, 1);
            // Computed from the unrounded sum, so rounding the reported seconds cannot hide a
            // needed clip. Speech of 1.2 times the per-clip amount gives 2.
            row["min_clips"] = static_cast<std::int64_t>(std::ceil(speech / SPEECH_PER_CLIP_SECONDS));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// groups and original run parallel by shot index. With a lead-in of 30, a gap of 20 and an edge of
// 10, lines of 150 and 250 need 30 + 400 + 20 + 10 = 460.
std::vector<std::int64_t> _shot_minimums(const std::vector<std::vector<PlacedLine>>& groups,
                                         const std::vector<double>& original) {
    const std::int64_t lead = lead_in_cs(), gap = line_gap_cs(), edge = shot_edge_cs();
    std::vector<std::int64_t> out;
    out.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        if (!group.empty()) {
            std::int64_t need = lead;
            for (const auto& placed : group) need += placed.speech;
            // One gap fewer than lines. The subtraction is unsigned and would wrap for an empty
            // group, which the branch above excludes.
            need += gap * static_cast<std::int64_t>(group.size() - 1) + edge;
            out.push_back(need);
        } else {
            // A shot with no recorded length counts as 0 and ends up at the minimum of 1. The
            // range test below keeps NaN and huge values out of the integer conversion.
            const double seconds = i < original.size() ? original[i] : 0.0;
            // Shot lengths are validated to (0, 600] before this is reached.
            const std::int64_t own = std::isfinite(seconds) && std::fabs(seconds) < 1e12
                                         ? values::round_to_int(seconds * 100)
                                         : 100;
            // A silent shot of 0.4 s keeps 40, one of 3 s can shrink to 100, and one of 0 s is
            // raised to 1.
            out.push_back(std::max<std::int64_t>(1, std::min<std::int64_t>(100, own)));
        }
    }
    return out;
}

// Callers must look at issues first: when there are any, required stays 0 and overflow false,
// which says nothing about the fit. The ceiling is filled in either way.
ClipCapacity clip_capacity(const Json& clip, const Sources& sources, double rate, const Json& clip_seconds) {
    ClipCapacity cap;
    cap.ceiling = static_cast<std::int64_t>(dialogue::clip_range(clip_seconds).second) * 100;
    const Json& shots = field(clip, "shots");
    if (!clip.is_object() || !shots.is_array() || shots.empty()) {
        cap.issues.push_back("片段缺少镜头");
        return cap;
    }
    DialogueAssignment data = _assign_dialogue(clip, sources, rate);
    if (!data.issues.empty()) {
        cap.issues = std::move(data.issues);
        return cap;
    }
    for (std::int64_t m : _shot_minimums(data.groups, data.original)) cap.required += m;
    // A clip that needs exactly its ceiling still fits.
    cap.overflow = cap.required > cap.ceiling;
    return cap;
}

}  // namespace vantoro::storyboard_checks
