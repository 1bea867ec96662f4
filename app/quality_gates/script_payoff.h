// Checks that hold an episode script to the payoff its card promises: the
// structure of `payoff_beats`, their scenes and echo of the card's twist
// payoff, staging in a playable scene and, for the last episode, the final
// resolution against the card's locked outcome.
#pragma once

#include "app/json_type.h"
#include "app/quality_gates/card_fields.h"

#include <string>
#include <vector>

namespace vantoro::quality_gates {

// Structure of the payoff beats of `script`; `card` may be null.
IssueList audit_script_payoff(const Json& script, const Json& card);

// All two-ideograph windows (U+4E00..U+9FFF only) of a text, in order, duplicates kept.
std::vector<std::string> shared_tokens(const std::string& text);

// The delivery gate of a script: the issues of audit_script_payoff, then
// staging in a playable scene and, when `final`, the final resolution.
IssueList script_delivery_issues(const Json& script, const Json& card, bool final);

}  // namespace vantoro::quality_gates
