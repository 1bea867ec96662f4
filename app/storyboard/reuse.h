// Whether the saved storyboard of one episode may be used again instead of
// asking the model for a new one.
#pragma once

#include "app/json_type.h"

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

// The saved board of `episode`, read, normalised and style-repaired in memory,
// or null when it must be built again: missing file, another episode, `force`,
// a shape or a value outside the clip-count and duration bands, or (with a
// script) a coverage report with any issue. A board the user edited is judged
// by its shape alone. Writes nothing; malformed JSON in the file throws.
Json _cached_storyboard(const pipeline::Pipeline& p, long long episode, const Json* script = nullptr,
                        bool force = false);

}  // namespace vantoro::storyboard
