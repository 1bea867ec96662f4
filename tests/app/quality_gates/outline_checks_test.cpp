/*
 * Pins the issue texts, and the order of the issues, that the outline audits return for JSON
 * cards. Most tests take a known good card, damage one or two of its fields and compare the result
 * with an expected IssueList, so an extra issue fails a case just as a missing one does. The two
 * builders below number the cards in list order, and audit_outline then judges the list as one
 * outline. The later tests cover the comparison of neighbouring causal beats, the delivery checks
 * on a single card, the resolution checks and the checkup report.
 */
#include "app/json.h"
#include "app/quality_gates/outline_checks.h"

#include "tests/app/quality_gates/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantoro::quality_gates {
namespace {

using testing_fixtures::good_card;
using testing_fixtures::good_chain;

// Held without an episode prefix, so a test that expects it for one card puts “第2集” in front.
const std::string LEVEL_MESSAGE = "payoff_level 必须为 major 或 minor（大爆点用 major，普通兑现用 minor）";
const std::string NO_MAJOR = "全剧没有任何 major 爆点：必须至少一集设为 major";
const std::string MAJOR_LAST = "唯一的 major 爆点压在最后一集：大爆点必须提前释放";

// Episodes run from 1 in list order. The level is stored exactly as given, so a value such as "
// Major " reaches the audit with its spaces and capital intact.
Json cards_with_levels(std::initializer_list<const char*> levels) {
    Json cards = Json::array();
    std::int64_t n = 0;
    for (const char* level : levels) {
        Json card = good_card(++n);
        card["payoff_level"] = level;
        cards.push_back(card);
    }
    return cards;
}

// 'w' = a card without an effective payoff, 'g' = a good card.
Json cards_from_pattern(const std::string& pattern, std::int64_t first_episode = 1) {
    Json cards = Json::array();
    std::int64_t n = first_episode;
    for (char c : pattern) {
        // The post-increment gives first_episode to the first card: "wwww" with 12 yields episodes
        // 12 to 15.
        Json card = good_card(n++);
        // The weak text is not empty; it stands for a payoff that is written down but does not
        // count as effective. A character other than 'w' leaves the card good.
        if (c == 'w') card["twist_payoff"] = "大快人心";
        cards.push_back(card);
    }
    return cards;
}

// Calling back() on an empty list is undefined, so an empty list maps to an empty string and the
// comparison fails with a readable message.
std::string last_issue(const IssueList& issues) { return issues.empty() ? std::string() : issues.back(); }

TEST(AuditOutline, Empty) {
    EXPECT_EQ(audit_outline(nullptr), IssueList{"大纲为空"});
    EXPECT_EQ(audit_outline(Json::array()), IssueList{"大纲为空"});
}

// With require_level set, a major on the last card or no major at all is an issue, but a lone
// minor card passes. " Major " must give the same result as "major", so spaces and case are
// ignored. Without the flag the same orders raise nothing.
TEST(AuditOutline, LevelRhythm) {
    struct Case {
        Json cards;
        bool require_level;
        IssueList expected;
    };
    const std::vector<Case> cases = {
        {cards_with_levels({"minor", "major"}), true, {MAJOR_LAST}},
        {cards_with_levels({"major", "minor"}), true, {}},
        {cards_with_levels({"minor", "minor"}), true, {NO_MAJOR}},
        {cards_with_levels({"minor", " Major "}), true, {MAJOR_LAST}},
        {cards_with_levels({"minor", "major"}), false, {}},
        {cards_with_levels({"minor", "minor"}), false, {}},
        {cards_with_levels({"minor"}), true, {}},
    };
    // The dumped cards are added to the failure text because the loop would otherwise not show
    // which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(audit_outline(c.cards, {.require_level = c.require_level}), c.expected) << c.cards.dump();
}

TEST(AuditOutline, InvalidLevelReportedTwice) {
    // Episode 1 is a major that is not last, so no rhythm issue mixes in. An unknown level yields
    // the message twice, while the erased key below yields it once.
    Json cards = cards_with_levels({"major", "big"});
    EXPECT_EQ(audit_outline(cards, {.require_level = true}), (IssueList{"第2集" + LEVEL_MESSAGE, "第2集" + LEVEL_MESSAGE}));
    cards[1].erase("payoff_level");
    EXPECT_EQ(audit_outline(cards, {.require_level = true}), IssueList{"第2集" + LEVEL_MESSAGE});
}

// A vacuum needs four weak cards in a row: "ggwww" has three and passes, while "gwwww" is reported
// from position 2.
TEST(AuditOutline, PayoffVacuumScan) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wwwwg", "第1集起连续4集没有有效爽点，出现爽点真空区"},
        {"gwwww", "第2集起连续4集没有有效爽点，出现爽点真空区"},
        {"ggwww", ""},
        {"gwwwwg", "第2集起连续4集没有有效爽点，出现爽点真空区"},
        // The scan ends at the first weak card, whose window fails.
        {"wgwwww", ""},
    };
    for (const auto& [pattern, expected] : cases) {
        const IssueList issues = audit_outline(cards_from_pattern(pattern));
        // Searches for the fixed part of the message, since the start position in front of it
        // varies.
        const bool has_vacuum = std::any_of(issues.begin(), issues.end(), [](const std::string& s) {
            return s.find("爽点真空区") != std::string::npos;
        });
        if (expected.empty())
            EXPECT_FALSE(has_vacuum) << pattern;
        else
            EXPECT_EQ(last_issue(issues), expected) << pattern;
    }
    // Positions, not episode numbers.
    EXPECT_EQ(last_issue(audit_outline(cards_from_pattern("wwww", 12))), "第1集起连续4集没有有效爽点，出现爽点真空区");
}

