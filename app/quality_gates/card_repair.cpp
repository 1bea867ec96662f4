/*
 * Repairs a card in place in three independent steps: payoff level, title, then synopsis colons.
 * It uses the checks of card_fields to decide whether a level or title needs replacing, and a new
 * title must pass the same check before it is stored.
 */
#include "app/quality_gates/card_repair.h"

#include "app/quality_gates/card_fields.h"
#include "app/text.h"

#include <algorithm>
#include <string>

namespace vantoro::quality_gates {

namespace {

// The first segment of a seed text: everything before the first separator, trimmed.
std::string first_segment(const std::string& seed) {
    // Chinese and ASCII punctuation both end a segment; a seed without any is used whole.
    static const text::Regex separators("[，。；,;！？!?]");
    std::string segment = seed;
    if (auto m = separators.search(seed)) segment = seed.substr(0, m->start());
    return text::trim(segment);
}

}  // namespace

Json& repair_card_style(Json& card, std::optional<std::int64_t> /*episode*/) {
    if (!card.is_object()) return card;

    const std::string level = text::ascii_lower(value_text(field(card, "payoff_level")));
    // The comparison ignores case, so a level such as “Major” is kept as written.
    if (std::find(VALID_PAYOFF_LEVELS.begin(), VALID_PAYOFF_LEVELS.end(), level) == VALID_PAYOFF_LEVELS.end())
        card["payoff_level"] = "minor";

    if (!title_issue(field(card, "title")).empty()) {
        std::string seed;
        // The first filled field is the only seed; the later ones are not tried when its segment
        // proves unusable. The conflict “她当众撕毁婚约，婆婆报警” gives the 7-character title “她当众撕毁婚约”.
        for (const char* key : {"conflict", "premise", "twist_payoff"}) {
            seed = value_text(field(card, key));
            if (!seed.empty()) break;
        }
        if (!seed.empty()) {
            std::string segment = first_segment(seed);
            if (text::cp_length(segment) > static_cast<std::size_t>(TITLE_MAX_CHARS))
                segment = text::cp_left(segment, TITLE_MAX_CHARS);
            // A segment that would itself be rejected is dropped, and the card keeps its old
            // title.
            if (text::cp_length(segment) >= static_cast<std::size_t>(TITLE_MIN_CHARS) &&
                title_issue(Json(segment)).empty())
                card["title"] = segment;
        }
    }

    // Testing contains first keeps operator[] from adding a null synopsis to a card that has none.
    if (card.contains("synopsis") && card["synopsis"].is_string()) {
        std::string synopsis = card["synopsis"].get<std::string>();
        for (const auto& label : SYNOPSIS_LABELS) {
            const std::string bare = label.substr(0, label.size() - std::string("：").size());
            synopsis = text::replace_all(synopsis, bare + ":", label);
        }
        card["synopsis"] = synopsis;
    }
    return card;
}

}  // namespace vantoro::quality_gates
