#include "app/adaptation/tidy_draft.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <cstdint>
#include <vector>

namespace vantoro::adaptation {

const text::Regex TIDY_NUMBERS_RE{R"(\d+(?:\.\d+)?|[零〇一二两三四五六七八九十百千万亿]+(?=[年月日岁秒分点集元块笔人]))"};

namespace {

constexpr const char* KEPT_AS_IS = "原文可直接使用，保留原稿。";
constexpr const char* NO_DRAFT = "整理稿未返回可用正文，保留原稿。";
constexpr const char* NUMBERS_CHANGED = "整理稿改变了原文数字或顺序，保留原稿。";
constexpr const char* TOO_MANY_CHANGES = "整理稿改动过多，保留原稿。";
constexpr const char* ACCEPTED = "已在保留原文事实的前提下做轻量整理。";

std::vector<std::string> numbers(std::string_view text) {
    std::vector<std::string> out;
    for (auto m = TIDY_NUMBERS_RE.search(text); m; m = TIDY_NUMBERS_RE.search(text, m->end())) out.push_back(m->str());
    return out;
}

// True for letters and digits in the Unicode sense (what "[^\W_]" takes). Each
// code point is classified once through the pattern and then remembered.
bool is_word_char(char32_t cp) {
    if (cp < 0x80) return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
    if (cp > 0x10FFFF) return false;
    static const text::Regex WORD{R"([^\W_])"};
    static std::vector<std::atomic<std::int8_t>> known(0x110000);  // 0 unknown, 1 word, 2 not
    std::int8_t k = known[cp].load(std::memory_order_relaxed);
    if (k == 0) {
        k = WORD.fullmatch(text::from_cp(cp)) ? 1 : 2;
        known[cp].store(k, std::memory_order_relaxed);
    }
    return k == 1;
}

// The letters and digits of a text (every non-word character and '_' removed), as code points.
std::u32string skeleton(std::string_view text) {
    std::u32string out;
    for (char32_t cp : text::to_u32(text))
        if (is_word_char(cp)) out.push_back(cp);
    return out;
}

// Adjacent code-point pairs as one key each.
std::uint64_t pair_key(char32_t a, char32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; }

// The size of the multiset intersection of the adjacent pairs of two texts:
// the pairs of `a` are counted in an open-addressing table, those of `b`
// take from the counts.
std::size_t common_pairs(const std::u32string& a, const std::u32string& b) {
    if (a.size() < 2 || b.size() < 2) return 0;
    std::size_t capacity = 16;
    int bits = 4;
    while (capacity < 2 * (a.size() - 1)) capacity <<= 1, ++bits;
    constexpr std::uint64_t EMPTY = ~std::uint64_t{0};  // no code point pair reaches it
    std::vector<std::uint64_t> keys(capacity, EMPTY);
    std::vector<std::uint32_t> counts(capacity, 0);
    auto slot = [&](std::uint64_t key) {
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        while (keys[i] != EMPTY && keys[i] != key) i = (i + 1) & (capacity - 1);
        return i;
    };
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        const std::uint64_t key = pair_key(a[i], a[i + 1]);
        const std::size_t at = slot(key);
        keys[at] = key;
        ++counts[at];
    }
    std::size_t common = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        const std::size_t at = slot(pair_key(b[i], b[i + 1]));
        if (keys[at] != EMPTY && counts[at] > 0) {
            --counts[at];
            ++common;
        }
    }
    return common;
}

}  // namespace

std::pair<std::string, std::string> select_tidy_draft(std::string_view source, const Json& result) {
    const std::string kept(source);
    if (!result.is_object()) return {kept, KEPT_AS_IS};
    auto flag = result.find("edit_needed");
    if (flag == result.end() || !flag->is_boolean() || !flag->get<bool>()) return {kept, KEPT_AS_IS};

    auto draft = result.find("adapted_novel");
    if (draft == result.end() || !draft->is_string() || text::trim(draft->get_ref<const std::string&>()).empty())
        return {kept, NO_DRAFT};
    const std::string& candidate = draft->get_ref<const std::string&>();

    if (numbers(source) != numbers(candidate)) return {kept, NUMBERS_CHANGED};

    const std::u32string before = skeleton(source), after = skeleton(candidate);
    if (before != after) {
        const std::size_t common = common_pairs(before, after);
        const double divisor = static_cast<double>(std::max<std::size_t>(
            {1, before.empty() ? 0 : before.size() - 1, after.empty() ? 0 : after.size() - 1}));
        if (static_cast<double>(common) / divisor < TIDY_MIN_OVERLAP) return {kept, TOO_MANY_CHANGES};
    }
    return {candidate, ACCEPTED};
}

}  // namespace vantoro::adaptation
