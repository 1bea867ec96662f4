// Single-field checks of an episode card and the small text functions that
// every story check shares: what counts as filled, the trimmed text form of
// any JSON value, the story-text key (letters and numbers only) and the
// concreteness test.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::quality_gates {

// The result of every content check: Chinese issue texts; empty means passed.
using IssueList = dialogue::IssueList;

// Raised when a card's or a script's `episode` value cannot be read as a
// whole number (a text such as "第3集" or "3.5", a non-empty list or object).
class EpisodeNumberError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr int MIN_TWIST_CHARS = 12;
inline constexpr int MIN_SYNOPSIS_CHARS = 100;
inline constexpr int MAX_SYNOPSIS_CHARS = 300;
inline constexpr int TITLE_MIN_CHARS = 4;
inline constexpr int TITLE_MAX_CHARS = 10;

extern const std::vector<std::string> REQUIRED_CARD_FIELDS;
extern const std::vector<std::string> VALID_PAYOFF_LEVELS;
extern const std::vector<std::string> SYNOPSIS_LABELS;
// Causal-chain keys in chain order with the meaning text used in the issues.
extern const std::vector<std::pair<std::string, std::string>> CAUSAL_CHAIN_FIELDS;

// True unless the value is null, false, a zero number, a text of white space
// only, or an empty list or object.
bool filled(const Json& value);

// The trimmed text form of a value; empty values give the empty text, true
// gives "True", numbers their decimal text, lists and objects a bracketed display text.
std::string value_text(const Json& value);

// A text with everything but Unicode letters and numbers removed; any value
// that is not a text gives the empty text.
std::string story_text_key(const Json& value);

// Removes every character that is not a Unicode letter or number from `s`.
std::string letters_and_numbers(std::string_view s);

// True when the story-text key of the value has at least 6 characters.
bool concrete_story_text(const Json& value);

// The episode number of a card or script value: absent, null, false, 0 and
// empty values give 0, a number its integer part, true 1, a text its whole
// decimal number. Anything else raises EpisodeNumberError.
std::int64_t episode_number(const Json& value);

std::string twist_payoff_issue(const Json& value, bool legacy_signals = true);
// The twist-payoff finding of a card: the signal-word test applies only to
// cards without a `causal_chain` key.
std::string card_payoff_issue(const Json& card);
IssueList causal_chain_issues(const Json& value);
std::string synopsis_issue(const Json& value);
std::string title_issue(const Json& value);
std::string payoff_level_issue(const Json& value);

// The value under `key` of an object, or null when the key is missing or the value is no object.
const Json& field(const Json& record, std::string_view key);

}  // namespace vantoro::quality_gates
