/*
 * Checks how single fields of an episode card are read and judged, by passing small JSON values in
 * and comparing whole messages. The value helpers come first: emptiness, text form, comparison key
 * and episode number. The field checks return an empty result for a good value, and those that
 * return one string name the first rule that fails. Many rows therefore fix the order of the rules
 * as much as the rules themselves, and a change of wording or order shows up here.
 */
#include "app/json.h"
#include "app/quality_gates/card_fields.h"

#include "app/text.h"

#include <gtest/gtest.h>

namespace vantoro::quality_gates {
namespace {

// Parses JSON source, so "null" or "[3]" becomes a null or an array. Json("null") would instead
// hold a four-letter string, which is why both forms appear in the tests.
Json J(const char* text) { return json::parse(text); }

// A synopsis with all six labels in order, padded inside the 结果 section to `length` characters.
std::string synopsis_of_length(std::size_t length) {
    // The base text has 98 characters, so a length of 100 adds two 啊 and any length below 98 would
    // return all 98. It ends without a full stop, so the padding simply extends the last section.
    std::string s = "时间：雨夜十点。地点：滨海码头的三号仓库。人物：林夏、继母周岚和律师老陈。"
                    "起因：周岚伪造股权转让合同，逼林夏当晚签字。经过：林夏假意答应，暗中录音并叫来老陈核对笔迹。"
                    "结果：周岚当场被揭穿，交出公章";
    while (text::cp_length(s) < length) s += "啊";
    return s;
}

TEST(CardValues, FilledAndTextForms) {
    for (const char* v : {"null", "false", "0", "0.0", "\" \u3000\"", "[]", "{}"}) EXPECT_FALSE(filled(J(v))) << v;
    for (const char* v : {"true", "-1", "\"x\"", "[null]"}) EXPECT_TRUE(filled(J(v))) << v;
    // Zero-width characters are not white space.
    EXPECT_TRUE(filled(Json("\u200b")));

    EXPECT_EQ(value_text(Json("  反转  ")), "反转");
    // Values that count as empty give an empty text instead of "0" or "False", while true is
    // written with a capital letter.
    EXPECT_EQ(value_text(Json(0)), "");
    EXPECT_EQ(value_text(Json(false)), "");
    EXPECT_EQ(value_text(Json(true)), "True");
    EXPECT_EQ(value_text(Json(-7)), "-7");
}

TEST(CardValues, StoryTextKeyAndConcreteness) {
    // The key drops punctuation, underscores and spaces, but keeps full-width letters as they are:
    // Ａ is not folded to A.
    EXPECT_EQ(story_text_key(Json("他决定，报警_！")), "他决定报警");
    EXPECT_EQ(story_text_key(Json(7)), "");
    EXPECT_EQ(story_text_key(Json("Ａb 1")), "Ａb1");
    // Length is judged on the key, not on the raw text: 他决定报警 leaves five characters and fails,
    // the seven of the next line pass.
    EXPECT_FALSE(concrete_story_text(Json("他决定，报警_！")));
    EXPECT_TRUE(concrete_story_text(Json("他终于决定报警")));
    // Seven digits would be long enough, but a number has an empty key because only strings are
    // read.
    EXPECT_FALSE(concrete_story_text(Json(1234567)));
}

TEST(CardValues, EpisodeNumber) {
    EXPECT_EQ(episode_number(J("null")), 0);
    // Emptiness is tested before trimming. An empty string therefore reads as 0, while a string of
    // spaces is not empty, trims to nothing and throws.
    EXPECT_EQ(episode_number(Json("")), 0);
    EXPECT_EQ(episode_number(Json(" 5 ")), 5);
    // A JSON number is cut to its whole part, but a string must spell an integer, so even "3.0"
    // throws below.
    EXPECT_EQ(episode_number(Json(2.9)), 2);
    EXPECT_EQ(episode_number(Json(true)), 1);
    EXPECT_EQ(episode_number(Json(" -2 ")), -2);
    EXPECT_EQ(episode_number(Json::object()), 0);
    EXPECT_THROW(episode_number(Json("  ")), EpisodeNumberError);
    EXPECT_THROW(episode_number(Json("3.0")), EpisodeNumberError);
    EXPECT_THROW(episode_number(Json{{"n", 3}}), EpisodeNumberError);
    EXPECT_THROW(episode_number(Json("第3集")), EpisodeNumberError);
    EXPECT_THROW(episode_number(Json("3.5")), EpisodeNumberError);
    EXPECT_THROW(episode_number(J("[3]")), EpisodeNumberError);
    try {
        // The same value is expected to throw above; without that line this block would also pass
        // when nothing is thrown. Catching the base class fixes that the error stays a
        // std::invalid_argument.
        episode_number(Json("第3集"));
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "集号「第3集」不是整数");
    }
}

TEST(TwistPayoff, StepsInOrder) {
    const std::string signal_missing =
        "twist_payoff 没写出可看见的反转或兑现动作（如“以为…却…”“当场甩出”“终于” ）";
    struct Case {
        Json value;
        bool legacy;
        std::string expected;
    };
    // The rows follow the order of the steps: missing, whole text a stock phrase, length, stock
    // phrase inside, visible signal. 他当场甩出证据 contains a signal yet is reported for its 7
    // characters, because length comes first. Only the last step depends on the flag, as the two
    // 老陈核对 rows show.
    const std::vector<Case> cases = {
        {nullptr, true, "缺少 twist_payoff（本集反转与爽点）"},
        {Json("   "), true, "缺少 twist_payoff（本集反转与爽点）"},
        {Json("无"), true, "twist_payoff 是抽象套话“无”，等于没写"},
        {Json("  大快人心 "), true, "twist_payoff 是抽象套话“大快人心”，等于没写"},
        {Json("他当场甩出证据"), true, "twist_payoff 仅7字，请交代具体行动和可见结果"},
        {Json("林夏把合同摔在桌上，全场大快人心"), true, "twist_payoff 含抽象套话，必须替换成具体动作和后果"},
        // 无 inside 无法 is not a placeholder; exactly 12 characters pass the length test.
        {Json("继母无法再拿合同压住林夏了"), false, ""},
        {Json("林夏把录音交给了律师老陈核对"), true, signal_missing},
        {Json("林夏把录音交给了律师老陈核对"), false, ""},
        {Json("林夏当众甩出录音让继母认错"), true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(twist_payoff_issue(c.value, c.legacy), c.expected) << c.value.dump();
}

TEST(TwistPayoff, CardDecidesSignalTest) {
    Json legacy = {{"twist_payoff", "林夏把录音交给了律师老陈核对"}};
    Json current = legacy;
    // The presence of the key decides, not its value: a null chain already marks the card as
    // current and switches the signal test off.
    current["causal_chain"] = nullptr;
    EXPECT_NE(card_payoff_issue(legacy), "");
    EXPECT_EQ(card_payoff_issue(current), "");
}

TEST(CausalChain, Issues) {
    for (const char* v : {"null", "\"链\"", "[1]"})
        EXPECT_EQ(causal_chain_issues(J(v)), IssueList{"缺少 causal_chain（触发、对立、筹码、选择、后果）"});
    EXPECT_EQ(causal_chain_issues(J("{}")),
              (IssueList{"因果链缺少具体触发与此刻行动的理由", "因果链缺少相撞的目标", "因果链缺少筹码效力及拒绝或绕开的代价",
                         "因果链缺少可见选择", "因果链缺少选择造成的状态变化"}));

    // Trigger and choice differ only by a space and a full stop, so their comparison keys are
    // equal. The message names the later step as the repeat of the earlier one.
    Json chain = {{"trigger", "继母逼她签字。"},
                  {"opposition", "她要保住公司"},
                  {"leverage", "录音能证明合同伪造"},
                  {"choice", "继母 逼她签字"},
                  {"consequence", "继母交出公章"}};
    EXPECT_EQ(causal_chain_issues(chain),
              IssueList{"因果链的可见选择重复了具体触发与此刻行动的理由，需写出这一步单独发生的事"});

    // A placeholder counts as missing. Two equal placeholders give two missing messages and no
    // repeat message.
    chain["trigger"] = "同上";
    chain["opposition"] = "同上";
    chain["choice"] = "她当众播放录音";
    EXPECT_EQ(causal_chain_issues(chain), (IssueList{"因果链缺少具体触发与此刻行动的理由", "因果链缺少相撞的目标"}));

    // Latin letters of another case are different steps.
    Json latin = {{"trigger", "Boss signs"}, {"opposition", "b"}, {"leverage", "c"}, {"choice", "boss signs"}, {"consequence", "d"}};
    // The one-letter steps also show that a step needs no minimum length.
    EXPECT_TRUE(causal_chain_issues(latin).empty());
}

TEST(Synopsis, LengthAndLabels) {
    EXPECT_EQ(synopsis_issue(nullptr), "缺少 synopsis（100–300字自解释集情）");
    // Both limits are inclusive, so the samples sit on 100 and 300 and one step beyond.
    const std::string s100 = synopsis_of_length(100), s300 = synopsis_of_length(300), s301 = synopsis_of_length(301);
    ASSERT_EQ(text::cp_length(s100), 100u);
    ASSERT_EQ(text::cp_length(s300), 300u);
    EXPECT_EQ(synopsis_issue(Json(s100)), "");
    EXPECT_EQ(synopsis_issue(Json(s300)), "");
    EXPECT_EQ(synopsis_issue(Json(s301)), "synopsis 为301字，必须控制在100–300字并写清六要素");
    std::string s99;
    for (int i = 0; i < 99; ++i) s99 += "字";
    // This text has no labels at all, yet the length is what gets reported, so length is tested
    // before labels.
    EXPECT_EQ(synopsis_issue(Json(s99)), "synopsis 为99字，必须控制在100–300字并写清六要素");

    // Only the full-width colon forms a label. The swap keeps the text at 100 characters, so the
    // length rule cannot hide the result.
    EXPECT_EQ(synopsis_issue(Json(text::replace_all(s100, "时间：", "时间:"))),
              "synopsis 缺少「时间」要素，第3步故事主线必须交代清楚");
    EXPECT_EQ(synopsis_issue(Json(s100 + "结果：再次确认")), "synopsis 的六要素必须依次出现一次");
    // The marker @@ keeps the two labels apart during the exchange. Replacing 时间 by 地点 directly
    // would leave two equal labels that the next step could not tell apart.
    std::string swapped = text::replace_all(s100, "时间：", "@@");
    swapped = text::replace_all(swapped, "地点：", "时间：");
    swapped = text::replace_all(swapped, "@@", "地点：");
    EXPECT_EQ(synopsis_issue(Json(swapped)), "synopsis 的六要素必须依次出现一次");
}

TEST(Synopsis, Sections) {
    // The sections come to about 56 characters, which would fail the length rule first. The 120
    // added here lift the text to about 176, well inside the range.
    const std::string pad(std::string(120, 'x'));
    auto make = [&](const std::string& when, const std::string& where, const std::string& cause,
                    const std::string& course) {
        return "时间：" + when + "地点：" + where + "人物：林夏与继母。起因：" + cause + "经过：" + course +
               "结果：继母交出公章，林夏保住公司。" + pad;
    };
    EXPECT_EQ(synopsis_issue(Json(make("暂无。", "码头仓库。", "继母逼签。", "林夏录音。"))),
              "synopsis 的「时间」没有具体内容");
    EXPECT_EQ(synopsis_issue(Json(make("雨夜。", "仓。", "继母逼签。", "林夏录音。"))), "synopsis 的「地点」没有具体内容");
    // 继母，逼签！ and 继母逼签。 share the key 继母逼签, so different punctuation does not make a section new.
    EXPECT_EQ(synopsis_issue(Json(make("雨夜。", "码头仓库。", "继母逼签。", "继母，逼签！"))),
              "synopsis 的「经过」重复了「起因」，请分别交代触发、行动和后果");
    // Equal 时间 and 地点 sections are no finding.
    EXPECT_EQ(synopsis_issue(Json(make("码头仓库。", "码头仓库。", "继母逼签。", "林夏录音。"))), "");
}

TEST(Title, Table) {
    const std::string junk = "title 是占位符或集号（如「第N集」「精彩继续」），必须改成具体集名";
    const std::string object = "title 像物件名或流水账，必须点出冲突/悬念（如「逼签」「查账」「反将」）";
    const std::string clock = "title 像流水账时间点，必须点出冲突/悬念（如「逼签前夜」「查账反被将」）";
    // Length is tested first: 第3集 is reported for its 3 characters, while 第3集的秘密 with 6 reaches
    // the episode number rule. The clock rule takes Chinese numerals, full-width digits and a
    // full-width colon, and it matches by form alone, so 一时冲动 is caught as well.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("借住一夜"), ""},
        {Json("封口加价"), ""},
        {Json(" 借住一夜 "), ""},
        {nullptr, "缺少 title（专业短剧集名）"},
        {Json("马上集合"), junk},
        {Json("第3集"), "title 为3字，应为4–10字"},
        {Json("第3集的秘密"), junk},
        {Json("那个女人"), object},
        {Json("十点见分晓"), clock},
        {Json("10：30对峙"), clock},
        {Json("１０点的对峙"), clock},
        {Json("一时冲动"), clock},
        {Json("三点"), "title 为2字，应为4–10字"},
        {Json("一二三四五六七八九十十"), "title 为11字，应为4–10字"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(title_issue(value), expected) << value.dump();
}

TEST(PayoffLevel, Table) {
    const std::string message = "payoff_level 必须为 major 或 minor（大爆点用 major，普通兑现用 minor）";
    EXPECT_EQ(payoff_level_issue(Json(" Major ")), "");
    EXPECT_EQ(payoff_level_issue(Json("MINOR")), "");
    // A missing level gets the same message as a wrong one; there is no separate text for it.
    for (const Json& v : {Json("big"), Json(nullptr), Json("")}) EXPECT_EQ(payoff_level_issue(v), message);
}

}  // namespace
}  // namespace vantoro::quality_gates
