/*
 * Narrows a story bible and the asset pools to the records that one episode touches. Both entry
 * points dump their context to JSON text and look for each record's id, name and aliases in it;
 * storyboard_assets also resolves the names listed in the scenes and checks the first episode.
 * When the evidence is missing or a scene's name cannot be resolved, the wider set is kept, so
 * selection errs towards too much. The inputs are not modified: results are new values.
 */
#include "app/episode_context/episode_context.h"
#include "app/json.h"

#include "app/asset_refs/resolver.h"
#include "app/text.h"
#include "app/values.h"

#include <map>
#include <unordered_set>

namespace vantoro::episode_context {

namespace {

// The hyphen and underscore count as word characters, so the id "cup" is not found inside "cup-2".
bool is_ascii_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_ascii_id(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!is_ascii_word_char(c)) return false;
    return true;
}

// White space is trimmed again after the leading @ signs, so " @ 林晚 " gives "林晚".
std::string trim_name(std::string_view s) {
    std::string t = text::trim(s);
    std::size_t i = 0;
    while (i < t.size() && t[i] == '@') ++i;
    return text::trim(std::string_view(t).substr(i));
}

// `lowered` is the blob with ASCII letters lowered; `name` is lowered too.
bool ascii_id_in(std::string_view lowered_name, std::string_view lowered) {
    std::size_t pos = 0;
    // Searches for the id as a whole token. In "linda lin" the hit for "lin" at 0 fails because a
    // "d" follows, and the one at 6 succeeds. Bytes of non-ASCII characters are no word
    // characters, so an id written directly against Chinese text still counts.
    while ((pos = lowered.find(lowered_name, pos)) != std::string_view::npos) {
        const std::size_t end = pos + lowered_name.size();
        const bool left_ok = pos == 0 || !is_ascii_word_char(lowered[pos - 1]);
        const bool right_ok = end >= lowered.size() || !is_ascii_word_char(lowered[end]);
        if (left_ok && right_ok) return true;
        ++pos;
    }
    return false;
}

// Three rules apply by kind of name. ASCII ids match as whole tokens in any letter case; other
// names of two or more code points match anywhere, case kept; a single character must fill a
// quoted string or end one after an @. Thus 刀 is not found in "拔刀" but is found in "刀" or "@刀",
// quotes included. Callers pass the blob and its lowered copy together, so the lowering is done
// once for many records.
bool mentioned_lowered(const std::set<std::string>& names, std::string_view blob, std::string_view lowered) {
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (is_ascii_id(name)) {
            if (ascii_id_in(text::ascii_lower(name), lowered)) return true;
            continue;
        }
        if (text::cp_length(name) >= 2 && blob.find(name) != std::string_view::npos) return true;
        if (blob.find("\"" + name + "\"") != std::string_view::npos) return true;
        if (blob.find("@" + name + "\"") != std::string_view::npos) return true;
    }
    return false;
}

// The text of an entry field: empty values give "", a text itself, an
// integer its digits; reals, booleans and containers give texts that never
// read as a bare episode number.
std::string field_text(const Json* value) {
    if (!value || values::is_empty(*value)) return "";
    if (value->is_array()) {
        std::vector<std::string> parts;
        for (const auto& item : *value) parts.push_back(values::text_or_empty(item));
        return text::join(parts, " ");
    }
    return values::text_or_empty(*value);
}

using json::member;

std::string name_of(const Json& entry) {
    const Json* name = member(entry, "name");
    if (!name || !name->is_string()) return "";
    return name->get<std::string>();
}

}  // namespace

// Copies the object entries in their order; a value that is no array gives an empty list, so
// callers can iterate without checking.
Json _records(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const auto& item : value)
        if (item.is_object()) out.push_back(item);
    return out;
}

