// Performance and editing direction added to a compiled six-section prompt:
// the entry sentence of the clip's transition, the shot-count, acting and
// dialogue paragraphs, the recurring voice direction of its speakers and the
// wording of its voice references. Dialogue and shot timing are not touched.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::h3_reference {

// `voice_cards` maps a speaker label (id, name or alias) to its Chinese voice
// description; null means none. Pure; any thread. Applying it twice inserts
// the paragraphs twice.
std::string direct_h3_render(std::string_view prompt, const Json& clip, const Json& voice_cards = Json());

}  // namespace vantoro::h3_reference
