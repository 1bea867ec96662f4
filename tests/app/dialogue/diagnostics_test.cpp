/*
 * Builds small scripts in memory and checks the exact issue texts that the script diagnostics
 * return for choppy lines, emotion labels without matching syntax, and prop actions repeated
 * across scenes. The helpers ln, act, scene and script nest into the expected shape, and the
 * *_issue helpers rebuild each message from its scene and line numbers. Whole lists are compared,
 * so order, numbering and the absence of extra issues are all checked. Scene and line numbers
 * start at 1.
 */
#include "app/dialogue/script_diagnostics.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

// A null delivery leaves the key out, while "" stores an empty cue, so both forms can be tested.
Json ln(const char* speaker, const char* text, const char* delivery = nullptr) {
    Json l = {{"speaker", speaker}, {"line", text}};
    if (delivery) l["delivery"] = delivery;
    return l;
}

Json scene(Json dialogue) { return Json{{"dialogue", std::move(dialogue)}}; }
Json script(Json scenes) { return Json{{"scenes", std::move(scenes)}}; }

std::string run_issue(int s, int l) {
    return "场景" + std::to_string(s) + "台词" + std::to_string(l) + "与上一句都不足5字，像蹦字报点；请合并成一句带逗号的自然口语";
}
std::string stops_issue(int s, int l, int n) {
    return "场景" + std::to_string(s) + "台词" + std::to_string(l) + "有" + std::to_string(n) +
           "个句末标点，被切碎了；一句只收一个句号，中间用逗号连着说";
}
std::string scrap_issue(int s, int l, int n) {
    return "场景" + std::to_string(s) + "台词" + std::to_string(l) + "写了强情绪却砍成" + std::to_string(n) +
           "字词组；情绪靠重复、反问、改口往上推，不要砍字数";
}

TEST(StaccatoIssues, RunsOfShortLines) {
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "你。"), ln("乙", "骗。"), ln("甲", "我。")})})),
              (IssueList{run_issue(1, 2), run_issue(1, 3)}));
    // Five characters are short; six break the run; an empty line is short.
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "我们明天走"), ln("乙", "我们今天走"), ln("甲", "我们后天再走"),
                                             ln("乙", "好的"), ln("甲", "")})})),
              (IssueList{run_issue(1, 2), run_issue(1, 5)}));
    // Runs do not cross scenes, but do cross a skipped entry.
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "好。")}), "skip", scene({ln("乙", "走。"), 7, ln("甲", "嗯。")})})),
              (IssueList{run_issue(3, 3)}));
}

