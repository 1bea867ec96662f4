/*
 * Checks that the dialogue of a script rises in audible intensity at least once and that its
 * deliveries can be played. The rise is judged first, and a script without one gets only that
 * message. Otherwise the first line with fewer than two playable cues is named by scene and line,
 * both counted from 1.
 */
#include "app/quality_gates/emotional_arc.h"

#include <gtest/gtest.h>

namespace vantoro::quality_gates {
namespace {

const std::string NOT_OBJECT = "剧本不是对象，无法校验情绪起伏";
const std::string NO_RISE = "本集台词强度只有下降或全程同一档，短剧必须有至少一次可听见的情绪升级（压低→逼问→爆开）";

std::string cue_issue(int scene, int line) {
    return "场景" + std::to_string(scene) + "台词" + std::to_string(line) +
           "的 delivery 只写了情绪名，缺少重音词/停顿位置/句尾走向/节奏中的至少两项";
}

// Deliveries by audible level, each naming a stressed word and a sentence end.
const char* PLAYABLE[] = {"耳语，重音在钱，句尾下沉", "压低，重音在账，句尾上扬", "逼问，重音在你，句尾上扬",
                          "大声，重音在签，句尾拖长"};

// A null delivery leaves the key out, which lets tests tell a missing delivery from an empty one.
Json arc_line(const Json& delivery) {
    Json l = {{"speaker", "林夏"}, {"line", "这份合同你自己签吧"}};
    if (!delivery.is_null()) l["delivery"] = delivery;
    return l;
}

// Levels are indexes into PLAYABLE, so they must lie between 0 and 3. Each entry already carries
// two cues, which leaves the rise as the only thing that can fail.
Json script_of_levels(const std::vector<int>& levels) {
    Json dialogue = Json::array();
    for (int level : levels) dialogue.push_back(arc_line(PLAYABLE[level]));
    return {{"scenes", Json::array({{{"dialogue", dialogue}}})}};
}

TEST(EmotionalArc, NotAnObjectAndTooFewLines) {
    for (const Json& s : {Json::array(), Json("剧本"), Json(nullptr)}) EXPECT_EQ(emotional_arc_issues(s), IssueList{NOT_OBJECT});
    EXPECT_TRUE(emotional_arc_issues(Json::object()).empty());
    EXPECT_TRUE(emotional_arc_issues(Json{{"scenes", nullptr}}).empty());
    EXPECT_TRUE(emotional_arc_issues(Json{{"scenes", Json::array({{{"dialogue", Json::array()}}})}}).empty());
    // A single line cannot rise, so fewer than two lines raise no issue, even with a delivery as
    // bare as this.
    EXPECT_TRUE(emotional_arc_issues(Json{{"scenes", Json::array({{{"dialogue", Json::array({arc_line("平")})}}})}}).empty());
    EXPECT_TRUE(emotional_arc_issues(Json{{"scenes", Json::array({{{"dialogue", "台词"}}, {{"dialogue", 5}}})}}).empty());
}

TEST(EmotionalArc, RiseTest) {
    struct Case {
        std::vector<int> levels;
        bool rises;
    };
    // One step up anywhere is enough: 3, 0, 1 passes through its last step although it starts at
    // the peak, while 3, 2, 2, 0 never climbs.
    const std::vector<Case> cases = {
        {{2, 1}, false}, {{1, 1, 3}, true}, {{3, 0, 1}, true}, {{2, 2, 2, 2}, false}, {{3, 2, 2, 0}, false}, {{0, 1}, true},
    };
    for (const auto& c : cases) {
        const IssueList issues = emotional_arc_issues(script_of_levels(c.levels));
        EXPECT_EQ(issues.empty(), c.rises);
        if (!c.rises) {
            EXPECT_EQ(issues, IssueList{NO_RISE});
        }
    }
    // Two deliveries without any intensity cue are both restrained; so is 压低 next to no cue.
    Json flat = {{"scenes", Json::array({{{"dialogue", Json::array({arc_line("重音在钱"), arc_line(nullptr)})}}})}};
    EXPECT_EQ(emotional_arc_issues(flat), IssueList{NO_RISE});
    Json restrained = {{"scenes", Json::array({{{"dialogue", Json::array({arc_line("压低"), arc_line("")})}}})}};
    EXPECT_EQ(emotional_arc_issues(restrained), IssueList{NO_RISE});
}

TEST(EmotionalArc, CueTestReportsFirstLineOnly) {
    Json dialogue = Json::array({arc_line(PLAYABLE[1]), arc_line("逼问"), arc_line(PLAYABLE[2]), arc_line(PLAYABLE[3]), arc_line("大声")});
    Json s = {{"scenes", Json::array({{{"dialogue", dialogue}}})}};
    EXPECT_EQ(emotional_arc_issues(s), IssueList{cue_issue(1, 2)});

    // Stress and pace are enough; a sentence end alone is not.
    s["scenes"][0]["dialogue"] = Json::array({arc_line("压低，重音在钱，缓慢"), arc_line("逼问，重音在账，语速快")});
    EXPECT_TRUE(emotional_arc_issues(s).empty());
    s["scenes"][0]["dialogue"][1] = arc_line("逼问，句尾上扬");
    EXPECT_EQ(emotional_arc_issues(s), IssueList{cue_issue(1, 2)});

    // No rise and no cues: only the rise issue.
    s["scenes"][0]["dialogue"] = Json::array({arc_line("大声"), arc_line("逼问")});
    EXPECT_EQ(emotional_arc_issues(s), IssueList{NO_RISE});
}

TEST(EmotionalArc, NumberingCountsSkippedEntries) {
    Json s = {{"scenes", Json::array({"not a scene",
                                      {{"dialogue", Json::array({"not a line", arc_line(nullptr), arc_line(PLAYABLE[3])})}}})}};
    EXPECT_EQ(emotional_arc_issues(s), IssueList{cue_issue(2, 2)});
}

}  // namespace
}  // namespace vantoro::quality_gates
