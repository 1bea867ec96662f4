/*
 * Audits one episode card by running the separate rule functions and gathering their findings in
 * one list, each headed by the episode number. A finding does not end the audit; only a card that
 * is not an object returns early, with a single message.
 */
#include "app/quality_gates/card_audit.h"

#include <string>

namespace vantoro::quality_gates {

IssueList audit_card(const Json& card, std::optional<std::int64_t> episode, const AuditCardOptions& options) {
    if (!card.is_object()) return {"集卡不是对象"};
    // An episode passed in wins over the card's own field.
    const std::int64_t number = episode ? *episode : episode_number(field(card, "episode"));
    const std::string prefix = "第" + std::to_string(number) + "集";
    // A card that carries causal_chain gets the chain check even when the options do not ask for
    // it.
    const bool modern = options.require_causal_chain || card.contains("causal_chain");

    IssueList issues;
    if (modern) {
        for (const auto& issue : causal_chain_issues(field(card, "causal_chain"))) issues.push_back(prefix + issue);
    }
    for (const auto& name : REQUIRED_CARD_FIELDS) {
        if (name == "continuity_in" && !options.require_continuity_in) continue;
        if (!filled(field(card, name))) issues.push_back(prefix + "缺少" + name);
    }
    auto add = [&](const std::string& issue) {
        if (!issue.empty()) issues.push_back(prefix + issue);
    };
    add(synopsis_issue(field(card, "synopsis")));
    add(title_issue(field(card, "title")));
    add(twist_payoff_issue(field(card, "twist_payoff"), !modern));
    // Checked only when present, so its absence adds nothing here.
    if (card.contains("payoff_level")) add(payoff_level_issue(field(card, "payoff_level")));
    return issues;
}

}  // namespace vantoro::quality_gates
