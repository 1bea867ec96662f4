/*
 * Reads clip values leniently when they are absent and strictly when they are present but
 * unusable. Lookups give a null value instead of failing, and the text and number readers turn it
 * into "" and 0.0, so callers can chain them without checks.
 */
#include "app/h3_reference/clip_values.h"

#include "app/values.h"

#include <charconv>
#include <cmath>

namespace vantoro::h3_reference {

namespace {

// Being noreturn, it lets number_of use the optional directly after the check.
[[noreturn]] void reject(std::string_view field, const Json& value, std::string_view why) {
    std::string message = "视频提示词的字段 ";
    message += field;
    message += " 的值“";
    message += values::to_text(value);
    message += "”";
    message += why;
    throw H3ValueError(message);
}

}  // namespace

// Returns a reference into the object or to one shared null, so the object must outlive the result
// and must not be a temporary.
const Json& member(const Json& object, std::string_view key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

std::string text_of(const Json& value) { return values::text_or_empty(value); }

double number_of(const Json& value, std::string_view field) {
    if (values::is_empty(value)) return 0.0;
    std::optional<double> number;
    // Arrays and objects with content leave the optional unset and are rejected as no number.
    if (value.is_number() || value.is_boolean() || value.is_string()) number = values::to_float(value);
    if (!number) reject(field, value, "不是数字");
    // Also protects duration_of, whose test for negative values a NaN would pass.
    if (!std::isfinite(*number)) reject(field, value, "不是有限的数字");
    return *number;
}

double duration_of(const Json& value, std::string_view field) {
    const double number = number_of(value, field);
    if (number < 0) reject(field, value, "不能为负数");
    return number;
}

std::string fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with sign, point and the two or three
    // decimals used by the prompt compiler it still fits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

}  // namespace vantoro::h3_reference
