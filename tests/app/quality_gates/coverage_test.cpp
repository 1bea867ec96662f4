/*
 * Exercises three functions that compare a storyboard with its script: the repair, which edits the
 * board in place and returns how many references it added, the collection of covered beats, and
 * the audit, which only reports. Beats are numbered from 1 by their position in payoff_beats, and
 * shots cite those numbers in payoff_refs. A citation counts as direct in the beat's own scene and
 * as deferred in a later one. The small builders below assemble boards from shots and clips, so
 * each test states only what differs.
 */
#include "app/json.h"
#include "app/continuity/coverage_audit.h"
#include "app/continuity/coverage_repair.h"

#include <gtest/gtest.h>

namespace vantoro::continuity {
namespace {

// Script scenes S1, S2, S3; beat #1 is staged in S2, beat #2 in S3.
Json script() {
    // Both speakers of S1 say the same words and differ only in the question mark. The speaker
    // test relies on this: one line can belong to several people.
    return {{"scenes", Json::array({{{"scene_id", "S1"},
                                     {"dialogue", Json::array({{{"speaker", "林夏"}, {"line", "你签不签？"}},
                                                               {{"speaker", "周岚"}, {"line", "你签不签"}}})}},
                                    {{"scene_id", "S2"}},
                                    {{"scene_id", "S3"}}})},
            {"payoff_beats", Json::array({{{"scene_id", "S2"},
                                           {"setup", "周岚拿出合同"},
                                           {"twist", "周岚以为林夏会签字"},
                                           {"payoff", "林夏当众播放录音"}},
                                          {{"scene_id", "S3"},
                                           {"setup", "律师赶到"},
                                           {"twist", "老陈核对笔迹"},
                                           {"payoff", "合同被证伪"}}})}};
}

// The discarded default means that payoff_refs is left out altogether. Passing nullptr writes the
// key with a null value, which the repair fills and the audit reports, so the two must stay
// distinct.
Json shot(const std::string& scene, const std::string& action, Json refs = Json(Json::value_t::discarded)) {
    Json s = {{"scene_id", scene}, {"action", action}};
    if (!refs.is_discarded()) s["payoff_refs"] = std::move(refs);
    return s;
}

// The default purpose shares no character pair with the beats. This matters because the evidence
// search reads the purpose together with the action, and a careless default could turn a shot into
// a match.
Json clip(Json shots, const std::string& purpose = "推进冲突") {
    return {{"dramatic_purpose", purpose}, {"shots", std::move(shots)}};
}

Json board(Json clips) { return {{"coverage_version", 1}, {"clips", std::move(clips)}}; }

// A board that covers beat #2 in S3, so the tests can look at beat #1 alone.
Json with_beat2(Json clips) {
    // The clip goes last, so the indexes of the clips passed in stay as the test wrote them.
    clips.push_back(clip(Json::array({shot("S3", "老陈举起合同对着灯", Json::array({2}))})));
    return board(std::move(clips));
}

TEST(CoverageRepair, GateAndEmptyScripts) {
    // The board has no coverage_version key, which marks it as legacy. The visible S2 shot would
    // otherwise receive #1, so an unchanged board proves that the gate stopped the repair.
    Json legacy = {{"clips", Json::array({clip(Json::array({shot("S2", "林夏按下录音笔")}))})}};
    const Json before = legacy;
    EXPECT_EQ(repair_storyboard_coverage(script(), legacy), 0);
    EXPECT_EQ(legacy, before);

    // The key only has to exist: null and 0 open the gate just as 1 does.
    for (const Json& version : {Json(nullptr), Json(0)}) {
        Json b = with_beat2(Json::array({clip(Json::array({shot("S2", "林夏按下录音笔")}))}));
        b["coverage_version"] = version;
        EXPECT_EQ(repair_storyboard_coverage(script(), b), 1);
    }

    Json no_beats = script();
    // Null, an empty list and a value that is no list are all treated as a script without beats,
    // and nothing is added or thrown.
    for (const Json& beats : {Json(nullptr), Json::array(), Json("beats")}) {
        no_beats["payoff_beats"] = beats;
        Json b = board(Json::array({clip(Json::array({shot("S2", "林夏按下录音笔")}))}));
        EXPECT_EQ(repair_storyboard_coverage(no_beats, b), 0);
    }
    Json b = board(Json::array());
    EXPECT_EQ(repair_storyboard_coverage(Json("剧本"), b), 0);
}

TEST(CoverageRepair, OwnSceneTargets) {
    // Already cited in its own scene.
    Json cited = with_beat2(Json::array({clip(Json::array({shot("S2", "林夏按下录音笔", Json::array({1}))}))}));
    EXPECT_EQ(repair_storyboard_coverage(script(), cited), 0);

    // Three visible shots of S2 across two clips: the last one receives #1.
    Json b = with_beat2(Json::array({clip(Json::array({shot("S2", "甲")})),
                                     clip(Json::array({shot("S2", "乙"), shot("S2", "丙"), shot("S2", " ")}))}));
    EXPECT_EQ(repair_storyboard_coverage(script(), b), 1);
    // The receiver is the last shot with a visible action, 丙, and not the last shot of the scene,
    // whose action is a single space.
    EXPECT_EQ(b["clips"][1]["shots"][1]["payoff_refs"], Json::array({1}));
    EXPECT_FALSE(b["clips"][0]["shots"][0].contains("payoff_refs"));
    EXPECT_FALSE(b["clips"][1]["shots"][2].contains("payoff_refs"));
    // A second run adds nothing.
    const Json once = b;
    EXPECT_EQ(repair_storyboard_coverage(script(), b), 0);
    EXPECT_EQ(b, once);

    // A citation on a blank-action shot does not count; the visible shot receives the reference.
    Json blank = with_beat2(
        Json::array({clip(Json::array({shot("S2", "林夏按下录音笔", nullptr), shot("S2", "  ", Json::array({1}))}))}));
    // The visible shot starts with a null reference value. The repair treats it as an empty list
    // and replaces it with a real one.
    EXPECT_EQ(repair_storyboard_coverage(script(), blank), 1);
    EXPECT_EQ(blank["clips"][0]["shots"][0]["payoff_refs"], Json::array({1}));

    // A target whose list already holds true (== 1) gets nothing and is not counted.
    Json truthy = with_beat2(Json::array({clip(Json::array({shot("S2", "林夏按下录音笔", Json::array({true}))}))}));
    EXPECT_EQ(repair_storyboard_coverage(script(), truthy), 0);
    EXPECT_EQ(truthy["clips"][0]["shots"][0]["payoff_refs"], Json::array({true}));
}

TEST(CoverageRepair, DeferredCitations) {
    // Cited by S3 while S2 has a visible shot: accepted as a follow-through.
    Json b = with_beat2(Json::array({clip(Json::array({shot("S2", "林夏按下录音笔"), shot("S3", "众人愣住", Json::array({1}))}))}));
    EXPECT_EQ(repair_storyboard_coverage(script(), b), 0);

    // S2 has no visible shot: the evidence search finds the same S3 shot, which already holds #1.
    Json c = with_beat2(Json::array({clip(Json::array({shot("S3", "林夏当众播放录音", Json::array({1}))}))}));
    EXPECT_EQ(repair_storyboard_coverage(script(), c), 0);
    EXPECT_EQ(c["clips"][0]["shots"][0]["payoff_refs"], Json::array({1}));
}

TEST(CoverageRepair, EvidenceSearch) {
    struct Case {
        Json clips;
        int expected;
        std::vector<std::pair<int, int>> receivers;  // (clip, shot) that end with #1
    };
    // The beat's own scene has no shot in these boards, so the repair looks for evidence: two
    // different pairs of neighbouring Chinese characters shared with the beat's text, in a scene
    // that does not come before the beat's. Here the first qualifying shot wins, whereas within
    // the beat's own scene the last visible one does. In the row with 录像曝光, 放录 arises only because
    // action and purpose are joined without a separator.
    const std::vector<Case> cases = {
        // One shared pair (录音) is not enough.
        {Json::array({clip(Json::array({shot("S3", "他按下录音")}))}), 0, {}},
        // Two shared pairs (当众, 众播).
        {Json::array({clip(Json::array({shot("S3", "她当众播")}))}), 1, {{0, 0}}},
        // S1 never receives it, however much it shares.
        {Json::array({clip(Json::array({shot("S1", "林夏当众播放录音，周岚以为林夏会签字")}))}), 0, {}},
        // The earlier of two qualifying shots wins.
        {Json::array({clip(Json::array({shot("S3", "她当众播"), shot("S3", "林夏当众播放录音")}))}), 1, {{0, 0}}},
        // A pair across the join of action and clip purpose counts (播放 + 放录).
        {Json::array({clip(Json::array({shot("S3", "她按下播放")}), "录像曝光")}), 1, {{0, 0}}},
        // A shot without visible action is no candidate.
        {Json::array({clip(Json::array({shot("S3", " ")}), "林夏当众播放录音")}), 0, {}},
    };
    // Without beat #2 the expected counts concern #1 alone, and the boards need no filler clip
    // that could itself become a candidate.
    Json one_beat = script();
    one_beat["payoff_beats"].erase(1);
    for (const auto& c : cases) {
        Json b = board(c.clips);
        EXPECT_EQ(repair_storyboard_coverage(one_beat, b), c.expected) << c.clips.dump();
        for (const auto& [ci, si] : c.receivers) EXPECT_EQ(b["clips"][ci]["shots"][si]["payoff_refs"], Json::array({1}));
    }

    // Latin text yields no pairs, so even a shot that repeats twist and payoff word for word
    // offers no evidence.
    Json latin = one_beat;
    latin["payoff_beats"][0]["twist"] = "Lin plays the tape";
    latin["payoff_beats"][0]["payoff"] = "Zhou confesses";
    Json b = board(Json::array({clip(Json::array({shot("S3", "Lin plays the tape, Zhou confesses")}))}));
    EXPECT_EQ(repair_storyboard_coverage(latin, b), 0);
}

TEST(CoverageRepair, EmptySceneIds) {
    Json s = script();
    // An empty id is compared like any other. 无名镜头 shares no pair with the beat, so the shot can
    // only have been chosen because both ids are empty.
    s["payoff_beats"][0]["scene_id"] = "";
    Json b = board(Json::array({clip(Json::array({shot("", "无名镜头"), shot("S2", "林夏按下录音笔")}))}));
    EXPECT_EQ(repair_storyboard_coverage(s, b), 1);
    EXPECT_EQ(b["clips"][0]["shots"][0]["payoff_refs"], Json::array({1}));
}

TEST(CoverageRepair, RepeatedSceneIdTakesItsLastIndex) {
    Json s = script();
    s["payoff_beats"].erase(1);
    // A stands at indexes 0 and 2, with S2 at 1 between them. Which of the two indexes a function
    // keeps decides whether A lies before or after the beat's scene.
    s["scenes"] = Json::array({{{"scene_id", "A"}}, {{"scene_id", "S2"}}, {{"scene_id", "A"}}});
    // For the repair A comes after S2, so a shot of A can receive beat #1 by evidence;
    // for the coverage collection A comes first, so a citation there would not count as deferred.
    Json b = board(Json::array({clip(Json::array({shot("A", "林夏当众播放录音")}))}));
    EXPECT_EQ(repair_storyboard_coverage(s, b), 1);
    EXPECT_EQ(b["clips"][0]["shots"][0]["payoff_refs"], Json::array({1}));
    EXPECT_TRUE(covered_payoff_refs(s, b).deferred.empty());
}

TEST(CoverageRepair, PlanFormatTwoDropsEarlyCitations) {
    // The S1 shot cites beat #1 before its scene S2, and the S2 shot cites it directly. The direct
    // citation is what makes the early one removable.
    auto make = [](const Json& plan_format) {
        Json b = with_beat2(Json::array(
            {clip(Json::array({shot("S1", "周岚递出合同", Json::array({1, "x", 1})), shot("S2", "林夏按下录音笔", Json::array({1}))}))}));
        b["plan_format"] = plan_format;
        return b;
    };
    Json b = make(2);
    // Removals are not counted; the return value covers added references only.
    EXPECT_EQ(repair_storyboard_coverage(script(), b), 0);
    // Both copies of 1 go, while the entry "x", which is no beat number, stays in place.
    EXPECT_EQ(b["clips"][0]["shots"][0]["payoff_refs"], Json::array({"x"}));
    Json real = make(2.0);
    repair_storyboard_coverage(script(), real);
    EXPECT_EQ(real["clips"][0]["shots"][0]["payoff_refs"], Json::array({"x"}));
    // The format is compared as a number: 2.0 equals 2, but the string "2" does not, so the early
    // citations survive.
    Json text = make("2");
    repair_storyboard_coverage(script(), text);
    EXPECT_EQ(text["clips"][0]["shots"][0]["payoff_refs"], Json::array({1, "x", 1}));

    // Cited only by S1: not in `direct` when the call began, so S1 keeps it and S2 gains it.
    Json only_early = with_beat2(Json::array(
        {clip(Json::array({shot("S1", "周岚递出合同", Json::array({1})), shot("S2", "林夏按下录音笔")}))}));
    only_early["plan_format"] = 2;
    EXPECT_EQ(repair_storyboard_coverage(script(), only_early), 1);
    EXPECT_EQ(only_early["clips"][0]["shots"][0]["payoff_refs"], Json::array({1}));
    EXPECT_EQ(only_early["clips"][0]["shots"][1]["payoff_refs"], Json::array({1}));
    // The second run drops the early citation and adds nothing.
    EXPECT_EQ(repair_storyboard_coverage(script(), only_early), 0);
    // The emptied list stays on the shot as an empty array; the key itself is not erased.
    EXPECT_EQ(only_early["clips"][0]["shots"][0]["payoff_refs"], Json::array());
}

TEST(CoveredPayoffRefs, Sets) {
    // In S3, 2 is direct and 1 is deferred because its scene S2 comes earlier. 7 has no beat, and
    // "1" and true are not integers, so they are ignored. The S1 citation of #1 comes too early to
    // count. S9 is not in the script and so does not appear among the staged scenes.
    Json b = board(Json::array({clip(Json::array({shot("S3", "众人愣住", Json::array({1, 2, 7, "1", true})),
                                                  shot("S1", "周岚递出合同", Json::array({1})), shot("S9", "x")}))}));
    const auto covered = covered_payoff_refs(script(), b);
    EXPECT_EQ(covered.direct, (std::set<std::int64_t>{2}));
    EXPECT_EQ(covered.deferred, (std::set<std::int64_t>{1}));
    EXPECT_EQ(covered.staged, (std::set<std::string>{"S1", "S3"}));
}

// ---- audit ----

const std::string NO_INDEX = "剧本缺少唯一场次编号，无法核对分镜";

TEST(CoverageAudit, LegacyAndSceneIndex) {
    const CoverageReport legacy = audit_storyboard_coverage(script(), Json{{"clips", Json::array()}});
    EXPECT_EQ(json::dump_line(legacy.to_json()), R"({"status": "legacy", "issues": [], "warnings": []})");

    const Json b = board(Json::array());
    // Each list fails to give one distinct id per scene. Ids are compared as trimmed text, so "S1
    // " repeats "S1" and the number 3 repeats "3"; the others have a scene without an id, an entry
    // that is no object, or no scenes. The audit then stops at once: the empty board would
    // otherwise add 分镜没有片段 and the missing beats.
    for (const auto& scenes : {Json::array({{{"scene_id", "S1"}}, {{"scene_id", "S1 "}}}),
                               Json::array({{{"scene_id", 3}}, {{"scene_id", "3"}}}),
                               Json::array({{{"scene_id", "S1"}}, Json::object()}),
                               Json::array({{{"scene_id", "S1"}}, "S2"}), Json::array()}) {
        Json s = script();
        s["scenes"] = scenes;
        const CoverageReport report = audit_storyboard_coverage(s, b);
        EXPECT_EQ(report.status, "checked");
        EXPECT_EQ(report.issues, std::vector<std::string>{NO_INDEX}) << scenes.dump();
        EXPECT_TRUE(report.warnings.empty());
    }
    EXPECT_EQ(audit_storyboard_coverage(nullptr, b).issues, std::vector<std::string>{NO_INDEX});

    Json null_version = b;
    null_version["coverage_version"] = nullptr;
    EXPECT_EQ(audit_storyboard_coverage(script(), null_version).status, "checked");
}

TEST(CoverageAudit, EmptyBoard) {
    // An empty board does not end the audit. With a usable scene index, the beats and the
    // unreferenced scenes are still listed, each in script order.
    const CoverageReport report = audit_storyboard_coverage(script(), board(Json::array()));
    EXPECT_EQ(report.issues, (std::vector<std::string>{"分镜没有片段", "场S2 的关键兑现 #1 缺少对应镜头：林夏当众播放录音",
                                                       "场S3 的关键兑现 #2 缺少对应镜头：合同被证伪"}));
    EXPECT_EQ(report.warnings, (std::vector<std::string>{"场S1 无镜头引用，核对是否为有意省略",
                                                         "场S2 无镜头引用，核对是否为有意省略",
                                                         "场S3 无镜头引用，核对是否为有意省略"}));
}

TEST(CoverageAudit, ClipsShotsAndReferences) {
    // The third clip has no clip_id and is named by its position, which gives the prefix 3 in the
    // messages. Its fourth shot holds one bad reference after another: 1.0 is refused although it
    // equals 1, because a reference must be an integer. The sixth shot cites #1 twice without any
    // finding, and its visible action is what covers the beat, since the fifth shot has none.
    Json clips = Json::array({
        "片段",
        {{"clip_id", "E01_C02"}, {"shots", Json::array()}},
        clip(Json::array({"镜头", shot(" ", "x"), shot("S1", "周岚递出合同", nullptr),
                          shot("S1", "周岚递出合同", Json::array({true, "1", 1.0, 0, 3, Json::array({1})})),
                          shot("S2", " ", Json::array({1})), shot("S2", "林夏按下录音笔", Json::array({1, 1})),
                          shot("S1", "周岚递出合同", Json::array({2}))})),
    });
    // This clip cites beat #2 in its own scene. Without it the report would also list #2 as
    // lacking a shot.
    clips.push_back({{"clip_id", "E01_C04"}, {"shots", Json::array({shot("S3", "老陈核对笔迹", Json::array({2}))})}});
    const CoverageReport report = audit_storyboard_coverage(script(), board(clips));
    EXPECT_EQ(report.issues, (std::vector<std::string>{
                                 "片段1 格式错误",
                                 "E01_C02 缺少镜头",
                                 "3 镜1 格式错误",
                                 "3 镜2 引用了无效场次 （空）",
                                 "3 镜3 场S1 的兑现引用格式错误",
                                 "3 镜4 场S1 的兑现引用 True 与剧本不符",
                                 "3 镜4 场S1 的兑现引用 1 与剧本不符",
                                 "3 镜4 场S1 的兑现引用 1.0 与剧本不符",
                                 "3 镜4 场S1 的兑现引用 0 与剧本不符",
                                 "3 镜4 场S1 的兑现引用 3 与剧本不符",
                                 "3 镜4 场S1 的兑现引用 [1] 与剧本不符",
                                 "3 镜5 的兑现引用 1 所在镜头缺少可见动作",
                                 "3 镜7 场S1 的兑现引用 2 与剧本不符",
                             }));
    // S1 to S2 to S3 runs forward and is silent; only the step back from S2 to S1 is reported.
    EXPECT_EQ(report.warnings, std::vector<std::string>{"3 镜7 从场S2切回场S1，核对叙事顺序"});
}

TEST(CoverageAudit, FollowThroughNeedsBeatSceneOnBoard) {
    // The S2 shot has no visible action, yet it puts the beat's scene on the board, and that is
    // enough for S3 to carry #1 as a follow-through.
    Json covered = board(Json::array({clip(Json::array({shot("S2", " "), shot("S3", "众人愣住", Json::array({1, 2}))}))}));
    EXPECT_TRUE(audit_storyboard_coverage(script(), covered).issues.empty());

    // Without any S2 shot the same citation no longer covers #1. It is reported as a missing shot,
    // not as a wrong reference.
    Json missing = board(Json::array({clip(Json::array({shot("S3", "众人愣住", Json::array({1, 2}))}))}));
    const CoverageReport report = audit_storyboard_coverage(script(), missing);
    EXPECT_EQ(report.issues, std::vector<std::string>{"场S2 的关键兑现 #1 缺少对应镜头：林夏当众播放录音"});
    EXPECT_EQ(report.warnings, (std::vector<std::string>{"场S1 无镜头引用，核对是否为有意省略",
                                                         "场S2 无镜头引用，核对是否为有意省略"}));
}

TEST(CoverageAudit, WarningsOrder) {
    // The previous scene is carried over from one clip to the next, so the first shot of E01_C02
    // is compared with the S3 that ended E01_C01. Staying in S1 or moving forward to S3 adds
    // nothing. Order warnings come before those about unreferenced scenes.
    Json b = board(Json::array({{{"clip_id", "E01_C01"},
                                 {"shots", Json::array({shot("S1", "a"), shot("S3", "b", Json::array({2}))})}},
                                {{"clip_id", "E01_C02"},
                                 {"shots", Json::array({shot("S1", "c"), shot("S1", "d"), shot("S3", "e")})}}}));
    const CoverageReport report = audit_storyboard_coverage(script(), b);
    EXPECT_EQ(report.warnings, (std::vector<std::string>{"E01_C02 镜1 从场S3切回场S1，核对叙事顺序",
                                                         "场S2 无镜头引用，核对是否为有意省略"}));
}

TEST(CoverageAudit, SpeakerMismatch) {
    Json s = script();
    // The same words in a second scene add 老陈 as a third possible speaker, provided the clip also
    // shows S2.
    s["scenes"][1]["dialogue"] = Json::array({{{"speaker", "老陈"}, {"line", "你签不签"}}});
    // The shots visit S2, S1 and S3, but the message lists the scenes as S1, S2, S3. Lines are
    // matched without spaces and punctuation, so 你 签不签… finds 你签不签？. 周岚 is one of the script's
    // speakers and passes, a line unknown to the script is ignored, and so is the entry that is no
    // object.
    Json c = {{"clip_id", "E01_C01"},
              {"shots", Json::array({shot("S2", "林夏按下录音笔", Json::array({1})), shot("S1", "x"), shot("S3", "y", Json::array({2}))})},
              {"dialogue", Json::array({{{"speaker", " 律师 "}, {"line", "你 签不签…"}},
                                        {{"speaker", "周岚"}, {"line", "你签不签！"}},
                                        {{"speaker", "路人"}, {"line", "与剧本无关"}},
                                        "not a line"})}};
    const CoverageReport report = audit_storyboard_coverage(s, board(Json::array({c})));
    // The quoted line keeps its original spacing while the speaker is trimmed. The script speakers
    // stand in code point order, 周 U+5468, 林 U+6797, 老 U+8001, not in the order in which they
    // speak.
    EXPECT_EQ(report.issues, std::vector<std::string>{"E01_C01 场S1、S2、S3：「你 签不签…」由律师说，剧本为周岚、林夏、老陈"});
    EXPECT_EQ(report.warnings, std::vector<std::string>{"E01_C01 镜2 从场S2切回场S1，核对叙事顺序"});
}

}  // namespace
}  // namespace vantoro::continuity
