/*
 * Covers the helpers that describe, clean, check and count a series outline. Some take JSON
 * directly; the two counting ones read plan, outline and status files from a project directory,
 * which the tests write into a temporary one. Both counts answer 0 for the unusable content tried
 * here instead of throwing.
 */
#include "app/json.h"
#include "app/pipeline/outline_helpers.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::pipeline {
namespace {

// The range runs from (first - 1) / total to last / total, and the end picks the phase: 12 of 48
// is 25% and still 开篇, while 3 of 8 is 37.5% and 发展期. Halves go to the even number, so 12.5 prints
// as 12 and 37.5 as 38.
TEST(OutlineHelpers, ProgressDesc) {
    EXPECT_EQ(_progress_desc(1, 12, 48), "开篇（全剧约 0-25%），重在钩子抛出与世界观铺陈");
    EXPECT_EQ(_progress_desc(13, 24, 48), "发展期（全剧约 25-50%），重在冲突升级与人物关系变化");
    EXPECT_EQ(_progress_desc(25, 36, 48), "高潮期（全剧约 50-75%），重在主线对决与伏笔回收");
    EXPECT_EQ(_progress_desc(37, 48, 48), "收尾期（全剧约 75-100%），重在终极悬念与结局收束");
    EXPECT_EQ(_progress_desc(1, 5, 40), "开篇（全剧约 0-12%），重在钩子抛出与世界观铺陈");
    EXPECT_EQ(_progress_desc(1, 3, 8), "发展期（全剧约 0-38%），重在冲突升级与人物关系变化");
}

// A wrapper's list is found by key, cards ahead of items whatever their order in the object, and a
// value that isn't a list is passed over. Entries without an episode value go, while text such as
// 第1集 stays as it is. A lone card outside a list gives an empty result.
TEST(OutlineHelpers, Normalize) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"episodes":[{"episode":1}]})", R"([{"episode":1}])"},
        {R"({"items":[{"episode":2}],"cards":[{"episode":1}]})", R"([{"episode":1}])"},
        {R"({"episode":1})", "[]"},
        {R"(["x",{"title":"t"},{"episode":null},{"episode":3}])", R"([{"episode":3}])"},
        {R"({"outline":"x","items":[{"episode":"第1集"}]})", R"([{"episode":"第1集"}])"},
        {"7", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(_normalize_outline(json::parse(c.in)), json::parse(c.out)) << c.in;
}

TEST(OutlineHelpers, SpanMatchesAndSortKey) {
    auto cards = [](int from, int n) {
        Json a = Json::array();
        for (int i = 0; i < n; ++i) a.push_back(Json{{"episode", from + i}});
        return a;
    };
    // The arguments after the cards are the first episode and the count, so 13 and 12 mean
    // episodes 13 to 24.
    EXPECT_TRUE(Pipeline::_outline_span_matches(cards(13, 12), 13, 12));
    EXPECT_FALSE(Pipeline::_outline_span_matches(cards(13, 12), 13, 11));
    EXPECT_TRUE(Pipeline::_outline_span_matches(Json::array(), 1, 0));
    Json text = cards(13, 2);
    // Numeric text is accepted as a number, but 第13集 isn't.
    text[0]["episode"] = "13";
    EXPECT_TRUE(Pipeline::_outline_span_matches(text, 13, 2));
    text[0]["episode"] = "第13集";
    EXPECT_FALSE(Pipeline::_outline_span_matches(text, 13, 2));

    Json unsorted = json::parse(R"([{"episode":3,"k":"a"},{"episode":1},{"k":"none"},{"episode":3,"k":"b"}])");
    std::vector<Json> v(unsorted.begin(), unsorted.end());
    // A card without an episode sorts ahead of episode 1. Equal keys keep their order because the
    // sort is stable, so "a" stays before "b".
    std::stable_sort(v.begin(), v.end(),
                     [](const Json& a, const Json& b) { return outline_sort_key(a) < outline_sort_key(b); });
    EXPECT_EQ(Json(v), json::parse(R"([{"k":"none"},{"episode":1},{"episode":3,"k":"a"},{"episode":3,"k":"b"}])"));
    // Unlike a missing episode, text that isn't a plain number has no sort key and throws.
    EXPECT_THROW(outline_sort_key(Json{{"episode", "第3集"}}), std::invalid_argument);
}

TEST(OutlineHelpers, PlanCount) {
    testing::TempDir dir("plan-count");
    EXPECT_EQ(Pipeline::outline_plan_count(dir.path()), 0);
    // A count above the upper bound is rejected, not clamped: 201 gives 0. A fraction is cut, 12.7
    // to 12.
    struct Case {
        const char* content;
        int expected;
    } cases[] = {{R"({"episode_count":48})", 48}, {R"({"episode_count":"48"})", 48}, {R"({"episode_count":0})", 0},
                 {R"({"episode_count":201})", 0}, {R"({"episode_count":"48集"})", 0}, {"[48]", 0},
                 {"{broken", 0},                  {R"({"episode_count":12.7})", 12}};
    for (const auto& c : cases) {
        dir.write("02_outline_plan.json", c.content);
        EXPECT_EQ(Pipeline::outline_plan_count(dir.path()), c.expected) << c.content;
    }
}

TEST(OutlineHelpers, CompletedOutlineCount) {
    testing::TempDir dir("outline-count");
    // The string and the card without an episode don't count, which leaves 2.
    const Json wrapped = Json{{"cards", Json::array({Json{{"episode", 1}}, "x", Json{{"episode", 2}}, Json{{"t", 1}}})}};
    storage::write_json(dir.path() / "02_series_outline.json", wrapped);
    EXPECT_EQ(Pipeline::completed_outline_count(dir.path()), 2);
    // While the stage is 全剧大纲, the cards count once progress is high enough: 15 is too low and 22
    // is enough. Missing, empty or non-numeric progress is treated as too low.
    struct Case {
        const char* status;
        int expected;
    } cases[] = {{R"({"stage":"全剧大纲","progress":15})", 0},   {R"({"stage":"全剧大纲","progress":22})", 2},
                 {R"({"stage":"全剧大纲"})", 0},                 {R"({"stage":"全剧大纲","progress":""})", 0},
                 {R"({"stage":"全剧大纲","progress":"abc"})", 0}, {R"({"stage":"逐集剧本","progress":30})", 2},
                 {R"({"stage":"全剧大纲","progress":"30"})", 2}};
    for (const auto& c : cases) {
        dir.write("status.json", c.status);
        EXPECT_EQ(Pipeline::completed_outline_count(dir.path()), c.expected) << c.status;
    }
    // The last status from the loop, progress "30", is still on disk and passes, so the plan
    // decides here: two cards fill a plan of 2 but not one of 3.
    dir.write("02_outline_plan.json", R"({"episode_count":2})");
    EXPECT_EQ(Pipeline::completed_outline_count(dir.path()), 2);
    dir.write("02_outline_plan.json", R"({"episode_count":3})");
    EXPECT_EQ(Pipeline::completed_outline_count(dir.path()), 0);
}

}  // namespace
}  // namespace vantoro::pipeline
