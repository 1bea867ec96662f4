/*
 * Turns the "prop_states" rows of a shot into Chinese sentences, one for each usable row.
 * Positions pass through _prop_position first, which gives either a complete, trimmed place or
 * nothing, so the sentence code never handles half a position. position_json goes the other way,
 * for code that writes positions back into a board. No state is kept between calls.
 */
#include "app/storyboard_checks/prop_directions.h"
#include "app/json.h"

#include "app/text.h"
#include "app/values.h"

namespace vantoro::storyboard_checks {

namespace {

constexpr const char* NOBODY = "无人持有";

using json::member;

// Text of a value that may be absent; empty values give "".
std::string text_of(const Json* value) { return value ? values::text_or_empty(*value) : std::string(); }

std::string phrase(const PropPlace& place) {
    return place.holder.value_or(NOBODY) + "，位置在" + place.location;
}

// An absent key and a malformed position both come back as nullopt, so callers need only one test.
std::optional<PropPlace> position_of(const Json& row, const char* key) {
    const Json* value = member(row, key);
    return value ? _prop_position(*value) : std::nullopt;
}

}  // namespace

std::optional<PropPlace> _prop_position(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* holder = member(value, "holder");
    if (!holder) return std::nullopt;
    PropPlace place;
    // A null holder is valid and means nobody; it leaves place.holder empty. A blank string is
    // different: {"holder": " "} rejects the whole position instead of reading as nobody.
    if (!holder->is_null()) {
        if (!holder->is_string()) return std::nullopt;
        std::string trimmed = text::trim(holder->get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        place.holder = std::move(trimmed);
    }
    const Json* location = member(value, "location");
    if (!location || !location->is_string()) return std::nullopt;
    place.location = text::trim(location->get_ref<const std::string&>());
    if (place.location.empty()) return std::nullopt;
    return place;
}

Json position_json(const PropPlace& place) {
    Json pos = Json::object();
    // Null is written out because _prop_position refuses an object that has no "holder" key.
    pos["holder"] = place.holder ? Json(*place.holder) : Json(nullptr);
    pos["location"] = place.location;
    return pos;
}

std::vector<std::string> prop_directions(const Json& shot) {
    std::vector<std::string> sentences;
    if (!shot.is_object()) return sentences;
    const Json* rows = member(shot, "prop_states");
    if (!rows || !rows->is_array()) return sentences;

    for (const Json& row : *rows) {
        if (!row.is_object()) continue;
        const auto start = position_of(row, "start");
        const auto end = position_of(row, "end");
        const Json* prop_value = member(row, "prop");
        if (!start || !end || text::trim(text_of(prop_value)).empty()) continue;

        const std::string prop = text_of(prop_value);
        const std::string before = phrase(*start);
        const Json* visible = member(row, "visible");
        const Json* moves = member(row, "moves");

        // Only an explicit false hides the prop; a missing or non-boolean value counts as shown.
        // The test comes first, so a hidden row gets the off-screen sentence even if it also has
        // moves or a different end.
        if (visible && visible->is_boolean() && !visible->get<bool>()) {
            sentences.push_back(prop + "保持在画外，仍为" + before + "，本镜不显示此物");
        } else if (moves && moves->is_array() && !moves->empty()) {
            std::vector<std::string> track;
            for (const Json& move : *moves) {
                if (!move.is_object()) continue;
                const auto reached = position_of(move, "end");
                if (!reached) continue;
                // With moves present, the wording follows each move's own end; the row's end is
                // not worded in this branch.
                track.push_back(text_of(member(move, "action")) + "，随后为" + phrase(*reached));
            }
            sentences.push_back(prop + "开场为" + before + "。镜内依次拍到：" + text::join(track, "；"));
        } else if (*start == *end) {
            sentences.push_back(prop + "全镜维持同一件、同一位置：" + before);
        } else {
            sentences.push_back(prop + "开场为" + before + "。镜内实际拍到" + text_of(member(row, "action")) +
                                "。交接或移动完成后，同一件" + prop + "为" + phrase(*end));
        }
    }
    return sentences;
}

}  // namespace vantoro::storyboard_checks
