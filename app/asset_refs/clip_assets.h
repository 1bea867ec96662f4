// Which location and props a storyboard clip shows, and which location and
// prop assets the storyboards of a project use at all. Characters take no
// part. Read-only; every name decision goes through `match_asset`.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::asset_refs {

// Raised for a storyboard list that cannot be read at all (a board or clip
// that is not an object, an unreadable episode number); the message is the
// Chinese text naming the board and clip position. No partial result exists.
class StoryboardShapeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The three prefixes of a scene text that stays where the clip before was.
inline constexpr std::string_view CARRY_WORDS[3] = {"同一", "原地", "此处"};

struct ClipAssets {
    const Json* location = nullptr;       // an entry of the library's `locations`
    std::vector<const Json*> props;       // entries of `props`, first mention order, no identity twice
};

// Resolves one clip; `previous_location` is carried when the scene text
// matches nothing and begins with a carry word.
ClipAssets resolve_clip_assets(const Json& clip, const Json& assets, const Json* previous_location = nullptr);

struct UsedAsset {
    std::string_view kind;  // "locations" or "props"
    const Json* entry;
};

// Every location and prop asset used by the boards whose episode is at most
// `episode_limit`, once per (kind, id), in order of first use.
// Throws StoryboardShapeError for a board or clip that is not an object or an
// episode that is no whole number.
std::vector<UsedAsset> used_visual_assets(const Json& storyboards, const Json& assets, std::int64_t episode_limit);

}  // namespace vantoro::asset_refs
