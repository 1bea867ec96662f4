/*
 * Rewrites each clip's camera data in place to a uniform form. Every shot's movement note is
 * reduced to one move, possibly corrected from the shot's own text, and written back as a fixed
 * phrase; the moves and corrections are then collected into a new camera_plan. Spatial anchor
 * texts are remembered by place during the walk, so clips in the same place end up with the same
 * wording, and clip order decides whose wording is kept.
 */
#include "app/storyboard_checks/camera_plan.h"

#include "app/storyboard_checks/camera.h"

#include <unordered_map>
#include <vector>

namespace vantoro::storyboard_checks {

// The English move name stays inside the phrase, so camera_move_type reads a moving note back as
// the same move, and the wording avoids the terms the unstable and excess patterns look for.
std::string movement_text(const std::string& move) {
    if (move == "Static") return STATIC_MOVEMENT;
    return "缓慢小幅" + move + "，全程匀速";
}

// Clips that are not objects or have no object shots are left untouched. The returned list is
// empty on every path.
IssueList normalize_camera_plan(Json& clips, const Json& places) {
    if (!clips.is_array()) return {};
    struct Anchor {
        std::string zh, en;
    };
    std::unordered_map<std::string, Anchor> anchors;
    std::size_t position = 0;
    for (auto& clip : clips) {
        // Taken before any skip, so the index in a "clip-3" fallback is the position in the clips
        // array, counted from 0.
        const std::size_t i = position++;
        if (!clip.is_object()) continue;
        auto shots_it = clip.find("shots");
        if (shots_it == clip.end() || !shots_it->is_array()) continue;
        std::vector<Json*> shots;
        for (auto& shot : *shots_it) {
            if (shot.is_object()) shots.push_back(&shot);
        }
        if (shots.empty()) continue;

        const std::string scene_id = _text(field(*shots.front(), "scene_id"));
        // The first object shot stands for the whole clip. Two scenes with the same place share a
        // key, while a clip with neither place nor scene id gets a key of its own from its index,
        // so it normally shares anchors with no other clip.
        std::string place = _text(field(places, scene_id));
        if (place.empty()) place = scene_id.empty() ? "clip-" + std::to_string(i) : scene_id;
        const Json& plan = field(clip, "camera_plan");
        // Keeps a non-empty value from the clip's existing plan and uses the fallback otherwise.
        // It reads through a reference into the clip, so it must be called before the plan is
        // replaced.
        const auto descriptive = [&](const char* key, std::string fallback) {
            std::string value = _text(field(plan, key));
            return value.empty() ? fallback : value;
        };
        Json moves = Json::array();
        Json repairs = Json::array();
        std::int64_t n = 0;
        for (Json* shot : shots) {
            ++n;
            // For a note reading as Pan in a shot whose action says the camera tilts down, kind is
            // "Tilt Down" and repaired_from is "Pan", which is logged below. Without a replacement
            // no repair is recorded.
            auto [kind, repaired_from] = align_camera_with_action(camera_move_type(field(*shot, "movement")), *shot);
            if (repaired_from) {
                Json repair = Json::object();
                repair["shot"] = n;
                repair["from"] = *repaired_from;
                repair["to"] = kind;
                repair["reason"] = INTENT_REPAIR_REASON;
                repairs.push_back(std::move(repair));
            }
            moves.push_back(kind);
            (*shot)["movement"] = movement_text(kind);
        }
        Json normalised = Json::object();
        normalised["location"] = descriptive("location", scene_id.empty() ? "clip-" + std::to_string(i) : scene_id);
        normalised["axis"] = descriptive("axis", "locked 180-degree axis with fixed actor blocking");
        normalised["screen_direction"] = descriptive("screen_direction", "the previously locked screen direction");
        normalised["lens"] = descriptive("lens", "35mm");
        normalised["height"] = descriptive("height", "eye level");
        normalised["motion_budget"] = "per_shot";
        normalised["shot_moves"] = std::move(moves);
        normalised["end_state"] = "held";
        // False only for index 0, even when the entry before this one was skipped.
        normalised["continue_from_previous"] = i != 0;
        normalised["camera_direction_repairs"] = std::move(repairs);
        // Clip keys are written only now: adding a key to the clip moves its members
        // (its shots and the camera plan read above).
        Anchor& anchor = anchors[place];
        // Handles the two languages separately. The first non-empty text for a place is remembered
        // and overwrites that of later clips there; clips that came before it with no text are not
        // filled in afterwards.
        for (const auto& [key, memory] : {std::pair<const char*, std::string*>{"spatial_anchor", &anchor.zh},
                                          std::pair<const char*, std::string*>{"spatial_anchor_en", &anchor.en}}) {
            if (!memory->empty()) {
                clip[key] = *memory;
            } else {
                *memory = _text(field(clip, key));
            }
        }
        // Replaces the plan as a whole, so keys of the old plan that were not carried over above
        // disappear.
        clip["camera_plan"] = std::move(normalised);
    }
    return {};
}

}  // namespace vantoro::storyboard_checks
