#include "desktop/novel_import.h"

#include "app/storage.h"
#include "app/text.h"

#include <expat.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <zip.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

namespace vantoro::novel_import {

namespace {

std::string lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string file_name_of(std::string_view name) {
    return fs::path(std::string(name)).filename().string();
}

// A file name as the user reads it: bytes that are not UTF-8 (a name from another system)
// show as U+FFFD; the file itself keeps its name.
std::string display_name(const fs::path& path) { return text::to_valid_utf8(path.filename().string()); }

std::string mebibytes(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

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

// True when `bytes` plausibly are UTF-16 little-endian text without a byte-order mark:
// whole code units, no NUL and no lone surrogate, at least 95 % of the units text units
// (a surrogate pair counts as one), and fewer than 80 % made of two ASCII characters,
// which is what a byte-oriented Latin text looks like read two bytes at a time.
bool looks_like_utf16le(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
    const std::size_t units = bytes.size() / 2;
    std::size_t texty = 0, ascii_pairs = 0;
    auto unit = [&](std::size_t k) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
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

// The character of each of `codes` in the encoding `from`, decoded one code at a time by iconv:
// its code point, or U+FFFF (a noncharacter) where iconv reads no single character.
std::vector<char32_t> decode_codes(const char* from, const std::vector<std::string>& codes) {
    std::vector<char32_t> out(codes.size(), 0xFFFF);
    iconv_t cd = iconv_open("UTF-32LE", from);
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
    iconv_close(cd);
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
// Unicode code points, with the kana and the Hangul syllables. The encoders' own tables (iconv's)
// tell which character a code is; asked once.
struct CommonChars {
    std::vector<bool> gb_codes;
    std::vector<bool> code_points;  // below U+10000
    // The 2,350 Hangul syllables of KS X 1001 (EUC-KR), which Korean prose is almost all made of;
    // CP949 adds the other 8,822, which double-byte text of another encoding mostly reads as.
    std::vector<bool> ks_hangul;
    // Every two-byte code of GB 18030 (index as gb_codes) as iconv reads it, U+FFFF where it reads
    // no single character.
    std::vector<char32_t> gb_chars;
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
        c.gb_chars = decode_codes("GB18030", gb);
        const std::vector<char32_t>& chars = c.gb_chars;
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
    f.damage.line += static_cast<std::size_t>(
        std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(f.damage.offset), '\n'));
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
bool rare_in_gb18030(std::string_view bytes, const Utf8Faults& f) {
    std::size_t high = 0;
    for (const char c : bytes) high += static_cast<unsigned char>(c) >= 0x80;
    const GbReading gb = gb18030_reading(bytes);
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
// (Big5's codes from 0xC6A1 are private-use characters, Big5-HKSCS's are kana and digits).
enum class Script { chinese, japanese, korean };

struct Encoding {
    const char* label;                  // as the user is told it
    std::vector<const char*> decoders;  // iconv's names, narrowest first
    const char* detector;               // ICU's charset detector's name
    Script script;
};

const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> all = {
        {"GBK/GB 18030", {"GB18030"}, "GB18030", Script::chinese},
        {"Big5", {"BIG5", "BIG5-HKSCS"}, "Big5", Script::chinese},
        {"Shift-JIS", {"SHIFT_JIS", "CP932"}, "Shift_JIS", Script::japanese},
        {"EUC-JP", {"EUC-JP"}, "EUC-JP", Script::japanese},
        {"EUC-KR", {"EUC-KR", "CP949"}, "EUC-KR", Script::korean},
    };
    return all;
}

const Encoding& gb_encoding() { return encodings().front(); }

// Bytes decoded by iconv into UTF-8. Strictly, decoding stops at the first byte that starts no
// character; leniently such bytes are skipped and counted.
struct Decoding {
    std::string text;
    bool whole = false;           // every byte decoded
    std::size_t bad_offset = 0;   // of the first byte that starts no character
    std::size_t bad_runs = 0;     // runs of such bytes
    bool cut = false;             // the only bad run is a character cut off at the end
};

void append_utf8(std::string& out, std::size_t& at, char32_t cp) {
    if (cp < 0x800) {
        out[at++] = static_cast<char>(0xC0 | (cp >> 6));
    } else {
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

// Well-formed GB 18030 decoded strictly as iconv decodes it, its ASCII and two-byte codes through
// iconv's own table of them (a novel of hundreds of MB in a fraction of the time iconv takes), its
// four-byte codes through iconv; nothing at the first byte that starts no character there.
std::optional<std::string> decode_gb18030_quickly(std::string_view bytes) {
    const std::vector<char32_t>& table = common_chars().gb_chars;
    iconv_t cd = iconv_open("UTF-32LE", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
    std::size_t at = 0;
    bool ok = true;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n && ok;) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out[at++] = static_cast<char>(lead);
            ++i;
            continue;
        }
        const auto trail = i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (out.size() - at < 8) out.resize(out.size() * 2);
        if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE) {
            const char32_t cp = table[static_cast<std::size_t>(lead - 0x81) * 191 + (trail - 0x40)];
            ok = cp != 0xFFFF;
            if (ok) append_utf8(out, at, cp);
            i += 2;
        } else if (lead >= 0x81 && lead <= 0xFE && trail >= 0x30 && trail <= 0x39 && i + 3 < n) {
            char32_t cp = 0;
            char* in = const_cast<char*>(bytes.data() + i);
            std::size_t in_left = 4, to_left = sizeof cp;
            char* to = reinterpret_cast<char*>(&cp);
            ok = iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) && in_left == 0 && to_left == 0;
            if (ok) append_utf8(out, at, cp);
            i += 4;
        } else {
            ok = false;
        }
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(at);
    return out;
}

Decoding iconv_decode(const char* from, std::string_view bytes, bool lenient) {
    Decoding d;
    if (!lenient && std::strcmp(from, "GB18030") == 0) {
        if (std::optional<std::string> quick = decode_gb18030_quickly(bytes)) {
            d.text = std::move(*quick);
            d.whole = true;
            return d;
        }
    }
    iconv_t cd = iconv_open("UTF-8", from);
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
    iconv_close(cd);
    d.text.resize(written);
    d.whole = d.bad_runs == 0;
    return d;
}

// What the characters above ASCII of a decoded text are: common ones (common_chars, and the
// general, CJK and full-width punctuation; of the Hangul syllables those of KS X 1001), kana,
// Hangul syllables, and odd ones (private-use and unassigned code points, C1 controls) that no
// writer types; Chinese characters (CJK ideographs) are counted too.
struct Letters {
    std::size_t total = 0, common = 0, kana = 0, hangul = 0, han = 0, odd = 0;
};

Letters letters_of(std::string_view utf8) {
    Letters l;
    const std::vector<bool>& common = common_chars().code_points;
    const std::vector<bool>& ks_hangul = common_chars().ks_hangul;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // iconv writes well-formed UTF-8.
        const std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += len;
        ++l.total;
        if (cp >= 0x3041 && cp < 0x3100) ++l.kana;
        if (cp >= 0xAC00 && cp < 0xD7A4) ++l.hangul;
        if ((cp >= 0x3400 && cp < 0xA000) || (cp >= 0xF900 && cp < 0xFB00)) ++l.han;
        const bool punctuation = (cp >= 0x2010 && cp < 0x2070) || (cp >= 0x3000 && cp < 0x3040) ||
                                 (cp >= 0xFF01 && cp < 0xFF61);
        const bool hangul = cp >= 0xAC00 && cp < 0xD7A4;
        if (punctuation || (hangul ? ks_hangul[cp] : cp < 0x10000 && common[cp])) ++l.common;
        if (cp < 0xA0 || u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED ||
            u_charType(static_cast<UChar32>(cp)) == U_PRIVATE_USE_CHAR)
            ++l.odd;
    }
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
// without an odd character, else the first that reads them strictly.
struct Reading {
    const Encoding* encoding = nullptr;
    std::optional<std::string> text;
    Letters letters;
};

// True when UTF-8 text holds a character of the private-use area U+E000-U+F8FF (EE 80 80 to
// EF A3 BF).
bool holds_private_use(std::string_view utf8) {
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b == 0xEE || (b == 0xEF && static_cast<unsigned char>(utf8[i + 1]) < 0xA4)) return true;
    }
    return false;
}

// `judge`: with the letters of the reading (else only its text, for bytes already judged).
Reading read_in(const Encoding& e, std::string_view bytes, bool judge = true) {
    Reading reading{&e, std::nullopt, {}};
    for (std::size_t k = 0; k < e.decoders.size(); ++k) {
        Decoding d = iconv_decode(e.decoders[k], bytes, false);
        if (!d.whole) continue;
        const bool last = k + 1 == e.decoders.size();
        Letters l;
        bool odd = false;
        if (judge) {
            l = letters_of(d.text);
            odd = l.odd > 0;
        } else if (!last) {
            odd = holds_private_use(d.text);
        }
        if (!reading.text || (reading.letters.odd > 0 && !odd)) {
            reading.text = std::move(d.text);
            reading.letters = l;
            reading.letters.odd = judge ? l.odd : odd;
        }
        if (reading.letters.odd == 0) break;
    }
    return reading;
}

// How many characters above ASCII a text needs before the detector judges it: a short one it takes
// for whatever encoding's frequent characters it holds a few of.
constexpr std::size_t DETECTOR_CHARS = 50;

// ICU's charset detector's confidence (0-100) in each encoding, on a text long enough to judge.
std::vector<int> detector_confidence(std::string_view bytes) {
    std::vector<int> confidence(encodings().size(), 0);
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    if (U_FAILURE(status)) return confidence;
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
    ucsdet_close(detector);
    return confidence;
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

// Which encoding the bytes are in, judged by evidence: every encoding that reads them strictly and
// plausibly (reads_as) is a candidate; GBK/GB 18030 reads nearly any double-byte text, so it is one
// whenever it decodes, and it is kept unless another reading is clearly better. ICU's detector,
// where it is sure (at least 50 and 10 more than the next candidate) of a reading of at least
// DETECTOR_CHARS characters above ASCII, picks among the candidates;
// else a reading beats GB 18030's when GB 18030's holds odd characters (5 % or more) or at least
// 20 % fewer common ones. No choice when several readings remain: `possible` names them.
struct Choice {
    const Encoding* encoding = nullptr;
    std::optional<std::string> text;  // of the bytes judged
    std::vector<const Encoding*> possible;
};

Choice choose_encoding(std::string_view bytes) {
    std::vector<Reading> plausible;
    Reading gb = read_in(gb_encoding(), bytes);
    for (std::size_t k = 1; k < encodings().size(); ++k) {
        Reading r = read_in(encodings()[k], bytes);
        if (r.text && reads_as(r.letters, r.encoding->script)) plausible.push_back(std::move(r));
    }
    if (plausible.empty()) return {gb.text ? gb.encoding : nullptr, std::move(gb.text), {}};
    const auto share = [](const Letters& l) { return static_cast<double>(l.common) / std::max<std::size_t>(l.total, 1); };
    auto beats_gb = [&](const Reading& r) {
        return !gb.text || gb.letters.odd * 20 >= gb.letters.total || share(gb.letters) + 0.2 <= share(r.letters);
    };
    std::vector<Reading*> candidates;
    if (gb.text) candidates.push_back(&gb);
    for (Reading& r : plausible) candidates.push_back(&r);
    const std::vector<int> confidence = detector_confidence(sample_of(bytes));
    auto sure_of = [&](const Reading* r) {
        const int mine = confidence[static_cast<std::size_t>(r->encoding - encodings().data())];
        if (mine < 50 || r->letters.total < DETECTOR_CHARS) return false;
        for (const Reading* other : candidates) {
            if (other != r && confidence[static_cast<std::size_t>(other->encoding - encodings().data())] + 10 > mine)
                return false;
        }
        return true;
    };
    for (Reading* r : candidates) {
        if (sure_of(r)) return {r->encoding, std::move(r->text), {}};
    }
    std::vector<Reading*> better;
    for (Reading& r : plausible) {
        if (beats_gb(r)) better.push_back(&r);
    }
    if (better.empty()) return {gb.encoding, std::move(gb.text), {}};
    if (better.size() == 1) return {better.front()->encoding, std::move(better.front()->text), {}};
    Choice undecided;
    for (const Reading* r : better) undecided.possible.push_back(r->encoding);
    return undecided;
}

// Why a text file is not read: nothing reads it, it is damaged or cut off in an encoding it is
// plainly in (at `line` and `offset`, the first bad byte), or several encodings read it.
struct Refusal {
    enum class Kind { unknown, damaged, cut, cut_at_start, undecided } kind = Kind::unknown;
    std::string encoding;  // as the user is told it
    std::size_t line = 1, offset = 0, runs = 1;
    std::vector<std::string> possible;
};

// What the bytes of a text file read as: the text, or why not, and how many zero bytes after its
// end were dropped.
struct TextReading {
    std::optional<std::string> text;
    Refusal refusal;
    std::size_t dropped_zeros = 0;
};

std::size_t line_of(std::string_view bytes, std::size_t offset) {
    return 1 + static_cast<std::size_t>(
                   std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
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
        line += u == u'\n';
    }
    reading.refusal.kind = k + 1 >= units.size() ? Refusal::Kind::cut : Refusal::Kind::damaged;
    reading.refusal.encoding = "UTF-16";
    reading.refusal.line = line;
    reading.refusal.offset = bom + k;
    return reading;
}

// Where a text that is plainly in one encoding but for a few bytes went bad: the encoding whose
// lenient reading of the bytes is text of its script (reads_as, an odd character allowed for every
// 50, which a bad byte can make of the next one) with at most one bad run for every 50 characters
// above ASCII, the fewest bad runs first. A long text is first judged by its start: only the
// encodings that read that so are tried on the whole.
std::optional<Refusal> damage_in_legacy_encoding(std::string_view bytes) {
    auto fits = [](const Encoding& e, const Decoding& d) {
        const Letters l = letters_of(d.text);
        return l.total >= 50 * d.bad_runs && reads_as(l, e.script, l.total / 50);
    };
    const std::string_view sample = sample_of(bytes);
    std::optional<Refusal> best;
    std::size_t best_runs = SIZE_MAX;
    for (const Encoding& e : encodings()) {
        if (sample.size() < bytes.size() && !fits(e, iconv_decode(e.decoders.back(), sample, true))) continue;
        const Decoding d = iconv_decode(e.decoders.back(), bytes, true);
        if (d.whole || d.bad_runs >= best_runs || !fits(e, d)) continue;
        Refusal r;
        r.encoding = e.label;
        r.offset = d.bad_offset;
        r.line = line_of(bytes, d.bad_offset);
        r.runs = d.bad_runs;
        r.kind = d.cut ? Refusal::Kind::cut : Refusal::Kind::damaged;
        // A file that begins in the middle of a character (a piece of a longer one) reads well
        // from its second byte on.
        if (!d.cut && d.bad_runs == 1 && r.line == 1 && bytes.size() > 1 &&
            iconv_decode(e.decoders.back(), bytes.substr(1), false).whole)
            r.kind = Refusal::Kind::cut_at_start;
        best = r;
        best_runs = d.bad_runs;
    }
    return best;
}

// The one reading of a text file. A byte-order mark decides (UTF-8, UTF-16 either way). Without
// one: UTF-16 little-endian by its zero bytes, when its code units plausibly are text; strict UTF-8;
// then the encoding that the evidence names (choose_encoding) among GBK/GB 18030, Big5, Shift-JIS,
// EUC-JP and EUC-KR, decoded strictly; UTF-16 little-endian that holds no zero byte. Zero bytes
// after the end of a text (what a download that reserved the file's size leaves) are dropped and
// counted. Bytes that are not UTF-8 are refused as damaged UTF-8 only where no encoding reads them
// plausibly (far more UTF-8 than anything else, or a short text that GB 18030 reads as rare
// characters and UTF-16 not as text); bytes that one encoding reads but for a few bad ones are
// refused naming that encoding and the first bad byte.
TextReading read_text(std::string bytes) {
    if (text::starts_with(bytes, "\xEF\xBB\xBF")) {
        TextReading reading;
        const std::size_t end = bytes.find_last_not_of('\0');
        reading.dropped_zeros = bytes.size() - (end == std::string::npos ? 0 : end + 1);
        bytes.resize(bytes.size() - reading.dropped_zeros);
        const std::string_view rest = std::string_view(bytes).substr(3);
        if (is_utf8(rest)) {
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
    if (std::memchr(units.data(), 0, units.size()) != nullptr && looks_like_utf16le(units))
        return done(decode_utf16(units, true), bytes.size() - units.size());
    if (is_utf8(core)) {
        bytes.resize(core.size());
        return done(std::move(bytes), zeros);
    }
    TextReading refused;
    if (far_more_utf8(core)) {
        refused.refusal = utf8_refusal(core);
        return refused;
    }
    // A long text is judged by its first lines.
    const std::string_view sample = sample_of(core);
    const bool rare = rare_in_gb18030(sample, utf8_faults(sample));
    if (!nul && !rare) {
        Choice choice = choose_encoding(sample);
        if (choice.encoding && sample.size() < core.size()) {
            Reading all = read_in(*choice.encoding, core, false);
            if (!all.text) choice = choose_encoding(core);
            else choice.text = std::move(all.text);
        }
        if (choice.text) return done(std::move(choice.text), zeros);
        if (!choice.possible.empty()) {
            refused.refusal.kind = Refusal::Kind::undecided;
            for (const Encoding* e : choice.possible) refused.refusal.possible.push_back(e->label);
            return refused;
        }
    }
    // Without a byte-order mark nearly any even run of bytes decodes as UTF-16: only text
    // that reads as text is taken for it.
    if (looks_like_utf16le(units)) return done(decode_utf16(units, true), bytes.size() - units.size());
    if (rare) {
        refused.refusal = utf8_refusal(core);
        return refused;
    }
    if (!nul) {
        if (std::optional<Refusal> damage = damage_in_legacy_encoding(core)) refused.refusal = *damage;
    }
    return refused;
}

// What the user is told about a text file that is not read.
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

std::string errno_reason(int code) {
    switch (code) {
        case ENOENT: return "文件不存在";
        case EACCES:
        case EPERM: return "没有读取权限";
        case EISDIR: return "这是一个文件夹";
        default: return "系统错误（代码 " + std::to_string(code) + "）";
    }
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// The whole file, read only when it is an ordinary file: a pipe, a device or a socket is
// refused before anything could wait on it, and a file past `cap` bytes is refused.
std::string read_bytes(const fs::path& path, std::uintmax_t cap) {
    auto fail = [&](const std::string& reason) {
        return ImportError("无法读取文件「" + display_name(path) + "」：" + reason);
    };
    auto too_large = [&] { return fail("文件超过 " + mebibytes(cap) + "，不像是小说正文"); };
    auto check = [&](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) throw fail(errno_reason(EISDIR));
        if (!S_ISREG(st.st_mode)) throw fail("不是普通文件（管道、设备等不能导入）");
        if (static_cast<std::uintmax_t>(st.st_size) > cap) throw too_large();
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        // A name that is not UTF-8, picked through the file dialog, reaches us with its odd bytes
        // already replaced (the dialog hands names over as text); a drop keeps them.
        if (error == ENOENT && path.native().find("\xEF\xBF\xBD") != std::string::npos)
            throw fail("文件不存在（文件名含有无法识别的字符：请把文件拖入窗口导入，或改名后再选）");
        throw fail(errno_reason(error));
    }
    check(st);
    // Never a blocking open: the file may have been swapped for a pipe since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw fail(errno_reason(errno));
    const FdCloser closer{fd};
    if (::fstat(fd, &st) != 0) throw fail(errno_reason(errno));
    check(st);
    auto read_some = [&](char* into, std::size_t count) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd, into, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw fail(errno_reason(errno));
        }
    };
    std::string data;
    // Room for the header the merge puts in front of a text, so that it needs no second copy.
    data.reserve(static_cast<std::size_t>(st.st_size) + 1024);
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    while (used < data.size()) {
        const std::size_t n = read_some(data.data() + used, data.size() - used);
        if (n == 0) break;
        used += n;
    }
    data.resize(used);
    // The size told may fall short: a file still being written, or a system file that
    // reports none. Read on to its end, within the cap.
    if (used == static_cast<std::size_t>(st.st_size)) {
        char buffer[65536];
        while (const std::size_t n = read_some(buffer, sizeof buffer)) {
            if (data.size() + n > cap) throw too_large();
            data.append(buffer, n);
        }
    }
    return data;
}

// The code point at byte `i` of valid UTF-8 text and, in `len`, its length in bytes.
char32_t cp_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    return text::to_u32(s.substr(i, len)).front();
}

// True when valid UTF-8 text holds nothing but white space.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        if (!text::is_space(cp_at(s, i, len))) return false;
    }
    return true;
}

