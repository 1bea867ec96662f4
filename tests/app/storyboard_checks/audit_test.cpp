// The storyboard audit and its dialogue line checks.
#include "app/storyboard_checks/audit.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

// Builds a four-scene script as the fixed reference, then feeds hand-made boards to the audit and
// compares the returned issue lists, text by text and in order. The small builders below produce
// shots, lines and clips that pass by default, so each test breaks chosen fields and leaves the
// rest valid. A board stamped as strict gets the clip, timing and ledger checks; an unstamped one
// is only matched against the script by content. Line ids count through the script's dialogue in
// order: D0001 你好, D0002 我们九点钟在南京, D0003 好, D0004 走吧.
Json script() {
    return Json::parse(R"({"scenes": [
      {"scene_id": "S1", "place": "客厅", "dialogue": [
        {"speaker": "甲", "line": "你好"}, {"speaker": "乙", "line": "我们九点钟在南京"}, {"speaker": "甲", "line": "好"}]},
      {"scene_id": "S2", "place": "走廊", "dialogue": [{"speaker": "乙", "line": "走吧"}]},
      {"scene_id": "S3", "place": "卧室", "dialogue": []},
      {"scene_id": "S4", "place": "", "dialogue": []}]})");
}

// The defaults satisfy the strict shot checks: a cut reason, one steady movement and both speakers
// on screen. The caller chooses the scene, the number and the length, and passes a smaller cast to
// take a speaker out of frame.
Json audit_shot(const std::string& scene, int no, double seconds, Json cast = {"甲", "乙"}) {
    return {{"scene_id", scene}, {"shot_no", no}, {"duration_seconds", seconds}, {"transition", "切"},
            {"movement", "缓慢小幅Push In，全程匀速"}, {"characters", std::move(cast)}};
}

// Start and end are seconds from the start of the clip, not of the shot. A line in the second of
// three 5 s shots therefore lies between 5 and 10.
Json line(const std::string& id, const std::string& speaker, const std::string& text, int shot_no, double start, double end) {
    return {{"source_line_id", id}, {"speaker", speaker}, {"line", text}, {"shot_no", shot_no},
            {"start_second", start}, {"end_second", end}};
}

// Defaults include continuity_out 合, which the next clip has to quote as previous_state in its
// transition_in.
Json clip(const std::string& id, Json shots, Json dialogue, double duration, Json extra = Json::object()) {
    Json c = {{"clip_id", id}, {"duration_seconds", duration}, {"continuity_in", "开"}, {"continuity_out", "合"},
              {"characters", {"甲", "乙"}}, {"shots", std::move(shots)}, {"dialogue", std::move(dialogue)}};
    // Runs after the defaults are set, so a key in extra replaces the default of the same name as
    // well as adding new ones.
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
}

Json board(Json clips, bool strict = true) {
    Json b = {{"clips", std::move(clips)}};
    // The stamp is what turns the strict checks on. Without the key the board counts as an older
    // one.
    if (strict) b["shot_contract_version"] = 1;
    return b;
}

const Json MATCH = {{"type", "match"}, {"bridge", "接上"}, {"previous_state", " 合 "}};

TEST(StoryboardAudit, CleanBoardPassesTwiceUnchanged) {
    const Json b = board(Json::array({
        clip("E01_C01", Json::array({audit_shot("S1", 1, 5), audit_shot("S1", 2, 5), audit_shot("S1", 3, 4.99)}),
             Json::array({line("D0001", "甲", "你好", 1, 0.35, 1.35), line("D0002", "乙", "我们九点钟在南京", 2, 5.35, 8.15),
                          line("D0003", "甲", "好", 3, 10.35, 11.15)}),
             15),
        clip("E01_C02", Json::array({audit_shot("S2", 1, 15.02)}), Json::array({line("D0004", "乙", "走吧", 1, 0.35, 15.02)}), 15,
             {{"transition_in", {{"type", "space"}, {"bridge", "走出门"}, {"previous_state", "合"}}}}),
    }));
    // The dump is compared after two audits, so a change to the input shows up here, and a result
    // that depends on an earlier call shows up in the second comparison.
    const std::string before = b.dump();
    EXPECT_EQ(audit(script(), b), IssueList{});
    EXPECT_EQ(audit(script(), b), IssueList{});
    EXPECT_EQ(b.dump(), before);
}

