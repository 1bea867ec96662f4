/*
 * Checks compile_h3_reference on small clips, one rule at a time: who becomes a subject, which
 * picture and audio slot each one gets, and how shots, lines, props and styles turn into prompt
 * text. A clip, a portrait map and options go in; the tests then compare the returned slot lists
 * and cut single sections out of the prompt with section and timeline. Slots in the results count
 * from 0, while the Picture and Audio tags in the text count from 1. The shared library, portraits
 * and voices are constants, so a change to one of them shifts slots in several tests.
 */
#include "app/json.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/reference.h"

#include "app/dialogue/timing.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

using Lines = std::vector<std::string>;
using Slots = std::vector<ReferenceSlot>;

// The lines of one section of a compiled prompt.
Lines section(const std::string& prompt, const std::string& header) {
    const std::string open = header + ":\n";
    auto at = prompt.find(open);
    if (at == std::string::npos) return {};
    at += open.size();
    // A blank line closes a section, so the last section of a prompt runs to its end.
    auto end = prompt.find("\n\n", at);
    std::string body = prompt.substr(at, end == std::string::npos ? std::string::npos : end - at);
    Lines out;
    std::size_t from = 0;
    // The loop handles the lines that end in a newline, and the push after it adds the rest. An
    // empty body therefore gives one empty line, which differs from the empty list returned for a
    // missing header.
    for (std::size_t nl; (nl = body.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(body.substr(from, nl - from));
    out.push_back(body.substr(from));
    return out;
}

// The shot timeline line of the detailed description.
std::string timeline(const std::string& prompt) { return section(prompt, "detailed_description").at(1); }

// 林夏至 contains the whole of 林夏, which tests that the longer name is matched first. c05 has an
// empty name, which must not match anything in the text.
const Json REF_LIBRARY = Json::parse(R"({"characters": [
    {"id": "c01", "name": "林夏", "aliases": ["夏夏"]},
    {"id": "c02", "name": "陈默", "aliases": ["老陈"]},
    {"id": "c03", "name": "周叔", "aliases": ["老周"]},
    {"id": "c04", "name": "林夏至"},
    {"id": "c05", "name": ""}]})");

const Json REF_PORTRAITS = {{"c01", "p/c01.png"}, {"c02", "p/c02.png"}, {"c03", "p/c03.png"}};
// c01 has no sample, so c02 takes voice slot 0 and c03 slot 1, while their picture slots are 1 and
// 2. Picture and audio numbers of one person therefore differ in these tests.
const Json REF_VOICES = {{"c02", "v/c02.wav"}, {"c03", "v/c03.wav"}};

const std::string RULE =
    "Do not reuse the incidental background of a character portrait. When a separate location-layout reference is "
    "supplied, it is authoritative for the room topology and background across every shot.";

// An empty description drops the whole "keep ... unchanged" clause, not just the text inside it.
std::string keeps(const std::string& subject, const std::string& picture, const std::string& description = "") {
    return subject +
           " (appears throughout): fully_preserved - keep the same face, hairstyle, wardrobe and physical identity "
           "from " +
           picture + (description.empty() ? "" : ", keep " + description + " unchanged") +
           "; only pose, movement and expression change.";
}

std::string voice_reference(const std::string& audio, const std::string& subject) {
    return audio + ": reference - use only the voice timbre and delivery for " + subject +
           "'s newly spoken Mandarin lines; do not copy the reference audio's words.";
}

TEST(CompileH3Reference, StableSlotsOfTheWorkedExample) {
    // c03 is listed before c01 on purpose: subjects are numbered by picture slot and not by their
    // order in the clip.
    const Json clip = Json::parse(R"({"characters": ["c03", "c01"],
        "dialogue": [{"speaker": "c03", "line": "走吧。"}], "shots": [{"duration_seconds": 3}]})");
    const H3Reference r = compile_h3_reference(clip, REF_PORTRAITS, {.voice_by_id = REF_VOICES, .assets = REF_LIBRARY});
    // A slot is the position of the id in the whole sorted portrait map. c02 is not in this clip,
    // yet it still holds slot 1, so c03 keeps slot 2 and its picture number does not change from
    // clip to clip.
    EXPECT_EQ(r.images, (Slots{{0, "p/c01.png"}, {2, "p/c03.png"}}));
    EXPECT_EQ(r.audio, (Slots{{1, "v/c03.wav"}}));
    EXPECT_EQ(section(r.prompt, "subject_definitions"),
              (Lines{"<Subject 1> is the character 林夏, shown in <Picture 1>.",
                     "<Subject 2> is the character 周叔, shown in <Picture 3>. <Audio 2> is the voice-timbre reference "
                     "for <Subject 2>'s spoken lines."}));
    EXPECT_EQ(section(r.prompt, "retention_analysis"),
              (Lines{keeps("<Subject 1>", "<Picture 1>"), keeps("<Subject 2>", "<Picture 3>"),
                     voice_reference("<Audio 2>", "<Subject 2>"), RULE}));
    // The S number counts speakers in this clip and is independent of the subject number, so the
    // only speaker is S1 although it is Subject 2.
    EXPECT_NE(timeline(r.prompt).find("only <Subject 2> (S1) speaks, using the voice identity from <Audio 2>,"),
              std::string::npos);
    EXPECT_EQ(_stable_slots(REF_VOICES), (Json{{"c02", 0}, {"c03", 1}}));
    // Keys sort by character code, so capital Z comes before a, and 林 comes last.
    EXPECT_EQ(_stable_slots(Json{{"b", "x"}, {"a", "y"}, {"林", "z"}, {"Z", "w"}}),
              (Json{{"Z", 0}, {"a", 1}, {"b", 2}, {"林", 3}}));
}

