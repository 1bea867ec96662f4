// Budgets, line placement, shot minimums, the capacity probe and the timing plan.
#include "app/json.h"
#include "app/storyboard_checks/assignment.h"
#include "app/storyboard_checks/budget.h"
#include "app/storyboard_checks/timing_plan.h"
#include "tests/app/storyboard_checks/fixtures.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

using namespace testing;

// Checks how spoken lines are costed, put on shots and timed within one storyboard clip. The
// script's lines become Sources, and a clip's dialogue entries refer back to them by
// source_line_id. _assign_dialogue groups those entries by shot, _shot_minimums turns the groups
// into the least length of each shot, plan_clip_dialogue writes lengths and times into the clip,
// and clip_capacity reports the need without writing. Costs and minimums are whole centiseconds,
// while the clip's JSON holds seconds. One worked example runs through placement, planning and
// capacity, so its numbers must agree across those tests.
TEST(SceneBudget, SpeechSecondsAndClipCounts) {
    std::vector<ScriptLine> lines;
    for (int i = 0; i < 15; ++i) lines.push_back({"S1", "甲", "好"});       // fifteen 0.8-s lines
    lines.push_back({"S2", "乙", words(10)});
    Json script = script_of(lines);
    // S2 reaches 6.8 seconds from two lines of words(10) at 3.4 each, so an entry without a
    // speaker counts in full and the blank line below adds nothing.
    script["scenes"][1]["dialogue"].push_back({{"line", words(10)}});       // no speaker: still counted
    script["scenes"][1]["dialogue"].push_back({{"speaker", "乙"}, {"line", " "}});
    script["scenes"].push_back({{"scene_id", "S3"}});
    // An element that is no object is skipped without a row, while S3, a scene without dialogue,
    // still gets a row of zeros.
    script["scenes"].push_back("not a scene");
    const Json expected = Json::parse(R"([
      {"scene_id": "S1", "speech_seconds": 12.0, "min_clips": 2},
      {"scene_id": "S2", "speech_seconds": 6.8, "min_clips": 1},
      {"scene_id": "S3", "speech_seconds": 0, "min_clips": 0}])");
    EXPECT_EQ(json::dump(scene_dialogue_budget(script)), json::dump(expected));
    EXPECT_TRUE(scene_dialogue_budget(Json::array()).empty());
}

TEST(LineCost, WholeCentisecondsRoundedUp) {
    // The four values fit length / rate + 0.3 seconds, rounded up: 10 / 3.2 + 0.3 = 3.425, which
    // gives 343.
    EXPECT_EQ(speech_centiseconds(words(10), 3.2), 343);
    // 2 / 2.5 + 0.3 is 1.1 seconds, but in doubles 1.1 * 100 lands just above 110, so rounding up
    // gives 111. Reordering the arithmetic can change this result.
    EXPECT_EQ(speech_centiseconds(words(2), 2.5), 111);
    EXPECT_EQ(speech_centiseconds(words(3), 3.2), 124);
    EXPECT_EQ(speech_centiseconds(words(9), 3.2), 312);
}

TEST(ShotMinimums, LinesOrOwnLengthCapped) {
    const Json a, b;
    const std::vector<std::vector<PlacedLine>> groups = {{{&a, 100}}, {{&a, 100}, {&b, 80}}, {}, {}, {}, {}};
    // A shot with lines needs 35 before the first, 25 between lines and 20 after the last: 35 +
    // 100 + 20 = 155, and 35 + 100 + 25 + 80 + 20 = 260. A shot without lines needs its own
    // length, at most 100 and at least 1: 0.125 seconds is 12.5, rounded half to even to 12, and
    // 0.004 still gives 1.
    EXPECT_EQ(_shot_minimums(groups, {9, 9, 4, 0.5, 0.125, 0.004}),
              (std::vector<std::int64_t>{155, 260, 100, 50, 12, 1}));
}

// The worked example: three shots of one scene, one speaker added on shot 3.
struct Example {
    Sources sources;
    Json clip;
};

