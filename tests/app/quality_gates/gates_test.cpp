/*
 * Tests the gates that a script, a series outline and a batch of episode cards must pass, along
 * with a few text helpers. A gate returns quietly or throws a GateError whose message joins the
 * first few issues with ；. The tests start from material that passes, break one thing and compare
 * the message, so they also fix which check runs first and how many issues are shown.
 */
#include "app/continuity/gates.h"

#include "app/dialogue/script_check.h"
#include "app/quality_gates/emotional_arc.h"
#include "app/text.h"
#include "tests/app/quality_gates/fixtures.h"

#include <gtest/gtest.h>

namespace vantoro::continuity {
namespace {

using quality_gates::testing_fixtures::good_card;

Json scene(const std::string& id, const std::string& place, Json dialogue) {
    return {{"scene_id", id},
            {"place", place},
            {"characters", Json::array({"林夏", "周岚"})},
            {"action", "林夏把录音笔拍在桌上，周岚的脸色一下变白"},
            {"transition", "硬切"},
            {"dialogue", std::move(dialogue)}};
}

Json line(const std::string& speaker, const std::string& text, const std::string& delivery) {
    return {{"speaker", speaker}, {"line", text}, {"delivery", delivery}};
}

// An episode-3 script that passes every structural and composed check.
Json good_script() {
    // The two lines rise from 压低 to 逼问 and each names two cues, so the arc check passes. The
    // scenes change from 仓库 to 码头, which is allowed because the first one carries a transition.
    return {{"episode", 3},
            {"title", "码头逼签"},
            {"scenes", Json::array({scene("1", "仓库",
                                          Json::array({line("周岚", "你真以为这份合同我会签吗", "压低，重音在合同，句尾上扬"),
                                                       line("林夏", "录音就在这里你自己听清楚了", "逼问，重音在录音，语速快")})),
                                    scene("2", "码头", Json::array())})},
            {"payoff_beats", Json::array({{{"scene_id", "1"},
                                           {"setup", "周岚拿出合同逼签"},
                                           {"twist", "周岚以为林夏会签字"},
                                           {"payoff", "林夏当众播放录音让周岚认错"}}})},
            {"continuity_out", "周岚交出公章"}};
}

// Only GateError becomes text. Any other exception leaves this helper and fails the test, so each
// message compared below also proves the type of the error.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const GateError& e) {
        return e.what();
    }
    return "(passed)";
}

std::string script_failure(const Json& script, const ScriptGateOptions& options = {}) {
    return failure([&] { validate_episode_script(script, 3, options); });
}

TEST(EpisodeScriptGate, GoodScriptPasses) {
    ASSERT_TRUE(dialogue::script_dialogue_issues(good_script()).empty());
    EXPECT_EQ(script_failure(good_script()), "(passed)");
}

TEST(EpisodeScriptGate, StructuralChecks) {
    struct Case {
        std::function<void(Json&)> mutate;
        std::string expected;
    };
    // Scenes are checked one after another, so a missing place in scene 1 is reported before the
    // broken scene 2. A change of place needs a transition on the scene being left: 硬切 on scene 2
    // does not help. Places are compared untrimmed, so "仓库 " counts as a new place. Some values
    // pass because only the outer list or object must be non-empty, such as characters holding one
    // empty name.
    const std::vector<Case> cases = {
        {[](Json& s) { s = nullptr; }, "第3集没有可拍场景"},
        {[](Json& s) { s["scenes"] = Json::object({{"a", 1}}); }, "第3集没有可拍场景"},
        {[](Json& s) { s["scenes"] = Json::array(); }, "第3集没有可拍场景"},
        {[](Json& s) { s.erase("episode"); }, "第3集剧本编号错误"},
        {[](Json& s) { s["episode"] = 4; }, "第3集剧本编号错误"},
        {[](Json& s) { s["episode"] = 3.0; }, "(passed)"},
        {[](Json& s) { s["episode"] = " 3 "; }, "(passed)"},
        {[](Json& s) { s["episode"] = "第3集"; }, "第3集剧本编号「第3集」不是整数"},
        {[](Json& s) { s["continuity_out"] = Json::object(); }, "第3集缺少结尾状态"},
        {[](Json& s) { s["continuity_out"] = Json{{"state", ""}}; }, "(passed)"},
        {[](Json& s) { s["scenes"][1] = "场景"; }, "第3集场景2格式错误"},
        {[](Json& s) {
             s["scenes"][1] = "场景";
             s["scenes"][0].erase("place");
         },
         "第3集场景1缺少place"},
        {[](Json& s) { s["scenes"][1]["characters"] = Json::array(); }, "第3集场景2缺少characters"},
        {[](Json& s) { s["scenes"][1]["characters"] = Json::array({""}); }, "(passed)"},
        {[](Json& s) { s["scenes"][0]["action"] = "\u3000"; }, "第3集场景1缺少action"},
        {[](Json& s) {
             s["scenes"][0]["transition"] = "";
             s["scenes"][1]["transition"] = "硬切";
         },
         "第3集场景2换地点却没有转场"},
        {[](Json& s) {
             s["scenes"][0]["transition"] = "";
             s["scenes"][1]["place"] = "仓库 ";
         },
         "第3集场景2换地点却没有转场"},
        {[](Json& s) {
             s["scenes"].push_back(scene("3", "码头", Json::array()));
             s["scenes"][1].erase("transition");
             s["scenes"][2].erase("transition");
         },
         "(passed)"},
    };
    for (const auto& c : cases) {
        // Each row changes a fresh copy, so no mutation reaches the next one.
        Json s = good_script();
        c.mutate(s);
        EXPECT_EQ(script_failure(s), c.expected) << s.dump();
    }
}