std::set<std::string> _names(const Json& record) {
    std::set<std::string> names;
    if (!record.is_object()) return names;
    // Holds pointers into the record, which must outlive the loop below. Aliases may be one string
    // or a list; entries that are not text are passed over, and the set removes duplicates.
    std::vector<const Json*> candidates;
    if (const Json* id = member(record, "id")) candidates.push_back(id);
    if (const Json* name = member(record, "name")) candidates.push_back(name);
    const Json* aliases = member(record, "aliases");
    if (aliases && !values::is_empty(*aliases)) {
        if (aliases->is_string()) candidates.push_back(aliases);
        else if (aliases->is_array())
            for (const auto& a : *aliases) candidates.push_back(&a);
    }
    for (const Json* c : candidates) {
        if (!c->is_string()) continue;
        std::string t = trim_name(c->get<std::string>());
        if (!t.empty()) names.insert(std::move(t));
    }
    return names;
}

bool _mentioned(const std::set<std::string>& names, std::string_view blob) {
    return mentioned_lowered(names, blob, text::ascii_lower(blob));
}

// Keeps the characters mentioned in the episode card or its neighbours and the relationships that
// involve them. Other keys of the bible are copied unchanged, and a bible that is no object comes
// back as it is.
Json script_bible(const Json& bible, const Json& card, const Json& previous, const Json& upcoming) {
    if (!bible.is_object()) return bible;
    const Json characters = _records(bible.contains("characters") ? bible["characters"] : Json());
    const std::string blob = json::dump_line(Json::array({card, previous, upcoming}));
    const std::string lowered = text::ascii_lower(blob);
    Json active = Json::array();
    for (const auto& record : characters)
        if (mentioned_lowered(_names(record), blob, lowered)) active.push_back(record);

    Json result = Json::object();
    for (auto it = bible.begin(); it != bible.end(); ++it)
        if (it.key() != "characters" && it.key() != "relationships") result[it.key()] = it.value();
    // If no character is mentioned, the original list is kept, so the result does not lose its
    // cast.
    if (bible.contains("characters")) result["characters"] = active.empty() ? bible["characters"] : active;

    if (bible.contains("relationships")) {
        const Json& relationships = bible["relationships"];
        // Relationships are filtered only when some but not all character records were selected.
        // With none or all of them active, the list is copied whole.
        if (!active.empty() && active.size() < characters.size() && relationships.is_array()) {
            std::set<std::string> active_names;
            for (const auto& record : active) active_names.merge(_names(record));
            Json kept = Json::array();
            for (const auto& rel : relationships) {
                // An entry that is no object, or lacks either end, cannot be judged by its ends
                // and is kept.
                bool keep = !rel.is_object() || values::is_empty(member(rel, "from")) ||
                            values::is_empty(member(rel, "to"));
                // The whole entry is searched, so one active end is enough: with only 林晚 active, a
                // relationship from 林晚 to an inactive character stays.
                if (!keep) keep = _mentioned(active_names, json::dump_line(rel));
                if (keep) kept.push_back(rel);
            }
            result["relationships"] = std::move(kept);
        } else {
            result["relationships"] = relationships;
        }
    }
    return result;
}

// Accepts a single text or a list and drops blank ones. The texts are returned untrimmed and with
// duplicates.
std::vector<std::string> _mentions(const Json& value) {
    std::vector<std::string> out;
    auto take = [&out](const Json& v) {
        if (v.is_string() && !text::trim(v.get<std::string>()).empty()) out.push_back(v.get<std::string>());
    };
    if (value.is_string()) take(value);
    else if (value.is_array())
        for (const auto& item : value) take(item);
    return out;
}