Example worked_example(double clip_seconds_value = 13.2, std::vector<double> shot_seconds = {4, 5, 6}) {
    Sources sources(source_lines(script_of({{"S1", "甲", words(10)}, {"S1", "乙", words(3)}, {"S1", "乙", words(8)}})));
    // The third line is a plain copy of the source entry, with no shot number passed for it, so
    // placement has to find its shot.
    Json d3 = *sources.find("D0003");
    Json clip = clip_of("E01_C01",
                        Json::array({shot("S1", shot_seconds[0], {"甲"}), shot("S1", shot_seconds[1]),
                                     shot("S1", shot_seconds[2], {"丙"}, "丙回头")}),
                        Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 3), d3}),
                        {{"duration_seconds", clip_seconds_value}, {"characters", Json::array()}});
    return {std::move(sources), std::move(clip)};
}

TEST(Assignment, WorkedExamplePlacement) {
    const Example ex = worked_example();
    const std::string before = json::dump(ex.clip);
    const DialogueAssignment data = _assign_dialogue(ex.clip, ex.sources, 3.2);
    ASSERT_TRUE(data.issues.empty());
    EXPECT_EQ(data.groups[0].size(), 1u);
    EXPECT_TRUE(data.groups[1].empty());
    ASSERT_EQ(data.groups[2].size(), 2u);
    // Groups point into the clip passed in rather than at copies, so the clip must outlive the
    // assignment.
    EXPECT_EQ(data.groups[2][0].entry, &ex.clip["dialogue"][1]);  // the clip's own entry
    EXPECT_EQ(data.groups[2][1].speech, 280);
    EXPECT_EQ(data.added_speakers[2], std::vector<std::string>{"乙"});
    // The added speaker goes after the cast already listed on the shot.
    EXPECT_EQ(data.shot_casts[2], Json::array({"丙", "乙"}));
    // The clip's cast comes from the speakers of its lines: 丙 is seen in shot 3 but says nothing,
    // so is not listed.
    EXPECT_EQ(data.clip_cast, Json::array({"甲", "乙"}));
    // Shot 1 needs 35 + 343 + 20 = 398, the silent shot 2 is capped at 100, and shot 3 needs 35 +
    // 124 + 25 + 280 + 20 = 484.
    EXPECT_EQ(_shot_minimums(data.groups, data.original), (std::vector<std::int64_t>{398, 100, 484}));
    EXPECT_EQ(json::dump(ex.clip), before);
}

TEST(Assignment, RefusalsWithOneText) {
    const Sources sources(source_lines(script_of({{"S1", "甲", "你好"}, {"S2", "乙", "走吧"}})));
    // The clip is a temporary that ends with the call, so only the issue texts may be read
    // afterwards, not the entries in the groups.
    const auto issue = [&](Json shots, Json dialogue) {
        const auto data = _assign_dialogue(clip_of("C", std::move(shots), std::move(dialogue)), sources, 3.2);
        return data.issues.empty() ? std::string() : data.issues.front();
    };
    const std::string bad_length = "镜头时长必须是有效的秒数";
    for (const Json& seconds : {Json(0), Json(-1), Json(600.5), Json(nullptr), Json("abc"),
                                Json(std::numeric_limits<double>::infinity())}) {
        Json s = shot("S1", 1);
        s["duration_seconds"] = seconds;
        // The dialogue entry 42 is invalid too, so this also fixes the order: shot lengths are
        // reported before lines.
        EXPECT_EQ(issue(Json::array({s}), Json::array({42})), bad_length) << seconds.dump();
    }
    // 600 seconds is the longest length accepted here; 600.5 is refused above. The next case shows
    // that a number written as text is accepted, unlike "abc".
    EXPECT_EQ(issue(Json::array({shot("S1", 600)}), Json::array()), "");
    EXPECT_EQ(issue(Json::array({Json{{"scene_id", "S1"}, {"duration_seconds", "2.5"}}}), Json::array()), "");
    EXPECT_EQ(issue(Json::array({"not a shot"}), Json::array()), bad_length);
    EXPECT_EQ(issue(Json::array({shot("S1", 2)}), Json::array({placed(sources, "D0001", 1), 42})),
              "第2句台词格式无效");
    Json respaced = placed(sources, "D0001", 1);
    respaced["speaker"] = " 甲 ";
    // Spaces inside the line, the ideographic one included, and around the speaker do not count as
    // a change to the locked text. One added character, as in 你们好 below, does.
    respaced["line"] = "你 \u3000好";
    EXPECT_EQ(issue(Json::array({shot("S1", 2, {"甲"})}), Json::array({respaced})), "");
    Json altered = placed(sources, "D0001", 1);
    altered["line"] = "你们好";
    EXPECT_EQ(issue(Json::array({shot("S1", 2)}), Json::array({altered})), "第1句与锁定剧本的说话人或原文不符");
    Json unknown = altered;
    unknown["source_line_id"] = "D0099";
    EXPECT_EQ(issue(Json::array({shot("S1", 2)}), Json::array({unknown})), "第1句与锁定剧本的说话人或原文不符");
    // Two candidate shots, no cast, no number; the earlier shot of the scene lies before the last line.
    Json unnumbered = placed(sources, "D0001", 0);
    unnumbered.erase("shot_no");
    EXPECT_EQ(issue(Json::array({shot("S1", 2), Json{{"duration_seconds", 2}}, shot("S1", 2)}),
                    Json::array({unnumbered})),
              "第1句 D0001（甲，原场次 S1）缺少可确认的说话镜头。本片段镜头场次为 S1、空场次、S1。"
              "请在对应场次明确安排该人物开口，或把整句和说话镜头移到相邻片段");
    // Lines may not go back in time: the first line takes shot 2, and the only S2 shot for the
    // second line is shot 1, which is already past.
    EXPECT_EQ(issue(Json::array({shot("S2", 2, {"乙"}), shot("S1", 2, {"甲"})}),
                    Json::array({placed(sources, "D0001", 2), placed(sources, "D0002", 1)})),
              "第2句 D0002（乙，原场次 S2）缺少可确认的说话镜头。本片段镜头场次为 S2、S1。"
              "请在对应场次明确安排该人物开口，或把整句和说话镜头移到相邻片段");
}

