/*
 * Checks how dialogue lines get start and end times inside the shots of a clip, with the clip
 * changed in place and problems returned as a list. Lines are handled in order behind a cursor
 * that moves past each placed line. A timed line that does not fit may take time from later shots,
 * then make the clip longer in whole seconds up to 15, and then move to another shot. The expected
 * numbers rest on 0.35 s of lead after a cut, 0.25 s between lines and a speech time that depends
 * on the character count.
 */
#include "app/dialogue/placement.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

// Texts of a given spoken length (8 chars: 2.8 s, 10: 3.425 s, 14: 4.675 s, 20: 6.55 s at 3.2/s).
std::string chars(int n) {
    static const char* pool[] = {"我", "们", "明", "天", "去", "看", "海", "吧"};
    std::string s;
    for (int i = 0; i < n; ++i) s += pool[i % 8];
    return s;
}

// The duration is Json so that tests can store null or unreadable text. The shot lengths are not
// made to add up to it.
Json clip_of(Json duration, std::initializer_list<double> shots, Json dialogue) {
    Json clip = Json::object();
    clip["clip_id"] = "E01_C01";
    clip["duration_seconds"] = std::move(duration);
    clip["shots"] = Json::array();
    for (double d : shots) clip["shots"].push_back(Json{{"duration_seconds", d}});
    clip["dialogue"] = std::move(dialogue);
    return clip;
}

// Null arguments leave their keys out, so a test can tell a time that was never written from one
// that was.
Json line(const std::string& text, Json start = nullptr, Json end = nullptr, Json shot_no = nullptr) {
    Json e = {{"speaker", "林晚"}, {"line", text}};
    if (!start.is_null()) e["start_second"] = start;
    if (!end.is_null()) e["end_second"] = end;
    if (!shot_no.is_null()) e["shot_no"] = shot_no;
    return e;
}

std::vector<double> shot_durations(const Json& clip) {
    std::vector<double> out;
    for (const auto& s : clip["shots"]) out.push_back(s["duration_seconds"].get<double>());
    return out;
}

// Turns off the wording checks, since the generated texts are not real sentences. Missing speakers
// and malformed entries are still reported.
PlacementOptions no_style() {
    PlacementOptions o;
    o.style_checks = false;
    return o;
}

// Entries that are not objects produce no window and so do not count as shots. A null or missing
// duration gives an empty window at the current position, while numeric text with spaces is read.
TEST(ShotWindows, ConsecutiveWindowsOfShotRecords) {
    Json clip = {{"shots", Json::array({Json{{"duration_seconds", 5}}, "junk", Json{{"duration_seconds", " 2.5 "}},
                                        Json{{"duration_seconds", nullptr}}, Json::object()})}};
    std::vector<ShotWindow> want{{0, 5}, {5, 7.5}, {7.5, 7.5}, {7.5, 7.5}};
    EXPECT_EQ(shot_windows(clip), want);
    EXPECT_TRUE(shot_windows(Json::object()).empty());
    EXPECT_THROW(shot_windows(Json{{"shots", Json::array({Json{{"duration_seconds", "abc"}}})}}),
                 DialogueValueError);
}

// Times are compared exactly, which works because they are stored rounded to hundredths. Shot
// numbers start at 1, so shot 2 begins at 5 and its line at 5.35, although the cursor after the
// first line is still in shot 1.
TEST(PlaceClipDialogue, CursorAndShotNumber) {
    Json clip = clip_of(15, {5, 5, 5}, Json::array({line(chars(10)), line(chars(8), nullptr, nullptr, 2)}));
    EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty());
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 0.35);
    EXPECT_EQ(clip["dialogue"][0]["end_second"], 3.77);  // 3.775 rounds down
    EXPECT_EQ(clip["dialogue"][1]["start_second"], 5.35);
    EXPECT_EQ(clip["dialogue"][1]["end_second"], 8.15);
    EXPECT_FALSE(clip["dialogue"][1].contains("text"));
    EXPECT_EQ(clip["dialogue"][1]["shot_no"], 2);
}

