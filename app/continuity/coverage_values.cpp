/*
 * Null-tolerant readers over loosely typed records, plus the step from a 1-based beat reference to
 * its entry.
 */
#include "app/continuity/coverage_values.h"

#include "app/quality_gates/card_fields.h"
#include "app/values.h"

namespace vantoro::continuity::coverage {

const Json& get(const Json& record, std::string_view key) { return quality_gates::field(record, key); }

std::string trimmed(const Json& value) { return quality_gates::value_text(value); }

const Json& list_of(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

bool valid_ref(const Json& ref, const Json& beats) {
    if (!ref.is_number_integer() || !beats.is_array()) return false;
    const auto position = values::to_int(ref);
    // The position is known to be at least 1 before the cast, so it cannot wrap to a huge number;
    // with three beats, 3 reaches the record test while 0 and 4 are refused.
    return position && *position >= 1 && static_cast<std::uint64_t>(*position) <= beats.size() &&
           beats[static_cast<std::size_t>(*position - 1)].is_object();
}

std::string beat_scene(const Json& beats, const Json& ref) {
    return trimmed(get(beats[ref.get<std::size_t>() - 1], "scene_id"));
}

}  // namespace vantoro::continuity::coverage
