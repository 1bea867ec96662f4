/*
 * Builds small scripts in memory and compares the issue lists that script_dialogue_issues and
 * name_opening_issues return, so wording, numbering and order are pinned together. In a script's
 * list the speech budget issue leads, then come a scene's line issues followed by its name-opening
 * issues, with repeated prop actions at the end. Scene and line numbers in the messages start at
 * 1. Since whole lists are compared, a test line has to stay clear of the rules it isn't meant to
 * trigger.
 */
#include "app/dialogue/script_check.h"

#include <gtest/gtest.h>

namespace vantoro::dialogue {
namespace {

Json check_line(Json speaker, Json text, Json delivery = nullptr) {
    Json l = {{"speaker", std::move(speaker)}, {"line", std::move(text)}};
    if (!delivery.is_null()) l["delivery"] = std::move(delivery);
    return l;
}

// Takes any JSON value for dialogue and characters, so malformed shapes can be passed too. Null
// characters leaves the key out.
Json check_scene(Json dialogue, Json characters = nullptr) {
    Json s = Json::object();
    if (!characters.is_null()) s["characters"] = std::move(characters);
    s["dialogue"] = std::move(dialogue);
    return s;
}

// A braced argument such as check_script({scene}) becomes a JSON array of scenes, while
// check_script(2) stores the bare number.
Json check_script(Json scenes) { return Json{{"scenes", std::move(scenes)}}; }

// Complete lines of an exact spoken length, free of every other finding.
const char* LINE_20 = "我们今天晚上就去把那份合同的事情说清楚吧";  // 20
const char* LINE_22 = "我们今天晚上就去把那份合同的事情全部说清楚吧";  // 22
const char* LINE_23 = "我们今天晚上就去把那份合同的事情全都部说清楚吧";  // 23
const char* LINE_12 = "你今天晚上必须把话说清楚";  // 12

TEST(ScriptDialogueIssues, LineMessagesInOrder) {
    Json lines = Json::array({
        check_line("林晚", "   "),                             // 1: spaces are no text
        check_line(0, LINE_12),                                  // 2: a speaker of 0 is missing
        check_line("林晚", LINE_23),                             // 3: too long
        check_line("周屿", std::string(LINE_23) + "（转身）"),   // 4: too long, bracketed action
        check_line("林晚", "别急。"),                            // 5: fragment
        check_line("周屿", "根据系统记录，你已经被开除了", "平静地说"),  // 6: officialese, flat cue
        check_line("林晚", LINE_22, "指着他"),                   // 7: action cue
    });
    IssueList issues = script_dialogue_issues(check_script({check_scene(lines)}));
    EXPECT_EQ(issues, (IssueList{
                          "场景1台词1缺少说话人或台词内容",
                          "场景1台词2缺少说话人或台词内容",
                          "场景1台词3共23字，超过22字上限；请按语义拆成两句完整的话或改为动作+反应",
                          "场景1台词4共25字，超过22字上限；请按语义拆成两句完整的话或改为动作+反应",
                          "场景1台词4正文里写了动作“（转身）”；括号动作必须写进 action",
                          "场景1台词5：台词仅2字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句",
                          "场景1台词6：台词是“根据……记录”说明书句式，不像人说的话；请改成带目的的交锋",
                          "场景1台词6：表演提示只有“平静/平淡”，没有可听见的策略；写明重音落在哪个词、哪里停顿、气息和句尾是在逼问还是让步",
                          "场景1台词7：表演提示里写了动作“指着”；delivery 只能写音量/语速/情绪/停顿，动作必须写进 action",
                      }));
    // The limit in the message is max_chars + 2: 18 accepts 20 characters, and -5 gives the -3
    // below, with no clamp at zero.
    ScriptDialogueOptions narrow;
    narrow.max_chars = 18;
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene({check_line("林晚", LINE_22)})}), narrow),
              IssueList{"场景1台词1共22字，超过20字上限；请按语义拆成两句完整的话或改为动作+反应"});
    narrow.max_chars = -5;  // a negative target accepts no line at all
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene({check_line("林晚", LINE_12)})}), narrow),
              IssueList{"场景1台词1共12字，超过-3字上限；请按语义拆成两句完整的话或改为动作+反应"});
    // At 13 characters this is neither too short nor too long, so the missing predicate is the one
    // finding.
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene({check_line("林晚", "明天上午十点南京西站再见面")})})),
              IssueList{"场景1台词1：台词缺少谓语/语气标记，读起来像词语堆叠而非完整句子"});
}

