/*
 * Works on UTF-8 byte strings by code point, reads GB 18030 bytes into UTF-8, and puts a regular
 * expression interface with Python's rules over PCRE2. The code point counts, the white-space
 * functions and the UTF-8 checks go through one decoder, which turns a bad byte into U+FFFD and
 * moves on by one, so they agree on what counts as a character. The GB 18030 reader shares a table
 * built through iconv on first use and kept until the process ends. A Regex translates and
 * compiles its pattern once, its searches go through exec, and find_all supplies the matches that
 * sub and split cut the subject at. Plain and regex searches give byte positions, while the cp_
 * functions count code points; cp_index and byte_offset convert between the two.
 */
#include "app/text.h"

// Must come before the include: pcre2.h reads it to map the plain pcre2_ names to the 8-bit
// library, whose code units are the bytes of UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vantoro::text {

// ---- code points --------------------------------------------------------

namespace {

// Decodes one code point at `i`; returns U+FFFD and advances one byte on bad input.
char32_t decode_at(std::string_view s, std::size_t& i, bool* ok = nullptr) {
    // Moves on one byte only, whatever length the lead byte promised, so a valid character right
    // after a broken one is still found. `ok` is only ever set to false, so the caller must start
    // it at true.
    auto bad = [&]() -> char32_t {
        if (ok) *ok = false;
        ++i;
        return 0xFFFD;
    };
    // The caller must have checked that `i` is inside the text. Example: E4 B8 AD has a three-byte
    // lead giving 0x4; adding six bits twice gives 0x138 and then 0x4E2D.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return bad();
    // A character cut off by the end of the text is bad here, before the loop below could read
    // past the view.
    if (i + static_cast<std::size_t>(len) > s.size()) return bad();
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cc & 0xC0) != 0x80) return bad();
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses spellings longer than needed, values above U+10FFFF and surrogates. Example: C0 AF
    // passes the bit checks and would give 0x2F, a second spelling of "/", but 0x2F is below 0x80
    // and so is bad for two bytes.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return bad();
    i += static_cast<std::size_t>(len);
    return cp;
}

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Each bad byte becomes its own U+FFFD, so the result never has more elements than the input has
// bytes, which makes the reserve an upper bound.
std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out.push_back(decode_at(s, i));
    return out;
}

// There is no range check: the caller must pass a real code point, since a surrogate would come
// out as three bytes that decode_at refuses. Example: U+FFFD takes the three-byte branch and gives
// EF BF BD.
std::string from_cp(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    // Three bytes for each code point fits Chinese text; it is only a first guess, and the string
    // still grows for four-byte characters.
    out.reserve(s.size() * 3);
    for (char32_t cp : s) out += from_cp(cp);
    return out;
}

// Stops at the first bad byte. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    bool ok = true;
    while (i < s.size() && ok) decode_at(s, i, &ok);
    return ok;
}

// Valid text is returned byte for byte; only broken text pays for the trip through UTF-32, which
// puts U+FFFD in place of each bad byte.
std::string to_valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    return from_u32(to_u32(s));
}

namespace {

// Every two-byte code of GB 18030 (lead byte 0x81-0xFE, trail byte 0x40-0xFE; index
// (lead - 0x81) * 191 + trail - 0x40) as iconv reads it, U+FFFF where it reads no single
// character; asked once.
const std::vector<char32_t>& gb18030_two_byte_codes() {
    static const std::vector<char32_t> table = [] {
        // Entries start as U+FFFF, so a code that iconv refuses needs no handling of its own. When
        // the converter cannot be opened the whole table stays that way, for the rest of the
        // process, and each two-byte code then reads as bad.
        std::vector<char32_t> codes(126 * 191, 0xFFFF);
        iconv_t cd = iconv_open("UTF-32LE", "GB18030");
        if (cd == reinterpret_cast<iconv_t>(-1)) return codes;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char32_t cp = 0;
                char* in = code;
                std::size_t in_left = 2, to_left = sizeof cp;
                char* to = reinterpret_cast<char*>(&cp);
                // Puts the converter back in its initial state, so that a refused code cannot
                // affect the next one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                // Both counts must reach zero: the two bytes were used up and exactly one UTF-32
                // unit was written. A code that leaves a byte over or gives no full unit keeps
                // U+FFFF.
                if (iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) && in_left == 0 &&
                    to_left == 0)
                    codes[static_cast<std::size_t>(lead - 0x81) * 191 + static_cast<std::size_t>(trail - 0x40)] = cp;
            }
        }
        iconv_close(cd);
        return codes;
    }();
    return table;
}

}  // namespace

