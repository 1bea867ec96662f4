/*
 * Judges one line or cue against the word tables and returns the first fault found. The Json forms
 * convert to text and call the `_text` forms, which trim before matching. Callers that already
 * hold the spoken characters enter the fragment check at detail::fragment_reason_of_spoken.
 */
#include "app/dialogue/line_style.h"

#include "app/dialogue/record_read.h"
#include "app/dialogue/tables.h"

namespace vantoro::dialogue {

std::string detail::fragment_reason_of_spoken(const std::string& spoken, int min_chars) {
    // Counts code points, not bytes: a common Chinese character takes three bytes in UTF-8, so
    // size() would let short lines pass.
    const std::size_t count = text::cp_length(spoken);
    if (static_cast<long long>(count) < static_cast<long long>(min_chars)) {
        return "台词仅" + std::to_string(count) +
               "字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句";
    }
    if (!word_tables().predicate_markers.contains_match(spoken))
        return "台词缺少谓语/语气标记，读起来像词语堆叠而非完整句子";
    return {};
}

std::string fragment_issue_text(std::string_view value, int min_chars) {
    return detail::fragment_reason_of_spoken(detail::spoken_of(text::trim(value)), min_chars);
}

std::string broadcast_issue_text(std::string_view value) {
    const std::string text = text::trim(value);
    for (const auto& row : word_tables().broadcast_patterns) {
        if (row.pattern.contains_match(text)) return "台词是" + row.label + "，不像人说的话；请改成带目的的交锋";
    }
    return {};
}

std::string delivery_issue_text(std::string_view value) {
    const std::string text = text::trim(value);
    if (text.empty()) return {};
    const WordTables& t = word_tables();
    if (auto m = t.delivery_action.search(text)) {
        return "表演提示里写了动作“" + m->str() +
               "”；delivery 只能写音量/语速/情绪/停顿，动作必须写进 action";
    }
    // A flat word fails only when no strategy word stands beside it; a cue with an action word has
    // already returned above.
    if (t.flat_delivery.contains_match(text) && !t.delivery_strategy.contains_match(text)) {
        return "表演提示只有“平静/平淡”，没有可听见的策略；写明重音落在哪个词、哪里停顿、气息和句尾是在逼问还是让步";
    }
    return {};
}

std::string fragment_issue(const Json& value, int min_chars) {
    return fragment_issue_text(detail::raw_text(value), min_chars);
}

std::string broadcast_issue(const Json& value) { return broadcast_issue_text(detail::raw_text(value)); }

std::string delivery_issue(const Json& value) { return delivery_issue_text(detail::raw_text(value)); }

}  // namespace vantoro::dialogue
