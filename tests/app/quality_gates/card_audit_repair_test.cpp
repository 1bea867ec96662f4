/*
 * Checks two sides of one episode card: audit_card lists what is wrong with it, and
 * repair_card_style mends its form in place. The audit tests compare whole issue lists, so the
 * order of messages counts as well as their wording. The repair tests cover the payoff level, the
 * title and the colons in the synopsis, and make sure that other content and non-object values
 * stay as they were.
 */
#include "app/quality_gates/card_audit.h"
#include "app/quality_gates/card_repair.h"

#include "tests/app/quality_gates/fixtures.h"

#include <gtest/gtest.h>

namespace vantoro::quality_gates {
namespace {

using testing_fixtures::good_card;

// Listed in the order the audit reports them; tests below insert and erase by position, so moving
// an entry breaks them.
const IssueList NINE_MISSING = {
    "第3集缺少premise",       "第3集缺少opening_hook",
    "第3集缺少conflict",      "第3集缺少ending_hook",
    "第3集缺少continuity_in", "第3集缺少continuity_out",
    "第3集缺少 synopsis（100–300字自解释集情）", "第3集缺少 title（专业短剧集名）",
    "第3集缺少 twist_payoff（本集反转与爽点）"};

TEST(AuditCard, NotAnObject) {
    for (const Json& card : {Json::array(), Json("卡"), Json(nullptr)})
        EXPECT_EQ(audit_card(card), IssueList{"集卡不是对象"});
}

TEST(AuditCard, MissingFieldsInOrder) {
    const Json card = {{"episode", 3}};
    EXPECT_EQ(audit_card(card), NINE_MISSING);

    IssueList with_chain = NINE_MISSING;
    // The causal chain is reported ahead of the other fields.
    with_chain.insert(with_chain.begin(), "第3集缺少 causal_chain（触发、对立、筹码、选择、后果）");
    EXPECT_EQ(audit_card(card, std::nullopt, {.require_causal_chain = true}), with_chain);

    IssueList no_continuity_in = NINE_MISSING;
    // Index 4 is the continuity_in message.
    no_continuity_in.erase(no_continuity_in.begin() + 4);
    EXPECT_EQ(audit_card(card, std::nullopt, {.require_continuity_in = false}), no_continuity_in);
}

TEST(AuditCard, NullChainMakesCardCurrent) {
    Json card = good_card(3);
    // The key alone matters, even with a null value: the chain is then demanded without the option
    // being set, and a payoff without a signal word raises no issue.
    card["causal_chain"] = nullptr;
    card["twist_payoff"] = "林夏把录音交给了律师老陈核对";  // long and concrete, no signal word
    EXPECT_EQ(audit_card(card), IssueList{"第3集缺少 causal_chain（触发、对立、筹码、选择、后果）"});
}

TEST(AuditCard, EpisodeNumberSources) {
    Json card = good_card(3);
    // Removing one field gives a single predictable message from which the episode number can be
    // read.
    card.erase("premise");
    EXPECT_EQ(audit_card(card, 7).front(), "第7集缺少premise");
    card["episode"] = "5";
    EXPECT_EQ(audit_card(card).front(), "第5集缺少premise");
    // A fraction is cut, not rounded: 2.9 becomes 2.
    card["episode"] = 2.9;
    EXPECT_EQ(audit_card(card).front(), "第2集缺少premise");
    card.erase("episode");
    EXPECT_EQ(audit_card(card).front(), "第0集缺少premise");
    card["episode"] = "第3集";
    // Text that is not a plain number throws, but only when the number has to come from the card.
    // An argument of 0 still counts as given and wins.
    EXPECT_THROW(audit_card(card), EpisodeNumberError);
    EXPECT_EQ(audit_card(card, 0).front(), "第0集缺少premise");
}

TEST(AuditCard, PayoffLevelOnlyWhenKeyPresent) {
    Json card = good_card(4);
    EXPECT_TRUE(audit_card(card).empty());
    // An absent key is accepted, while a key with empty text is an issue.
    card["payoff_level"] = "";
    EXPECT_EQ(audit_card(card), IssueList{"第4集payoff_level 必须为 major 或 minor（大爆点用 major，普通兑现用 minor）"});
    card.erase("payoff_level");
    EXPECT_TRUE(audit_card(card).empty());
}

TEST(AuditCard, FilledFieldValues) {
    Json card = good_card(2);
    // An empty array, blank text and the number 0 all count as not filled in.
    card["continuity_in"] = Json::array();
    card["premise"] = "  ";
    EXPECT_EQ(audit_card(card), (IssueList{"第2集缺少premise", "第2集缺少continuity_in"}));
    card["continuity_in"] = Json::array({"上集末尾她拿到录音"});
    card["premise"] = 0;
    EXPECT_EQ(audit_card(card), IssueList{"第2集缺少premise"});
}

TEST(RepairCardStyle, NonObjectsUnchanged) {
    for (Json v : {Json::array({1}), Json("卡"), Json(nullptr)}) {
        // The copy is needed because the repair works on its argument directly.
        const Json before = v;
        EXPECT_EQ(repair_card_style(v), before);
    }
}

TEST(RepairCardStyle, PayoffLevel) {
    for (const Json& level : {Json("big"), Json(nullptr), Json("")}) {
        Json card = {{"payoff_level", level}};
        EXPECT_EQ(repair_card_style(card)["payoff_level"], "minor");
    }
    Json missing = Json::object();
    EXPECT_EQ(repair_card_style(missing)["payoff_level"], "minor");
    // Case and outer blanks are ignored when judging the level, and an accepted value is kept as
    // written.
    for (const char* level : {"major", " Major ", "MAJOR"}) {
        Json card = {{"payoff_level", level}};
        EXPECT_EQ(repair_card_style(card)["payoff_level"], level);
    }
}

TEST(RepairCardStyle, Titles) {
    struct Case {
        Json card;
        Json expected_title;
    };
    // A missing or bare episode-number title is replaced by the first clause of the conflict, cut
    // to ten characters as in the second case. A blank conflict, ideographic space included,
    // passes the turn to the premise. Real titles stay, and so does the number when the conflict
    // opens with 上集的债.
    const std::vector<Case> cases = {
        {{{"title", "第3集"}, {"conflict", "林夏当众撕毁合同，逼继母摊牌"}}, "林夏当众撕毁合同"},
        {{{"conflict", "林夏在董事会上当众撕毁伪造的合同"}}, "林夏在董事会上当众撕"},
        {{{"title", "那台旧电脑"}, {"conflict", ""}, {"premise", "深夜，林夏潜入档案室"},
          {"twist_payoff", "林夏当众甩出录音"}},
         "那台旧电脑"},
        {{{"title", "第1集"}, {"conflict", " \u3000 "}, {"premise", "林夏潜入档案室；找到账本"}}, "林夏潜入档案室"},
        {{{"title", "第2集"}, {"conflict", "上集的债，今天要还"}}, "第2集"},
        {{{"title", "借住一夜"}, {"conflict", "林夏当众撕毁合同，逼继母摊牌"}}, "借住一夜"},
        {{{"title", nullptr}}, nullptr},
    };
    // Taken by value, since the repair changes the card and the table is const.
    for (auto c : cases) {
        repair_card_style(c.card);
        EXPECT_EQ(c.card["title"], c.expected_title) << c.card.dump();
    }
}

TEST(RepairCardStyle, SynopsisColonsAndIdempotence) {
    Json card = {{"synopsis", "时间:雨夜。地点:码头。"}};
    repair_card_style(card);
    EXPECT_EQ(card["synopsis"], "时间：雨夜。地点：码头。");
    // A space before the colon keeps it half-width, and a synopsis that is not a string is left
    // alone.
    Json spaced = {{"synopsis", "时间 :雨夜"}};
    EXPECT_EQ(repair_card_style(spaced)["synopsis"], "时间 :雨夜");
    Json listed = {{"synopsis", Json::array({"时间:雨夜"})}};
    EXPECT_EQ(repair_card_style(listed)["synopsis"], Json::array({"时间:雨夜"}));

    Json messy = {{"title", "第3集"},
                  {"payoff_level", "big"},
                  {"conflict", "林夏当众撕毁合同，逼继母摊牌"},
                  {"synopsis", "时间:雨夜。结果:认错。"},
                  {"twist_payoff", "当场"}};
    repair_card_style(messy);
    const Json once = messy;
    // A second pass over a card that needed several repairs must change nothing more.
    repair_card_style(messy);
    EXPECT_EQ(messy, once);
    EXPECT_EQ(once["twist_payoff"], "当场");  // creative content untouched
}

}  // namespace
}  // namespace vantoro::quality_gates
