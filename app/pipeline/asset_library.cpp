/*
 * Builds the project's asset library from the bible, outline and scripts with one model request,
 * and works out which of its entries the pilot episodes use. Scripts and outline are first
 * condensed into small records so that the request carries only what matters for assets. The
 * library lives in 04_assets.json, and only a non-empty object counts as one. Callers can reuse or
 * build it, insist that it exists, or reset the asset layer and build it anew. The pilot scope is
 * computed purely from the values passed in and touches no file.
 */
#include "app/pipeline/asset_library.h"
#include "app/json.h"

#include "app/asset_refs/audit.h"
#include "app/pipeline/layer_archive.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_loading.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

namespace vantoro::pipeline {

namespace {

std::string repr(const Json& v);

std::string quoted(const std::string& s) {
    // Single quotes are the default. Double quotes are used only when the text has a single quote
    // and no double one, so it's becomes "it's". With both kinds present, single quotes are used
    // and the inner ones escaped.
    const bool single = s.find('\'') == std::string::npos || s.find('"') != std::string::npos;
    const char q = single ? '\'' : '"';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\' || c == q) out.push_back('\\');
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out.push_back(c);
    }
    out.push_back(q);
    return out;
}

// The printed form of a value inside a list or mapping.
std::string repr(const Json& v) {
    // Texts are quoted at every depth, so a list holding a and a mapping of k to 1 prints as ['a',
    // {'k': 1}].
    if (v.is_string()) return quoted(v.get<std::string>());
    if (v.is_array()) {
        std::vector<std::string> parts;
        for (const auto& x : v) parts.push_back(repr(x));
        return "[" + text::join(parts, ", ") + "]";
    }
    if (v.is_object()) {
        std::vector<std::string> parts;
        for (auto it = v.begin(); it != v.end(); ++it) parts.push_back(quoted(it.key()) + ": " + repr(it.value()));
        return "{" + text::join(parts, ", ") + "}";
    }
    return values::to_text(v);
}

// The text form of a card or script field: empty values give "".
std::string text_form(const Json* v) {
    if (!v || values::is_empty(*v)) return "";
    // A text standing alone is returned without quotes, unlike one nested in a list or mapping.
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number() || v->is_boolean()) return values::to_text(*v);
    return repr(*v);
}

using json::member;

Json stored_or(const Json& obj, const char* key, const Json& fallback) {
    const Json* v = member(obj, key);
    return v ? *v : fallback;
}

Json list_or_empty(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    // A non-empty value that is not a list is passed on as it is.
    return (!v || values::is_empty(*v)) ? Json::array() : *v;
}

}  // namespace

Json _asset_digest(const Json& scripts) {
    Json out = Json::array();
    if (!scripts.is_array()) return out;
    for (const auto& s : scripts) {
        // Skipped entries leave no gap in the result, so a record is identified by its episode
        // value and not by its position.
        if (!s.is_object()) continue;
        Json scenes = Json::array();
        const Json* raw = member(s, "scenes");
        if (raw && raw->is_array())
            for (const auto& sc : *raw) {
                if (!sc.is_object()) continue;
                scenes.push_back(Json{{"place", stored_or(sc, "place", nullptr)},
                                      {"characters", list_or_empty(sc, "characters")},
                                      {"props", list_or_empty(sc, "props")}});
            }
        // A missing episode becomes null, which keeps the same keys in each record. The summary is
        // cut to 220 characters.
        out.push_back(Json{{"episode", stored_or(s, "episode", nullptr)},
                           {"summary", text::cp_left(text_form(member(s, "summary")), 220)},
                           {"asset_refs", list_or_empty(s, "asset_refs")},
                           {"scenes", std::move(scenes)}});
    }
    return out;
}

Json _outline_asset_hint(const Json& outline) {
    Json out = Json::array();
    if (!outline.is_array()) return out;
    for (const auto& card : outline) {
        if (!card.is_object()) continue;
        std::vector<std::string> parts;
        for (const char* key : {"premise", "conflict", "continuity_in", "continuity_out", "opening_hook", "ending_hook",
                                "twist_payoff"})
            parts.push_back(text_form(member(card, key)));
        // The cut applies to the joined text, so a long premise or conflict pushes out the later
        // fields, the twist first. Empty fields still add their separating space.
        out.push_back(Json{{"episode", stored_or(card, "episode", nullptr)},
                           {"title", text_form(member(card, "title"))},
                           {"text", text::cp_left(text::join(parts, " "), 1200)}});
    }
    return out;
}

Json _build_assets(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts) {
    Json payload = Json::object();
    payload["visual_style"] = p.cfg.visual_style;
    payload["bible"] = bible;
    payload["scripts"] = _asset_digest(scripts);
    payload["series_outline_hint"] = _outline_asset_hint(outline);
    Json reply = p.call("assets.txt", payload, "{characters:[],locations:[],props:[]}", 30000);
    // An empty object is refused because, once stored, it would be read back as no library at all.
    if (!reply.is_object() || reply.empty()) throw AssetLibraryError(std::string(NO_LIBRARY_MESSAGE));
    return reply;
}