// Neither 路人 nor c09 has a portrait, and without one nobody becomes a subject. The section then
// holds a fixed sentence, and the retention analysis shrinks to the background rule.
TEST(CompileH3Reference, NoSubjects) {
    const Json clip = Json::parse(R"({"characters": ["路人"], "dialogue": [{"speaker": "c09", "line": "让一让"}]})");
    const H3Reference r = compile_h3_reference(clip, REF_PORTRAITS, {.assets = REF_LIBRARY});
    EXPECT_EQ(section(r.prompt, "subject_definitions"),
              Lines{"No character reference subjects; use natural actors matching the described actions."});
    EXPECT_EQ(section(r.prompt, "retention_analysis"), Lines{RULE});
    EXPECT_TRUE(r.images.empty());
    EXPECT_TRUE(r.audio.empty());
}

TEST(CompileH3Reference, MentionsResolveToOneSubject) {
    // Canonical name, alias, "@" mention and id; speakers who are not listed still become subjects.
    const Json clip = Json::parse(R"({"characters": ["林夏", "夏夏", " @林夏 "],
        "dialogue": [{"speaker": "@@老陈", "line": "嗯"}, {"speaker": "c01", "line": "好"}]})");
    const H3Reference r = compile_h3_reference(clip, REF_PORTRAITS, {.assets = REF_LIBRARY});
    // 老陈 is only a speaker and is written with a doubled "@", yet it resolves to c02 and brings in
    // the second portrait.
    EXPECT_EQ(r.images, (Slots{{0, "p/c01.png"}, {1, "p/c02.png"}}));
    EXPECT_EQ(section(r.prompt, "subject_definitions").size(), 2u);
}

// Subject numbers are dense while picture numbers keep the slot, so a lone third character is
// Subject 1 shown in Picture 3.
TEST(CompileH3Reference, ThirdCharacterAloneKeepsItsSlot) {
    const Json clip = Json::parse(R"({"characters": ["周叔"]})");
    const H3Reference r = compile_h3_reference(clip, REF_PORTRAITS, {.assets = REF_LIBRARY});
    EXPECT_EQ(r.images, (Slots{{2, "p/c03.png"}}));
    EXPECT_EQ(section(r.prompt, "subject_definitions"),
              Lines{"<Subject 1> is the character 周叔, shown in <Picture 3>."});
}

TEST(CompileH3Reference, TenSubjectsKeepNineLowestPictures) {
    Json portraits = Json::object(), voices = Json::object();
    Json clip = {{"characters", Json::array()}, {"dialogue", Json::array()}};
    // Counting down puts k9 first in the clip, so a compiler that took the first nine listed would
    // keep k9 and lose k0. The expected result keeps k0 to k8.
    for (int k = 9; k >= 0; --k) {
        const std::string id = "k" + std::to_string(k);
        portraits[id] = id + ".png";
        voices[id] = id + ".wav";
        clip["characters"].push_back(id);
        clip["dialogue"].push_back({{"speaker", id}, {"line", "好"}});
    }
    const H3Reference r = compile_h3_reference(clip, portraits, {.voice_by_id = voices});
    // Nine pictures and three voices are the most that the slot lists carry, chosen by lowest
    // slot. The limits apply to these lists and not to the text, which still describes all ten
    // subjects.
    ASSERT_EQ(r.images.size(), 9u);
    EXPECT_EQ(r.images.front(), (ReferenceSlot{0, "k0.png"}));
    EXPECT_EQ(r.images.back(), (ReferenceSlot{8, "k8.png"}));
    EXPECT_EQ(r.audio, (Slots{{0, "k0.wav"}, {1, "k1.wav"}, {2, "k2.wav"}}));
    EXPECT_EQ(section(r.prompt, "subject_definitions").size(), 10u);
    // Ten identity lines, ten voice lines and the one background rule make 21.
    EXPECT_EQ(section(r.prompt, "retention_analysis").size(), 10u + 10u + 1u);
    EXPECT_EQ(section(r.prompt, "subject_definitions").back(),
              "<Subject 10> is the character k9, shown in <Picture 10>. <Audio 10> is the voice-timbre reference for "
              "<Subject 10>'s spoken lines.");
}