// A text entry becomes an issue without an episode prefix and the audit still returns normally. An
// episode value that is text without being a plain number is different: it throws, so callers must
// expect EpisodeNumberError as well as a list.
TEST(AuditOutline, NonObjectCardsAreNumberedByPosition) {
    Json cards = cards_from_pattern("g");
    cards.push_back("not a card");
    EXPECT_EQ(audit_outline(cards), IssueList{"集卡不是对象"});
    Json bad = cards_from_pattern("g");
    bad[0]["episode"] = "第1集";
    EXPECT_THROW(audit_outline(bad), EpisodeNumberError);
}

// Setting another opposition does not stop the report, in line with the message, which names only
// trigger, action and consequence.
TEST(AuditOutline, ReplayedCausalBeat) {
    Json first = good_card(1, true);
    Json second = good_card(2, true);
    second["causal_chain"] = good_chain("1");
    second["causal_chain"]["opposition"] = "另一个目标";
    second["causal_chain"]["trigger"] = "继母周岚，逼林夏签字 1";
    EXPECT_EQ(audit_outline(Json::array({first, second})),
              IssueList{"第2集复述了上一集的触发、行动和后果，缺少本集的新进展"});
    // An empty choice disqualifies the chain: first no longer repeats even itself, whereas the
    // complete second does.
    first["causal_chain"]["choice"] = "";
    EXPECT_TRUE(repeated_causal_beat(second, second));
    EXPECT_FALSE(repeated_causal_beat(first, first));
}

// The number 7 equals the text "7", so values are compared as text. A chain that is not an object,
// or a null card, is no repeat, and a different choice alone is enough to tell two beats apart.
TEST(RepeatedCausalBeat, NumbersAndMalformedChains) {
    const Json a = {{"causal_chain", {{"trigger", 7}, {"choice", "选"}, {"consequence", "果"}}}};
    const Json b = {{"causal_chain", {{"trigger", "7"}, {"choice", "选"}, {"consequence", "果"}}}};
    EXPECT_TRUE(repeated_causal_beat(a, b));
    EXPECT_FALSE(repeated_causal_beat(a, Json{{"causal_chain", "链"}}));
    EXPECT_FALSE(repeated_causal_beat(nullptr, a));
    const Json c = {{"causal_chain", {{"trigger", "7"}, {"choice", "另选"}, {"consequence", "果"}}}};
    EXPECT_FALSE(repeated_causal_beat(a, c));
}

