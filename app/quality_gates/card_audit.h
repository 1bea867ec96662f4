// The complete check of one episode card: every field check joined into one
// list whose texts name the episode ("第3集缺少premise" ...).
#pragma once

#include "app/json_type.h"
#include "app/quality_gates/card_fields.h"

#include <cstdint>
#include <optional>

namespace vantoro::quality_gates {

struct AuditCardOptions {
    // When false, an empty `continuity_in` is no finding (the first episode).
    bool require_continuity_in = true;
    // When true, the card is audited as a current card even without a `causal_chain` key.
    bool require_causal_chain = false;
};

// Issues of one card, in this order: causal-chain issues (current cards),
// missing required fields, then at most one issue each for the synopsis,
// the title, the twist payoff and the payoff level. `episode` is the number
// printed in the issues; without it the card's own `episode` value is read
// (raising EpisodeNumberError when that is not a whole number).
IssueList audit_card(const Json& card, std::optional<std::int64_t> episode = std::nullopt,
                     const AuditCardOptions& options = {});

}  // namespace vantoro::quality_gates
