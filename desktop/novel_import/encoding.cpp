#include "desktop/novel_import/encoding.h"

#include "app/text.h"
#include "desktop/novel_import/files.h"

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uenum.h>
#include <uchardet/uchardet.h>

#include <iconv.h>

#include <map>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vantoro::novel_import {

namespace detail {

namespace {

// Strict UTF-16 to UTF-8; no value on a lone surrogate, an odd length or U+0000.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u32string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t u = unit(i);
        if (u == 0) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char16_t v = unit(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            out.push_back(u);
        }
    }
    return text::from_u32(out);
}

// Code units that a text in UTF-16 is made of: ASCII and the other Latin, Greek and
// Cyrillic letters, general punctuation and common symbols, the CJK punctuation, kana,
// ideographs, Hangul syllables and full-width forms.
bool is_text_unit(char16_t u) {
    if (u < 0x20) return u == 0x09 || u == 0x0A || u == 0x0D;
    return u < 0x7F || (u >= 0xA0 && u < 0x0530) || (u >= 0x2000 && u < 0x2700) || (u >= 0x3000 && u < 0xA000) ||
           (u >= 0xAC00 && u < 0xD7A4) || (u >= 0xF900 && u < 0xFB00) || (u >= 0xFE10 && u < 0xFE50) ||
           (u >= 0xFF00 && u < 0xFFF0);
}

bool is_ascii_char(unsigned char b) { return b >= 0x20 && b < 0x7F; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when `bytes` plausibly are UTF-16 text without a byte-order mark (little-endian unless
// `little` is false):
// whole code units, no NUL and no lone surrogate, at least 95 % of the units text units
// (a surrogate pair counts as one), and fewer than 80 % made of two ASCII characters,
// which is what a byte-oriented Latin text looks like read two bytes at a time.
bool looks_like_utf16(std::string_view bytes, bool little = true) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
    const std::size_t units = bytes.size() / 2;
    std::size_t texty = 0, ascii_pairs = 0;
    auto unit = [&](std::size_t k) {
        const auto first = static_cast<unsigned char>(bytes[2 * k]), second = static_cast<unsigned char>(bytes[2 * k + 1]);
        return static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 >= units || unit(k + 1) < 0xDC00 || unit(k + 1) > 0xDFFF) return false;
            texty += 2;
            ++k;
            continue;
        }
        if (is_text_unit(u)) ++texty;
        const auto lo = static_cast<unsigned char>(bytes[2 * k]), hi = static_cast<unsigned char>(bytes[2 * k + 1]);
        if (is_ascii_char(lo) && is_ascii_char(hi)) ++ascii_pairs;
    }
    return texty * 20 >= units * 19 && ascii_pairs * 5 < units * 4;
}

// The length of the well-formed UTF-8 character at `i` (Unicode's table of well-formed byte
// sequences: no overlong form, no surrogate, nothing past U+10FFFF), 0 when none starts there;
// `cut` tells a character that is well formed as far as it goes but runs past the end.
std::size_t utf8_char_at(std::string_view s, std::size_t i, bool& cut) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k, lo = 0x80, hi = 0xBF) {
        if (i + k >= s.size()) {
            cut = true;
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < lo || c > hi) return 0;
    }
    return len;
}

// True when `s` is well-formed UTF-8 (the table of utf8_char_at), ASCII taken eight bytes at a
// time: a novel of hundreds of MB is checked in a fraction of a second.
bool is_utf8(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            std::uint64_t word = 0;
            while (i + 8 <= n && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
            while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
            continue;
        }
        // A three-byte character led by E1-EC, EE or EF (the CJK blocks among them) takes any
        // continuation bytes.
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
            i += 3;
            continue;
        }
        bool cut = false;
        const std::size_t len = utf8_char_at(s, i, cut);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Where a text that is UTF-8 but for a few bytes went bad.
struct Utf8Damage {
    std::size_t offset = 0;  // of the first bad byte, from the start of the file
    std::size_t line = 1;    // the line of that byte
    std::size_t runs = 0;    // runs of bad bytes
    bool cut = false;        // the only bad run is a character cut off at the end of the file
};

// Text in another encoding read as UTF-8 shows a run of bad bytes for every one or two
// characters of several bytes (Chinese prose in GB 18030, Big5, Shift-JIS, EUC-KR and UTF-16:
// at most 1.5 over any 200 bytes), a novel with a few broken bytes thousands.
constexpr std::size_t WIDE_CHARS_PER_BAD_RUN = 20;

// iconv's descriptor from `from` to `to`, opened once a thread (an open loads iconv's modules,
// which a novel of 2,000 chapter files would otherwise do some 20,000 times) and reset to its
// initial state; closed when the thread ends. Nothing when iconv does not know the pair.
iconv_t converter(const char* to, const char* from) {
    struct Open {
        std::map<std::pair<std::string, std::string>, iconv_t> by_names;
        ~Open() {
            for (auto& [names, cd] : by_names) {
                if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
            }
        }
    };
    thread_local Open open;
    auto [at, added] = open.by_names.try_emplace({to, from}, reinterpret_cast<iconv_t>(-1));
    if (added) at->second = iconv_open(to, from);
    if (at->second != reinterpret_cast<iconv_t>(-1)) iconv(at->second, nullptr, nullptr, nullptr, nullptr);
    return at->second;
}

// The character of each of `codes` in the encoding `from`, decoded one code at a time by iconv:
// its code point, or U+FFFF (a noncharacter) where iconv reads no single character.
std::vector<char32_t> decode_codes(const char* from, const std::vector<std::string>& codes) {
    std::vector<char32_t> out(codes.size(), 0xFFFF);
    iconv_t cd = converter("UTF-32LE", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        char32_t cp = 0;
        char* in = const_cast<char*>(codes[k].data());
        std::size_t in_left = codes[k].size();
        char* to = reinterpret_cast<char*>(&cp);
        std::size_t to_left = sizeof cp;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) && in_left == 0 && to_left == 0)
            out[k] = cp;
    }
    return out;
}

// The common characters of Chinese, Japanese and Korean text. `gb_codes`: which two-byte codes
// of GB 18030 (lead byte 0x81-0xFE, trail byte 0x40-0xFE but 0x7F; index (lead - 0x81) * 191 +
// trail - 0x40) are common characters: the symbols and the first-level characters of GB 2312
// (which simplified Chinese prose is almost all made of), the symbols GBK added to them, and,
// among the codes whose trail byte is ASCII, every character of Big5's first level, its 5,401
// frequently used characters (lead bytes 0xA4-0xC6, up to 0xC67E), which traditional prose is
// almost all made of and which GBK holds outside GB 2312 (錢 is 0xE558). UTF-8 read as GB 18030
// never makes a code with an ASCII trail byte; those codes are where GBK text and a Latin-1
// letter beside an ASCII one meet. `code_points`: the same characters of GB 2312 and of Big5 as
// Unicode code points, with the kana and the Hangul syllables. The encoders' own tables (iconv's,
// GB 18030's through its one decoder) tell which character a code is; asked once.
struct CommonChars {
    std::vector<bool> gb_codes;
    std::vector<bool> code_points;  // below U+10000
    // The 2,350 Hangul syllables of KS X 1001 (EUC-KR), which Korean prose is almost all made of;
    // CP949 adds the other 8,822, which double-byte text of another encoding mostly reads as.
    std::vector<bool> ks_hangul;
};

