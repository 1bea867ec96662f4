// Halves and joins, split candidates and the splitting of over-full clips.
#include "app/json.h"
#include "app/storyboard_checks/halves.h"
#include "app/storyboard_checks/split_candidates.h"
#include "app/storyboard_checks/splitting.h"
#include "tests/app/storyboard_checks/fixtures.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

using namespace testing;

// The clause ends at the first punctuation mark or after 30 characters, whichever comes first.
// Length is counted in characters and not in bytes, so a Chinese text is never cut inside a
// character. A mark at the very start does not end the clause, since that would leave it empty.
TEST(Halves, ActionClause) {
    const std::pair<std::string, std::string> cases[] = {
        {"他推门进屋，看见桌上的信", "他推门进屋"},
        {"He nods, then leaves", "He nods"},
        {words(40), words(30)},
        {words(30) + "。后面", words(30)},
        {words(29) + "、" + words(5), words(29)},
        {words(31) + "。", words(30)},
        {words(29) + "话，" + "再说", words(29) + "话"},
        {"，他转身", "，他转身"},
        {words(29) + " " + words(3), words(29)},  // 31 characters: cut to 30, trailing blank removed
        {"", ""},
    };
    for (const auto& [action, expected] : cases) EXPECT_EQ(_action_clause(action), expected) << action;
}

// Only the first clause of the action is used, so 转身离开 does not appear in the result. Names are
// trimmed, blank ones are dropped, and a shot without a cast is described as 画面. The second
// argument stands in only when the action is blank.
TEST(Halves, ClosingStateAndBridge) {
    const Json shot = {{"characters", Json::array({" 甲 ", "", "乙"})}, {"action", "甲把信递给乙，转身离开"}};
    EXPECT_EQ(_closing_state(shot, "x"), "甲、乙刚做完甲把信递给乙，站位和道具状态都没变");
    Json alone = shot;
    alone.erase("characters");
    EXPECT_EQ(_closing_state(alone, "x"), "画面刚做完甲把信递给乙，站位和道具状态都没变");
    EXPECT_EQ(_closing_state(Json{{"action", " "}}, "原状态"), "原状态");
    EXPECT_EQ(_bridge_from(shot, "ignored"), "同一空间同一轴线，接着甲把信递给乙往下走，人物站位和道具状态不变，硬切后动作继续");
    // With neither an action nor a fallback state, a general phrase keeps the bridge sentence
    // complete.
    EXPECT_EQ(_bridge_from(Json::object(), ""), "同一空间同一轴线，接着上一镜的动作落点往下走，人物站位和道具状态不变，硬切后动作继续");
}

// A clip whose stored values disagree with its shots on purpose: 15 s against a sum of 9.75, and
// the prop 旧 that no shot has. A slice that copied these values instead of working them out again
// would show it.
Json three_shot_clip() {
    Json shots = Json::array();
    // These values have exact binary forms, so sums such as 3.25 + 4 = 7.25 can be compared
    // without a tolerance.
    const double seconds[] = {2.5, 3.25, 4};
    const char* props[][2] = {{"A", "B"}, {"B", "C"}, {" ", nullptr}};
    for (int i = 0; i < 3; ++i) {
        Json s = shot("S1", seconds[i]);
        s["prop_states"] = Json::array();
        for (const char* p : props[i]) {
            if (p != nullptr) s["prop_states"].push_back({{"prop", p}, {"visible", true}});
        }
        // A row without a prop name, added to every shot, must not put an entry into the props of
        // a slice. The blank name in the last shot tests the same for a name that is only white
        // space.
        s["prop_states"].push_back({{"visible", false}});
        shots.push_back(s);
    }
    return clip_of("E01_C02", shots, Json::array(),
                   {{"scene", "客厅"},
                    {"duration_seconds", 15},
                    {"camera_plan", {{"axis", "左"}, {"shot_moves", {"Static", "Pan", "Push In"}}}},
                    {"props", Json::array({"旧"})},
                    {"continuity_out", "结束"}});
}