TEST(EpisodeScriptGate, PayoffIssuesComeBeforeDialogue) {
    Json s = good_script();
    s["scenes"][0]["dialogue"].push_back(line("林夏", "", ""));  // a dialogue issue
    // All four beats are malformed but the message stops after three, and the dialogue issue added
    // above does not appear.
    s["payoff_beats"] = Json::array({"a", "b", "c", "d"});
    EXPECT_EQ(script_failure(s, {.card = good_card(3, true)}),
              "第3集payoff_beats[1]格式错误；payoff_beats[2]格式错误；payoff_beats[3]格式错误");

    // The card is handed on: a scene missing from the script matters only for a current card.
    s = good_script();
    s["payoff_beats"][0]["scene_id"] = "9";
    EXPECT_EQ(script_failure(s), "(passed)");
    EXPECT_EQ(script_failure(s, {.card = good_card(3, true)}), "第3集payoff_beats[1]引用了不存在的场次 9");
}

TEST(EpisodeScriptGate, DialogueIssuesThenArc) {
    Json s = good_script();
    // Flat deliveries: no rise, so the arc check fails too.
    for (auto& l : s["scenes"][0]["dialogue"]) l["delivery"] = "压低，重音在钱，句尾下沉";
    ASSERT_EQ(quality_gates::emotional_arc_issues(s).size(), 1u);
    const std::string arc = quality_gates::emotional_arc_issues(s)[0];
    EXPECT_EQ(script_failure(s), "第3集" + arc);

    // Five dialogue issues push the arc issue out of the message.
    for (int i = 0; i < 5; ++i) s["scenes"][0]["dialogue"].push_back(line("林夏", "", "压低"));
    // The limits given here must yield the same issues as the gate's own defaults, because the
    // message compared below comes from a call without options.
    const auto dialogue_issues = dialogue::script_dialogue_issues(s, {.max_chars = 20, .episode_seconds = 90});
    ASSERT_GE(dialogue_issues.size(), 3u);
    const std::string message = script_failure(s);
    EXPECT_EQ(message, "第3集" + dialogue_issues[0] + "；" + dialogue_issues[1] + "；" + dialogue_issues[2]);
    EXPECT_EQ(message.find(arc), std::string::npos);
    EXPECT_FALSE(text::ends_with(message, "；"));
}

TEST(EpisodeScriptGate, UnwalkableDialogueFailsTheGate) {
    // A number in place of the dialogue list must surface as a normal gate failure that names the
    // field, not as a JSON type error.
    Json s = good_script();
    s["scenes"][1]["dialogue"] = 5;
    const std::string message = script_failure(s);
    EXPECT_EQ(message.rfind("第3集", 0), 0u) << message;
    EXPECT_NE(message.find("dialogue"), std::string::npos) << message;
}

TEST(EpisodeScriptGate, LineLengthAndDurationArePassedOn) {
    Json s = good_script();
    // The two spoken lines have 12 and 13 characters, so a limit of 8 rejects both.
    EXPECT_EQ(script_failure(s, {.max_chars = 8}).rfind("第3集", 0), 0u);
    EXPECT_NE(script_failure(s, {.episode_seconds = 5}), "(passed)");
}