TEST(ScriptDialogueIssues, TextFieldAndSkippedEntries) {
    Json older = {{"speaker", "林晚"}, {"text", "别急。"}};
    Json spaces_beside_text = {{"speaker", "林晚"}, {"line", "  "}, {"text", LINE_12}};
    EXPECT_EQ(script_dialogue_issues(check_script({"skip", check_scene({"skip", older, spaces_beside_text})})),
              (IssueList{"场景2台词2：台词仅2字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句",
                         "场景2台词3缺少说话人或台词内容"}));
    for (const Json& s : {Json::array(), Json(nullptr), Json::object()}) EXPECT_EQ(script_dialogue_issues(s), IssueList{});
}

TEST(ScriptDialogueIssues, SpeakerRuns) {
    // l is the line's position in the scene, not the length of the run.
    auto run_issue = [](int l) {
        return "场景1台词" + std::to_string(l) + "：林晚连续说话超过4句，请插入对方的反应或动作";
    };
    auto lines_of = [](std::initializer_list<const char*> speakers) {
        Json d = Json::array();
        for (const char* s : speakers) d.push_back(check_line(s, *s ? LINE_12 : ""));
        return d;
    };
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines_of({"林晚", "林晚", "林晚", "林晚", "林晚"}))})),
              IssueList{run_issue(5)});
    // Past the limit, each further line gets an issue of its own.
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines_of({"林晚", "林晚", "林晚", "林晚", "林晚", "林晚"}))})),
              (IssueList{run_issue(5), run_issue(6)}));
    // One line by another speaker restarts the count, so 4 + 1 + 4 passes. Nine lines of 12
    // characters take 9 x 4.05 = 36.45 s, below the 49.5 s budget, so no budget issue joins in.
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(
                  lines_of({"林晚", "林晚", "林晚", "林晚", "周屿", "林晚", "林晚", "林晚", "林晚"}))})),
              IssueList{});
    // A line without text neither counts nor resets the run.
    Json d = lines_of({"林晚", "林晚", "林晚", "林晚"});
    d.push_back(check_line("林晚", ""));
    d.push_back(check_line("林晚", LINE_12));
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(d)})),
              (IssueList{"场景1台词5缺少说话人或台词内容", run_issue(6)}));
    // Runs restart in every check_scene.
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines_of({"林晚", "林晚", "林晚"})),
                                             check_scene(lines_of({"林晚", "林晚", "林晚"}))})),
              IssueList{});
}

// Takes both durations as text, so the tests also pin how they are printed.
std::string budget_issue(const std::string& seconds, const std::string& episode) {
    return "全集台词按每秒3.2字的预算需" + seconds + "秒，超过" + episode +
           "秒剧集的55%；请删减解释性、重复性对白，改为表情、停顿和可见行动";
}

// A line of 20 characters lasts 20 / 3.2 + 0.3 = 6.55 s. The budget is 55% of the episode, 49.5 s
// for the default 90. Speakers alternate to keep the run rule quiet.
TEST(ScriptDialogueIssues, SpeechBudgetComesFirst) {
    auto lines = [](int n) {
        Json d = Json::array();
        for (int i = 0; i < n; ++i) d.push_back(check_line(i % 2 ? "周屿" : "林晚", LINE_20));
        return d;
    };
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines(7))})), IssueList{});  // 45.85 s
    Json eight = check_script({check_scene(lines(8))});
    // The 23-character line adds a length issue, which gives the budget issue something to come
    // before. It takes 23 / 3.2 + 0.3 = 7.4875 s, for a total of 53.3375.
    eight["scenes"][0]["dialogue"][7] = check_line("林晚", LINE_23);
    IssueList issues = script_dialogue_issues(eight);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], budget_issue("53.3", "90"));  // 7 x 6.55 + 7.5875
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines(8))})), IssueList{budget_issue("52.4", "90")});

    // 55% of 75 is 41.25 s, so the seven lines that fitted into 90 s now exceed the budget. Their
    // 45.85 s is expected as 45.8.
    ScriptDialogueOptions shorter;
    shorter.episode_seconds = 75;
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines(7))}), shorter), IssueList{budget_issue("45.8", "75")});
    // 55% of 83 is 45.65 s, just under the 45.85 s spoken.
    shorter.episode_seconds = 83.0;  // a real prints in its shortest form
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(lines(7))}), shorter), IssueList{budget_issue("45.8", "83.0")});

    // Lines without speaker or text add nothing.
    Json padded = lines(7);
    // The five issues are the missing-speaker ones. If these lines counted, the total would be 12
    // x 6.55 = 78.6 s and a sixth issue would appear.
    for (int i = 0; i < 5; ++i) padded.push_back(check_line("", LINE_20));
    EXPECT_EQ(script_dialogue_issues(check_script({check_scene(padded)})).size(), 5u);

    // Text isn't converted to a duration; it throws even when the single line is far below any
    // budget.
    shorter.episode_seconds = "九十";
    EXPECT_THROW(script_dialogue_issues(check_script({check_scene(lines(1))}), shorter), DialogueValueError);
}

