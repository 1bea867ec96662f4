#include "app/redaction.h"

#include "app/json.h"
#include "app/text.h"

#include <algorithm>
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
    std::string out(input);
    for (const std::string& key : keys) {
        if (out.find(key) != std::string::npos) out = text::replace_all(out, key, "***");
    }
    // A reply cut short may end inside a key.
    for (const std::string& key : keys) {
        for (std::size_t n = key.size() - 1; n >= MIN_CUT_PREFIX_BYTES; --n) {
            if (out.size() >= n && out.compare(out.size() - n, n, key, 0, n) == 0) {
                out.replace(out.size() - n, n, "***");
                break;
            }
        }
    }
    static const text::Regex bearer(R"((?i)\bbearer\s+(?!\*\*\*)[^\s"',;}\\]+)");
    static const text::Regex header(
        R"((?i)\b(authorization|proxy-authorization|x-api-key|api[-_]?key|access[-_]?token|x-auth-token)("?\s*[:=]\s*"?))"
        R"((?!\*\*\*|Bearer\s)[^\s"',;}\\]+)");
    static const text::Regex token(R"(\b(sk|ak|rk)-[A-Za-z0-9_\-]{8,})");
    out = bearer.sub("Bearer ***", out);
    out = header.sub(R"(\1\2***)", out);
    out = token.sub(R"(\1-***)", out);
    return out;
}

Json redact_record(Json record) {
    if (!record.is_object()) return record;
    for (const char* name : {"error", "message"}) {
        auto it = record.find(name);
        if (it != record.end() && it->is_string()) *it = redact(it->get_ref<const std::string&>());
    }
    return record;
}

}  // namespace vantoro::redaction
