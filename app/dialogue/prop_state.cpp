/*
 * Finds state wording in a scene's action that an earlier scene already used. Each action is cut
 * into overlapping windows of ideographs holding at least one state verb, and these are looked up
 * among the windows of the scenes before it.
 */
#include "app/dialogue/record_read.h"
#include "app/dialogue/script_diagnostics.h"
#include "app/dialogue/tables.h"

namespace vantoro::dialogue {

std::set<std::string> state_shingles(const Json& value, std::size_t width) {
    std::set<std::string> out;
    if (width == 0) return out;
    const std::u32string u = text::to_u32(detail::raw_text(value));
    std::size_t i = 0;
    while (i < u.size()) {
        if (!is_cjk_ideograph(u[i])) {
            ++i;
            continue;
        }
        std::size_t run_end = i;
        while (run_end < u.size() && is_cjk_ideograph(u[run_end])) ++run_end;
        // Five ideographs in a row with width 4 give the windows at 0 and 1; a run shorter than
        // the width gives none. Any other character ends the run, so no window reaches across
        // punctuation.
        for (std::size_t s = i; s + width <= run_end; ++s) {
            std::u32string_view window = std::u32string_view(u).substr(s, width);
            bool has_verb = false;
            for (char32_t c : window)
                if (STATE_VERBS.find(c) != std::u32string_view::npos) has_verb = true;
            if (has_verb) out.insert(text::from_u32(window));
        }
        i = run_end;
    }
    return out;
}

IssueList prop_state_repetition_issues(const Json& script) {
    IssueList issues;
    if (!script.is_object()) return issues;
    std::set<std::string> seen;
    detail::for_each_entry(detail::field(script, "scenes"), "scenes", [&](std::size_t index, const Json* scene) {
        if (!scene || !scene->is_object()) return;
        std::set<std::string> current = state_shingles(detail::field(*scene, "action"));
        // Sets of UTF-8 texts are ordered by code point, so the first shared
        // shingle is the smallest one.
        for (const auto& shingle : current) {
            if (seen.count(shingle)) {
                issues.push_back("场景" + std::to_string(index) + "重复了前场的道具状态动作“" + shingle +
                                 "”；关键道具的状态变化一集只能发生一次，后文请改写为状态延续");
                break;
            }
        }
        // Added after the lookup, so a scene is not reported for repeating itself.
        seen.insert(current.begin(), current.end());
    });
    return issues;
}

}  // namespace vantoro::dialogue
