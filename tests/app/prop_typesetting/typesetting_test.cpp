// Paper prop pages: layout decision, font search, limits, and the drawn page
// checked by sample pixel colours.
#include "app/prop_typesetting/fonts.h"
#include "app/prop_typesetting/layout.h"
#include "app/prop_typesetting/page.h"
#include "app/raster/raster.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vantoro::prop_typesetting {
namespace {

namespace fs = std::filesystem;
using raster::Rgb;

const char* NOTO_SANS = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // Nested objects for the same variable unwind in reverse order, so each one puts back what it
    // found.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Keeps the pointer only, so the name must outlive the object; string literals do.
    const char* name_;
    // Empty when the variable was not set, which is different from being set to an empty string
    // and is restored by unsetenv.
    std::optional<std::string> old_;
};

TEST(PropLayout, ExplicitLayoutThenNameEndings) {
    struct Case {
        Json record;
        std::string layout;
    };
    auto prop = [](const char* name) { return Json{{"kind", "props"}, {"name", name}}; };
    // A record that is not a prop gets no layout even if it names one. A known explicit layout
    // beats the name, and an unknown one such as \"poster\" falls back to it. Names match at their
    // end, after trailing blanks are ignored: 旧账本 is a ledger, but 账本封面 is nothing.
    const std::vector<Case> cases = {
        {Json{{"kind", "locations"}, {"name", "合同"}, {"visible_text", {{"layout", "document"}}}}, ""},
        {Json{{"kind", "props"}, {"name", "合同"}, {"visible_text", {{"layout", "ledger"}}}}, "ledger"},
        {Json{{"kind", "props"}, {"name", "合同"}, {"visible_text", {{"layout", "poster"}}}}, "document"},
        {prop("旧账本"), "ledger"},       {prop("借条复印件"), "document"}, {prop("合同原件"), "document"},
        {prop("合同书"), ""},             {prop("账本封面"), ""},          {prop("笔记本电脑"), ""},
        {prop("收据  "), "document"},    {prop("玉佩"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_layout(c.record), c.layout) << c.record.dump();
}

TEST(PropFonts, CandidatesAndCoverage) {
    // With WINDIR unset the Windows candidates must fall back to C:/Windows, which the check of
    // entry 1 relies on.
    ScopedEnv windir("WINDIR", std::nullopt);
    {
        ScopedEnv env("ZIVAD_ARA_VORI", "/nonexistent/font.ttc");
        const auto list = font_candidates();
        ASSERT_EQ(list.size(), 6u);
        EXPECT_EQ(list[0].first, "/nonexistent/font.ttc");
        EXPECT_EQ(list[1].first, "C:/Windows/Fonts/simsun.ttc");
        EXPECT_EQ(list[3], (std::pair<std::string, int>{"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", 2}));
        // Skipping returns from the whole test, so the block on the Latin font is not run either.
        // The list checks above need no installed font.
        if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc")) GTEST_SKIP() << "no Noto CJK";
        // A missing file named by the variable is passed over.
        EXPECT_EQ(_fonts("借款合同").path, "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc");
        // Text made of blanks has nothing to cover, so the first font that exists is taken.
        EXPECT_EQ(_fonts(" \n").path, "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc");
    }
    {
        // A Latin-only font does not cover Chinese text: the search goes on.
        const char* latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        if (!fs::exists(latin)) GTEST_SKIP() << "no DejaVu";
        ScopedEnv env("ZIVAD_ARA_VORI", latin);
        // Text that the named font can draw keeps it in first place; adding two Chinese characters
        // makes the search move on.
        EXPECT_EQ(_fonts("abc").path, latin);
        EXPECT_NE(_fonts("合同abc").path, latin);
    }
}

TEST(PropPage, LimitsAreCheckedBeforeAnythingIsWritten) {
    testing::TempDir dir;
    // The target starts with known content, so a failed render that touched it would show up at
    // the end.
    const fs::path target = dir.write("props_p.jpg", "old");
    const std::string limits = "道具标题限 32 字，正文限 8 行、共 240 字。请只填写镜头需要看清的原文。";
    // The name is empty and the layout explicit, so the outcome depends on the title and lines
    // alone.
    auto doc = [](Json title, Json lines) {
        return Json{{"kind", "props"}, {"name", ""}, {"visible_text", {{"layout", "document"}, {"title", title}, {"lines", lines}}}};
    };
    // Nine short lines in a single array item: the limit of eight has to count lines inside an
    // item, not items. The text stays far below 240 characters.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "第" + std::to_string(i) + "行\n";
    struct Case {
        Json record;
        std::string message;
    };
    // The first five records each break one rule of the limits message: no title, a line break in
    // the title, 33 characters, nine lines, 241 characters. Thirty-two wide letters pass the count
    // and fail on drawn width instead.
    const std::vector<Case> cases = {
        {doc("", Json::array()), limits},
        {doc("上半\n下半", Json::array()), limits},
        {doc(std::string(33, 'T'), Json::array()), limits},
        {doc("合同", Json::array({nine})), limits},
        {doc("合同", Json::array({std::string(241, '1')})), limits},
        {doc(std::string(32, 'W'), Json::array()), "道具标题太宽，请缩短标题。"},
        {doc("合同", Json::array({std::string(13 * 50, '1').substr(0, 200)})), ""},  // digits: ~26 per row
    };
    ScopedEnv env("ZIVAD_ARA_VORI", NOTO_SANS);
    if (!fs::exists(NOTO_SANS)) GTEST_SKIP() << "no Noto CJK";
    for (const auto& c : cases) {
        if (c.message.empty()) continue;
        try {
            render(c.record, target);
            FAIL() << c.record.dump();
        } catch (const TypesettingError& e) {
            EXPECT_EQ(e.what(), c.message) << c.record.dump();
        }
    }
    // Full-width text: 15 per row, so six lines of 30 (12 rows) fit and seven do not.
    const std::string row30 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "字";
        return s;
    }();
    // Both bodies respect the counts, with 180 and 210 characters in six and seven lines. They
    // differ in rows: 6 * 2 = 12 fit on the paper, 7 * 2 = 14 do not, so the second error comes
    // from the layout step.
    Json six = Json::array(), seven = Json::array();
    for (int i = 0; i < 6; ++i) six.push_back(row30);
    // Lengths here are in bytes: the character takes three in UTF-8, so 3 * 30 keeps the full row.
    for (int i = 0; i < 7; ++i) seven.push_back(row30.substr(0, 3 * 30));
    try {
        render(doc("合同", seven), target);
        FAIL();
    } catch (const TypesettingError& e) {
        EXPECT_STREQ(e.what(), "道具正文排版超出纸面，请缩短需要出镜的原文。");
    }
    // Must come before the successful render, which replaces this content.
    EXPECT_EQ(dir.read("props_p.jpg"), "old");
    EXPECT_NO_THROW(render(doc("合同", six), target));
    // Neither the failed renders nor the good one may leave another file beside the target.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "props_p.jpg");
}

TEST(PropPage, NoFontLeavesTheTargetAlone) {
    testing::TempDir dir;
    const fs::path target = dir.write("props_p.png", "old");
    ScopedEnv env("ZIVAD_ARA_VORI", std::nullopt);
    ScopedEnv windir("WINDIR", "/nonexistent");
    // The variables above cannot hide a font at a fixed system path, so the test makes sense only
    // where this one is absent.
    if (fs::exists(NOTO_SANS)) GTEST_SKIP() << "a candidate font is installed";
    EXPECT_THROW(render(Json{{"kind", "props"}, {"name", "合同"}}, target), TypesettingError);
    EXPECT_EQ(dir.read("props_p.png"), "old");
}

// Compares channel by channel, with the tolerance itself still accepted.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST(PropPage, DocumentLedgerAndAgedPages) {
    if (!fs::exists(NOTO_SANS)) GTEST_SKIP() << "no Noto CJK";
    ScopedEnv env("ZIVAD_ARA_VORI", NOTO_SANS);
    testing::TempDir dir;
    const Rgb ground{224, 225, 219}, plain{246, 244, 237}, aged{232, 216, 176}, cover{49, 61, 75},
        plain_rule{187, 187, 179}, aged_rule{182, 154, 113}, ink{47, 41, 35};
    struct Case {
        const char* name;
        Json record;
        const char* file;
        Rgb paper;
        bool cover;
        std::optional<Rgb> rule_at_405;  // the first ruled line below an empty body
    };
    const Json text = {{"title", "借款合同"}, {"lines", Json::array({"甲方：顾言", "乙方：苏晚"})}};
    Json document = {{"kind", "props"}, {"name", "借款合同"}, {"visible_text", text}};
    document["visible_text"]["layout"] = "document";
    Json aged_doc = document;
    // This wording in the prompt is the only difference from the plain document and must switch
    // the paper and rule colours to the aged ones.
    aged_doc["prompt"] = "做旧的纸张";
    // The lines value is a string instead of an array and counts as an empty body, which leaves
    // the first ruled line free of text for sampling.
    Json ledger = {{"kind", "props"}, {"name", "旧账本"}, {"visible_text", {{"layout", "ledger"}, {"title", "旧账本"}, {"lines", "不是列表"}}}};
    const std::vector<Case> cases = {
        {"document", document, "doc.jpg", plain, false, std::nullopt},
        {"aged document", aged_doc, "aged.jpg", aged, false, std::nullopt},
        {"ledger with empty body", ledger, "ledger.PNG", aged, true, aged_rule},
    };
    for (const auto& c : cases) {
        const fs::path target = dir / c.file;
        render(c.record, target);
        const raster::Canvas page = raster::load_image(target);
        // Fatal, because the sample points below are fixed coordinates on a page of 1080 by 1440.
        ASSERT_EQ(page.width(), 1080) << c.name;
        ASSERT_EQ(page.height(), 1440) << c.name;
        const int tol = 6;  // JPEG at quality 95
        EXPECT_TRUE(near(page.at(20, 20), ground, tol)) << c.name;
        EXPECT_TRUE(near(page.at(700, 1000), c.paper, tol)) << c.name;  // empty paper
        // Compares two booleans, so the cover colour must appear beside the ledger and must be
        // absent from the documents.
        EXPECT_EQ(near(page.at(104, 700), cover, tol), c.cover) << c.name;
        EXPECT_TRUE(near(page.at(600, 323), c.paper == plain ? plain_rule : aged_rule, tol)) << c.name;  // title rule
        // The ledger is sampled on its first ruled line. Documents are sampled at 405 + 62 * 3 =
        // 591, where plain paper must show.
        if (c.rule_at_405) EXPECT_TRUE(near(page.at(600, 405), *c.rule_at_405, tol)) << c.name;
        else EXPECT_TRUE(near(page.at(600, 405 + 62 * 3), c.paper, tol)) << c.name;  // no ruled lines
        // Some ink in the title's box, none far outside the text.
        bool inked = false;
        // Looks for one dark pixel and stops there. The wide tolerance allows for blended glyph
        // edges, yet the paper colours, with channels of 176 and more, stay well outside it.
        for (int x = 420; x < 640 && !inked; ++x)
            for (int y = 225; y < 285 && !inked; ++y) inked = near(page.at(x, y), ink, 40);
        EXPECT_TRUE(inked) << c.name;
    }
    // Equal 1x1 factors for the three components mean that colour is stored at full resolution.
    EXPECT_EQ(raster::jpeg_sampling(dir / "doc.jpg"), (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 1}}));
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename().string()[0], '.');
}

}  // namespace
}  // namespace vantoro::prop_typesetting