// When timings decide, only the start is kept and the end is computed again: 11.0 plus 2.8 gives
// 13.8, not the stored 13.0. None of these cases needs to change a shot length.
TEST(PlaceClipDialogue, AnchorsAndShotNumbers) {
    struct Case {
        const char* name;
        Json start, end, shot_no;
        double want_start, want_end;
    };
    const Case cases[] = {
        {"shot number wins over timings", 1.0, 3.0, 2, 5.35, 8.15},
        {"shot number beyond the last shot: timings decide", 11.0, 13.0, 9, 11.0, 13.8},
        {"border anchor: shot 1 first, then the cursor", 5.0, 7.0, nullptr, 0.35, 3.15},
        {"unreadable start: placed from the cursor", "?", 2, nullptr, 0.35, 3.15},
        {"numeric texts are read", " 11 ", "13", nullptr, 11.0, 13.8},
        {"shot number 0 counts as missing", 11.0, 13.0, 0, 11.0, 13.8},
        {"shot number as text", nullptr, nullptr, " 3 ", 10.35, 13.15},
    };
    for (const auto& c : cases) {
        Json clip = clip_of(15, {5, 5, 5}, Json::array({line(chars(8), c.start, c.end, c.shot_no)}));
        EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty()) << c.name;
        EXPECT_EQ(clip["dialogue"][0]["start_second"], c.want_start) << c.name;
        EXPECT_EQ(clip["dialogue"][0]["end_second"], c.want_end) << c.name;
        EXPECT_EQ(shot_durations(clip), (std::vector<double>{5, 5, 5})) << c.name;
    }
}

// The shot must hold 0.35 + 4.675 + 0.2 = 5.225 s, stored as 5.22, and the missing 1.22 s comes
// from shot 2 alone. The stored start 0.5 would end the line at 5.175, too near the new cut, so
// the line falls back to 0.35.
TEST(PlaceClipDialogue, FullBorrowingKeepsTheClipLength) {
    Json clip = clip_of(15, {4, 6, 5}, Json::array({line(chars(14), 0.5, 4.0, 1)}));
    EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty());
    EXPECT_EQ(shot_durations(clip), (std::vector<double>{5.22, 4.78, 5}));
    EXPECT_EQ(clip["duration_seconds"], 15);
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 0.35);
    EXPECT_EQ(clip["dialogue"][0]["end_second"], 5.02);
}

// Later shots give time only down to 2 s: 0.5 + 1 + 0.5 brings shot 1 to 6 s. That is still more
// than 1 s short, so the clip grows from 12 to the next sufficient whole second, 14, and shot 1
// takes both seconds. Here the stored start 0.5 fits and is kept.
TEST(PlaceClipDialogue, PartialBorrowingThenGrowth) {
    Json clip = clip_of(12, {4, 2.5, 3, 2.5}, Json::array({line(chars(20), 0.5, 4.0, 1)}));
    EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty());
    EXPECT_EQ(shot_durations(clip), (std::vector<double>{8.0, 2.0, 2.0, 2.0}));
    EXPECT_EQ(clip["duration_seconds"], 14.0);
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 0.5);
    EXPECT_EQ(clip["dialogue"][0]["end_second"], 7.05);
}

// Shots 1 and 2 have time to spare but stay unchanged, because time is not taken from shots before
// the line's own. Shot 3 needs 3.35 s and has 2.3, so 12.3 + 1.05 = 13.35 is rounded up to 14 and
// the shot gains 1.7 s. The start moves to 10.35 because 10.2 lies too close to the cut.
TEST(PlaceClipDialogue, GrowthWithoutBorrowing) {
    Json clip = clip_of(12.3, {7, 3, 2.3}, Json::array({line(chars(8), 10.2, 12.2, 3)}));
    EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty());
    EXPECT_EQ(shot_durations(clip), (std::vector<double>{7, 3, 4.0}));
    EXPECT_EQ(clip["duration_seconds"], 14.0);
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 10.35);
    EXPECT_EQ(clip["dialogue"][0]["end_second"], 13.15);
}