AssetScope pilot_asset_scope(const Json& assets, const Json& scripts, const Json& episode_limit) {
    AssetScope result;
    // Indexing creates an empty entry for each kind, so callers find all kinds even when the
    // function returns early.
    for (auto kind : ASSET_KINDS) result[std::string(kind)];
    if (!assets.is_object()) return result;
    std::int64_t limit = 0;
    if (!values::is_empty(episode_limit)) {
        if (episode_limit.is_number()) {
            // A number that cannot be read as an integer gives 0 and therefore an empty scope,
            // while a non-empty value of another type that cannot be read throws.
            limit = values::to_int(episode_limit).value_or(0);
        } else {
            auto v = episode_limit.is_string() ? values::parse_int(episode_limit.get<std::string>()) : std::nullopt;
            if (!v) throw std::invalid_argument("样片集数无法读作整数：" + values::to_text(episode_limit));
            limit = *v;
        }
    }
    if (limit < 1) return result;

    struct Pooled {
        // Points into the caller's assets, which stay unchanged for the whole call.
        const Json* entry;
        std::string id;
    };
    std::map<std::string, std::vector<Pooled>> pools;
    for (auto kind : ASSET_KINDS) {
        const std::string k(kind);
        auto it = assets.find(k);
        if (it == assets.end() || !it->is_array()) continue;
        std::size_t pos = 0;
        for (const auto& e : *it) {
            // Counted before the type check, so a skipped entry still uses up its number and
            // generated ids follow the position in the stored list.
            ++pos;
            if (!e.is_object()) continue;
            std::string id = values::text_or_empty(e.value("id", Json()));
            if (id.empty()) {
                std::string digits = std::to_string(pos);
                if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
                // The third entry of "characters" without an id becomes "character_003". Other
                // kinds keep their full name as prefix, and positions above 999 are not padded.
                id = (k == "characters" ? std::string("character") : k) + "_" + digits;
            }
            pools[k].push_back({&e, id});
        }
    }
    for (auto& [kind, pool] : pools)
        for (const auto& item : pool) {
            const std::int64_t first = _episode_number(item.entry->value("first_episode", Json()));
            // Zero means no usable first episode; such an entry can still enter the scope through
            // the mention search below.
            if (first != 0 && first <= limit) result[kind].insert(item.id);
        }

    Json pilot = Json::array();
    if (scripts.is_array())
        for (const auto& s : scripts)
            if (s.is_object() && _episode_number(s.value("episode", Json())) <= limit) pilot.push_back(s);
    // The scripts are searched as one serialised text, so a mention in any field counts, not just
    // in the cast or prop lists.
    const std::string haystack = pilot.empty() ? std::string() : json::dump_line(pilot);

    for (auto& [kind, pool] : pools)
        for (const auto& item : pool) {
            // Uses the entry's own id, not a generated one, which the scripts would have no reason
            // to contain.
            std::vector<Json> terms{item.entry->value("id", Json()), item.entry->value("name", Json())};
            const Json aliases = item.entry->value("aliases", Json());
            if (aliases.is_array())
                for (const auto& a : aliases) terms.push_back(a);
            for (const auto& term : terms) {
                if (values::is_empty(term)) continue;
                const std::string t = text::trim(values::to_text(term));
                // One-character names are skipped because they would match inside unrelated words.
                if (text::cp_length(t) < 2) continue;
                // This is a plain substring match, and one hit settles the entry. A longer name
                // that contains the term also counts.
                if (haystack.find(t) != std::string::npos) {
                    result[kind].insert(item.id);
                    break;
                }
            }
        }
    return result;
}

Json sync_asset_library(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                        const std::string& stage, double percent, const std::string& message) {
    Json stored = storage::read_json(p.dir / "04_assets.json", Json::object());
    // A stored library wins even if the scripts have changed since; refreshing it is the job of
    // the rebuild function.
    if (stored.is_object() && !stored.empty()) return stored;
    p.status(stage, percent, message);
    Json built = _build_assets(p, bible, outline, scripts);
    // Reached only when the build succeeded, so a failed request stores nothing and the next call
    // tries again.
    storage::write_json(p.dir / "04_assets.json", built);
    return built;
}

Json require_asset_library(Pipeline& p) {
    Json stored = storage::read_json(p.dir / "04_assets.json", Json::object());
    // Never requests a library: a missing or empty one is an error for the caller.
    if (!stored.is_object() || stored.empty()) throw std::runtime_error(std::string(SAMPLE_ONLY_MISSING_LIBRARY));
    return stored;
}

std::size_t unresolved_asset_issues(const Json& storyboards, const Json& assets) {
    std::size_t n = 0;
    for (const auto& issue : asset_refs::validate_storyboards(storyboards, assets))
        if (issue.find(UNRESOLVED_ASSET_ISSUE) != std::string::npos) ++n;
    return n;
}

Json rebuild_asset_library(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                           std::size_t issue_count) {
    p.status("资产同步", 55,
             "新剧情有 " + std::to_string(issue_count) + " 处角色/场景无法命中旧资产，正在重建资产库与参考图");
    // The reset comes before the request. If the request then throws, the layer has already been
    // reset and no new library is written.
    reset_asset_layer(p.dir, true);
    Json built = _build_assets(p, bible, outline, scripts);
    storage::write_json(p.dir / "04_assets.json", built);
    return built;
}

}  // namespace vantoro::pipeline