// Expected texts come clip by clip, and within a clip in the order the checks run, so moving a
// check inside the audit changes this list. A clip with an empty id is called 片段 in its messages.
TEST(StoryboardAudit, StrictClipChecksInOrder) {
    // The string in second place is skipped but still counts for the position: the S2 shot stands
    // third with shot_no 2 and is reported as 镜头3, while the S3 shot stands fourth with shot_no 4
    // and passes. The lengths of the real shots give 5 + 5 + 4.97 = 14.97, which is 0.03 short of
    // 15 and so beyond the 0.02 tolerance.
    Json first = clip("", Json::array({audit_shot("S1", 1, 5), "not a shot", audit_shot("S2", 2, 5), audit_shot("S3", 4, 4.97)}),
                      Json::array(), 15, {{"continuity_in", " "}});
    // The two hurried movements, here and in the last shot, lead to one unsteady-movement text for
    // the whole clip, not one per shot.
    first["shots"][0]["movement"] = "快速推近";
    first["shots"][2]["transition"] = "";
    // Two directions in one movement, a push and a move to the right. This message says 镜头2,
    // although the missing transition of the same shot is reported under 镜头3.
    first["shots"][2]["movement"] = "推近后向右移动";
    first["shots"][3]["movement"] = "Fast push in";
    // The transition is complete and quotes the right state, but cut is not enough when the place
    // changes from 卧室 to 走廊.
    Json second = clip("", Json::array({audit_shot("S2", 1, 15)}), Json::array(), 15,
                       {{"transition_in", {{"type", "cut"}, {"bridge", "切"}, {"previous_state", "合"}}}});
    // Transition types are case-sensitive, so Cut counts as no usable transition. That text
    // replaces the one about the change of place, although this clip changes place too.
    Json third = clip("E01_C03", Json::array({audit_shot("S1", 1, 15)}), Json::array(), 15,
                      {{"transition_in", {{"type", "Cut"}, {"bridge", "切"}, {"previous_state", "合"}}}});
    const IssueList expected = {
        "片段的片段编号为空或重复",
        "片段缺少具体的开场或结束状态",
        "片段镜头3的场次、编号或时长无效",
        "片段镜头3缺少切换依据",
        "片段在一个视频片段内跨越多个空间（卧室、客厅、走廊）；一个片段只锁定一个实体空间，换地点请移到下一片段并建立到达镜头",
        "片段仍含手持、环绕或甩镜等不稳定运镜",
        "片段镜头2叠加了多个运镜方向，一个镜头只允许一种",
        "片段镜头总时长与片段时长不一致",
        "片段的片段编号为空或重复",
        "片段换地点须说明空间或时间转场",
        "E01_C03缺少可追溯的入段转场，需引用上一段结束状态并写明开场承接",
    };
    // The number 42 stands between two clips and adds no issue; the clips after it are still
    // checked.
    EXPECT_EQ(audit(script(), board(Json::array({first, 42, second, third}))), expected);
    // The same clips on an older board: no clip check is made.
    EXPECT_EQ(audit(script(), board(Json::array({first, second, third}), false)), IssueList{});
    // A strict board without a script.
    const IssueList no_script = audit(nullptr, board(Json::array({clip("E01_C01", Json::array({audit_shot("S1", 1, 15)}),
                                                                   Json::array({line("D0001", "甲", "你好", 1, 0.35, 1.35)}), 15)})));
    // With no script there is no scene S1 to find, so a shot with a good number and length is
    // still invalid, and the line has nothing to match. The board-wide text comes first.
    EXPECT_EQ(no_script, (IssueList{"缺少锁定剧本，无法核对分镜对白和场次", "E01_C01镜头1的场次、编号或时长无效",
                                    "E01_C01第1句与锁定剧本的说话人或原文不符"}));
}

