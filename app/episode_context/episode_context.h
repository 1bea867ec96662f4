// Read-only projections for per-episode text requests: the story bible cut
// to the cast an episode's nearby cards mention, and the asset library cut to
// what an episode's locked script, card and opening state need.
//
// Every function is pure: inputs are never changed, results are new values,
// so the script and storyboard workers may call them at once.
#pragma once

#include "app/json_type.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::episode_context {

// The three asset kinds, in the order they are scoped and returned.
inline constexpr std::string_view ASSET_KINDS[3] = {"characters", "locations", "props"};

// The elements of an array that are objects, in order; nothing for any other value.
Json _records(const Json& value);

// The trimmed (white space, leading "@", white space) non-empty texts of a
// record's id, name and aliases (one text or an array of them).
std::set<std::string> _names(const Json& record);

// True when one of `names` is mentioned in `blob`: an ASCII id
// ([A-Za-z0-9_-]+) case-free and not inside a longer ASCII word; another
// name of two or more characters anywhere; any other name only as a whole
// JSON text ("name") or at the end of one after "@" (@name").
bool _mentioned(const std::set<std::string>& names, std::string_view blob);

// The story bible with `characters` cut to those the card, the earlier cards
// and the later cards mention (all of them when none is), and `relationships`
// cut to those touching the kept cast; every other member unchanged. Both
// keys move after the others. A bible that is not an object comes back as is.
Json script_bible(const Json& bible, const Json& card, const Json& previous, const Json& upcoming);

// Texts among `value`: a non-blank text, or the non-blank texts of an array, unchanged.
std::vector<std::string> _mentions(const Json& value);

// The asset library cut, per kind, to the entries the episode's script names
// (by place, cast, props, speakers and asset_refs through the asset name
// resolver), those named in the script, card or previous end state, those
// first appearing in `episode`, and, for props, those one continuity rule
// away. A scene mention that names no single entry keeps its whole kind.
// A library or script that is not an object, or a script without scenes,
// gives `assets` back unchanged.
Json storyboard_assets(const Json& assets, const Json& script, const Json& card, const Json& previous_state,
                       long long episode);

}  // namespace vantoro::episode_context
