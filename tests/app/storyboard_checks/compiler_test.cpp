// The shot-plan compiler.
#include "app/json.h"
#include "app/storyboard_checks/compiler.h"
#include "app/storyboard_checks/camera_plan.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

// Compiles shot plans that refer to script lines by id and to props by short cues into full
// boards, and checks both the expanded fields and the issue texts. Script and library are fixed:
// lines are numbered through the scenes in order, and names may be given as aliases. The compiler
// edits the board in place, carrying prop positions from shot to shot and continuity from clip to
// clip, so the order of shots and clips decides the result. A normal fault is collected with the
// others, while a broken structure ends the run with a single text.
Json compiler_script() {
    return Json::parse(R"({"scenes": [
      {"scene_id": "S1", "place": "书房", "characters": ["林夏"], "dialogue": [
        {"speaker": "林夏", "line": "钥匙在哪", "delivery": "低声"},
        {"speaker": "周岩", "line": "在保险箱里"}]},
      {"scene_id": "S2", "place": "书房", "characters": ["林夏", "周岩"], "dialogue": [
        {"speaker": "林夏", "line": "打开它"}]},
      {"scene_id": "S3", "place": "走廊", "characters": [], "dialogue": []},
      {"scene_id": "S4", "place": "走廊", "characters": [], "dialogue": []}]})");
}

// 夏夏 and 钥匙 are aliases, so the tests can tell a resolved name from one that was copied as
// written.
Json library() {
    return Json::parse(R"({"characters": [{"id": "lx", "name": "林夏", "aliases": ["夏夏"]}, {"id": "zy", "name": "周岩"}],
                          "locations": [{"id": "study", "name": "书房"}],
                          "props": [{"id": "safe", "name": "保险箱"}, {"id": "key", "name": "铜钥匙", "aliases": ["钥匙"]}]})");
}