// The range is half open and counts from zero, so 1 to 3 takes the second and third shots.
// Duration, camera moves and props are worked out from those two, while scene and continuity_out
// are copied.
TEST(Halves, SliceCopiesAndRecomputes) {
    const Json parent = three_shot_clip();
    const std::string before = json::dump(parent);
    // The slice takes the dialogue entries through pointers and copies them in. It keeps shot_no
    // as given, here 2, although that shot is now the first of the half.
    const Json entry = {{"source_line_id", "D0001"}, {"shot_no", 2}};
    Json half = _clip_slice(parent, 1, 3, {&entry});
    EXPECT_EQ(json::dump_line(half),
              R"({"clip_id": "E01_C02", "scene": "客厅", "duration_seconds": 7.25, )"
              R"("camera_plan": {"axis": "左", "shot_moves": ["Pan", "Push In"], "continue_from_previous": true}, )"
              R"("props": ["B", "C"], "continuity_out": "结束", "shots": )" +
                  json::dump_line(Json::array({parent["shots"][1], parent["shots"][2]})) +
                  R"(, "dialogue": [{"source_line_id": "D0001", "shot_no": 2}]})");
    // A slice that starts at shot 0 does not continue from a cut, so the flag is false. Prop B
    // occurs in two shots but is listed once, where it first appears.
    const Json first = _clip_slice(parent, 0, 3, {});
    EXPECT_EQ(first["duration_seconds"], 9.75);
    EXPECT_EQ(first["props"], Json::array({"A", "B", "C"}));
    EXPECT_EQ(first["camera_plan"]["continue_from_previous"], false);
    // Two moves for three shots cannot be matched one to one, so the list is kept whole. The flag
    // set to true shows that a slice from shot 0 keeps what the parent already says.
    Json mismatched = parent;
    mismatched["camera_plan"]["shot_moves"] = {"Static", "Pan"};
    mismatched["camera_plan"]["continue_from_previous"] = true;
    const Json kept = _clip_slice(mismatched, 0, 1, {});
    EXPECT_EQ(kept["camera_plan"]["shot_moves"], Json::array({"Static", "Pan"}));
    EXPECT_EQ(kept["camera_plan"]["continue_from_previous"], true);
    // A half is its own copy.
    half["shots"][0]["action"] = "改";
    half["dialogue"][0]["shot_no"] = 9;
    half["camera_plan"]["shot_moves"][0] = "Static";
    EXPECT_EQ(json::dump(parent), before);
    EXPECT_EQ(entry["shot_no"], 2);
}

// Three shots of one scene needing 555, 655 and 505 cs at this rate.
constexpr double KEY_RATE = 3.016;

