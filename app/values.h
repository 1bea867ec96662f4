// Lenient readers of stored values, the "empty" test, number texts and
// rounding. These mirror how the project's files have always been read:
// a stored number may be a real, a text with blanks around it, or a boolean.
//
// Every reader and writer here ignores the process locale: "." is the
// decimal point even when the desktop runs under a comma-decimal locale.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::values {

// Whole number of a value: an integer is itself, a real is cut toward zero
// (non-finite reals give nothing), true/false give 1/0, a text holding a
// decimal integer (optional sign, white space around it) is read. Anything
// else (null, other text, arrays, objects) gives nothing.
std::optional<std::int64_t> to_int(const Json& value);

// Whole number from text alone: optional sign, digits, white space around.
std::optional<std::int64_t> parse_int(std::string_view text);

// Real number of a value: a number is itself, true/false give 1/0, a text
// holding a decimal number (also "nan", "inf", "infinity", any case, with
// sign and blanks) is read. Anything else gives nothing.
std::optional<double> to_float(const Json& value);

// Real number from text alone (same rules as for a text value above).
std::optional<double> parse_float(std::string_view text);

// The empty test: absent (nullptr), null, false, 0, 0.0, "", [] and {} are empty.
bool is_empty(const Json& value);
bool is_empty(const Json* value);

// The text form of a value as the stored records have always shown it:
// a string unchanged, an integer as digits, a real in shortest form,
// true/false as "True"/"False", null as "None", arrays and objects as their
// one-line JSON text.
std::string to_text(const Json& value);

// Text of a value where empty values (see is_empty) give "".
std::string text_or_empty(const Json& value);

// Shortest text that reads back as the same double, with a ".0" on whole
// numbers and an exponent beyond 1e16 or below 1e-4 ("3.2", "4.0", "1e-05",
// "1e+16", "nan", "inf", "-inf").
std::string shortest(double value);

// printf "%g" form: at most six significant digits, no trailing zeros
// ("3.2", "4", "0.25", "12", "1e+06").
std::string g_format(double value);

// Fixed-point text with exactly `decimals` places, as printf "%.Nf" writes
// it in the "C" locale ("5.00", "15.35", "-0.1250", "inf", "nan").
std::string fixed(double value, int decimals);

// Rounds half to even at `ndigits` decimal places, on the exact binary value
// (so 2.675 rounds to 2.67 and 0.125 to 0.12).
double round_half_even(double value, int ndigits = 0);

// Integer rounding half to even (2.5 -> 2, 3.5 -> 4).
std::int64_t round_to_int(double value);

}  // namespace vantoro::values