// Removes leading and trailing Unicode white space of valid UTF-8 text without copying it.
void trim_in_place(std::string& s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        if (!text::is_space(cp_at(s, start, len))) break;
        end = start;
    }
    s.resize(end);
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!text::is_space(cp_at(s, begin, len))) break;
        begin += len;
    }
    s.erase(0, begin);
}

// ---- .docx ----------------------------------------------------------------------------------

constexpr std::string_view W_MAIN = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view W_STRICT = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";
// Expat names an element of a namespace by the URI, this separator and the local name; a
// URI holds no line break.
constexpr char NS_SEP = '\n';
// The relationships of a package list a handful of parts.
constexpr std::uintmax_t MAX_RELS_BYTES = 4u << 20;
// The styles or the lists of a document: Word's own styles are some tens of KB, with every
// built-in style listed, its lists a few KB each.
constexpr std::uintmax_t MAX_STYLES_BYTES = 16u << 20;
// One tag, comment or other markup held whole by the parser; Word writes none near it.
constexpr std::uintmax_t MAX_TOKEN_BYTES = 32u << 20;

struct QName {
    std::string_view ns, local;
};

QName split_name(const XML_Char* name) {
    const std::string_view n(name);
    const auto sep = n.rfind(NS_SEP);
    if (sep == std::string_view::npos) return {{}, n};
    return {n.substr(0, sep), n.substr(sep + 1)};
}

