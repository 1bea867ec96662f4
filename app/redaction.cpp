#include "app/redaction.h"

#include "app/json.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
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

void forget_keys_for_tests() {
    KeySet& set = key_set();
    std::unique_lock write(set.lock);
    set.keys.clear();
}

namespace {

bool is_alnum(unsigned char c) { return std::isalnum(c) != 0; }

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

// Reads `key` at `at` the way a reply may have written it: any letter case,
// a "/" or other sign escaped for JSON ("\/", "\u002F", backslashes doubled
// by a second escaping), any byte percent-encoded ("%2F"). Stops at the first
// byte that does not fit; `taken` says how far the key got.
KeyMatch read_key(std::string_view text, std::size_t at, std::string_view key) {
    KeyMatch m{at, 0};
    std::size_t i = at;
    while (m.taken < key.size() && i < text.size()) {
        const auto want = static_cast<unsigned char>(key[m.taken]);
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t next = 0;
        if (fold(c) == fold(want)) {
            next = i + 1;
        } else if (c == '%') {
            const int v = hex_run(text, i + 1, 2);
            if (v >= 0 && fold(static_cast<unsigned char>(v)) == fold(want)) next = i + 3;
        } else if (c == '\\') {
            std::size_t j = i;
            while (j < text.size() && text[j] == '\\' && j - i < 4) ++j;
            if (j < text.size() && text[j] == 'u') {
                const int v = hex_run(text, j + 1, 4);
                if (v >= 0 && v < 0x80 && fold(static_cast<unsigned char>(v)) == fold(want)) next = j + 5;
            } else if (j < text.size() && !is_alnum(want) && static_cast<unsigned char>(text[j]) == want) {
                next = j + 1;
            }
        }
        if (next == 0) break;
        i = next;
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

// Every remembered or given key replaced by "***" in whatever form it stands.
std::string mask_keys(std::string_view text, const std::vector<std::string>& keys) {
    if (keys.empty() || text.empty()) return std::string(text);
    // The keys that may start at a byte: those whose first letter it is in
    // either case; an escape ("%", "\\") may start any key. Longest first.
    std::vector<const std::string*> by_first[256];
    for (const std::string& key : keys) {
        const auto k0 = fold(static_cast<unsigned char>(key[0]));
        by_first[k0].push_back(&key);
        if (std::toupper(k0) != k0) by_first[std::toupper(k0)].push_back(&key);
    }
    std::vector<const std::string*> all;
    for (const std::string& key : keys) all.push_back(&key);
    by_first[static_cast<unsigned char>('%')] = all;
    by_first[static_cast<unsigned char>('\\')] = all;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto& candidates = by_first[static_cast<unsigned char>(text[i])];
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
        out.append(text.substr(copied, i - copied));
        out += "***";
        copied = i = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// Names of fields and parameters whose value is a credential whatever it
// looks like: token, key, password, secret, alone or after a qualifier
// ("api_key", "accessToken", "client_secret", "x-api-key").
constexpr const char* CREDENTIAL_NAME =
    R"((?:(?:api|x|access|refresh|auth|id|session|client|secret|private|app|user|csrf|xsrf)[_-]?){0,2})"
    R"((?:token|key|password|passwd|secret))";

// A pattern with the credential name between `before` and `after` (built by
// appending: GCC 12 warns falsely on a chain of string additions here).
std::string around_credential_name(std::string_view before, std::string_view after) {
    const std::string_view name = CREDENTIAL_NAME;
    std::string pattern;
    pattern.reserve(before.size() + name.size() + after.size());
    pattern.append(before).append(name).append(after);
    return pattern;
}

}  // namespace

std::string redact(std::string_view input, const std::vector<std::string>& extra) {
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
    std::string out = mask_keys(input, keys);
    // Credentials the process never held: schemes, credential headers and fields.
    // A name starts a credential where no letter, digit or dash stands before
    // it, or right after an escaped line break or tab ("\n" in a quoted body).
    // Separators are atomic so a value already masked is never taken again.
    static const text::Regex bearer(R"((?i)(?<![A-Za-z0-9_-](?<!\\[nrt]))bearer\s++(?!\*\*\*)[^\s"',;}\\]+)");
    static const text::Regex authorization(
        R"((?i)(?<![A-Za-z0-9_-](?<!\\[nrt]))((?:proxy-)?authorization)((?>\\*"?\s*[:=]\s*\\*"?)))"
        R"((?>(?:(?!bearer\s)([A-Za-z][A-Za-z0-9_-]*)\s+)?)(?!\*\*\*|bearer\s)[^\s"',;}\\]+)");
    static const text::Regex header(
        R"((?i)(?<![A-Za-z0-9_](?<!\\[nrt]))(x-api-key|api[-_]?key|access[-_]?token|x-auth-token))"
        R"(((?>\\*"?\s*[:=]\s*\\*"?))(?!\*\*\*|Bearer\s)[^\s"',;}\\]+)");
    static const text::Regex field(around_credential_name(
        R"((?i)(\\*")()", R"()((?>\\*"\s*:\s*\\*"))(?!\*\*\*)(?:[^"\\]|\\(?!\\*"))+)"));
    static const text::Regex parameter(around_credential_name(
        R"((?i)(?<![A-Za-z0-9_.-](?<!\\[nrt]))()", R"()=(?!\*\*\*)[^&\s"'#,;)}\\]+)"));
    static const text::Regex cookie(
        R"((?i)(?<![A-Za-z0-9_-](?<!\\[nrt]))((?:set-)?cookie)((?>\\*"?\s*:\s*\\*"?)))"
        R"((?!\*\*\*)(?:[^"\r\n\\]|\\(?![nr"\\]))+)");
    static const text::Regex token(R"(\b(sk|ak|rk)-[A-Za-z0-9_\-]{8,})");
    // Each pattern runs only over a text that holds its word: most reply
    // texts hold none of them.
    const std::string lowered = text::ascii_lower(out);
    const auto has = [&lowered](std::string_view word) { return lowered.find(word) != std::string::npos; };
    const bool named = has("key") || has("token") || has("secret") || has("passw");
    if (has("bearer")) out = bearer.sub("Bearer ***", out);
    if (has("authorization")) {
        out = authorization.sub(
            [](const text::Match& m) {
                std::string s = m.str(1) + m.str(2);
                if (m.matched(3)) s += m.str(3) + " ";  // the scheme word stays
                return s + "***";
            },
            out);
    }
    if (named) {
        out = header.sub(R"(\1\2***)", out);
        out = field.sub(R"(\1\2\3***)", out);
        out = parameter.sub(R"(\1=***)", out);
    }
    if (has("cookie")) out = cookie.sub(R"(\1\2***)", out);
    if (has("k-")) out = token.sub(R"(\1-***)", out);
    return out;
}

Json redact_record(Json record) {
    if (!record.is_object()) return record;
    for (const char* name : {"error", "message", "remote_status"}) {
        auto it = record.find(name);
        if (it != record.end() && it->is_string()) *it = redact(it->get_ref<const std::string&>());
    }
    return record;
}

}  // namespace vantoro::redaction