char32_t gb18030_two_byte(unsigned char lead, unsigned char trail) {
    // These bounds keep the index inside the table: the last pair, FE FE, gives 125 * 191 + 190 =
    // 24065, the last of its 24066 entries.
    if (lead < 0x81 || lead == 0xFF || trail < 0x40 || trail == 0xFF) return 0xFFFF;
    return gb18030_two_byte_codes()[static_cast<std::size_t>(lead - 0x81) * 191 + (trail - 0x40)];
}

// One code point written as UTF-8 at `at` of a text sized beforehand; `at` moves past it.
void append_utf8_at(std::string& out, std::size_t& at, char32_t cp) {
    if (cp < 0x80) {
        out[at++] = static_cast<char>(cp);
        return;
    }
    if (cp < 0x800) {
        out[at++] = static_cast<char>(0xC0 | (cp >> 6));
    } else {
        // The three- and four-byte forms differ only in their leading bytes; they share the
        // next-to-last byte, and all the longer forms share the last one below.
        if (cp < 0x10000) {
            out[at++] = static_cast<char>(0xE0 | (cp >> 12));
        } else {
            out[at++] = static_cast<char>(0xF0 | (cp >> 18));
            out[at++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        }
        out[at++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out[at++] = static_cast<char>(0x80 | (cp & 0x3F));
}

// ASCII and the two-byte codes through iconv's own table of them (a novel of hundreds of MB in a
// fraction of the time iconv takes), the four-byte codes through iconv itself. A byte that starts
// no character is where iconv stops: a byte outside 0x00-0xFE, a lead byte whose next byte is no
// trail byte, a code that maps to nothing; a character that runs past the end is cut off.
Gb18030Reading read_gb18030(std::string_view bytes, bool lenient) {
    const std::vector<char32_t>& table = gb18030_two_byte_codes();
    Gb18030Reading r;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);  // opened at the first four-byte code
    std::string& out = r.text;
    out.assign(bytes.size() + bytes.size() / 2 + 16, '\0');
    // `run_end` is the position just after the latest bad byte; SIZE_MAX matches no position, so
    // the first bad byte always opens a run.
    std::size_t at = 0, run_end = SIZE_MAX;
    const std::size_t n = bytes.size();
    // A byte at `i` that starts no character; false when the reading ends there.
    auto bad = [&](std::size_t i, bool cut) {
        // Neighbouring bad bytes count as one run: bad bytes at 5, 6 and 9 give two runs, with
        // first_bad at 5. The increment is skipped when `i` continues the current run.
        if (i != run_end && r.bad_runs++ == 0) r.first_bad = i;
        // The cut mark holds only when the cut-off character belongs to the single bad run; damage
        // in a separate, earlier place clears it.
        if (cut) r.cut = r.bad_runs == 1;
        run_end = i + 1;
        // A cut ends the reading even in lenient mode, as the rest of the bytes cannot complete
        // the character.
        return lenient && !cut;
    };
    for (std::size_t i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            // A zero byte is noted but still written to the text; refusing it is left to the
            // caller, as decode_gb18030 does.
            r.nul = r.nul || lead == 0;
            out[at++] = static_cast<char>(lead);
            ++i;
            continue;
        }
        if (out.size() - at < 8) out.resize(out.size() * 2);
        if (lead == 0x80 || lead == 0xFF) {
            if (!bad(i, false)) break;
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            bad(i, true);
            break;
        }
        // The second byte settles the length: 0x40-0xFE makes a two-byte code, 0x30-0x39 a
        // four-byte one. For any other value `cp` stays U+FFFF and the lead byte is handled as bad
        // below.
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        char32_t cp = 0xFFFF;
        std::size_t length = 2;
        if (trail >= 0x40 && trail <= 0xFE) {
            cp = table[static_cast<std::size_t>(lead - 0x81) * 191 + (trail - 0x40)];
        } else if (trail >= 0x30 && trail <= 0x39) {
            if (i + 3 >= n) {
                bad(i, true);
                break;
            }
            length = 4;
            // Opened only when needed, so text without four-byte codes never pays for it. If
            // opening fails, the four-byte codes read as bad and the next one tries again.
            if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-32LE", "GB18030");
            char32_t four = 0;
            char* in = const_cast<char*>(bytes.data() + i);
            std::size_t in_left = 4, to_left = sizeof four;
            char* to = reinterpret_cast<char*>(&four);
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (cd != reinterpret_cast<iconv_t>(-1) &&
                iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) && in_left == 0 && to_left == 0)
                cp = four;
        }
        if (cp == 0xFFFF) {
            // Only the lead byte is dropped and nothing is written for it, so the byte after it
            // gets its own reading. Example: in 81 20 the 81 is bad, and the 20 is then read as a
            // space.
            if (!bad(i, false)) break;
            ++i;
            continue;
        }
        append_utf8_at(out, at, cp);
        // ASCII took the early path above, so this counts only the characters beyond ASCII.
        ++r.characters;
        // The comparison adds 0 or 1. It covers U+E000-U+F8FF and everything from U+F0000 up, the
        // private use areas of Unicode.
        r.private_use += (cp >= 0xE000 && cp < 0xF900) || cp >= 0xF0000;
        i += length;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    out.resize(at);
    return r;
}

std::optional<std::string> decode_gb18030(std::string_view bytes) { return decode_gb18030(bytes, nullptr); }

std::optional<std::string> decode_gb18030(std::string_view bytes, Gb18030Count* count) {
    Gb18030Reading r = read_gb18030(bytes, false);
    // All or nothing: one bad byte, a cut-off end or a zero byte refuses the whole input, and
    // `count` is then left as it was.
    if (r.bad_runs > 0 || r.nul) return std::nullopt;
    if (count != nullptr) *count = {r.characters, r.private_use};
    return std::move(r.text);
}

std::string service_text(std::string_view bytes) {
    // UTF-8 must be tried first, because UTF-8 Chinese often fits the GB 18030 byte ranges too:
    // the six bytes E4 B8 AD E6 96 87 would split into three two-byte codes. Bytes that fit
    // neither encoding keep their valid UTF-8 parts, with U+FFFD for the rest.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (std::optional<std::string> decoded = decode_gb18030(bytes)) return std::move(*decoded);
    return from_u32(to_u32(bytes));
}

std::size_t cp_index(std::string_view s, std::size_t byte_pos) {
    std::size_t i = 0, n = 0;
    // Counts the characters that start before `byte_pos`, so a position in the middle of a
    // character counts that character as well: position 1 in a two-byte character gives 1. A
    // position past the end gives the full length.
    while (i < s.size() && i < byte_pos) {
        decode_at(s, i);
        ++n;
    }
    return n;
}

std::size_t cp_length(std::string_view s) { return cp_index(s, s.size()); }

// An index past the last character gives the size of the text, which lets the substring functions
// below take any start or count without a range error.
std::size_t byte_offset(std::string_view s, std::size_t cp_idx) {
    std::size_t i = 0, n = 0;
    while (i < s.size() && n < cp_idx) {
        decode_at(s, i);
        ++n;
    }
    return i;
}

std::string cp_substr(std::string_view s, std::size_t start, std::size_t count) {
    std::size_t b = byte_offset(s, start);
    // npos means the rest of the text; handling it here saves a second walk over the characters.
    if (count == std::string::npos) return std::string(s.substr(b));
    std::size_t e = b + byte_offset(s.substr(b), count);
    return std::string(s.substr(b, e - b));
}

std::string cp_left(std::string_view s, std::size_t n) { return std::string(s.substr(0, byte_offset(s, n))); }

std::string cp_right(std::string_view s, std::size_t n) {
    std::size_t len = cp_length(s);
    if (n >= len) return std::string(s);
    return cp_substr(s, len - n);
}

// ---- white space --------------------------------------------------------

bool is_space(char32_t c) {
    // The same set that Python's str.strip removes, including the separators U+001C-U+001F.
    // Zero-width characters such as U+200B are not in it.
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {
// Byte length of the white-space code point at the start of s, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    std::size_t j = i;
    char32_t cp = decode_at(s, j);
    return is_space(cp) ? j - i : 0;
}
}  // namespace

std::string trim_left(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = space_at(s, i);
        if (!n) break;
        i += n;
    }
    return std::string(s.substr(i));
}