// At 15 s the clip cannot grow and no later shot can give time, so the line leaves its numbered
// shot for the first one with room.
TEST(PlaceClipDialogue, AtTheCeilingTheLineMovesToAnotherShot) {
    Json clip = clip_of(15, {9.7, 3, 2.3}, Json::array({line(chars(8), 13.0, 14.8, 3)}));
    EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty());
    EXPECT_EQ(shot_durations(clip), (std::vector<double>{9.7, 3, 2.3}));
    EXPECT_EQ(clip["duration_seconds"], 15);
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 0.35);
    EXPECT_EQ(clip["dialogue"][0]["end_second"], 3.15);
}

// Shot 2 would need 0.35 + 6.55 + 0.2 = 7.1 s, which puts the clip at 13.1 s and so at 14.
TEST(PlaceClipDialogue, TailGrowthGivesTheLastShotTime) {
    // A 20-character line without timings after a line in shot 1 does not fit
    // the 6 s second shot; the clip grows to whole seconds and shot 2 takes the time.
    Json clip = clip_of(12, {6, 6}, Json::array({line(chars(8)), line(chars(20))}));
    EXPECT_TRUE(place_clip_dialogue(clip, no_style()).empty());
    EXPECT_EQ(clip["duration_seconds"], 14.0);
    EXPECT_EQ(shot_durations(clip), (std::vector<double>{6, 8.0}));
    EXPECT_EQ(clip["dialogue"][1]["start_second"], 6.35);
    EXPECT_EQ(clip["dialogue"][1]["end_second"], 12.9);

    // Without a stored length the configured one stands in, and the grown
    // length is written as a new last key of the clip.
    Json bare = {{"clip_id", "E01_C02"}, {"scene_id", "S1"}, {"shots", clip_of(1, {6, 6}, nullptr)["shots"]},
                 {"dialogue", Json::array({line(chars(8)), line(chars(20)), line(chars(20))})}};
    PlacementOptions twelve = no_style();
    twelve.clip_seconds = 12;
    // The third line cannot fit even at 15 s, yet the clip stays extended to that ceiling and the
    // last shot keeps the extra second.
    EXPECT_EQ(place_clip_dialogue(bare, twelve),
              IssueList{"台词3无法在任何镜头内自然说完（片段已延长至15秒上限）"});
    EXPECT_EQ(bare.back(), 15.0);
    EXPECT_EQ(shot_durations(bare), (std::vector<double>{6, 9.0}));
    EXPECT_EQ(bare["dialogue"][1]["start_second"], 6.35);
    EXPECT_EQ(bare["dialogue"][1]["end_second"], 12.9);
}

// Both ends allow half a second: 11.5 and 15.5 pass, 11.4 and 15.6 are reported. An issue here
// does not stop the placement.
TEST(PlaceClipDialogue, ClipDurationRange) {
    struct Case {
        Json duration;
        std::string issue;  // empty: no duration issue
    };
    const Case cases[] = {
        {16, "片段时长16秒不在12-15秒范围内"},
        {15.5, ""},
        {11.5, ""},
        {15.6, "片段时长15.6秒不在12-15秒范围内"},
        {11.4, "片段时长11.4秒不在12-15秒范围内"},
        {nullptr, ""},  // missing: the configured clip length stands in
    };
    for (const auto& c : cases) {
        Json clip = clip_of(c.duration, {20}, Json::array({line(chars(10))}));
        IssueList issues = place_clip_dialogue(clip, no_style());
        IssueList want;
        if (!c.issue.empty()) want.push_back(c.issue);
        EXPECT_EQ(issues, want) << c.duration.dump();
        EXPECT_EQ(clip["dialogue"][0]["start_second"], 0.35) << "lines are still placed";
    }
    // The lower bound follows a shorter configured length while the upper one stays at 15. With 8
    // configured, 7.5 passes; with 10, 7.6 is reported against 10-15.
    PlacementOptions short_clips = no_style();
    short_clips.clip_seconds = 8;
    Json clip = clip_of(7.5, {7}, Json::array());
    EXPECT_EQ(place_clip_dialogue(clip, short_clips), IssueList{});
    clip = clip_of(7.6, {7}, Json::array());
    short_clips.clip_seconds = 10;
    EXPECT_EQ(place_clip_dialogue(clip, short_clips), IssueList{"片段时长7.6秒不在10-15秒范围内"});
}