TEST(CompileH3Reference, VoicesNeedAPortraitAndDescriptionsFillTheRest) {
    const Json clip = Json::parse(R"({"characters": ["c01", "c03"], "dialogue": [
        {"speaker": "c02", "line": "你好"}, {"speaker": "c03", "line": "嗯"}, {"speaker": "c01", "line": "走"}],
        "shots": [{"duration_seconds": 1}]})");
    // Without c02 in this map, c03 moves up to picture slot 1 and becomes Picture 2. Voice slots
    // come from the voice map alone, so c03 keeps audio slot 1.
    const Json portraits = {{"c01", "a.png"}, {"c03", "c.png"}};
    const Json descriptions = {{"c01", "清亮的女声，常说“走”"}, {"c03", "不会用到"}};
    const H3Reference r = compile_h3_reference(
        clip, portraits, {.voice_by_id = REF_VOICES, .assets = REF_LIBRARY, .voice_descriptions = descriptions});
    EXPECT_EQ(r.audio, (Slots{{1, "v/c03.wav"}}));  // c02 speaks with a sample but has no portrait
    // c01 has no sample and falls back on its description, with the quoted word replaced by 无可读文字.
    // c03 has a sample, so its description is not used.
    EXPECT_EQ(section(r.prompt, "subject_definitions"),
              (Lines{"<Subject 1> is the character 林夏, shown in <Picture 1>. Voice of <Subject 1>: 清亮的女声，常说无可读文字 "
                     "(use this exact voice description for all its lines).",
                     "<Subject 2> is the character 周叔, shown in <Picture 2>. <Audio 2> is the voice-timbre reference "
                     "for <Subject 2>'s spoken lines."}));
    const std::string t = timeline(r.prompt);
    // A speaker without a portrait has no subject tag and appears under its id. It still takes S1,
    // because it speaks first.
    EXPECT_NE(t.find("only c02 (S1) speaks,"), std::string::npos) << t;
    EXPECT_NE(t.find("only <Subject 2> (S2) speaks, using the voice identity from <Audio 2>,"), std::string::npos);
    EXPECT_NE(t.find("only <Subject 1> (S3) speaks, with synchronized"), std::string::npos);
}

TEST(CompileH3Reference, ExplicitSlotsReplaceStableOnes) {
    const Json clip = Json::parse(R"({"characters": ["c01", "c02"], "dialogue": [{"speaker": "c02", "line": "好"}]})");
    const H3Reference r = compile_h3_reference(
        clip, REF_PORTRAITS,
        {.voice_by_id = REF_VOICES, .image_slots = {{"c01", 5}, {"c02", 1}}, .voice_slots = {{"c02", 4}}, .assets = REF_LIBRARY});
    // The slot list is sorted by slot, and so are the subjects: c02 in slot 1 comes before c01 in
    // slot 5 and becomes Subject 1. Audio slot 4 reads as <Audio 5>.
    EXPECT_EQ(r.images, (Slots{{1, "p/c02.png"}, {5, "p/c01.png"}}));
    EXPECT_EQ(r.audio, (Slots{{4, "v/c02.wav"}}));
    EXPECT_EQ(section(r.prompt, "subject_definitions").front().rfind(
                  "<Subject 1> is the character 陈默, shown in <Picture 2>. <Audio 5>", 0),
              0u);
}