TEST(Assignment, CastDecidesBeforeTheDeclaredNumber) {
    const Sources sources(source_lines(script_of({{"S1", "甲", "你好"}, {"S1", "甲", "再见"}})));
    // Gives the 1-based position of the shot that received the line, not its shot_no, or 0 when
    // none did.
    const auto shot_of = [&](Json shots, int declared) {
        Json clip = clip_of("C", std::move(shots), Json::array({placed(sources, "D0001", declared)}));
        const auto data = _assign_dialogue(clip, sources, 3.2);
        for (std::size_t i = 0; i < data.groups.size(); ++i) {
            if (!data.groups[i].empty()) return static_cast<int>(i) + 1;
        }
        return 0;
    };
    const auto numbered = [](Json s, int n) {
        s["shot_no"] = n;
        return s;
    };
    const Json cast13 = Json::array({numbered(shot("S1", 2, {"甲"}), 1), numbered(shot("S1", 2), 2),
                                     numbered(shot("S1", 2, {"甲"}), 3)});
    // Both shots 1 and 3 list the speaker, so the declared number chooses between them. Number 5
    // matches no shot, and the earliest listed one wins.
    EXPECT_EQ(shot_of(cast13, 3), 3);
    EXPECT_EQ(shot_of(cast13, 5), 1);
    const Json cast1 = Json::array({numbered(shot("S1", 2, {"甲"}), 1), numbered(shot("S1", 2), 2),
                                    numbered(shot("S1", 2), 3)});
    // The declared shot 3 does not list the speaker and shot 1 does, so the cast overrules the
    // number.
    EXPECT_EQ(shot_of(cast1, 3), 1);
    const Json duplicates = Json::array({numbered(shot("S1", 2), 2), numbered(shot("S1", 2, {"甲"}), 2)});
    // Both shots carry number 2, so the cast settles it and the second position is returned.
    EXPECT_EQ(shot_of(duplicates, 2), 2);
}