// Issue numbers count each entry of the array, so the speakerless line is number 3. A blank line
// is passed over without an issue or times, while a line without a speaker is still placed and
// moves the cursor.
TEST(PlaceClipDialogue, MalformedEntriesAndMissingSpeakers) {
    Json speakerless = line(chars(8));
    speakerless["speaker"] = "  ";
    Json older = {{"speaker", "周屿"}, {"line", ""}, {"text", chars(8)}};
    Json clip = clip_of(15, {5, 5, 5},
                        Json::array({"字符串", line("  "), speakerless, older}));
    IssueList issues = place_clip_dialogue(clip, no_style());
    EXPECT_EQ(issues, (IssueList{"台词1格式错误", "台词3缺少说话人"}));
    EXPECT_FALSE(clip["dialogue"][1].contains("start_second"));
    EXPECT_EQ(clip["dialogue"][2]["start_second"], 0.35);
    EXPECT_EQ(clip["dialogue"][3]["start_second"], 5.35);  // read from `text`; shot 1 is full
    EXPECT_EQ(clip["dialogue"][3]["end_second"], 8.15);
}

// The message depends on whether the line brought its own timings. The ceiling in the text is the
// length the clip actually reached, so it says 12 when there is no shot to extend.
TEST(PlaceClipDialogue, LinesThatFindNoPlace) {
    // Without shots no line can be placed and the clip cannot grow.
    Json clip = clip_of(12, {}, Json::array({line(chars(8), 1, 4), line(chars(8))}));
    IssueList issues = place_clip_dialogue(clip, no_style());
    EXPECT_EQ(issues, (IssueList{"台词1没有完整落在同一个镜头的时间窗内",
                                 "台词2无法在任何镜头内自然说完（片段已延长至12秒上限）"}));
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 1);  // left as it was
    EXPECT_FALSE(clip["dialogue"][1].contains("start_second"));

    // A line longer than any shot of a clip at its ceiling, whose timings lie in one shot.
    clip = clip_of(15, {3, 3, 3, 3, 3}, Json::array({line(chars(20), 0.5, 3.5, 1), line(chars(20), 3.5, 5)}));
    issues = place_clip_dialogue(clip, no_style());
    EXPECT_EQ(issues, (IssueList{"台词1无法在3.0秒内自然说完（片段已延长至15秒上限）",
                                 "台词2无法在1.5秒内自然说完（片段已延长至15秒上限）"}));
}

// At 5.79 s the margin would be 0.14 s, so the line goes to shot 2 at 5.79 + 0.35 = 6.14. It has
// no timings, so its shot is not stretched as in the borrowing tests.
TEST(PlaceClipDialogue, FitBoundsCarryTheTolerance) {
    // 16 characters need 5.3 s: in a 5.8 s shot the line ends at 5.65, 0.15 s before the cut.
    Json clip = clip_of(15, {5.8, 9.2}, Json::array({line(chars(16), nullptr, nullptr, 1)}));
    place_clip_dialogue(clip, no_style());
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 0.35);
    EXPECT_EQ(clip["dialogue"][0]["end_second"], 5.65);
    clip = clip_of(15, {5.79, 9.21}, Json::array({line(chars(16), nullptr, nullptr, 1)}));
    place_clip_dialogue(clip, no_style());
    EXPECT_EQ(clip["dialogue"][0]["start_second"], 6.14);
    // An anchored start may lie 0.05 s before the cursor (0.35 + 2.8 + 0.25 = 3.4).
    clip = clip_of(15, {15}, Json::array({line(chars(8)), line(chars(8), 3.35, 6.2)}));
    place_clip_dialogue(clip, no_style());
    EXPECT_EQ(clip["dialogue"][1]["start_second"], 3.35);
    clip = clip_of(15, {15}, Json::array({line(chars(8)), line(chars(8), 3.34, 6.2)}));
    place_clip_dialogue(clip, no_style());
    EXPECT_EQ(clip["dialogue"][1]["start_second"], 3.4);
}

