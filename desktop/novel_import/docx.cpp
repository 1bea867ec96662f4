#include "desktop/novel_import/docx.h"

#include "app/text.h"
#include "desktop/novel_import/files.h"
#include "desktop/novel_import/import.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

namespace vantoro::novel_import {

using namespace detail;

namespace {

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

// The markers of groups of four digits: Simplified Chinese, Traditional Chinese and Japanese, Korean.
const char32_t* const SIMPLIFIED_GROUPS[] = {U"", U"万", U"亿", U"万亿"};
const char32_t* const TRADITIONAL_GROUPS[] = {U"", U"萬", U"億", U"兆"};
const char32_t* const KOREAN_GROUPS[] = {U"", U"만", U"억", U"조"};

// `n` in Chinese, Japanese or Korean counting: groups of four digits with the markers `groups`
// (万, 亿 and 万亿), the digits `digits` ("〇一二…九"), the markers `tens` ("十百千") inside a group;
// `zero` (零) written for a run of missing digits between others, none in Japanese; `drop_one`
// leaves out the 一 before 十, 百 and 千 (Japanese) or, `teens`, only before a leading 十 (十一, 十万).
std::string counting(long long n, const char32_t* digits, const char32_t* tens, char32_t zero, bool drop_one,
                     bool teens, const char32_t* const* groups = SIMPLIFIED_GROUPS) {
    if (n <= 0) return text::from_cp(digits[0]);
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

// The `n`th of the signs `signs` (from 1): past the last one, as Word counts letters, the signs
// again, doubled, then tripled …; past fifty in a row, none.
std::optional<std::string> nth_sign(long long n, std::u32string_view signs) {
    const auto count = static_cast<long long>(signs.size());
    if (n < 1 || (n - 1) / count >= 50) return std::nullopt;
    const std::u32string repeated(static_cast<std::size_t>((n - 1) / count + 1), signs[static_cast<std::size_t>((n - 1) % count)]);
    return text::from_u32(repeated);
}

// The `n`th of a run of enclosed signs from `first` (①, ⑴, ⒈, ㊀) when 1 <= n <= `last`.
std::optional<std::string> enclosed(long long n, char32_t first, long long last) {
    if (n < 1 || n > last) return std::nullopt;
    return text::from_cp(first + static_cast<char32_t>(n - 1));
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
        return enclosed(n, U'\u2460', 20).value_or(decimal);
    if (format == "decimalEnclosedParen") return enclosed(n, U'\u2474', 20).value_or(decimal);
    if (format == "decimalEnclosedFullstop") return enclosed(n, U'\u2488', 20).value_or(decimal);
    if (format == "ideographEnclosedCircle") return enclosed(n, U'\u3280', 10).value_or(decimal);
    // Kana in the order of the gojūon and of the iroha poem, full width or half width (where
    // half-width kana lack ヰ and ヱ, イ and エ stand in).
    if (format == "aiueoFullWidth")
        return nth_sign(n, U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン").value_or(decimal);
    if (format == "aiueo")
        return nth_sign(n, U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝ").value_or(decimal);
    if (format == "irohaFullWidth")
        return nth_sign(n, U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセス").value_or(decimal);
    if (format == "iroha")
        return nth_sign(n, U"ｲﾛﾊﾆﾎﾍﾄﾁﾘﾇﾙｦﾜｶﾖﾀﾚｿﾂﾈﾅﾗﾑｳｲﾉｵｸﾔﾏｹﾌｺｴﾃｱｻｷﾕﾒﾐｼｴﾋﾓｾｽ").value_or(decimal);
    if (format == "ganada") return nth_sign(n, U"가나다라마바사아자차카타파하").value_or(decimal);
    if (format == "chosung") return nth_sign(n, U"ㄱㄴㄷㄹㅁㅂㅅㅇㅈㅊㅋㅌㅍㅎ").value_or(decimal);
    if (format == "koreanDigital") {
        // Digit by digit: 일영 for 10.
        static const char32_t* const hangul = U"영일이삼사오육칠팔구";
        std::u32string out;
        for (const char c : decimal) out += hangul[c - '0'];
        return text::from_u32(out);
    }
    if (format == "koreanCounting")
        return counting(n, U"영일이삼사오육칠팔구", U"십백천", 0, true, false, KOREAN_GROUPS);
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
    if (format == "ideographLegalTraditional")
        return counting(n, U"零壹貳參肆伍陸柒捌玖", U"拾佰仟", U'零', false, false, TRADITIONAL_GROUPS);
    if (format == "japaneseLegal") return counting(n, U"〇壱弐参四伍六七八九", U"拾百阡", 0, false, false, TRADITIONAL_GROUPS);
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

    // A paragraph's number as counted, to be drawn: its level and, for each level its text
    // names, the number and the format.
    struct Drawn {
        const Level* level = nullptr;
        std::array<long long, LEVELS> values{};
        std::array<const std::string*, LEVELS> formats{};
    };

    // Counts a paragraph of the list `num_id` at the level `ilvl` (a level given by neither the
    // paragraph nor its style is the one that names the paragraph's style, else the first) and
    // gives its number to draw; none for a paragraph without one or whose number is hidden.
    // `styles` resolve a list that links to a list style.
    std::optional<Drawn> count(long long num_id, std::optional<long long> ilvl, const std::string& style,
                               const StyleNames& styles) {
        static const std::string decimal = "decimal";
        const auto l = lists.find(num_id);
        if (l == lists.end()) return std::nullopt;
        List& in = l->second;
        long long def_id = in.definition;
        auto d = definitions.find(def_id);
        if (d == definitions.end()) return std::nullopt;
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
        if (lv == nullptr) return std::nullopt;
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
        if (lv->hidden) return std::nullopt;
        Drawn drawn;
        drawn.level = lv;
        for (int of = 0; of < LEVELS; ++of) {
            drawn.values[static_cast<std::size_t>(of)] = of == k ? value : count[of] ? *count[of] : start_of(of);
            const Level* ol = level_of(of);
            drawn.formats[static_cast<std::size_t>(of)] = lv->legal || ol == nullptr ? &decimal : &ol->format;
        }
        return drawn;
    }

    // The text Word draws before the paragraph numbered `drawn`: its number and what follows it;
    // "" when it shows nothing.
    static std::string draw(const Drawn& drawn) {
        const Level* lv = drawn.level;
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
                    const auto of = static_cast<std::size_t>(t[i + 1] - '1');
                    out += format_number(drawn.values[of], *drawn.formats[of]);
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
// before and after the box stays on lines of its own. Tables beside body text that holds more
// than they do are left out; when the tables hold most of the text (a novel laid out in a table,
// under a title or not) the whole body is read, cells' paragraphs included, in document order,
// nested tables included. The lines of the tables are written in their place and taken out at
// the end when the body text outweighs them.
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
    std::string out;             // the body paragraphs read so far, joined with "\n", tables' included
    std::size_t tables_open = 0;  // open elements of the body's tables
    // Where the lines written inside tables lie in `out` (from their separator to their end), and
    // the bytes of text of those lines and of the others.
    std::vector<std::pair<std::size_t, std::size_t>> table_lines;
    std::size_t table_bytes = 0, body_bytes = 0;
    std::size_t cap = 0;         // the most text `out` may hold
    // The text of list numbers written so far, and the most a document's lists may write.
    std::size_t number_bytes = 0;
    static constexpr std::size_t MAX_NUMBER_BYTES = 8u << 20;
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
        // The number of a paragraph in a table, drawn with its first text: a numbered cell
        // without text (a form's rows) writes nothing.
        std::optional<Numbering::Drawn> number;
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
        const std::size_t need = out.size() + s.size();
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
    // `dropped` one. A line kept is counted as table text or body text.
    void close_segment(bool dropped) {
        std::string* sink = story().sink;
        if (sink == nullptr) return;
        if (dropped || is_blank(std::string_view(*sink).substr(segment))) {
            sink->resize(segment);
            return;
        }
        const std::size_t end = sink->size();
        const std::size_t bytes = end - segment - ((*sink)[segment] == '\n' ? 1 : 0);
        if (tables_open > 0) {
            table_lines.emplace_back(segment, end);
            table_bytes += bytes;
        } else {
            body_bytes += bytes;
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
        if (hidden()) return;
        if (std::optional<Numbering::Drawn>& number = story().para.number) {
            const Numbering::Drawn drawn = *number;
            number.reset();
            put_number(drawn);
        }
        put(s);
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
        std::optional<Numbering::Drawn> drawn = numbering.count(*num_id, ilvl, style, styles);
        if (!drawn || !shown) return;
        if (tables_open > 0) {
            p.number = drawn;
        } else {
            put_number(*drawn);
        }
    }
    // Writes a paragraph's number. Word's numbers are a few characters each; lists that would
    // write megabytes of them (a document made to) are refused before they are written.
    void put_number(const Numbering::Drawn& drawn) {
        const std::string label = Numbering::draw(drawn);
        number_bytes += label.size();
        if (number_bytes > MAX_NUMBER_BYTES) {
            stop("列表编号的文字超过 " + mebibytes(MAX_NUMBER_BYTES) + "，不像是小说正文");
            return;
        }
        put(label);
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
                        // A text box writes where its paragraph does.
                        if (stories.size() == 1) st.sink = &out;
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
    // The text read: the whole body when its tables hold most of it, else the body without them.
    std::string result() {
        if (table_bytes == 0 || table_bytes > body_bytes) return std::move(out);
        // The body's lines move up over the tables' in place.
        const auto at = [this](std::size_t i) { return out.begin() + static_cast<std::ptrdiff_t>(i); };
        std::size_t to = 0, from = 0;
        for (const auto& [begin, end] : table_lines) {
            std::copy(at(from), at(begin), at(to));
            to += begin - from;
            from = end;
        }
        std::copy(at(from), out.end(), at(to));
        out.resize(to + (out.size() - from));
        if (!out.empty() && out.front() == '\n') out.erase(0, 1);
        return std::move(out);
    }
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

namespace detail {

bool is_word97_file(const fs::path& path) {
    const bool named_doc = suffix_of(path.filename().string()) == ".doc";
    std::string head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char buffer[8];
            ssize_t n = 0;
            do {
                n = ::read(fd, buffer, sizeof buffer);
            } while (n < 0 && errno == EINTR);
            if (n > 0) head.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    if (head == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return true;
    if (text::starts_with(head, std::string_view("PK\x03\x04", 4))) return false;
    return named_doc;
}

}  // namespace detail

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

}  // namespace vantoro::novel_import