TEST(TimingPlan, WorkedExampleTimedTwiceTheSame) {
    Example ex = worked_example();
    ASSERT_TRUE(plan_clip_dialogue(ex.clip, ex.sources, 3.2, 15).empty());
    const Json& shots = ex.clip["shots"];
    EXPECT_EQ(shots[0]["duration_seconds"], 4.0);
    // 13.2 seconds becomes 14, one less than the shots' 15. Slack over the minimums is 2, 400 and
    // 116 centiseconds, so shot 2 gives up the whole second.
    EXPECT_EQ(shots[1]["duration_seconds"], 4.0);
    EXPECT_EQ(shots[2]["duration_seconds"], 6.0);
    EXPECT_EQ(shots[2]["characters"], Json::array({"丙", "乙"}));
    EXPECT_EQ(shots[2]["action"], "丙回头 乙说话时面部入镜，口型清晰。");
    const Json& lines = ex.clip["dialogue"];
    EXPECT_EQ(lines[0]["start_second"], 0.35);
    EXPECT_EQ(lines[0]["end_second"], 3.78);
    // Shot 3 starts at 4 + 4 = 8, so its first line starts at 8.35 and ends 1.24 later at 9.59.
    // The next starts after a 0.25 pause at 9.84 and ends 2.80 later.
    EXPECT_EQ(lines[1]["start_second"], 8.35);
    EXPECT_EQ(lines[1]["end_second"], 9.59);
    EXPECT_EQ(lines[2]["start_second"], 9.84);
    EXPECT_EQ(lines[2]["end_second"], 12.64);
    EXPECT_EQ(lines[2]["shot_no"], 3);
    // The clip length is dumped as the integer 14, not 14.0; comparing the JSON values would not
    // show the difference.
    EXPECT_EQ(json::dump(ex.clip["duration_seconds"]), "14");
    EXPECT_EQ(ex.clip["characters"], Json::array({"甲", "乙"}));
    // Key order: the new timing keys are appended to the entry.
    EXPECT_EQ(json::dump_line(lines[2]),
              R"({"source_line_id": "D0003", "scene_id": "S1", "speaker": "乙", "line": ")" + words(8) +
                  R"(", "delivery": "", "shot_no": 3, "start_second": 9.84, "end_second": 12.64})");

    const std::string once = json::dump(ex.clip);
    Json again = ex.clip;
    ASSERT_TRUE(plan_clip_dialogue(again, ex.sources, 3.2, 15).empty());
    // Planning must be repeatable: the speaker is already in the cast on the second pass, and the
    // sentence about the visible face is not appended to the action again.
    EXPECT_EQ(json::dump(again), once);
}

TEST(TimingPlan, ShortfallGoesToTheLastShot) {
    Example ex = worked_example(15, {3, 4, 5});
    ASSERT_TRUE(plan_clip_dialogue(ex.clip, ex.sources, 3.2, 15).empty());
    // Shot 1 is raised from 3 to its minimum 3.98. The shots then sum to 12.98, and the missing
    // 2.02 goes to shot 3, making 7.02.
    EXPECT_EQ(ex.clip["shots"][0]["duration_seconds"], 3.98);
    EXPECT_EQ(ex.clip["shots"][1]["duration_seconds"], 4.0);
    EXPECT_EQ(ex.clip["shots"][2]["duration_seconds"], 7.02);
}

TEST(TimingPlan, ClipLengthFromShotsAndLimits) {
    const Sources none;
    struct Case {
        Json duration;
        std::vector<double> shots;
        std::string expected_length;
        std::vector<double> expected_shots;
    };
    const Case cases[] = {
        {nullptr, {3.3, 3.3, 3.4}, "12", {3.3, 3.3, 5.4}},             // from the shots, raised to the floor
        {20, {10, 5, 5}, "15", {5.0, 5.0, 5.0}},                         // excess from the most slack first
        {1e300, {5, 5, 5}, "15", {5.0, 5.0, 5.0}},                       // an absurd length gives the ceiling
        {"13", {2.125, 2.135, 2}, "13", {2.12, 2.13, 8.75}},             // half to even per shot
        {12, {6, 6, 6}, "12", {1.0, 5.0, 6.0}},                         // equal slack: earlier shot first
    };
    for (const auto& c : cases) {
        Json shots = Json::array();
        for (double s : c.shots) shots.push_back(shot("S1", s));
        // The clips have no dialogue, so an empty Sources is enough and a shot's minimum is at
        // most one second. In the last case 6 seconds must go: the first shot gives its whole
        // slack of 5 and the second gives 1.
        Json clip = clip_of("C", shots, Json::array(), {{"duration_seconds", c.duration}});
        ASSERT_TRUE(plan_clip_dialogue(clip, none, 3.2, 15).empty());
        EXPECT_EQ(json::dump(clip["duration_seconds"]), c.expected_length) << c.duration.dump();
        for (std::size_t i = 0; i < c.shots.size(); ++i) {
            EXPECT_EQ(clip["shots"][i]["duration_seconds"], c.expected_shots[i]) << c.duration.dump() << " " << i;
            // Shots are numbered by position, starting at 1.
            EXPECT_EQ(clip["shots"][i]["shot_no"], i + 1);
        }
    }
}