// Issues are grouped by line, and within a line they run: speaker, fragment, bracketed action,
// broadcast phrasing, delivery. The faulty line has exactly 9 spoken characters, so it passes the
// length test and reaches the predicate check.
TEST(PlaceClipDialogue, StyleChecksInOrder) {
    Json long_line = line(chars(23));
    Json ok_line = line(chars(22));
    Json faults = line("根据系统记录你（转身）");  // 9 spoken characters + brackets
    faults["delivery"] = "平静地说";
    Json speakerless = {{"line", "别急。"}, {"delivery", "拿着"}};
    Json clip = clip_of(15, {15}, Json::array({long_line}));
    EXPECT_EQ(place_clip_dialogue(clip),
              IssueList{"台词1共23字，超过22字上限；请拆成两句完整的话或改为动作+反应"});
    clip = clip_of(15, {15}, Json::array({ok_line}));
    EXPECT_EQ(place_clip_dialogue(clip), IssueList{});

    clip = clip_of(15, {15}, Json::array({faults, speakerless}));
    EXPECT_EQ(place_clip_dialogue(clip),
              (IssueList{
                  "台词1：台词缺少谓语/语气标记，读起来像词语堆叠而非完整句子",
                  "台词1正文里写了动作“（转身）”；括号动作必须写进 action",
                  "台词1：台词是“根据……记录”说明书句式，不像人说的话；请改成带目的的交锋",
                  "台词1：表演提示只有“平静/平淡”，没有可听见的策略；写明重音落在哪个词、哪里停顿、气息和句尾是在逼问还是让步",
                  "台词2缺少说话人",
                  "台词2：台词仅2字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句",
                  "台词2：表演提示里写了动作“拿着”；delivery 只能写音量/语速/情绪/停顿，动作必须写进 action",
              }));
    PlacementOptions wide;
    // max_chars is not the reported limit itself: set to 22 it accepts the 23-character line that
    // the default options reject with a limit of 22.
    wide.max_chars = 22;
    clip = clip_of(15, {15}, Json::array({long_line}));
    EXPECT_EQ(place_clip_dialogue(clip, wide), IssueList{});
    clip = clip_of(15, {15}, Json::array({faults}));
    EXPECT_EQ(place_clip_dialogue(clip, no_style()), IssueList{});
}

// Unreadable lengths raise instead of becoming issues, for the clip as well as for a shot. The
// text "nan" is refused too, and so is a clip that is not an object.
TEST(PlaceClipDialogue, UnreadableDurationsRaise) {
    Json clip = clip_of("abc", {5}, Json::array());
    EXPECT_THROW(place_clip_dialogue(clip), DialogueValueError);
    clip = clip_of("nan", {5}, Json::array());
    EXPECT_THROW(place_clip_dialogue(clip), DialogueValueError);
    clip = clip_of(15, {5}, Json::array());
    clip["shots"][0]["duration_seconds"] = Json::array({1});
    EXPECT_THROW(place_clip_dialogue(clip), DialogueValueError);
    Json not_a_clip = Json::array();
    EXPECT_THROW(place_clip_dialogue(not_a_clip), DialogueValueError);
}

}  // namespace
}  // namespace vantoro::dialogue