TEST(OutlineDelivery, Cases) {
    EXPECT_EQ(outline_delivery_issues(nullptr, {.final = false}), IssueList{"集卡缺失"});

    Json card = good_card(9, true);
    card["twist_payoff"] = "林夏把录音交给了律师老陈核对";
    EXPECT_TRUE(outline_delivery_issues(card, {.final = false}).empty());

    // Present but too thin to count as an outcome, so it gets the same message as a missing one.
    card["final_outcome"] = "他赢了";
    EXPECT_EQ(last_issue(outline_delivery_issues(card, {.final = true})), "末集未交代主线结果");

    // The locked text ends in a full stop and the card's version has a comma instead; both must
    // compare equal. Adding 最终 further down is a real difference and fails.
    const std::string locked = "林夏夺回公司并与母亲和解。";
    card["final_outcome"] = "林夏夺回公司，并与母亲和解";
    EXPECT_TRUE(outline_delivery_issues(card, {.final = true, .outcome = locked}).empty());
    card["final_outcome"] = "林夏最终夺回公司并与母亲和解";
    EXPECT_EQ(outline_delivery_issues(card, {.final = true, .outcome = locked}),
              IssueList{"末集结果与已锁定的主线结局不一致"});
    EXPECT_TRUE(outline_delivery_issues(card, {.final = true}).empty());
    // A blank outcome is still a set option: it is compared and fails, whereas leaving the option
    // out skips the comparison.
    EXPECT_EQ(outline_delivery_issues(card, {.final = true, .outcome = "  "}),
              IssueList{"末集结果与已锁定的主线结局不一致"});

    Json latin = card;
    // Only the capital C differs, which shows that this comparison respects case.
    latin["final_outcome"] = "Lin wins the Company back";
    EXPECT_EQ(outline_delivery_issues(latin, {.final = true, .outcome = "Lin wins the company back"}),
              IssueList{"末集结果与已锁定的主线结局不一致"});

    Json bare = {{"twist_payoff", "无"}};
    const IssueList issues = outline_delivery_issues(bare, {.final = true});
    // ASSERT stops the test here, because the index reads below need three entries.
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[1], "twist_payoff 是抽象套话“无”，等于没写");
    EXPECT_EQ(issues[2], "末集未交代主线结果");
}

TEST(ResolutionIssues, Cases) {
    // Null, plain text and an empty object are treated alike, each giving all three issues in this
    // order.
    const IssueList all = {"缺少主线问题", "缺少已发生的结局", "缺少结局后的人物处境"};
    for (const Json& v : {Json(nullptr), Json("结局"), Json::object()}) EXPECT_EQ(resolution_issues(v), all);
    const Json resolution = {{"central_question", "林夏能否夺回父亲的公司"},
                             {"outcome", "他赢了"},
                             {"final_state", "林夏执掌公司并照顾母亲"}};
    EXPECT_EQ(resolution_issues(resolution), IssueList{"缺少已发生的结局"});
}

TEST(Checkup, Reports) {
    // An empty outline still yields a full report with zero counts. The comparison is on the
    // dumped line, so key order and spacing are pinned too.
    const Json empty = checkup(Json::array());
    EXPECT_EQ(json::dump_line(empty),
              R"({"episodes": 0, "payoffs_present": 0, "payoffs_concrete": 0, "payoff_levels": {"major": 0, "minor": 0}, "passed": false, "issue_count": 1, "issues": ["大纲为空"]})");

    // Mixes a capitalised level, a null payoff and, below, an entry that is no card. That entry
    // counts as an episode but adds to neither level count.
    Json cards = cards_with_levels({"Major", "minor", "minor"});
    cards[1]["twist_payoff"] = nullptr;
    cards.push_back(7);
    const Json report = checkup(cards);
    EXPECT_EQ(report["episodes"], 4);
    EXPECT_EQ(report["payoffs_present"], 3);
    EXPECT_EQ(report["payoffs_concrete"], 2);
    EXPECT_EQ(report["payoff_levels"], (Json{{"major", 1}, {"minor", 2}}));
    EXPECT_EQ(report["passed"], false);
    EXPECT_EQ(report["issue_count"], report["issues"].size());
    EXPECT_EQ(report["issues"], Json::array({"第2集缺少 twist_payoff（本集反转与爽点）", "集卡不是对象"}));
}

}  // namespace
}  // namespace vantoro::quality_gates