const CommonChars& common_chars() {
    static const CommonChars common = [] {
        CommonChars c;
        std::vector<std::string> big5;
        for (int lead = 0xA4; lead <= 0xC6; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if ((trail > 0x7E && trail < 0xA1) || (lead == 0xC6 && trail > 0x7E)) continue;
                big5.push_back({static_cast<char>(lead), static_cast<char>(trail)});
            }
        }
        std::vector<bool> frequent(0x10000, false);
        for (const char32_t cp : decode_codes("BIG5", big5)) {
            if (cp < 0xFFFF) frequent[cp] = true;
        }
        c.code_points = frequent;
        // The characters Hong Kong's Traditional text adds (Big5-HKSCS's codes from 0x8740 to
        // 0xA0FE: 羣, 衞, 着 …), which GBK also holds: Traditional text saved as GBK reads as itself.
        std::vector<std::string> hk;
        for (int lead = 0x87; lead <= 0xA0; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail > 0x7E && trail < 0xA1) continue;
                hk.push_back({static_cast<char>(lead), static_cast<char>(trail)});
            }
        }
        for (const char32_t cp : decode_codes("BIG5-HKSCS", hk)) {
            if (cp >= 0x3400 && cp < 0xA000) c.code_points[cp] = true;
        }
        // Latin letters with marks: a Latin word's letters (pinyin, a French name) as GBK writes them.
        for (char32_t cp = 0xC0; cp < 0x250; ++cp) c.code_points[cp] = cp != 0xD7 && cp != 0xF7;
        for (char32_t cp = 0x3041; cp < 0x3100; ++cp) c.code_points[cp] = true;
        for (char32_t cp = 0xAC00; cp < 0xD7A4; ++cp) c.code_points[cp] = true;
        std::vector<std::string> ks;
        for (int lead = 0xB0; lead <= 0xC8; ++lead) {
            for (int trail = 0xA1; trail <= 0xFE; ++trail) ks.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        }
        c.ks_hangul.assign(0x10000, false);
        for (const char32_t cp : decode_codes("EUC-KR", ks)) {
            if (cp < 0xFFFF) c.ks_hangul[cp] = true;
        }
        std::vector<std::string> gb;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                gb.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        }
        std::vector<char32_t> chars;
        chars.reserve(gb.size());
        for (const std::string& code : gb)
            chars.push_back(text::gb18030_two_byte(static_cast<unsigned char>(code[0]), static_cast<unsigned char>(code[1])));
        c.gb_codes.assign(gb.size(), false);
        for (std::size_t k = 0; k < gb.size(); ++k) {
            const auto lead = static_cast<unsigned char>(gb[k][0]), trail = static_cast<unsigned char>(gb[k][1]);
            if (trail == 0x7F || chars[k] >= 0xFFFF) continue;
            const bool gb2312 = trail >= 0xA1 && lead >= 0xA1 && lead <= 0xF7;
            const bool common_gb2312 = gb2312 && (lead <= 0xA7 || (lead >= 0xB0 && lead <= 0xD7));
            c.gb_codes[k] = common_gb2312 || lead == 0xA8 || lead == 0xA9 || (trail < 0x80 && frequent[chars[k]]);
            if (common_gb2312) c.code_points[chars[k]] = true;
        }
        return c;
    }();
    return common;
}

// How many of the characters above ASCII that the bytes make when read as GB 18030 are common
// ones (common_chars, and the four-byte codes of GB 18030: a bad byte beside a digit in UTF-8
// hardly ever makes one). UTF-8 read as GB 18030 pairs its bytes into rare characters, of the
// second level and of GBK's extensions, and user-defined codes; so does a Latin-1 letter beside
// an ASCII letter, most of the time.
struct GbReading {
    std::size_t characters = 0;  // above ASCII
    std::size_t common = 0;
};

GbReading gb18030_reading(std::string_view bytes) {
    GbReading reading;
    const std::vector<bool>& common = common_chars().gb_codes;
    std::size_t char_end = 0;  // where the last character above ASCII ends
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        ++reading.characters;
        const bool letter_before = i > char_end && is_ascii_letter(bytes[i - 1]);
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (lead >= 0x81 && lead <= 0xFE && next >= 0x30 && next <= 0x39 && i + 3 < bytes.size()) {
            ++reading.common;
            i += 4;
            char_end = i;
        } else if (lead >= 0x81 && lead <= 0xFE && next >= 0x40 && next <= 0xFE && next != 0x7F) {
            // A Latin-1 letter inside a Latin word reads, with the ASCII letter after it, as one
            // character between two letters: Chinese is not written so, a Latin word is.
            const bool in_latin_word = letter_before && is_ascii_letter(static_cast<char>(next)) &&
                                       i + 2 < bytes.size() && is_ascii_letter(bytes[i + 2]);
            if (!in_latin_word && common[static_cast<std::size_t>(lead - 0x81) * 191 + (next - 0x40)]) ++reading.common;
            i += 2;
            char_end = i;
        } else {
            ++i;  // no GB 18030 character starts here
        }
    }
    return reading;
}

// The line of the byte at `offset`: lines end in LF, CR LF or a lone CR (old Mac files).
std::size_t line_of(std::string_view bytes, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++line;
    }
    return line;
}

// How bytes that are not UTF-8 read as UTF-8: where their runs of bad bytes (bytes that belong
// to no well-formed character; a character cut off at the end is one) are, and the well-formed
// characters of several bytes beside them.
struct Utf8Faults {
    Utf8Damage damage;
    std::size_t wide = 0;        // characters of two to four bytes
    std::size_t long_chars = 0;  // of three or four bytes
    std::size_t long_bytes = 0;  // their bytes
    std::size_t common_long = 0;  // of them common (common_chars)
    bool lone_runs = true;       // every run is one byte long
};

Utf8Faults utf8_faults(std::string_view bytes) {
    Utf8Faults f;
    bool in_run = false;
    std::size_t run_length = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        bool cut = false;
        const std::size_t len = utf8_char_at(bytes, i, cut);
        if (len > 0) {
            if (len > 1) ++f.wide;
            if (len > 2) {
                ++f.long_chars;
                f.long_bytes += len;
                if (len == 3) {
                    const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]),
                               b2 = static_cast<unsigned char>(bytes[i + 2]);
                    const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
                    f.common_long += common_chars().code_points[cp];
                }
            }
            in_run = false;
            i += len;
            continue;
        }
        if (!in_run) {
            if (f.damage.runs++ == 0) f.damage.offset = i;
            run_length = 0;
        }
        if (cut) {
            // What follows is the rest of that character.
            f.damage.cut = f.damage.runs == 1 && !in_run;
            f.lone_runs = false;
            break;
        }
        if (++run_length > 1) f.lone_runs = false;
        in_run = true;
        ++i;
    }
    f.damage.line = line_of(bytes, f.damage.offset);
    return f;
}

// Bytes far more UTF-8 than anything else: at least WIDE_CHARS_PER_BAD_RUN well-formed
// characters of several bytes for every run of bad ones (as utf8_faults counts them). No other
// encoding reads such a file plausibly (GB 18030 decodes almost anything, into other characters).
// The count is given up as soon as the bytes left could not make up for the bad runs met: text in
// another encoding shows that within its first twentieth.
bool far_more_utf8(std::string_view bytes) {
    std::size_t wide = 0, runs = 0;
    bool in_run = false;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            in_run = false;
            ++i;
            continue;
        }
        bool cut = false;
        const std::size_t len = utf8_char_at(bytes, i, cut);
        if (len > 0) {
            ++wide;
            in_run = false;
            i += len;
            continue;
        }
        if (!in_run) {
            ++runs;
            if (WIDE_CHARS_PER_BAD_RUN * runs > wide + (bytes.size() - i) / 2) return false;
        }
        if (cut) break;
        in_run = true;
        ++i;
    }
    return wide >= WIDE_CHARS_PER_BAD_RUN * runs;
}

// A shorter text read as GB 18030 gives mostly rare characters (at most half of them common,
// see gb18030_reading) while, read as UTF-8, either at least half of its bytes above ASCII are
// whole characters of three or four bytes, two at least, and most of these are common ones
// (Chinese, Japanese or Korean text in UTF-8 with a bad byte; GBK bytes that pass for UTF-8 here
// and there make rare ones), or it is ASCII but for a quarter of its bytes at most, each bad
// byte standing alone (a Latin-1 letter). Real GB 18030 and GBK text of common characters,
// simplified or traditional, is never such a text.
bool rare_in_gb18030(std::string_view bytes) {
    const GbReading gb = gb18030_reading(bytes);
    if (2 * gb.common > gb.characters) return false;
    std::size_t high = 0;
    for (const char c : bytes) high += static_cast<unsigned char>(c) >= 0x80;
    const Utf8Faults f = utf8_faults(bytes);
    return (2 * gb.common <= gb.characters && f.long_chars >= 2 && 2 * f.long_bytes >= high &&
            2 * f.common_long > f.long_chars) ||
           (2 * gb.common < gb.characters && f.wide == 0 && f.lone_runs && 4 * high <= bytes.size());
}