// The last three parts of a key follow from the needs of the shots. Cutting after shot 1 gives 555
// against 655 + 505 = 1160, so the larger side is 1160, the difference 605 and the cut 1. Cutting
// after shot 2 gives 1210 against 505, hence 1210, 705 and 2.
TEST(SplitCandidates, KeysOfEveryCut) {
    const Sources sources(source_lines(script_of({{"S1", "甲", words(1)}, {"S1", "甲", words(11)},
                                                  {"S1", "甲", words(1)}, {"S1", "甲", words(14)},
                                                  {"S1", "甲", words(5)}, {"S1", "甲", words(6)}})));
    const Json clip = clip_of(
        "E01_C01",
        Json::array({shot("S1", 3, {"甲"}, "甲推门"), shot("S1", 3, {"甲"}, "甲坐下，喝茶"), shot("S1", 3, {"甲"})}),
        Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 1), placed(sources, "D0003", 2),
                     placed(sources, "D0004", 2), placed(sources, "D0005", 3), placed(sources, "D0006", 3)}),
        {{"continuity_in", "开门前"}, {"continuity_out", ""}, {"transition_in", {{"type", "cut"}}}});
    const std::string before = json::dump(clip);
    const auto candidates = _split_candidates(clip, sources, KEY_RATE, 15);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].key, (SplitKey{0, 0, 1160, 605, 1}));
    EXPECT_EQ(candidates[1].key, (SplitKey{0, 0, 1210, 705, 2}));
    const Json& left = candidates[0].left;
    const Json& right = candidates[0].right;
    // Both sides of the cut must tell the same state, so the left half's end and the right half's
    // beginning share this text. The comma clause rule applies here too: only 甲推门 comes from the
    // action of shot 1.
    const std::string state = "甲刚做完甲推门，站位和道具状态都没变";
    EXPECT_EQ(left["continuity_out"], state);
    EXPECT_EQ(left["continuity_in"], "开门前");
    // The left half keeps the way into the original clip, while the right half gets a new match
    // transition because it now begins at the cut.
    EXPECT_EQ(left["transition_in"], Json({{"type", "cut"}}));
    EXPECT_EQ(right["continuity_in"], state);
    // The clip has an empty continuity_out and its last shot no action, so the right half takes
    // the state of the cut instead of ending on an empty text.
    EXPECT_EQ(right["continuity_out"], state);
    EXPECT_EQ(json::dump_line(right["transition_in"]),
              R"({"type": "match", "bridge": "同一空间同一轴线，接着甲推门往下走，人物站位和道具状态不变，硬切后动作继续", "previous_state": ")" +
                  state + R"("})");
    EXPECT_EQ(left["dialogue"].size(), 2u);
    EXPECT_EQ(right["dialogue"].size(), 4u);
    EXPECT_EQ(json::dump(clip), before);

    // A single shot has no boundary to cut at, so there are no candidates.
    EXPECT_TRUE(_split_candidates(clip_of("C", Json::array({shot("S1", 3)}), Json::array()), sources, 3.2, 15).empty());
    Json broken = clip;
    // A line that no longer agrees with the script makes the clip impossible to measure, and then
    // no cut is offered at all.
    broken["dialogue"][0]["line"] = "改";
    EXPECT_TRUE(_split_candidates(broken, sources, 3.2, 15).empty());
}

// Three shots needing 6.00, 7.00 and 8.00 s.
constexpr double SPLIT_RATE = 3.306;

struct SplitFixture {
    Json script;
    Sources sources;
};

SplitFixture split_fixture() {
    Json script = script_of({{"S1", "甲", words(17)},
                             {"S1", "甲", words(1)}, {"S1", "甲", words(2)}, {"S1", "甲", words(13)},
                             {"S1", "甲", words(4)}, {"S1", "甲", words(4)}, {"S1", "甲", words(12)},
                             {"S2", "乙", words(1)}, {"S2", "乙", words(14)}});
    // Has to run before script is moved into the result, because afterwards there would be nothing
    // left to read the lines from.
    Sources sources(source_lines(script));
    return {std::move(script), std::move(sources)};
}

// Needs 6 + 7 + 8 = 21 s against the limit of 15, while the stored shot lengths are 7, 7.5 and 15.
// Tests tell by these separate numbers whether a result came from the measured need or from the
// stored length.
Json heavy_clip(const Sources& sources, const std::string& id, Json extra = Json::object()) {
    return clip_of(id, Json::array({shot("S1", 7, {"甲"}, "甲拍桌"), shot("S1", 7.5, {"甲"}), shot("S1", 15, {"甲"})}),
                   Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 2), placed(sources, "D0003", 2),
                                placed(sources, "D0004", 2), placed(sources, "D0005", 3), placed(sources, "D0006", 3),
                                placed(sources, "D0007", 3)}),
                   std::move(extra));
}

Json light_clip(const std::string& id, double seconds) {
    return clip_of(id, Json::array({shot("S9", 1)}), Json::array(), {{"duration_seconds", seconds}});
}

