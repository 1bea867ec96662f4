// Deterministic repair of the format fields of one episode card: a missing
// or invalid payoff level, an unusable title and ASCII colons after the
// synopsis labels. Creative content is never rewritten.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <optional>

namespace vantoro::quality_gates {

// Repairs `card` in place and returns it; a value that is not an object is
// returned unchanged. `episode` is accepted for the callers' convenience; no
// repair depends on it.
Json& repair_card_style(Json& card, std::optional<std::int64_t> episode = std::nullopt);

}  // namespace vantoro::quality_gates