std::string trim_right(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Steps back over continuation bytes to the likely start of the last character. For "a"
        // followed by U+3000 (E3 80 80) it goes from 3 to 1, and the decoding then ends at 4 as
        // required.
        std::size_t b = end - 1;
        while (b > 0 && is_continuation(s[b])) --b;
        std::size_t j = b;
        char32_t cp = decode_at(s, j);
        // If the decoding does not end exactly at `end`, the tail is broken UTF-8, and it is kept
        // rather than trimmed.
        if (j != end || !is_space(cp)) break;
        end = b;
    }
    return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) { return trim_right(trim_left(s)); }

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t cp = decode_at(s, i);
        if (is_space(cp)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // Needed after the move above, which leaves `cur` with unspecified content.
            cur.clear();
        } else {
            // Copies the source bytes instead of encoding the code point again, so broken bytes
            // pass through unchanged.
            cur.append(s.substr(start, i - start));
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::string collapse_ws(std::string_view s) { return join(split_ws(s), " "); }

// ---- plain helpers ------------------------------------------------------

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view n) { return s.find(n) != std::string_view::npos; }

std::size_t find(std::string_view s, std::string_view needle, std::size_t pos) {
    // Without this check the length passed to memmem would wrap around. An empty needle is found
    // at `pos` itself, even at the very end.
    if (pos > s.size()) return std::string_view::npos;
    if (needle.empty()) return pos;
    const void* hit = ::memmem(s.data() + pos, s.size() - pos, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : std::string_view::npos;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would be found at the same place for ever, so the text is returned as it is.
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t i = 0;
    while (true) {
        std::size_t j = s.find(from, i);
        if (j == std::string_view::npos) break;
        out.append(s.substr(i, j - i));
        out.append(to);
        // The search goes on after the replaced part in the source and never looks at the inserted
        // text, so replacing "a" with "aa" ends.
        i = j + from.size();
    }
    out.append(s.substr(i));
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    // An empty separator gives the whole text as one piece. Otherwise there is one piece more than
    // there are separators: "a,,b" gives "a", "" and "b", and empty text gives one empty piece.
    if (sep.empty()) {
        out.emplace_back(s);
        return out;
    }
    std::size_t i = 0;
    while (true) {
        std::size_t j = s.find(sep, i);
        if (j == std::string_view::npos) break;
        out.emplace_back(s.substr(i, j - i));
        i = j + sep.size();
    }
    out.emplace_back(s.substr(i));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out.append(sep);
        out.append(parts[k]);
    }
    return out;
}