// A cut after shot 1 leaves 6 and 15 s, a cut after shot 2 leaves 13 and 8. Both fit, and the
// second wins with a peak of 13 against 15.
TEST(Splitting, CutsAfterTheSmallerPeakRenumbersAndTotals) {
    const SplitFixture f = split_fixture();
    Json board = {{"episode", 5},
                  {"clips", Json::array({light_clip("E05_C01", 12), heavy_clip(f.sources, "E02_C07")})}};
    const auto notes = split_overflow_clips(f.script, board, SPLIT_RATE, 15, 12);
    ASSERT_EQ(notes.size(), 1u);
    // The note names the clip by the id it had before the split, since renumbering gives E02_C07 a
    // new id.
    EXPECT_EQ(notes[0], "E02_C07的对白、停顿和必要镜头共需 21.00 秒，超过单片 15 秒上限：程序在第2镜后拆成两段（同场同轴，台词与镜头原样保留）");
    ASSERT_EQ(board["clips"].size(), 3u);
    EXPECT_EQ(board["clips"][0]["clip_id"], "E05_C01");
    EXPECT_EQ(board["clips"][1]["clip_id"], "E05_C02");
    EXPECT_EQ(board["clips"][2]["clip_id"], "E05_C03");
    EXPECT_EQ(board["clips"][1]["shots"].size(), 2u);
    EXPECT_EQ(board["clips"][1]["dialogue"].size(), 4u);
    EXPECT_EQ(board["duration_seconds"], 41.5);  // 12 + 14.5 + 15
}

// Renumbering and totals belong to a split that took place. The ids x and y therefore survive, and
// the board gets no duration.
TEST(Splitting, NothingToSplitLeavesTheBoardAsItWas) {
    const SplitFixture f = split_fixture();
    Json fits = {{"clips", Json::array({light_clip("x", 12), light_clip("y", 12)})}};
    const std::string before = json::dump(fits);
    EXPECT_TRUE(split_overflow_clips(f.script, fits, SPLIT_RATE, 15, 12).empty());
    EXPECT_EQ(json::dump(fits), before);

    Json full = {{"clips", Json::array({heavy_clip(f.sources, "a"), light_clip("b", 12)})}};
    const std::string full_before = json::dump(full);
    EXPECT_TRUE(split_overflow_clips(f.script, full, SPLIT_RATE, 15, 2).empty());  // already at the clip limit
    EXPECT_EQ(json::dump(full), full_before);

    // The first over-full clip has one shot: no later clip is tried.
    Json crammed = heavy_clip(f.sources, "a");
    crammed["shots"] = Json::array({shot("S1", 15, {"甲"})});
    Json single = {{"clips", Json::array({crammed, heavy_clip(f.sources, "b")})}};
    const std::string single_before = json::dump(single);
    EXPECT_TRUE(split_overflow_clips(f.script, single, SPLIT_RATE, 15, 12).empty());
    EXPECT_EQ(json::dump(single), single_before);
}

// The only cut leaves the left half with one shot of 16.00 s. That is still over 15 but has no
// boundary left, so the loop has to end there with the one split kept, and not go round again.
TEST(Splitting, DeadEndSplitsOnceThenStops) {
    // Shot 1 needs 16.00 s, shot 2 (no lines) 1.00 s.
    const Json script = script_of({{"S1", "甲", words(1)}, {"S1", "甲", words(14)}});
    const Sources sources(source_lines(script));
    Json board = {{"clips", Json::array({clip_of("", Json::array({shot("S1", 5, {"甲"}), shot("S1", 1)}),
                                                 Json::array({placed(sources, "D0001", 1), placed(sources, "D0002", 1)}))})}};
    const auto notes = split_overflow_clips(script, board, 1.028, 15, 12);
    ASSERT_EQ(notes.size(), 1u);
    // With an empty clip id the note falls back to the position of the clip, counted from 1.
    EXPECT_EQ(notes[0], "第1段的对白、停顿和必要镜头共需 17.00 秒，超过单片 15 秒上限：程序在第1镜后拆成两段（同场同轴，台词与镜头原样保留）");
    EXPECT_EQ(board["clips"].size(), 2u);
    EXPECT_EQ(board["clips"][0]["clip_id"], "E01_C01");  // no episode: 1
}

