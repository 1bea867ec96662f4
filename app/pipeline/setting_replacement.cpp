#include "app/pipeline/setting_replacement.h"

#include "app/adaptation/fingerprints.h"
#include "app/adaptation/setting_plan.h"
#include "app/pipeline/marked_replacement.h"

namespace vantoro::pipeline {

std::string _replace_settings(std::string_view source, const Json& plan) {
    if (!plan.is_object()) return std::string(source);
    ReplacementTable table;
    adaptation::MoneyMap amounts;
    for (const char* key : adaptation::SETTING_CATEGORIES) {
        auto list = plan.find(key);
        // A category that is not an array (a text, an object, a number) holds no entries.
        if (list == plan.end() || !list->is_array()) continue;
        const bool money = std::string_view(key) == "amounts";
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            const std::string old_text = adaptation::_text(entry.value("original", Json()));
            const std::string new_text = adaptation::_text(entry.value("new", Json()));
            if (text::cp_length(old_text) < 2 || new_text.empty() || old_text == new_text) continue;
            if (money) {
                if (adaptation::MONEY_RE.fullmatch(old_text) && adaptation::MONEY_RE.fullmatch(new_text))
                    for (const auto& amount : adaptation::money_terms(std::string_view(old_text))) amounts[amount] = new_text;
                continue;
            }
            table.set(old_text, new_text, true);
        }
    }
    if (table.empty() && amounts.empty()) return std::string(source);

    // Amounts are replaced only in the untouched stretches: an amount inside
    // a replaced wording went with it, and one inside a new wording is never seen.
    std::string out;
    out.reserve(source.size() + source.size() / 8);
    for (const Stretch& s : claim_replacements(source, table)) {
        if (s.entry >= 0)
            out += table.entries()[static_cast<std::size_t>(s.entry)].second;
        else if (amounts.empty())
            out += s.text;
        else
            out += adaptation::replace_money(s.text, amounts);
    }
    return out;
}

}  // namespace vantoro::pipeline