bool starts_with_bytes(std::string_view bytes, unsigned char b0, unsigned char b1) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == b0 &&
           static_cast<unsigned char>(bytes[1]) == b1;
}

// ---- which encoding a text is in ------------------------------------------------------------

// The encodings of Chinese, Japanese and Korean text that a file without a byte-order mark may
// be in besides UTF-8 and UTF-16. Each is a family of iconv's decoders, the narrowest first: a
// wider one maps a few codes of its base to other characters (Big5-HKSCS's ～ and ‧, CP932's
// ～ and －), so the first that reads the bytes strictly without a private-use character is used
// (Big5's codes from 0xC6A1 are private-use characters, Big5-HKSCS's are kana and digits), but
// for a text whose codes are the Hong Kong supplement's (supplement_codes_in), read as Big5-HKSCS.
// A Shift-JIS file is read as CP932 first, the superset that Japanese Windows writes (its ～, －,
// ~ and \ are what the writer typed; strict Shift-JIS reads them as 〜, −, ‾ and ¥), as GB 18030
// reads GBK. The user-defined areas of CP950, CP932 and CP949 (where a writer's own characters
// are stored: 0x8140-0xA0FE, 0xC6A1-0xC8FE and 0xFA40-0xFEFE of CP950, 0xF040-0xF9FC of CP932,
// 0xC9A1-0xC9FE and 0xFEA1-0xFEFE of CP949) read as private-use characters, as Windows maps them
// (iconv maps CP932's and GB 18030's itself, not CP950's nor CP949's).
enum class Script { chinese, japanese, korean };

// The private-use character Windows maps a code of CP950's user-defined area to, 0 for others.
char32_t cp950_user_defined(unsigned lead, unsigned trail) {
    int column = -1;  // of the 157 trail bytes a row holds
    if (trail >= 0x40 && trail <= 0x7E) column = static_cast<int>(trail - 0x40);
    if (trail >= 0xA1 && trail <= 0xFE) column = static_cast<int>(trail - 0xA1 + 63);
    if (column < 0) return 0;
    const auto at = [&](char32_t first, unsigned first_lead) {
        return first + static_cast<char32_t>((lead - first_lead) * 157 + static_cast<unsigned>(column));
    };
    if (lead >= 0xFA && lead <= 0xFE) return at(0xE000, 0xFA);
    if (lead >= 0x8E && lead <= 0xA0) return at(0xE311, 0x8E);
    if (lead >= 0x81 && lead <= 0x8D) return at(0xEEB8, 0x81);
    if (lead == 0xC6 && column >= 63) return 0xF6B1 + static_cast<char32_t>(column - 63);
    if (lead == 0xC7 || lead == 0xC8) return 0xF6B1 + 94 + static_cast<char32_t>((lead - 0xC7) * 157 + column);
    return 0;
}

// The same for CP949.
char32_t cp949_user_defined(unsigned lead, unsigned trail) {
    if (trail < 0xA1 || trail > 0xFE) return 0;
    if (lead == 0xC9) return 0xE000 + (trail - 0xA1);
    if (lead == 0xFE) return 0xE05E + (trail - 0xA1);
    return 0;
}

struct Decoder {
    const char* name;  // iconv's
    // True when the decoder reads a user-defined area: its private-use characters are the
    // writer's own, not a sign of another encoding.
    bool user_defined = false;
    // The code of that area iconv refuses as Windows maps it (0 where it is not one).
    char32_t (*windows_user_defined)(unsigned lead, unsigned trail) = nullptr;
    // The name of a supplement of the family's narrowest encoding, as the user is told it: the
    // decoder of a text whose codes are the supplement's (supplement_codes_in), told apart.
    const char* supplement = nullptr;
};

struct Encoding {
    const char* label;              // as the user is told it
    std::vector<Decoder> decoders;  // narrowest first (see above)
    const char* lenient;            // iconv's name of the decoder that tells where damage is
    const char* detector;           // ICU's charset detector's name
    Script script;
};

const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> all = {
        {"GBK/GB 18030", {{"GB18030", true}}, "GB18030", "GB18030", Script::chinese},
        {"Big5", {{"BIG5"}, {"BIG5-HKSCS", false, nullptr, "Big5-HKSCS"}, {"CP950", true, cp950_user_defined}}, "BIG5-HKSCS", "Big5",
         Script::chinese},
        {"Shift-JIS", {{"CP932", true}, {"SHIFT_JIS"}}, "CP932", "Shift_JIS", Script::japanese},
        {"EUC-JP", {{"EUC-JP"}}, "EUC-JP", "EUC-JP", Script::japanese},
        {"EUC-KR", {{"EUC-KR"}, {"CP949", true, cp949_user_defined}}, "CP949", "EUC-KR", Script::korean},
    };
    return all;
}

// Bytes decoded into UTF-8 by iconv, GB 18030 by its one decoder (text::read_gb18030), which reads
// as iconv does. Strictly, decoding stops at the first byte that starts no character; leniently
// such bytes are skipped and counted.
struct Decoding {
    std::string text;
    bool whole = false;           // every byte decoded
    std::size_t bad_offset = 0;   // of the first byte that starts no character
    std::size_t bad_runs = 0;     // runs of such bytes
    bool cut = false;             // the only bad run is a character cut off at the end
    // Characters above ASCII and private-use characters of the text, where the decoder counted them.
    std::optional<std::pair<std::size_t, std::size_t>> counted;
};

// `user_defined`: the codes of a user-defined area iconv refuses, read as Windows maps them.
Decoding iconv_decode(const char* from, std::string_view bytes, bool lenient,
                      char32_t (*user_defined)(unsigned, unsigned) = nullptr) {
    Decoding d;
    if (std::strcmp(from, "GB18030") == 0) {
        // The one decoder of GB 18030, the engine's.
        text::Gb18030Reading r = text::read_gb18030(bytes, lenient);
        d.text = std::move(r.text);
        d.bad_offset = r.first_bad;
        d.bad_runs = r.bad_runs;
        d.cut = r.cut;
        d.whole = r.bad_runs == 0;
        if (d.whole) d.counted = {r.characters, r.private_use};
        return d;
    }
    iconv_t cd = converter("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        d.bad_runs = 1;
        return d;
    }
    d.text.resize(bytes.size() + bytes.size() / 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size(), written = 0, run_end = SIZE_MAX;
    while (in_left > 0) {
        char* out = d.text.data() + written;
        std::size_t out_left = d.text.size() - written;
        const std::size_t r = iconv(cd, &in, &in_left, &out, &out_left);
        written = d.text.size() - out_left;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            d.text.resize(d.text.size() * 2);
            continue;
        }
        const std::size_t at = bytes.size() - in_left;
        if (errno == EILSEQ && user_defined != nullptr && in_left >= 2) {
            if (const char32_t cp = user_defined(static_cast<unsigned char>(in[0]), static_cast<unsigned char>(in[1]))) {
                if (d.text.size() - written < 8) d.text.resize(d.text.size() * 2);
                text::append_utf8_at(d.text, written, cp);
                in += 2;
                in_left -= 2;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
        }
        if (at != run_end) {
            if (d.bad_runs++ == 0) d.bad_offset = at;
        }
        if (errno == EINVAL) {  // a character cut off at the end
            d.cut = d.bad_runs == 1;
            break;
        }
        if (!lenient) break;
        ++in;
        --in_left;
        run_end = at + 1;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    d.text.resize(written);
    d.whole = d.bad_runs == 0;
    return d;
}

// What the characters above ASCII of a decoded text are: common ones (common_chars, the general,
// CJK and full-width punctuation and the box-drawing characters tables are drawn with; of the
// Hangul syllables those of KS X 1001), kana, Hangul syllables, and odd ones (private-use and
// unassigned code points, C1 controls) that no writer types, the private-use ones counted apart;
// Chinese characters (CJK ideographs) are counted too.
struct Letters {
    std::size_t total = 0, common = 0, kana = 0, hangul = 0, han = 0, odd = 0, private_use = 0;
};

bool is_private_use(char32_t cp) { return (cp >= 0xE000 && cp < 0xF900) || cp >= 0xF0000; }

// What each code point is for letters_of, as bits: a common character (common_chars, the general,
// CJK and full-width punctuation, box drawing; of the Hangul syllables those of KS X 1001), a kana
// letter or the long-vowel mark (not the iteration marks ゝ, ゞ, ヽ, ヾ, which other encodings'
// bytes read as in Shift-JIS), a Hangul syllable, a CJK ideograph, a private-use character, or
// another odd one (C1 controls, unassigned code points as ICU tells).
enum CharClass : std::uint8_t { COMMON = 1, KANA = 2, HANGUL = 4, HAN = 8, PRIVATE_USE = 16, ODD = 32 };

std::uint8_t class_of(char32_t cp) {
    if (cp < 0x10000) {
        static const std::vector<std::uint8_t> classes = [] {
            const std::vector<bool>& common = common_chars().code_points;
            const std::vector<bool>& ks_hangul = common_chars().ks_hangul;
            std::vector<std::uint8_t> c(0x10000, 0);
            for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
                std::uint8_t k = 0;
                const bool hangul = cp >= 0xAC00 && cp < 0xD7A4;
                const bool punctuation = (cp >= 0x2010 && cp < 0x2070) || (cp >= 0x3000 && cp < 0x3040) ||
                                         (cp >= 0xFF01 && cp < 0xFF61) || (cp >= 0x2500 && cp < 0x2580);
                if (punctuation || (hangul ? ks_hangul[cp] : common[cp])) k |= COMMON;
                if ((cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA) || cp == 0x30FC) k |= KANA;
                if (hangul) k |= HANGUL;
                if ((cp >= 0x3400 && cp < 0xA000) || (cp >= 0xF900 && cp < 0xFB00)) k |= HAN;
                if (is_private_use(cp)) {
                    k |= PRIVATE_USE;
                } else if (cp < 0xA0 || u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED) {
                    k |= ODD;
                }
                c[cp] = k;
            }
            return c;
        }();
        return classes[cp];
    }
    if (is_private_use(cp)) return PRIVATE_USE;
    return u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED ? ODD : 0;
}

Letters letters_of(std::string_view utf8) {
    Letters l;
    std::size_t counts[6] = {};
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // iconv writes well-formed UTF-8.
        const std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len && i + k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += len;
        ++l.total;
        const std::uint8_t c = class_of(cp);
        for (int bit = 0; bit < 6; ++bit) counts[bit] += (c >> bit) & 1u;
    }
    l.common = counts[0];
    l.kana = counts[1];
    l.hangul = counts[2];
    l.han = counts[3];
    l.private_use = counts[4];
    l.odd = counts[4] + counts[5];
    return l;
}

