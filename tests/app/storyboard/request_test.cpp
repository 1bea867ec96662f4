// The storyboard request: the card skeleton and the 22 keys in order.
#include "app/json.h"
#include "app/storyboard/request.h"

#include "app/pipeline/pipeline.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard {
namespace {

// A card that is not an object passes through unchanged. An object loses its synopsis and gets its
// keys in a fixed order, whatever order they came in; comparing the dumped text makes that order
// visible.
TEST(StoryboardRequest, CardSkeleton) {
    EXPECT_EQ(storyboard_card("只是文字"), "只是文字");
    const Json card = {{"synopsis", "长篇梗概"}, {"title", "第一集"}, {"episode", 1}, {"ending_hook", "钩子"}};
    EXPECT_EQ(json::dump_line(storyboard_card(card)), R"({"episode": 1, "title": "第一集", "ending_hook": "钩子"})");
}

TEST(StoryboardRequest, KeysSlotsPayoffsAndPreviousState) {
    vantoro::testing::TempDir project;
    pipeline::ProjectConfig cfg;
    cfg.source_text = "原文";
    cfg.api.api_key = "sk-unused";
    pipeline::Pipeline p(cfg, pipeline::REGISTRY.create(), project.path(), "full");

    // Episode 1 supplies the dialogue and the closing state, episode 2 the payoffs. The second
    // request therefore has to read from both scripts.
    const Json scripts = Json::parse(R"([
      {"episode": 1, "scenes": [{"scene_id": "S1", "location": "客厅", "characters": ["甲"],
                                  "dialogue": [{"speaker": "甲", "line": "你回来了。"}]}],
       "continuity_out": {"甲": "站在门口"}},
      {"episode": 2, "scenes": [], "payoff_beats": [{"scene_id": "S1", "twist": "反转"}, "文字", {"ref": "x", "payoff": "打脸"}]}
    ])");
    const Json outline = Json::array({{{"episode", 1}, {"synopsis", "不交给分镜"}}, "第二张卡"});
    const Json bible = {{"fixed_facts", {"甲是乙的哥哥"}}};

    const Json first = storyboard_request(p, bible, outline, scripts, Json::object(), 0);
    std::vector<std::string> keys;
    // Keys are collected by iteration so that their order is compared as well as their presence.
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected_keys = {
        "bible_fixed_facts", "episode_seconds", "duration_contract", "clip_seconds", "required_clip_count",
        "clip_count_min", "clip_count_max", "clip_count_hard_max", "episode_seconds_ceiling", "visual_style",
        "video_aspect_ratio", "clip_slots", "episode_card", "script", "required_payoffs", "dialogue_source",
        "dialogue_budget_by_scene", "assets", "previous_episode_state", "speech_rate", "max_dialogue_chars",
        "dialogue_contract"};
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(first["previous_episode_state"], Json::object());
    // The card had only an episode and a synopsis, and the synopsis is dropped.
    EXPECT_EQ(first["episode_card"], Json({{"episode", 1}}));
    EXPECT_EQ(first["required_payoffs"], Json::array());
    EXPECT_EQ(first["clip_count_min"], 4);
    EXPECT_EQ(first["clip_count_max"], 8);
    EXPECT_EQ(first["clip_count_hard_max"], 12);
    // There is one slot for each clip up to the hard maximum of 12, not the usual maximum of 8.
    // The assertion also guards the access to index 11 below.
    ASSERT_EQ(first["clip_slots"].size(), 12u);
    EXPECT_EQ(first["clip_slots"][0], "E01_C01");
    EXPECT_EQ(first["clip_slots"][11], "E01_C12");
    ASSERT_EQ(first["dialogue_source"].size(), 1u);
    EXPECT_EQ(first["dialogue_source"][0]["line"], "你回来了。");
    EXPECT_TRUE(first["dialogue_source"][0].contains("min_speech_seconds"));

    // The last argument is a zero-based index, so 1 means episode 2 and its slots start at
    // E02_C01. The empty bible must give an empty fact list, not null.
    const Json second = storyboard_request(p, Json::object(), outline, scripts, Json::object(), 1);
    EXPECT_EQ(second["bible_fixed_facts"], Json::array());
    EXPECT_EQ(second["previous_episode_state"], Json({{"甲", "站在门口"}}));
    EXPECT_EQ(second["episode_card"], "第二张卡");
    EXPECT_EQ(second["clip_slots"][0], "E02_C01");
    // The plain text entry is left out. The first payoff has no ref and receives 1, placed in
    // front of its other keys; the other keeps its own "x".
    EXPECT_EQ(json::dump_line(second["required_payoffs"]),
              R"([{"ref": 1, "scene_id": "S1", "twist": "反转"}, {"ref": "x", "payoff": "打脸"}])");
}

}  // namespace
}  // namespace vantoro::storyboard
