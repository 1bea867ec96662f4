/*
 * Checks that the payoff a card promises is really staged in the script. audit_script_payoff looks
 * at the shape of payoff_beats and then, depending on the card, either at scene references or at
 * shared wording between beats and card. script_delivery_issues puts those issues first and adds
 * whether a beat lands in a playable scene and, for a final episode, whether the resolution does.
 * The builders supply a valid script, so each test damages only what it is about.
 */
#include "app/quality_gates/script_payoff.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantoro::quality_gates {
namespace {

const std::string PAYOFF_NOT_OBJECT = "剧本不是对象，无法确认爽点落地";
const std::string NO_BEATS = "剧本缺少 payoff_beats：必须写明反转铺垫、反转发生、爽点兑现分别落在哪一场、由什么动作完成";
const std::string NOT_STAGED = "本集兑现没有落在可拍场次";
const std::string NO_FINAL = "末集结局没有落在可拍场次";
const std::string FINAL_MISMATCH = "末集剧本结果与集卡结局不一致";
const std::string NO_ECHO = "剧本 payoff_beats 与集卡 twist_payoff 不对应：本集爽点没有演出来";

// The default action is long enough to make the scene playable. The id is Json so that a test can
// pass a blank or another type.
Json payoff_scene(const Json& id, const std::string& action = "林夏把录音笔拍在会议桌上") {
    return {{"scene_id", id}, {"action", action}};
}

// The defaults form a complete beat whose payoff counts as staged when its scene is playable; only
// the scene id must be chosen.
Json beat(const Json& scene_id, const std::string& twist = "继母以为她会签字",
          const std::string& payoff = "林夏当众播放录音让继母认错") {
    return {{"setup", "继母拿出合同"}, {"twist", twist}, {"payoff", payoff}, {"scene_id", scene_id}};
}

// Only scenes "1" and "2" exist, so a beat that names "9" refers to nothing.
Json script_with(Json beats) {
    return {{"scenes", Json::array({payoff_scene("1"), payoff_scene("2")})}, {"payoff_beats", std::move(beats)}};
}

// The causal_chain key alone marks a current card; its null value does not matter. Such a card
// gets the scene reference check.
const Json MODERN_CARD = {{"causal_chain", nullptr}};

// Tokens are overlapping pairs of Chinese characters in text order: six characters give five
// pairs. Punctuation is dropped first, so 脸翻 spans the comma. Repeats are kept, and a single
// character or Latin text gives none.
TEST(SharedTokens, Windows) {
    EXPECT_EQ(shared_tokens("当众撕毁合同！"), (std::vector<std::string>{"当众", "众撕", "撕毁", "毁合", "合同"}));
    EXPECT_EQ(shared_tokens("打脸，翻盘"), (std::vector<std::string>{"打脸", "脸翻", "翻盘"}));
    EXPECT_TRUE(shared_tokens("Face slap 一").empty());
    EXPECT_EQ(shared_tokens("哈哈哈"), (std::vector<std::string>{"哈哈", "哈哈"}));
}

TEST(AuditScriptPayoff, ShapeOfScriptAndBeats) {
    // When the script is no object, both functions stop at one issue; even the final flag adds
    // nothing.
    for (const Json& s : {Json(nullptr), Json::array(), Json("剧本")}) {
        EXPECT_EQ(audit_script_payoff(s, nullptr), IssueList{PAYOFF_NOT_OBJECT});
        EXPECT_EQ(script_delivery_issues(s, nullptr, true), IssueList{PAYOFF_NOT_OBJECT});
    }
    // Null, an object and an empty list all count as having no beats. Delivery then adds its own
    // issues behind the audit's, and NO_FINAL only when the final flag is set.
    for (const Json& beats : {Json(nullptr), Json::object({{"a", 1}}), Json::array()}) {
        Json s = script_with(beats);
        EXPECT_EQ(audit_script_payoff(s, MODERN_CARD), IssueList{NO_BEATS});
        EXPECT_EQ(script_delivery_issues(s, MODERN_CARD, false), (IssueList{NO_BEATS, NOT_STAGED}));
        EXPECT_EQ(script_delivery_issues(s, MODERN_CARD, true), (IssueList{NO_BEATS, NOT_STAGED, NO_FINAL}));
    }
    Json s = script_with(Json::array());
    s.erase("payoff_beats");
    EXPECT_EQ(audit_script_payoff(s, nullptr), IssueList{NO_BEATS});
}

TEST(AuditScriptPayoff, BeatFields) {
    // Beats are numbered from 1. The empty object shows the order in which fields are reported,
    // and the good third beat stays silent.
    Json s = script_with(Json::array({"文本", Json::object(), beat("1")}));
    EXPECT_EQ(audit_script_payoff(s, MODERN_CARD),
              (IssueList{"payoff_beats[1]格式错误", "payoff_beats[2]缺少setup", "payoff_beats[2]缺少twist",
                         "payoff_beats[2]缺少payoff", "payoff_beats[2]缺少scene_id"}));
    Json b = beat("1");
    // Blank text, an empty list, zero and false all count as missing, not just absent keys.
    b["setup"] = "  ";
    b["twist"] = Json::array();
    b["payoff"] = 0;
    b["scene_id"] = false;
    EXPECT_EQ(audit_script_payoff(script_with(Json::array({b})), nullptr),
              (IssueList{"payoff_beats[1]缺少setup", "payoff_beats[1]缺少twist", "payoff_beats[1]缺少payoff",
                         "payoff_beats[1]缺少scene_id"}));
}

TEST(AuditScriptPayoff, SceneReferencesForCurrentCardsOnly) {
    // " 2 " and the number 2 both find scene "2", so ids are trimmed and compared as text. The
    // message quotes the raw value, hence the two spaces before the 7 below.
    Json s = script_with(Json::array({beat("9"), beat(" 2 "), beat(2), beat(" 7 ")}));
    EXPECT_EQ(audit_script_payoff(s, MODERN_CARD),
              (IssueList{"payoff_beats[1]引用了不存在的场次 9", "payoff_beats[4]引用了不存在的场次  7 "}));
    // Without causal_chain the same dangling references pass, and the payoff wording matches the
    // beats.
    const Json legacy = {{"twist_payoff", "林夏当众播放录音"}};
    EXPECT_TRUE(audit_script_payoff(s, legacy).empty());
}

// One part of the wording is enough: 当场甩出录音 has five pairs, and the beat shares only 甩出, 出录 and
// 录音. A card text that yields no pairs, such as "Face slap" or 赢, is a mismatch, while an empty
// one skips the test.
TEST(AuditScriptPayoff, EchoTestForLegacyCards) {
    const auto card = [](const char* payoff) { return Json{{"twist_payoff", payoff}}; };
    struct Case {
        Json beats;
        const char* card_payoff;
        bool mismatch;
    };
    const std::vector<Case> cases = {
        {Json::array({beat("1", "继母以为稳赢", "林夏甩出录音")}), "当场甩出录音", false},
        // A pair across the seam of one beat's twist and payoff counts.
        {Json::array({beat("1", "她当场甩", "出录音")}), "甩出", false},
        // ...but not across the space between two beats.
        {Json::array({beat("1", "x", "她当场甩"), beat("1", "出录音", "y")}), "甩出", true},
        // The card's punctuation is dropped before pairing.
        {Json::array({beat("1", "被打脸翻盘", "z")}), "打脸，翻盘", false},
        // In the staged text punctuation breaks the pair.
        {Json::array({beat("1", "打脸", "，翻盘")}), "脸翻", true},
        {Json::array({beat("1", "abc", "def")}), "Face slap", true},
        {Json::array({beat("1", "一个字", "另一个")}), "赢", true},
        {Json::array({beat("1", "a", "b")}), "", false},
    };
    for (const auto& c : cases) {
        const IssueList issues = audit_script_payoff(script_with(c.beats), card(c.card_payoff));
        EXPECT_EQ(issues == IssueList{NO_ECHO}, c.mismatch) << c.card_payoff;
        // Inequality alone would also hold for some other issue, so a match must leave the list
        // empty.
        if (!c.mismatch) {
            EXPECT_TRUE(issues.empty()) << c.card_payoff;
        }
    }

    // Empty twist and payoff also raise missing-field issues, so the checks below count NO_ECHO
    // instead of comparing whole lists.
    Json empty_pair = beat("1", "", "");
    // One record beat with empty twist and payoff: nothing staged, no echo test.
    IssueList one = audit_script_payoff(script_with(Json::array({empty_pair})), card("当场甩出"));
    EXPECT_EQ(std::count(one.begin(), one.end(), NO_ECHO), 0);
    // Two such beats stage one space: the echo test runs and fails.
    IssueList two = audit_script_payoff(script_with(Json::array({empty_pair, empty_pair})), card("当场甩出"));
    EXPECT_EQ(std::count(two.begin(), two.end(), NO_ECHO), 1);
}

TEST(ScriptDelivery, StagingInPlayableScenes) {
    // Each beat fails in its own way: scene "1" has too short an action, the payoff 好 is too
    // short, one beat has no scene id and one is no object. Scene "2" itself is playable.
    Json s = {{"scenes", Json::array({payoff_scene("1", "短"), payoff_scene("2"), payoff_scene("", "林夏把录音笔拍在会议桌上"), "场"})},
              {"payoff_beats", Json::array({beat("1"), beat("2", "t", "好"), beat(""), 5})}};
    EXPECT_EQ(script_delivery_issues(s, nullptr, false),
              (IssueList{"payoff_beats[3]缺少scene_id", "payoff_beats[4]格式错误", NOT_STAGED}));
    // One full beat in the playable scene clears NOT_STAGED; the other beats may stay bad.
    s["payoff_beats"].push_back(beat("2"));
    EXPECT_EQ(script_delivery_issues(s, nullptr, false), (IssueList{"payoff_beats[3]缺少scene_id", "payoff_beats[4]格式错误"}));
    s["scenes"] = "not a list";
    EXPECT_EQ(script_delivery_issues(s, nullptr, true),
              (IssueList{"payoff_beats[3]缺少scene_id", "payoff_beats[4]格式错误", NOT_STAGED, NO_FINAL}));
}

// The resolution must first name an existing scene and hold a real outcome, otherwise NO_FINAL is
// the only result. Only then is the outcome compared with the card, ignoring punctuation.
TEST(ScriptDelivery, FinalResolution) {
    Json s = script_with(Json::array({beat("2")}));
    const Json card = {{"causal_chain", Json::object()}, {"final_outcome", "林夏夺回公司，并与母亲和解"}};
    EXPECT_TRUE(script_delivery_issues(s, card, false).empty());
    EXPECT_EQ(script_delivery_issues(s, card, true), IssueList{NO_FINAL});

    s["final_resolution"] = {{"scene_id", "2"}, {"outcome", "林夏夺回公司并与母亲和解。"}};
    EXPECT_TRUE(script_delivery_issues(s, card, true).empty());
    // A null card has no outcome to compare with, so the resolution passes.
    EXPECT_TRUE(script_delivery_issues(s, nullptr, true).empty());

    s["final_resolution"]["outcome"] = "林夏最终夺回公司并与母亲和解";
    EXPECT_EQ(script_delivery_issues(s, card, true), IssueList{FINAL_MISMATCH});
    EXPECT_EQ(script_delivery_issues(s, Json{{"causal_chain", 1}}, true), IssueList{FINAL_MISMATCH});

    s["final_resolution"] = {{"scene_id", "9"}, {"outcome", "林夏夺回公司并与母亲和解"}};
    EXPECT_EQ(script_delivery_issues(s, card, true), IssueList{NO_FINAL});
    s["final_resolution"] = {{"scene_id", "2"}, {"outcome", "赢了"}};
    EXPECT_EQ(script_delivery_issues(s, card, true), IssueList{NO_FINAL});
}

// Fixes the order: beats by position, missing fields before a bad scene reference within a beat,
// then staging, then the final resolution.
TEST(ScriptDelivery, FiveIssueOrder) {
    Json second = beat("9");
    second.erase("twist");
    const Json s = {{"scenes", Json::array({payoff_scene("1")})}, {"payoff_beats", Json::array({"文本", second})}};
    const IssueList issues = script_delivery_issues(s, MODERN_CARD, true);
    EXPECT_EQ(issues, (IssueList{"payoff_beats[1]格式错误", "payoff_beats[2]缺少twist",
                                 "payoff_beats[2]引用了不存在的场次 9", NOT_STAGED, NO_FINAL}));
}

}  // namespace
}  // namespace vantoro::quality_gates