// True when a reading is text of its script: no odd character, at least 80 % common ones, and for
// Japanese at least a tenth kana, for Korean at least 80 % Hangul and at most 5 % Chinese characters
// (the prose of each is so written; Chinese GB 2312 text read as EUC-KR is Hangul and hanja mixed).
bool reads_as(const Letters& l, Script script, std::size_t odd_allowed = 0) {
    if (l.total == 0 || l.odd > odd_allowed || l.common * 5 < l.total * 4) return false;
    switch (script) {
        case Script::chinese: return true;
        case Script::japanese: return l.kana * 10 >= l.total;
        case Script::korean: return l.hangul * 5 >= l.total * 4 && l.han * 20 <= l.total;
    }
    return false;
}

// One encoding's reading of the bytes: the first decoder of its family that reads them strictly
// without an odd character, else the first that reads them strictly with no odd character but
// those of its user-defined area, else the first that reads them strictly.
struct Reading {
    const Encoding* encoding = nullptr;
    const Decoder* decoder = nullptr;
    std::optional<std::string> text;
    Letters letters;
    std::optional<std::pair<std::size_t, std::size_t>> counted;  // as Decoding's
};

// The letters of a reading as the writer wrote them: the characters of the decoder's user-defined
// area left out (they are the writer's own, which no font shows).
Letters shown(const Reading& r) {
    Letters l = r.letters;
    if (r.decoder != nullptr && r.decoder->user_defined) {
        l.total -= l.private_use;
        l.odd -= l.private_use;
        l.private_use = 0;
    }
    return l;
}

// The characters of the user-defined area a reading holds: the private-use characters of a
// decoder that reads one.
std::size_t user_defined_of(const Reading& r) {
    return r.decoder != nullptr && r.decoder->user_defined ? r.letters.private_use : 0;
}

// True when a reading may be taken: at most a trace (one in a hundred) of odd characters, or none
// but a few characters of its user-defined area (fewer than one in twenty: a writer's own
// characters, where another encoding's text read so is a third of them) while the rest is text of
// its script. Never a reading that is more than a trace of characters the writer did not write.
bool clean(const Reading& r) {
    if (!r.text) return false;
    const Letters& l = r.letters;
    if (l.odd * 100 <= l.total) return true;
    const Letters s = shown(r);
    return user_defined_of(r) > 0 && user_defined_of(r) * 20 < l.total && s.odd == 0 &&
           (s.total == 0 || reads_as(s, r.encoding->script));
}

// True when UTF-8 text holds a character of the private-use area U+E000-U+F8FF (EE 80 80 to
// EF A3 BF).
bool holds_private_use(std::string_view utf8) {
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b == 0xEE || (b == 0xEF && static_cast<unsigned char>(utf8[i + 1]) < 0xA4)) return true;
    }
    return false;
}

// True when the narrowest decoder's reading `utf8` of a text holds a character at a code that the
// supplement `wider` of its family reads as another, common one (Big5 and CP950 read A241 as ∕,
// A242 as ﹨ and A1C2 as ¯ where Big5-HKSCS reads ／, ＼ and ‾): codes a text saved in the
// supplement writes for common characters, where one saved in the narrowest has its own codes
// (／ is A1FE in Big5). The encoders' own tables tell which codes those are; asked once.
bool supplement_codes_in(std::string_view utf8, const char* narrowest, const char* wider) {
    static const std::vector<std::string> marks = [&] {
        std::vector<std::string> codes;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        }
        const std::vector<char32_t> narrow = decode_codes(narrowest, codes), wide = decode_codes(wider, codes);
        std::vector<std::string> found;
        for (std::size_t k = 0; k < codes.size(); ++k) {
            if (narrow[k] >= 0xFFFF || wide[k] >= 0xFFFF || narrow[k] == wide[k]) continue;
            // A private-use reading is odd: the narrowest decoder's reading is not kept then.
            if ((class_of(wide[k]) & COMMON) != 0 && (class_of(narrow[k]) & (COMMON | PRIVATE_USE | ODD)) == 0)
                found.push_back(text::from_cp(narrow[k]));
        }
        return found;
    }();
    return std::any_of(marks.begin(), marks.end(), [&](const std::string& m) { return utf8.find(m) != std::string_view::npos; });
}

// `judge`: with the letters of the reading (else only its text, for bytes already judged: the
// first decoder that reads them without a private-use character, else the last that reads them).
// A text whose codes are a supplement's (supplement_codes_in) is read with the supplement's decoder
// where that reads it strictly without an odd character.
Reading read_in(const Encoding& e, std::string_view bytes, bool judge = true) {
    Reading reading{&e, nullptr, std::nullopt, {}, {}};
    int rank = 3;  // of the reading kept: 0 no odd character, 1 none but user-defined ones, 2 others
    for (std::size_t k = 0; k < e.decoders.size(); ++k) {
        const Decoder& decoder = e.decoders[k];
        Decoding d = iconv_decode(decoder.name, bytes, false, decoder.windows_user_defined);
        if (!d.whole) continue;
        const bool last = k + 1 == e.decoders.size();
        Reading r{&e, &decoder, std::move(d.text), {}, d.counted};
        int mine = 0;
        if (judge) {
            r.letters = letters_of(*r.text);
            mine = r.letters.odd == 0 ? 0 : shown(r).odd == 0 ? 1 : 2;
        } else if (!last && holds_private_use(*r.text)) {
            mine = 2;
        }
        if (mine < rank) {
            reading = std::move(r);
            rank = mine;
        }
        if (rank == 0) break;
    }
    if (reading.decoder == &e.decoders.front() && rank == 0) {
        for (const Decoder& wider : e.decoders) {
            if (wider.supplement == nullptr || !supplement_codes_in(*reading.text, e.decoders.front().name, wider.name))
                continue;
            Decoding d = iconv_decode(wider.name, bytes, false);
            if (!d.whole) continue;
            const Letters l = letters_of(d.text);
            if (l.odd == 0) reading = {&e, &wider, std::move(d.text), judge ? l : Letters{}, d.counted};
            break;
        }
    }
    return reading;
}