bool is_w(const QName& q, std::string_view local) {
    return q.local == local && (q.ns == W_MAIN || q.ns == W_STRICT);
}

// What one XML part is read for. Expat resolves every prefix as it reads, so no check
// looks at the enclosing elements; the callbacks see one element at a time, never a tree.
struct XmlHandler {
    virtual ~XmlHandler() = default;
    virtual void start(const QName& name, const XML_Char** attributes) = 0;
    virtual void end() = 0;
    virtual void text(std::string_view) {}

    XML_Parser parser = nullptr;
    std::size_t depth = 0;
    std::size_t max_depth = 0;
    std::string refusal;  // why the handler stopped the parse

    void stop(std::string reason) {
        if (refusal.empty()) refusal = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* h = static_cast<XmlHandler*>(data);
    if (!h->refusal.empty()) return;
    if (++h->depth > h->max_depth) {
        h->stop("正文层级嵌套过深（超过 " + std::to_string(h->max_depth) + " 层）");
        return;
    }
    h->start(split_name(name), attributes);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* h = static_cast<XmlHandler*>(data);
    if (!h->refusal.empty()) return;
    --h->depth;
    h->end();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* h = static_cast<XmlHandler*>(data);
    if (h->refusal.empty()) h->text(std::string_view(s, static_cast<std::size_t>(len)));
}

// An entity declared in the document could expand to any size; Word declares none.
void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    static_cast<XmlHandler*>(data)->stop("文档声明了 XML 实体，不予读取");
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

enum class Streamed { Done, Missing, Failed };

// Inflates the member `name` piece by piece into `handler`, refusing it past `cap` bytes.
// On failure `reason` tells why.
Streamed stream_member(zip_t* archive, const std::string& name, std::uintmax_t cap, std::size_t max_depth,
                       XmlHandler& handler, std::string& reason) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, name.c_str(), 0, &st) != 0) return Streamed::Missing;
    const std::string too_large = "正文部分解压后超过 " + mebibytes(cap) + "，不像是小说正文";
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > cap) {
        reason = too_large;
        return Streamed::Failed;
    }
    const std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen(archive, name.c_str(), 0));
    if (!file) return Streamed::Missing;
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, NS_SEP));
    if (!parser) throw std::bad_alloc();
    handler.parser = parser.get();
    handler.max_depth = max_depth;
    XML_SetUserData(parser.get(), &handler);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetEntityDeclHandler(parser.get(), on_entity);
    std::uintmax_t total = 0;
    for (;;) {
        // Expat scans an unfinished token again with every piece fed to it: the next piece
        // is at least as long as what waits, so a long token costs linear time, and no
        // single token may pass a bound of its own.
        const XML_Index at = XML_GetCurrentByteIndex(parser.get());
        const std::uintmax_t pending = total - static_cast<std::uintmax_t>(std::max<XML_Index>(at, 0));
        if (pending > MAX_TOKEN_BYTES) {
            reason = "正文含有超过 " + mebibytes(MAX_TOKEN_BYTES) + " 的单个 XML 标记";
            return Streamed::Failed;
        }
        const auto want = static_cast<int>(
            std::max<std::uintmax_t>(std::uintmax_t{1} << 16, std::min(pending, MAX_TOKEN_BYTES - pending)));
        void* buffer = XML_GetBuffer(parser.get(), want);
        if (buffer == nullptr) throw std::bad_alloc();
        const zip_int64_t n = zip_fread(file.get(), buffer, static_cast<zip_uint64_t>(want));
        if (n < 0) {
            reason = "正文部分的压缩数据已损坏";
            return Streamed::Failed;
        }
        total += static_cast<std::uintmax_t>(n);
        if (total > cap) {
            reason = too_large;
            return Streamed::Failed;
        }
        if (XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            reason = !handler.refusal.empty()
                         ? handler.refusal
                         : "正文 XML 格式错误（位置 " + std::to_string(XML_GetCurrentByteIndex(parser.get())) + "）";
            return Streamed::Failed;
        }
        if (n == 0) return Streamed::Done;
    }
}

// The target of the first relationship of a part whose type ends in `type` ("/officeDocument":
// the main part in the package relationships; "/styles": the styles of the main part).
struct RelationshipTarget : XmlHandler {
    std::string_view type_suffix;
    std::string target;
    explicit RelationshipTarget(std::string_view suffix) : type_suffix(suffix) {}
    void start(const QName& name, const XML_Char** attributes) override {
        if (depth != 2 || !target.empty() || name.local != "Relationship" || name.ns != REL_NS) return;
        std::string_view type, where, mode;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view key(a[0]);
            if (key == "Type") type = a[1];
            if (key == "Target") where = a[1];
            if (key == "TargetMode") mode = a[1];
        }
        if (!text::ends_with(type, type_suffix) || mode == "External") return;
        target = where;
    }
    void end() override {}
};

// The value of the attribute `w:<local>` ("" when absent).
std::string_view w_attribute(const XML_Char** attributes, std::string_view local) {
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        const QName name = split_name(a[0]);
        if (name.local == local && (name.ns == W_MAIN || name.ns == W_STRICT)) return a[1];
    }
    return {};
}

// An on/off property that is on: present, without a value or with none of "0", "false", "off".
bool w_on(const XML_Char** attributes) {
    const std::string_view v = w_attribute(attributes, "val");
    return v != "0" && v != "false" && v != "off";
}