// Selects the assets of each kind for one episode. Without usable scenes there is nothing to
// select by, so the assets come back whole; otherwise the result holds just the kinds in
// ASSET_KINDS, and a kind absent from the input becomes an empty list.
Json storyboard_assets(const Json& assets, const Json& script, const Json& card, const Json& previous_state,
                       long long episode) {
    if (!assets.is_object() || !script.is_object()) return assets;
    const Json* scenes_value = member(script, "scenes");
    const Json scenes = _records(scenes_value ? *scenes_value : Json());
    if (scenes.empty()) return assets;

    // The keys are views of string literals or of ASSET_KINDS entries, so they stay valid without
    // copies. A kind that no scene field feeds gets an empty list when looked up below.
    std::map<std::string_view, std::vector<std::string>> typed;
    auto add = [&typed](std::string_view kind, const Json* value) {
        if (!value) return;
        for (auto& m : _mentions(*value)) typed[kind].push_back(std::move(m));
    };
    for (const auto& scene : scenes) {
        add("locations", member(scene, "place"));
        add("characters", member(scene, "characters"));
        add("props", member(scene, "props"));
        const Json* dialogue = member(scene, "dialogue");
        for (const auto& line : _records(dialogue ? *dialogue : Json())) add("characters", member(line, "speaker"));
    }
    const std::string blob = json::dump_line(Json::array({script, card, previous_state}));
    const std::string lowered = text::ascii_lower(blob);
    const Json* refs = member(script, "asset_refs");
    // These references do not say which kind they belong to, so they are tried against each kind
    // in turn.
    const std::vector<std::string> untyped = _mentions(refs ? *refs : Json());
    const std::string episode_digits = std::to_string(episode);
    const std::string episode_label = "第" + episode_digits + "集";

    Json result = Json::object();
    for (std::string_view kind : ASSET_KINDS) {
        const std::string key(kind);
        const Json* pool_value = member(assets, key.c_str());
        const Json pool = _records(pool_value ? *pool_value : Json());
        const Json kind_json = key;

        std::map<std::string, std::string> resolved;
        bool widen = false;
        for (const std::string& m : typed[kind]) {
            // Caches the answer, so a name repeated across scenes is resolved once per kind; an
            // empty answer means unresolved.
            auto [it, fresh] = resolved.try_emplace(m);
            if (fresh) it->second = asset_refs::canonical_asset_name(m, assets, kind_json);
            if (it->second.empty()) widen = true;
        }
        // One unresolved scene name keeps the whole pool of its kind, because the record it means
        // could be any of them. This is decided before the untyped references are added: one of
        // those may fail here simply because it names an asset of another kind.
        if (widen) {
            result[key] = pool;
            continue;
        }
        for (const std::string& m : untyped) {
            auto [it, fresh] = resolved.try_emplace(m);
            if (fresh) it->second = asset_refs::canonical_asset_name(m, assets, kind_json);
        }
        std::unordered_set<std::string> matches;
        for (const auto& [m, name] : resolved)
            if (!name.empty()) matches.insert(name);

        std::vector<bool> chosen(pool.size(), false);
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const Json& entry = pool[i];
            const std::string name = name_of(entry);
            const std::string first = field_text(member(entry, "first_episode"));
            // Any one of three signs is enough: a resolved name, a mention in the dumped context,
            // or a first appearance in this episode. The episode is compared as a whole text, so
            // for episode 3 "3" and "第3集" match while "13" does not.
            chosen[i] = (!name.empty() && matches.count(name)) || mentioned_lowered(_names(entry), blob, lowered) ||
                        (!first.empty() && (first == episode_digits || first == episode_label));
        }
        // Props are linked through their continuity rules in both directions: a prop joins if its
        // rules mention a chosen prop, or if a chosen prop's rules mention it.
        if (kind == "props") {
            std::set<std::string> prop_names;
            std::vector<std::string> notes;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                if (!chosen[i]) continue;
                const std::string name = name_of(pool[i]);
                if (!text::trim(name).empty()) prop_names.insert(name);
                notes.push_back(field_text(member(pool[i], "continuity_rules")));
            }
            const std::string joined = text::join(notes, " ");
            // Additions go to a copy, and the names and notes come from the first selection only,
            // so links reach one step: if A is chosen and B's rules mention A, B joins, but C,
            // linked only to B, does not.
            std::vector<bool> second = chosen;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                if (second[i]) continue;
                const std::string rules = field_text(member(pool[i], "continuity_rules"));
                const std::string name = name_of(pool[i]);
                second[i] = _mentioned(prop_names, rules) ||
                            (!text::trim(name).empty() && _mentioned({name}, joined));
            }
            chosen = std::move(second);
        }
        // Collected by index, so the selected records keep the order of the pool.
        Json selected = Json::array();
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (chosen[i]) selected.push_back(pool[i]);
        result[key] = std::move(selected);
    }
    return result;
}

}  // namespace vantoro::episode_context