TEST(CompileH3Reference, ExplicitPictureSlotsMustCoverEverySubject) {
    const Json clip = Json::parse(R"({"characters": ["c01", "c02"], "dialogue": [{"speaker": "c02", "line": "好"}]})");
    // An empty picture map counts as given, so it fails on the first subject instead of falling
    // back to stable slots. A negative voice slot is rejected even when no samples are passed, and
    // the string "0" is not accepted as the number 0.
    const std::pair<H3ReferenceOptions, std::string> cases[] = {
        {{.image_slots = {{"c01", 0}}, .assets = REF_LIBRARY}, "显式传入的图片槽位表 image_slots 缺少角色 c02 的槽位"},
        {{.image_slots = Json::object()}, "显式传入的图片槽位表 image_slots 缺少角色 c01 的槽位"},
        {{.voice_slots = {{"c02", -1}}}, "音频槽位表 voice_slots 中角色 c02 的槽位“-1”不是非负整数"},
        {{.image_slots = {{"c01", "0"}, {"c02", 1}}}, "图片槽位表 image_slots 中角色 c01 的槽位“0”不是非负整数"},
    };
    for (const auto& [options, message] : cases) {
        try {
            compile_h3_reference(clip, REF_PORTRAITS, options);
            // Reached only if the call did not throw; the expected message then tells which case
            // it was.
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

// An explicit voice-slot map, even an empty one, is used as given: a speaker it
// leaves out is no voice and keeps its written voice description.
TEST(CompileH3Reference, ExplicitVoiceSlotsDecideWhoIsAVoice) {
    const Json clip = Json::parse(R"({"characters": ["c01", "c02"], "dialogue": [
        {"speaker": "c01", "line": "快走"}, {"speaker": "c02", "line": "好"}], "shots": [{"duration_seconds": 2}]})");
    const Json voices = {{"c01", "v/c01.wav"}, {"c02", "v/c02.wav"}};
    const Json descriptions = {{"c01", "低沉沙哑的女声"}, {"c02", "温和的男声"}};
    const std::string described1 = "<Subject 1> is the character 林夏, shown in <Picture 1>. Voice of <Subject 1>: "
                                   "低沉沙哑的女声 (use this exact voice description for all its lines).";
    const std::string described2 = "<Subject 2> is the character 陈默, shown in <Picture 2>. Voice of <Subject 2>: "
                                   "温和的男声 (use this exact voice description for all its lines).";
    // All three numbers are the 1-based ones from the tags, so audio slot 4 is passed as 5.
    auto voiced = [](int subject, int picture, int audio, const std::string& name) {
        const std::string s = "<Subject " + std::to_string(subject) + ">";
        return s + " is the character " + name + ", shown in <Picture " + std::to_string(picture) + ">. <Audio " +
               std::to_string(audio) + "> is the voice-timbre reference for " + s + "'s spoken lines.";
    };
    struct Case {
        const char* name;
        // A null value stands for an absent map and selects stable slots, while an empty object is
        // a map that gives nobody a voice.
        Json voice_slots;
        Slots audio;
        Lines defs;
    };
    // In the second case c01 has a sample but no slot, so it is described in words. In the third,
    // c03 has a slot but no sample here, which makes no voice, and the two speakers without a slot
    // stay described.
    const Case cases[] = {
        {"empty map: no voices", Json::object(), {}, {described1, described2}},
        {"only c02 slotted", {{"c02", 4}}, {{4, "v/c02.wav"}}, {described1, voiced(2, 2, 5, "陈默")}},
        {"a slot for an id without sample", {{"c03", 0}}, {}, {described1, described2}},
        {"absent: stable slots", Json(), {{0, "v/c01.wav"}, {1, "v/c02.wav"}},
         {voiced(1, 1, 1, "林夏"), voiced(2, 2, 2, "陈默")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const H3Reference r = compile_h3_reference(
            clip, REF_PORTRAITS,
            {.voice_by_id = voices, .voice_slots = c.voice_slots, .assets = REF_LIBRARY, .voice_descriptions = descriptions});
        EXPECT_EQ(r.audio, c.audio);
        EXPECT_EQ(section(r.prompt, "subject_definitions"), c.defs);
        // Two identity lines and the background rule are fixed; each voice in use adds one line.
        EXPECT_EQ(section(r.prompt, "retention_analysis").size(), 2u + c.audio.size() + 1u);
        if (c.audio.empty()) {
            EXPECT_EQ(r.prompt.find("<Audio"), std::string::npos);
        }
    }
}

TEST(CompileH3Reference, DescriptionsAreCleanedAndCut) {
    std::string long_text;
    for (int k = 0; k < 50; ++k) long_text += "黑发白衣";  // 200 characters
    // The right side is built before the append, so the text is 200 characters, the noisy middle,
    // and the same 200 again.
    long_text += "，说“快走”<Picture 9>" + long_text;
    const Json clip = Json::parse(R"({"characters": ["c01"]})");
    const H3Reference r = compile_h3_reference(clip, REF_PORTRAITS, {.character_prompts = {{"c01", long_text}}});
    std::string expected;
    for (int k = 0; k < 50; ++k) expected += "黑发白衣";
    // The quoted words become five characters and the Picture tag disappears, so the middle
    // shrinks to 7 characters.
    expected += "，说无可读文字";
    for (int k = 0; k < 8; ++k) expected += "黑发白衣";
    // Cleaning comes before the cut. Cutting first would count the 17 raw characters of the
    // middle, leave room for only 23 more, and end up shorter than 240 after cleaning. The limit
    // counts characters and not bytes, since each of these takes three bytes in UTF-8.
    expected += "黑";  // 200 + 7 + 33 = 240 characters
    EXPECT_EQ(section(r.prompt, "subject_definitions").front(),
              "<Subject 1> is the character c01, " + expected + ", shown in <Picture 1>.");
    EXPECT_EQ(section(r.prompt, "retention_analysis").front(), keeps("<Subject 1>", "<Picture 1>", expected));
}

TEST(CompileH3Reference, EqualStartsKeepStoryboardOrder) {
    // The text "1.0" and the number 1 are equal starts, so 乙 stays ahead of 甲 as written. The
    // blank line of 丙 and the entry that is not an object are both skipped.
    const Json clip = Json::parse(R"({"shots": [{"duration_seconds": 5}], "dialogue": [
        {"speaker": "乙", "line": "二", "start_second": "1.0"}, {"speaker": "甲", "line": "一", "start_second": 1},
        {"speaker": "丙", "line": "  ", "start_second": 0}, {"speaker": "丁", "line": "零", "start_second": 0.5},
        "坏"]})");
    const std::string t = timeline(compile_h3_reference(clip, Json::object()).prompt);
    // S numbers are given after sorting and after blank lines are dropped: 丁 starts at 0.5, is
    // listed fourth, and still becomes S1.
    const auto d = t.find("only 丁 (S1)"), b = t.find("only 乙 (S2)"), a = t.find("only 甲 (S3)");
    ASSERT_NE(d, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(d, b);
    EXPECT_LT(b, a);
    EXPECT_EQ(t.find("丙"), std::string::npos);
}

TEST(CompileH3Reference, EmptyLibraryUsesCleanedMentions) {
    const Json clip = Json::parse(R"({"characters": [" @林夏 "], "dialogue": [{"speaker": "@林夏", "line": "好"}],
        "shots": [{"action": "林夏点头"}]})");
    // With no library, the mention stripped of spaces and "@" serves as the id, so it can find the
    // portrait filed under 林夏. The same name is then replaced by the tag in the action.
    const H3Reference r = compile_h3_reference(clip, Json{{"林夏", "l.png"}});
    EXPECT_EQ(section(r.prompt, "subject_definitions").front(), "<Subject 1> is the character 林夏, shown in <Picture 1>.");
    EXPECT_NE(timeline(r.prompt).find("medium shot, <Subject 1>点头."), std::string::npos);
}

// ---- shot timeline and sections -----------------------------------------

const std::string SILENT = "All characters remain silent throughout this clip. Use only nonverbal action and ambience.";

TEST(CompileH3Reference, SpeechRuleAndNoShots) {
    const H3Reference silent = compile_h3_reference(Json::object(), Json::object());
    const Lines detailed = section(silent.prompt, "detailed_description");
    // The three lines are the camera plan, the shot timeline and the general rules. The timeline
    // helper relies on this order when it takes index 1.
    ASSERT_EQ(detailed.size(), 3u);
    EXPECT_EQ(detailed[0].rfind("Camera plan for this clip", 0), 0u);
    EXPECT_EQ(detailed[1], "A single continuous realistic live-action shot matching the described action.");
    EXPECT_EQ(detailed[2],
              "Keep each character's face, hair, wardrobe and screen direction consistent with its reference across "
              "all shots. " +
                  SILENT +
                  " Leave other time for reactions, movement and ambience. Render one short simplified-Chinese subtitle "
                  "line in the bottom safe area only while its matching scripted line is spoken; copy the spoken words "
                  "exactly and remove it when speech ends. Do not add karaoke text, titles, labels, watermarks or "
                  "explanatory text.");
    EXPECT_EQ(section(silent.prompt, "overall_soundscape"),
              Lines{"Natural room tone and sounds caused by the visible actions; no voiceover or extra speech."});

    // A line outside every shot still counts for the speech rule.
    const Json talking = Json::parse(R"({"dialogue": [{"speaker": "甲", "line": "好"}]})");
    const std::string rules = section(compile_h3_reference(talking, Json::object()).prompt, "detailed_description")[2];
    EXPECT_EQ(rules.find(SILENT), std::string::npos);
    EXPECT_NE(rules.find("Any remaining seconds stay silent while the visible listener reacts. Chinese words inside "
                         "performance directions are stress/pause labels only; never speak them and never show them "
                         "as subtitles. Leave other time"),
              std::string::npos);
    // With no shots there is no window to hold the line, so the timeline keeps its fallback
    // sentence while the rules above still treat the clip as one with speech.
    EXPECT_EQ(timeline(compile_h3_reference(talking, Json::object()).prompt),
              "A single continuous realistic live-action shot matching the described action.");
}

TEST(CompileH3Reference, ShotWindowsAndClockTimes) {
    // The shots start at 0, 4.5, 10.5 and 61.5, and the clip ends at 62.5. A window includes its
    // start and excludes its end: 4.49 belongs to shot 1, and 4.5 already to shot 2. A duration
    // may also be a number written as text.
    const Json clip = Json::parse(R"({"shots": [{"duration_seconds": 4.5}, {"duration_seconds": "6.0"},
        {"duration_seconds": 51}, {"duration_seconds": 1}], "dialogue": [
        {"speaker": "甲", "line": "一", "start_second": 4.49, "end_second": 4.5},
        {"speaker": "甲", "line": "二", "start_second": 4.5, "end_second": 2.125},
        {"speaker": "甲", "line": "三", "start_second": 10.5, "end_second": 0.375},
        {"speaker": "甲", "line": "四", "start_second": 61.5, "end_second": "62"},
        {"speaker": "甲", "line": "五", "start_second": 62.5}]})");
    const std::string t = timeline(compile_h3_reference(clip, Json::object()).prompt);
    const auto shot2 = t.find("[Shot 2] At 00:04.500, the camera cuts to medium shot.");
    const auto shot3 = t.find("[Shot 3] At 00:10.500, the camera cuts to medium shot.");
    // 4.5 + 6 + 51 gives 61.5 seconds, which carries over into the minute field as 01:01.500.
    const auto shot4 = t.find("[Shot 4] At 01:01.500, the camera cuts to medium shot.");
    ASSERT_NE(shot2, std::string::npos) << t;
    ASSERT_NE(shot3, std::string::npos);
    ASSERT_NE(shot4, std::string::npos);
    EXPECT_LT(t.find("From 4.49s to 4.50s"), shot2);
    // 2.125 and 0.375 lie exactly halfway between two hundredths, and both go to the even digit:
    // 2.12 and 0.38. An end that comes before its start is printed as given.
    EXPECT_GT(t.find("From 4.50s to 2.12s"), shot2);
    EXPECT_GT(t.find("From 10.50s to 0.38s"), shot3);
    EXPECT_GT(t.find("From 61.50s to 62.00s"), shot4);
    EXPECT_EQ(t.find("五"), std::string::npos);  // starts at the end of the last shot
}

