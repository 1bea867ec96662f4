#include "app/pipeline/script_loading.h"

#include "app/text.h"
#include "app/values.h"

#include <cmath>
#include <limits>

namespace vantoro::pipeline {

namespace {

const text::Regex& digit_class() {
    static const text::Regex re(R"(\d)");
    return re;
}

bool is_decimal_digit(char32_t cp) { return digit_class().fullmatch(text::from_cp(cp)).has_value(); }

// Unicode decimal digits come in runs of whole sets of ten, zero first; the
// value of a digit is its distance from the start of its run, modulo ten.
int digit_value(char32_t cp) {
    if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
    char32_t start = cp;
    while (start > 0 && is_decimal_digit(start - 1)) --start;
    return static_cast<int>((cp - start) % 10);
}

}  // namespace

std::int64_t _episode_number(const Json& value) {
    if (value.is_boolean()) return 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        const double t = std::trunc(d);
        if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }
    std::string t;
    if (value.is_string()) t = value.get<std::string>();
    else if (!values::is_empty(value)) t = json::dump_line(value);
    static const text::Regex run(R"(\d+)");
    auto m = run.search(t);
    if (!m) return 0;
    std::int64_t n = 0;
    for (char32_t cp : text::to_u32(m->str())) {
        const int d = digit_value(cp);
        if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::numeric_limits<std::int64_t>::max();
        n = n * 10 + d;
    }
    return n;
}

}  // namespace vantoro::pipeline
