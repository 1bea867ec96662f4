/*
 * Repairs clips whose dialogue cannot be timed by offering lines from their edge to the shot of
 * the neighbouring clip that touches them. Each offer is built as two trial lists, one per clip,
 * and tested with fits_with on copies; the board is written only when both lists pass. Clips are
 * handled from first to last and see moves made earlier in the same pass.
 */
#include "app/storyboard_checks/balancing.h"

#include "app/storyboard_checks/timing_plan.h"
#include "app/values.h"

namespace vantoro::storyboard_checks {

namespace {

// A clip with its dialogue replaced, timed on a copy: true when it can be timed.
bool fits_with(const Json& clip, const Json* dialogue, const Sources& sources, double rate, const Json& clip_seconds) {
    // A null dialogue keeps the clip's own list. A replacement takes effect only if the clip
    // already has a dialogue key, which usable guarantees for the callers here.
    Json copy = Json::object();
    for (auto it = clip.begin(); it != clip.end(); ++it) {
        copy[it.key()] = (dialogue != nullptr && it.key() == "dialogue") ? *dialogue : it.value();
    }
    return plan_clip_dialogue(copy, sources, rate, clip_seconds).empty();
}

// The non-empty shots list is what lets the balancing call front() and back() on a neighbour.
bool usable(const Json& clip) {
    return clip.is_object() && field(clip, "dialogue").is_array() && field(clip, "shots").is_array() &&
           !field(clip, "shots").empty();
}

bool cast_holds(const Json& cast, const Json& speaker) {
    for (const auto& name : cast) {
        if (name == speaker) return true;
    }
    return false;
}

}  // namespace

void balance_clip_dialogue(const Json& script, Json& board, double rate, const Json& clip_seconds) {
    balance_clip_dialogue(Sources::of_script(script), board, rate, clip_seconds);
}

// For each clip that fails, tries the next clip and then the previous one, with offers growing
// from one line to all of them. If no offer passes, the clip stays as it was. A neighbour that
// receives lines was tested with them, so a later turn in the pass finds it already fitting.
void balance_clip_dialogue(const Sources& sources, Json& board, double rate, const Json& clip_seconds) {
    if (!board.is_object()) return;
    auto clips_it = board.find("clips");
    if (clips_it == board.end() || !clips_it->is_array()) return;
    Json& clips = *clips_it;
    const std::size_t count = clips.size();
    for (std::size_t i = 0; i < count; ++i) {
        Json& clip = clips[i];
        if (!usable(clip)) continue;
        const Json lines = clip["dialogue"];
        if (lines.empty() || fits_with(clip, nullptr, sources, rate, clip_seconds)) continue;
        bool moved = false;
        for (int d : {1, -1}) {
            if (moved) break;
            if ((d == 1 && i + 1 >= count) || (d == -1 && i == 0)) continue;
            Json& neighbour = clips[d == 1 ? i + 1 : i - 1];
            if (!usable(neighbour)) continue;
            const Json& shots = neighbour["shots"];
            // The shot that touches this clip: the next clip's first, numbered 1, or the previous
            // clip's last, numbered by the list's length, such as 4 for four shots.
            const Json& boundary = d == 1 ? shots.front() : shots.back();
            const std::int64_t number = d == 1 ? 1 : static_cast<std::int64_t>(shots.size());
            const Json& cast_value = field(boundary, "characters");
            // A missing cast becomes an empty array below, which matches no speaker and so refuses
            // every line; a cast of another type rules the neighbour out.
            if (!values::is_empty(cast_value) && !cast_value.is_array()) continue;
            const Json cast = cast_value.is_array() ? cast_value : Json::array();
            const std::string boundary_scene = _text(field(boundary, "scene_id"));
            const Json existing = neighbour["dialogue"];
            const std::size_t total = lines.size();
            for (std::size_t size = 1; size <= total; ++size) {
                // Offers are cut from the touching end so that the spoken order survives. With 5
                // lines and size 2, the next clip is offered indexes 3 and 4, the previous one 0
                // and 1.
                const std::size_t first = d == 1 ? total - size : 0;
                bool offer_ok = true;
                Json transfer = Json::array();
                for (std::size_t k = first; k < first + size; ++k) {
                    const Json& entry = lines[k];
                    const Json& scene = field(entry, "scene_id");
                    if (!(scene.is_string() && scene.get_ref<const std::string&>() == boundary_scene) ||
                        !cast_holds(cast, field(entry, "speaker"))) {
                        offer_ok = false;
                        break;
                    }
                    Json copy = entry;
                    // The old number refers to a shot of the clip the line is leaving, so it is
                    // replaced by the receiving shot's; the other members are copied unchanged.
                    if (copy.is_object()) copy["shot_no"] = number;
                    transfer.push_back(std::move(copy));
                }
                // Stops growing instead of skipping, because every larger offer would contain the
                // refused line as well.
                if (!offer_ok) break;
                Json kept = Json::array();
                for (std::size_t k = 0; k < total; ++k) {
                    if (k < first || k >= first + size) kept.push_back(lines[k]);
                }
                Json combined = Json::array();
                // Lines moved forward go ahead of the next clip's own lines, and lines moved back
                // go after the previous clip's.
                if (d == 1) {
                    for (auto& e : transfer) combined.push_back(e);
                    for (const auto& e : existing) combined.push_back(e);
                } else {
                    for (const auto& e : existing) combined.push_back(e);
                    for (auto& e : transfer) combined.push_back(e);
                }
                // Both clips must pass before either is written, so a failed offer leaves no
                // trace. As sizes grow from 1, the first success moves the fewest lines in this
                // direction.
                if (fits_with(clip, &kept, sources, rate, clip_seconds) &&
                    fits_with(neighbour, &combined, sources, rate, clip_seconds)) {
                    clip["dialogue"] = std::move(kept);
                    neighbour["dialogue"] = std::move(combined);
                    moved = true;
                    break;
                }
            }
        }
    }
}

}  // namespace vantoro::storyboard_checks