TEST(CompileH3Reference, NaturalDurationOfALineWithoutEnd) {
    const Json clip = Json::parse(R"({"shots": [{"duration_seconds": 10}], "dialogue": [
        {"speaker": "甲", "line": "你到底想怎么样？", "start_second": 1.25},
        {"speaker": "甲", "line": "嗯", "start_second": 6, "end_second": null}]})");
    const std::string t = timeline(compile_h3_reference(clip, Json::object()).prompt);
    // The expected end is taken from the dialogue timing code, so this check follows any change of
    // speaking pace there. The line below pins one value instead: 嗯 gets 0.8 seconds, and a null
    // end counts as absent.
    const double natural = 1.25 + dialogue::line_seconds(Json("你到底想怎么样？"));
    EXPECT_NE(t.find("From 1.25s to " + fixed(natural, 2) + "s,"), std::string::npos) << t;
    EXPECT_NE(t.find("From 6.00s to 6.80s,"), std::string::npos) << t;
}

TEST(CompileH3Reference, OutputFormatAndStyle) {
    struct Case {
        std::string aspect, resolution, style;
        std::string format;
    };
    // The aspect must match exactly, so " 16:9" with a leading space falls back to vertical. The
    // resolution is more lenient: it is trimmed and lowercased, and an empty one becomes 720p.
    const Case cases[] = {
        {"16:9", "1080P", "", "Output format: horizontal 16:9, 1080p target quality. "},
        {" 16:9", " 480p ", "", "Output format: vertical 9:16, 480p target quality. "},
        {"", "", "", "Output format: vertical 9:16, 720p target quality. "},
    };
    // One empty shot is needed, because without it the timeline would be the fallback sentence
    // with no orientation or style in it.
    const Json clip = Json::parse(R"({"shots": [{}]})");
    for (const Case& c : cases) {
        const std::string prompt =
            compile_h3_reference(clip, Json::object(), {.aspect_ratio = c.aspect, .resolution = c.resolution}).prompt;
        const std::string orientation = c.aspect == "16:9" ? "horizontal 16:9" : "vertical 9:16";
        EXPECT_EQ(section(prompt, "summary"),
                  Lines{"[reference generation] " + c.format + "Generate a clean " + orientation +
                        " live-action drama clip from the ordered shots and attached identity and location references. "
                        "Dialogue is audible only through synchronized voices and lips. Burn synchronized "
                        "simplified-Chinese subtitles for scripted dialogue."});
        EXPECT_EQ(timeline(prompt).rfind("The video is a realistic " + orientation + " live-action drama. [Shot 1] ", 0),
                  0u);
        // With no style chosen there is nothing to lock, so the whole style sentence is left out
        // of the rules.
        EXPECT_EQ(prompt.find("Maintain the locked visual style"), std::string::npos);
    }
    const std::string noir = "photorealistic live-action film noir, hard chiaroscuro lighting, deep shadows, high contrast";
    // The style comes from the clip itself here, with no style option passed. Its wording must
    // then show up in the summary, the opening of the timeline and the rules alike.
    const Json styled = Json::parse(R"({"visual_style": "黑色电影", "shots": [{}]})");
    const std::string prompt = compile_h3_reference(styled, Json::object()).prompt;
    EXPECT_EQ(timeline(prompt).rfind("The video is a " + noir + " vertical 9:16 drama. [Shot 1] ", 0), 0u);
    EXPECT_NE(section(prompt, "summary")[0].find("Generate a clean vertical 9:16 " + noir + " clip from"),
              std::string::npos);
    EXPECT_NE(prompt.find("Maintain the locked visual style (" + noir + ") in every shot; no mixed media and no style "
                          "drift. All characters remain silent"),
              std::string::npos);
}

