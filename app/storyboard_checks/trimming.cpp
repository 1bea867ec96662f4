/*
 * Shortens over-full clips by removing dialogue lines. The script rows first yield the opening and
 * closing line ids of each scene; then each clip repeatedly loses its lowest-ranked line, with its
 * capacity measured again after every removal. Dropped lines are kept aside so that the clip's
 * note can quote them.
 */
#include "app/storyboard_checks/trimming.h"

#include "app/dialogue/delivery.h"
#include "app/dialogue/timing.h"
#include "app/storyboard_checks/budget.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vantoro::storyboard_checks {

const text::Regex& _CONFLICT() {
    static const text::Regex pattern("[？?！!]|不准|必须|凭什么|敢|要么|否则|除非|给我|谁|滚|命令|证据|名单|钱|账|签");
    return pattern;
}

// The lowest rank is cut first. Intensity 2, one conflict match and 10 spoken units over 2 seconds
// give (1.6 + 0.7 + 0.2) / 2 = 1.25, or 3.25 when protected. Protection is a weight and not a ban:
// a long, flat protected line can still rank below a short, sharp one.
double _cut_rank(const Json& line, bool keep, double rate) {
    const std::string text = _text(field(line, "line"));
    const int intensity = dialogue::delivery_intensity(field(line, "delivery"));
    const double hits = static_cast<double>(_CONFLICT().find_all(text).size());
    const double spoken = static_cast<double>(dialogue::spoken_length(text));
    // The floor of 0.3 prevents division by zero and stops tiny lines from getting huge ranks.
    const double seconds = std::max(0.3, dialogue::line_seconds(Json(text), rate));
    double value = 0.8 * intensity;
    value += 0.7 * hits;
    value += 0.02 * spoken;
    if (keep) value += 4.0;
    return value / seconds;
}

std::vector<std::string> trim_overflow_dialogue(const Json& script, Json& board, double rate, const Json& clip_seconds) {
    return trim_overflow_dialogue(Sources::of_script(script), board, rate, clip_seconds);
}

std::vector<std::string> trim_overflow_dialogue(const Sources& sources, Json& board, double rate,
                                                const Json& clip_seconds) {
    std::vector<std::string> notes;
    // Opening and closing line of every scene.
    std::unordered_set<std::string> protect;
    std::unordered_map<std::string, std::string> latest;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Json& row = sources.row(i);
        const std::string id = _text(field(row, "source_line_id"));
        const std::string scene = _text(field(row, "scene_id"));
        // The first row seen of a scene is its opening; `latest` is overwritten until it holds the
        // closing one. A scene with a single row adds the same id twice, which the set absorbs.
        if (latest.find(scene) == latest.end()) protect.insert(id);
        latest[scene] = id;
    }
    for (const auto& [scene, id] : latest) protect.insert(id);

    const int ceiling_s = dialogue::clip_range(clip_seconds).second;
    const Json& clips_value = field(board, "clips");
    if (!clips_value.is_array()) return notes;
    // Taken only after the check above, because indexing a board without clips would insert the
    // key.
    Json& clips = board["clips"];
    for (auto& clip : clips) {
        if (!clip.is_object()) continue;
        std::vector<Json> dropped;
        ClipCapacity cap = clip_capacity(clip, sources, rate, clip_seconds);
        while (cap.overflow) {
            auto it = clip.find("dialogue");
            // The last line is never removed, so a clip may leave this loop still over its limit.
            if (it == clip.end() || !it->is_array() || it->size() <= 1) break;
            Json& lines = *it;
            std::size_t victim = 0;
            double lowest = 0;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const bool keep = protect.count(_text(field(lines[k], "source_line_id"))) > 0;
                const double rank = _cut_rank(lines[k], keep, rate);
                // On equal ranks the earlier line goes.
                if (k == 0 || rank < lowest) {
                    lowest = rank;
                    victim = k;
                }
            }
            dropped.push_back(std::move(lines[victim]));
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(victim));
            cap = clip_capacity(clip, sources, rate, clip_seconds);
        }
        if (dropped.empty()) continue;
        std::string label = _text(field(clip, "clip_id"));
        if (label.empty()) label = "片段";
        std::vector<std::string> listed;
        listed.reserve(dropped.size());
        // Lines are quoted in the order they were removed, which need not be script order.
        for (const auto& entry : dropped) {
            listed.push_back(_text(field(entry, "source_line_id")) + "「" + _text(field(entry, "line")) + "」");
        }
        notes.push_back(label + "已没有可再拆的镜头边界（同一镜里排了多句），仍超出 " + std::to_string(ceiling_s) +
                        " 秒上限：按冲突强度压缩掉 " + std::to_string(dropped.size()) + " 句不承重的台词——" +
                        text::join(listed, "、"));
    }
    return notes;
}

}  // namespace vantoro::storyboard_checks
