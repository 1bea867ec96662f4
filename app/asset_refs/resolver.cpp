/*
 * Turns a mention written in a storyboard into a library asset by comparing it with each entry's
 * id, name and aliases. Two policies share the same spellings and partial rule:
 * canonical_asset_name refuses to choose between different names, while match_asset scores the
 * candidates and takes the best. asset_by_name accepts equality only and suits names that are
 * already canonical. Returned entries point into the library passed in, so it must outlive them.
 */
#include "app/asset_refs/resolver.h"

#include "app/text.h"
#include "app/values.h"

#include <algorithm>

namespace vantoro::asset_refs {

namespace {

// The spellings of an entry in order: id, name, each alias. A text under
// `aliases` is one alias; any other non-list value holds none.
template <typename Fn>
void for_each_spelling(const Json& entry, Fn&& fn) {
    // A missing id or name is still passed on, as an empty text, so the name is the second call
    // for every entry; canonical_asset_name counts on that position. Callers drop the empty
    // spellings themselves.
    auto id = entry.find("id");
    fn(id != entry.end() ? text_form(*id) : std::string());
    auto name = entry.find("name");
    fn(name != entry.end() ? text_form(*name) : std::string());
    auto aliases = entry.find("aliases");
    if (aliases == entry.end()) return;
    if (aliases->is_array()) {
        for (const auto& alias : *aliases) fn(text_form(alias));
    } else if (aliases->is_string()) {
        fn(text_form(*aliases));
    }
}

std::string key_text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() ? text::trim(text_form(*it)) : std::string();
}

// Partial match: one text of at least two characters inside the other.
bool partial(const std::string& spelling, std::size_t spelling_len, const std::string& mention,
             std::size_t mention_len) {
    // Lengths are in code points, not bytes, as one Chinese character takes three bytes in UTF-8.
    // The spelling 刀 does not match the mention 小刀, since its length is 1; the mention 小刀 does
    // match the spelling 银色小刀.
    return (spelling_len >= 2 && text::contains(mention, spelling)) ||
           (mention_len >= 2 && text::contains(spelling, mention));
}

bool cjk_ideograph(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }

}  // namespace

// Empty values must be caught first, because to_text would give null a visible text that could be
// matched as a name.
std::string text_form(const Json& value) {
    if (values::is_empty(value)) return {};
    if (value.is_string()) return value.get<std::string>();
    return values::to_text(value);
}

std::string normalize_mention_text(std::string_view text) {
    std::string out = text::trim(text);
    std::size_t at = 0;
    while (at < out.size() && out[at] == '@') ++at;
    if (at == 0) return out;
    // The second trim removes blanks that stood behind the "@": "@ 林晚" becomes "林晚". A text of "@"
    // signs alone becomes empty.
    return text::trim(std::string_view(out).substr(at));
}

std::string normalize_mention(const Json& value) {
    if (value.is_string()) return normalize_mention_text(value.get_ref<const std::string&>());
    return normalize_mention_text(text_form(value));
}

std::vector<AssetPair> all_assets(const Json& assets) {
    std::vector<AssetPair> pairs;
    if (!assets.is_object()) return pairs;
    // The order of KINDS, then of the entries in each list, is the search order, so it decides
    // which entry asset_by_name finds first.
    for (std::string_view kind : KINDS) {
        auto it = assets.find(std::string(kind));
        if (it == assets.end() || !it->is_array()) continue;
        for (const auto& entry : *it) {
            if (entry.is_object()) pairs.push_back({kind, &entry});
        }
    }
    return pairs;
}