// A whole number written in an attribute; none for anything else or past 15 digits.
std::optional<long long> w_number(const XML_Char** attributes, std::string_view local = "val") {
    std::string_view v = w_attribute(attributes, local);
    const bool negative = !v.empty() && v.front() == '-';
    if (negative) v.remove_prefix(1);
    if (v.empty() || v.size() > 15) return std::nullopt;
    long long n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// What the styles of the main part say of its text. Styles that mark what is not the document's
// own text, by their names (built-in styles keep their English names in every language of Word;
// the identifiers differ, "a3" in a Chinese Word for "Placeholder Text"): the character style of
// a content control's prompt, and the paragraph styles of a table of contents ("toc 1" to "toc 9"
// and its heading). And by identifier, through the styles each is based on: which styles hide
// their text (`w:vanish`, a toggle: each style of the chain that sets it turns it over), and the
// list a paragraph style numbers its paragraphs in (`w:numPr`).
struct StyleNames : XmlHandler {
    std::set<std::string> placeholder;  // character style identifiers
    std::set<std::string> contents;     // paragraph style identifiers
    struct Style {
        std::string type, based_on;
        bool vanish = false;  // its own run properties hide text
        std::optional<long long> num_id;
        std::optional<long long> ilvl;
        // Through the chain of styles it is based on, once `resolve` ran.
        bool hidden = false, resolved = false, visiting = false;
        std::optional<long long> chain_num_id, chain_ilvl;
    };
    std::unordered_map<std::string, Style> styles;
    std::string default_paragraph;  // the style of a paragraph that names none
    // Where an open element stands, so that each element is placed by its parent alone.
    enum class At : std::uint8_t { Other, Style, ParaProps, RunProps, NumPr };
    std::vector<At> at;
    std::string id, type;
    Style* current = nullptr;

    void start(const QName& name, const XML_Char** attributes) override {
        const At parent = at.empty() ? At::Other : at.back();
        At here = At::Other;
        if (depth == 2 && is_w(name, "style")) {
            id = w_attribute(attributes, "styleId");
            type = w_attribute(attributes, "type");
            current = id.empty() ? nullptr : &styles[id];
            if (current != nullptr) {
                current->type = type;
                here = At::Style;
                const std::string_view is_default = w_attribute(attributes, "default");
                if (type == "paragraph" && (is_default == "1" || is_default == "true" || is_default == "on"))
                    default_paragraph = id;
            }
        } else if (parent == At::Style && is_w(name, "name")) {
            const std::string style = lower(w_attribute(attributes, "val"));
            if (type == "character" && style == "placeholder text") placeholder.insert(id);
            const bool toc = style == "toc heading" || (style.size() == 5 && text::starts_with(style, "toc ") &&
                                                        style[4] >= '1' && style[4] <= '9');
            if (type == "paragraph" && toc) contents.insert(id);
        } else if (parent == At::Style && is_w(name, "basedOn")) {
            current->based_on = w_attribute(attributes, "val");
        } else if (parent == At::Style && is_w(name, "pPr")) {
            here = At::ParaProps;
        } else if (parent == At::Style && is_w(name, "rPr")) {
            here = At::RunProps;
        } else if (parent == At::ParaProps && is_w(name, "numPr")) {
            here = At::NumPr;
        } else if (parent == At::NumPr && is_w(name, "numId")) {
            current->num_id = w_number(attributes);
        } else if (parent == At::NumPr && is_w(name, "ilvl")) {
            current->ilvl = w_number(attributes);
        } else if (parent == At::RunProps && is_w(name, "vanish")) {
            current->vanish = w_on(attributes);
        }
        at.push_back(here);
    }
    void end() override {
        at.pop_back();
        if (depth == 1) {
            id.clear();
            current = nullptr;
        }
    }

    // Follows every chain of `w:basedOn` once, without recursion; a chain that loops ends where
    // it meets itself.
    void resolve() {
        std::vector<Style*> chain;
        for (auto& entry : styles) {
            chain.clear();
            Style* s = &entry.second;
            while (s != nullptr && !s->resolved && !s->visiting) {
                s->visiting = true;
                chain.push_back(s);
                const auto base = s->based_on.empty() ? styles.end() : styles.find(s->based_on);
                s = base == styles.end() ? nullptr : &base->second;
            }
            const bool from_base = s != nullptr && s->resolved;
            bool hidden = from_base && s->hidden;
            std::optional<long long> num_id = from_base ? s->chain_num_id : std::nullopt;
            std::optional<long long> ilvl = from_base ? s->chain_ilvl : std::nullopt;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                Style& x = **it;
                hidden = hidden != x.vanish;
                if (x.num_id) num_id = x.num_id;
                if (x.ilvl) ilvl = x.ilvl;
                x.hidden = hidden;
                x.chain_num_id = num_id;
                x.chain_ilvl = ilvl;
                x.resolved = true;
                x.visiting = false;
            }
        }
    }
    const Style* find(const std::string& style) const {
        const auto it = style.empty() ? styles.end() : styles.find(style);
        return it == styles.end() ? nullptr : &it->second;
    }
    bool hides(const std::string& style) const {
        const Style* s = find(style);
        return s != nullptr && s->hidden;
    }
};

// ---- list numbering -------------------------------------------------------------------------

// `n` in Chinese or Japanese counting: groups of four digits with 万, 亿 and 万亿, the digits
// `digits` ("〇一二…九"), the markers `tens` ("十百千") inside a group; `zero` (零) written for a run
// of missing digits between others, none in Japanese; `drop_one` leaves out the 一 before 十, 百
// and 千 (Japanese) or, `teens`, only before a leading 十 (十一, 十万).
std::string counting(long long n, const char32_t* digits, const char32_t* tens, char32_t zero, bool drop_one,
                     bool teens) {
    if (n <= 0) return text::from_cp(digits[0]);
    static const char32_t* const groups[] = {U"", U"万", U"亿", U"万亿"};
    std::vector<int> parts;  // groups of four digits, the lowest first
    for (long long v = n; v > 0; v /= 10000) parts.push_back(static_cast<int>(v % 10000));
    if (parts.size() > 4) return std::to_string(n);
    std::u32string out;
    bool gap = false;  // digits were missing since the last written one
    for (std::size_t g = parts.size(); g-- > 0;) {
        const int part = parts[g];
        if (part == 0) {
            gap = true;
            continue;
        }
        const int d[4] = {part / 1000, part / 100 % 10, part / 10 % 10, part % 10};
        for (int i = 0; i < 4; ++i) {
            if (d[i] == 0) {
                gap = gap || !out.empty();
                continue;
            }
            if (gap && zero != 0 && !out.empty()) out += zero;
            gap = false;
            const bool marker = i < 3;
            const bool one_left_out = d[i] == 1 && marker &&
                                      (drop_one || (teens && i == 2 && out.empty() && part < 20));
            if (!one_left_out) out += digits[d[i]];
            if (marker) out += tens[2 - i];
        }
        out += groups[g];
    }
    return text::from_u32(out);
}

// The value `n` in one of Word's number formats (`w:numFmt`). Formats it has no table for are
// written in decimal digits, as are values a format cannot show.
std::string format_number(long long n, std::string_view format) {
    const std::string decimal = std::to_string(n);
    if (format == "none" || format == "bullet") return {};
    if (n < 0) return decimal;
    if (format == "decimalZero") return n < 10 ? "0" + decimal : decimal;
    if (format == "decimalFullWidth" || format == "decimalFullWidth2") {
        std::string out;
        for (const char c : decimal) out += text::from_cp(U'\uFF10' + static_cast<char32_t>(c - '0'));
        return out;
    }
    if (format == "decimalEnclosedCircle" || format == "decimalEnclosedCircleChinese")
        return n >= 1 && n <= 20 ? text::from_cp(U'\u2460' + static_cast<char32_t>(n - 1)) : decimal;
    if (format == "upperRoman" || format == "lowerRoman") {
        if (n < 1 || n > 3999) return decimal;
        static const std::pair<int, const char*> numerals[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"},
                                                               {100, "C"},  {90, "XC"},  {50, "L"},  {40, "XL"},
                                                               {10, "X"},   {9, "IX"},   {5, "V"},   {4, "IV"},
                                                               {1, "I"}};
        std::string out;
        for (long long v = n; v > 0;) {
            for (const auto& [value, letters] : numerals) {
                if (v < value) continue;
                out += letters;
                v -= value;
                break;
            }
        }
        return format == "lowerRoman" ? lower(out) : out;
    }
    if (format == "upperLetter" || format == "lowerLetter") {
        // A, B … Z, AA, BB … ZZ, AAA …; past fifty letters in a row, digits.
        if (n < 1 || (n - 1) / 26 >= 50) return decimal;
        const char letter = static_cast<char>((format == "upperLetter" ? 'A' : 'a') + (n - 1) % 26);
        return std::string(static_cast<std::size_t>((n - 1) / 26 + 1), letter);
    }
    static const char32_t* const chinese = U"〇一二三四五六七八九";
    if (format == "chineseCountingThousand" || format == "taiwaneseCountingThousand")
        return counting(n, chinese, U"十百千", U'零', false, true);
    if (format == "chineseCounting" || format == "taiwaneseCounting") {
        // Word counts up to 99 with 十 and writes larger values digit by digit with ○.
        if (n < 100) return counting(n, chinese, U"十百千", U'零', false, true);
        std::u32string out;
        for (const char c : decimal) out += c == '0' ? U'\u25CB' : chinese[c - '0'];
        return text::from_u32(out);
    }
    if (format == "chineseLegalSimplified") return counting(n, U"零壹贰叁肆伍陆柒捌玖", U"拾佰仟", U'零', false, false);
    if (format == "japaneseCounting") return counting(n, chinese, U"十百千", 0, true, false);
    if (format == "ideographTraditional" && n >= 1) return text::from_cp(U"甲乙丙丁戊己庚辛壬癸"[(n - 1) % 10]);
    if (format == "ideographZodiac" && n >= 1) return text::from_cp(U"子丑寅卯辰巳午未申酉戌亥"[(n - 1) % 12]);
    return decimal;
}

// The lists of a document (`word/numbering.xml`): list definitions (`w:abstractNum`) with up to
// nine levels, and the lists paragraphs name (`w:num`), each using one definition with its own
// start values or levels. Lists of one definition count together, as in Word; a list with a start
// value of its own starts anew where its first paragraph stands.
struct Numbering : XmlHandler {
    static constexpr int LEVELS = 9;
    static constexpr std::size_t MAX_LEVEL_TEXT = 256;
    struct Level {
        long long start = 0;
        std::string format = "decimal";
        std::string text;         // `w:lvlText`, %1 … %9 standing for the numbers of the levels
        std::string suffix = "\t";
        std::optional<long long> restart;  // `w:lvlRestart`
        bool legal = false;       // `w:isLgl`: every number in decimal digits
        bool hidden = false;      // the number's run properties hide it
        std::string style;        // the paragraph style the level belongs to
    };
    struct Definition {
        std::map<int, Level> levels;
        std::string num_style_link;  // the list style whose list this one numbers as
    };
    struct List {
        long long definition = -1;
        std::map<int, long long> start_override;
        std::map<int, Level> level_override;
    };
    std::unordered_map<long long, Definition> definitions;
    std::unordered_map<long long, List> lists;

    // Reading: where an open element stands. A level's properties stand in it, or in the
    // Fallback of an alternation in it (a custom format in the Choice, its nearest standard
    // format in the Fallback).
    enum class At : std::uint8_t { Other, Definition, List, Override, Level, LevelAlternate, LevelRunProps };
    std::vector<At> at;
    Definition* definition = nullptr;
    List* list = nullptr;
    int override_level = -1;
    Level* level = nullptr;

