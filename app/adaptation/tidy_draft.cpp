#include "app/adaptation/tidy_draft.h"

#include <algorithm>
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
    for (const auto& m : TIDY_NUMBERS_RE.find_all(text)) out.push_back(m.str());
    return out;
}

// The letters and digits of a text (every non-word character and '_' removed), as code points.
std::u32string skeleton(std::string_view text) {
    static const text::Regex NON_WORD{R"([\W_]+)"};
    return text::to_u32(NON_WORD.sub("", text));
}

// Adjacent code-point pairs, sorted, so two multisets intersect in one merge.
std::vector<std::uint64_t> sorted_pairs(const std::u32string& s) {
    std::vector<std::uint64_t> pairs;
    if (s.size() < 2) return pairs;
    pairs.reserve(s.size() - 1);
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        pairs.push_back((static_cast<std::uint64_t>(s[i]) << 32) | static_cast<std::uint64_t>(s[i + 1]));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::size_t common_count(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    std::size_t i = 0, j = 0, n = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++n, ++i, ++j;
        }
    }
    return n;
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
        const std::size_t common = common_count(sorted_pairs(before), sorted_pairs(after));
        const double divisor = static_cast<double>(std::max<std::size_t>(
            {1, before.empty() ? 0 : before.size() - 1, after.empty() ? 0 : after.size() - 1}));
        if (static_cast<double>(common) / divisor < TIDY_MIN_OVERLAP) return {kept, TOO_MANY_CHANGES};
    }
    return {candidate, ACCEPTED};
}

}  // namespace vantoro::adaptation
