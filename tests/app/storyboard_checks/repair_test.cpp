// Balancing, trimming and the spoken reference repairs.
#include "app/json.h"
#include "app/storyboard_checks/balancing.h"
#include "app/storyboard_checks/spoken_refs.h"
#include "app/storyboard_checks/trimming.h"
#include "tests/app/storyboard_checks/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantoro::storyboard_checks {
namespace {

using namespace testing;

// Lines of 40 characters need 12.80 s each: two on one shot never fit.
struct BalanceFixture {
    Json script = script_of({{"S1", "甲", words(40)}, {"S1", "甲", words(40)}, {"S2", "乙", words(40)},
                             {"S2", "乙", words(40)}});
    // Members are initialised in the order they are declared, so script has to stay above sources,
    // which is built from it. Ids count from D0001 in script order: D0001 and D0002 are 甲 in S1,
    // D0003 and D0004 are 乙 in S2.
    Sources sources{source_lines(script)};
};

// Clip 1 holds two lines of 12.80 s, 25.60 s against a limit of 15. The next clip has a shot in
// the same scene with 甲 in frame and no dialogue yet, so the last line goes there and the first
// one stays.
TEST(Balancing, LastLineMovesToTheNextClip) {
    const BalanceFixture f;
    Json board = {{"clips", Json::array({
                      clip_of("c1", Json::array({shot("S1", 14, {"甲"})}),
                              Json::array({placed(f.sources, "D0001", 1), placed(f.sources, "D0002", 1)})),
                      clip_of("c2", Json::array({shot("S1", 2, {"甲"}), shot("S2", 13, {"乙"})}), Json::array()),
                  })}};
    // Sets a start on the entry that will move, so that the check further down can tell a carried
    // value from a newly computed one.
    board["clips"][0]["dialogue"][1]["start_second"] = 1.5;
    // Called with the script here and with prepared sources in the tests that follow, which covers
    // both forms of the call.
    balance_clip_dialogue(f.script, board, 3.2, 15);
    const Json& c1 = board["clips"][0];
    const Json& c2 = board["clips"][1];
    ASSERT_EQ(c1["dialogue"].size(), 1u);
    EXPECT_EQ(c1["dialogue"][0]["source_line_id"], "D0001");
    ASSERT_EQ(c2["dialogue"].size(), 1u);
    EXPECT_EQ(c2["dialogue"][0]["source_line_id"], "D0002");
    // The number is rewritten for the new clip, where the S1 shot comes first.
    EXPECT_EQ(c2["dialogue"][0]["shot_no"], 1);
    EXPECT_EQ(c2["dialogue"][0]["start_second"], 1.5);  // nothing is re-timed
    // The shot now carries a line of 12.80 s but keeps its stored 2 s. Balancing moves entries and
    // leaves the durations to other steps, and it does not add a clip duration either.
    EXPECT_EQ(c2["shots"][0]["duration_seconds"], 2);
    EXPECT_FALSE(c2.contains("duration_seconds"));
}

// The next clip is out because 乙 is not in its cast, so the first line, D0003, goes back to the
// clip before. Taking the last line forward or the first line back keeps the dialogue in script
// order.
TEST(Balancing, FirstLineMovesToThePreviousClipWhenTheNextCannotTakeIt) {
    const BalanceFixture f;
    Json board = {{"clips", Json::array({
                      clip_of("c1", Json::array({shot("S1", 3, {"乙"}), shot("S2", 2, {"乙"})}), Json::array()),
                      clip_of("c2", Json::array({shot("S2", 14, {"乙"})}),
                              Json::array({placed(f.sources, "D0003", 1), placed(f.sources, "D0004", 1)})),
                      clip_of("c3", Json::array({shot("S2", 14)}), Json::array()),  // 乙 not in frame
                  })}};
    const std::string third = json::dump(board["clips"][2]);
    balance_clip_dialogue(f.sources, board, 3.2, 15);
    EXPECT_EQ(board["clips"][0]["dialogue"].size(), 1u);
    EXPECT_EQ(board["clips"][0]["dialogue"][0]["source_line_id"], "D0003");
    // Shot 1 of that clip belongs to S1, so the line lands on shot 2, the one in its own scene
    // with its speaker.
    EXPECT_EQ(board["clips"][0]["dialogue"][0]["shot_no"], 2);
    EXPECT_EQ(board["clips"][1]["dialogue"].size(), 1u);
    EXPECT_EQ(json::dump(board["clips"][2]), third);
}

TEST(Balancing, NoMoveWithoutASameSceneSpeakerShotWithRoom) {
    const BalanceFixture f;
    const Json crammed = clip_of("c1", Json::array({shot("S1", 14, {"甲"})}),
                                 Json::array({placed(f.sources, "D0001", 1), placed(f.sources, "D0002", 1)}));
    // Each neighbour breaks one condition and meets the others. The third shows that a cast given
    // as a text is not read as a list of names, and the fourth already holds a line of 12.80 s, so
    // a second one would pass 15 s.
    const Json neighbours[] = {
        clip_of("c2", Json::array({shot("S2", 2, {"甲"})}), Json::array()),                       // other scene
        clip_of("c2", Json::array({shot("S1", 2)}), Json::array()),                                // speaker not in frame
        clip_of("c2", Json::array({shot("S1", 2, "甲")}), Json::array()),                           // cast is a text
        clip_of("c2", Json::array({shot("S1", 2, {"甲"})}), Json::array({placed(f.sources, "D0002", 1)})),  // would overfill
    };
    for (const auto& neighbour : neighbours) {
        Json board = {{"clips", Json::array({crammed, neighbour})}};
        const std::string before = json::dump(board);
        balance_clip_dialogue(f.sources, board, 3.2, 15);
        EXPECT_EQ(json::dump(board), before) << json::dump_line(neighbour["shots"]);
    }
    // With a single clip there is no neighbour on either side, and the board must stay as it is
    // even though the clip is over its limit.
    Json lonely = {{"clips", Json::array({crammed})}};
    const std::string before = json::dump(lonely);
    balance_clip_dialogue(f.sources, lonely, 3.2, 15);
    EXPECT_EQ(json::dump(lonely), before);
}

// A lower rank is cut earlier. The keep flag lifts the same line from 0.257 to 1.244, above the
// other lines here, so protected lines are cut last.
TEST(Trimming, CutRanks) {
    const auto rank = [](const std::string& line, bool keep, const std::string& delivery = "") {
        Json entry = {{"line", line}};
        if (!delivery.empty()) entry["delivery"] = delivery;
        return _cut_rank(entry, keep, 3.2);
    };
    EXPECT_NEAR(rank("你凭什么拿走我的钱？", false), 0.990, 5e-4);
    EXPECT_NEAR(rank("好的。", false), 0.908, 5e-4);
    EXPECT_NEAR(rank(words(12, "走"), false), 0.257, 5e-4);
    EXPECT_NEAR(rank(words(12, "走"), true), 1.244, 5e-4);
    // The delivery 耳语 takes 0.8 off the score before it is divided by the seconds of the line.
    // Those 0.925 s fit 2 characters at 3.2 a second, 0.625, plus 0.3; the same sum gives 12.80
    // for 40 characters. The tolerance is tight because the expected value is exact, while the
    // ranks above are rounded to three decimals.
    EXPECT_NEAR(rank("好的。", false) - rank("好的。", false, "耳语"), 0.8 / 0.925, 1e-12);
    // Pins the number of matches by itself, so a change to the pattern shows here and not only as
    // a shifted rank.
    EXPECT_EQ(_CONFLICT().find_all("你凭什么拿走我的钱？").size(), 3u);
}

TEST(Trimming, DropsLowestRanksUntilTheClipFits) {
    std::vector<ScriptLine> lines;
    // Eight lines in another scene shift the numbering, so that 开场 becomes D0009 and the three
    // long lines become D0010 to D0012.
    for (int i = 0; i < 8; ++i) lines.push_back({"S0", "甲", "好"});
    // 开场 and 收尾 are the first and last lines of S1. They take the protection given to the ends of
    // a scene, which leaves the three long lines between them to be ranked by their content alone.
    lines.push_back({"S1", "甲", "开场"});
    lines.push_back({"S1", "甲", words(27, "说") + "钱？"});       // D0010: one mark, one money word
    lines.push_back({"S1", "甲", "凭什么" + words(24, "说") + "钱？！"});  // D0011: sharp
    lines.push_back({"S1", "甲", words(30, "说")});              // D0012: flat
    lines.push_back({"S1", "甲", "收尾"});
    const Json script = script_of(lines);
    const Sources sources(source_lines(script));
    Json clip = clip_of("", Json::array({shot("S1", 15, {"甲"})}),
                        Json::array({placed(sources, "D0010", 1), placed(sources, "D0011", 1), placed(sources, "D0012", 1)}));
    // The entry that survives carries a start of its own, which shows that the cuts do not re-time
    // what is left.
    clip["dialogue"][1]["start_second"] = 4.2;
    Json fits = clip_of("E01_C02", Json::array({shot("S1", 5, {"甲"})}), Json::array({placed(sources, "D0009", 1)}));
    // An entry that is no clip is passed over and keeps its place, so the clip that fits is still
    // at index 2 afterwards.
    Json board = {{"clips", Json::array({clip, "not a clip", fits})}};
    const std::string fits_before = json::dump(fits);
    const auto notes = trim_overflow_dialogue(script, board, 3.2, 15);
    ASSERT_EQ(notes.size(), 1u);
    // The clip id is empty, so the note opens with 片段已 and no id. The removed lines are listed in
    // the order they were cut, not in script order.
    EXPECT_EQ(notes[0], "片段已没有可再拆的镜头边界（同一镜里排了多句），仍超出 15 秒上限：按冲突强度压缩掉 2 句不承重的台词——D0012「" +
                            words(30, "说") + "」、D0010「" + words(27, "说") + "钱？」");
    ASSERT_EQ(board["clips"][0]["dialogue"].size(), 1u);
    EXPECT_EQ(board["clips"][0]["dialogue"][0]["source_line_id"], "D0011");
    EXPECT_EQ(board["clips"][0]["dialogue"][0]["start_second"], 4.2);
    EXPECT_EQ(json::dump(board["clips"][2]), fits_before);

    Json empty = Json::object();
    EXPECT_TRUE(trim_overflow_dialogue(script, empty, 3.2, 15).empty());
    // One entry left is never removed.
    Json lone = {{"clips", Json::array({clip_of("c", Json::array({shot("S1", 15, {"甲"})}),
                                                Json::array({placed(sources, "D0012", 1)}))})}};
    lone["clips"][0]["dialogue"][0]["line"] = words(30, "说");
    const std::string lone_before = json::dump(lone);
    EXPECT_TRUE(trim_overflow_dialogue(script, lone, 3.2, 15).empty());
    EXPECT_EQ(json::dump(lone), lone_before);
}

// Each line has 20 characters, 6.25 s of speech, so three come to 18.75 s and two to 12.5 s. One
// cut is therefore enough, and the protection of the scene's first and last lines decides which it
// is.
TEST(Trimming, ProtectedLinesAndUnassessableClips) {
    // D0001..D0003 in one scene: D0001 and D0003 are protected; D0002 goes first
    // although it is the sharpest of the three.
    const Json script = script_of({{"S1", "甲", words(20, "说")}, {"S1", "甲", "凭什么" + words(17, "说")},
                                   {"S1", "甲", words(20, "说")}});
    const Sources sources(source_lines(script));
    Json board = {{"clips", Json::array({clip_of("E01_C01", Json::array({shot("S1", 15, {"甲"})}),
                                                 Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 1),
                                                              placed(sources, "D0003", 1)}))})}};
    const auto notes = trim_overflow_dialogue(script, board, 3.2, 15);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("E01_C01已没有"), std::string::npos);
    EXPECT_NE(notes[0].find("压缩掉 1 句不承重的台词——D0002「"), std::string::npos);

    // Puts the three lines back and adds an entry that is no object. A clip that cannot be
    // measured is left whole, with no note, rather than trimmed on a partial sum.
    Json broken = board;
    broken["clips"][0]["dialogue"] = Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 1),
                                                  placed(sources, "D0003", 1), 42});
    const std::string before = json::dump(broken);
    EXPECT_TRUE(trim_overflow_dialogue(script, broken, 3.2, 15).empty());
    EXPECT_EQ(json::dump(broken), before);
}

