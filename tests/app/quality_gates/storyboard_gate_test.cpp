// The storyboard gate.
#include "app/json.h"
#include "app/continuity/storyboard_gate.h"
#include "app/dialogue/placement.h"

#include <gtest/gtest.h>

namespace vantoro::continuity {
namespace {

// Holds the one locked line that a board's dialogue must match in speaker and wording.
Json gate_script() {
    return Json::parse(R"({"scenes": [{"scene_id": "S1", "place": "客厅", "dialogue": [
        {"speaker": "甲", "line": "我们九点钟在南京站见"}]}]})");
}

Json gate_shot(double seconds) {
    return {{"scene_id", "S1"}, {"shot_no", 1}, {"duration_seconds", seconds}, {"characters", {"甲"}},
            {"action", "甲看表"}, {"composition", "中景"}};
}

// The default 15 fits shots of 7 and 8 seconds. The duration is not summed from the shots, so a
// test that changes one must change the other unless the mismatch is the point. It is Json so that
// text can be passed as well.
Json gate_clip(Json shots, Json duration = 15, Json dialogue = Json::array()) {
    return {{"spatial_anchor", "客厅东墙"}, {"continuity_in", "甲坐着"}, {"continuity_out", "甲站起"},
            {"video_prompt", "客厅"}, {"duration_seconds", std::move(duration)}, {"shots", std::move(shots)},
            {"dialogue", std::move(dialogue)}};
}

// Takes the board by value because validation writes into it, so the caller's board stays as it
// was. An empty result means the board passed. Only GateError is caught; another exception fails
// the test. The episode is fixed at 2, hence 第2集 in the messages.
std::string gate_failure(Json board, std::int64_t clip_count, const StoryboardGateOptions& options = {}, int clip_seconds = 15) {
    try {
        validate_storyboard(board, 2, clip_count, clip_seconds, options);
    } catch (const GateError& e) {
        return e.what();
    }
    return "";
}

TEST(StoryboardGate, Messages) {
    const Json good = gate_clip(Json::array({gate_shot(7), gate_shot(8)}));
    // When a range is given it replaces the exact count: the rows below pass 1 as the count, and
    // four clips are still accepted.
    const StoryboardGateOptions range{.clip_count_range = std::pair<std::int64_t, std::int64_t>{4, 8}};
    struct Case {
        Json board;
        std::int64_t clip_count;
        StoryboardGateOptions options;
        std::string expected;
    };
    Json no_anchor = good;
    // An ideographic space counts as blank. The video prompt is removed too, yet only
    // continuity_in is reported, so the gate stops at the first missing field.
    no_anchor["continuity_in"] = "\u3000";
    no_anchor.erase("video_prompt");
    Json bad_shot = good;
    bad_shot["shots"][1]["composition"] = "";
    Json text_shot = good;
    // A shot that is no object gets the same message as one without a composition.
    text_shot["shots"][1] = "镜头";
    // The shots sum to 14.4 against 15, a gap of 0.6, which is too much; the 14.5 case below, with
    // a gap of 0.5, passes.
    Json short_sum = gate_clip(Json::array({gate_shot(7), gate_shot(7.4)}));
    // Here and in short_clip the shots add up to the clip's own length, so only the allowed range
    // can fail.
    Json long_clip = gate_clip(Json::array({gate_shot(7.8), gate_shot(7.8)}), 15.6);
    Json short_clip = gate_clip(Json::array({gate_shot(5.7), gate_shot(5.7)}), 11.4);
    Json nan_shot = good;
    nan_shot["shots"][0]["duration_seconds"] = "七秒";
    Json text_clip = gate_clip(Json::array({gate_shot(7), gate_shot(8)}), "十五秒");
    // Five keys in an object are counted as 5, but clips must be a list, so the message can read
    // “expected 5, got 5”. A plain number counts as 0.
    const Case cases[] = {
        {Json("board"), 6, {}, "第2集片段数错误：期望6，得到0"},
        {Json::object(), 6, {}, "第2集片段数错误：期望6，得到0"},
        {Json{{"clips", Json::array({good, good, good, good, good})}}, 6, {}, "第2集片段数错误：期望6，得到5"},
        {Json{{"clips", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}}}, 5, {}, "第2集片段数错误：期望5，得到5"},
        {Json{{"clips", 7}}, 5, {}, "第2集片段数错误：期望5，得到0"},
        {Json{{"clips", Json::array({good, good, good})}}, 1, range, "第2集片段数错误：需在4-8段之间，得到3段"},
        {Json{{"clips", Json::array({good, good, good, good})}}, 1, range, ""},
        {Json{{"clips", Json::array({good, "clip"})}}, 2, {}, "第2集片段2格式错误"},
        {Json{{"clips", Json::array({no_anchor})}}, 1, {}, "第2集片段1缺少continuity_in"},
        {Json{{"clips", Json::array({gate_clip(Json::object())})}}, 1, {}, "第2集片段1至少需要一个有效镜头"},
        {Json{{"clips", Json::array({bad_shot})}}, 1, {}, "第2集片段1镜头2缺少动作或构图"},
        {Json{{"clips", Json::array({text_shot})}}, 1, {}, "第2集片段1镜头2缺少动作或构图"},
    };
    for (const auto& c : cases) EXPECT_EQ(gate_failure(c.board, c.clip_count, c.options), c.expected) << c.board.dump();

    // Length checks on an older board (legacy path, style checks on).
    const auto legacy = [&](const Json& one) { return gate_failure(Json{{"clips", Json::array({one})}}, 1); };
    EXPECT_EQ(legacy(gate_clip(Json::array({gate_shot(7), gate_shot(7.5)}))), "");
    EXPECT_EQ(legacy(short_sum), "第2集片段1镜头时长总和不等于片段时长");
    // The placer judges the gate_clip length first, in its own words, behind the gate_clip prefix.
    EXPECT_EQ(legacy(long_clip), "第2集片段1片段时长15.6秒不在12-15秒范围内");
    EXPECT_EQ(legacy(short_clip), "第2集片段1片段时长11.4秒不在12-15秒范围内");
    EXPECT_EQ(legacy(nan_shot), "第2集片段1镜头时长不是有效数字：七秒");
    EXPECT_EQ(legacy(text_clip), "第2集片段1片段时长不是有效数字：十五秒");
}