    static int level_index(const XML_Char** attributes) {
        const auto ilvl = w_number(attributes, "ilvl");
        return ilvl && *ilvl >= 0 && *ilvl < LEVELS ? static_cast<int>(*ilvl) : -1;
    }
    void start(const QName& name, const XML_Char** attributes) override {
        const At parent = at.empty() ? At::Other : at.back();
        At here = At::Other;
        if (depth == 2 && is_w(name, "abstractNum")) {
            if (const auto n = w_number(attributes, "abstractNumId")) {
                definition = &definitions[*n];
                here = At::Definition;
            }
        } else if (depth == 2 && is_w(name, "num")) {
            if (const auto n = w_number(attributes, "numId")) {
                list = &lists[*n];
                here = At::List;
            }
        } else if (parent == At::Definition && is_w(name, "lvl")) {
            const int k = level_index(attributes);
            if (k >= 0) {
                level = &definition->levels[k];
                here = At::Level;
            }
        } else if (parent == At::Definition && is_w(name, "numStyleLink")) {
            definition->num_style_link = w_attribute(attributes, "val");
        } else if (parent == At::List && is_w(name, "abstractNumId")) {
            list->definition = w_number(attributes).value_or(-1);
        } else if (parent == At::List && is_w(name, "lvlOverride")) {
            override_level = level_index(attributes);
            if (override_level >= 0) here = At::Override;
        } else if (parent == At::Override && is_w(name, "startOverride")) {
            if (const auto n = w_number(attributes)) list->start_override[override_level] = *n;
        } else if (parent == At::Override && is_w(name, "lvl")) {
            level = &list->level_override[override_level];
            here = At::Level;
        } else if (parent == At::Level && name.ns == MC_NS && name.local == "AlternateContent") {
            here = At::LevelAlternate;
        } else if (parent == At::LevelAlternate && name.ns == MC_NS && name.local == "Fallback") {
            here = At::Level;
        } else if (parent == At::Level) {
            level_property(name, attributes, here);
        } else if (parent == At::LevelRunProps && is_w(name, "vanish")) {
            level->hidden = w_on(attributes);
        }
        at.push_back(here);
    }
    void level_property(const QName& name, const XML_Char** attributes, At& here) {
        if (is_w(name, "start")) {
            // Word takes start values from 0 to 32767.
            level->start = std::clamp<long long>(w_number(attributes).value_or(0), 0, 32767);
        } else if (is_w(name, "numFmt")) {
            level->format = w_attribute(attributes, "val");
        } else if (is_w(name, "lvlText")) {
            // Word's are a few characters ("第%1章", "%1.%2."); a longer one is cut, so that no
            // number costs more than a bounded piece of text.
            std::string_view t = w_attribute(attributes, "val");
            if (t.size() > MAX_LEVEL_TEXT) {
                std::size_t end = MAX_LEVEL_TEXT;
                while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
                t = t.substr(0, end);
            }
            level->text = t;
        } else if (is_w(name, "suff")) {
            const std::string_view v = w_attribute(attributes, "val");
            level->suffix = v == "space" ? " " : v == "nothing" ? "" : "\t";
        } else if (is_w(name, "lvlRestart")) {
            level->restart = w_number(attributes);
        } else if (is_w(name, "isLgl")) {
            level->legal = w_on(attributes);
        } else if (is_w(name, "pStyle")) {
            level->style = w_attribute(attributes, "val");
        } else if (is_w(name, "rPr")) {
            here = At::LevelRunProps;
        }
    }
    void end() override { at.pop_back(); }

    // Counting, in document order: the last number of each level, per definition.
    std::unordered_map<long long, std::array<std::optional<long long>, LEVELS>> counts;
    std::set<long long> started;  // lists whose first paragraph has been numbered

    // The text Word draws before a paragraph of the list `num_id` at the level `ilvl` (a level
    // given by neither the paragraph nor its style is the one that names the paragraph's style,
    // else the first), its number and what follows it; "" for a paragraph without one. Counts
    // the paragraph; the text is made only when `shown`. `styles` resolve a list that links to a
    // list style.
    std::string label(long long num_id, std::optional<long long> ilvl, const std::string& style,
                      const StyleNames& styles, bool shown) {
        const auto l = lists.find(num_id);
        if (l == lists.end()) return {};
        List& in = l->second;
        long long def_id = in.definition;
        auto d = definitions.find(def_id);
        if (d == definitions.end()) return {};
        if (!d->second.num_style_link.empty()) {
            // One step: the list style names a list, whose definition holds the levels.
            const StyleNames::Style* link = styles.find(d->second.num_style_link);
            const auto named = link != nullptr && link->chain_num_id ? lists.find(*link->chain_num_id) : lists.end();
            const auto linked = named == lists.end() ? definitions.end() : definitions.find(named->second.definition);
            if (linked != definitions.end() && linked->second.num_style_link.empty()) {
                def_id = named->second.definition;
                d = linked;
            }
        }
        const Definition& def = d->second;
        auto level_of = [&](int k) -> const Level* {
            if (const auto o = in.level_override.find(k); o != in.level_override.end()) return &o->second;
            const auto it = def.levels.find(k);
            return it == def.levels.end() ? nullptr : &it->second;
        };
        auto start_of = [&](int k) {
            if (const auto o = in.start_override.find(k); o != in.start_override.end()) return o->second;
            const Level* lv = level_of(k);
            return lv == nullptr ? 0LL : lv->start;
        };
        int k = -1;
        if (ilvl) {
            k = *ilvl >= 0 && *ilvl < LEVELS ? static_cast<int>(*ilvl) : -1;
        } else {
            k = 0;
            for (const auto& [index, lv] : def.levels) {
                if (!style.empty() && lv.style == style) {
                    k = index;
                    break;
                }
            }
        }
        const Level* lv = k < 0 ? nullptr : level_of(k);
        if (lv == nullptr) return {};
        auto& count = counts[def_id];
        if (started.insert(num_id).second) {
            for (const auto& [index, value] : in.start_override) count[static_cast<std::size_t>(index)].reset();
        }
        const long long value = count[k] ? *count[k] + 1 : start_of(k);
        count[k] = value;
        for (int deeper = k + 1; deeper < LEVELS; ++deeper) {
            // A level starts again after a higher one, or only after the levels up to its
            // `w:lvlRestart` (0: never).
            const Level* dl = level_of(deeper);
            const long long after = dl != nullptr && dl->restart ? *dl->restart : deeper;
            if (k < after) count[deeper].reset();
        }
        if (lv->hidden || !shown) return {};
        std::string out;
        if (lv->format == "bullet") {
            // The glyph Word shows. A symbol font's bullet is a private-use code naming a glyph
            // of that font (Symbol's • is U+F0B7): it is written as the bullet it stands for.
            for (std::size_t i = 0, len = 0; i < lv->text.size(); i += len) {
                const char32_t cp = cp_at(lv->text, i, len);
                out += u_charType(static_cast<UChar32>(cp)) == U_PRIVATE_USE_CHAR ? "•" : lv->text.substr(i, len);
            }
        } else {
            const std::string& t = lv->text;
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
                    const int of = t[i + 1] - '1';
                    const long long n = of == k ? value : count[of] ? *count[of] : start_of(of);
                    const Level* ol = level_of(of);
                    out += format_number(n, lv->legal ? "decimal" : ol != nullptr ? ol->format : "decimal");
                    ++i;
                } else {
                    out += t[i];
                }
            }
        }
        if (is_blank(out)) return {};
        return out + lv->suffix;
    }
};

// The character a `w:sym` shows: the code of its `w:char` (hexadecimal) where that is a
// Unicode character. A code in the private-use area (Word gives the glyphs of symbol fonts
// such as Wingdings as U+F020-U+F0FF) names a glyph of its font only: mapping fonts is not
// worth it for a novel, so such a symbol is dropped, as are controls and surrogates.
std::string sym_text(const XML_Char** attributes) {
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        const QName name = split_name(a[0]);
        if (name.local != "char" || (name.ns != W_MAIN && name.ns != W_STRICT)) continue;
        const std::string_view digits(a[1]);
        if (digits.empty() || digits.size() > 6) return {};
        char32_t code = 0;
        for (const char c : digits) {
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) return {};
            code = code * 16 + static_cast<char32_t>(v);
        }
        const auto type = u_charType(static_cast<UChar32>(code));
        if (code > 0x10FFFF || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE || type == U_CONTROL_CHAR) return {};
        return text::from_cp(code);
    }
    return {};
}

