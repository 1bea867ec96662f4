// Money amounts and occupations of a source, new amounts and their checks.
#include "app/adaptation.h"

#include <gtest/gtest.h>

using vantoro::Json;
namespace adaptation = vantoro::adaptation;
using adaptation::SourceFingerprint;
using adaptation::TermSet;

// Each expected set holds the normal form of an amount: commas and blanks inside it go, and 元
// after 万 or 亿 is dropped. Other spellings of one sum thus fall together, as 5,000元 and 5000元 do
// in a single entry. Full-width digits are the exception and stay as written.
TEST(MoneyTerms, MatchesAndNormalisesAmounts) {
    struct Case {
        const char* text;
        TermSet terms;
    };
    const Case cases[] = {
        {"3万5千元", {}},                        // 万 followed by a digit, 千 is no unit
        {"1,00元", {}},                          // a comma group needs three digits
        {"100元5", {}},                          // never followed by a digit
        {"版本.5元", {}},                        // never starts after a point
        {"他付了50 万元整", {"50万"}},           // 整 stays outside, 元 after 万 dropped
        {"500元钱", {"500元"}},
        {"5,000元和5000元", {"5000元"}},
        {"3.5亿元", {"3.5亿"}},
        {"500元整", {"500元"}},
        {"20块钱与20块", {"20块", "20块钱"}},
        {"１２３元", {"１２３元"}},              // full-width digits are digits; kept as written
        {"价值\u3000300\u3000万元", {"300万"}},  // ideographic space inside and before the unit
    };
    for (const auto& c : cases) EXPECT_EQ(adaptation::money_terms(std::string_view(c.text)), c.terms) << c.text;
    // A null value holds no text and gives an empty set; a JSON string is searched like plain
    // text.
    EXPECT_TRUE(adaptation::money_terms(Json(nullptr)).empty());
    EXPECT_EQ(adaptation::money_terms(Json(" 8元 ")), TermSet{"8元"});
}

// The expected numbers follow value * 2.7 + 13 with the fraction cut off: 50 gives 148, 1.5 gives
// 17.05 and so 17. The unit is carried over unchanged.
TEST(NextAmount, DerivesALargerAmountWithTheSameUnit) {
    struct Case {
        const char* original;
        const char* expected;
    };
    // The two longest amounts show that the sum is done in double: 12345678901234567890 * 2.7 + 13
    // lands on the nearest double, hence the uneven last digits.
    const Case cases[] = {
        {"50万", "148万"},   {"3亿", "21亿"},         {"200元", "553元"},
        {"20块钱", "67块钱"}, {"1.5万", "17万"},       {"0.5元", "14元"},
        {"100元整", "283元整"},                         // not normalised: the unit keeps 整
        {"１２３元", "345元"},                          // read by value, written in ASCII digits
        {" 月薪5,000 元 ", "13513元"},                 // separators and blanks go
        {"12345678901234567890元", "33333333033333334016元"},  // plain digits, whatever the size
        {"99999999999999999999块", "270000000000000032768块"},
    };
    // A fresh set for each case keeps an earlier result from pushing a later one to its second
    // candidate. The chosen amount must also be entered in the set.
    for (const auto& c : cases) {
        TermSet used;
        EXPECT_EQ(adaptation::_next_amount(c.original, used), c.expected) << c.original;
        EXPECT_EQ(used, TermSet{c.expected});
    }

    // With 148万 taken, the second candidate is 7 higher: 155万.
    TermSet used{"148万"};
    EXPECT_EQ(adaptation::_next_amount("50万", used), "155万");
    EXPECT_EQ(adaptation::_next_amount("50万", used), "155万") << "the second candidate is taken without a test";

    // An amount that can't be calculated comes back trimmed but otherwise unchanged, and nothing
    // is entered in the set.
    TermSet untouched;
    EXPECT_EQ(adaptation::_next_amount("  三百万元 ", untouched), "三百万元");
    const std::string huge = "1" + std::string(400, '0') + "元";
    EXPECT_EQ(adaptation::_next_amount(huge, untouched), huge) << "beyond the double range the amount stays";
    // 1 followed by 308 zeros still fits a double, but 2.7 times it does not, so the result is
    // checked as well as the input.
    const std::string overflow = "1" + std::string(308, '0') + "元";
    EXPECT_EQ(adaptation::_next_amount(overflow, untouched), overflow);
    EXPECT_TRUE(untouched.empty());
}