// How many characters above ASCII a text needs before the detector judges it: a short one it takes
// for whatever encoding's frequent characters it holds a few of.
constexpr std::size_t DETECTOR_CHARS = 50;

// ICU's charset detector, opened once a thread (opening one builds all its recognisers).
UCharsetDetector* icu_detector() {
    struct Open {
        UCharsetDetector* detector = nullptr;
        ~Open() {
            if (detector != nullptr) ucsdet_close(detector);
        }
    };
    thread_local Open open;
    if (open.detector == nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        open.detector = ucsdet_open(&status);
        if (U_FAILURE(status)) {
            if (open.detector != nullptr) ucsdet_close(open.detector);
            open.detector = nullptr;
            return nullptr;
        }
        // Only the recognisers of the encodings asked about: the others (the single-byte ones
        // above all) take most of its time, and each recogniser's confidence is its own.
        UEnumeration* names = ucsdet_getAllDetectableCharsets(open.detector, &status);
        std::vector<std::string> others;
        while (U_SUCCESS(status)) {
            const char* name = uenum_next(names, nullptr, &status);
            if (name == nullptr) break;
            const bool asked = std::any_of(encodings().begin(), encodings().end(),
                                           [&](const Encoding& e) { return std::strcmp(e.detector, name) == 0; });
            if (!asked) others.emplace_back(name);
        }
        if (names != nullptr) uenum_close(names);
        for (const std::string& name : others) {
            UErrorCode ignored = U_ZERO_ERROR;
            ucsdet_setDetectableCharset(open.detector, name.c_str(), false, &ignored);
        }
    }
    return open.detector;
}

// ICU's charset detector's confidence (0-100) in each encoding, on a text long enough to judge.
std::vector<int> detector_confidence(std::string_view bytes) {
    std::vector<int> confidence(encodings().size(), 0);
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = icu_detector();
    if (detector == nullptr) return confidence;
    ucsdet_setText(detector, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector, &count, &status);
    for (int32_t m = 0; U_SUCCESS(status) && m < count; ++m) {
        const char* name = ucsdet_getName(matches[m], &status);
        const int32_t value = ucsdet_getConfidence(matches[m], &status);
        for (std::size_t k = 0; U_SUCCESS(status) && k < encodings().size(); ++k) {
            if (std::strcmp(name, encodings()[k].detector) == 0) confidence[k] = std::max(confidence[k], value);
        }
    }
    ucsdet_setText(detector, "", 0, &status);  // holds no pointer into bytes that are gone
    return confidence;
}

// The encoding Mozilla's universal detector (libuchardet) names for the bytes, as an index of
// encodings(); nothing when it names none of them. One detector a thread, reset before each text.
std::optional<std::size_t> universal_detector_names(std::string_view bytes) {
    struct Open {
        uchardet_t detector = uchardet_new();
        ~Open() {
            if (detector != nullptr) uchardet_delete(detector);
        }
    };
    thread_local Open open;
    if (open.detector == nullptr) return std::nullopt;
    uchardet_reset(open.detector);
    if (uchardet_handle_data(open.detector, bytes.data(), bytes.size()) != 0) return std::nullopt;
    uchardet_data_end(open.detector);
    const std::string name = uchardet_get_charset(open.detector);
    static const std::pair<const char*, std::size_t> families[] = {
        {"GB18030", 0}, {"GB2312", 0}, {"GBK", 0}, {"BIG5", 1}, {"SHIFT_JIS", 2},
        {"EUC-JP", 3},  {"EUC-KR", 4}, {"UHC", 4}, {"CP949", 4}};
    for (const auto& [label, index] : families) {
        if (name == label) return index;
    }
    return std::nullopt;
}

// The bytes the evidence is taken from: the start of a long text, up to 64 KB, so that a large
// novel is judged quickly; its whole is then decoded strictly. The start ends after a byte below
// 0x30 (a line end, a space, a comma), which no encoding here uses inside a character.
constexpr std::size_t SAMPLE_BYTES = 64 << 10;

std::string_view sample_of(std::string_view bytes) {
    if (bytes.size() <= SAMPLE_BYTES) return bytes;
    for (std::size_t end = SAMPLE_BYTES; end > SAMPLE_BYTES / 2; --end) {
        if (static_cast<unsigned char>(bytes[end - 1]) < 0x30) return bytes.substr(0, end);
    }
    return bytes;
}

// Which encoding the bytes are in, judged by evidence. A candidate is a reading that is clean
// (never one that is more than a trace of characters the writer did not write) and, but for
// GBK/GB 18030, which reads nearly any double-byte text, text of its script (reads_as; the
// characters of its user-defined area left out). On a text of at least DETECTOR_CHARS characters
// above ASCII, ICU's detector where it is sure (at least 50 and 10 more than the next candidate)
// picks among the candidates, then Mozilla's universal detector (libuchardet), which also names a
// clean reading that is not mostly common characters (Traditional poetry in Big5). Else a reading
// beats GB 18030's when GB 18030's is not clean, holds odd characters (5 % or more) or at least 20 %
// fewer common ones. No choice when several readings remain (`possible` names them), none is
// clean (`closest` names the readings that decode, the fewest odd characters first), or GB 18030's
// would be taken for a text another encoding reads but for a few bad bytes.
// The private-use characters of decoded text (U+E000-U+F8FF, planes 15 and 16): how many, among
// how many characters above ASCII, and the line of the first.
struct PrivateUse {
    std::size_t count = 0, characters = 0, line = 0;
};

struct Choice {
    const Encoding* encoding = nullptr;
    const Decoder* decoder = nullptr;
    std::optional<std::string> text;  // of the bytes judged
    std::size_t characters = 0;       // above ASCII, in that text
    std::vector<const Encoding*> possible;
    std::vector<const Encoding*> closest;
    std::optional<PrivateUse> private_use;  // of the text, where it was counted
};

Choice chosen(Reading& r) { return {r.encoding, r.decoder, std::move(r.text), r.letters.total, {}, {}, {}}; }

// True when a lenient reading in `e` (bad bytes skipped) is text of its script but for its bad
// bytes: an odd character allowed for every 50, which a bad byte can make of the next one; at
// least half of them common ones, as real prose and poetry are; at most one bad run for every 50
// characters above ASCII.
bool damaged_text_of(const Encoding& e, const Decoding& d) {
    Letters l = letters_of(d.text);
    if (l.total < 50 * d.bad_runs || l.common * 2 < l.total) return false;
    l.common = l.total;  // the share of common characters is judged above
    return reads_as(l, e.script, l.total / 50);
}

