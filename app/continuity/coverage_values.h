// Value rules shared by the payoff coverage repair and audit.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::continuity::coverage {

// The value under `key`, or null when the record is no object or lacks it.
const Json& get(const Json& record, std::string_view key);

// Empty for an absent value, else its text (numbers in decimal) trimmed.
std::string trimmed(const Json& value);

// A list field: the array itself, or an empty array for anything else.
const Json& list_of(const Json& value);

// True when `ref` is an integer naming a beat (1-based) whose entry is a record.
bool valid_ref(const Json& ref, const Json& beats);

// The trimmed scene id of beat `ref` (which must be valid).
std::string beat_scene(const Json& beats, const Json& ref);

}  // namespace vantoro::continuity::coverage
