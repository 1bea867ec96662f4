// The single resolver of asset names: every spelling of a character,
// location or prop (its id, its canonical name or an alias, with or without
// leading "@" signs) leads to the canonical name of exactly one asset of the
// series' asset library, or to nothing.
//
// The library is an object with the lists `characters`, `locations` and
// `props`; of each entry only `id`, `name` and `aliases` are read. No state is
// kept and nothing is changed: every function may run on many threads at once.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::asset_refs {

// The three kinds, in the order every scan takes them.
inline constexpr std::string_view KINDS[3] = {"characters", "locations", "props"};

// One library entry with its kind; `entry` points into the library itself.
struct AssetPair {
    std::string_view kind;
    const Json* entry;
};

// Text form of a value: empty values give "", a text itself, an integer its
// digits, anything else its plain text.
std::string text_form(const Json& value);

// A mention cleaned for comparison: trimmed, leading "@" signs removed,
// trimmed again.
std::string normalize_mention(const Json& value);
std::string normalize_mention_text(std::string_view text);

// Every object entry of the three lists, kinds in order, entries in list order.
std::vector<AssetPair> all_assets(const Json& assets);

// The canonical name of the one asset the mention leads to, "" when it leads
// to none or to several. `kind` null searches every kind; any other value keeps
// only the entries of the kind equal to it (so "" finds nothing).
std::string canonical_asset_name(const Json& value, const Json& assets, const Json& kind = nullptr);

// The first entry whose trimmed name or id equals the cleaned `name`
// (aliases are not consulted). An empty `kind` ("", null) searches every kind.
const Json* asset_by_name(const Json& name, const Json& assets, const Json& kind = nullptr);

// The best-scoring element of `items` for a free mention (exact spelling
// 1000 + its length, partial spelling its length; the earlier element wins a
// tie), or nullptr.
const Json* match_asset(const Json& value, const Json& items);

// True when the cleaned mention is not empty and holds no CJK ideograph
// (U+4E00..U+9FFF): it is written as an internal id, not a Chinese name.
bool is_internal_id(const Json& value);

}  // namespace vantoro::asset_refs
