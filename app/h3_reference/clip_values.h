// How the H3 prompt compiler reads the values of a stored clip: members that
// may be absent, their text, and their number. A number that cannot be read
// fails the whole call with `H3ValueError`, whose Chinese message names the
// field and its value.
#pragma once

#include "app/json_type.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::h3_reference {

class H3ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The member `key` of `object`, or a null value when `object` is not an
// object or has no such member.
const Json& member(const Json& object, std::string_view key);

// The text of a value: empty values (absent, null, false, 0, "", [], {}) give
// "", a text is itself, other values their usual text form.
std::string text_of(const Json& value);

// The number of a value: empty values give 0.0, true gives 1.0, a number is
// itself, a text holding a decimal number (blanks around it allowed) is read.
// Anything else, and any value that is not finite, raises H3ValueError naming
// `field`.
double number_of(const Json& value, std::string_view field);

// number_of, and a negative result raises H3ValueError too.
double duration_of(const Json& value, std::string_view field);

// Fixed-point text with `decimals` decimals, correctly rounded from the
// stored double (an exact tie goes to the even digit); never locale-dependent.
std::string fixed(double value, int decimals);

}  // namespace vantoro::h3_reference
