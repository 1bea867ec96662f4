/*
 * Turns a rename plan into an ordered list of rules and applies them to every string value nested
 * in the outline's cards. The replacement table serves here only to merge duplicate old names and
 * sort them by length; the replacing is done rule by rule on the text itself. Each rule carries
 * the offsets of its old name within its new name, by which a name already in its new form is
 * recognised and kept.
 */
#include "app/pipeline/naming_enforcement.h"

#include "app/pipeline/marked_replacement.h"
#include "app/pipeline/renaming.h"
#include "app/text.h"

#include <string>
#include <vector>

namespace vantoro::pipeline {

namespace {

// One old name with its new name and the byte offsets at which the old name
// occurs inside the new name.
struct Rule {
    std::string old_name;
    std::string new_name;
    std::vector<std::size_t> inside_new;
};

std::vector<Rule> rules_of(const Json& plan) {
    ReplacementTable table;
    if (!plan.is_object()) return {};
    static const std::pair<const char*, std::pair<const char*, const char*>> kinds[] = {
        {"characters", {"original_name", "new_name"}}, {"locations", {"original_place", "new_place"}}};
    for (const auto& [list_key, keys] : kinds) {
        auto list = plan.find(list_key);
        if (list == plan.end() || !list->is_array()) continue;
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            const std::string old_name = plan_name(entry.value(keys.first, Json()));
            const std::string new_name = plan_name(entry.value(keys.second, Json()));
            // An entry skipped here contributes none of its aliases either.
            if (old_name.empty() || new_name.empty() || old_name == new_name) continue;
            std::vector<std::string> candidates{old_name};
            auto aliases = entry.find("aliases");
            if (aliases != entry.end() && aliases->is_array())
                for (const auto& alias : *aliases) candidates.push_back(plan_name(alias));
            // Names under two code points are dropped, which also removes empty ones. With
            // overwriting on, the later entry wins for a repeated name, so a location overrides a
            // character.
            for (const auto& candidate : candidates)
                if (text::cp_length(candidate) >= 2) table.set(candidate, new_name, true);
        }
    }
    std::vector<Rule> rules;
    for (std::size_t index : table.longest_first()) {
        const auto& [old_name, new_name] = table.entries()[index];
        // The search advances by one byte so that overlapping occurrences are found too. For 小明
        // within 林小明 the only offset is 3, the byte length of 林.
        Rule rule{old_name, new_name, {}};
        for (std::size_t at = text::find(new_name, old_name); at != std::string::npos;
             at = text::find(new_name, old_name, at + 1))
            rule.inside_new.push_back(at);
        rules.push_back(std::move(rule));
    }
    return rules;
}

// True when the occurrence of the rule's old name at `p` lies inside an occurrence of its new name.
bool inside_new_name(const std::string& s, std::size_t p, const Rule& rule) {
    // Steps back from p to where the new name would begin; the check on p prevents unsigned
    // wrap-around. With offset 3 and p = 3, the comparison starts at byte 0.
    for (std::size_t offset : rule.inside_new)
        if (p >= offset && s.compare(p - offset, rule.new_name.size(), rule.new_name) == 0) return true;
    return false;
}

// Rules run longest first, so 王小明 is replaced before 小明 could match part of it. `s` stays
// unchanged during a rule's scan, so the inside test sees the text as it was before that rule.
// With 小明 to 林小明, "林小明和小明" keeps the match at byte 3, replaces the one at 12 and becomes
// "林小明和林小明".
std::string clean_text(std::string s, const std::vector<Rule>& rules) {
    for (const Rule& rule : rules) {
        std::size_t p = text::find(s, rule.old_name);
        if (p == std::string::npos) continue;
        std::string out;
        std::size_t copied = 0;
        for (; p != std::string::npos; p = text::find(s, rule.old_name, p)) {
            const std::size_t end = p + rule.old_name.size();
            if (!inside_new_name(s, p, rule)) {
                out.append(s, copied, p - copied);
                out += rule.new_name;
                copied = end;
            }
            // A match left alone does not advance `copied`, so its bytes go out with the next
            // append or the tail.
            p = end;
        }
        out.append(s, copied, std::string::npos);
        s = std::move(out);
    }
    return s;
}

// Rebuilds the value recursively; object keys are copied as they are, even when one contains an
// old name.
Json clean(const Json& value, const std::vector<Rule>& rules) {
    if (value.is_string()) return clean_text(value.get<std::string>(), rules);
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(clean(item, rules));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = clean(it.value(), rules);
        return out;
    }
    return value;
}

}  // namespace

Json _enforce_naming(const Json& outline, const Json& rename_plan) {
    const std::vector<Rule> rules = rules_of(rename_plan);
    Json result = Json::array();
    if (!outline.is_array()) return result;
    for (const auto& card : outline) {
        // Elements that are not objects are dropped, so the result can be shorter than the
        // outline, and positions may shift.
        if (!card.is_object()) continue;
        result.push_back(rules.empty() ? card : clean(card, rules));
    }
    return result;
}

}  // namespace vantoro::pipeline
