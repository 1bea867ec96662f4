/*
 * Pins the text of dialogue::contract against golden files and checks how dialogue::skill_text
 * strips a leading front matter block. One golden file holds the finished default paragraph, the
 * other a template whose slots render fills from a list of printed numbers. Cases start from
 * DEFAULTS and use with to name only the slots that differ, so an unexpected change elsewhere in
 * the paragraph also fails. The skill text is read from a file that the test rewrites under a
 * scoped program root.
 */
#include "app/json.h"
#include "app/dialogue/contract.h"

#include "app/core_skills.h"
#include "app/text.h"
#include "tests/app/prompts/golden_files.h"
#include "tests/support/program_root.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace vantoro;
using vantoro::testing::golden;

namespace {

// The paragraph with its 16 printed numbers put into the template's slots «0»..«15».
std::string render(std::vector<std::string> numbers) {
    std::string out = golden("dialogue_contract.template.txt");
    // The closing mark is part of the search text, so replacing «1» leaves «10» to «15» alone.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        out = text::replace_all(out, "«" + std::to_string(i) + "»", numbers[i]);
    return out;
}

// Slot 0 is the rate and slot 3 the maximum. Slot 5 is the maximum plus 2 (20 gives 22), and slot
// 11 is 12 times the rate without its fraction (38.4 gives 38). Slot 7 also reads 3.2 but does not
// follow the rate.
const std::vector<std::string> DEFAULTS = {"3.2", "4",  "0.3", "20", "9",  "22", "55%", "3.2",
                                           "0.25", "15", "12", "38", "4", "15", "12", "15"};

std::vector<std::string> with(std::vector<std::pair<int, std::string>> changes) {
    std::vector<std::string> n = DEFAULTS;
    // The index is unchecked and must lie in 0 to 15.
    for (auto& [i, v] : changes) n[i] = v;
    return n;
}

}  // namespace

TEST(DialogueContract, DefaultParagraphMatchesCharacterForCharacter) {
    const std::string expected = golden("dialogue_contract.txt");
    const std::string got = dialogue::contract();
    EXPECT_EQ(got, expected);
    // Counts code points, not bytes; a Chinese character here takes three bytes in UTF-8.
    EXPECT_EQ(text::cp_length(got), 1713u);
    EXPECT_TRUE(text::starts_with(got, "【对白硬约束 · 自动校验】按视频模型实测语速每秒3.2个汉字预算（硬上限4字）"));
    EXPECT_TRUE(text::ends_with(got, "台词超窗、重叠或不足以自然说完都会被检查。"));
    EXPECT_EQ(render(DEFAULTS), expected);
    EXPECT_EQ(dialogue::contract(15, 3.2, 20), expected);

    // In UTF-32 one element is one code point, so a dash or ellipsis can be counted by simple
    // comparison.
    std::u32string cps = text::to_u32(got);
    auto count = [&](char32_t c) { return std::count(cps.begin(), cps.end(), c); };
    EXPECT_EQ(count(U'\u2013'), 7);  // en dashes between numbers
    EXPECT_EQ(count(U'\u00B7'), 1);
    EXPECT_EQ(count(U'\u2026'), 2);
    EXPECT_EQ(count(U'\u2014'), 0);
    EXPECT_EQ(count(U'\n'), 0);
}

TEST(DialogueContract, NumberPrintingVariations) {
    struct Case {
        // Json keeps integers and floating-point values apart and also admits strings, which the
        // throwing calls at the end depend on.
        Json clip, rate, max;
        std::vector<std::string> numbers;
    } cases[] = {
        {15, 3.0, 20, with({{0, "3"}, {11, "36"}})},
        {15, 3.1, 20, with({{0, "3.1"}, {11, "37"}})},
        {15, 4.5, 20, with({{0, "4.5"}, {11, "54"}})},  // the hard ceiling is not applied here
        {15, 4, 20, with({{0, "4"}, {11, "48"}})},       // an integer rate prints as its digits
        {15, 3.2, 18, with({{3, "18"}, {5, "20"}})},
        {12, 3.2, 20, DEFAULTS},  // any clip length gives the same text
        {8, 3.0, 8, with({{0, "3"}, {11, "36"}, {3, "8"}, {5, "10"}})},
        // values far outside the settings' range print in full instead of wrapping around
        {15, 3.2, std::numeric_limits<std::int64_t>::max(),
         with({{3, "9223372036854775807"}, {5, "9223372036854775809"}})},
        {15, 1e20, 20, with({{0, "1e+20"}, {11, "1200000000000000000000"}})},
        {15, -0.01, 20, with({{0, "-0.01"}, {11, "0"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump_line(Json::array({c.clip, c.rate, c.max})));
        EXPECT_EQ(dialogue::contract(c.clip, c.rate, c.max), render(c.numbers));
    }
    EXPECT_THROW(dialogue::contract(15, "fast", 20), dialogue::ContractArgumentError);
    // A string of digits is refused, not converted.
    EXPECT_THROW(dialogue::contract(15, 3.2, "20"), dialogue::ContractArgumentError);
}

TEST(DialogueContract, SkillTextDropsFrontMatter) {
    // The namespace is spelled out because, after the using directive, a bare testing would be
    // ambiguous with gtest's.
    vantoro::testing::ScopedProgramRoot root;
    const auto path = root / "skills/dialogue-direction/SKILL.md";
    // A block counts only if the file's first bytes are the opening hyphens and a later line is
    // exactly three hyphens with a line end after it. With "----" the search goes on to the next
    // "---", so "mid" is dropped too. Without a valid block the text stays whole, and in either
    // case outer white space goes, the ideographic space U+3000 included.
    struct Case {
        const char* name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"block", "---\nname: dialogue-direction\n---\n\n正文第一行\n正文第二行\n\n", "正文第一行\n正文第二行"},
        {"crlf block", "---\r\nname: d\r\n---\r\n正文\r\n", "正文"},
        {"no block", "  正文\u3000\n", "正文"},
        {"blank before", " ---\nname: d\n---\n正文", "---\nname: d\n---\n正文"},
        {"no line end after closing", "---\nname: d\n---", "---\nname: d\n---"},
        {"empty block", "---\n---\n正文", "---\n---\n正文"},
        {"fourth hyphen does not close", "---\nname: d\n----\nmid\n---\n正文", "正文"},
        {"letter does not close", "---\nname: d\n---x\n正文", "---\nname: d\n---x\n正文"},
        {"only the first block", "---\na: 1\n---\n正文\n---\nb: 2\n---\n尾", "正文\n---\nb: 2\n---\n尾"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is overwritten for each case, so skill_text must read the file anew on
        // each call; a cached text would fail from the second case on.
        vantoro::testing::write_file(path, c.file);
        EXPECT_EQ(dialogue::skill_text(), c.expected);
    }
    std::filesystem::remove(path);
    // A missing file is an error of its own and must not pass as an empty skill text.
    EXPECT_THROW(dialogue::skill_text(), core_skills::ResourceNotFound);
}