Choice choose_encoding(std::string_view bytes) {
    const std::string_view sample = sample_of(bytes);
    std::size_t high = 0;
    for (const char c : sample) high += static_cast<unsigned char>(c) >= 0x80;
    // A text long enough for the universal detector: the reading it names, when that reading is
    // text of its script, is taken without the others (a novel of 2,000 chapter files is judged
    // in the time one reading takes).
    std::optional<std::size_t> named;
    if (high >= 2 * DETECTOR_CHARS) {
        named = universal_detector_names(sample);
        if (named) {
            Reading r = read_in(encodings()[*named], bytes);
            if (clean(r) && shown(r).total >= DETECTOR_CHARS && reads_as(shown(r), r.encoding->script)) return chosen(r);
        }
    }
    std::vector<Reading> readings;
    for (const Encoding& e : encodings()) readings.push_back(read_in(e, bytes));
    Reading& gb = readings.front();
    const bool gb_clean = clean(gb);
    std::vector<Reading*> plausible;
    for (std::size_t k = 1; k < readings.size(); ++k) {
        Reading& r = readings[k];
        if (clean(r) && reads_as(shown(r), r.encoding->script)) plausible.push_back(&r);
    }
    std::vector<Reading*> candidates;
    if (gb_clean) candidates.push_back(&gb);
    for (Reading* r : plausible) candidates.push_back(r);
    const auto index = [](const Reading* r) { return static_cast<std::size_t>(r->encoding - encodings().data()); };
    // GB 18030 decodes nearly any double-byte text: it is not the reading of a text that another
    // encoding plainly reads but for a few bad bytes, its lenient reading text of its script
    // (damaged_text_of) that beats GB 18030's as a clean one would, or that the universal detector
    // names. Such a text is told as damaged in that encoding, by place.
    const auto share = [](const Letters& l) { return static_cast<double>(l.common) / std::max<std::size_t>(l.total, 1); };
    auto beats_gb = [&](const Reading* r) {
        return !gb_clean || gb.letters.odd * 20 >= gb.letters.total || share(gb.letters) + 0.2 <= share(shown(*r));
    };
    auto damaged_in_another = [&] {
        for (std::size_t k = 1; k < readings.size(); ++k) {
            Reading& r = readings[k];
            if (r.text) continue;
            Decoding d = iconv_decode(r.encoding->lenient, bytes, true);
            if (d.whole || !damaged_text_of(*r.encoding, d)) continue;
            if (!named && high >= DETECTOR_CHARS) named = universal_detector_names(sample);
            Reading lenient{r.encoding, nullptr, std::move(d.text), {}, {}};
            lenient.letters = letters_of(*lenient.text);
            if ((named && *named == k) || beats_gb(&lenient)) return true;
        }
        return false;
    };
    std::optional<bool> damaged;
    auto damaged_elsewhere = [&] {
        if (!damaged) damaged = damaged_in_another();
        return *damaged;
    };
    std::size_t most = 0;  // characters above ASCII of the longest reading
    for (const Reading& r : readings) most = std::max(most, r.letters.total);
    if (most >= DETECTOR_CHARS) {
        // ICU's detector picks among two candidates or more.
        if (candidates.size() > 1) {
            const std::vector<int> confidence = detector_confidence(sample);
            auto sure_of = [&](const Reading* r) {
                const int mine = confidence[index(r)];
                if (mine < 50 || r->letters.total < DETECTOR_CHARS) return false;
                for (const Reading* other : candidates) {
                    if (other != r && confidence[index(other)] + 10 > mine) return false;
                }
                return true;
            };
            for (Reading* r : candidates) {
                if (!sure_of(r)) continue;
                if (r == &gb && damaged_elsewhere()) return {};
                return chosen(*r);
            }
        }
        if (!named && high < 2 * DETECTOR_CHARS) named = universal_detector_names(sample);
        if (named) {
            Reading& r = readings[*named];
            if (clean(r) && shown(r).total >= DETECTOR_CHARS) return chosen(r);
        }
    }
    std::vector<Reading*> better;
    for (Reading* r : plausible) {
        if (beats_gb(r)) better.push_back(r);
    }
    if (better.size() == 1) return chosen(*better.front());
    Choice undecided;
    if (better.empty()) {
        if (gb_clean && !damaged_elsewhere()) return chosen(gb);
        if (gb_clean) return undecided;
        std::vector<Reading*> decoded;
        for (Reading& r : readings) {
            if (r.text) decoded.push_back(&r);
        }
        std::stable_sort(decoded.begin(), decoded.end(), [](const Reading* a, const Reading* b) {
            return a->letters.odd * std::max<std::size_t>(b->letters.total, 1) <
                   b->letters.odd * std::max<std::size_t>(a->letters.total, 1);
        });
        for (std::size_t k = 0; k < decoded.size() && k < 2; ++k) undecided.closest.push_back(decoded[k]->encoding);
        return undecided;
    }
    for (const Reading* r : better) undecided.possible.push_back(r->encoding);
    return undecided;
}


// A run of zero bytes inside UTF-8 text (a block a disk or a download left unwritten; a lone NUL
// is a character like any other): where the first such run starts, and how long it is.
std::optional<Refusal> zeros_inside_utf8(std::string_view bytes) {
    for (std::size_t at = bytes.find('\0'); at != std::string_view::npos; at = bytes.find('\0', at)) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] == '\0') ++end;
        if (end - at >= 2) {
            Refusal r;
            r.kind = Refusal::Kind::zero_byte;
            r.encoding = "UTF-8";
            r.offset = at;
            r.line = line_of(bytes, at);
            r.zeros = end - at;
            return r;
        }
        at = end;
    }
    return std::nullopt;
}

Refusal utf8_refusal(std::string_view bytes) {
    const Utf8Damage damage = utf8_faults(bytes).damage;
    Refusal r;
    r.kind = damage.cut ? Refusal::Kind::cut : Refusal::Kind::damaged;
    r.encoding = "UTF-8";
    r.line = damage.line;
    r.offset = damage.offset;
    r.runs = damage.runs;
    return r;
}

// UTF-16 after a byte-order mark of `bom` bytes: the text, or where it is cut off or damaged (a
// lone surrogate, U+0000).
TextReading read_utf16(std::string_view bytes, std::size_t bom, bool little) {
    std::string_view units = bytes.substr(bom);
    std::size_t zeros = 0;
    // Zero bytes after the last unit: an odd one first, then whole zero units.
    if (units.size() % 2 != 0 && !units.empty() && units.back() == '\0') {
        units.remove_suffix(1);
        zeros = 1;
    }
    while (units.size() >= 2 && units[units.size() - 1] == '\0' && units[units.size() - 2] == '\0') {
        units.remove_suffix(2);
        zeros += 2;
    }
    TextReading reading;
    reading.dropped_zeros = zeros;
    if (units.size() % 2 == 0) reading.text = decode_utf16(units, little);
    if (reading.text) return reading;
    // The first unit that no character starts with, and the line it is on.
    std::size_t k = 0, line = 1;
    auto unit = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(units[i]), b1 = static_cast<unsigned char>(units[i + 1]);
        return static_cast<char16_t>(little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
    };
    for (; k + 1 < units.size(); k += 2) {
        const char16_t u = unit(k);
        if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) break;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 3 >= units.size()) break;
            const char16_t v = unit(k + 2);
            if (v < 0xDC00 || v > 0xDFFF) break;
            k += 2;
            continue;
        }
        line += u == u'\n' || (u == u'\r' && (k + 3 >= units.size() || unit(k + 2) != u'\n'));
    }
    reading.refusal.kind = k + 1 >= units.size() ? Refusal::Kind::cut : Refusal::Kind::damaged;
    reading.refusal.encoding = "UTF-16";
    reading.refusal.line = line;
    reading.refusal.offset = bom + k;
    return reading;
}

PrivateUse private_use_in(std::string_view utf8) {
    PrivateUse p;
    std::size_t first = std::string_view::npos;
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0xC0) continue;  // ASCII or a continuation byte
        ++p.characters;
        const auto next = i + 1 < n ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (b == 0xEE || (b == 0xEF && next < 0xA4) || (b == 0xF3 && next >= 0xB0) || b == 0xF4) {
            if (p.count++ == 0) first = i;
        }
    }
    if (p.count > 0) p.line = line_of(utf8, first);
    return p;
}

// The reading of a file by the encoding the evidence names: judged by its start, then decoded
// whole. Where the start decides nothing (no clean reading, or too few characters above ASCII to
// judge: a Big5 novel after a long English preface), where the whole does not decode so, or where
// the whole holds more than a trace of private-use characters, the evidence is the whole text.
Choice choose_for_file(std::string_view sample, std::string_view core) {
    Choice choice = choose_encoding(sample);
    if (sample.size() == core.size()) return choice;
    if (!choice.encoding || choice.characters < DETECTOR_CHARS) return choose_encoding(core);
    Reading all = read_in(*choice.encoding, core, false);
    if (!all.text) return choose_encoding(core);
    // The decoder of GB 18030 counts them as it goes: a large novel is not read twice.
    PrivateUse p;
    if (all.counted) {
        p.characters = all.counted->first;
        p.count = all.counted->second;
        if (p.count > 0) p = private_use_in(*all.text);
    } else {
        p = private_use_in(*all.text);
    }
    if (p.count * 100 > p.characters) return choose_encoding(core);
    choice.text = std::move(all.text);
    choice.decoder = all.decoder;
    choice.characters = p.characters;
    choice.private_use = p;
    return choice;
}