// Changes only the bytes A-Z; the bytes of longer UTF-8 characters are all 0x80 or above, so they
// cannot be hit.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// ---- regex --------------------------------------------------------------

namespace {

// Owns the compiled pattern and frees it once. Copying one would free the pattern twice, so it is
// held through a shared pointer, which the Regex and its matches have in common.
struct Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

const pcre2_code* code_of(const std::shared_ptr<const void>& p) { return static_cast<const Code*>(p.get())->code; }

// Python's `re` and PCRE2 differ in two spellings: Python's \Z is PCRE2's \z,
// and Python's \s also takes the separators U+001C..U+001F, which PCRE2's
// does not. Everything else in a pattern means the same to both.
std::string translate_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            // Takes the escaped character along with the backslash, so an escaped backslash
            // followed by Z stays a literal backslash and a Z, and an escaped bracket does not
            // open a class.
            const char n = p[++i];
            if (n == 'Z') {
                out += "\\z";
            } else if (n == 's') {
                // Inside a class the range is added without brackets, as a nested "[" would be a
                // literal member there.
                out += in_class ? "\\s\\x1c-\\x1f" : "[\\s\\x1c-\\x1f]";
            } else if (n == 'S' && !in_class) {
                out += "[^\\s\\x1c-\\x1f]";
            } else {
                out += '\\';
                out += n;
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A ']' right after '[' or '[^' is a literal member of the class.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        if (in_class && c == ']') in_class = false;
        out += c;
    }
    return out;
}

}  // namespace

bool Match::matched(std::size_t g) const {
    // Groups that took no part hold -1, and a number past the last group counts as unmatched too.
    // str then gives empty text, and start and end give npos.
    return 2 * g + 1 < offsets_.size() && offsets_[2 * g] >= 0;
}

std::string Match::str(std::size_t g) const {
    if (!matched(g)) return {};
    return std::string(subject_.substr(static_cast<std::size_t>(offsets_[2 * g]),
                                       static_cast<std::size_t>(offsets_[2 * g + 1] - offsets_[2 * g])));
}