TEST(StaccatoIssues, SentenceStopsAndLoudScraps) {
    // The seven-character first line keeps the run rule quiet, so only the stop count is reported.
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "我说的是真的啊"), ln("甲", "你。骗。我。")})})),
              (IssueList{stops_issue(1, 2, 3)}));
    // Both rules can report the same line, the run issue first. 你。骗。我。 counts as short because its
    // stops are left out: three characters, where six with the stops would have broken the run.
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "你。"), ln("甲", "你。骗。我。")})})),
              (IssueList{run_issue(1, 2), stops_issue(1, 2, 3)}));
    // Each mark of a cluster counts, so ？！！ makes three. The ellipsis in the next check does not
    // count, which leaves that line with one stop.
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "好？！！")})})), (IssueList{stops_issue(1, 1, 3)}));
    EXPECT_EQ(staccato_issues(script({scene({ln("甲", "好好好好好好好……。")})})), IssueList{});

    // A loud cue flags a line of up to ten characters that has no closing mark. Adding ！ to the
    // six-character line spares it, and 你凭什么这样对我说话 passes at ten characters because of the
    // question wording 凭什么, while the plain ten-character line is reported.
    struct Case {
        const char* text;
        const char* cue;
        IssueList want;
    };
    const Case cases[] = {
        {"你给我滚出去", "怒档，逼问", {scrap_issue(1, 1, 6)}},
        {"你给我滚出去！", "怒档，逼问", {}},
        {"你凭什么这样对我说话", "大声", {}},
        {"你这样对我说话真过分", "大声", {scrap_issue(1, 1, 10)}},
        {"你这样对我说话真的过分", "大声", {}},  // 11 characters
        {"你给我滚出去", "", {}},
        {"你给我滚出去", nullptr, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(staccato_issues(script({scene({ln("甲", c.text, c.cue)})})), c.want) << c.text;
}

TEST(StaccatoIssues, FieldsAndShapes) {
    // An empty `line` falls back to `text`, so the three stops are found there.
    Json older = {{"speaker", "甲"}, {"line", ""}, {"text", "你。骗。我。"}};
    EXPECT_EQ(staccato_issues(script({scene({older})})), (IssueList{stops_issue(1, 1, 3)}));
    for (const Json& s : {Json::array(), Json(nullptr), Json("文本"), Json::object(), script("文本")})
        EXPECT_EQ(staccato_issues(s), IssueList{});
    // Scenes given as text count as no scenes, but a number raises.
    EXPECT_THROW(staccato_issues(script(1)), DialogueValueError);
}

std::string emotion_issue(int s, int l, const std::string& label) {
    return "场景" + std::to_string(s) + "台词" + std::to_string(l) + "标了“" + label +
           "”，句子里却没有反问、重复、改口或连说；把这句改成带句法起伏的话，别只贴情绪标签";
}

// A label written in the cue is quoted back, and 三级直说 takes precedence over 怒档 in the same cue.
// Without such a label the intensity supplies one: 提高嗓门 is level 3 and gives 强度3档. 狂档 is flagged
// by name although its intensity is only 1.
TEST(SyntaxEmotionIssues, LabelTiers) {
    struct Case {
        const char* cue;
        std::string label;  // empty: not flagged
    };
    const Case cases[] = {
        {"怒档", "怒档"},         {"怒档，三级直说", "三级直说"}, {"提高嗓门", "强度3档"},
        {"逼问", "强度2档"},      {"平静", ""},                   {"狂档", "狂档"},
        {"四爆", "四爆"},         {"爆档", "爆档"},               {"三直说", "三直说"},
    };
    for (const auto& c : cases) {
        IssueList want;
        if (!c.label.empty()) want.push_back(emotion_issue(1, 1, c.label));
        EXPECT_EQ(syntax_emotion_issues(script({scene({ln("张三", "你骗我", c.cue)})})), want) << c.cue;
    }
}

TEST(SyntaxEmotionIssues, AudibleSyntaxAndRuns) {
    for (const char* text : {"你骗我？", "不，我不信", "到底是谁", "你说啊，你说啊", "我——我没骗你"})
        EXPECT_EQ(syntax_emotion_issues(script({scene({ln("张三", text, "怒档")})})), IssueList{}) << text;

    // Intensity labels are reported once per run of one speaker, and the name is compared without
    // its outer spaces. Written labels such as 狂档 are reported on each line instead.
    EXPECT_EQ(syntax_emotion_issues(script({scene({ln("张三", "你骗我", "逼问"), ln(" 张三 ", "你一直在骗我", "逼问")})})),
              (IssueList{emotion_issue(1, 1, "强度2档")}));
    EXPECT_EQ(syntax_emotion_issues(script({scene({ln("张三", "你骗我", "狂档"), ln("张三", "你一直在骗我", "狂档")})})),
              (IssueList{emotion_issue(1, 1, "狂档"), emotion_issue(1, 2, "狂档")}));
    // Two missing speakers count as the same speaker, so these lines form one run.
    Json no_speaker = {{"line", "你骗我"}, {"delivery", "逼问"}};
    EXPECT_EQ(syntax_emotion_issues(script({scene({no_speaker, no_speaker})})),
              (IssueList{emotion_issue(1, 1, "强度2档")}));
    // Runs never cross scenes.
    EXPECT_EQ(syntax_emotion_issues(script({scene({ln("张三", "你好")}), scene({ln("张三", "你骗我", "逼问")})})),
              (IssueList{emotion_issue(2, 1, "强度2档")}));
    Json six = Json::array();
    for (int i = 0; i < 6; ++i) six.push_back(ln("张三", "你骗我", "大声"));
    EXPECT_EQ(syntax_emotion_issues(script({scene(six)})), (IssueList{emotion_issue(1, 1, "强度3档")}));
}

// Line numbering differs from the staccato check, where a malformed entry does use up a number. An
// empty line is still judged by its cue.
TEST(SyntaxEmotionIssues, NumberingAndFields) {
    EXPECT_EQ(syntax_emotion_issues(script({scene({ln("张三", "", "四爆")})})), (IssueList{emotion_issue(1, 1, "四爆")}));
    Json older = {{"speaker", "张三"}, {"line", ""}, {"text", "到底是谁"}, {"delivery", "怒档"}};
    EXPECT_EQ(syntax_emotion_issues(script({scene({older})})), IssueList{});
    // A skipped scene uses up its number; a skipped line does not.
    EXPECT_EQ(syntax_emotion_issues(script({"skip", scene({"skip", ln("张三", "你骗我", "怒档")})})),
              (IssueList{emotion_issue(2, 1, "怒档")}));
    for (const Json& s : {Json::array(), Json(nullptr), Json::object()}) EXPECT_EQ(syntax_emotion_issues(s), IssueList{});
}

// Windows overlap, so 哈哈哈 holds 哈哈 twice. 你，你 has too few characters for two windows, and Latin
// letters are ignored.
TEST(HasRepeatedPhrase, TwoCharacterWindowsOverIdeographs) {
    EXPECT_TRUE(has_repeated_phrase("哈哈哈"));
    EXPECT_TRUE(has_repeated_phrase("我说我说"));
    EXPECT_TRUE(has_repeated_phrase("你说，你说"));
    EXPECT_FALSE(has_repeated_phrase("你，你"));
    EXPECT_FALSE(has_repeated_phrase("你骗我，你"));
    EXPECT_FALSE(has_repeated_phrase("abab abab"));
    EXPECT_FALSE(has_repeated_phrase(""));
}

std::string prop_issue(int index, const std::string& shingle) {
    return "场景" + std::to_string(index) + "重复了前场的道具状态动作“" + shingle +
           "”；关键道具的状态变化一集只能发生一次，后文请改写为状态延续";
}

Json act(const char* action) { return Json{{"action", action}}; }

// The eight-character sentence has five windows, and 他把钥匙 is dropped for lack of a verb. Windows
// do not join text across other characters: 拿 and 塞进去 around ABC never form 拿塞进去.
TEST(StateShingles, FourCharacterWindowsWithAVerb) {
    using S = std::set<std::string>;
    EXPECT_EQ(state_shingles("他把钥匙塞进抽屉"), (S{"把钥匙塞", "钥匙塞进", "匙塞进抽", "塞进抽屉"}));
    EXPECT_EQ(state_shingles("塞进"), S{});
    EXPECT_EQ(state_shingles("拿 ABC 塞进去了"), (S{"塞进去了"}));
    EXPECT_EQ(state_shingles("签字"), S{});
    EXPECT_EQ(state_shingles("他签了字据"), (S{"他签了字", "签了字据"}));
    EXPECT_EQ(state_shingles(nullptr), S{});
}

// One issue is given per scene, however many windows or earlier scenes match. All four windows are
// shared here, and 匙塞进抽 is named because 匙 (U+5319) sorts before 塞, 把 and 钥 in the ordered set.
// Scenes without an action keep their number, and a repeat inside one scene is not reported.
TEST(PropStateRepetitionIssues, ComparedWithEveryEarlierScene) {
    EXPECT_EQ(prop_state_repetition_issues(script({act("他把钥匙塞进抽屉"), act("她又把钥匙塞进抽屉，转身离开")})),
              (IssueList{prop_issue(2, "匙塞进抽")}));
    EXPECT_EQ(prop_state_repetition_issues(script({act("他把钥匙塞进抽屉"), "skip", act("她又把钥匙塞进抽屉，转身离开")})),
              (IssueList{prop_issue(3, "匙塞进抽")}));
    EXPECT_EQ(prop_state_repetition_issues(
                  script({act("他把钥匙塞进抽屉"), Json::object(), act("他把钥匙塞进抽屉"), act("他把钥匙塞进抽屉")})),
              (IssueList{prop_issue(3, "匙塞进抽"), prop_issue(4, "匙塞进抽")}));
    EXPECT_EQ(prop_state_repetition_issues(script({act("他打开门又关上门，再打开门")})), IssueList{});
    for (const Json& s : {Json::array(), Json(nullptr), Json("文本"), Json::object()})
        EXPECT_EQ(prop_state_repetition_issues(s), IssueList{});
    EXPECT_THROW(prop_state_repetition_issues(script(true)), DialogueValueError);
}

}  // namespace
}  // namespace vantoro::dialogue