TEST(CompileH3Reference, NameSubstitution) {
    // The sorted slots are c01, c04, x1 and x12, which makes x1 Subject 3. x12 has a portrait but
    // does not appear among the characters, so it is no subject and its text must stay as it is.
    const Json portraits = {{"c01", "a"}, {"c04", "d"}, {"x1", "e"}, {"x12", "f"}};
    const Json clip = Json::parse(R"({"characters": ["c01", "c04", "x1"], "shots": [
        {"action": "林夏至看着林夏", "composition": "x1与x12并排，c01在后"},
        {"description_en": "x1 waves at 林夏至 near box1x1"}]})");
    const std::string t = timeline(compile_h3_reference(clip, portraits, {.assets = REF_LIBRARY}).prompt);
    // 林夏至 becomes Subject 2 as a whole, not Subject 1 followed by 至. The x1 inside x12 is left
    // alone, while x1 directly before a Chinese character is replaced. Ids are replaced just like
    // names.
    EXPECT_NE(t.find("medium shot, <Subject 3>与x12并排，<Subject 1>在后, <Subject 2>看着<Subject 1>."), std::string::npos)
        << t;
    // Latin letters or digits next to an id block the match, so box1x1 survives while the
    // free-standing x1 is replaced.
    EXPECT_NE(t.find("the camera cuts to <Subject 3> waves at <Subject 2> near box1x1."), std::string::npos) << t;
}