// The text of the body paragraphs as Word shows it: the runs directly in a paragraph and in the
// containers that hold visible inline text, with the number Word draws before a paragraph of a
// list; hidden text (`w:vanish`, directly or through the paragraph's or the run's style) left out.
// Each open element costs one byte of `open`.
//
// Text boxes (`w:txbxContent`, in a drawing or a VML shape) are read where they stand: their
// paragraphs become lines of their own at the place of the box in its paragraph, whose text
// before and after the box stays on lines of its own. Tables beside body text are left out; a
// body whose paragraphs outside tables hold no text (a novel laid out in a table) is read from
// its cells' paragraphs, in document order, nested tables included. Those are kept aside until
// the first body paragraph with text is read, and dropped then.
//
// Markup compatibility: the reader understands no extension of the main namespace, so of an
// `mc:AlternateContent` it reads the `mc:Fallback` only, as if it stood in the alternation's
// place, never a `mc:Choice`: an emoji's text is in the Fallback, and a text box is in both (in
// DrawingML and in VML) and read once, in its Fallback.
struct BodyText : XmlHandler {
    enum class Kind : std::uint8_t {
        Skip, Root, Body, BlockSdt, Para, Inline, Sdt, Run, Ruby, Alternate, Text,
        SdtPr, DocPartObj, ParaProps, RunProps, Instr, Table, Drawing, TextBox, NumPr, MarkProps
    };
    std::vector<Kind> open;
    StyleNames styles;
    Numbering numbering;
    // The open content controls, innermost last: one that shows its placeholder (its content is
    // Word's prompt, "单击或点击此处输入文字。", in the placeholder style), one that holds a table
    // of contents (Word's and LibreOffice's), or another.
    enum class Control : std::uint8_t { Plain, Placeholder, Contents };
    std::vector<Control> controls;
    std::size_t open_placeholders = 0;  // of `controls`
    // The open complex fields (w:fldChar begin ... separate ... end), innermost last: what part
    // the field is in. The result of a TOC field (a table of contents: its entries with their
    // page numbers) is left out; other fields read as Word shows their result.
    enum class Field : std::uint8_t { Instruction, Result, ContentsResult };
    std::vector<Field> fields;
    std::string instruction;          // of the innermost field, up to its first bytes
    std::size_t contents_results = 0;  // open ContentsResult fields
    bool word = false;           // the root is a Word document
    std::string out;             // the body paragraphs read so far, joined with "\n"
    std::string cells;           // the paragraphs of the body's tables, while `out` is empty
    bool collecting_cells = true;
    std::size_t tables_open = 0;  // open elements of the body's tables
    std::size_t cap = 0;         // the most text `out` and `cells` may hold
    // Up to this size a text grows as strings do; past it, it takes room for the whole cap at
    // once. The system hands out pages as the text fills them, and no later growth copies a
    // large text: a part whose archive understates its size is refused holding at most the cap,
    // where doubling would hold nearly twice the cap at the moment it trips.
    static constexpr std::size_t GROWN_FROM = 8u << 20;

    // The open paragraph and run of a story: the body, or a text box inside a paragraph of it.
    struct Paragraph {
        bool contents = false;  // an entry or the heading of a table of contents
        bool ready = false;     // its properties are read and its number written
        bool hidden = false;    // its style hides its text
        std::string style;
        std::optional<long long> num_id, ilvl;
        std::optional<bool> mark_hidden;  // the paragraph mark's own `w:vanish`
    };
    struct RunState {
        bool placeholder = false;  // a placeholder's prompt
        bool hidden = false;       // hidden text
        std::string style;
        std::optional<bool> vanish;  // its own `w:vanish`
    };
    struct Story {
        std::string* sink = nullptr;  // where its paragraphs go; none: read for their numbers only
        Paragraph para;
        RunState run;
    };
    std::vector<Story> stories;
    std::size_t segment = 0;  // where the open line (with its separator) begins in the sink

    Story& story() { return stories.back(); }

    // Appends `s` to the open story's text, or stops the parse when the texts would pass the cap
    // (a part in UTF-16 gives more text than it has bytes).
    void put(std::string_view s) {
        std::string* sink = stories.empty() ? nullptr : story().sink;
        if (sink == nullptr) return;
        const std::size_t need = out.size() + cells.size() + s.size();
        if (need > cap) {
            stop("正文文字超过 " + mebibytes(cap) + "，不像是小说正文");
            return;
        }
        if (sink->size() + s.size() > sink->capacity() && sink->size() + s.size() > GROWN_FROM) sink->reserve(cap);
        *sink += s;
    }
    // A line of the open story begins: a paragraph, or the part of one after a text box.
    void open_segment() {
        std::string* sink = story().sink;
        segment = sink == nullptr ? 0 : sink->size();
        if (sink != nullptr && !sink->empty()) put("\n");
    }
    // The open line ends: a blank one leaves nothing behind, not even its separator; nor does a
    // `dropped` one. The first body line with text ends the reading of tables.
    void close_segment(bool dropped) {
        std::string* sink = story().sink;
        if (sink == nullptr) return;
        if (dropped || is_blank(std::string_view(*sink).substr(segment))) {
            sink->resize(segment);
        } else if (sink == &out && collecting_cells) {
            collecting_cells = false;
            std::string().swap(cells);
        }
    }

    static bool is_mc(const QName& q, std::string_view local) { return q.local == local && q.ns == MC_NS; }
    static bool is_on(const XML_Char** attributes) { return w_on(attributes); }
    // A field instruction of a table of contents: " TOC \o "1-3" \h \z \u ".
    static bool is_contents_instruction(std::string_view s) {
        const auto from = s.find_first_not_of(" \t");
        if (from == std::string_view::npos) return false;
        s.remove_prefix(from);
        return s.size() >= 3 && (s[0] == 'T' || s[0] == 't') && (s[1] == 'O' || s[1] == 'o') &&
               (s[2] == 'C' || s[2] == 'c') && (s.size() == 3 || s[3] == ' ' || s[3] == '\t');
    }
    bool hidden() const {
        const RunState& r = stories.back().run;
        return r.placeholder || r.hidden || contents_results > 0;
    }
    // Text of a run, unless it is hidden, a placeholder's prompt or in a table of contents.
    void put_run(std::string_view s) {
        if (!hidden()) put(s);
    }
    void field_char(std::string_view type) {
        if (type == "begin") {
            fields.push_back(Field::Instruction);
            instruction.clear();
        } else if (type == "separate" && !fields.empty() && fields.back() == Field::Instruction) {
            fields.back() = is_contents_instruction(instruction) ? Field::ContentsResult : Field::Result;
            contents_results += fields.back() == Field::ContentsResult;
        } else if (type == "end" && !fields.empty()) {
            contents_results -= fields.back() == Field::ContentsResult;
            fields.pop_back();
        }
    }
    // The paragraph's properties are known (its content begins, or they end): its style decides
    // what it hides and, with its own `w:numPr`, which list numbers it; the number is written.
    void paragraph_ready() {
        Paragraph& p = story().para;
        if (p.ready) return;
        p.ready = true;
        const std::string& style = p.style.empty() ? styles.default_paragraph : p.style;
        const StyleNames::Style* s = styles.find(style);
        p.hidden = s != nullptr && s->hidden;
        const std::optional<long long> num_id = p.num_id ? p.num_id : s != nullptr ? s->chain_num_id : std::nullopt;
        if (!num_id || *num_id <= 0) return;
        const std::optional<long long> ilvl = p.ilvl ? p.ilvl : s != nullptr ? s->chain_ilvl : std::nullopt;
        // Word draws the number in the paragraph mark's formatting: a hidden mark hides it. A
        // paragraph read for nothing but its number (in a table left out) only counts.
        const bool shown =
            story().sink != nullptr && !p.mark_hidden.value_or(p.hidden) && !p.contents && contents_results == 0;
        put(numbering.label(*num_id, ilvl, style, styles, shown));
    }

