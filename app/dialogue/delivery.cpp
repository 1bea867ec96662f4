/*
 * Reads a performance cue or a dialogue line against the shared word tables and returns plain
 * facts about it. The Json forms turn their value into text with detail::raw_text and hand it to
 * the `_text` forms, which do the matching; nothing is kept between calls.
 */
#include "app/dialogue/delivery.h"

#include "app/dialogue/record_read.h"
#include "app/dialogue/tables.h"

namespace vantoro::dialogue {

Json DeliveryDetail::to_json() const {
    Json out = Json::object();
    out["intensity"] = intensity;
    out["stress"] = stress;
    out["pause"] = pause;
    out["ending"] = ending;
    out["pace"] = pace;
    return out;
}

int delivery_intensity_text(std::string_view value) {
    int best = -1;
    for (const auto& row : word_tables().intensity_levels) {
        // The level is compared first, so a pattern runs only when it could raise the result, and
        // table order does not matter.
        if (row.level > best && row.pattern.contains_match(value)) best = row.level;
    }
    // -1 marks "nothing found", which keeps a matched level 0 apart from the default 1.
    return best < 0 ? 1 : best;
}

int delivery_intensity(const Json& value) { return delivery_intensity_text(detail::raw_text(value)); }

DeliveryDetail delivery_detail_text(std::string_view value) {
    const std::string cue = text::trim(value);
    const WordTables& t = word_tables();
    DeliveryDetail d;
    d.intensity = delivery_intensity_text(cue);
    if (auto m = t.stress_word.search(cue)) d.stress = text::trim(m->str(1));
    if (auto m = t.pause_at.search(cue)) d.pause = text::trim(m->str(1));
    d.ending = t.ending_cue.contains_match(cue);
    d.pace = t.pace_cue.contains_match(cue);
    return d;
}

DeliveryDetail delivery_detail(const Json& value) { return delivery_detail_text(detail::raw_text(value)); }

std::vector<std::string> homophone_risks_text(std::string_view value) {
    std::vector<std::string> out;
    for (const auto& [word, heard_as] : HOMOPHONE_CONFUSIONS) {
        if (value.find(word) != std::string_view::npos) {
            std::string item(word);
            item += "→";
            item += heard_as;
            out.push_back(std::move(item));
        }
    }
    return out;
}

std::vector<std::string> homophone_risks(const Json& value) { return homophone_risks_text(detail::raw_text(value)); }

}  // namespace vantoro::dialogue
