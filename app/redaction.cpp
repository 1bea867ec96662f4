#include "app/redaction.h"

#include "app/json.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <shared_mutex>

namespace vantoro::redaction {

namespace {

constexpr std::size_t MIN_KEY_BYTES = 4;
constexpr std::size_t MIN_CUT_PREFIX_BYTES = 8;
constexpr std::size_t MAX_REMEMBERED = 512;

struct KeySet {
    std::shared_mutex lock;
    std::vector<std::string> keys;  // longest first, so a key holding another is replaced whole
};

KeySet& key_set() {
    static KeySet* set = new KeySet();  // lives until the process ends; never destroyed under a thread
    return *set;
}

std::string clean_key(std::string_view key) {
    std::string k = text::trim(key);
    if (k.size() > 7) {
        std::string head = k.substr(0, 7);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (head == "bearer ") k = text::trim(std::string_view(k).substr(7));
    }
    return k;
}

void add_sorted(std::vector<std::string>& keys, std::string key) {
    if (key.size() < MIN_KEY_BYTES) return;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
}

}  // namespace

void remember_key(std::string_view key) {
    std::string k = clean_key(key);
    if (k.size() < MIN_KEY_BYTES) return;
    KeySet& set = key_set();
    {
        std::shared_lock read(set.lock);
        if (std::find(set.keys.begin(), set.keys.end(), k) != set.keys.end()) return;
    }
    std::unique_lock write(set.lock);
    if (set.keys.size() >= MAX_REMEMBERED) set.keys.pop_back();  // the shortest goes first
    add_sorted(set.keys, std::move(k));
}

namespace {

// The keys every redaction replaces: the remembered ones and `extra`, longest first.
std::vector<std::string> keys_with(const std::vector<std::string>& extra) {
    std::vector<std::string> keys;
    {
        KeySet& set = key_set();
        std::shared_lock read(set.lock);
        keys = set.keys;
    }
    for (const std::string& key : extra) {
        add_sorted(keys, clean_key(key));
        if (key.size() >= MIN_KEY_BYTES && key != clean_key(key)) add_sorted(keys, key);
    }
    return keys;
}

}  // namespace

void forget_keys_for_tests() {
    KeySet& set = key_set();
    std::unique_lock write(set.lock);
    set.keys.clear();
}

namespace {

bool is_alnum(unsigned char c) { return std::isalnum(c) != 0; }

bool blank_byte(char c) { return c == ' ' || c == '\t'; }

unsigned char fold(unsigned char c) { return c < 0x80 ? static_cast<unsigned char>(std::tolower(c)) : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int hex_run(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return -1;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int h = hex_value(text[at + i]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

struct KeyMatch {
    std::size_t end = 0;    // one past the last byte taken
    std::size_t taken = 0;  // key bytes matched
};

constexpr std::size_t MAX_ESCAPE_DEPTH = 4;       // "%25" or "&amp;" layers read before a byte
constexpr std::size_t MAX_ENTITY_DIGITS = 8;      // "&#x0000002F;"
constexpr std::size_t MAX_WRAP_INDENT = 64;       // blanks around the break of a wrapped key

// The ASCII signs HTML names: "&sol;" for "/" and the like.
int named_entity(std::string_view name) {
    struct Entity {
        std::string_view name;
        char sign;
    };
    static constexpr Entity ENTITIES[] = {
        {"amp", '&'},    {"AMP", '&'},      {"lt", '<'},     {"LT", '<'},     {"gt", '>'},      {"GT", '>'},
        {"quot", '"'},   {"QUOT", '"'},     {"apos", '\''},  {"sol", '/'},    {"bsol", '\\'},   {"equals", '='},
        {"plus", '+'},   {"colon", ':'},    {"semi", ';'},   {"period", '.'}, {"comma", ','},   {"lowbar", '_'},
        {"num", '#'},    {"percnt", '%'},   {"excl", '!'},   {"quest", '?'},  {"commat", '@'},  {"dollar", '$'},
        {"lpar", '('},   {"rpar", ')'},     {"lsqb", '['},   {"rsqb", ']'},   {"lbrack", '['},  {"rbrack", ']'},
        {"lcub", '{'},   {"rcub", '}'},     {"lbrace", '{'}, {"rbrace", '}'}, {"verbar", '|'},  {"vert", '|'},
        {"ast", '*'},    {"midast", '*'},   {"Hat", '^'},    {"grave", '`'},  {"Tab", '\t'},    {"NewLine", '\n'},
    };
    for (const Entity& e : ENTITIES)
        if (e.name == name) return static_cast<unsigned char>(e.sign);
    return -1;
}

struct Decoded {
    int value = -1;      // the byte written, -1 when nothing fits
    std::size_t end = 0;  // one past the form
};

// One HTML character reference after the "&" at `at - 1`: "#x2F;", "#47;"
// (the ";" may be left out after digits) or a name ("sol;", "amp;").
Decoded html_entity(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '#') {
        std::size_t i = at + 1;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const std::size_t digits = i;
        int value = 0;
        while (i < text.size() && i - digits < MAX_ENTITY_DIGITS) {
            const int d = hex ? hex_value(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
            if (d < 0) break;
            value = value * (hex ? 16 : 10) + d;
            ++i;
        }
        if (i == digits) return {};
        if (i < text.size() && text[i] == ';') ++i;
        return {value, i};
    }
    std::size_t i = at;
    while (i < text.size() && i - at < 8 && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    if (i == at || i >= text.size() || text[i] != ';') return {};
    return {named_entity(text.substr(at, i - at)), i + 1};
}

// The byte an escape at `at` writes, read through the layers a reply may have
// put around it: a JSON escape ("\/", "\u002F", backslashes doubled by a
// second escaping), percent-encoding once or more ("%2F", "%252F") and HTML
// references once or more ("&#x2F;", "&amp;#47;"). `want` stops the layers
// where the key itself holds the sign an outer layer writes; 0 reads them all.
Decoded escaped_byte(std::string_view text, std::size_t at, unsigned char want) {
    const char c = text[at];
    if (c == '%') {
        std::size_t i = at + 1;
        for (std::size_t depth = 0;; ++depth) {
            const int v = hex_run(text, i, 2);
            if (v < 0) return {};
            if (v != '%' || want == '%' || depth == MAX_ESCAPE_DEPTH || hex_run(text, i + 2, 2) < 0) return {v, i + 2};
            i += 2;  // "%25" of a second encoding: the byte follows
        }
    }
    if (c == '&') {
        std::size_t i = at + 1;
        for (std::size_t depth = 0;; ++depth) {
            const Decoded d = html_entity(text, i);
            if (d.value != '&' || want == '&' || depth == MAX_ESCAPE_DEPTH) return d;
            i = d.end;  // "&amp;" of a second escaping: the reference follows
        }
    }
    if (c == '\\') {
        std::size_t j = at;
        while (j < text.size() && text[j] == '\\' && j - at < 4) ++j;
        if (j < text.size() && text[j] == 'u') {
            const int v = hex_run(text, j + 1, 4);
            if (v >= 0 && v < 0x80) return {v, j + 5};
        } else if (j < text.size() && !is_alnum(static_cast<unsigned char>(text[j])) &&
                   (want == 0 || static_cast<unsigned char>(text[j]) == want)) {
            return {static_cast<unsigned char>(text[j]), j + 1};
        }
    }
    return {};
}

// Where a line break that wraps a key at `at` ends: blanks, a break (raw or
// escaped for JSON: "\n", "\r\n", "\\n"), then the next line's indent. `at`
// itself when none stands there.
std::size_t wrap_end(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && blank_byte(text[i]) && i - at < MAX_WRAP_INDENT) ++i;
    bool broken = false;
    for (int part = 0; part < 2 && i < text.size(); ++part) {
        std::size_t j = i;
        while (j < text.size() && text[j] == '\\' && j - i < 4) ++j;
        const char c = j < text.size() ? text[j] : 0;
        const bool escaped = j > i;
        if (c == '\r' || c == '\n') {
            if (escaped) break;
        } else if ((c == 'r' || c == 'n') && escaped) {
        } else {
            break;
        }
        const bool line_feed = c == '\n' || c == 'n';
        i = j + 1;
        broken = true;
        if (line_feed) break;
    }
    if (!broken) return at;
    const std::size_t indent = i;
    while (i < text.size() && blank_byte(text[i]) && i - indent < MAX_WRAP_INDENT) ++i;
    return i;
}

// Reads `key` at `at` the way a reply may have written it: any letter case,
// any byte escaped (see escaped_byte), a space written "+" as a form writes
// it, the key wrapped across a line break and indented. Stops at the first
// byte that does not fit; `taken` says how far the key got.
KeyMatch read_key(std::string_view text, std::size_t at, std::string_view key) {
    KeyMatch m{at, 0};
    std::size_t i = at;
    bool wrapped = false;  // one break between two bytes of the key
    while (m.taken < key.size() && i < text.size()) {
        const auto want = static_cast<unsigned char>(key[m.taken]);
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t next = 0;
        if (fold(c) == fold(want) || (c == '+' && want == ' ')) {
            next = i + 1;
        } else if (c == '%' || c == '&' || c == '\\') {
            // A percent-encoded byte is a byte of the text; a reference names
            // a character, which stands for a byte of the key only in ASCII.
            const Decoded d = escaped_byte(text, i, want);
            const int limit = c == '&' ? 0x80 : 0x100;
            if (d.value >= 0 && d.value < limit && fold(static_cast<unsigned char>(d.value)) == fold(want)) next = d.end;
        }
        if (next == 0 && m.taken > 0 && !wrapped) {
            const std::size_t after = wrap_end(text, i);
            if (after > i) {
                wrapped = true;
                i = after;
                continue;
            }
        }
        if (next == 0) break;
        i = next;
        wrapped = false;
        ++m.taken;
    }
    m.end = i;
    return m;
}

// What may follow a key cut short at the end of a text: closing signs and
// blanks, an ellipsis, nothing that could be more text of the reply.
bool only_cut_tail(std::string_view rest) {
    if (rest.size() > 8) return false;
    return std::none_of(rest.begin(), rest.end(), [](char c) { return is_alnum(static_cast<unsigned char>(c)); });
}

// Every remembered or given key replaced by "***" in whatever form it stands,
// into `out`; false (and `out` untouched) when the text holds none.
bool mask_keys(std::string_view text, const std::vector<std::string>& keys, std::string& out) {
    if (keys.empty() || text.empty()) return false;
    // The keys that may start at a byte: those whose first letter it is in
    // either case. Longest first.
    std::vector<const std::string*> by_first[256];
    for (const std::string& key : keys) {
        const auto k0 = fold(static_cast<unsigned char>(key[0]));
        by_first[k0].push_back(&key);
        if (std::toupper(k0) != k0) by_first[std::toupper(k0)].push_back(&key);
    }
    std::vector<const std::string*> merged;
    const auto longer = [](const std::string* a, const std::string* b) { return a->size() > b->size(); };
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::vector<const std::string*>* listed = &by_first[c];
        // An escape ("%2F", "&#x2F;", "\u002F") may start the keys whose first
        // letter it writes: decoded once here, not once for every key.
        if (c == '%' || c == '&' || c == '\\') {
            const int v = escaped_byte(text, i, 0).value;
            if (v >= 0 && v < (c == '&' ? 0x80 : 0x100) && v != c && !by_first[v].empty()) {
                if (listed->empty()) {
                    listed = &by_first[v];
                } else {
                    merged.clear();
                    std::merge(listed->begin(), listed->end(), by_first[v].begin(), by_first[v].end(),
                               std::back_inserter(merged), longer);
                    listed = &merged;
                }
            }
        }
        const auto& candidates = *listed;
        std::size_t end = 0;
        for (const std::string* key : candidates) {
            const KeyMatch m = read_key(text, i, *key);
            if (m.taken == key->size() ||
                (m.taken >= MIN_CUT_PREFIX_BYTES && only_cut_tail(text.substr(m.end)))) {
                end = m.taken == key->size() ? m.end : text.size();
                break;
            }
        }
        if (end == 0) {
            ++i;
            continue;
        }
        if (copied == 0) out.reserve(text.size());
        out.append(text.substr(copied, i - copied));
        out += "***";
        copied = i = end;
    }
    if (copied == 0) return false;
    out.append(text.substr(copied));
    return true;
}

// ---- credentials the process never held ----------------------------------
//
// One pass over the text, word by word (a word: a run of ASCII letters,
// digits, "_" and "-"). A word that names a credential is read with what
// follows it; nothing is taken back, no pattern recurses, and a failed look
// ahead never reads past what the next word would read, so the time is
// linear in the text's length whatever its values hold.

constexpr std::size_t MAX_NAME_BYTES = 40;        // longer words name nothing
constexpr std::size_t MAX_LINE_INDENT = 64;       // blanks before a header line's name
constexpr std::size_t MAX_COOKIE_NAME_BYTES = 256;
constexpr std::size_t MIN_PREFIXED_TOKEN_BODY = 16;  // "sk-" and 16 or more
constexpr std::size_t MAX_PROSE_WORD = 20;           // a plain word after "Bearer" is prose below this

constexpr std::string_view MASK = "***";

bool ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool name_byte(unsigned char c) { return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '-'; }
bool blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Names of fields and parameters whose value is a credential whatever it
// looks like: token, key, password, passwd, secret, alone or after up to two
// qualifiers, each with an optional "_" or "-" ("api_key", "accessToken",
// "client_secret", "x-api-key"). `word` is lower-case.
bool credential_name(std::string_view word, int qualifiers = 0) {
    static constexpr std::string_view BASES[] = {"token", "key", "password", "passwd", "secret"};
    static constexpr std::string_view QUALIFIERS[] = {"api",     "x",      "access",  "refresh", "auth",
                                                      "id",      "session", "client", "secret",  "private",
                                                      "app",     "user",   "csrf",    "xsrf"};
    for (std::string_view base : BASES)
        if (word == base) return true;
    if (qualifiers == 2) return false;
    for (std::string_view q : QUALIFIERS) {
        if (word.size() <= q.size() || word.substr(0, q.size()) != q) continue;
        std::string_view rest = word.substr(q.size());
        if (credential_name(rest, qualifiers + 1)) return true;
        if ((rest[0] == '_' || rest[0] == '-') && credential_name(rest.substr(1), qualifiers + 1)) return true;
    }
    return false;
}

bool could_be_credential_name(std::string_view word) {
    return ends_with(word, "token") || ends_with(word, "key") || ends_with(word, "password") ||
           ends_with(word, "passwd") || ends_with(word, "secret");
}

// The header names whose value is a credential after ":" as well as after "=".
bool credential_header(std::string_view word) {
    static constexpr std::string_view NAMES[] = {"x-api-key",    "api-key",      "api_key",     "apikey",
                                                 "access-token", "access_token", "accesstoken", "x-auth-token"};
    return std::find(std::begin(NAMES), std::end(NAMES), word) != std::end(NAMES);
}

// A word after "Bearer" that is prose, not a token: letters only, shorter
// than MAX_PROSE_WORD, all lower-case, all upper-case or capitalised ("of",
// "Token", "OF"). A token has a digit, a sign, mixed case or great length.
bool prose_word(std::string_view word) {
    if (word.empty() || word.size() >= MAX_PROSE_WORD) return false;
    bool upper_after_first = false, lower_after_first = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (!ascii_letter(c)) return false;
        if (i == 0) continue;
        (c >= 'a' ? lower_after_first : upper_after_first) = true;
    }
    return !(upper_after_first && lower_after_first);
}

class Scrubber {
public:
    explicit Scrubber(std::string_view text) : t_(text), n_(text.size()) {}

    // Whether anything was masked; the result is then `take()`.
    bool run() {
        std::size_t i = 0;
        while (i < n_) {
            if (!name_byte(byte(i))) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < n_ && name_byte(byte(end))) ++end;
            i = std::max(word(i, end), end);
        }
        if (!changed_) return false;
        out_.append(t_.substr(copied_));
        return true;
    }

    std::string take() { return std::move(out_); }

private:
    unsigned char byte(std::size_t i) const { return i < n_ ? static_cast<unsigned char>(t_[i]) : 0; }

    void replace(std::size_t from, std::size_t to, std::string_view with) {
        if (!changed_) out_.reserve(n_ + 64);
        changed_ = true;
        out_.append(t_.substr(copied_, from - copied_));
        out_.append(with);
        copied_ = to;
    }

    // Masks [from, to) unless it is empty or already the mask; where to go on.
    std::size_t mask(std::size_t from, std::size_t to) {
        if (to > from && t_.substr(from, to - from) != MASK) replace(from, to, MASK);
        return to;
    }

    std::size_t skip(std::size_t i, bool (*what)(unsigned char)) const {
        while (i < n_ && what(byte(i))) ++i;
        return i;
    }
    std::size_t skip_backslashes(std::size_t i) const {
        while (i < n_ && t_[i] == '\\') ++i;
        return i;
    }

    // The end of a token value (a header's or scheme's credential): no blank,
    // quote, comma, semicolon, closing brace or backslash but the one of an
    // escaped "\/"; `ascii_only` stops it at the first non-ASCII byte too.
    std::size_t token_end(std::size_t i, bool ascii_only) const {
        while (i < n_) {
            const unsigned char c = byte(i);
            if (white(c) || c == '"' || c == '\'' || c == ',' || c == ';' || c == '}') break;
            if (ascii_only && c >= 0x80) break;
            if (c == '\\') {
                if (byte(i + 1) != '/') break;
                ++i;
            }
            ++i;
        }
        return i;
    }

    // The end of a query or form parameter's value.
    std::size_t parameter_end(std::size_t i) const {
        while (i < n_) {
            const unsigned char c = byte(i);
            if (white(c) || c >= 0x80 || c == '&' || c == '"' || c == '\'' || c == '#' || c == ',' || c == ';' ||
                c == ')' || c == '}' || c == '\\')
                break;
            ++i;
        }
        return i;
    }

    // The end of a JSON string whose opening quote stood after `level`
    // backslashes (0 in a reply, 1 in a JSON text quoted inside it, 3, 7 ...):
    // the first quote that closes it or a string around it. A quote escaped
    // for this level (more backslashes) belongs to the value. At the end of
    // a text cut short, the end of the text.
    std::size_t json_string_end(std::size_t i, std::size_t level) const {
        std::size_t run = 0;
        for (; i < n_; ++i) {
            const char c = t_[i];
            if (c == '\\') {
                ++run;
                continue;
            }
            if (c == '"' && (run < level || run % (2 * level + 2) == level)) return i - std::min(run, level);
            run = 0;
        }
        return n_;
    }

    // Where the value of a JSON field begins when the name [at, end) stands
    // quoted ("name": "...", escaped alike inside a quoted JSON text), and
    // the value's level; npos when the name is no quoted field name.
    std::size_t field_value(std::size_t at, std::size_t end, std::size_t& level) const {
        if (at == 0 || t_[at - 1] != '"') return std::string_view::npos;
        std::size_t i = skip_backslashes(end);
        if (byte(i) != '"') return std::string_view::npos;
        i = skip(i + 1, white);
        if (byte(i) != ':') return std::string_view::npos;
        i = skip(i + 1, white);
        const std::size_t quote = skip_backslashes(i);
        if (byte(quote) != '"') return std::string_view::npos;
        level = quote - i;
        return quote + 1;
    }

    // After a header name: `\"`-quotes (optional), blanks, one of `seps`,
    // blanks, an optional quote; where the value begins, npos when no
    // separator follows. `sep` and `quoted` tell what was read.
    std::size_t header_value(std::size_t end, std::string_view seps, char& sep, bool& quoted) const {
        std::size_t i = skip_backslashes(end);
        quoted = byte(i) == '"';
        if (quoted) ++i;
        // A quoted name is a JSON field, whose value may stand on the next line.
        const auto space = quoted ? white : blank;
        i = skip(i, space);
        if (i >= n_ || seps.find(t_[i]) == std::string_view::npos) return std::string_view::npos;
        sep = t_[i];
        i = skip(i + 1, space);
        const std::size_t after = skip_backslashes(i);
        return byte(after) == '"' ? after + 1 : i;
    }

    // Whether the name at `at` begins a line: at the start of the text, after
    // a line break (raw or escaped "\n" / "\r"), or at the start of a quoted
    // text, blanks before it allowed.
    bool line_start(std::size_t at, bool escaped) const {
        if (escaped) return t_[at - 1] != 't' || line_start(at - 2, false);
        std::size_t i = at;
        while (i > 0 && blank(byte(i - 1)) && at - i < MAX_LINE_INDENT) --i;
        if (i == 0) return true;
        const char c = t_[i - 1];
        if (c == '\n' || c == '\r' || c == '"' || c == '\'') return true;
        return i >= 2 && t_[i - 2] == '\\' && (c == 'n' || c == 'r');
    }

    // Whether a "name=value" is a folder or file name of a path rather than
    // a parameter: the name begins a path segment (after "/" or "\") or the
    // value runs into a path separator. A parameter after "?" or "&" is
    // always one. `segment_end`: where the path segment ends.
    bool path_segment(std::size_t at, bool escaped, std::size_t value, std::size_t& segment_end) const {
        const unsigned char before = at > 0 ? byte(at - 1) : 0;
        if (!escaped && (before == '?' || before == '&')) return false;
        segment_end = at;
        if (!escaped && (before == '/' || before == '\\')) return true;
        std::size_t i = value;
        while (i < n_) {
            const unsigned char c = byte(i);
            if (c == '/') break;
            if (c == '\\') {
                // "\/" and "\\" separate the segments of an escaped path; "\n",
                // "\t", "\r", "\u", "\"" end a value inside a quoted text.
                const unsigned char next = byte(i + 1);
                if (i + 1 >= n_ || next == 'n' || next == 'r' || next == 't' || next == 'u' || next == '"') return false;
                break;
            }
            if (white(c) || c >= 0x80 || c == '&' || c == '"' || c == '\'' || c == '#' || c == ',' || c == ';' ||
                c == ')' || c == '}')
                return false;
            ++i;
        }
        if (i >= n_) return false;
        segment_end = i;
        return true;
    }

    // "Bearer <token>" anywhere, the token-shaped word after the scheme
    // masked; "Bearer" before a prose word is left alone.
    std::size_t bearer(std::size_t at, std::size_t end) {
        const std::size_t v = skip(end, blank);
        if (v == end) return end;
        const std::size_t v_end = token_end(v, true);
        const std::string_view value = t_.substr(v, v_end - v);
        if (value.empty() || prose_word(value)) return end;
        if (value == MASK) return v_end;
        replace(at, v_end, "Bearer ***");
        return v_end;
    }

    // An Authorization header or field: the credential after the scheme word
    // ("Basic ***", "Bearer ***"), or the whole value when it has none.
    std::size_t authorization(std::size_t at, std::size_t end, bool escaped) {
        char sep = 0;
        bool quoted = false;
        const std::size_t v = header_value(end, ":=", sep, quoted);
        if (v == std::string_view::npos) return end;
        const unsigned char before = at > 0 ? byte(at - 1) : 0;
        if (sep == '=' && !quoted && !escaped && (before == '/' || before == '\\')) return end;
        // A word and blanks before the credential are its scheme; a scheme
        // with nothing after it ("Bearer " of an empty key) leaves nothing.
        std::size_t credential = v;
        if (ascii_letter(byte(v))) {
            const std::size_t scheme_end = skip(v, name_byte);
            const std::size_t after = skip(scheme_end, blank);
            if (after > scheme_end) credential = after;
        }
        return mask(credential, token_end(credential, false));
    }

    // A Cookie or Set-Cookie header line with a cookie (name=value) after it,
    // masked to the end of the line; or a JSON field of that name.
    std::size_t cookie(std::size_t at, std::size_t end, bool escaped) {
        std::size_t level = 0;
        const std::size_t field = field_value(at, end, level);
        if (!escaped && field != std::string_view::npos) return mask(field, json_string_end(field, level));
        const std::size_t colon = skip(end, blank);
        if (byte(colon) != ':' || !line_start(at, escaped)) return end;
        const std::size_t v = skip(colon + 1, blank);
        std::size_t i = v;
        while (i < n_ && i - v < MAX_COOKIE_NAME_BYTES) {
            const unsigned char c = byte(i);
            if (white(c) || c == '=' || c == ';' || c == ',' || c == '"' || c == '\\') break;
            ++i;
        }
        if (i == v || byte(i) != '=') return end;
        for (; i < n_; ++i) {
            const char c = t_[i];
            if (c == '\r' || c == '\n' || c == '"') break;
            if (c == '\\') {
                const unsigned char next = byte(i + 1);
                if (next == 'n' || next == 'r' || next == '"' || next == '\\') break;
            }
        }
        return mask(v, i);
    }

    // A field, parameter or header named as a credential.
    std::size_t credential(std::size_t at, std::size_t end, bool escaped, std::string_view name) {
        std::size_t level = 0;
        const std::size_t field = escaped ? std::string_view::npos : field_value(at, end, level);
        if (field != std::string_view::npos) return mask(field, json_string_end(field, level));
        const unsigned char before = at > 0 ? byte(at - 1) : 0;
        if (byte(end) == '=') {
            if (!escaped && before == '.' && !credential_header(name)) return end;
            std::size_t segment_end = end;
            if (path_segment(at, escaped, end + 1, segment_end)) return segment_end;
            return mask(end + 1, parameter_end(end + 1));
        }
        if (!credential_header(name)) return end;
        char sep = 0;
        bool quoted = false;
        const std::size_t v = header_value(end, ":=", sep, quoted);
        if (v == std::string_view::npos) return end;
        return mask(v, token_end(v, false));
    }

    // "sk-", "ak-" or "rk-" at the start of a word or after a "-" in it, with
    // a body of MIN_PREFIXED_TOKEN_BODY or more word bytes: cut to "sk-***".
    std::size_t prefixed_token(std::size_t start, std::size_t end, bool escaped) {
        if (end - start < 3 + MIN_PREFIXED_TOKEN_BODY) return end;
        for (std::size_t p = start; p + 3 + MIN_PREFIXED_TOKEN_BODY <= end; ++p) {
            const bool boundary = p == start || t_[p - 1] == '-' || (escaped && p == start + 1);
            if (!boundary) continue;
            const char a = t_[p];
            if ((a == 's' || a == 'a' || a == 'r') && t_[p + 1] == 'k' && t_[p + 2] == '-') return mask(p + 3, end);
        }
        return end;
    }

    // One word [start, end); where the scan goes on.
    std::size_t word(std::size_t start, std::size_t end) {
        // After an escaped "\n", "\r" or "\t" the word proper begins one byte on.
        const bool escape = start > 0 && t_[start - 1] == '\\' && end - start > 1 &&
                            (t_[start] == 'n' || t_[start] == 'r' || t_[start] == 't');
        // Every name this pass reads ends in one of these letters.
        const char last = lower(byte(end - 1));
        const bool may_name = last == 'n' || last == 'y' || last == 'd' || last == 't' || last == 'r' || last == 'e';
        for (int pass = 0; may_name && pass < (escape ? 2 : 1); ++pass) {
            const std::size_t at = start + static_cast<std::size_t>(pass);
            if (end - at > MAX_NAME_BYTES) continue;
            char buffer[MAX_NAME_BYTES];
            for (std::size_t i = at; i < end; ++i) buffer[i - at] = lower(byte(i));
            const std::string_view name(buffer, end - at);
            const bool escaped = pass == 1;
            std::size_t next = end;
            if (name == "bearer") {
                next = bearer(at, end);
            } else if (name == "authorization" || name == "proxy-authorization") {
                next = authorization(at, end, escaped);
            } else if (name == "cookie" || name == "set-cookie") {
                next = cookie(at, end, escaped);
            } else if (could_be_credential_name(name) && credential_name(name)) {
                next = credential(at, end, escaped, name);
            }
            if (next != end) return next;
        }
        return prefixed_token(start, end, escape);
    }

    std::string_view t_;
    std::size_t n_;
    std::string out_;
    std::size_t copied_ = 0;
    bool changed_ = false;
};

}  // namespace

std::string excerpt(std::string_view text, std::size_t max_chars, const std::vector<std::string>& keys) noexcept {
    std::string clean = redact(text, keys);
    try {
        return text::cp_left(clean, max_chars);
    } catch (...) {
        return std::string(MASK);
    }
}

std::string redact(std::string_view input, const std::vector<std::string>& extra) noexcept {
    try {
        const std::vector<std::string> keys = keys_with(extra);
        std::string keyed;
        const bool masked = mask_keys(input, keys, keyed);
        Scrubber scrubber(masked ? std::string_view(keyed) : input);
        if (scrubber.run()) return scrubber.take();
        return masked ? keyed : std::string(input);
    } catch (...) {
        // Only a failed allocation ends here. Nothing says the text is clean:
        // it is given up whole rather than shown unmasked.
        return std::string(MASK);
    }
}

namespace {

std::string read_text(std::string_view bytes, const std::vector<std::string>& keys) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string masked;
    std::string decoded = text::service_text(mask_keys(bytes, keys, masked) ? std::string_view(masked) : bytes);
    std::string again;
    return mask_keys(decoded, keys, again) ? again : decoded;
}

// `value` with every text in it, member names included, read by `read_text`.
// Nesting is bounded by the reader's depth limit.
Json read_texts(Json value, const std::vector<std::string>& keys) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (!text::is_valid_utf8(s)) s = read_text(s, keys);
    } else if (value.is_array()) {
        for (Json& element : value) element = read_texts(std::move(element), keys);
    } else if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[read_text(it.key(), keys)] = read_texts(std::move(it.value()), keys);
        return out;
    }
    return value;
}

}  // namespace

std::string service_text(std::string_view bytes, const std::vector<std::string>& keys) noexcept {
    try {
        if (text::is_valid_utf8(bytes)) return std::string(bytes);
        return read_text(bytes, keys_with(keys));
    } catch (...) {
        return std::string(MASK);
    }
}

Json service_json(std::string_view body, const std::vector<std::string>& keys) {
    Json value = json::parse(body);
    // A UTF-8 body gives UTF-8 texts only (the reader writes every escape as UTF-8).
    if (text::is_valid_utf8(body)) return value;
    return read_texts(std::move(value), keys_with(keys));
}

Json redact_record(Json record) {
    if (!record.is_object()) return record;
    for (const char* name : {"error", "message", "remote_status"}) {
        auto it = record.find(name);
        if (it != record.end() && it->is_string()) *it = text::to_valid_utf8(redact(it->get_ref<const std::string&>()));
    }
    return record;
}

}  // namespace vantoro::redaction