// Exact and partial hits are tracked apart over the whole library, so an exact hit wins wherever
// it stands. The mention 林晚 gives 林晚 even if 林晚秋 exists; with only 林晚秋 and 林晚晴 it fits both in
// part and the result is empty.
std::string canonical_asset_name(const Json& value, const Json& assets, const Json& kind) {
    const std::string mention = normalize_mention(value);
    if (mention.empty()) return {};
    const std::size_t mention_len = text::cp_length(mention);

    std::string exact;
    std::string part;
    bool exact_seen = false, exact_ambiguous = false;
    bool part_seen = false, part_ambiguous = false;

    for (const auto& pair : all_assets(assets)) {
        if (!kind.is_null() && !(kind.is_string() && kind.get_ref<const std::string&>() == pair.kind)) continue;
        const Json& entry = *pair.entry;
        const std::string name = key_text(entry, "name");
        // The name is the answer, so an entry without one cannot be a result, even if its id
        // matches.
        if (name.empty()) continue;
        int index = 0;
        for_each_spelling(entry, [&](const std::string& raw) {
            const bool is_name = index++ == 1;  // the second spelling is the trimmed name
            const std::string spelling = normalize_mention_text(is_name ? std::string_view(name) : std::string_view(raw));
            if (spelling.empty()) return;
            if (spelling == mention) {
                if (!exact_seen) {
                    exact = name;
                    // Ambiguity means different names, not several hits: an entry matched by both
                    // id and alias, or two entries of one name, still give a single answer.
                    exact_seen = true;
                } else if (exact != name) {
                    exact_ambiguous = true;
                }
                return;
            }
            if (partial(spelling, text::cp_length(spelling), mention, mention_len)) {
                if (!part_seen) {
                    part = name;
                    part_seen = true;
                } else if (part != name) {
                    part_ambiguous = true;
                }
            }
        });
    }
    // Two exact names end in an empty result at once; partial hits are not used to settle the tie.
    if (exact_seen) return exact_ambiguous ? std::string() : exact;
    if (!part_seen || part_ambiguous) return {};
    return part;
}

const Json* asset_by_name(const Json& name, const Json& assets, const Json& kind) {
    const std::string wanted = normalize_mention(name);
    // Any empty kind lifts the filter here, while canonical_asset_name lifts it for null alone.
    const bool any_kind = values::is_empty(kind);
    for (const auto& pair : all_assets(assets)) {
        if (!any_kind && !(kind.is_string() && kind.get_ref<const std::string&>() == pair.kind)) continue;
        if (key_text(*pair.entry, "name") == wanted || key_text(*pair.entry, "id") == wanted) return pair.entry;
    }
    return nullptr;
}

// Unlike the other lookups this one keeps a leading "@", and it settles for one entry when several
// fit.
const Json* match_asset(const Json& value, const Json& items) {
    const std::string mention = text::trim(text_form(value));
    if (mention.empty() || !items.is_array()) return nullptr;
    const std::size_t mention_len = text::cp_length(mention);
    const Json* best = nullptr;
    std::size_t best_score = 0;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        for_each_spelling(item, [&](const std::string& raw) {
            const std::string spelling = text::trim(raw);
            if (spelling.empty()) return;
            const std::size_t len = text::cp_length(spelling);
            std::size_t score = 0;
            if (spelling == mention) {
                // The bonus puts an exact hit above partial ones of ordinary length: for 老宅客厅 the
                // same spelling scores 4 + 1000 = 1004, 老宅客厅大门 scores 6 and 客厅 scores 2.
                score = len + 1000;
            } else if (partial(spelling, len, mention, mention_len)) {
                score = len;
            } else {
                return;
            }
            // Strictly greater, so the earlier entry keeps a tie and the result follows library
            // order.
            if (best == nullptr || score > best_score) {
                best = &item;
                best_score = score;
            }
        });
    }
    return best;
}

// The test is the lack of a character from U+4E00 to U+9FFF, not a lookup of ids: "prop_01" and
// "Tom" both count as internal, "A区" does not.
bool is_internal_id(const Json& value) {
    const std::string mention = normalize_mention(value);
    if (mention.empty()) return false;
    const std::u32string cps = text::to_u32(mention);
    return std::none_of(cps.begin(), cps.end(), cjk_ideograph);
}

}  // namespace vantoro::asset_refs