std::string Match::str(const std::string& name) const {
    int n = pcre2_substring_number_from_name(code_of(code_), reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    // A name the pattern does not have throws, while a known group that took no part gives empty
    // text.
    if (n < 0) throw RegexError("no such group: " + name);
    return str(static_cast<std::size_t>(n));
}

std::size_t Match::start(std::size_t g) const {
    return matched(g) ? static_cast<std::size_t>(offsets_[2 * g]) : std::string::npos;
}
std::size_t Match::end(std::size_t g) const {
    return matched(g) ? static_cast<std::size_t>(offsets_[2 * g + 1]) : std::string::npos;
}
std::size_t Match::group_count() const { return offsets_.size() / 2 - 1; }

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
    // UCP makes \w, \d, \s and \b follow Unicode rather than ASCII. MATCH_INVALID_UTF lets a
    // subject with broken UTF-8 be searched without an error: the broken bytes simply match
    // nothing. The pattern itself must still be valid UTF-8.
    uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & IGNORECASE) opts |= PCRE2_CASELESS;
    if (flags & MULTILINE) opts |= PCRE2_MULTILINE;
    if (flags & DOTALL) opts |= PCRE2_DOTALL;
    if (flags & VERBOSE) opts |= PCRE2_EXTENDED;
    std::string translated = translate_pattern(pattern);
    int err = 0;
    PCRE2_SIZE erroff = 0;
    auto holder = std::make_shared<Code>();
    holder->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), opts, &err,
                                 &erroff, nullptr);
    if (!holder->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw RegexError("bad pattern at " + std::to_string(erroff) + ": " + reinterpret_cast<char*>(buf) + " in " +
                         std::string(pattern));
    }
    // The result is ignored on purpose: without JIT support pcre2_match runs the same pattern in
    // its interpreter, only slower.
    pcre2_jit_compile(holder->code, PCRE2_JIT_COMPLETE);
    code_ = holder;
}

std::optional<Match> Regex::exec(std::string_view subject, std::size_t pos, unsigned options) const {
    const pcre2_code* code = code_of(code_);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    // Passes the whole subject with a start offset, not a slice, so lookbehind, \b and ^ still see
    // the text before `pos`, and the offsets found count from the start of the subject.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, options, md, nullptr);
    if (rc < 0) {
        // The match data is freed on the failure path before the return or the throw. Finding
        // nothing is a normal result; other negative codes, such as a match limit reached, throw.
        pcre2_match_data_free(md);
        if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(rc, buf, sizeof buf);
        throw RegexError(std::string("regex match failed: ") + reinterpret_cast<char*>(buf));
    }
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t ovcount = pcre2_get_ovector_count(md);
    Match m;
    m.subject_ = subject;
    m.code_ = code_;
    // Sized by the groups in the pattern, not by those that matched, so group_count is the same
    // for each match: two groups give six entries, and 6 / 2 - 1 = 2.
    m.offsets_.assign(2 * (groups + 1), -1);
    for (uint32_t g = 0; g <= groups && g < ovcount; ++g) {
        if (ov[2 * g] == PCRE2_UNSET) continue;
        m.offsets_[2 * g] = static_cast<std::ptrdiff_t>(ov[2 * g]);
        m.offsets_[2 * g + 1] = static_cast<std::ptrdiff_t>(ov[2 * g + 1]);
    }
    pcre2_match_data_free(md);
    return m;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t pos) const {
    // PCRE2 reports an offset past the end as an error, which exec would throw; here it just means
    // no match. A `pos` equal to the size is allowed, since an empty match can stand there.
    if (pos > subject.size()) return std::nullopt;
    return exec(subject, pos, 0);
}