// An empty delivery leaves the key out, so comparing whole references also shows whether a
// delivery was lost or added on the way.
Json ref(const std::string& id, const std::string& delivery = "") {
    Json r = {{"id", id}};
    if (!delivery.empty()) r["delivery"] = delivery;
    return r;
}

// A null spoken and an empty action leave their keys out. Tests use this to tell a shot that gains
// a new key from one whose existing value is extended.
Json plan_shot(const std::string& scene, Json spoken, Json cast = Json::array(), const std::string& action = "") {
    Json s = {{"scene_id", scene}, {"characters", std::move(cast)}};
    if (!action.empty()) s["action"] = action;
    if (!spoken.is_null()) s["spoken"] = std::move(spoken);
    return s;
}

// D0002 belongs to scene B but sits in a shot of scene A. Its neighbours in the script, D0001 and
// D0003, mark the window it may land in, and the first B shot lies inside it. Neither B shot lists
// 乙, so the nearer one is taken and 乙 is added to its cast and framing.
TEST(Relocation, WorkedExample) {
    const Sources sources(source_lines(script_of({{"A", "甲", "一"}, {"B", "乙", "二"}, {"B", "丙", "三"}})));
    Json clips = Json::array({
        Json{{"shots", Json::array({plan_shot("A", Json::array({ref("D0001")})),
                                    plan_shot("A", Json::array({ref("D0002", "冷笑")}))})}},
        "not a clip",
        Json{{"shots", Json::array({plan_shot("B", Json::array(), {"丙"}), "not a shot",
                                    plan_shot("B", Json::array({ref("D0003")}))})}},
    });
    _relocate_spoken_refs(clips, sources);
    // The shot that loses its only reference keeps an empty list instead of losing the key.
    EXPECT_EQ(clips[0]["shots"][1]["spoken"], Json::array());
    const Json& target = clips[2]["shots"][0];
    EXPECT_EQ(target["characters"], Json::array({"丙", "乙"}));
    EXPECT_EQ(target["action"], "构图兼顾乙说话时的面部和口型。");
    // The reference moves as a whole object, so its delivery goes with it.
    EXPECT_EQ(target["spoken"], Json::array({ref("D0002", "冷笑")}));
    EXPECT_EQ(clips[2]["shots"][2]["spoken"], Json::array({ref("D0003")}));
}

