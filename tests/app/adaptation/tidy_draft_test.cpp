// Acceptance of tidy drafts.
#include "app/adaptation.h"
#include "app/text.h"

#include <gtest/gtest.h>

using vantoro::Json;
namespace adaptation = vantoro::adaptation;
namespace text = vantoro::text;

namespace {

constexpr const char* KEPT = "原文可直接使用，保留原稿。";
constexpr const char* NO_DRAFT = "整理稿未返回可用正文，保留原稿。";
constexpr const char* NUMBERS = "整理稿改变了原文数字或顺序，保留原稿。";
constexpr const char* TOO_MANY = "整理稿改动过多，保留原稿。";
constexpr const char* ACCEPTED = "已在保留原文事实的前提下做轻量整理。";

Json draft(const Json& text, const Json& edit = true) { return {{"edit_needed", edit}, {"adapted_novel", text}}; }

// 51 distinct letters (50 pairs) with no numeral and no unit character among them.
std::u32string letters() {
    std::u32string s;
    for (char32_t c = 0x7530; c < 0x7530 + 51; ++c) s.push_back(c);
    return s;
}

// `base` with the code points at `positions` replaced by letters that occur nowhere else.
std::string with_changes(std::u32string base, std::initializer_list<std::size_t> positions) {
    char32_t fresh = 0x8A00;
    for (std::size_t p : positions) base[p] = fresh++;
    return text::from_u32(base);
}

}  // namespace

TEST(SelectTidyDraft, RulesInOrder) {
    const std::string source = "三年前，他在1号楼住了3.5年，有三个孩子。";
    struct Case {
        Json result;
        const char* reason;
    };
    const Case cases[] = {
        {Json::array({1}), KEPT},
        {draft("改了", false), KEPT},
        {draft("改了", "true"), KEPT},
        {draft("改了", 1), KEPT},
        {Json{{"adapted_novel", "改了"}}, KEPT},
        {draft(7), NO_DRAFT},
        {draft(" \u3000\n"), NO_DRAFT},
        {draft("3年前，他在1号楼住了3.5年，有三个孩子。"), NUMBERS},       // numeral written as a digit
        {draft("三年前，他在3.5号楼住了1年，有三个孩子。"), NUMBERS},      // two numbers swapped
        {draft("三年前，他在1号楼住了3.5年，有三个孩子，1号楼。"), NUMBERS},  // one repeated
    };
    for (const auto& c : cases) {
        auto [body, reason] = adaptation::select_tidy_draft(source, c.result);
        EXPECT_EQ(body, source) << c.result.dump();
        EXPECT_EQ(reason, c.reason) << c.result.dump();
    }

    // Punctuation and spacing only: taken exactly as returned, untrimmed.
    const std::string tidy = "三年前 他在1号楼住了3.5年——有三个孩子\n";
    EXPECT_EQ(adaptation::select_tidy_draft(source, draft(tidy)), std::make_pair(tidy, std::string(ACCEPTED)));
    // 三 before 个 is no number: writing it as 3 adds a number and is refused.
    EXPECT_EQ(adaptation::select_tidy_draft(source, draft("三年前，他在1号楼住了3.5年，有3个孩子。")).second, NUMBERS);
    // A Chinese numeral followed by a non-unit character is not compared.
    const std::string chapter = "他在深夜写完了第三章开始的那一段，窗外的雨一直没有停下来，灯也没灭。";
    EXPECT_EQ(adaptation::select_tidy_draft(chapter, draft(text::replace_all(chapter, "三章", "叁章"))).second, ACCEPTED);
}

TEST(SelectTidyDraft, OverlapOfCharacterPairsDecidesAtPointEightySix) {
    const std::u32string base = letters();
    const std::string source = text::from_u32(base);
    // Three inner letters (two pairs each) and the last letter (one pair): 43 of 50 pairs kept = 0.86.
    EXPECT_EQ(adaptation::select_tidy_draft(source, draft(with_changes(base, {5, 15, 25, 50}))).second, ACCEPTED);
    // One more inner letter: 41 of 50 pairs.
    EXPECT_EQ(adaptation::select_tidy_draft(source, draft(with_changes(base, {5, 15, 25, 35, 50}))).second, TOO_MANY);
    // A skeleton of one letter or none divides by one.
    EXPECT_EQ(adaptation::select_tidy_draft("甲", draft("乙")).second, TOO_MANY);
    EXPECT_EQ(adaptation::select_tidy_draft("，", draft("甲乙")).second, TOO_MANY);
    EXPECT_EQ(adaptation::select_tidy_draft("，", draft("。")).second, ACCEPTED);
}
