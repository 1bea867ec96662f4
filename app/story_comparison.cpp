/*
 * Has a model set an original story beside its adaptation, then keeps only what the texts bear
 * out. generate packs excerpts, a digest of the bible and the rename map into one payload and
 * passes it to the given call function. Money amounts in both plots are checked against the full
 * texts, with one retry, and character pairs are then filtered by name, rename and repetition.
 * Nested JSON that is missing or of the wrong type reads as empty through member, _text and
 * _dicts.
 */
#include "app/story_comparison.h"

#include "app/adaptation/fingerprints.h"
#include "app/text.h"

#include <set>
#include <stdexcept>

namespace vantoro::story_comparison {

namespace {

// Must stay at least 2, since _excerpt divides by PIECES - 1.
constexpr std::size_t PIECES = 6;
constexpr std::size_t LOGLINE_CUT = 1000;
constexpr std::size_t BIBLE_CHARACTERS = 24;
constexpr std::size_t FIELD_CUT = 240;
constexpr std::size_t PAIRS_KEPT = 8;
constexpr int ATTEMPTS = 2;

constexpr const char* MISSING_INPUT = "生成对比需要原著、改编底稿和剧情发展结果";
constexpr const char* INCOMPLETE_REPLY = "剧本模型未返回完整的原剧情与新剧情对照";
constexpr const char* UNSUPPORTED_AMOUNTS = "对比摘要仍含正文未确认的金额，请重新生成剧情对比";

// Returns a reference into `object` or to one shared null, so lookups can be nested without
// checks; the result must not outlive `object`.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

Json digest(const Json& bible) {
    Json characters = Json::array();
    const Json people = _dicts(member(bible, "characters"));
    for (std::size_t i = 0; i < people.size() && i < BIBLE_CHARACTERS; ++i) {
        Json entry = Json::object();
        for (const char* key : {"name", "role", "occupation", "want", "arc"})
            entry[key] = text::cp_left(_text(member(people[i], key)), FIELD_CUT);
        characters.push_back(std::move(entry));
    }
    std::vector<std::string> lines;
    for (const auto& event : _dicts(member(bible, "timeline")))
        lines.push_back(_text(member(event, "event")) + " / " + _text(member(event, "cause")) + " / " +
                        _text(member(event, "effect")));
    return {{"logline", text::cp_left(_text(member(bible, "logline")), LOGLINE_CUT)},
            {"characters", std::move(characters)},
            {"timeline", _excerpt(text::join(lines, "\n"), TIMELINE_EXCERPT)}};
}

// An empty result means that every amount found in `plot` is also in `confirmed`, which generate
// takes as a pass.
Json unsupported(const std::string& plot, const adaptation::TermSet& confirmed) {
    Json out = Json::array();
    for (const auto& amount : adaptation::money_terms(std::string_view(plot)))
        if (!confirmed.count(amount)) out.push_back(amount);
    return out;
}

Json person(const Json& value, std::string_view source, const std::set<std::string>* known_names) {
    if (!value.is_object()) return nullptr;
    const std::string name = _text(member(value, "name"));
    if (name.empty()) return nullptr;
    // The original side passes no known_names, so its name must occur in the source text; an
    // adapted name may come from the bible instead.
    const bool named = text::find(source, name) != std::string_view::npos || (known_names && known_names->count(name));
    if (!named) return nullptr;
    std::string occupation = _text(member(value, "occupation"));
    std::string plot = _text(member(value, "plot"));
    return {{"name", name},
            {"occupation", occupation.empty() ? "未交代" : occupation},
            {"plot", plot.empty() ? "素材未交代" : plot}};
}

}  // namespace

std::string _excerpt(std::string_view text, std::size_t limit) {
    const std::size_t length = text::cp_length(text);
    if (length <= limit) return std::string(text);
    const std::size_t size = limit / PIECES;
    std::string out;
    for (std::size_t i = 0; i < PIECES; ++i) {
        // Spreads the starts evenly so that the first piece opens the text and the last one ends
        // it. With limit 600 and length 1100, size is 100 and the starts are 0, 200, 400, 600, 800
        // and 1000. Pieces never overlap, because length exceeds PIECES * size; the elision marks
        // come on top of `limit`.
        const std::size_t start = (length - size) * i / (PIECES - 1);
        if (i > 0) out += ELISION;
        const std::size_t from = text::byte_offset(text, start);
        const std::size_t to = text::byte_offset(text, start + size);
        out.append(text.substr(from, to - from));
    }
    return out;
}

std::string _text(const Json& value) {
    return value.is_string() ? text::trim(value.get_ref<const std::string&>()) : std::string();
}

Json _dicts(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const auto& item : value)
        if (item.is_object()) out.push_back(item);
    return out;
}

