/*
 * Reads loosely typed JSON into trimmed texts and finite numbers, and numbers a script's spoken
 * lines. Missing members and wrong types become null, "" or NaN instead of errors, so callers can
 * chain reads without checking first. The ledger rows are built through these readers, and
 * `Sources` then indexes them by id.
 */
#include "app/storyboard_checks/ledger.h"

#include "app/text.h"
#include "app/values.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vantoro::storyboard_checks {

namespace {

// One shared null, so `field` can return a reference even when there is no member to point to.
const Json& null_json() {
    static const Json value;
    return value;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The literal mapped to ASCII (Unicode decimal digits become '0'..'9'),
// underscores checked and removed, sign split off. Returns false for text
// outside the grammar.
bool ascii_literal(std::string_view text, std::string& out, bool& negative) {
    const std::u32string cps = text::to_u32(text);
    std::string mapped;
    mapped.reserve(cps.size());
    // Gives -1 past the end as well, which lets the underscore test look one character ahead
    // without a bounds check.
    auto digit_at = [&](std::size_t i) -> int {
        if (i >= cps.size()) return -1;
        const char32_t c = cps[i];
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c < 0x80) return -1;
        if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
        return u_charDigitValue(static_cast<UChar32>(c));
    };
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const int d = digit_at(i);
        // Digits of other scripts are mapped by value, so "٣" becomes '3'.
        if (d >= 0) {
            mapped.push_back(static_cast<char>('0' + d));
        } else if (c == '_') {
            // "1_000" passes and becomes "1000"; "_1", "1_" and "1__0" fail. The test for 0 comes
            // first because `i - 1` would wrap around.
            if (i == 0 || digit_at(i - 1) < 0 || digit_at(i + 1) < 0) return false;
        } else if (c < 0x80) {
            mapped.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    // Grammar: [sign] (digits [. digits?] | . digits) [(e|E) [sign] digits]
    std::size_t i = 0;
    negative = false;
    if (i < mapped.size() && (mapped[i] == '+' || mapped[i] == '-')) negative = mapped[i++] == '-';
    // The sign is left out of the literal since from_chars does not accept a leading '+';
    // `_number_text` applies the minus at the end.
    const std::size_t body = i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < mapped.size() && mapped[i] >= '0' && mapped[i] <= '9') ++i, ++int_digits;
    if (i < mapped.size() && mapped[i] == '.') {
        ++i;
        while (i < mapped.size() && mapped[i] >= '0' && mapped[i] <= '9') ++i, ++frac_digits;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, a lone "." does not.
    if (int_digits + frac_digits == 0) {
        // inf / infinity / nan are numbers, but never finite ones.
        return false;
    }
    if (i < mapped.size() && (mapped[i] == 'e' || mapped[i] == 'E')) {
        ++i;
        if (i < mapped.size() && (mapped[i] == '+' || mapped[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < mapped.size() && mapped[i] >= '0' && mapped[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Anything left over, such as the unit in "5s", rejects the whole text.
    if (i != mapped.size()) return false;
    out.assign(mapped, body, std::string::npos);
    return true;
}

}  // namespace

// The result refers into `obj` when the member exists, so it must not be used after `obj` is
// changed or destroyed.
const Json& field(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return null_json();
    auto it = obj.find(key);
    return it == obj.end() ? null_json() : *it;
}

std::string _text(const Json& value) {
    if (value.is_string()) return text::trim(value.get_ref<const std::string&>());
    if (values::is_empty(value)) return {};
    return text::trim(values::to_text(value));
}

double _number_text(std::string_view raw) {
    const std::string trimmed = text::trim(raw);
    std::string literal;
    bool negative = false;
    if (!ascii_literal(trimmed, literal, negative)) return NaN;
    double value = 0.0;
    const char* first = literal.data();
    const char* last = first + literal.size();
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return NaN;
    // from_chars reports both ends of the range with the same code and leaves `value` unset, so
    // the exponent's sign decides: "1e-400" becomes 0, "1e400" NaN.
    if (ec == std::errc::result_out_of_range) {
        // Too small underflows to zero; too large is no finite number.
        const auto e = literal.find_first_of("eE");
        if (e == std::string::npos || e + 1 >= literal.size() || literal[e + 1] != '-') return NaN;
        value = 0.0;
    } else if (ec != std::errc()) {
        return NaN;
    }
    if (negative) value = -value;
    return std::isfinite(value) ? value : NaN;
}

double _number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? d : NaN;
    }
    if (value.is_string()) return _number_text(value.get_ref<const std::string&>());
    return NaN;
}

// Lines that differ only in white space get the same signature: "你 好" and "你好" match when the
// speaker does.
Signature _signature(const Json& line) {
    std::string compact;
    const std::u32string cps = text::to_u32(_text(field(line, "line")));
    std::u32string kept;
    kept.reserve(cps.size());
    for (char32_t c : cps) {
        if (!text::is_space(c)) kept.push_back(c);
    }
    compact = text::from_u32(kept);
    return {_text(field(line, "speaker")), std::move(compact)};
}

// 7 gives "D0007"; from 10000 on the number is written in full, as in "D12345".
std::string ledger_id(std::size_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "D" + digits;
}

Json source_lines(const Json& script) {
    Json rows = Json::array();
    const Json& scenes = field(script, "scenes");
    if (!scenes.is_array()) return rows;
    for (const auto& scene : scenes) {
        if (!scene.is_object()) continue;
        const Json& lines = field(scene, "dialogue");
        if (!lines.is_array()) continue;
        for (const auto& line : lines) {
            if (!line.is_object()) continue;
            const Signature sig = _signature(line);
            // Skipped lines use up no number, so ids run without gaps. Adding or removing a spoken
            // line shifts the ids of all lines after it.
            if (sig.first.empty() || sig.second.empty()) continue;
            Json row = Json::object();
            row["source_line_id"] = ledger_id(rows.size() + 1);
            row["scene_id"] = _text(field(scene, "scene_id"));
            row["speaker"] = sig.first;
            row["line"] = _text(field(line, "line"));
            row["delivery"] = _text(field(line, "delivery"));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The index holds positions, not pointers, so a copied `Sources` stays valid. If an id occurs
// twice, the first row keeps it.
Sources::Sources(Json rows) : rows_(std::move(rows)) {
    if (!rows_.is_array()) rows_ = Json::array();
    index_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        index_.emplace(_text(field(rows_[i], "source_line_id")), i);
    }
}

// The pointer refers into this object's rows and lives no longer than they do.
const Json* Sources::find(std::string_view id) const {
    const auto p = position(id);
    return p < 0 ? nullptr : &rows_[static_cast<std::size_t>(p)];
}

std::ptrdiff_t Sources::position(std::string_view id) const {
    // Rows without an id are indexed under "", and this test keeps an empty reference from finding
    // one.
    if (id.empty()) return -1;
    auto it = index_.find(std::string(id));
    return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

}  // namespace vantoro::storyboard_checks
