/*
 * Repairs a setting plan against the source text and lists the defects of a plan. repair_mapping
 * filters the entries of each category, then adds source amounts that no kept entry covers, and
 * last filters the plot changes. mapping_issues changes nothing and applies similar tests, turning
 * failures into messages. Both rely on the amount helpers of the fingerprint module, so two
 * amounts count as equal when their normalised forms are.
 */
#include "app/adaptation/setting_plan.h"

#include "app/values.h"

#include <string>

namespace vantoro::adaptation {

namespace {

constexpr std::size_t ISSUE_LIMIT = 8;

// A member of an object, or null when absent.
const Json& member(const Json& object, const char* key) {
    // Static because a reference to it is returned and must outlive the call.
    static const Json none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Compares normalised forms, so "50万元" and "50 万" share an amount. One common amount is enough,
// even if others in the two texts differ; a text without amounts shares nothing.
bool share_amount(const std::string& a, const std::string& b) {
    const TermSet left = money_terms(std::string_view(a));
    if (left.empty()) return false;
    for (const auto& t : money_terms(std::string_view(b)))
        if (left.count(t)) return true;
    return false;
}

bool occurs(std::string_view source, const std::string& part) { return text::find(source, part) != std::string_view::npos; }

}  // namespace

Json repair_mapping(Json plan, std::string_view source) {
    Json result = plan.is_object() ? std::move(plan) : Json::object();
    const TermSet source_money = money_terms(source);
    // New texts handed out so far, shared by all categories and the later pass for missing
    // amounts, so that _next_amount can avoid them.
    TermSet used_new;

    for (const char* key : SETTING_CATEGORIES) {
        const bool amounts = std::string_view(key) == "amounts";
        const Json& value = member(result, key);
        // A copy, so the entries read below do not depend on the plan that is being rewritten.
        const Json items = values::is_empty(value) ? Json::array() : value;
        Json cleaned = Json::array();
        if (items.is_array()) {
            for (const auto& item : items) {
                if (!item.is_object()) continue;
                const std::string old = _text(member(item, "original"));
                std::string renewed = _text(member(item, "new"));
                if (old.empty() || !occurs(source, old)) continue;  // invented entry
                if (amounts) {
                    // An amount entry is mended rather than dropped, since its original does occur
                    // in the source and needs a new value.
                    if (renewed.empty() || share_amount(old, renewed)) renewed = _next_amount(old, used_new);
                } else if (renewed.empty() || renewed == old) {
                    continue;  // an echo is no rewrite
                }
                // Texts supplied by the plan count as used too. If it maps 80万 to 148万, a
                // forgotten 50万 also comes to 148 and is moved on to 155万.
                used_new.insert(renewed);
                cleaned.push_back({{"original", old}, {"new", renewed}});
            }
        }
        result[key] = std::move(cleaned);
    }

    // Collected from the kept entries only, after the loop: an amount whose entry was dropped
    // counts as missing and is added again. An original naming several amounts covers each of
    // them.
    TermSet mapped;
    // The loop above has stored an array of entries with text originals under this key, so the
    // direct access here cannot meet another type.
    for (const auto& entry : result["amounts"]) {
        const TermSet terms = money_terms(std::string_view(entry["original"].get_ref<const std::string&>()));
        mapped.insert(terms.begin(), terms.end());
    }
    for (const auto& amount : source_money) {
        if (mapped.count(amount)) continue;
        result["amounts"].push_back({{"original", amount}, {"new", _next_amount(amount, used_new)}});
    }

    const Json& beats = member(result, "plot_changes");
    Json kept = Json::array();
    if (beats.is_array()) {
        for (const auto& beat : beats) {
            if (!beat.is_object()) continue;
            const std::string next = _text(member(beat, "new_beat"));
            if (next.empty()) continue;
            kept.push_back({{"original_beat", _text(member(beat, "original_beat"))},
                            {"new_beat", next},
                            {"reason", _text(member(beat, "reason"))}});
        }
    }
    // This assignment must follow the loop, because beats refers to the old value stored under the
    // same key.
    result["plot_changes"] = std::move(kept);
    return result;
}

IssueList mapping_issues(const Json& plan, std::string_view source) {
    if (!plan.is_object()) return {"设定改写表不是对象"};
    IssueList issues;
    for (const char* key : SETTING_CATEGORIES) {
        const std::string name = key;
        const Json& value = member(plan, key);
        // An absent or empty category is no defect.
        if (values::is_empty(value)) continue;
        if (!value.is_array()) {
            issues.push_back(name + " 不是数组");
            continue;
        }
        std::size_t index = 0;
        for (const auto& item : value) {
            // Positions in messages count from one: the first entry is "locations[1]".
            const std::string at = name + "[" + std::to_string(++index) + "]";
            if (!item.is_object()) {
                issues.push_back(at + " 不是对象");
                continue;
            }
            const std::string old = _text(member(item, "original"));
            const std::string renewed = _text(member(item, "new"));
            // The tests form one chain, so an entry gives at most one issue, the first that
            // applies. The amount test comes last and sees only entries that are filled in,
            // changed and found in the source.
            if (old.empty() || renewed.empty())
                issues.push_back(at + " 缺少 original 或 new");
            else if (renewed == old)
                issues.push_back(at + " 的 new 原样回显 original「" + old + "」，等于没改写");
            else if (!occurs(source, old))
                issues.push_back(at + " 的 original「" + old + "」不在原文中");
            else if (name == "amounts" && share_amount(old, renewed))
                issues.push_back(at + " 金额「" + old + "→" + renewed + "」数值未变，必须换数字");
        }
    }
    if (issues.size() > ISSUE_LIMIT) issues.resize(ISSUE_LIMIT);
    return issues;
}

}  // namespace vantoro::adaptation
