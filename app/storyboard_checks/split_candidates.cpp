/*
 * Builds one candidate split for each inner shot boundary of a clip. The dialogue is placed once,
 * dealt to the two halves by shot, and each half is sliced, joined to the other through a shared
 * closing state and measured with clip_capacity. The key orders candidates from best to worst;
 * choosing one is left to the caller.
 */
#include "app/storyboard_checks/split_candidates.h"

#include "app/storyboard_checks/assignment.h"
#include "app/storyboard_checks/budget.h"
#include "app/storyboard_checks/halves.h"

#include <cstdlib>

namespace vantoro::storyboard_checks {

std::vector<SplitCandidate> _split_candidates(const Json& clip, const Sources& sources, double rate,
                                              const Json& clip_seconds) {
    std::vector<SplitCandidate> candidates;
    const Json& shots = field(clip, "shots");
    if (!shots.is_array() || shots.size() < 2) return candidates;
    const DialogueAssignment data = _assign_dialogue(clip, sources, rate);
    if (!data.issues.empty()) return candidates;
    const std::size_t n = shots.size();
    const std::string fallback = _text(field(clip, "continuity_out"));

    // cut is the number of shots in the left half: with five shots and cut 2, shots 0 and 1 go
    // left and 2 to 4 go right. Neither half can be empty.
    for (std::size_t cut = 1; cut < n; ++cut) {
        std::vector<const Json*> left_lines, right_lines;
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto& placed : data.groups[i]) (i < cut ? left_lines : right_lines).push_back(placed.entry);
        }
        Json left = _clip_slice(clip, 0, cut, left_lines);
        Json right = _clip_slice(clip, cut, n, right_lines);
        const Json& last_shot = left["shots"].back();
        const std::string state = _closing_state(last_shot, fallback);
        Json transition = Json::object();
        transition["type"] = "match";
        transition["bridge"] = _bridge_from(last_shot, state);
        transition["previous_state"] = state;
        left["continuity_out"] = state;
        right["continuity_in"] = state;
        right["transition_in"] = std::move(transition);
        // The right half inherits the original ending, so its own closing state is kept and only a
        // blank one is filled.
        if (_text(field(right, "continuity_out")).empty()) right["continuity_out"] = state;

        const ClipCapacity left_cap = clip_capacity(left, sources, rate, clip_seconds);
        const ClipCapacity right_cap = clip_capacity(right, sources, rate, clip_seconds);
        if (!left_cap.issues.empty() || !right_cap.issues.empty()) continue;
        // Halves that still overflow with a single shot and so cannot be cut at a shot boundary
        // again.
        std::int64_t dead = 0;
        if (left_cap.overflow && left["shots"].size() < 2) ++dead;
        if (right_cap.overflow && right["shots"].size() < 2) ++dead;
        // Smaller is better. Halves needing 900 and 700 without overflow at cut 2 give {0, 0, 900,
        // 200, 2}; the cut comes last, so a full tie goes to the earliest boundary.
        const SplitKey key = {dead, (left_cap.overflow || right_cap.overflow) ? 1 : 0,
                              std::max(left_cap.required, right_cap.required),
                              std::llabs(left_cap.required - right_cap.required), static_cast<std::int64_t>(cut)};
        candidates.push_back({key, std::move(left), std::move(right)});
    }
    return candidates;
}

}  // namespace vantoro::storyboard_checks