TEST(StoryboardGate, LedgerPathTimesAndTotals) {
    const Json s = gate_script();
    // Has no start_second, so a time found after validation was written by the gate.
    Json line = {{"source_line_id", "D0001"}, {"scene_id", "S1"}, {"speaker", "甲"}, {"line", "我们九点钟在南京站见"},
                 {"delivery", ""}, {"shot_no", 1}};
    Json board = {{"shot_contract_version", 1}, {"clips", Json::array()}};
    for (int i = 0; i < 4; ++i) board["clips"].push_back(gate_clip(Json::array({gate_shot(7), gate_shot(8)}), 15, Json::array({line})));
    validate_storyboard(board, 2, 4, 15, {.script = &s});
    // Four clips of 15 seconds give a total of 60, stored so that it prints without a decimal
    // point.
    EXPECT_EQ(json::dump(board["duration_seconds"]), "60");
    EXPECT_EQ(board["clips"][0]["dialogue"][0]["start_second"], 0.35);

    // Without a gate_script the same board takes the legacy path and gets no total.
    Json unscripted = {{"shot_contract_version", 1}, {"clips", Json::array({gate_clip(Json::array({gate_shot(7), gate_shot(8)}))})}};
    validate_storyboard(unscripted, 2, 1, 15);
    EXPECT_FALSE(unscripted.contains("duration_seconds"));

    // A failure in a later gate_clip leaves earlier clips re-timed and writes no total.
    Json failing = board;
    // The copy comes from a validated board, so the total and the first start time are removed;
    // otherwise the checks at the end could not tell old values from new ones.
    failing.erase("duration_seconds");
    failing["clips"][0]["dialogue"][0].erase("start_second");
    // Clip 3 now has a wrong line and an entry that is no object; the wrong line comes first and
    // is the one reported.
    failing["clips"][2]["dialogue"][0]["line"] = "别的话";
    failing["clips"][2]["dialogue"].push_back(42);
    EXPECT_EQ(gate_failure(failing, 4, {.script = &s}), "第2集片段3第1句与锁定剧本的说话人或原文不符");
    // gate_failure worked on a copy, so the board is validated again directly to see what a failed
    // run leaves in it.
    try {
        validate_storyboard(failing, 2, 4, 15, {.script = &s});
    } catch (const GateError&) {
    }
    EXPECT_EQ(failing["clips"][0]["dialogue"][0]["start_second"], 0.35);
    EXPECT_FALSE(failing.contains("duration_seconds"));
}

TEST(StoryboardGate, LegacyPathChoiceAndTheFirstThreeIssues) {
    Json lines = Json::array();
    for (int i = 0; i < 5; ++i) {
        // Five lines of one second each, starting at 0.5, 2.5, 4.5, 6.5 and 8.5.
        lines.push_back({{"speaker", "甲"}, {"line", "好"}, {"start_second", 0.5 + 2 * i}, {"end_second", 1.5 + 2 * i}});
    }
    const Json one = gate_clip(Json::array({gate_shot(7), gate_shot(8)}), 15, lines);
    // An older board: the placer with its style checks; the message holds its first three issues.
    Json expected_clip = one;
    // Runs the placer directly on a copy to obtain the expected issues, so the test does not
    // repeat their wording.
    const auto issues = dialogue::place_clip_dialogue(expected_clip, {.style_checks = true});
    // With three issues or fewer the cut to three would not be tested.
    ASSERT_GT(issues.size(), 3u);
    EXPECT_EQ(gate_failure(Json{{"clips", Json::array({one})}}, 1), "第2集片段1" + join_first(issues, 3));
    // The current stamp without a gate_script: the same placer without style checks, so the gate_clip passes.
    EXPECT_EQ(gate_failure(Json{{"shot_contract_version", 1.0}, {"clips", Json::array({one})}}, 1), "");
    // The stamp as a text is not current.
    EXPECT_NE(gate_failure(Json{{"shot_contract_version", "1"}, {"clips", Json::array({one})}}, 1), "");
    // A value the placer cannot read becomes the gate's error behind the gate_clip prefix.
    Json broken = gate_clip(Json::array({gate_shot(7), gate_shot(8)}), "abc", lines);
    // rfind with position 0 tests for a prefix, which leaves the placer's own wording open.
    EXPECT_EQ(gate_failure(Json{{"clips", Json::array({broken})}}, 1).rfind("第2集片段1", 0), 0u);
}

}  // namespace
}  // namespace vantoro::continuity
