// Checks that look beyond one card field: the whole series outline (card
// audits, replayed causal beats, payoff rhythm and vacuums), the story
// delivery of one card, the series resolution of the story bible, and a
// non-blocking diagnosis of an outline.
#pragma once

#include "app/json_type.h"
#include "app/quality_gates/card_fields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantoro::quality_gates {

// The largest number of cards without an effective payoff that may directly
// follow such a card; one more makes a payoff vacuum.
inline constexpr int MAX_MINOR_GAP = 3;

struct AuditOutlineOptions {
    std::optional<std::int64_t> total_episodes;  // accepted; no check reads it
    bool require_level = false;
};

// Issues of a whole outline (an array of cards; null or empty gives "大纲为空").
IssueList audit_outline(const Json& cards, const AuditOutlineOptions& options = {});

struct DeliveryOptions {
    bool final = false;   // the card is the last episode of the series; callers always name it
    std::string outcome;  // the locked series outcome; empty tests only concreteness
};

// Story delivery of one card: complete causal chain, concrete twist payoff
// and, for the final card, the locked outcome. No episode prefix.
IssueList outline_delivery_issues(const Json& card, const DeliveryOptions& options);

// True when `current` replays the trigger, choice and consequence of `previous`.
bool repeated_causal_beat(const Json& previous, const Json& current);

// Issues of the bible's `series_resolution` (at most three).
IssueList resolution_issues(const Json& value);

// Readable, non-blocking diagnosis of an outline: the `OutlineCheckup` record
// with the keys episodes, payoffs_present, payoffs_concrete, payoff_levels,
// passed, issue_count, issues.
Json checkup(const Json& cards, std::optional<std::int64_t> total_episodes = std::nullopt);

}  // namespace vantoro::quality_gates
