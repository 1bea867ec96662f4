/*
 * Collects the shots of all clips and, only if every one of them is Static, rewrites the
 * highest-scoring shot with one camera move. The score joins the clip's strongest delivery with
 * the wording of the shot's action, and that wording also picks the move. A clip that carries a
 * camera plan gets the change mirrored there with a repair entry.
 */
#include "app/storyboard_checks/static_breaker.h"

#include "app/dialogue/delivery.h"
#include "app/storyboard_checks/camera.h"
#include "app/storyboard_checks/camera_plan.h"
#include "app/storyboard_checks/ledger.h"
#include "app/text.h"

#include <vector>

namespace vantoro::storyboard_checks {

namespace {

template <std::size_t N>
bool contains_any(const std::string& s, const char* const (&words)[N]) {
    for (const char* w : words) {
        if (s.find(w) != std::string::npos) return true;
    }
    return false;
}

// The pointers reach into the caller's JSON, so the clip and shot arrays must not be resized while
// candidates are in use. `position` also counts non-object shots, which keeps it aligned with
// `shot_moves`.
struct Candidate {
    std::size_t clip_index;
    Json* clip;
    Json* shot;
    std::size_t position;
};

}  // namespace

std::string ensure_dynamic_camera(Json& clips) {
    if (!clips.is_array()) return {};
    std::vector<Candidate> entries;
    for (std::size_t c = 0; c < clips.size(); ++c) {
        Json& clip = clips[c];
        if (!clip.is_object()) continue;
        auto shots = clip.find("shots");
        if (shots == clip.end() || !shots->is_array()) continue;
        for (std::size_t p = 0; p < shots->size(); ++p) {
            if ((*shots)[p].is_object()) entries.push_back({c, &clip, &(*shots)[p], p});
        }
    }
    if (entries.empty()) return {};
    for (const auto& e : entries) {
        // One shot with any other move ends the call before anything is written.
        if (camera_move_type(field(*e.shot, "movement")) != "Static") return {};
    }
    // Takes the strongest line, not the sum, and shares it among all shots of the clip, so only
    // the action wording separates shots of one clip.
    const auto speech_of = [](const Json& clip) {
        int best = 0;
        const Json& lines = field(clip, "dialogue");
        if (!lines.is_array()) return 0;
        for (const auto& line : lines) {
            if (line.is_object()) best = std::max(best, dialogue::delivery_intensity(field(line, "delivery")));
        }
        return best;
    };
    const Candidate* best = nullptr;
    int best_score = -1;
    for (const auto& e : entries) {
        const int score = speech_of(*e.clip) + (contains_any(_text(field(*e.shot, "action")), DRAMATIC_ACTION_WORDS) ? 3 : 0);
        // Strict comparison lets the earliest shot win a tie. A dramatic action with intensity 0
        // scores 3 and beats a plain one with intensity 2.
        if (score > best_score) {
            best = &e;
            best_score = score;
        }
    }
    const std::string action = _text(field(*best->shot, "action"));
    // Downward words are tested first, so an action holding both 下 and 上 gives Tilt Down.
    const std::string move = contains_any(action, DOWNWARD_ACTION_WORDS) ? "Tilt Down"
                             : contains_any(action, UPWARD_ACTION_WORDS) ? "Tilt Up"
                                                                         : "Push In";
    (*best->shot)["movement"] = movement_text(move);
    Json& clip = *best->clip;
    auto plan = clip.find("camera_plan");
    if (plan != clip.end() && plan->is_object()) {
        auto moves = plan->find("shot_moves");
        if (moves != plan->end() && moves->is_array()) {
            if (best->position < moves->size()) (*moves)[best->position] = move;
            Json repair = Json::object();
            repair["shot"] = best->position + 1;
            repair["from"] = "Static";
            repair["to"] = move;
            repair["reason"] = STATIC_BREAK_REASON;
            Json& repairs = (*plan)["camera_direction_repairs"];
            // A missing key reads as null here and becomes a list before the push.
            if (!repairs.is_array()) repairs = Json::array();
            repairs.push_back(std::move(repair));
        }
    }
    std::string label = _text(field(clip, "clip_id"));
    if (label.empty()) {
        std::size_t first = 0;
        while (first < clips.size() && clips[first] != clip) ++first;
        label = "clip-" + std::to_string(first + 1);
    }
    return label + "镜头" + std::to_string(best->position + 1);
}

}  // namespace vantoro::storyboard_checks
