/*
 * Finds lines whose cue claims strong emotion that the wording does not carry. For each scene the
 * line records are gathered first, then each gets its position in the run of its speaker, and only
 * then are cue and sentence compared. The run positions must be complete before the comparison,
 * since a continuing run can stand in for emotional syntax.
 */
#include "app/dialogue/delivery.h"
#include "app/dialogue/record_read.h"
#include "app/dialogue/script_diagnostics.h"
#include "app/dialogue/tables.h"

#include <unordered_set>
#include <vector>

namespace vantoro::dialogue {

// Characters other than ideographs are dropped first, so a repeat is found across punctuation:
// "快走，快走" becomes 快走快走, whose two-character windows are 快走, 走快 and 快走 again. Windows may overlap,
// so "哈哈哈" also counts as a repeat.
bool has_repeated_phrase(std::string_view text) {
    std::u32string kept;
    for (char32_t c : text::to_u32(text))
        if (is_cjk_ideograph(c)) kept.push_back(c);
    for (std::size_t width : {2u, 3u, 4u}) {
        if (kept.size() < width) continue;
        // The views point into kept, which must not change while the set is in use.
        std::unordered_set<std::u32string_view> seen;
        for (std::size_t i = 0; i + width <= kept.size(); ++i) {
            if (!seen.insert(std::u32string_view(kept).substr(i, width)).second) return true;
        }
    }
    return false;
}

IssueList syntax_emotion_issues(const Json& script) {
    IssueList issues;
    if (!script.is_object()) return issues;
    const WordTables& t = word_tables();
    detail::for_each_entry(detail::field(script, "scenes"), "scenes", [&](std::size_t scene_no, const Json* scene) {
        if (!scene || !scene->is_object()) return;
        // Issue numbers are positions in this list, so entries that are no records do not count
        // towards them.
        std::vector<const Json*> kept;
        detail::for_each_entry(detail::field(*scene, "dialogue"), "dialogue", [&](std::size_t, const Json* line) {
            if (line && line->is_object()) kept.push_back(line);
        });

        // Run positions: consecutive kept lines with the same (trimmed) speaker.
        std::vector<std::size_t> run_position(kept.size());
        std::string current_speaker;
        std::size_t run_start = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            std::string speaker = detail::trimmed_text(detail::field(*kept[i], "speaker"));
            if (speaker != current_speaker) {
                current_speaker = std::move(speaker);
                run_start = i;
            }
            // Speakers A, A, B, A get positions 1, 2, 1, 1. Lines without a speaker share the
            // empty name and form runs too.
            run_position[i] = i - run_start + 1;
        }

        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Json& line = *kept[i];
            const std::string spoken = detail::trimmed_text(detail::line_or_text(line));
            const std::string cue = detail::trimmed_text(detail::field(line, "delivery"));
            auto tier = t.high_emotion_tier.search(cue);
            auto force = t.high_force_level.search(cue);
            const int level = delivery_intensity_text(cue);
            if (!tier && !force && level < 2) continue;

            // A run excuses a line only from its second position and only at level 2 or more; a
            // tier or force word with a lower level still needs wording to match.
            const bool audible = t.rhetorical.contains_match(spoken) || t.repair_cue.contains_match(spoken) ||
                                 has_repeated_phrase(spoken) || (run_position[i] >= 2 && level >= 2);
            if (audible) continue;

            // The most specific claim names the issue: the force word, else the tier word, else
            // the level, as in "强度3档".
            std::string label = force ? force->str() : tier ? tier->str() : "强度" + std::to_string(level) + "档";
            issues.push_back("场景" + std::to_string(scene_no) + "台词" + std::to_string(i + 1) + "标了“" + label +
                             "”，句子里却没有反问、重复、改口或连说；把这句改成带句法起伏的话，别只贴情绪标签");
        }
    });
    return issues;
}

}  // namespace vantoro::dialogue
