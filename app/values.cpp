/*
 * Turns stored JSON values into integers, reals and text, and lays doubles out as text or rounds
 * them. The readers switch on the JSON type, hand strings to the text parsers, and answer with an
 * empty optional when a value cannot be read. The number writers build on std::to_chars, and
 * rounding to decimal places goes through fixed-point text and back. The only state kept between
 * calls is one "C" locale object, made on first use.
 */
#include "app/values.h"
#include "app/json.h"

#include "app/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <limits>

namespace vantoro::values {

std::optional<std::int64_t> parse_int(std::string_view raw) {
    std::string t = text::trim(raw);
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    // The whole text is checked before converting, since from_chars alone would stop at the first
    // other character and read "12abc" as 12.
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    std::int64_t v = 0;
    // Only the digits are read, without their sign, so a magnitude above the int64 maximum is
    // refused here and negating what passes cannot overflow.
    auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ec != std::errc()) return std::nullopt;
    return neg ? -v : v;
}

std::optional<std::int64_t> to_int(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            // An unsigned value above 9223372036854775807 has no int64 form and gives nothing
            // instead of wrapping to a negative number.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            if (!std::isfinite(d)) return std::nullopt;
            double t = std::trunc(d);
            // The cutoff lies just below the int64 maximum of about 9.223e18, so the cast,
            // undefined outside that range, is reached only with a value that fits. 3.9 gives 3
            // and -3.9 gives -3.
            if (t >= 9.2e18 || t <= -9.2e18) return std::nullopt;
            return static_cast<std::int64_t>(t);
        }
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::string: return parse_int(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

// Takes off the sign, then tries the special words, then checks the rest against a decimal grammar
// and only then converts it. So "1e5", ".5" and "5." are read, while "0x10", "1e" and "1,5" give
// nothing.
std::optional<double> parse_float(std::string_view raw) {
    std::string t = text::trim(raw);
    if (t.empty()) return std::nullopt;
    std::string body = t;
    bool neg = false;
    // from_chars accepts no leading plus, so the sign is removed here and applied again at the
    // end. A second sign, as in "+-5", then fails the digit check.
    if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body = body.substr(1);
    }
    std::string lower = text::ascii_lower(body);
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (lower == "inf" || lower == "infinity")
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // digits [. digits] [e[+-]digits], or . digits
    std::size_t i = 0, n = body.size();
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && body[i] >= '0' && body[i] <= '9') { ++i; ++int_digits; }
    if (i < n && body[i] == '.') {
        ++i;
        while (i < n && body[i] >= '0' && body[i] <= '9') { ++i; ++frac_digits; }
    }
    // A lone "." and an exponent without digits before it, such as "e5", end here.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && body[i] >= '0' && body[i] <= '9') { ++i; ++exp_digits; }
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    double d = 0;
    // from_chars leaves `d` untouched when the number is out of range, so the next branch has to
    // read the text again: "1e400" becomes infinity and "1e-400" becomes 0.
    auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: infinity or zero, as strtod gives in the "C" locale.
        static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        d = ::strtod_l(body.c_str(), nullptr, c_locale);
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return neg ? -d : d;
}

std::optional<double> to_float(const Json& value) {
    switch (value.type()) {
        // Integers beyond 2^53 can lose their last digits: 9007199254740993 becomes
        // 9007199254740992.
        case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string: return parse_float(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

bool is_empty(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::discarded: return true;
        case Json::value_t::boolean: return !value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() == 0;
        // NaN compares unequal to 0.0 and so counts as not empty, while -0.0 counts as empty.
        case Json::value_t::number_float: return value.get<double>() == 0.0;
        // Only the zero-length string is empty; " " and "0" are not.
        case Json::value_t::string: return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return value.empty();
        default: return false;
    }
}

bool is_empty(const Json* value) { return value == nullptr || is_empty(*value); }

std::string to_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return shortest(value.get<double>());
        case Json::value_t::string: return value.get<std::string>();
        default: return json::dump_line(value);
    }
}

// Zero and false vanish here as well: 0 gives "", where to_text gives "0".
std::string text_or_empty(const Json& value) { return is_empty(value) ? std::string() : to_text(value); }

std::string shortest(double value) {
    // NaN and the infinities must leave first, because the layout below needs a text with an "e"
    // to split at.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out as the
    // classic repr does: fixed notation for exponents -4..15, else d.ddde+XX.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    // Splits the text into its digits without the point and a decimal exponent: 1234.5 arrives as
    // "1.2345e+03" and gives digits "12345" and exponent 3.
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 >= 0) {
            // The integer part has one digit more than the exponent. For 1234.5 that is 4 digits,
            // giving "1234.5"; for 100 the single digit "1" is padded to 3 places, giving "100.0".
            std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
            if (digits.size() <= int_len) {
                out = digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // 0.00012 has digits "12" and exponent -4, so three zeros go in front of them.
            out = "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
        }
    }
    // Still empty means the exponent lies outside -4..15. 1.5e-7 becomes "1.5e-07", with at least
    // two exponent digits.
    if (out.empty()) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        out += e;
    }
    return neg ? "-" + out : out;
}

std::string g_format(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    // The precision counts significant digits, not decimals: 1234567 gives "1.23457e+06".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (decimals < 0) decimals = 0;
    // The largest double has 309 digits before the point, so 400 bytes plus the decimals also hold
    // the sign and the point.
    std::string buf(400 + static_cast<std::size_t>(decimals), '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
    return buf;
}

double round_half_even(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    if (ndigits == 0) return std::nearbyint(value);  // default rounding mode: ties to even
    if (ndigits < 0) {
        // Rounds to tens, hundreds and so on: 1250 with -2 is divided to 12.5, goes to the even 12
        // and comes back as 1200.
        double p = std::pow(10.0, -ndigits);
        return std::nearbyint(value / p) * p;
    }
    // The fixed-point text rounds the exact binary value, ties to even.
    const std::string text = fixed(value, ndigits);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// The value must be finite and within the int64 range, since the cast is undefined outside it.
std::int64_t round_to_int(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

}  // namespace vantoro::values
