#include "app/continuity/common.h"

#include "app/quality_gates/card_fields.h"
#include "app/quality_gates/script_payoff.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>

namespace vantoro::continuity {

namespace {

// This module's own placeholder phrases for a twist payoff.
const std::vector<std::string> TWIST_PLACEHOLDERS = {"大快人心", "情绪得到释放", "情绪释放", "反转强烈",
                                                     "爽点十足", "反转与爽点",   "强烈反转", "令人惊喜",
                                                     "出人意料", "无",           "无反转"};

}  // namespace

std::string join_first(const std::vector<std::string>& issues, std::size_t limit) {
    std::vector<std::string> head(issues.begin(), issues.begin() + std::min(limit, issues.size()));
    return text::join(head, ISSUE_SEPARATOR);
}

bool filled(const Json& value) { return quality_gates::filled(value); }

std::set<std::string> fragments(const Json& value) {
    const auto pairs = quality_gates::shared_tokens(values::text_or_empty(value));
    return {pairs.begin(), pairs.end()};
}

bool valid_twist_payoff(const Json& value) {
    if (!filled(value)) return false;
    const std::string t = text::trim(values::to_text(value));
    for (const auto& phrase : TWIST_PLACEHOLDERS) {
        // A one-character phrase ("无") rejects only a payoff that is nothing but it,
        // so that words such as 无法 or 无声 stay usable.
        if (text::cp_length(phrase) == 1 ? t == phrase : text::contains(t, phrase)) return false;
    }
    return text::cp_length(t) >= 12;
}

}  // namespace vantoro::continuity