TEST(SeriesOutlineGate, FirstFourIssues) {
    // Each card lacks several fields, yet the message ends after four issues, all from card 1, so
    // card 2 is never mentioned.
    Json cards = Json::array({Json{{"episode", 1}}, Json{{"episode", 2}}});
    const std::string message = failure([&] { validate_series_outline(cards); });
    EXPECT_EQ(message, "第1集缺少premise；第1集缺少opening_hook；第1集缺少conflict；第1集缺少ending_hook");
    EXPECT_EQ(failure([&] { validate_series_outline(Json::array()); }), "大纲为空");
    // An unreadable episode number fails the gate as well.
    EXPECT_EQ(failure([] { validate_series_outline(Json::array({Json{{"episode", "第1集"}}})); }),
              "集号「第1集」不是整数");

    Json good = Json::array({good_card(1), good_card(2)});
    good[0]["payoff_level"] = "major";
    good[1]["payoff_level"] = "minor";
    EXPECT_EQ(failure([&] { validate_series_outline(good); }), "(passed)");
    // Every card is valid by itself here; the failure comes from looking at the series as a whole.
    // Dropping the level requirement switches this check off too.
    good[0]["payoff_level"] = "minor";
    EXPECT_EQ(failure([&] { validate_series_outline(good); }), "全剧没有任何 major 爆点：必须至少一集设为 major");
    EXPECT_EQ(failure([&] { validate_series_outline(good, {.require_level = false}); }), "(passed)");
}

TEST(EpisodeCardsGate, NumberingAndAudit) {
    EXPECT_EQ(failure([] { validate_episode_cards(Json::array(), 1); }), "分集卡为空");
    EXPECT_EQ(failure([] { validate_episode_cards(nullptr, 1); }), "分集卡为空");

    Json cards = Json::array({good_card(5), good_card(6), good_card(8)});
    // The third card should be 5 + 2 = 7. The message gives that expected number, not the 8 that
    // was found.
    EXPECT_EQ(failure([&] { validate_episode_cards(cards, 5); }), "第7集编号不连续");

    cards[2] = good_card(7);
    cards[0].erase("continuity_in");
    // The first card of a batch may leave out continuity_in, even though this batch starts at
    // episode 5. The same gap in the second card is an issue.
    EXPECT_EQ(failure([&] { validate_episode_cards(cards, 5); }), "(passed)");
    cards[1].erase("continuity_in");
    cards[1].erase("premise");
    cards[1]["title"] = "第6集";
    cards[1]["twist_payoff"] = "无";
    // Missing fields come before the title, and the limit of three leaves no room for the
    // placeholder in twist_payoff.
    EXPECT_EQ(failure([&] { validate_episode_cards(cards, 5); }),
              "第6集缺少premise；第6集缺少continuity_in；第6集title 为3字，应为4–10字");
    // Numbering is settled before any field is examined, so the faults left in this card disappear
    // from the message. The expected number 6 stands in front because the card's own value cannot
    // be read.
    cards[1]["episode"] = "六";
    EXPECT_EQ(failure([&] { validate_episode_cards(cards, 5); }), "第6集编号「六」不是整数");
}

TEST(ContinuityHelpers, FragmentsFilledAndTwist) {
    // Spaces and punctuation are removed before pairing, so 库大 and 门开 reach across the gaps. The
    // text becomes 仓库大门开, whose five characters give four pairs.
    EXPECT_EQ(fragments(Json("仓库 大门：开")), (std::set<std::string>{"仓库", "库大", "大门", "门开"}));
    EXPECT_TRUE(fragments(Json("A1")).empty());
    EXPECT_TRUE(fragments(Json("仓")).empty());
    EXPECT_TRUE(fragments(Json(false)).empty());
    // An object contributes its keys as well as its values, and 库大 shows that a pair can span the
    // two.
    EXPECT_EQ(fragments(Json{{"仓库", "大门"}}), (std::set<std::string>{"仓库", "库大", "大门"}));
    EXPECT_EQ(fragments(Json("哈哈哈")), (std::set<std::string>{"哈哈"}));

    EXPECT_FALSE(filled(Json("\u3000")));
    EXPECT_FALSE(filled(Json(0)));
    EXPECT_FALSE(filled(Json(false)));
    EXPECT_TRUE(filled(Json::array({""})));

    EXPECT_TRUE(valid_twist_payoff(Json("林夏当众甩出录音让继母认错")));
    // This is the accepted sentence without its last two characters: 11 are too short, 13 pass.
    // The next line is long enough but contains the stock phrase 出人意料.
    EXPECT_FALSE(valid_twist_payoff(Json("林夏当众甩出录音让继母")));
    EXPECT_FALSE(valid_twist_payoff(Json("林夏当众甩出录音，结果出人意料")));
    EXPECT_TRUE(valid_twist_payoff(Json("继母无法再拿合同压住林夏了")));
    EXPECT_FALSE(valid_twist_payoff(Json("无")));
}

}  // namespace
}  // namespace vantoro::continuity