// The reading of a short file in the encoding its neighbours of one import are in (`label`):
// taken when it decodes strictly with no odd character but those of its user-defined area.
Choice read_as_neighbours(std::string_view core, std::string_view label) {
    for (const Encoding& e : encodings()) {
        if (label != e.label) continue;
        Reading r = read_in(e, core);
        if (r.text && shown(r).odd == 0) return chosen(r);
    }
    return {};
}

// The reading of a file in the encoding the files before it in one import were found in
// (`label`), taken without asking the detectors when it is the evidence's choice by the order of
// the readings alone: text of its script with enough characters to judge and, for another encoding
// than GB 18030, better than GB 18030's reading (choose_encoding's rule); GB 18030's when it is
// neither kana-rich (EUC-JP reads so) nor made of the rows where EUC-KR keeps its Hangul only.
Choice read_as_usual(std::string_view core, std::string_view label) {
    const auto family = std::find_if(encodings().begin(), encodings().end(),
                                     [&](const Encoding& e) { return label == e.label; });
    if (family == encodings().end()) return {};
    Reading r = read_in(*family, core);
    const Letters l = shown(r);
    if (!clean(r) || l.total < DETECTOR_CHARS || !reads_as(l, family->script)) return {};
    const auto share = [](const Letters& x) { return static_cast<double>(x.common) / std::max<std::size_t>(x.total, 1); };
    if (family != encodings().begin()) {
        // GB 18030's reading is one in twenty private-use characters or more (its user-defined
        // codes, where Big5 keeps its punctuation): told by the bytes, without decoding them.
        std::size_t characters = 0, user_defined = 0;
        for (std::size_t i = 0; i + 1 < core.size();) {
            const auto lead = static_cast<unsigned char>(core[i]), trail = static_cast<unsigned char>(core[i + 1]);
            if (lead < 0x81 || lead == 0xFF) {
                ++i;
                continue;
            }
            ++characters;
            if (trail >= 0x30 && trail <= 0x39) {
                i += 4;
                continue;
            }
            user_defined += (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0) ||
                            (((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8) && trail >= 0xA1);
            i += 2;
        }
        if (user_defined * 20 >= characters) return chosen(r);
        const Reading gb = read_in(encodings().front(), core);
        if (clean(gb) && gb.letters.odd * 20 < gb.letters.total && share(gb.letters) + 0.2 > share(l)) return {};
        return chosen(r);
    }
    if (l.kana * 10 >= l.total) return {};
    std::size_t leads = 0, hangul_rows = 0;
    for (std::size_t i = 0; i + 1 < core.size();) {
        const auto b = static_cast<unsigned char>(core[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        ++leads;
        hangul_rows += b >= 0xB0 && b <= 0xC8;
        i += 2;
    }
    if (hangul_rows * 20 >= leads * 19) return {};
    return chosen(r);
}

// True when a text in `e` begins in the middle of a character (a piece cut from a longer one): its
// first characters, up to the first byte below 0x30 (which no character of these encodings
// holds), read strictly from the second byte on as common characters and nothing else above
// ASCII, where from the first byte they do not read, or read a character no writer types.
// `reading`: the text the bytes read as from the first byte, where it is known.
bool starts_inside_a_character(const Encoding& e, std::string_view bytes, std::optional<std::string_view> reading = {}) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) < 0x80) return false;
    std::size_t end = 1;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x30) ++end;
    if (reading) {
        std::size_t first_end = 0;
        while (first_end < reading->size() && static_cast<unsigned char>((*reading)[first_end]) >= 0x30) ++first_end;
        if (letters_of(reading->substr(0, first_end)).odd == 0) return false;
    } else {
        const Reading from_first = read_in(e, bytes.substr(0, end));
        if (from_first.text && from_first.letters.odd == 0) return false;
    }
    const Reading from_second = read_in(e, bytes.substr(1, end - 1));
    const Letters& l = from_second.letters;
    return from_second.text && l.total > 0 && l.common == l.total && l.odd == 0;
}

// A text that begins in the middle of a character and reads from its second byte on: in the
// encoding `chosen` it was read in (as `reading`), or else in the first encoding that reads it so
// as text of its script.
std::optional<Refusal> cut_at_start(std::string_view bytes, const Encoding* chosen = nullptr,
                                    std::optional<std::string_view> reading = {}) {
    for (const Encoding& e : encodings()) {
        if (chosen != nullptr && &e != chosen) continue;
        if (!starts_inside_a_character(e, bytes, reading)) continue;
        if (chosen == nullptr) {
            const Reading rest = read_in(e, bytes.substr(1));
            if (!clean(rest) || !reads_as(shown(rest), e.script)) continue;
        }
        Refusal r;
        r.kind = Refusal::Kind::cut_at_start;
        r.encoding = e.label;
        return r;
    }
    return std::nullopt;
}

// Where a text that is plainly in one encoding but for a few bytes went bad: the encoding whose
// lenient reading of the bytes is text of its script (an odd character allowed for every 50, which
// a bad byte can make of the next one; at least half of them common ones, as real prose and poetry
// are) with at most one bad run for every 50 characters above ASCII; the encoding Mozilla's
// universal detector names where it is one of them (EUC-KR and EUC-JP text also reads as GB 2312's
// common characters), else the fewest bad runs first. A long text is first judged by its start:
// only the encodings that read that so are tried on the whole.
std::optional<Refusal> damage_in_legacy_encoding(std::string_view bytes) {
    const std::optional<std::size_t> named = universal_detector_names(sample_of(bytes));
    const std::string_view sample = sample_of(bytes);
    std::optional<Refusal> best;
    std::size_t best_runs = SIZE_MAX;
    for (const Encoding& e : encodings()) {
        if (sample.size() < bytes.size() && !damaged_text_of(e, iconv_decode(e.lenient, sample, true))) continue;
        const Decoding d = iconv_decode(e.lenient, bytes, true);
        const bool is_named = named && &e == &encodings()[*named];
        if (d.whole || (d.bad_runs >= best_runs && !is_named) || !damaged_text_of(e, d)) continue;
        Refusal r;
        r.encoding = e.label;
        r.offset = d.bad_offset;
        r.line = line_of(bytes, d.bad_offset);
        r.runs = d.bad_runs;
        r.kind = d.cut ? Refusal::Kind::cut : Refusal::Kind::damaged;
        // A file that begins in the middle of a character (a piece of a longer one) reads well
        // from its second byte on.
        if (!d.cut && d.bad_runs == 1 && r.line == 1 && bytes.size() > 1 &&
            iconv_decode(e.lenient, bytes.substr(1), false).whole)
            r.kind = Refusal::Kind::cut_at_start;
        best = r;
        best_runs = d.bad_runs;
        if (is_named) break;
    }
    return best;
}

}  // namespace

