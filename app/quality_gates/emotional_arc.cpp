/*
 * Gathers the dialogue lines of all scenes into one sequence and tests it twice: for at least one
 * rise in intensity, then for enough playable cues in each delivery. The first failure ends the
 * check, so cues are looked at only once a rise is found.
 */
#include "app/quality_gates/emotional_arc.h"

#include "app/dialogue/delivery.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vantoro::quality_gates {

namespace {

// Borrows the line from the script, which must outlive the list. Both numbers are one-based array
// positions, so skipped entries still count and the issue text points to the right place.
struct CollectedLine {
    std::size_t scene_no;
    std::size_t line_no;
    const Json* line;
};

}  // namespace

IssueList emotional_arc_issues(const Json& script) {
    if (!script.is_object()) return {"剧本不是对象，无法校验情绪起伏"};

    std::vector<CollectedLine> lines;
    const Json& scenes = field(script, "scenes");
    if (scenes.is_array()) {
        for (std::size_t s = 0; s < scenes.size(); ++s) {
            const Json& dialogue = field(scenes[s], "dialogue");
            if (!dialogue.is_array()) continue;  // a text, object or other value holds no lines
            for (std::size_t l = 0; l < dialogue.size(); ++l)
                if (dialogue[l].is_object()) lines.push_back({s + 1, l + 1, &dialogue[l]});
        }
    }
    // One line cannot rise, so such a script passes without the cue test.
    if (lines.size() < 2) return {};

    // A rise exists when some later line is louder than the quietest line before it.
    bool rise = false;
    int lowest = 4;
    for (const auto& entry : lines) {
        const int level = dialogue::delivery_intensity(field(*entry.line, "delivery"));
        if (level > lowest) {
            rise = true;
            break;
        }
        // Keeping the minimum lets a rise follow a fall: the levels 3, 1, 2 pass at 2 > 1,
        // although the opening 3 is never exceeded. The levels 3, 3, 2 have no rise.
        lowest = std::min(lowest, level);
    }
    if (!rise) return {"本集台词强度只有下降或全程同一档，短剧必须有至少一次可听见的情绪升级（压低→逼问→爆开）"};

    for (const auto& entry : lines) {
        const auto detail = dialogue::delivery_detail(field(*entry.line, "delivery"));
        const int played = (!detail.stress.empty() ? 1 : 0) + (!detail.pause.empty() ? 1 : 0) + (detail.ending ? 1 : 0) +
                           (detail.pace ? 1 : 0);
        if (played < 2)
            return {"场景" + std::to_string(entry.scene_no) + "台词" + std::to_string(entry.line_no) +
                    "的 delivery 只写了情绪名，缺少重音词/停顿位置/句尾走向/节奏中的至少两项"};
    }
    return {};
}

}  // namespace vantoro::quality_gates