    void start(const QName& q, const XML_Char** attributes) override {
        Kind kind = Kind::Skip;
        if (open.empty()) {
            // Told once the whole part has parsed, so a broken part is named as broken.
            word = is_w(q, "document");
            kind = word ? Kind::Root : Kind::Skip;
        } else {
            const Kind parent = open.back();
            if (parent == Kind::Para && !is_w(q, "pPr")) paragraph_ready();
            if (is_mc(q, "AlternateContent") &&
                (parent == Kind::Body || parent == Kind::Para || parent == Kind::Inline || parent == Kind::Run ||
                 parent == Kind::Table || parent == Kind::TextBox || parent == Kind::Drawing)) {
                open.push_back(Kind::Alternate);
                return;
            }
            switch (parent) {
                case Kind::Root:
                    if (is_w(q, "body")) {
                        kind = Kind::Body;
                        stories.push_back(Story{&out, {}, {}});
                    }
                    break;
                case Kind::Body:
                case Kind::TextBox:
                case Kind::Table:
                    if (is_w(q, "p")) {
                        kind = Kind::Para;
                        Story& st = story();
                        // A text box writes where its paragraph does; a body paragraph in a table
                        // goes with the cells while they are read, else nowhere.
                        if (stories.size() == 1)
                            st.sink = tables_open == 0 ? &out : collecting_cells ? &cells : nullptr;
                        st.para = Paragraph();
                        st.run = RunState();
                        open_segment();
                    } else if (is_w(q, "sdt")) {
                        // A content control around whole paragraphs (a template's fields).
                        kind = Kind::BlockSdt;
                        controls.push_back(Control::Plain);
                    } else if (is_w(q, "customXml")) {
                        // Custom markup around whole paragraphs: its paragraphs are the body's.
                        kind = parent == Kind::Table ? Kind::Table : Kind::Body;
                    } else if (is_w(q, "tbl") && stories.size() == 1) {
                        kind = Kind::Table;
                    } else if (parent == Kind::Table && (is_w(q, "tr") || is_w(q, "tc"))) {
                        kind = Kind::Table;
                    }
                    break;
                case Kind::BlockSdt:
                case Kind::Sdt:
                    // The control's content holds body paragraphs (and tables), or runs; its
                    // properties hold no text. A table of contents in a control (Word's and
                    // LibreOffice's) is left out whole.
                    if (is_w(q, "sdtPr")) {
                        kind = Kind::SdtPr;
                    } else if (is_w(q, "sdtContent") && controls.back() != Control::Contents) {
                        const Kind around = open[open.size() - 2];
                        kind = parent == Kind::Sdt ? Kind::Inline : around == Kind::Table ? Kind::Table : Kind::Body;
                    }
                    break;
                case Kind::SdtPr:
                    if (is_w(q, "showingPlcHdr") && is_on(attributes) && controls.back() == Control::Plain) {
                        controls.back() = Control::Placeholder;
                        ++open_placeholders;
                    } else if (is_w(q, "docPartObj")) {
                        kind = Kind::DocPartObj;
                    }
                    break;
                case Kind::DocPartObj:
                    if (is_w(q, "docPartGallery") && w_attribute(attributes, "val") == "Table of Contents") {
                        open_placeholders -= controls.back() == Control::Placeholder;
                        controls.back() = Control::Contents;
                    }
                    break;
                case Kind::Para:
                case Kind::Inline:
                    // A moved text is read at its new place (`w:moveTo`); its old place
                    // (`w:moveFrom`) is left out as a deletion is.
                    if (is_w(q, "r")) {
                        kind = Kind::Run;
                        story().run = RunState();
                        story().run.hidden = story().para.hidden;
                    } else if (is_w(q, "fldSimple")) {
                        if (!is_contents_instruction(w_attribute(attributes, "instr"))) kind = Kind::Inline;
                    } else if (is_w(q, "hyperlink") || is_w(q, "ins") || is_w(q, "moveTo") || is_w(q, "smartTag") ||
                               is_w(q, "customXml") || is_w(q, "sdtContent") || is_w(q, "dir") || is_w(q, "bdo")) {
                        // `w:dir` and `w:bdo` set the direction of the runs they hold.
                        kind = Kind::Inline;
                    } else if (is_w(q, "sdt")) {
                        kind = Kind::Sdt;
                        controls.push_back(Control::Plain);
                    } else if (parent == Kind::Para && is_w(q, "pPr")) {
                        kind = Kind::ParaProps;
                    }
                    break;
                case Kind::ParaProps:
                    if (is_w(q, "pStyle")) {
                        story().para.style = w_attribute(attributes, "val");
                        if (styles.contents.count(story().para.style) > 0) story().para.contents = true;
                    } else if (is_w(q, "numPr")) {
                        kind = Kind::NumPr;
                    } else if (is_w(q, "rPr")) {
                        kind = Kind::MarkProps;
                    }
                    break;
                case Kind::NumPr:
                    if (is_w(q, "numId")) story().para.num_id = w_number(attributes);
                    if (is_w(q, "ilvl")) story().para.ilvl = w_number(attributes);
                    break;
                case Kind::MarkProps:
                    if (is_w(q, "vanish")) story().para.mark_hidden = is_on(attributes);
                    break;
                case Kind::RunProps:
                    if (is_w(q, "rStyle")) {
                        story().run.style = w_attribute(attributes, "val");
                        if (open_placeholders > 0 && styles.placeholder.count(story().run.style) > 0)
                            story().run.placeholder = true;
                    } else if (is_w(q, "vanish")) {
                        story().run.vanish = is_on(attributes);
                    }
                    break;
                case Kind::Run:
                    if (is_w(q, "t")) {
                        kind = Kind::Text;
                    } else if (is_w(q, "rPr")) {
                        kind = Kind::RunProps;
                    } else if (is_w(q, "fldChar")) {
                        field_char(w_attribute(attributes, "fldCharType"));
                    } else if (is_w(q, "instrText")) {
                        kind = Kind::Instr;
                    } else if (is_w(q, "tab") || is_w(q, "ptab")) {
                        put_run("\t");
                    } else if (is_w(q, "br") || is_w(q, "cr")) {
                        put_run("\n");
                    } else if (is_w(q, "noBreakHyphen")) {
                        // "The equivalent of Unicode character 002D (the hyphen-minus)" that only
                        // may not end a line (ECMA-376 17.3.3.18): the text read here is laid out
                        // by no one, so the hyphen-minus itself.
                        put_run("-");
                    } else if (is_w(q, "sym")) {
                        put_run(sym_text(attributes));
                    } else if (is_w(q, "ruby")) {
                        kind = Kind::Ruby;
                    } else if (is_w(q, "drawing") || is_w(q, "pict")) {
                        kind = Kind::Drawing;
                    }
                    break;
                case Kind::Drawing:
                    // A shape's text box, however deep in the drawing or VML shape it lies.
                    if (is_w(q, "txbxContent")) {
                        kind = Kind::TextBox;
                        close_segment(story().para.contents);
                        stories.push_back(Story{story().sink, {}, {}});
                    } else {
                        kind = Kind::Drawing;
                    }
                    break;
                case Kind::Ruby:
                    // The base text; the annotation above it (`w:rt`) is left out.
                    if (is_w(q, "rubyBase")) kind = Kind::Inline;
                    break;
                case Kind::Alternate:
                    if (is_mc(q, "Fallback")) {
                        // The Fallback reads as the element around the alternation does, a
                        // paragraph's content as inline content and a text box's as body content.
                        const Kind around = open[open.size() - 2];
                        kind = around == Kind::Para ? Kind::Inline : around == Kind::TextBox ? Kind::Body : around;
                    }
                    break;
                default:
                    break;
            }
        }
        if (kind == Kind::Table) ++tables_open;
        open.push_back(kind);
    }
    void end() override {
        const Kind kind = open.back();
        open.pop_back();
        switch (kind) {
            case Kind::BlockSdt:
            case Kind::Sdt:
                open_placeholders -= controls.back() == Control::Placeholder;
                controls.pop_back();
                break;
            case Kind::Table:
                --tables_open;
                break;
            case Kind::ParaProps:
                paragraph_ready();
                break;
            case Kind::RunProps: {
                // Direct formatting decides; else the run's style turns over what the
                // paragraph's style says.
                RunState& r = story().run;
                r.hidden = r.vanish.value_or(story().para.hidden != styles.hides(r.style));
                break;
            }
            case Kind::Para:
                paragraph_ready();
                close_segment(story().para.contents);
                break;
            case Kind::TextBox:
                stories.pop_back();
                open_segment();
                break;
            default:
                break;
        }
    }
    void text(std::string_view s) override {
        if (open.empty()) return;
        if (open.back() == Kind::Text) put_run(s);
        // Enough of an instruction to tell its field.
        if (open.back() == Kind::Instr && !fields.empty() && fields.back() == Field::Instruction &&
            instruction.size() < 64)
            instruction.append(s.substr(0, 64 - instruction.size()));
    }
    // The text read: the body's, or its tables' when the body holds none.
    std::string result() { return out.empty() ? std::move(cells) : std::move(out); }
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// A part's name from a relationship target relative to the folder of `source` ("" for the package).
std::string part_name(std::string_view source, std::string_view target) {
    if (!target.empty() && target.front() == '/') {
        while (!target.empty() && target.front() == '/') target.remove_prefix(1);
        return std::string(target);
    }
    const auto slash = source.rfind('/');
    std::string folder = slash == std::string_view::npos ? std::string() : std::string(source.substr(0, slash + 1));
    std::string_view rest = target;
    while (text::starts_with(rest, "../")) {
        rest.remove_prefix(3);
        if (!folder.empty()) folder.resize(folder.substr(0, folder.size() - 1).rfind('/') + 1);
    }
    return folder + std::string(rest);
}

std::string main_part_name(zip_t* archive, std::size_t max_depth) {
    RelationshipTarget rels("/officeDocument");
    std::string reason;
    if (stream_member(archive, "_rels/.rels", MAX_RELS_BYTES, max_depth, rels, reason) == Streamed::Done &&
        !rels.target.empty()) {
        return part_name("", rels.target);
    }
    return "word/document.xml";
}

// The part that the main part `part` relates to by a relationship of the type ending in `type`
// ("/styles", "/numbering"); "" when there is none.
std::string related_part(zip_t* archive, const std::string& part, std::string_view type, std::size_t max_depth) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    RelationshipTarget rels(type);
    std::string reason;
    if (stream_member(archive, folder + "_rels/" + part.substr(folder.size()) + ".rels", MAX_RELS_BYTES, max_depth,
                      rels, reason) != Streamed::Done ||
        rels.target.empty()) {
        return {};
    }
    return part_name(part, rels.target);
}

// The styles of the main part `part`; none when the document has no styles part or it cannot be
// read (its text is then read whole, without hidden styles or numbered styles).
StyleNames style_names(zip_t* archive, const std::string& part, std::size_t max_depth) {
    StyleNames names;
    const std::string styles = related_part(archive, part, "/styles", max_depth);
    std::string reason;
    if (styles.empty() || stream_member(archive, styles, MAX_STYLES_BYTES, max_depth, names, reason) != Streamed::Done)
        return StyleNames();
    names.resolve();
    return names;
}

// The lists of the main part `part`; none when it has no numbering part or it cannot be read
// (its paragraphs are then read without their numbers).
Numbering numbering_of(zip_t* archive, const std::string& part, std::size_t max_depth) {
    Numbering lists;
    const std::string numbering = related_part(archive, part, "/numbering", max_depth);
    std::string reason;
    if (numbering.empty() ||
        stream_member(archive, numbering, MAX_STYLES_BYTES, max_depth, lists, reason) != Streamed::Done)
        return Numbering();
    return lists;
}

}  // namespace

// ---- natural order ------------------------------------------------------------------------

std::vector<KeyPiece> natural_key(std::string_view name) {
    const std::u32string cps = text::to_u32(file_name_of(name));
    std::vector<KeyPiece> pieces;
    std::u32string text_piece;
    std::string digits;
    bool in_digits = false;
    auto flush_digits = [&] {
        std::size_t start = 0;
        while (start + 1 < digits.size() && digits[start] == '0') ++start;
        pieces.push_back(KeyPiece{true, digits.substr(start)});
        digits.clear();
    };
    for (char32_t cp : cps) {
        if (u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) {
            if (!in_digits) {
                pieces.push_back(KeyPiece{false, lower(text::from_u32(text_piece))});
                text_piece.clear();
                in_digits = true;
            }
            digits.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp))));
        } else {
            if (in_digits) {
                flush_digits();
                in_digits = false;
            }
            text_piece.push_back(cp);
        }
    }
    if (in_digits) flush_digits();
    pieces.push_back(KeyPiece{false, lower(text::from_u32(text_piece))});
    return pieces;
}

bool natural_less(std::string_view a, std::string_view b) {
    const auto ka = natural_key(a);
    const auto kb = natural_key(b);
    for (std::size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
        const KeyPiece& x = ka[i];
        const KeyPiece& y = kb[i];
        if (x.number && y.number && x.value.size() != y.value.size()) return x.value.size() < y.value.size();
        const int c = x.value.compare(y.value);
        if (c != 0) return c < 0;
    }
    return ka.size() < kb.size();
}

