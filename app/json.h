// The project's JSON reader and writer.
//
// Values are nlohmann::ordered_json: object members keep insertion order,
// integers and reals stay distinct (1 and 1.0 are written differently).
//
// Writer (`dump`): indent 2, non-ASCII written as is, only `"`, `\` and
// U+0000..U+001F escaped (short escapes where they exist, else \u00xx),
// NaN / Infinity / -Infinity written literally, no final newline.
// `dump_line` is the one-line form with ", " and ": " separators used for
// request payloads and fingerprints.
//
// Reader (`parse`): accepts NaN / Infinity / -Infinity, the last of repeated
// keys wins (the key keeps its first position), raw control characters
// inside strings are rejected, and a leading byte-order mark is an error.
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::json {

// Raised for text that is not valid JSON. `what()` reads like
// "Expecting value: line 1 column 1 (char 0)"; `pos` is the byte offset.
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& msg, std::size_t pos, std::size_t line, std::size_t column);
    std::size_t pos;
    std::size_t line;
    std::size_t column;
};

// Raised when a value cannot be serialised (binary values, invalid UTF-8 in a string).
class SerializeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one complete JSON document; trailing white space is allowed, anything else is an error.
Json parse(std::string_view text);

// Reads one value from the start of `text` (leading white space skipped) and
// returns it; `end` receives the byte offset just after the value. Text after
// the value is ignored.
Json parse_prefix(std::string_view text, std::size_t& end);

// Multi-line form: indent 2, the project's file format.
std::string dump(const Json& value);

// One-line form with ", " and ": " separators.
std::string dump_line(const Json& value);

// A value as text: a string as it is, null as "", anything else its one-line form (dump_line).
std::string text_of(const Json& value);

// A quoted, escaped JSON string literal for `text`.
std::string quote(std::string_view text);

// The text of a JSON real number as the writer prints it ("1.0", "0.1", "1e-05", "NaN").
std::string number_text(double value);

// The value of `key` in `object`, or null when `object` is no object or lacks the key.
const Json* member(const Json& object, std::string_view key);

}  // namespace vantoro::json
