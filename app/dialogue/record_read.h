// Internal helpers of the dialogue module: reading fields of script and
// storyboard records the way every check of the module reads them.
#pragma once

#include "app/dialogue/issues.h"
#include "app/dialogue/timing.h"
#include "app/json_type.h"
#include "app/text.h"
#include "app/values.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantoro::dialogue::detail {

inline const Json& null_json() {
    static const Json null_value;
    return null_value;
}

// The member `key` of an object, or null when it is missing or `obj` is no object.
inline const Json& field(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return null_json();
    auto it = obj.find(key);
    return it == obj.end() ? null_json() : *it;
}

// Text of a value: an empty value (missing, null, false, 0, "", [], {}) gives
// the empty text, a text is used unchanged, anything else its text form.
inline std::string raw_text(const Json& value) { return values::text_or_empty(value); }

// The same, trimmed of Unicode white space at both ends.
inline std::string trimmed_text(const Json& value) { return text::trim(values::text_or_empty(value)); }

// The spoken text of a line entry: `line`, or `text` when `line` is empty.
inline const Json& line_or_text(const Json& entry) {
    const Json& line = field(entry, "line");
    if (!values::is_empty(line)) return line;
    return field(entry, "text");
}

// Spoken characters of a text, their count, and the line's natural duration.
inline std::string spoken_of(std::string_view text) { return spoken_text(text); }
inline std::size_t spoken_count(std::string_view text) { return static_cast<std::size_t>(spoken_length(text)); }
inline double line_duration(const std::string& text, double rate) { return line_seconds(Json(text), rate); }

// The fragment check of a line whose spoken characters are already at hand.
std::string fragment_reason_of_spoken(const std::string& spoken, int min_chars = MIN_LINE_CHARS);

// Walks the entries of a list field the way the checks always have: an empty
// value has no entries; a list gives its elements; a text or an object gives
// one entry per character or key, none of which is a record (passed as
// nullptr); a non-zero number or `true` cannot be walked and raises.
// `visit(index, entry)` gets the 1-based position and the entry (or nullptr).
template <class J, class Visit>
void for_each_entry(J& list, std::string_view field_name, Visit&& visit) {
    if (values::is_empty(list)) return;
    if (list.is_array()) {
        std::size_t index = 0;
        for (auto& entry : list) visit(++index, &entry);
        return;
    }
    if (list.is_string()) {
        std::size_t n = text::cp_length(list.template get_ref<const std::string&>());
        for (std::size_t i = 1; i <= n; ++i) visit(i, static_cast<J*>(nullptr));
        return;
    }
    if (list.is_object()) {
        std::size_t n = list.size();
        for (std::size_t i = 1; i <= n; ++i) visit(i, static_cast<J*>(nullptr));
        return;
    }
    throw DialogueValueError("格式错误：" + std::string(field_name) + " 应为列表，实际是 " + values::to_text(list));
}

}  // namespace vantoro::dialogue::detail
