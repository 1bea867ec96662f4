/*
 * Judges cards in relation to one another and to the series ending, on top of the checks of single
 * cards. audit_outline walks the cards in array order, adds the comparison with the previous card,
 * and then looks at the payoff rhythm of the whole list. checkup wraps that audit in a report with
 * counts, while outline_delivery_issues and resolution_issues look at one record each. Nothing
 * here changes its input, and an episode value that cannot be read raises EpisodeNumberError
 * through audit_outline and checkup.
 */
#include "app/quality_gates/outline_checks.h"

#include "app/quality_gates/card_audit.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vantoro::quality_gates {

namespace {

// A card that is an object and whose twist payoff is not effective.
bool weak_card(const Json& card) { return card.is_object() && !card_payoff_issue(card).empty(); }

std::string level_of(const Json& card) { return text::ascii_lower(value_text(field(card, "payoff_level"))); }

// Trigger, choice and consequence reduced to letters and numbers; empty when
// the card or its chain is not an object.
std::optional<std::array<std::string, 3>> signature(const Json& card) {
    // field gives null for a card that is no object, so one test covers both cases.
    const Json& chain = field(card, "causal_chain");
    if (!chain.is_object()) return std::nullopt;
    return std::array<std::string, 3>{letters_and_numbers(value_text(field(chain, "trigger"))),
                                      letters_and_numbers(value_text(field(chain, "choice"))),
                                      letters_and_numbers(value_text(field(chain, "consequence")))};
}

}  // namespace

IssueList audit_outline(const Json& cards, const AuditOutlineOptions& options) {
    if (!cards.is_array() || cards.empty()) return {"大纲为空"};
    IssueList issues;
    for (std::size_t offset = 0; offset < cards.size(); ++offset) {
        const Json& card = cards[offset];
        // An entry that is no object has no episode to read, so its one-based position is printed
        // instead.
        const std::int64_t number = card.is_object() ? episode_number(field(card, "episode"))
                                                     : static_cast<std::int64_t>(offset) + 1;
        const std::string prefix = "第" + std::to_string(number) + "集";
        // The first card has no predecessor, so only there may continuity_in be empty.
        for (auto& issue : audit_card(card, number, {.require_continuity_in = offset > 0})) issues.push_back(issue);
        // Compares direct neighbours only; a beat that returns two cards later is not reported
        // here.
        if (offset > 0 && repeated_causal_beat(cards[offset - 1], card))
            issues.push_back(prefix + "复述了上一集的触发、行动和后果，缺少本集的新进展");
        if (options.require_level && card.is_object()) {
            const std::string issue = payoff_level_issue(field(card, "payoff_level"));
            if (!issue.empty()) issues.push_back(prefix + issue);
        }
    }

    // A single-card outline is exempt, because its only card is also the last one.
    if (options.require_level && cards.size() > 1) {
        std::vector<std::string> levels;
        for (const auto& card : cards)
            if (card.is_object()) levels.push_back(level_of(card));
        // The first major decides: if it sits in the last position, no earlier one exists. For
        // three card objects, minor, minor, major is reported, while minor, major, major passes.
        const auto first_major = std::find(levels.begin(), levels.end(), "major");
        if (first_major == levels.end())
            issues.push_back("全剧没有任何 major 爆点：必须至少一集设为 major");
        else if (static_cast<std::size_t>(first_major - levels.begin()) == cards.size() - 1)
            issues.push_back("唯一的 major 爆点压在最后一集：大爆点必须提前释放");
    }

    // Payoff vacuum: only the window after the first weak card is examined.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!weak_card(cards[i])) continue;
        std::size_t run = 0;
        // Looks at no more than MAX_MINOR_GAP cards after the weak one. If card 2 is the first
        // weak card, cards 3, 4 and 5 are tested, and three more weak ones report four in a row
        // from episode 2. Near the end fewer cards remain, and the run cannot reach the limit.
        for (std::size_t k = i + 1; k < cards.size() && k <= i + MAX_MINOR_GAP; ++k)
            if (weak_card(cards[k])) ++run;
        if (run == static_cast<std::size_t>(MAX_MINOR_GAP))
            issues.push_back("第" + std::to_string(i + 1) + "集起连续" + std::to_string(MAX_MINOR_GAP + 1) +
                             "集没有有效爽点，出现爽点真空区");
        break;
    }
    return issues;
}