// 15 + 155 is 170 s, and the gain of 10 brings it to exactly 180, which is allowed. With 156 it
// would be 181 and the split is refused, so the limit itself still counts as within the cap.
TEST(Splitting, EpisodeRunningTimeCap) {
    // The split clip runs 15 s; its halves 13 and 12 s: a gain of 10 s.
    const SplitFixture f = split_fixture();
    for (const auto& [others, splits] : {std::pair{155.0, true}, std::pair{156.0, false}}) {
        Json board = {{"episode", 3}, {"clips", Json::array({heavy_clip(f.sources, "E03_C01"),
                                                             clip_of("E03_C02", Json::array(), Json::array(),
                                                                     {{"duration_seconds", others}})})}};
        EXPECT_EQ(split_overflow_clips(f.script, board, SPLIT_RATE, 15, 12).size(), splits ? 1u : 0u) << others;
    }
}

// Clips 3 and 8 are both too full, but the first split brings 11 clips to the limit of 12 and the
// second has to wait. Running time is not what stops it: 9 x 12 + 2 x 15 = 138 s, and one split
// adds 10.
TEST(Splitting, ClipLimitAllowsOneSplit) {
    const SplitFixture f = split_fixture();
    Json clips = Json::array();
    for (int i = 1; i <= 11; ++i) {
        clips.push_back(i == 3 || i == 8 ? heavy_clip(f.sources, "c" + std::to_string(i)) : light_clip("c", 12));
    }
    // The episode is given as a text to show that it is read as a number for the ids.
    Json board = {{"episode", "12"}, {"clips", clips}};
    EXPECT_EQ(split_overflow_clips(f.script, board, SPLIT_RATE, 15, 12).size(), 1u);
    EXPECT_EQ(board["clips"].size(), 12u);
    EXPECT_EQ(board["clips"][11]["clip_id"], "E12_C12");
}

TEST(Splitting, ExpectedSecondsAndRenumbering) {
    const SplitFixture f = split_fixture();
    // A need of 21 s is capped at the clip limit of 15.
    EXPECT_EQ(_expected_seconds(heavy_clip(f.sources, "a"), f.sources, SPLIT_RATE, 15), 15.0);
    // The need is measured from the shots, so the stored 99 is ignored, and the short result is
    // raised to 12.
    EXPECT_EQ(_expected_seconds(light_clip("a", 99), f.sources, SPLIT_RATE, 15), 12.0);
    // A clip without shots offers nothing to measure, so its stored duration is used. Zero, null,
    // text and NaN are no usable durations and give 12 instead.
    for (const Json& stored : {Json(0), Json(nullptr), Json("abc"), Json(std::nan(""))}) {
        EXPECT_EQ(_expected_seconds(clip_of("a", Json::array(), Json::array(), {{"duration_seconds", stored}}),
                                    f.sources, SPLIT_RATE, 15),
                  12.0)
            << stored.dump();
    }
    EXPECT_EQ(_expected_seconds(clip_of("a", Json::array(), Json::array(), {{"duration_seconds", 13.5}}), f.sources,
                                SPLIT_RATE, 15),
              13.5);
    // Ids come from the episode alone: copied or hostile prefixes do not survive.
    const std::pair<Json, std::string> episodes[] = {{7, "E07_"}, {123, "E123_"}, {nullptr, "E01_"}, {0, "E01_"},
                                                     {"x", "E01_"}, {-4, "E01_"}, {" 9 ", "E09_"}};
    // Numbers are padded to two digits but never shortened, so 123 stays whole. A text is trimmed
    // and read as a number, and what gives no positive number counts as episode 1.
    for (const auto& [episode, prefix] : episodes) {
        Json clips = Json::array({Json{{"clip_id", "../x_C01"}}, "not a clip", Json{{"clip_id", "E02_C09"}}});
        _renumber_clips(clips, episode);
        EXPECT_EQ(clips[0]["clip_id"], prefix + "C01") << episode.dump();
        // The entry that is no clip is left alone but still uses up a number, which is why the
        // last clip is C03 and not C02.
        EXPECT_EQ(clips[1], "not a clip");
        EXPECT_EQ(clips[2]["clip_id"], prefix + "C03");
    }
}

}  // namespace
}  // namespace vantoro::storyboard_checks