// A shot with a transition, a movement and no cast passes as it stands; extra overrides single
// fields.
Json compiler_shot(const std::string& scene, Json extra = Json::object()) {
    Json s = {{"scene_id", scene}, {"characters", Json::array()}, {"duration_seconds", 3}, {"movement", "推近"},
              {"action", "看"}, {"transition", "切"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

// A null move_to is left out entirely, which makes a cue that only shows the prop. An empty object
// is kept and means a move with no target.
Json cue(const std::string& prop, Json initial, Json move_to = nullptr, const std::string& action = "") {
    Json c = {{"prop", prop}, {"initial", std::move(initial)}};
    if (!move_to.is_null()) c["move_to"] = std::move(move_to);
    c["action"] = action;
    return c;
}

Json pos(const Json& holder, const std::string& location) { return {{"holder", holder}, {"location", location}}; }

TEST(Compiler, ExpandsLinesPropsAndTransitions) {
    // The first clip names D0002 before D0001 to force reordering, and its notes field is a string
    // that must be replaced by a list. The empty transition on the board's opening shot raises no
    // issue, since nothing comes before it.
    Json board = {{"episode", 1}, {"audit_notes", "not a list"}, {"clips", Json::array({
        Json{{"clip_id", "E01_C01"}, {"characters", {"林夏"}}, {"continuity_out", "钥匙交给周岩"},
             {"shots", Json::array({
                 compiler_shot("S1", {{"characters", {"林夏"}}, {"transition", ""},
                             {"spoken", Json::array({Json{{"id", "D0002"}, {"delivery", " "}}, Json{{"id", "D0001"}}})},
                             {"prop_cues", Json::array({cue("钥匙", pos("夏夏", "书桌")),
                                                        cue("保险箱", pos(nullptr, "书房"))})}}),
                 compiler_shot("S1", {{"characters", {"林夏"}}, {"action", "林夏转身"},
                             {"prop_cues", Json::array({cue("钥匙", pos("x", "y"), pos("林夏", "门口"), "拿起钥匙"),
                                                        cue("钥匙", nullptr, pos("周岩", "门口"), "递给周岩"),
                                                        cue("钥匙", nullptr)})}}),
             })}},
        Json{{"clip_id", "E01_C02"}, {"shots", Json::array({compiler_shot("S2", {{"match_previous", true},
                 {"spoken", Json::array({Json{{"id", "D0003"}, {"delivery", "命令"}}, "D0003"})},
                 {"prop_cues", Json::array({cue("文件", pos("保险箱", "书房")), cue("信", pos("保险箱", "保险箱里"))})}})})}},
        Json{{"clip_id", "E01_C03"}, {"continuity_out", 7}, {"shots", Json::array({compiler_shot("S3")})}},
        Json{{"clip_id", "E01_C04"}, {"shots", Json::array({compiler_shot("S4", {{"time_jump", true}})})}},
        Json{{"clip_id", "E01_C05"}, {"shots", Json::array({compiler_shot("S4", {{"time_jump", "true"}, {"match_previous", true}})})}},
        Json{{"clip_id", "E01_C06"}, {"shots", Json::array({compiler_shot("S4")})}},
    })}};
    const IssueList issues = compile_shot_plan(compiler_script(), board, library());
    EXPECT_TRUE(issues.empty()) << issues.front();
    EXPECT_EQ(board["audit_notes"], Json::array({"台词引用顺序与锁定剧本不一致，已按剧本顺序机械归位到现有镜头，无需重生成"}));
    const Json& c1 = board["clips"][0];
    // Lines from the ledger, re-dealt into compiler_script order, delivery of the reference when not blank.
    EXPECT_EQ(json::dump_line(c1["dialogue"]),
              R"([{"source_line_id": "D0001", "scene_id": "S1", "speaker": "林夏", "line": "钥匙在哪", "delivery": "低声", "shot_no": 1}, )"
              R"({"source_line_id": "D0002", "scene_id": "S1", "speaker": "周岩", "line": "在保险箱里", "delivery": "", "shot_no": 1}])");
    // The short forms are inputs only and are removed once expanded.
    EXPECT_FALSE(c1["shots"][0].contains("spoken"));
    EXPECT_FALSE(c1["shots"][0].contains("prop_cues"));
    EXPECT_EQ(c1["shots"][1]["shot_no"], 2);
    // Alias holder resolved; library prop name; no move gives equal start and end and no moves.
    EXPECT_EQ(json::dump_line(c1["shots"][0]["prop_states"]),
              R"([{"prop": "铜钥匙", "visible": true, "action": "", "start": {"holder": "林夏", "location": "书桌"}, "end": {"holder": "林夏", "location": "书桌"}}, )"
              R"({"prop": "保险箱", "visible": true, "action": "", "start": {"holder": null, "location": "书房"}, "end": {"holder": null, "location": "书房"}}])");
    // Two moving cues of one prop: one row, joined actions, two moves; the handover adds 周岩.
    const Json& row = c1["shots"][1]["prop_states"][0];
    // The start is the position left by shot 1, not the x and y the cue claims: initial counts
    // only at a prop's first appearance. The end is that of the last move, and the third cue,
    // which has no move, adds neither action nor move.
    EXPECT_EQ(row["start"], pos("林夏", "书桌"));
    EXPECT_EQ(row["end"], pos("周岩", "门口"));
    EXPECT_EQ(row["action"], "拿起钥匙；递给周岩");
    EXPECT_EQ(row["moves"].size(), 2u);
    // 周岩 receives the key but was not listed in the shot. He is added to the shot and the clip,
    // and the action gains a sentence so that the handover is visible.
    EXPECT_EQ(c1["shots"][1]["characters"], Json::array({"林夏", "周岩"}));
    EXPECT_EQ(c1["shots"][1]["action"], "林夏转身 交接时同框拍到周岩和对应手部动作。");
    EXPECT_EQ(c1["characters"], Json::array({"林夏", "周岩"}));
    // Props are listed once each, under their library names, in order of first appearance.
    EXPECT_EQ(c1["props"], Json::array({"铜钥匙", "保险箱"}));
    EXPECT_EQ(c1["shots"][1]["movement"], "缓慢小幅Push In，全程匀速");
    // The opening clip has no predecessor, so no transition is made for it.
    EXPECT_FALSE(c1.contains("transition_in"));

    const Json& c2 = board["clips"][1];
    EXPECT_EQ(c2["dialogue"].size(), 1u);  // the repeated reference is dropped silently
    EXPECT_EQ(c2["dialogue"][0]["delivery"], "命令");
    // 保险箱 is a prop and not a person, so it cannot hold anything: the holder becomes null and its
    // name moves into the location. In the second cue the location already names it and is kept as
    // it is.
    EXPECT_EQ(c2["shots"][0]["prop_states"][0]["start"], pos(nullptr, "保险箱 · 书房"));
    EXPECT_EQ(c2["shots"][0]["prop_states"][1]["start"], pos(nullptr, "保险箱里"));
    // The shot asks for match_previous, but its scene differs from the previous one, so the result
    // is a cut. A match appears below where both clips are in S4.
    EXPECT_EQ(json::dump_line(c2["transition_in"]),
              R"({"type": "cut", "bridge": "切", "previous_state": "钥匙交给周岩"})");  // same place, other scene id
    EXPECT_EQ(board["clips"][2]["transition_in"]["type"], "space");  // 书房 -> 走廊
    // The previous clip has no continuity_out, so the state is empty text and not a missing key.
    EXPECT_EQ(board["clips"][2]["transition_in"]["previous_state"], "");
    EXPECT_EQ(board["clips"][3]["transition_in"]["type"], "time");
    // continuity_out is passed on unchanged, even when it is a number.
    EXPECT_EQ(board["clips"][3]["transition_in"]["previous_state"], 7);
    // time_jump counts only as a real true. The text true is ignored, which leaves match_previous
    // to decide.
    EXPECT_EQ(board["clips"][4]["transition_in"]["type"], "match");
    EXPECT_EQ(board["clips"][5]["transition_in"]["type"], "cut");
}

TEST(Compiler, IssueTexts) {
    // Returns just the issues, so each case is judged by its texts alone. Assets default to null,
    // but the table passes the library.
    const auto compile = [](Json clips, const Json& assets = nullptr) {
        Json board = {{"clips", std::move(clips)}};
        return compile_shot_plan(compiler_script(), board, assets);
    };
    const auto one_clip = [](Json shots) { return Json::array({Json{{"clip_id", "E01_C01"}, {"shots", std::move(shots)}}}); };
    const std::string L1 = "E01_C01镜头1", L2 = "E01_C01镜头2";
    struct Case {
        Json clips;
        IssueList expected;
    };
    // Lines may be given as bare ids. A structural fault yields one text. In the long case the
    // blank name and the 5 both count as a cue without a name, 钥匙 with an empty position has no
    // valid first appearance, and two moves fail: one has no new position, the other a position
    // but no visible action. Messages use the library name 铜钥匙. The last case refers to no line
    // although the script has dialogue.
    const Case cases[] = {
        {one_clip(Json::array({compiler_shot("S1", {{"spoken", {"D0001", "D0002"}}}), compiler_shot("S2", {{"spoken", {"D0003"}}})})), {}},
        {Json::array({"clip"}), {"片段缺少镜头数组"}},
        {one_clip(Json::array()), {"片段必须有有效镜头"}},
        {one_clip(Json::array({compiler_shot("S1"), 3})), {"片段必须有有效镜头"}},
        {one_clip(Json::array({compiler_shot("S1", {{"spoken", "D0001"}})})), {L1 + "的 spoken 必须是数组"}},
        {one_clip(Json::array({compiler_shot("S1", {{"prop_cues", Json::object()}})})), {L1 + "的 prop_cues 必须是数组"}},
        {one_clip(Json::array({compiler_shot("S1", {{"spoken", {"D0001", "D0002", "D0009"}}}),
                              compiler_shot("S3", {{"spoken", {"D0003"}}, {"transition", " "}}),
                              compiler_shot("S1", {{"prop_cues", Json::array({cue(" ", nullptr), 5, cue("钥匙", Json::object()),
                                                                     cue("铜钥匙", pos(nullptr, "桌上"), Json::object()),
                                                                     cue("铜钥匙", pos(nullptr, "桌上"), pos("林夏", "桌上"))})}})})),
         {L1 + "的台词编号 D0009 未出现在锁定剧本中",
          L2 + "的台词 D0003 不属于该原场次。在 S2 补拍林夏开口的镜头并把台词放入该镜头。可调整片段边界，保留台词顺序和片段总数",
          L2 + "缺少可见或可听的切换依据", "E01_C01镜头3道具名为空", "E01_C01镜头3道具名为空",
          "E01_C01镜头3道具「铜钥匙」首次出镜缺少有效位置", "E01_C01镜头3道具「铜钥匙」移动需要新位置和可见动作",
          "E01_C01镜头3道具「铜钥匙」移动需要新位置和可见动作"}},
        {one_clip(Json::array({compiler_shot("S1")})), {"锁定剧本含对白，分镜未引用任何台词"}},
    };
    for (const auto& c : cases) EXPECT_EQ(compile(c.clips, library()), c.expected) << c.clips.dump();
    Json not_clips = {{"clips", Json::object()}};
    EXPECT_EQ(compile_shot_plan(compiler_script(), not_clips), IssueList{"分镜缺少 clips 数组"});
    // A structural error in a later clip returns that text alone; earlier clips stay compiled.
    Json board = {{"clips", Json::array({Json{{"clip_id", "A"}, {"shots", Json::array({compiler_shot("S1", {{"spoken", {"D0001"}}})})}},
                                         Json{{"clip_id", "B"}, {"shots", "none"}}})}};
    EXPECT_EQ(compile_shot_plan(compiler_script(), board), IssueList{"片段缺少镜头数组"});
    // The board is changed clip by clip, so after an error it can be partly compiled; a caller
    // that needs the original must keep a copy.
    EXPECT_EQ(board["clips"][0]["dialogue"].size(), 1u);
    // Without a library names stay as written.
    Json plain = {{"clips", one_clip(Json::array({compiler_shot("S1", {{"spoken", {"D0001", "D0002"}},
                                                             {"prop_cues", Json::array({cue("钥匙", pos("夏夏", "书桌"))})}})}))}};
    compile_shot_plan(compiler_script(), plain);
    // The alias 夏夏 remains the holder, although with the library it becomes 林夏.
    EXPECT_EQ(plain["clips"][0]["shots"][0]["prop_states"][0]["prop"], "钥匙");
    EXPECT_EQ(plain["clips"][0]["shots"][0]["prop_states"][0]["start"], pos("夏夏", "书桌"));
}

}  // namespace
}  // namespace vantoro::storyboard_checks