TEST(CompileH3Reference, DescriptionSuppressesStateSentences) {
    // Both shots carry the same prop state, but only the first has an English description. That
    // description stands in for the opening state, the entry transition and the prop sentence of
    // its shot, so the umbrella is mentioned in shot 2 alone.
    const Json clip = Json::parse(R"({"continuity_in": "门半开", "continuity_out": "灯灭了",
        "transition_in": {"type": "match", "bridge": "接着上一镜推门"}, "spatial_anchor": "狭长客厅，门在左侧",
        "shots": [
          {"description_en": "She opens the door, the camera follows her.", "movement": "静止",
           "prop_states": [{"prop": "伞", "start": {"holder": null, "location": "门口"}, "end": {"holder": null, "location": "门口"}}],
           "duration_seconds": 2},
          {"framing": "近景", "transition": "硬切", "duration_seconds": 2,
           "prop_states": [{"prop": "伞", "start": {"holder": null, "location": "门口"}, "end": {"holder": null, "location": "门口"}}]}],
        "dialogue": [{"speaker": "甲", "line": "好", "start_second": 1, "end_second": 1.5}]})");
    const std::string anchor_rule =
        ". Keep the same entry or main path, boundaries and landmarks, light direction, actor blocking and prop "
        "coordinates in every angle; do not add doors, windows, walls or indoor furniture absent from the reference, and "
        "do not redesign, replace, rearrange or morph the background. Changing the camera angle never means changing the "
        "location.";
    const std::string line =
        " From 1.00s to 1.50s, only 甲 (S1) speaks, with synchronized lip movement and natural Mandarin pacing: "
        "<d>[Chinese] 好</d>. All other characters listen silently.";
    // The camera clause is cut from the description, because movement has its own line. Shot 2 has
    // no movement and gets a default static text. A prop whose start and end agree is given in one
    // sentence, with a null holder as 无人持有. The final state follows the last shot only.
    EXPECT_EQ(timeline(compile_h3_reference(clip, Json::object()).prompt),
              "The video is a realistic vertical 9:16 live-action drama. [Shot 1] She opens the door. Locked spatial "
              "topology for the entire clip: 狭长客厅，门在左侧" +
                  anchor_rule +
                  " Camera movement: Static Shot; locked camera position and lens, no movement." + line +
                  " [Shot 2] At 00:02.000, the camera cuts to 近景. Same locked spatial topology, unchanged in this "
                  "angle: 狭长客厅，门在左侧" +
                  anchor_rule +
                  " Camera movement: Static Shot; no handheld shake or unplanned reframing. Visual cue for this cut: "
                  "硬切. Physical prop continuity: 伞全镜维持同一件、同一位置：无人持有，位置在门口. Final visual state: "
                  "灯灭了.");

    Json chinese_first = clip;
    // Removing the description brings the three sentences back, in a fixed order: movement,
    // opening state, entry transition, props, and then the spoken line.
    chinese_first["shots"][0].erase("description_en");
    const std::string t = timeline(compile_h3_reference(chinese_first, Json::object()).prompt);
    EXPECT_NE(t.find("no movement. Opening visual state: 门半开. Entry transition (match): 接着上一镜推门. Physical prop "
                     "continuity: 伞全镜维持同一件、同一位置：无人持有，位置在门口." +
                     line),
              std::string::npos)
        << t;
}

