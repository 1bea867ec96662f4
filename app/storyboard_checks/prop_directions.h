// Where a prop of a shot is, read one way for every caller, and the Chinese
// direction sentences that keep each prop with the same holder and at the same
// place in the generated video.
#pragma once

#include "app/json_type.h"

#include <optional>
#include <string>
#include <vector>

namespace vantoro::storyboard_checks {

// A normalised prop position: who holds the prop (nobody when empty) and
// where it is (never blank). Both texts are trimmed of Unicode white space.
struct PropPlace {
    std::optional<std::string> holder;
    std::string location;
    bool operator==(const PropPlace&) const = default;
};

// Reads a stored position {"holder": text or null, "location": text}. The
// key "holder" must be present; a non-null holder must be a non-blank text and
// the location must be a non-blank text. Anything else gives nothing.
std::optional<PropPlace> _prop_position(const Json& value);

// The stored form of a position, as _prop_position reads it back: {"holder": text or null,
// "location": text}.
Json position_json(const PropPlace& place);

// One sentence per valid row of the shot's "prop_states", in row order, with
// no closing punctuation: off screen, a track of in-shot moves, unchanged, or
// changed from start to end. Invalid rows, positions and moves are left out.
std::vector<std::string> prop_directions(const Json& shot);

}  // namespace vantoro::storyboard_checks