TEST(LineAudit, TimingBoundaries) {
    // One clip with one shot as long as the clip, so there is no inner cut and just the timing of
    // the lines decides the result.
    const auto issues_of = [](Json dialogue, double duration = 15) {
        return audit(script(), board(Json::array({clip("C", Json::array({audit_shot("S1", 1, duration)}), std::move(dialogue),
                                                       duration)})));
    };
    // Gap: the previous line ends at 3.0; 3.23 passes, 3.2 fails.
    EXPECT_EQ(issues_of(Json::array({line("D0001", "甲", "你好", 1, 2.0, 3.0), line("D0002", "乙", "我们九点钟在南京", 1, 3.23, 6.1)})),
              IssueList{});
    // The second line lasts 2.9 s, long enough for its eight characters, so the 0.2 s gap is the
    // sole fault.
    EXPECT_EQ(issues_of(Json::array({line("D0001", "甲", "你好", 1, 2.0, 3.0), line("D0002", "乙", "我们九点钟在南京", 1, 3.2, 6.1)})),
              IssueList{"C第2句与前一句重叠、顺序颠倒或反应间隔不足"});
    // Speakability: eight characters need 2.8 s.
    EXPECT_EQ(issues_of(Json::array({line("D0002", "乙", "我们九点钟在南京", 1, 0.5, 3.3)})), IssueList{});
    // 3.25 - 0.5 = 2.75 s, which is 0.05 s less than needed and more than the tolerance forgives.
    EXPECT_EQ(issues_of(Json::array({line("D0002", "乙", "我们九点钟在南京", 1, 0.5, 3.25)})),
              IssueList{"C第1句时长不足以按自然语速说完"});
    // Clip end: 15.02 passes, 15.03 fails (and then lies in no shot).
    EXPECT_EQ(issues_of(Json::array({line("D0001", "甲", "你好", 1, 14, 15.02)})), IssueList{});
    // One late end gives two issues because the shot also ends at 15: the line overruns both the
    // clip and its shot.
    EXPECT_EQ(issues_of(Json::array({line("D0001", "甲", "你好", 1, 14, 15.03)})),
              (IssueList{"C第1句的起止时间无效", "C第1句跨切点或未完整落在指定镜头"}));
    Json text_time = line("D0001", "甲", "你好", 1, 0, 1);
    // A start that is not a number must give issues, not an exception. The line is then treated as
    // having no valid time and as lying in no shot.
    text_time["start_second"] = "开头";
    EXPECT_EQ(issues_of(Json::array({text_time})), (IssueList{"C第1句的起止时间无效", "C第1句跨切点或未完整落在指定镜头"}));
}

TEST(LineAudit, LedgerSceneAndSpeaker) {
    const auto strict_clip = [](Json dialogue, Json shots) {
        return clip("C", std::move(shots), std::move(dialogue), 15);
    };
    // The cut falls at 7 s: shot 1 covers 0 to 7 in S1, shot 2 covers 7 to 15 in S2 and shows 乙
    // alone.
    const Json two_shots = Json::array({audit_shot("S1", 1, 7), audit_shot("S2", 2, 8, {"乙"})});
    EXPECT_EQ(audit(script(), board(Json::array({strict_clip(
                                   Json::array({line("D0003", "甲", "好", 1, 0.35, 1.2), line("D0002", "乙", "我们九点钟在南京", 1, 1.5, 4.4),
                                                line("D0002", "乙", "我们九点钟在南京", 1, 4.7, 7.6), line("D0009", "甲", "好", 1, 8, 9),
                                                line("D0001", "甲", "你好", 1, 8, 9), Json{{"speaker", " "}, {"line", "x"}},
                                                line("D0001", "甲", "你好", 2, 9.3, 10.3), line("D0004", "乙", "走吧", 2, 10.6, 11.6)}),
                                   two_shots)}))),
              (IssueList{"C在一个视频片段内跨越多个空间（客厅、走廊）；一个片段只锁定一个实体空间，换地点请移到下一片段并建立到达镜头",
                         "C第2句改变了原剧本的台词顺序", "C第3句跨切点或未完整落在指定镜头", "C第3句重复使用同一次原剧本台词",
                         "C第4句跨切点或未完整落在指定镜头", "C第4句与锁定剧本的说话人或原文不符",
                         "C第5句与前一句重叠、顺序颠倒或反应间隔不足", "C第5句跨切点或未完整落在指定镜头",
                         "C第5句改变了原剧本的台词顺序", "C第6句缺少说话人或台词", "C第7句重复使用同一次原剧本台词",
                         "C第7句出现在错误场次", "C第7句的说话人不在指定镜头画面内"}));
    // Lenient: lines matched by content; a shot without scene id skips the scene check; no speaker check.
    Json repeated_script = script();
    // 你好 by 甲 now occurs twice in the script, so two uses on the board are legitimate.
    repeated_script["scenes"][0]["dialogue"].push_back({{"speaker", "甲"}, {"line", "你好"}});
    Json older = board(Json::array({clip("C", Json::array({Json{{"duration_seconds", 15}}}),
                                         Json::array({line("", "甲", "你好", 9, 0.35, 1.35), line("", "甲", "你好", 9, 1.6, 2.6),
                                                      line("", "甲", "你好", 9, 2.85, 3.85)}),
                                         15, {{"characters", Json::array()}})}),
                       false);
    // Each matched line uses up one occurrence: the first two take the two copies and the third
    // finds none left. Shot number 9 does not exist, and that is no issue on an older board.
    EXPECT_EQ(audit(repeated_script, older), IssueList{"C第3句重复使用同一次原剧本台词"});
    // An older board without a script passes, whereas a strict one reports the missing script.
    EXPECT_EQ(audit(nullptr, older), IssueList{});
}

}  // namespace
}  // namespace vantoro::storyboard_checks