Json generate(const CallFunction& call, std::string_view original, std::string_view adapted, const Json& bible,
              const Json& rename_plan) {
    // rename_plan is not checked here: null or another shape simply gives an empty map.
    if (text::trim(original).empty() || text::trim(adapted).empty() || !bible.is_object())
        throw std::invalid_argument(MISSING_INPUT);

    Json mappings = Json::object();
    for (const auto& entry : _dicts(member(rename_plan, "characters"))) {
        const std::string new_name = _text(member(entry, "new_name"));
        const std::string old_name = _text(member(entry, "original_name"));
        // Keyed by the new name because pairs are looked up from the adapted side; a later entry
        // with the same new name wins.
        if (!new_name.empty() && !old_name.empty()) mappings[new_name] = old_name;
    }
    std::set<std::string> bible_names;
    for (const auto& character : _dicts(member(bible, "characters"))) bible_names.insert(_text(member(character, "name")));

    Json payload = {{"original_source", _excerpt(original, SOURCE_EXCERPT)},
                    {"adapted_source", _excerpt(adapted, ADAPTED_EXCERPT)},
                    {"adapted_bible", digest(bible)},
                    {"rename_map", mappings}};
    // Taken from the full texts, so an amount that the excerpts cut out still counts as confirmed.
    const adaptation::TermSet original_amounts = adaptation::money_terms(original);
    const adaptation::TermSet adapted_amounts = adaptation::money_terms(adapted);

    Json raw;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        raw = call(PROMPT_FILE, payload, SCHEMA, TOKENS);
        // An incomplete reply throws at once, even on the first attempt; only unsupported amounts
        // lead to another call.
        if (!raw.is_object() || _text(member(raw, "original_plot")).empty() || _text(member(raw, "adapted_plot")).empty())
            throw std::invalid_argument(INCOMPLETE_REPLY);
        Json left = unsupported(_text(raw["original_plot"]), original_amounts);
        Json right = unsupported(_text(raw["adapted_plot"]), adapted_amounts);
        if (left.empty() && right.empty()) break;
        if (attempt == ATTEMPTS - 1) throw std::invalid_argument(UNSUPPORTED_AMOUNTS);
        payload["unsupported_amounts"] = {{"original_plot", std::move(left)}, {"adapted_plot", std::move(right)}};
    }

    Json pairs = Json::array();
    std::set<std::string> seen_original, seen_adapted;
    for (const auto& item : _dicts(member(raw, "characters"))) {
        Json before = person(member(item, "original"), original, nullptr);
        Json after = person(member(item, "adapted"), adapted, &bible_names);
        if (before.is_null() && after.is_null()) continue;
        const std::string original_name = before.is_null() ? "" : before["name"].get<std::string>();
        const std::string adapted_name = after.is_null() ? "" : after["name"].get<std::string>();
        auto expected = mappings.find(adapted_name);
        // A renamed character must be paired with its own old name. If the map holds B -> A, the
        // pair C/B is dropped, and so is B with no original, since "" differs from A. Adapted
        // names outside the map pass with any original. Testing this before the repeat check keeps
        // a rejected pair from using up its names.
        if (expected != mappings.end() && *expected != Json(original_name)) continue;
        if (seen_original.count(original_name) || seen_adapted.count(adapted_name)) continue;
        // Empty names are not recorded, so several one-sided pairs can be kept.
        if (!original_name.empty()) seen_original.insert(original_name);
        if (!adapted_name.empty()) seen_adapted.insert(adapted_name);
        pairs.push_back({{"original", std::move(before)}, {"adapted", std::move(after)}});
        if (pairs.size() == PAIRS_KEPT) break;
    }
    return {{"original_plot", _text(raw["original_plot"])},
            {"adapted_plot", _text(raw["adapted_plot"])},
            {"characters", std::move(pairs)}};
}

}  // namespace vantoro::story_comparison
