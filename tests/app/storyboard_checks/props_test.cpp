// Off-screen prop rows and the prop continuity audit.
#include "app/storyboard_checks/props.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

// Passing nullptr as holder stores an explicit null, which is a valid position held by nobody.
// Leaving the key out is a different case, and the tests that need it build the object by hand.
Json prop_pos(const Json& holder, const std::string& location) { return {{"holder", holder}, {"location", location}}; }

// Keys in extra are written last and replace the defaults, so a test can pass {"visible": false}
// or add moves without another helper.
Json row(const std::string& prop, Json start, Json end, const std::string& action = "", Json extra = Json::object()) {
    Json r = {{"prop", prop}, {"visible", true}, {"action", action}, {"start", std::move(start)}, {"end", std::move(end)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// Null rows leave the prop_states key out altogether. That differs from a key holding null: a shot
// without the key gets rows filled in or is reported as lacking them, while a null value is left
// alone by the filling and reported as a wrong format by the audit.
Json shot_rows(Json rows, Json characters = Json::array()) {
    Json s = {{"characters", std::move(characters)}};
    if (!rows.is_null()) s["prop_states"] = std::move(rows);
    return s;
}

// Follows three props through a clip with gaps. The end of the last valid row is carried forward:
// 手机 ends with 乙 in shot 2, so shots 3 and 4 get 乙. Before the first row there is nothing to
// carry, so shot 1 borrows the start of that later row, held by 甲. The only row of 信 has an empty
// end, so it never supplies a position.
TEST(OffscreenRows, CarryPreferences) {
    Json board = {{"clips", Json::array({
        Json{{"clip_id", "E01_C01"}, {"props", {"钥匙", " 手机 ", "信"}},
             {"shots", Json::array({
                 shot_rows(nullptr),
                 shot_rows(Json::array({row("手机", prop_pos("甲", "桌上"), prop_pos("乙", "桌上"), "递给乙")})),
                 shot_rows(Json::array({row("钥匙", prop_pos(nullptr, "抽屉"), prop_pos(nullptr, "抽屉")),
                                        row("信", prop_pos("甲", "桌上"), Json::object())})),
                 shot_rows(Json::array()),
                 Json{{"prop_states", nullptr}},
             })}},
        Json{{"clip_id", "E01_C02"}, {"props", {"手机"}},
             {"shots", Json::array({shot_rows(nullptr),
                                    shot_rows(Json::array({row("手机", prop_pos("乙", "床头"), prop_pos("乙", "床头"))}))})}},
        Json{{"clip_id", "E01_C03"}, {"shots", Json::array({shot_rows(Json::array({row("戒指", prop_pos("丙", "手上"), prop_pos("丙", "手上"))}))})}},
    })}};
    carry_offscreen_props(board);
    const Json& c1 = board["clips"][0]["shots"];
    // A carried row stands still, so start and end are the same position. It holds just these four
    // keys, and the comparisons would also fail if an action were added.
    const auto carried = [](const std::string& prop, const Json& p) {
        return Json{{"prop", prop}, {"visible", false}, {"start", p}, {"end", p}};
    };
    // Shot 1: 手机 and 钥匙 from their first rows in the clip, in code point order; 信 has no valid row.
    EXPECT_EQ(c1[0]["prop_states"], Json::array({carried("手机", prop_pos("甲", "桌上")), carried("钥匙", prop_pos(nullptr, "抽屉"))}));
    // Missing props are appended after the rows already there, so the visible 手机 row keeps index 0
    // and 钥匙 comes second.
    EXPECT_EQ(c1[1]["prop_states"].size(), 2u);
    EXPECT_EQ(c1[1]["prop_states"][1], carried("钥匙", prop_pos(nullptr, "抽屉")));
    EXPECT_EQ(c1[2]["prop_states"].size(), 3u);  // the invalid 信 row counts as present
    EXPECT_EQ(c1[2]["prop_states"][2], carried("手机", prop_pos("乙", "桌上")));
    // An empty list is filled just like a missing key.
    EXPECT_EQ(c1[3]["prop_states"], Json::array({carried("手机", prop_pos("乙", "桌上")), carried("钥匙", prop_pos(nullptr, "抽屉"))}));
    // A null prop_states is not replaced, which leaves the wrong shape for the audit to report.
    EXPECT_TRUE(c1[4]["prop_states"].is_null());
    // Clip 2 starts where clip 1 left 手机, not with its first row there.
    EXPECT_EQ(board["clips"][1]["shots"][0]["prop_states"], Json::array({carried("手机", prop_pos("乙", "桌上"))}));
    // The third clip registers no props, so neither 手机 nor 钥匙 is carried into it and the 戒指 row
    // stays alone.
    EXPECT_EQ(board["clips"][2]["shots"][0]["prop_states"].size(), 1u);

    // Running the step again must change nothing: the rows added the first time now count as
    // present. Comparing the dumped text covers the whole board, not just the shots looked at
    // above.
    const std::string once = board.dump();
    carry_offscreen_props(board);
    EXPECT_EQ(board.dump(), once);
}

// A board that registers no props passes without any version stamp. Once a clip lists a prop, the
// stamp must be the number 1: the text "1", true and 2 are refused, and the single note replaces
// findings for separate shots.
TEST(PropAudit, OlderBoards) {
    const Json unregistered = {{"clips", Json::array({Json{{"shots", Json::array({Json::object()})}}})}};
    EXPECT_TRUE(audit_props(unregistered).empty());
    for (const Json& stamp : {Json(nullptr), Json("1"), Json(true), Json(2)}) {
        Json older = {{"clips", Json::array({Json{{"props", {"钥匙"}}}})}};
        // Null in this loop stands for a board without the key, not for a stamp with the value
        // null.
        if (!stamp.is_null()) older["prop_contract_version"] = stamp;
        EXPECT_EQ(audit_props(older), IssueList{"旧分镜缺少关键道具的持有与位置记录，请重生分镜"}) << stamp.dump();
    }
}

TEST(PropAudit, EveryFinding) {
    // The stamp is written as 1.0 to show that a floating-point one is accepted as well as an
    // integer.
    const auto board_of = [](Json clips) { return Json{{"prop_contract_version", 1.0}, {"clips", std::move(clips)}}; };
    struct Case {
        Json clips;
        IssueList expected;
    };
    const std::string L = "E01_C01镜头1";
    // Registered in this order on purpose: the findings for missing props come in code point
    // order, 手 (U+624B) before 钥 (U+94A5), and not in the order of the list.
    const Json key_props = {"钥匙", "手机"};
    // Each expected list is exact in content and order. In the case across clips, the entry that
    // is no shot still takes a number, so the findings name 镜头2, and one row gives three findings.
    // In the moves case the second move does end at E like its row, yet the finding about the last
    // move is still expected, because that move starts at X while the chain stands at M.
    const Case cases[] = {
        {Json::array({Json{{"clip_id", "E01_C01"}, {"props", key_props}, {"shots", Json::array({shot_rows(nullptr)})}}}),
         {L + "缺少道具「手机」的起止状态", L + "缺少道具「钥匙」的起止状态"}},
        {Json::array({Json{{"clip_id", "E01_C01"}, {"props", key_props}, {"shots", Json::array({Json{{"prop_states", nullptr}}})}}}),
         {L + "的道具状态格式无效"}},
        {Json::array({Json{{"clip_id", "E01_C01"}, {"props", {"钥匙"}},
                           {"shots", Json::array({shot_rows(Json::array({row("戒指", prop_pos("甲", "手上"), prop_pos("甲", "手上")), "x",
                                                                         row("钥匙", prop_pos("甲", "手上"), prop_pos("甲", "手上")),
                                                                         row("钥匙", prop_pos("甲", "手上"), prop_pos("甲", "手上"))}))})}}}),
         {L + "的道具「戒指」未登记或重复", L + "的道具「」未登记或重复", L + "的道具「钥匙」未登记或重复"}},
        {Json::array({Json{{"clip_id", "E01_C01"}, {"props", {" 钥匙 "}},
                           {"shots", Json::array({shot_rows(Json::array({row("钥匙", Json{{"location", "桌上"}}, prop_pos(nullptr, "桌上"))})),
                                                  shot_rows(Json::array({row("钥匙", prop_pos(nullptr, "桌上 "), prop_pos(nullptr, "桌上"))}))})}}}),
         {L + "道具「钥匙」缺有效的起止持有人或位置"}},
        // Across clips, then a change without a visible action, then a handover out of frame.
        {Json::array({Json{{"clip_id", "E01_C01"}, {"props", {"钥匙"}},
                           {"shots", Json::array({shot_rows(Json::array({row("钥匙", prop_pos("甲", "客厅"), prop_pos("甲", "客厅"))}))})}},
                      Json{{"clip_id", "E01_C02"}, {"props", {"钥匙"}},
                           {"shots", Json::array({"not a shot",
                                                  shot_rows(Json::array({row("钥匙", prop_pos("甲", "卧室"), prop_pos("乙", "卧室"), "",
                                                                             {{"visible", false}})}),
                                                            {"甲"})})}}}),
         {"E01_C02镜头2道具「钥匙」开场的持有人或位置与上一次结束状态不一致", "E01_C02镜头2道具「钥匙」状态改变却没有可见动作",
          "E01_C02镜头2道具「钥匙」的交接双方未同时入镜"}},
        // Moves: a break in the chain and a last move that misses the end; moves of the wrong shape.
        {Json::array({Json{{"clip_id", "E01_C01"}, {"props", {"信", "钥匙"}},
                           {"shots", Json::array({shot_rows(Json::array({
                               row("信", prop_pos("甲", "S"), prop_pos("甲", "E"), "拿走",
                                   {{"moves", Json::array({Json{{"start", prop_pos("甲", "S")}, {"end", prop_pos("甲", "M")}, {"action", "走"}},
                                                           Json{{"start", prop_pos("甲", "X")}, {"end", prop_pos("甲", "E")}, {"action", "走"}}})}}),
                               row("钥匙", prop_pos("甲", "S"), prop_pos(nullptr, "S"), "放下", {{"moves", Json::object()}})}))})}}}),
         {L + "道具「信」的镜内移动缺少连续状态或可见动作", L + "道具「信」最后一次移动与结束状态不一致",
          L + "道具「钥匙」的镜内移动格式无效"}},
        // Passing rows: pick-up in frame, same holder new place with nobody in frame, valid moves.
        {Json::array({Json{{"props", {"信", "钥匙", "手机"}},
                           {"shots", Json::array({shot_rows(Json::array({
                               row("信", prop_pos(nullptr, "桌上"), prop_pos("甲", "桌上"), "拿起"),
                               row("钥匙", prop_pos("乙", "门口"), prop_pos("乙", "床边"), "走过去"),
                               row("手机", prop_pos("甲", "S"), prop_pos("甲", "E"), "走",
                                   {{"moves", Json::array({Json{{"start", prop_pos("甲", "S")}, {"end", prop_pos("甲", "M")}, {"action", "走"}},
                                                           Json{{"start", prop_pos("甲", "M")}, {"end", prop_pos("甲", "E")}, {"action", "停"}}})}})}),
                                                            {"甲"})})}}}),
         {}},
    };
    for (const auto& c : cases) {
        const Json board = board_of(c.clips);
        // The audit only reports, so the board must dump to the same text before and after it.
        const std::string before = board.dump();
        EXPECT_EQ(audit_props(board), c.expected) << c.clips.dump();
        EXPECT_EQ(board.dump(), before);
    }
}

}  // namespace
}  // namespace vantoro::storyboard_checks