TEST(Sanitize, ReplacesSourceAmountsInCodePointOrder) {
    SourceFingerprint fp{{"10元", "10.1元", "10.2元", "40元", "300万"}, {}};
    // 10.1元 -> 40元; 10.2元 -> 40元 taken -> 47元; 10元 -> 40元 taken -> 47元 (no further test)
    EXPECT_EQ(adaptation::sanitize_fingerprints("甲10元，乙10.1元，丙10.2元", fp), "甲47元，乙40元，丙47元");

    // Replacement is a single pass over the text: 10元 becomes 40元, and that new 40元 is not turned
    // into 121元 in its turn. Source amounts don't count as taken, so the output can still hold
    // one, which output_issues then reports.
    SourceFingerprint pair{{"10元", "40元"}, {}};
    const std::string swapped = adaptation::sanitize_fingerprints("10元和40元", pair);
    EXPECT_EQ(swapped, "40元和121元");
    EXPECT_EQ(adaptation::output_issues(pair, Json(swapped), "主线"),
              adaptation::IssueList{"主线仍沿用原小说金额：40元；必须换成不同数值"});

    // The whole spelling "50 万元" is replaced, 整 stays behind it, and 7元 is kept because the
    // fingerprint lacks it.
    EXPECT_EQ(adaptation::sanitize_fingerprints("50 万元整与7元", SourceFingerprint{{"50万"}, {}}), "148万整与7元");
    EXPECT_EQ(adaptation::sanitize_fingerprints("没有金额", fp), "没有金额");

    // Only string values are rewritten, at any depth shown here; the key 300万 and the number 300
    // stay.
    Json value = {{"300万", "欠款300万"}, {"list", {"300 万元", 300, true, nullptr}}, {"n", 1.5}};
    Json clean = adaptation::sanitize_fingerprints_value(value, fp);
    EXPECT_EQ(clean, (Json{{"300万", "欠款823万"}, {"list", {"823万", 300, true, nullptr}}, {"n", 1.5}}));
    EXPECT_EQ(value["300万"], "欠款300万") << "the input is not changed";
}

TEST(OutputIssues, ReportsReusedAmountsAndOccupations) {
    SourceFingerprint fp = adaptation::source_fingerprint(
        Json("老师李华欠了1元、2元、3元、4元、5元、6元、7元、8元，他的会计朋友是医生"));
    EXPECT_EQ(fp.occupations, (TermSet{"会计", "医生", "老师"}));
    EXPECT_EQ(fp.amounts.size(), 8u);

    // The text names the amounts in descending order, yet the message lists them in set order and
    // stops after six of the eight. 老师 is found inside the longer word 老师傅.
    auto issues = adaptation::output_issues(fp, Json("老师傅拿出8元、7元、6元、5元、4元、3元、2元、1元"), "第1集");
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], "第1集仍沿用原小说金额：1元、2元、3元、4元、5元、6元；必须换成不同数值");
    EXPECT_EQ(issues[1], "第1集仍沿用原小说职业：老师；必须换到不同职业大类");

    // Blank text yields just the one issue about being empty.
    EXPECT_EQ(adaptation::output_issues(fp, Json("  "), "标题"),
              adaptation::IssueList{"标题为空，无法检查改编指纹"});
    EXPECT_TRUE(adaptation::output_issues(fp, Json("全新的故事"), "x").empty());
    EXPECT_TRUE(adaptation::output_issues(SourceFingerprint{}, Json("老师1元"), "x").empty());
}

TEST(CheckStages, KeepsTheFirstTenIssuesAcrossStages) {
    SourceFingerprint fp = adaptation::source_fingerprint(std::string_view("律师拿了9元"));
    std::vector<std::pair<std::string, Json>> stages;
    // Six stages with two issues each would make twelve; the cut at ten leaves S4's occupation as
    // the last entry and drops S5.
    for (int i = 0; i < 6; ++i) stages.push_back({"S" + std::to_string(i), Json("律师又拿了9元")});
    auto issues = adaptation::check_stages(fp, stages);
    ASSERT_EQ(issues.size(), 10u);
    EXPECT_EQ(issues[9], "S4仍沿用原小说职业：律师；必须换到不同职业大类");

    // A null stage is skipped while an empty string is reported, and an object is searched through
    // its values.
    auto mixed = adaptation::check_stages(fp, {{"空值", Json(nullptr)},
                                               {"空文", Json("")},
                                               {"对象", Json{{"job", "律师"}}}});
    EXPECT_EQ(mixed, (adaptation::IssueList{"空文为空，无法检查改编指纹",
                                            "对象仍沿用原小说职业：律师；必须换到不同职业大类"}));
}

// Keys keep their insertion order, 名 before n, with a blank after each colon and comma.
TEST(JsonDumps, OneLineWithNonAsciiAsIs) {
    EXPECT_EQ(adaptation::json_dumps(Json{{"名", "林"}, {"n", {1, 2.5}}}), R"({"名": "林", "n": [1, 2.5]})");
}