TEST(Relocation, DuplicatesWindowsAndPreferences) {
    const Sources sources(source_lines(script_of({{"A", "甲", "一"}, {"B", "乙", "二"}, {"C", "甲", "三"}})));
    // A wrong copy of a line placed correctly elsewhere is only deleted.
    Json dup = Json::array({Json{{"shots", Json::array({plan_shot("B", Json::array({"D0002"}), {"乙"}),
                                                       plan_shot("A", Json::array({"D0002", ref("D0099")}), {}, "走")})}}});
    _relocate_spoken_refs(dup, sources);
    // D0099 is not in the script, so no scene can be named for it and it stays where it is. The
    // shot that only lost a copy keeps its action unchanged.
    EXPECT_EQ(dup[0]["shots"][1]["spoken"], Json::array({ref("D0099")}));
    EXPECT_EQ(dup[0]["shots"][1]["action"], "走");
    // Two wrong copies and no right one: the first moves (a bare id stays bare), the second goes.
    Json twice = Json::array({Json{{"shots", Json::array({plan_shot("A", Json::array({"D0002"})),
                                                         plan_shot("A", Json::array({"D0002"})),
                                                         plan_shot("B", nullptr, {"丁"}, "看"),
                                                         plan_shot("B", "oops", {"乙"})})}}});
    _relocate_spoken_refs(twice, sources);
    EXPECT_EQ(twice[0]["shots"][0]["spoken"], Json::array());
    EXPECT_EQ(twice[0]["shots"][1]["spoken"], Json::array());
    EXPECT_EQ(twice[0]["shots"][2]["spoken"], Json::array({"D0002"}));
    EXPECT_EQ(twice[0]["shots"][2]["action"], "看 构图兼顾乙说话时的面部和口型。");
    EXPECT_EQ(twice[0]["shots"][3]["spoken"], "oops");
    // Anchors out of order leave an empty window: the reference stays.
    Json crossed = Json::array({Json{{"shots", Json::array({plan_shot("C", Json::array({"D0003"})),
                                                           plan_shot("B", Json::array()),
                                                           plan_shot("A", Json::array({"D0002", "D0001"}))})}}});
    const std::string before = json::dump(crossed);
    _relocate_spoken_refs(crossed, sources);
    EXPECT_EQ(json::dump(crossed), before);
    // A farther shot that lists the speaker wins over a nearer one.
    Json far = Json::array({Json{{"shots", Json::array({plan_shot("B", Json::array(), {"乙"}),
                                                       plan_shot("B", Json::array()),
                                                       plan_shot("A", Json::array({"D0002"}))})}}});
    _relocate_spoken_refs(far, sources);
    EXPECT_EQ(far[0]["shots"][0]["spoken"], Json::array({"D0002"}));
    EXPECT_EQ(far[0]["shots"][1]["spoken"], Json::array());
}