TEST(CompileH3Reference, HomophoneWarningAndTagsInWords) {
    // Tags are stripped from both speaker and words. This matters most for </d>, which would
    // otherwise close the spoken part early.
    const Json clip = Json::parse(R"({"shots": [{"duration_seconds": 9}], "dialogue": [
        {"speaker": "@<b>甲", "line": "定金在<i>这</d>", "start_second": 0, "end_second": 1, "delivery": "耳语"},
        {"speaker": "", "line": "合同", "start_second": 2, "end_second": 3}]})");
    const std::string t = timeline(compile_h3_reference(clip, Json::object()).prompt);
    EXPECT_NE(t.find("only 甲 (S1) speaks, barely audible, intimate, pronounce every word exactly as written; 定金→订金 "
                     "are not interchangeable, with synchronized lip movement and natural Mandarin pacing: "
                     "<d>[Chinese] 定金在这</d>."),
              std::string::npos)
        << t;
    // An empty speaker gets neither a name nor an S number, which leaves two spaces after "only".
    // The homophone warning still applies to its words.
    EXPECT_NE(t.find("From 2.00s to 3.00s, only  speaks, pronounce every word exactly as written; 合同→合洞 are not "
                     "interchangeable, with"),
              std::string::npos)
        << t;
}

TEST(CompileH3Reference, UnreadableNumbersFailTheCall) {
    struct Case {
        const char* clip;
        const char* message;
    };
    // Numbers in dialogue are checked even when the clip has no shots to place them in. The two
    // huge durations are valid one by one; it is their running total that is refused, and the
    // message shows it as it stands after the first shot, 1e+300.
    const Case cases[] = {
        {R"({"shots": [{"duration_seconds": "四秒"}]})", "视频提示词的字段 duration_seconds 的值“四秒”不是数字"},
        {R"({"shots": [{"duration_seconds": "nan"}]})", "视频提示词的字段 duration_seconds 的值“nan”不是有限的数字"},
        {R"({"shots": [{"duration_seconds": -1}]})", "视频提示词的字段 duration_seconds 的值“-1”不能为负数"},
        {R"({"shots": [{"duration_seconds": [1]}]})", "视频提示词的字段 duration_seconds 的值“[1]”不是数字"},
        {R"({"dialogue": [{"line": "好", "start_second": "inf"}]})",
         "视频提示词的字段 start_second 的值“inf”不是有限的数字"},
        {R"({"dialogue": [{"line": "好", "start_second": "x"}]})", "视频提示词的字段 start_second 的值“x”不是数字"},
        {R"({"shots": [{"duration_seconds": 1e300}, {"duration_seconds": 1e300}, {}]})",
         "视频提示词的镜头时长之和超出范围：1e+300"},
        {R"({"shots": [{"duration_seconds": 3}], "dialogue": [{"line": "好", "end_second": NaN}]})",
         "视频提示词的字段 end_second 的值“nan”不是有限的数字"},
    };
    for (const Case& c : cases) {
        try {
            // The text goes through json::parse and not Json::parse as in the other tests, since
            // one case contains a bare NaN, which standard JSON does not have.
            compile_h3_reference(json::parse(c.clip), Json::object());
            ADD_FAILURE() << c.clip;
        } catch (const H3ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace vantoro::h3_reference
