// Value helpers shared by every gate and repair of the continuity module,
// and the error its gates raise.
#pragma once

#include "app/json_type.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantoro::continuity {

// A failing gate; the message is the user-facing failure text.
class GateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The separator between quoted issues of a failing gate (U+FF1B).
inline constexpr const char* ISSUE_SEPARATOR = "；";

// True unless the value is null, false, a zero number, a text of white space
// only, or an empty list or object.
bool filled(const Json& value);

// Every pair of neighbouring CJK ideographs (U+4E00..U+9FFF) of the value's
// text, after every other character has been removed; lists and objects are
// read through their display text.
std::set<std::string> fragments(const Json& value);

// True when the value is filled, at least 12 characters long once trimmed,
// and holds no abstract placeholder phrase.
bool valid_twist_payoff(const Json& value);

// The first `limit` issues joined by the full-width semicolon.
std::string join_first(const std::vector<std::string>& issues, std::size_t limit);

}  // namespace vantoro::continuity