std::pair<std::string, std::string> source_display(const std::vector<std::string>& names,
                                                   const std::string& fallback_name) {
    std::vector<std::string> kept;
    for (const auto& name : names) {
        std::string t = text::trim(name);
        if (!t.empty()) kept.push_back(std::move(t));
    }
    if (kept.empty()) return {fallback_name, ""};
    if (kept.size() == 1) return {kept.front(), ""};
    const std::string n = std::to_string(kept.size());
    return {kept.front() + " 等 " + n + " 份", "已合并 " + n + " 份原文"};
}

// ---- reading --------------------------------------------------------------------------------

std::string suffix_of(std::string_view name) {
    const std::string base = file_name_of(name);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return lower(base.substr(dot));
}

bool is_novel_name(std::string_view name) {
    const std::string s = suffix_of(name);
    return s == ".txt" || s == ".md" || s == ".docx";
}

bool is_word97_name(std::string_view name) { return suffix_of(name) == ".doc"; }

bool is_import_name(std::string_view name) { return is_novel_name(name) || is_word97_name(name); }

std::optional<std::string> decode_text(std::string_view bytes) { return read_text(std::string(bytes)).text; }

std::string read_docx(const fs::path& path, const ReadLimits& limits) {
    const std::string name = display_name(path);
    auto fail = [&](const std::string& reason) { return ImportError("无法读取 Word 文档「" + name + "」：" + reason); };
    // The bytes are read first, so a file that cannot be read is told apart from a broken one.
    const std::string bytes = read_bytes(path, limits.file_bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw fail("无法打开压缩包");
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&error);
        throw fail("不是有效的 Word 文档（压缩包已损坏或不完整）");
    }
    zip_error_fini(&error);
    const std::string part = main_part_name(archive.get(), limits.depth);
    BodyText body;
    body.styles = style_names(archive.get(), part, limits.depth);
    body.numbering = numbering_of(archive.get(), part, limits.depth);
    body.cap = static_cast<std::size_t>(std::min<std::uintmax_t>(limits.part_bytes, SIZE_MAX));
    std::string reason;
    switch (stream_member(archive.get(), part, limits.part_bytes, limits.depth, body, reason)) {
        case Streamed::Missing: throw fail("缺少正文部分 " + part);
        case Streamed::Failed: throw fail(reason);
        case Streamed::Done: break;
    }
    if (!body.word) throw fail("正文部分不是 Word 文档");
    return body.result();
}

ImportedNovel read_novels(const std::vector<fs::path>& paths, const ReadLimits& limits) {
    std::vector<fs::path> ordered;
    std::set<fs::path> seen;
    for (const auto& p : paths) {
        std::error_code ec;
        fs::path key = fs::absolute(p, ec).lexically_normal();
        if (ec) key = p.lexically_normal();
        if (seen.insert(key).second) ordered.push_back(p);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return natural_less(a.filename().string(), b.filename().string());
    });
    // A Word 97-2003 document is not read, and leaving it out of the others would lose its text
    // without a word: the import stops and says how to make it readable.
    std::vector<const fs::path*> word97;
    for (const auto& path : ordered) {
        if (is_word97_name(path.filename().string())) word97.push_back(&path);
    }
    if (!word97.empty()) {
        std::string named = "「" + display_name(*word97.front()) + "」";
        if (word97.size() > 1) named += "等 " + std::to_string(word97.size()) + " 个文件";
        throw ImportError("无法导入" + named + "：本程序不读取 Word 97-2003 文档（.doc）。"
                          "请在 Word 或 WPS 中打开并另存为 .docx 格式后再导入");
    }
    ImportedNovel novel;
    std::string sections;
    for (const auto& path : ordered) {
        const std::string suffix = suffix_of(path.filename().string());
        std::string body;
        std::size_t dropped_zeros = 0;
        if (suffix == ".txt" || suffix == ".md") {
            TextReading reading = read_text(read_bytes(path, limits.file_bytes));
            if (!reading.text) throw ImportError(refusal_message(path, reading.refusal));
            body = std::move(*reading.text);
            dropped_zeros = reading.dropped_zeros;
        } else if (suffix == ".docx") {
            body = read_docx(path, limits);
        } else {
            continue;
        }
        trim_in_place(body);
        if (body.empty()) continue;
        // The first header starts the text: no leading blank lines to trim (and move) later. It
        // goes in front of the first text in place (read_bytes left room for it).
        const std::string header = "===== 来源：" + display_name(path) + " =====\n\n";
        if (sections.empty()) {
            body.insert(0, header);
            sections = std::move(body);
        } else {
            sections += "\n\n";
            sections += header;
            sections += body;
        }
        novel.files.push_back(path);
        if (dropped_zeros > 0) novel.dropped_zeros.emplace_back(path, dropped_zeros);
    }
    if (novel.files.empty()) throw ImportError("所选文件中没有可用正文");
    trim_in_place(sections);
    novel.merged = std::move(sections);
    novel.title = text::to_valid_utf8(novel.files.front().stem().string());
    if (novel.files.size() > 1) novel.title += "_等" + std::to_string(novel.files.size()) + "份";
    return novel;
}

// ---- the project folder ---------------------------------------------------------------------

Json first_config(const ImportedNovel& novel, const NewProjectSettings& s) {
    Json names = Json::array();
    for (const auto& f : novel.files) names.push_back(display_name(f));
    Json config = Json::object();
    config["title"] = novel.title;
    config["source_files"] = names;
    config["merge_order"] = names;
    config["adaptation_strength"] = s.adaptation_strength;
    config["generation_mode"] = s.generation_mode;
    config["visual_style"] = s.visual_style;
    config["video_resolution"] = s.video_resolution;
    config["video_aspect_ratio"] = s.video_aspect_ratio;
    config["video_concurrency"] = s.video_concurrency;
    config["episode_count"] = s.episode_count;
    config["episode_seconds_min"] = s.episode_seconds_min;
    config["episode_seconds_max"] = s.episode_seconds_max;
    config["episode_seconds"] = (s.episode_seconds_min + s.episode_seconds_max) / 2;
    return config;
}

Json first_status() {
    Json status = Json::object();
    status["state"] = "ready";
    status["stage"] = "小说导入";
    status["progress"] = 0;
    status["message"] = "小说已导入，等待配置剧本模型";
    return status;
}

std::string folder_name(const ImportedNovel& novel, std::string_view stamp) {
    std::string stem = storage::safe_name(text::to_valid_utf8(novel.files.front().stem().string()));
    // A leading "_" hides a folder from the project scan and a leading "." hides it from
    // file managers; neither may begin the name.
    while (!stem.empty() && (stem.front() == '_' || stem.front() == '.')) stem.erase(0, 1);
    stem = text::trim(stem);
    if (stem.empty()) stem = "未命名短剧";
    stem = text::cp_left(stem, 60);
    while (stem.size() > 180) stem = text::cp_left(stem, text::cp_length(stem) - 1);
    if (novel.files.size() > 1) stem += "_等" + std::to_string(novel.files.size()) + "份";
    return stem + "_" + std::string(stamp);
}

fs::path write_project(const ImportedNovel& novel, const NewProjectSettings& settings, const fs::path& projects_dir,
                       std::string_view stamp) {
    const std::string name = folder_name(novel, stamp);
    const fs::path folder = projects_dir / name;
    if (folder.parent_path() != projects_dir) throw ImportError("项目目录名称无效：" + name);
    auto wrap = [&](const std::exception& e) {
        return ImportError("写入项目目录「" + name + "」失败：" + storage::failure_message(e));
    };
    std::error_code ec;
    fs::create_directories(projects_dir, ec);
    if (ec) throw ImportError(storage::file_failure_text(storage::FileAction::write, projects_dir, ec));
    if (!fs::create_directory(folder, ec)) {
        if (ec) throw ImportError(storage::file_failure_text(storage::FileAction::write, folder, ec));
        throw ImportError("项目目录已存在：" + name + "，请稍后再试");
    }
    try {
        const fs::path originals = folder / "originals";
        fs::create_directory(originals);
        for (const auto& file : novel.files) {
            const fs::path target = originals / file.filename();
            const fs::path temporary = originals / ("." + file.filename().string() + ".copy");
            std::error_code copy_ec;
            fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, copy_ec);
            // Named as the original it becomes, never as its temporary.
            if (copy_ec) throw storage::FileFailure(storage::FileAction::copy, target, copy_ec);
            std::error_code time_ec;
            const auto mtime = fs::last_write_time(file, time_ec);
            if (!time_ec) fs::last_write_time(temporary, mtime, time_ec);
            fs::rename(temporary, target, copy_ec);
            if (copy_ec) throw storage::FileFailure(storage::FileAction::write, target, copy_ec);
        }
        storage::write_text(folder / "source.txt", novel.merged);
        storage::write_json(folder / "config.json", first_config(novel, settings));
        storage::write_json(folder / "status.json", first_status());
    } catch (const ImportError&) {
        throw;
    } catch (const std::exception& e) {
        throw wrap(e);
    }
    return folder;
}

std::string success_message(const ImportedNovel& novel) {
    std::string message = "已合并 " + std::to_string(novel.files.size()) + " 个文件\n正文字符数：" +
                          std::to_string(text::cp_length(novel.merged));
    for (const auto& [file, zeros] : novel.dropped_zeros) {
        message += "\n「" + display_name(file) + "」末尾的 " + std::to_string(zeros) +
                   " 个零字节已略去（未下载完的文件常留下这些字节，请核对正文结尾是否完整）";
    }
    return message + "\n\n下一步请选择 Kimi、GPT 或 DeepSeek 整理小说。";
}

}  // namespace vantoro::novel_import