TEST(TimingPlan, RefusalsWriteNothing) {
    // Four lines on one shot need 35 + 93 + 93 + 155 + 1030 + 3 * 25 + 20 = 1501 cs.
    const Sources sources(source_lines(
        script_of({{"S1", "甲", words(2)}, {"S1", "甲", words(2)}, {"S1", "甲", words(4)}, {"S1", "甲", words(32)}})));
    Json over = clip_of("C", Json::array({shot("S1", 2, {"甲"})}),
                        Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 1),
                                     placed(sources, "D0003", 1), placed(sources, "D0004", 1)}));
    const std::string before = json::dump(over);
    // The need is one centisecond above the limit of 1500, and the message shows it in seconds.
    EXPECT_EQ(plan_clip_dialogue(over, sources, 3.2, 15),
              IssueList{"台词、停顿及必要镜头至少需 15.01 秒，片段上限 15 秒，请把完整台词连同原场次镜头分到相邻片段"});
    EXPECT_EQ(json::dump(over), before);
    Json no_shots = clip_of("C", Json::array(), Json::array());
    EXPECT_EQ(plan_clip_dialogue(no_shots, sources, 3.2, 15), IssueList{"片段缺少镜头"});
    Json not_clip = "clip";
    // A value that is no object gets the same refusal as an empty shot list.
    EXPECT_EQ(plan_clip_dialogue(not_clip, sources, 3.2, 15), IssueList{"片段缺少镜头"});
}

TEST(ClipCapacity, ProbesWithoutChangingTheClip) {
    const Sources sources(source_lines(script_of({{"S1", "甲", words(10)}})));
    Json sixteen = Json::array();
    for (int i = 0; i < 16; ++i) sixteen.push_back(shot("S1", 1));
    const ClipCapacity full = clip_capacity(clip_of("C", sixteen, Json::array()), sources, 3.2, 15);
    EXPECT_TRUE(full.issues.empty());
    // Sixteen silent shots of one second need 100 each. Fifteen need exactly 1500, which still
    // fits, since only more than the ceiling is overflow.
    EXPECT_EQ(full.required, 1600);
    EXPECT_EQ(full.ceiling, 1500);
    EXPECT_TRUE(full.overflow);
    Json fifteen = sixteen;
    fifteen.erase(15);
    EXPECT_FALSE(clip_capacity(clip_of("C", fifteen, Json::array()), sources, 3.2, 15).overflow);
    for (const Json& bad : {Json("clip"), Json{{"clip_id", "C"}}, clip_of("C", Json::array(), Json::array())}) {
        const ClipCapacity cap = clip_capacity(bad, sources, 3.2, 15);
        EXPECT_EQ(cap.issues, IssueList{"片段缺少镜头"});
        EXPECT_EQ(cap.required, 0);
        EXPECT_FALSE(cap.overflow);
    }
    Json unknown = placed(sources, "D0001", 1);
    unknown["source_line_id"] = "D0042";
    Json clip = clip_of("C", Json::array({shot("S1", 2)}), Json::array({unknown}));
    const std::string before = json::dump(clip);
    const ClipCapacity cap = clip_capacity(clip, sources, 3.2, 15);
    EXPECT_EQ(cap.issues, IssueList{"第1句与锁定剧本的说话人或原文不符"});
    // With an issue reported, required stays 0 and overflow false, so a caller must look at issues
    // before reading either as a fit.
    EXPECT_EQ(cap.required, 0);
    EXPECT_FALSE(cap.overflow);
    Example ex = worked_example();
    const std::string example_before = json::dump(ex.clip);
    // 398 + 100 + 484 = 982: capacity sums the shot minimums and ignores the lengths the clip
    // currently states.
    EXPECT_EQ(clip_capacity(ex.clip, ex.sources, 3.2, 15).required, 982);
    EXPECT_EQ(json::dump(ex.clip), example_before);
    EXPECT_EQ(json::dump(clip), before);
}

}  // namespace
}  // namespace vantoro::storyboard_checks