IssueList outline_delivery_issues(const Json& card, const DeliveryOptions& options) {
    if (!card.is_object()) return {"集卡缺失"};
    IssueList issues = causal_chain_issues(field(card, "causal_chain"));
    // The signal-word test is off because the causal chain is required here.
    const std::string twist = twist_payoff_issue(field(card, "twist_payoff"), false);
    if (!twist.empty()) issues.push_back(twist);
    if (options.final) {
        const Json& delivered = field(card, "final_outcome");
        // Concreteness comes first, so a missing or very short outcome is reported as missing and
        // not as a mismatch. The comparison with the locked outcome ignores punctuation and
        // spacing.
        if (!concrete_story_text(delivered))
            issues.push_back("末集未交代主线结果");
        else if (!options.outcome.empty() && story_text_key(delivered) != letters_and_numbers(options.outcome))
            issues.push_back("末集结果与已锁定的主线结局不一致");
    }
    return issues;
}

bool repeated_causal_beat(const Json& previous, const Json& current) {
    const auto before = signature(previous);
    if (!before) return false;
    // An incomplete beat never counts as replayed; otherwise two cards that both lack the same
    // step could match on nothing.
    for (const auto& part : *before)
        if (part.empty()) return false;
    const auto now = signature(current);
    return now && *now == *before;
}

IssueList resolution_issues(const Json& value) {
    static const std::array<std::pair<const char*, const char*>, 3> fields = {{
        {"central_question", "主线问题"},
        {"outcome", "已发生的结局"},
        {"final_state", "结局后的人物处境"},
    }};
    IssueList issues;
    for (const auto& [key, label] : fields) {
        // A value that is no object yields null for each key, and so all three issues.
        if (!concrete_story_text(field(value, key))) issues.push_back(std::string("缺少") + label);
    }
    return issues;
}

Json checkup(const Json& cards, std::optional<std::int64_t> total_episodes) {
    // Static, so that list can refer to it or to the argument without copying the cards.
    static const Json no_cards = Json::array();
    const Json& list = cards.is_array() ? cards : no_cards;
    // Levels are not required in this call, so a series without a major payoff gets no issue for
    // its rhythm. An empty outline still has one issue and is reported as not passed.
    const IssueList issues = audit_outline(list, {.total_episodes = total_episodes, .require_level = false});
    std::int64_t present = 0, concrete = 0;
    Json levels = Json::object();
    // Starting both counters at 0 keeps them in the report even when no card uses the level.
    for (const auto& level : VALID_PAYOFF_LEVELS) levels[level] = 0;
    for (const auto& card : list) {
        if (!card.is_object()) continue;
        // Counts the key alone, even with a null value. A concrete payoff needs text under that
        // key, so payoffs_concrete never exceeds payoffs_present.
        if (card.contains("twist_payoff")) ++present;
        if (card_payoff_issue(card).empty()) ++concrete;
        const std::string level = level_of(card);
        // The contains test keeps unknown or empty levels from adding keys of their own.
        if (levels.contains(level)) levels[level] = levels[level].get<std::int64_t>() + 1;
    }
    Json report = Json::object();
    report["episodes"] = static_cast<std::int64_t>(list.size());
    report["payoffs_present"] = present;
    report["payoffs_concrete"] = concrete;
    report["payoff_levels"] = levels;
    report["passed"] = issues.empty();
    report["issue_count"] = static_cast<std::int64_t>(issues.size());
    report["issues"] = issues;
    return report;
}

}  // namespace vantoro::quality_gates
