#include "app/adaptation.h"
#include "app/text.h"
#include "app/visual_style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace a = vantoro::adaptation;
namespace vs = vantoro::visual_style;
using vantoro::Json;

namespace {

std::size_t count_newlines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(AdaptationStrength, NormalizeAndTier) {
    struct Case { Json value; int strength; const char* tier; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {nullptr, 50, "deep"}, {"", 50, "deep"}, {"abc", 50, "deep"}, {"50.5", 50, "deep"},
        {Json::array(), 50, "deep"}, {Json::object(), 50, "deep"}, {std::nan(""), 50, "deep"},
        {inf, 50, "deep"}, {-inf, 50, "deep"},
        {0, 0, "tidy"}, {"0", 0, "tidy"}, {0.4, 0, "tidy"}, {false, 0, "tidy"}, {-0.5, 0, "tidy"},
        {true, 1, "light"}, {" 7 ", 7, "light"}, {"+7", 7, "light"}, {49.9, 49, "light"},
        {50, 50, "deep"}, {99.99, 99, "deep"},
        {100, 100, "recreate"}, {" 100 ", 100, "recreate"}, {250, 100, "recreate"},
        {-20, 0, "tidy"}, {"-3", 0, "tidy"}, {1e300, 100, "recreate"},
        {"123456789012345678901234", 100, "recreate"}, {"-123456789012345678901234", 0, "tidy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(a::normalize_strength(c.value), c.strength);
        EXPECT_EQ(a::strength_level(c.value), c.tier);
        EXPECT_NE(a::is_tidy(c.value), a::needs_fingerprint_rewrite(c.value));
        EXPECT_EQ(a::is_tidy(c.value), std::string(c.tier) == "tidy");
    }
}

TEST(AdaptationStrength, TierTexts) {
    EXPECT_EQ(a::strength_label(0), "0% · 仅理顺：人名剧情数字全不变，只整理文字");
    EXPECT_EQ(a::strength_label(20), "轻度改编：换人名地名金额，情节顺序基本保留");
    EXPECT_EQ(a::strength_label(nullptr), "深度改编（默认）：骨干保留，指纹全换新");
    EXPECT_EQ(a::strength_label(100), "100% · 完全重写：原作仅作参考，全新创作");
    EXPECT_EQ(a::strength_tier_label(0), "仅理顺");
    EXPECT_EQ(a::strength_tier_label(1), "轻度改编");
    EXPECT_EQ(a::strength_tier_label(99), "深度改编");
    EXPECT_EQ(a::strength_tier_label(100), "完全重写");

    const std::string tidy = a::strength_contract(0), light = a::strength_contract(30),
                      deep = a::strength_contract("x"), recreate = a::strength_contract(100);
    EXPECT_TRUE(vantoro::text::starts_with(tidy, "【改编幅度 0% · 仅理顺】【最高优先级·覆盖上文】"));
    EXPECT_TRUE(vantoro::text::ends_with(tidy, "无须整理时 adapted_novel 留空。"));
    EXPECT_TRUE(vantoro::text::starts_with(light, "【改编幅度偏低 · 轻度改编】"));
    EXPECT_TRUE(vantoro::text::starts_with(deep, "【改编幅度 50% · 深度改编（默认）】"));
    EXPECT_TRUE(vantoro::text::starts_with(recreate, "【改编幅度 100% · 完全重写】"));
    EXPECT_EQ(count_newlines(tidy), 1u);
    EXPECT_EQ(count_newlines(recreate), 1u);
    EXPECT_EQ(count_newlines(light), 0u);
    EXPECT_EQ(count_newlines(deep), 0u);
    EXPECT_NE(tidy.find("。\n严格保留原文"), std::string::npos);
    EXPECT_NE(recreate.find("底稿。\n在保留宽泛题材"), std::string::npos);
}

TEST(VisualStyle, Normalize) {
    struct Case { Json value; const char* name; };
    const Case cases[] = {
        {nullptr, "真人影视级实拍"}, {"", "真人影视级实拍"}, {" \u3000\n", "真人影视级实拍"}, {0, "真人影视级实拍"},
        {" 2D动画 ", "2D动画"}, {"2D动画\n", "2D动画"}, {"真人实拍", "真人影视级实拍"},
        {"写实风格", "真人影视级实拍"}, {"realistic", "真人影视级实拍"}, {"Realistic", "真人影视级实拍"},
        {"真人电影级写实", "真人影视级实拍"}, {true, "真人影视级实拍"}, {"3d动画", "真人影视级实拍"},
        {"３D动画", "真人影视级实拍"}, {"3D 动画", "真人影视级实拍"}, {"3D次世代写实风", "3D次世代写实风"},
        {"美式卡通", "美式卡通"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(vs::normalize(c.value), c.name);
        EXPECT_EQ(vs::preset(c.value).name, c.name);
    }
}

TEST(VisualStyle, PresetsChoicesTooltipAndContract) {
    EXPECT_EQ(vs::DEFAULT_NAME, "真人影视级实拍");
    EXPECT_EQ(vs::preset("日漫番剧").h3_phrase,
              "Japanese anime-inspired 2D animation, clean linework, cel shading, large expressive eyes, consistent "
              "character model");
    EXPECT_EQ(vs::image_note("美式卡通"), "美式卡通二维动画风格，粗轮廓、高饱和色块、夸张造型与节奏");
    EXPECT_EQ(vs::h3_phrase(nullptr), vs::presets().front().h3_phrase);

    auto choices = vs::choices();
    ASSERT_EQ(choices.size(), 11u);
    EXPECT_EQ(choices.front(), std::make_pair(std::string("真人影视级实拍"), std::string("真人影视级实拍")));
    EXPECT_EQ(choices.back(), std::make_pair(std::string("美式卡通"), std::string("美式卡通")));

    EXPECT_EQ(vs::tooltip("黑色电影"),
              "黑色电影｜真人实拍 + 黑色电影。切换后对重新生成的资产图/分镜/视频生效。\n"
              "阴影只改变照明，不改变人物长相与空间结构；避免暗到看不清道具交接和台词口型。");

    for (const Json& v : {Json("不存在的风格"), Json("国风水墨")}) {
        std::string c = vs::contract(v);
        auto lines = vantoro::text::split(c, "\n");
        ASSERT_EQ(lines.size(), 6u);
        for (const auto& line : lines) EXPECT_TRUE(vantoro::text::starts_with(line, "- "));
        EXPECT_EQ(lines[1], "- " + vs::preset(v).rules);
        EXPECT_FALSE(vantoro::text::ends_with(c, "\n"));
    }
    EXPECT_TRUE(vantoro::text::starts_with(vs::contract("不存在的风格"),
                                           "- 全剧唯一视觉风格：真人影视级实拍（真人实拍）。资产设定图"));
}

}  // namespace