std::optional<Match> Regex::match(std::string_view subject, std::size_t pos) const {
    if (pos > subject.size()) return std::nullopt;
    return exec(subject, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    // The end condition is part of the matching, not a check made afterwards, so other
    // alternatives are tried: "a|ab" matches all of "ab" although "a" comes first.
    return exec(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    // Python's rules: an empty match may follow a non-empty one at the same
    // place, but never another empty match at the same place.
    std::vector<Match> out;
    std::size_t pos = 0;
    std::size_t last_empty = std::string::npos;
    while (pos <= subject.size()) {
        // After an empty match the next search starts at the same place but may not be empty
        // there, so it moves forward by itself. Example: "x*" on "axb" gives an empty match at 0,
        // "x" at 1-2, then empty matches at 2 and 3, and the search at 3 finds nothing more.
        auto m = exec(subject, pos, pos == last_empty ? PCRE2_NOTEMPTY_ATSTART : 0);
        if (!m) break;
        if (m->start() == m->end()) {
            last_empty = m->end();
        } else {
            last_empty = std::string::npos;
        }
        pos = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

namespace {

std::string expand_template(std::string_view repl, const Match& m) {
    std::string out;
    for (std::size_t i = 0; i < repl.size(); ++i) {
        char c = repl[i];
        // A lone backslash at the end of the template is kept as it is.
        if (c != '\\' || i + 1 >= repl.size()) {
            out += c;
            continue;
        }
        char n = repl[i + 1];
        if (n >= '0' && n <= '9') {
            std::size_t g = static_cast<std::size_t>(n - '0');
            std::size_t used = 2;
            // A second digit is taken only when that group exists. With 3 groups, "\12" is group 1
            // followed by the character 2; with 12 groups it is group 12.
            if (i + 2 < repl.size() && repl[i + 2] >= '0' && repl[i + 2] <= '9' &&
                g * 10 + static_cast<std::size_t>(repl[i + 2] - '0') <= m.group_count()) {
                g = g * 10 + static_cast<std::size_t>(repl[i + 2] - '0');
                used = 3;
            }
            if (g > m.group_count()) throw RegexError("invalid group reference " + std::to_string(g));
            out += m.str(g);
            // The loop's own increment steps over the last character used, so one less is added
            // here; the branches below rely on it in the same way.
            i += used - 1;
        } else if (n == 'g' && i + 2 < repl.size() && repl[i + 2] == '<') {
            std::size_t close = repl.find('>', i + 3);
            if (close == std::string_view::npos) throw RegexError("missing >, unterminated name");
            std::string name(repl.substr(i + 3, close - i - 3));
            bool numeric = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            // All digits select a group by number, anything else by name. An unknown or empty name
            // throws, while a number past the last group gives empty text.
            out += numeric ? m.str(static_cast<std::size_t>(std::stoul(name))) : m.str(name);
            i = close;
        } else if (n == 'n') { out += '\n'; ++i; }
        else if (n == 't') { out += '\t'; ++i; }
        else if (n == 'r') { out += '\r'; ++i; }
        else if (n == '\\') { out += '\\'; ++i; }
        else { out += c; }  // unknown escapes stay as written
    }
    return out;
}

}  // namespace

std::string Regex::sub(const std::function<std::string(const Match&)>& repl, std::string_view subject,
                       std::size_t count) const {
    std::string out;
    std::size_t last = 0;
    std::size_t done = 0;
    for (const Match& m : find_all(subject)) {
        // A count of 0 means no limit. All matches are collected before the first replacement, so
        // a small count limits the replacements but not the searching.
        if (count && done >= count) break;
        out.append(subject.substr(last, m.start() - last));
        // What the callback returns goes in literally; backslash references are expanded only by
        // the template form below.
        out.append(repl(m));
        last = m.end();
        ++done;
    }
    out.append(subject.substr(last));
    return out;
}

std::string Regex::sub(std::string_view repl, std::string_view subject, std::size_t count) const {
    std::string r(repl);
    return sub([&](const Match& m) { return expand_template(r, m); }, subject, count);
}

std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
    std::vector<std::string> out;
    std::size_t last = 0, done = 0;
    for (const Match& m : find_all(subject)) {
        if (maxsplit && done >= maxsplit) break;
        out.emplace_back(subject.substr(last, m.start() - last));
        // Captured groups go between the pieces, as in Python: "(,)" on "a,b" gives "a", "," and
        // "b". A group that took no part adds an empty string, so each match adds the same number
        // of elements.
        for (std::size_t g = 1; g <= m.group_count(); ++g) out.push_back(m.str(g));
        last = m.end();
        ++done;
    }
    // The rest is always added, even when empty, so "x*" on "ab" gives "", "a", "b" and "".
    out.emplace_back(subject.substr(last));
    return out;
}

std::string regex_escape(std::string_view s) {
    // The space, "#" and line breaks are in the list so that the escaped text also stays literal
    // under VERBOSE. No letter is escaped, so the result never contains an escape that
    // translate_pattern rewrites.
    static const std::string special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace vantoro::text