// The places stay and the references are dealt into them again. The three places hold D0003, D0001
// and D0002 and receive D0001, D0002 and D0003, so each shot keeps its number of entries. The bare
// text D0002x is not part of the deal and stays in the middle.
TEST(Reordering, DealsSwappedReferencesBackIntoScriptOrder) {
    const Sources sources(source_lines(script_of({{"S", "甲", "一"}, {"S", "乙", "二"}, {"S", "丙", "三"}})));
    Json clips = Json::array({Json{{"shots", Json::array({plan_shot("S", Json::array({ref("D0003", "冷"), "D0002x", ref("D0001")}), {"丙"}),
                                                         plan_shot("S", Json::array({ref(" D0002 ", "急")}), "x")})}}});
    const auto notes = _reorder_spoken_refs(clips, sources);
    EXPECT_EQ(notes, std::vector<std::string>{REORDER_NOTE});
    const Json& a = clips[0]["shots"][0];
    const Json& b = clips[0]["shots"][1];
    // Ids are matched without their blanks but written back as they were, so " D0002 " keeps its
    // spaces and its delivery.
    EXPECT_EQ(a["spoken"], Json::array({ref("D0001"), "D0002x", ref(" D0002 ", "急")}));
    // Speakers that arrive are added behind the existing cast, and 丙 stays although the line left
    // the shot.
    EXPECT_EQ(a["characters"], Json::array({"丙", "甲", "乙"}));
    EXPECT_EQ(b["spoken"], Json::array({ref("D0003", "冷")}));
    // The cast of this shot was a text, and it is replaced by a list with the speaker of the line
    // that arrived.
    EXPECT_EQ(b["characters"], Json::array({"丙"}));
    // A second pass finds the references in order, so it gives no note and changes nothing.
    const std::string once = json::dump(clips);
    EXPECT_TRUE(_reorder_spoken_refs(clips, sources).empty());
    EXPECT_EQ(json::dump(clips), once);

    // Equal ids keep their relative order. An unstable sort could swap the two deliveries.
    Json same_id = Json::array({Json{{"shots", Json::array({plan_shot("S", Json::array({ref("D0003", "first"), ref("D0001"), ref("D0003", "second")}))})}}});
    EXPECT_EQ(_reorder_spoken_refs(same_id, sources).size(), 1u);
    EXPECT_EQ(same_id[0]["shots"][0]["spoken"], Json::array({ref("D0001"), ref("D0003", "first"), ref("D0003", "second")}));

    // The bare "D0003" between the objects would be out of order if it counted. Here only
    // references given as objects are compared, unlike in the relocation, which moves bare ids
    // too.
    Json ordered = Json::array({Json{{"shots", Json::array({plan_shot("S", Json::array({ref("D0001"), "D0003", ref("D0002")}))})}}});
    const std::string ordered_before = json::dump(ordered);
    EXPECT_TRUE(_reorder_spoken_refs(ordered, sources).empty());
    EXPECT_EQ(json::dump(ordered), ordered_before);
}

}  // namespace
}  // namespace vantoro::storyboard_checks
