#include "app/continuity/coverage_values.h"

#include "app/text.h"
#include "app/values.h"

namespace vantoro::continuity::coverage {

const Json& get(const Json& record, std::string_view key) {
    static const Json null_value;
    if (!record.is_object()) return null_value;
    auto it = record.find(key);
    return it == record.end() ? null_value : *it;
}

std::string trimmed(const Json& value) {
    if (values::is_empty(value)) return {};
    return text::trim(values::to_text(value));
}

const Json& list_of(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

bool valid_ref(const Json& ref, const Json& beats) {
    if (!ref.is_number_integer() || !beats.is_array()) return false;
    std::uint64_t position;
    if (ref.is_number_unsigned()) {
        position = ref.get<std::uint64_t>();
    } else {
        const auto v = ref.get<std::int64_t>();
        if (v < 1) return false;
        position = static_cast<std::uint64_t>(v);
    }
    return position >= 1 && position <= beats.size() && beats[position - 1].is_object();
}

std::string beat_scene(const Json& beats, const Json& ref) {
    return trimmed(get(beats[ref.get<std::size_t>() - 1], "scene_id"));
}

}  // namespace vantoro::continuity::coverage