TEST(NameOpeningIssues, RepeatedFullNameOpenings) {
    // A name comes from a plain string, from `name`, or from `id` when there is no `name`. The
    // null name is accepted and adds nothing.
    Json characters = Json::array({"林晚", Json{{"name", "周屿"}}, Json{{"id", "老陈"}}, Json{{"name", nullptr}}});
    auto opening = [](const char* name, int n) {
        return std::string("同一场里用全名“") + name + "，”开场" + std::to_string(n) + "次；改用代词或省略主语";
    };
    Json lines = Json::array({check_line("周屿", "老陈，你也来了吗"), check_line("周屿", "林晚，你来了"), check_line("林晚", " 林晚,说吧"),
                              check_line("周屿", "老陈，坐吧"), check_line("周屿", "林晚：走吧"), check_line("周屿", "欧阳林晚晚，走")});
    Json older = {{"speaker", "周屿"}, {"text", "老陈，你好"}};
    lines.push_back(older);
    // 老陈 is reported first, as in the dialogue, although the cast lists 林晚 first. Its count stays
    // at 2 because the opening stored under `text` isn't counted.
    EXPECT_EQ(name_opening_issues(check_scene(lines, characters)), (IssueList{opening("老陈", 2), opening("林晚", 2)}));
    // Absent characters or a string in their place give no names to look for, while a number
    // throws. A single opening is no repetition.
    EXPECT_EQ(name_opening_issues(check_scene(lines)), IssueList{});
    EXPECT_EQ(name_opening_issues(check_scene(lines, "林晚")), IssueList{});
    EXPECT_EQ(name_opening_issues(Json::array()), IssueList{});
    EXPECT_EQ(name_opening_issues(check_scene(Json::array({check_line("周屿", "林晚，你来了")}), characters)), IssueList{});
    EXPECT_THROW(name_opening_issues(check_scene(lines, 5)), DialogueValueError);

    // Inside the check_script check the texts get their check_scene number, after the check_scene's line issues.
    IssueList issues = script_dialogue_issues(check_script({check_scene(Json::array({check_line("周屿", "林晚，你今天必须说清楚"),
                                                                        check_line("周屿", "林晚，你今天必须说清楚"), check_line("林晚", "别急。")}),
                                                                  characters)}));
    EXPECT_EQ(issues, (IssueList{"场景1台词3：台词仅2字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句",
                                 "场景1：" + opening("林晚", 2)}));
}

// The quoted part is 塞进 with one character on either side, so the different words before it don't
// hide the repeat. The issue goes to the later scene, which is compared even though it has no
// dialogue.
TEST(ScriptDialogueIssues, PropStateIssuesLast) {
    Json s = check_script({Json{{"action", "他把钥匙塞进抽屉"}, {"dialogue", Json::array({check_line("林晚", "别急。")})}},
                     Json{{"action", "她又把钥匙塞进抽屉"}}});
    EXPECT_EQ(script_dialogue_issues(s),
              (IssueList{"场景1台词1：台词仅2字，像未说完的碎片（如“别急。”“先补。”），请补成12字以上的完整口语句",
                         "场景2重复了前场的道具状态动作“匙塞进抽”；关键道具的状态变化一集只能发生一次，后文请改写为状态延续"}));
    // Missing scenes are tolerated, but a number in place of scenes or a boolean in place of
    // dialogue throws.
    EXPECT_THROW(script_dialogue_issues(check_script(2)), DialogueValueError);
    EXPECT_THROW(script_dialogue_issues(check_script({check_scene(true)})), DialogueValueError);
}

}  // namespace
}  // namespace vantoro::dialogue
