// UTF-8 text helpers that count, cut and index by Unicode code point, the
// Unicode white-space set, and the one regex wrapper of the project (PCRE2,
// compiled with UTF and UCP so \s \d \w \b are Unicode-aware).
//
// All text is UTF-8 std::string. Offsets returned by the regex wrapper are
// byte offsets into the subject; everything named `cp_*` works in code points.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::text {

// ---- code points --------------------------------------------------------

// Decodes UTF-8 to code points; invalid bytes decode as U+FFFD each.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
std::string from_cp(char32_t cp);

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view s);

// `s` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);
// One code point written as UTF-8 at `at` of a text sized beforehand (up to four bytes); `at` moves past it.
void append_utf8_at(std::string& out, std::size_t& at, char32_t cp);

// The one decoder of GB 18030, fast enough for a novel of hundreds of MB: `bytes` read
// as iconv reads them, with where they are not GB 18030. Strictly, the reading stops
// at the first byte that starts no character; leniently such bytes are skipped one at
// a time, as iconv's caller does that skips what iconv refuses.
struct Gb18030Reading {
    std::string text;             // what was read (U+0000 kept)
    std::size_t characters = 0;   // above ASCII
    std::size_t private_use = 0;  // of them private-use characters
    std::size_t bad_runs = 0;     // runs of bytes that start no character
    std::size_t first_bad = 0;    // the offset of the first of them
    bool cut = false;             // the only bad run is a character cut off at the end
    bool nul = false;             // the text holds U+0000
};
Gb18030Reading read_gb18030(std::string_view bytes, bool lenient);
// The character of a two-byte code of GB 18030 (lead byte 0x81-0xFE, trail byte
// 0x40-0xFE), U+FFFF for a code that is none.
char32_t gb18030_two_byte(unsigned char lead, unsigned char trail);

// `bytes` decoded strictly from GB 18030 (read_gb18030): nothing when they are not
// GB 18030 throughout (a sequence cut at the end included) or decode to a text
// holding U+0000.
std::optional<std::string> decode_gb18030(std::string_view bytes);
// The same, telling how many characters above ASCII the text holds and how many
// of them are private-use characters.
struct Gb18030Count {
    std::size_t characters = 0, private_use = 0;
};
std::optional<std::string> decode_gb18030(std::string_view bytes, Gb18030Count* count);

// The decoding step of the one reading of a service's text
// (redaction::service_text, which every reply text goes through: it masks the
// keys in the bytes before this step and in the text after it): as it is when
// it is UTF-8; else decoded from GB 18030 when it is that throughout (the
// error text of a Chinese service that answers in GBK); else every byte that
// is not part of well-formed UTF-8 replaced by U+FFFD.
std::string service_text(std::string_view bytes);

// Number of code points.
std::size_t cp_length(std::string_view s);

// Code-point substring [start, start+count); clamps to the text. `count`
// npos means to the end.
std::string cp_substr(std::string_view s, std::size_t start, std::size_t count = std::string::npos);

// First `n` code points.
std::string cp_left(std::string_view s, std::size_t n);

// Last `n` code points.
std::string cp_right(std::string_view s, std::size_t n);

// Byte offset of code point index `cp_index` (clamped to size()).
std::size_t byte_offset(std::string_view s, std::size_t cp_index);

// Code-point index of byte offset `byte_pos` (which must be on a boundary).
std::size_t cp_index(std::string_view s, std::size_t byte_pos);

// ---- white space --------------------------------------------------------

// The Unicode white-space set (Python's str.isspace): ASCII blanks and
// controls 0x09-0x0D and 0x1C-0x1F, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);

// Strips white space (the set above) from both ends / the start / the end.
std::string trim(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);

// Splits at runs of white space, dropping empty pieces (Python's str.split()).
std::vector<std::string> split_ws(std::string_view s);

// Collapses every run of white space to one blank and trims the ends.
std::string collapse_ws(std::string_view s);

// ---- plain string helpers ----------------------------------------------

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
// Byte offset of the first occurrence of `needle` at or after `pos`, or npos;
// memmem-based, fast on long texts (an empty needle is found at `pos`).
std::size_t find(std::string_view s, std::string_view needle, std::size_t pos = 0);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// ASCII-only case mapping (Unicode letters are left alone).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// ---- regex (PCRE2) ------------------------------------------------------

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum RegexFlags : unsigned {
    NONE = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    VERBOSE = 1u << 3,
};

// One match: group 0 is the whole match. Offsets are bytes into the subject;
// an unset group has `matched(i) == false`.
class Match {
public:
    bool matched(std::size_t group = 0) const;
    std::string str(std::size_t group = 0) const;
    std::string str(const std::string& name) const;
    std::size_t start(std::size_t group = 0) const;
    std::size_t end(std::size_t group = 0) const;
    std::size_t group_count() const;  // number of capture groups, group 0 excluded

    // Internals used by Regex.
    std::string_view subject_;
    std::vector<std::ptrdiff_t> offsets_;  // pairs; -1 for unset
    std::shared_ptr<const void> code_;     // keeps named-group table alive
};

// A compiled pattern. Patterns are written as for Python's `re`; the wrapper
// always adds UTF and UCP, and reads `\Z` as the very end of the text (as Python does).
// Thread-safe: one compiled Regex can be used from many threads at once.
class Regex {
public:
    explicit Regex(std::string_view pattern, unsigned flags = NONE);

    // First match at or after `pos` anywhere in the subject.
    std::optional<Match> search(std::string_view subject, std::size_t pos = 0) const;
    // Match anchored at `pos`.
    std::optional<Match> match(std::string_view subject, std::size_t pos = 0) const;
    // Match that covers the whole subject.
    std::optional<Match> fullmatch(std::string_view subject) const;
    // Every non-overlapping match, left to right (empty matches advance by one code point).
    std::vector<Match> find_all(std::string_view subject) const;
    bool contains_match(std::string_view subject) const { return search(subject).has_value(); }

    // Replaces matches (all when count == 0). `repl` uses Python template
    // syntax: \1..\99, \g<n>, \g<name>, \\, \n, \t.
    std::string sub(std::string_view repl, std::string_view subject, std::size_t count = 0) const;
    std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view subject,
                    std::size_t count = 0) const;

    // Python's re.split: pieces between matches, with captured groups interleaved.
    std::vector<std::string> split(std::string_view subject, std::size_t maxsplit = 0) const;

    const std::string& pattern() const { return pattern_; }

private:
    std::optional<Match> exec(std::string_view subject, std::size_t pos, unsigned options) const;
    std::string pattern_;
    std::shared_ptr<const void> code_;
};

// Escapes every regex metacharacter of `s` (Python's re.escape).
std::string regex_escape(std::string_view s);

}  // namespace vantoro::text