// The one reading of a text file (see encoding.h).
TextReading read_text(std::string bytes, std::string_view hint, std::string_view usual) {
    if (text::starts_with(bytes, "\xEF\xBB\xBF")) {
        TextReading reading;
        const std::size_t end = bytes.find_last_not_of('\0');
        reading.dropped_zeros = bytes.size() - (end == std::string::npos ? 0 : end + 1);
        bytes.resize(bytes.size() - reading.dropped_zeros);
        const std::string_view rest = std::string_view(bytes).substr(3);
        if (is_utf8(rest)) {
            if (std::optional<Refusal> zeros = zeros_inside_utf8(bytes)) {
                reading.refusal = *zeros;
                return reading;
            }
            bytes.erase(0, 3);
            reading.text = std::move(bytes);
            return reading;
        }
        reading.refusal = utf8_refusal(bytes);
        return reading;
    }
    if (starts_with_bytes(bytes, 0xFF, 0xFE)) return read_utf16(bytes, 2, true);
    if (starts_with_bytes(bytes, 0xFE, 0xFF)) return read_utf16(bytes, 2, false);
    const std::size_t end = bytes.find_last_not_of('\0');
    const std::size_t zeros = bytes.size() - (end == std::string::npos ? 0 : end + 1);
    // UTF-16 little-endian keeps the zero byte of its last unit.
    std::string_view whole = bytes;
    const std::string_view units = whole.substr(0, (bytes.size() - zeros + 1) / 2 * 2);
    const std::string_view core = whole.substr(0, bytes.size() - zeros);
    auto done = [&](std::optional<std::string> text, std::size_t dropped) {
        TextReading reading;
        reading.text = std::move(text);
        reading.dropped_zeros = dropped;
        return reading;
    };
    // A NUL is a character like any other, unless the zero bytes are those of UTF-16 text.
    const bool nul = std::memchr(core.data(), 0, core.size()) != nullptr;
    if (std::memchr(units.data(), 0, units.size()) != nullptr && looks_like_utf16(units))
        return done(decode_utf16(units, true), bytes.size() - units.size());
    // UTF-16 big-endian by its zero bytes (a text of ASCII and CJK in UTF-16BE without a mark).
    // Its zero bytes come first in a unit, but for a character U+xx00 (言 is 8A 00): one that ends
    // the text looks like a zero byte after its end, and is taken for the last byte of the text
    // unless GB 18030 reads the bytes before it as common characters (a text followed by zero
    // bytes).
    const auto be_by_last_unit = [&] {
        const GbReading gb = gb18030_reading(core);
        return 2 * gb.common <= gb.characters;
    };
    if (std::memchr(units.data(), 0, units.size()) != nullptr && looks_like_utf16(units, false) &&
        (units.size() == core.size() || be_by_last_unit()))
        return done(decode_utf16(units, false), bytes.size() - units.size());
    // UTF-16 little-endian cut off inside its last unit.
    if (units.size() % 2 != 0 && units.size() > 2 && std::memchr(units.data(), 0, units.size()) != nullptr &&
        looks_like_utf16(units.substr(0, units.size() - 1)))
        return read_utf16(units, 0, true);
    TextReading refused;
    if (is_utf8(core)) {
        if (std::optional<Refusal> zeros_inside = zeros_inside_utf8(core)) {
            refused.refusal = *zeros_inside;
            return refused;
        }
        bytes.resize(core.size());
        return done(std::move(bytes), zeros);
    }
    if (far_more_utf8(core)) {
        refused.refusal = utf8_refusal(core);
        return refused;
    }
    // A long text is judged by its first lines.
    const std::string_view sample = sample_of(core);
    // A text that reads as its neighbours do, as text of its script, is no damaged UTF-8.
    Choice choice;
    if (!nul && !usual.empty() && sample.size() == core.size()) choice = read_as_usual(core, usual);
    const bool rare = !choice.text && rare_in_gb18030(sample);
    std::vector<std::string> closest;
    if (!nul && !rare) {
        if (!choice.text && !hint.empty()) choice = read_as_neighbours(core, hint);
        if (!choice.text) choice = choose_for_file(sample, core);
        if (choice.text) {
            if (std::optional<Refusal> cut = cut_at_start(core, choice.encoding, *choice.text)) {
                refused.refusal = *cut;
                return refused;
            }
            TextReading reading = done(std::move(choice.text), zeros);
            reading.encoding = choice.encoding->label;
            if (choice.decoder->supplement != nullptr) reading.supplement = choice.decoder->supplement;
            reading.characters = choice.characters;
            if (choice.decoder->user_defined) {
                const PrivateUse p = choice.private_use ? *choice.private_use : private_use_in(*reading.text);
                reading.user_defined = p.count;
                reading.user_defined_line = p.line;
            }
            return reading;
        }
        if (!choice.possible.empty()) {
            refused.refusal.kind = Refusal::Kind::undecided;
            for (const Encoding* e : choice.possible) refused.refusal.possible.push_back(e->label);
            return refused;
        }
        for (const Encoding* e : choice.closest) closest.push_back(e->label);
    }
    // Without a byte-order mark nearly any even run of bytes decodes as UTF-16: only text
    // that reads as text is taken for it.
    if (looks_like_utf16(units)) return done(decode_utf16(units, true), bytes.size() - units.size());
    if (rare) {
        refused.refusal = utf8_refusal(core);
        return refused;
    }
    if (!nul) {
        if (std::optional<Refusal> damage = damage_in_legacy_encoding(core)) {
            refused.refusal = *damage;
            return refused;
        }
    } else {
        // A zero byte inside a text that one encoding reads (without it) is where the text is damaged.
        std::string spaced(sample);
        std::replace(spaced.begin(), spaced.end(), '\0', ' ');
        const Choice c = choose_encoding(spaced);
        if (c.encoding) {
            const std::size_t at = static_cast<std::size_t>(
                static_cast<const char*>(std::memchr(core.data(), 0, core.size())) - core.data());
            refused.refusal.kind = Refusal::Kind::zero_byte;
            refused.refusal.encoding = c.encoding->label;
            refused.refusal.offset = at;
            refused.refusal.line = line_of(core, at);
            while (at + refused.refusal.zeros < core.size() && core[at + refused.refusal.zeros] == '\0')
                ++refused.refusal.zeros;
            return refused;
        }
    }
    if (std::optional<Refusal> cut = cut_at_start(core)) {
        refused.refusal = *cut;
        return refused;
    }
    if (!closest.empty()) {
        refused.refusal.kind = Refusal::Kind::garbled;
        refused.refusal.possible = std::move(closest);
    }
    return refused;
}

std::string refusal_message(const fs::path& path, const Refusal& r) {
    const std::string name = display_name(path);
    const std::string advice = "请在编辑器里把文件另存为 UTF-8 后再导入";
    const std::string line = std::to_string(r.line), offset = std::to_string(r.offset);
    switch (r.kind) {
        case Refusal::Kind::unknown: return "无法识别文本编码：" + name + "（" + advice + "）";
        case Refusal::Kind::undecided: {
            std::string names;
            for (std::size_t k = 0; k < r.possible.size(); ++k) {
                if (k > 0) names += k + 1 == r.possible.size() ? " 或 " : "、";
                names += r.possible[k];
            }
            return "无法确定文本编码：" + name + "（可能是 " + names + "，无法判断是哪一种。" + advice + "）";
        }
        case Refusal::Kind::garbled: {
            std::string names;
            for (std::size_t k = 0; k < r.possible.size(); ++k) {
                if (k > 0) names += k + 1 == r.possible.size() ? " 或 " : "、";
                names += r.possible[k];
            }
            return "无法识别文本编码：" + name + "（按 " + names +
                   " 读取都会有大量无法显示的字符，不像是其中任何一种。" + advice + "）";
        }
        case Refusal::Kind::zero_byte:
            return "无法识别文本编码：" + name + "（像是损坏的 " + r.encoding + " 文本：第 " + line + " 行有" +
                   (r.zeros > 1 ? "连续 " + std::to_string(r.zeros) + " 个零字节" : std::string("一个零字节")) +
                   "（正文里不会有的字节），距文件开头 " + offset +
                   " 字节。请重新下载这个文件，或在原来的编辑器里重新保存后再导入）";
        case Refusal::Kind::cut_at_start:
            return "无法识别文本编码：" + name + "（像是不完整的 " + r.encoding +
                   " 文本：文件从一个字符的中间开始，像是截取的片段。请重新下载完整的文件）";
        case Refusal::Kind::cut: {
            std::string message = "无法识别文本编码：" + name + "（像是不完整的 " + r.encoding + " 文本：文件在第 " + line +
                                  " 行的一个字符中间结束，距文件开头 " + offset + " 字节。";
            return message + (r.encoding == "UTF-8" ? "请换用完整的文件）" : "请重新下载完整的文件）");
        }
        case Refusal::Kind::damaged: {
            std::string message = "无法识别文本编码：" + name + "（像是损坏的 " + r.encoding + " 文本：第 " + line +
                                  " 行有无法解码的字节，距文件开头 " + offset + " 字节";
            if (r.runs > 1) message += "，共 " + std::to_string(r.runs) + " 处";
            return message + (r.encoding == "UTF-8" ? "。请换用完好的文件，或修正后另存为 UTF-8）"
                                                    : "。请重新下载这个文件，或在原来的编辑器里重新保存后再导入）");
        }
    }
    return "无法识别文本编码：" + name;
}

}  // namespace detail

std::optional<std::string> decode_text(std::string_view bytes) { return detail::read_text(std::string(bytes)).text; }

}  // namespace vantoro::novel_import
