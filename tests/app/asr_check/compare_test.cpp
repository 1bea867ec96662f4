/*
 * Fixes the exact results of comparing script lines with a speech transcript. The cases climb from
 * the helpers (similarity ratio, normalisation, homophone lookup, window search) to line_review,
 * which scores one line, and audit, which does so for all lines of a clip against its segments.
 * When several tests fail together, start with the helper, since the later results are built on
 * it. Some records are compared as dumped JSON, so key order and rounding are part of what is
 * checked. The tests share no mutable state and can run in any order.
 */
#include "app/asr_check/compare.h"

#include "app/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vantoro::asr_check {
namespace {

// Ratios checked against Python's difflib.SequenceMatcher(None, a, b).ratio();
// the last two have a b of 200+ characters where the frequent-character rule
// changes the figure (without it they would score about 0.52 and 0.47).
struct RatioCase {
    // Held as UTF-8 and decoded to code points before the comparison, so a Chinese character
    // counts as one unit and not as three bytes.
    const char* a;
    const char* b;
    // Twice the matched characters over the total length of both texts. For the first row that is
    // 2*4/(5+9) = 0.5714; two empty texts count as equal, 1.0.
    double ratio;
};
// The order of a and b matters: the frequent-character rule looks at b alone, so swapping them can
// change the ratio.
const RatioCase RATIOS[] = {
    {"babaa", "abaaaabba", 0.5714285714285714},
    {"aacbacaaccca", "ccbaaacabbac", 0.5},
    {"担签单签字架担签签字架单担签字担签担签架价字签价单价签价单单", "架架字架担签单签价单字价单签担担签价架单架价价担字", 0.43636363636363634},
    {"ageeggc", "cfcedegdagacdffaaffcfefgdcfdfcadcbeadabg", 0.21276595744680851},
    {"伖伵伩丆a会佯伙佇a乍a佻侍侄a侏争佰a仚伧乄a久亄a佀a仅休伫京与aa乓产aa佭佄a云件aa丢乍仚aa伺a伬于丒丧伒乥a了丕a亸aa仫a估临伃佄a亚亄优仔a什佃佄仮亴于a丟a亽仩伳人侄估仁不a乃乱争也佌临亪乲乖佻伣乳a乡伦于佈伽乂伉a亱五仑仓丂伾a佯佽侁伉a乴aaa乽佣乥aa丆丽亙上仓伹乀伔丟乥丽二aaa佁仌亊似付亥a东a丙丐a企乐亳仇亸亨乁佮aa丕伵伕世仜佁佧佣三伒伮仙乂aa伞a仭佶伏a佷伐伬", "佮伵伩丆a会佯伙佇丂乍a佻侍侄a侏争仲a仚伧乄a久亄a义a仅休伫京与aa乸产aa佭佄a云件侌a丢乍仚aa伺a仇于丒丧伒乥a了丕世亸aa仫a估临伃伍a亚亄优仔a什佃丯仮亴于a丟a亽仩传人侄估仁不a乃乱串也佌临亪乲乖佻伣佑a乡伦于佈伽乂伉什亱五仑仓丂伾a佯乛侁伉a乴aaa乽丌乥aa丆丽亙上仓亮乀伔丟乥丽二aa举佁仌亊似付亥a东不丙丐a企乐亳仇亸为乁佮aa丕伵伕世佘佁佧佣三伒伮仙乂件a伞a仭佶伏a佷佤伬", 0.88500000000000001},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaacaaaaaaaaaaaaeaaaaagaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaagaaaaaaeaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaadaaaaaaaaaafaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaadaaaaaaaaafaaaeaaaaaaaaaaaaaaaaaaaadaaaaaaaaaaaaaaaaaaaaeaaaaaaaaaaagaaaagaaaaaaaaaaaaaaaaaaaaaaaaaabaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaagaaaaaaaaaaaaaaaaaaaaaaaafaaacaeaaaaaaaaaa", 0.15981735159817351},
    {"aaaaaaaaaadaaeaaaaaaaaacaaaaaaaaaaaaafaabaaafaaaaaaaaaaaeaaaaaaaaaaaaaaaaaaaaaaadaaaaaaaaaaaaaaaaaaaaaaaaaaadaaaaaaaaaaaaaaaaaaaaabaaaaafaaafaaaaaaaaaaaaaaagaaaaaaaaafaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaagdaaaaaaaaaaaaafaadaaaaagabaaaaaaaaaaaaaaeaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaagaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaacadaaaaaaafaaaaaaaaaaaaabaaaaaa", 0.15841584158415842},
    {"签字", "签定", 0.5},
    {"", "", 1.0},
};

TEST(AsrCompare, RatioMatchesReferenceVectors) {
    for (const RatioCase& c : RATIOS) {
        EXPECT_NEAR(similarity_ratio(text::to_u32(c.a), text::to_u32(c.b)), c.ratio, 1e-12) << c.a << " | " << c.b;
    }
}

TEST(AsrCompare, CompactKeepsLettersDigitsAndFoldsCaseFully) {
    // Characters are filtered before case is folded: the combining mark after x goes, but the dot
    // that folding U+0130 produces stays. Null, 0 and an empty array count as no text, while 12
    // and true are written out.
    const struct {
        Json in;
        const char* out;
    } cases[] = {
        {"你好，World! 123", "你好world123"},
        {"ＡＢＣ１２３", "ａｂｃ１２３"},                       // full width stays full width
        {"İstanbul", "i\xCC\x87stanbul"},                      // U+0130 gives two code points
        {"Straße Ωμέγα ΣΑΣ", "straßeωμέγασας"},               // final sigma
        {"〇①²_x\xCC\x81y\xE3\x80\x80z🙂", "〇①²_xyz"},       // combining mark, ideographic space, emoji go
        {"Привет, мир", "приветмир"},
        {nullptr, ""},
        {0, ""},
        {Json::array(), ""},
        {12, "12"},
        {true, "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.in), c.out) << c.in.dump();
}

TEST(AsrCompare, HomophoneTakesFirstApplicablePairInTableOrder) {
    EXPECT_EQ(homophone_class("担架", "单价"), "担架/单价");
    // Both pairs fit here, and 老板 comes first in the line, yet 担架/单价 wins: the order of the table
    // decides, not the position in the text.
    EXPECT_EQ(homophone_class("老板抬担架", "老版的单价"), "担架/单价");
    EXPECT_EQ(homophone_class("老板", "老版"), "老板/老版");
    EXPECT_EQ(homophone_class("老板", "老板"), "");
    EXPECT_EQ(homophone_class("", "单价"), "");
}

TEST(AsrCompare, BestWindowRules) {
    // The window is as long as the expected text and slides over the transcript. For abcd the
    // window abzd shares a, b and d, so 2*3/8 = 0.75. In axbx all three windows score 0.5, so a
    // later one must be strictly better to replace the first.
    const struct {
        const char* expected;
        const char* heard;
        const char* window;
        double ratio;
    } cases[] = {
        {"ab", "axbx", "ax", 0.5},        // equal ratios keep the earlier window
        {"ab", "xyz", "xy", 0.0},         // all zero: the first n characters
        {"abcd", "xxabzdyy", "abzd", 0.75},
        {"签字", "签定", "签定", 0.5},    // not longer: the whole transcript
        {"", "abc", "abc", 0.0},
        {"abc", "", "", 0.0},
        {"签字确认合同", "今天我们在这里签定合同然后确认签字", "这里签定合同", 0.5},
    };
    for (const auto& c : cases) {
        auto [window, ratio] = _best_window(c.expected, c.heard);
        EXPECT_EQ(window, c.window) << c.expected << " in " << c.heard;
        EXPECT_DOUBLE_EQ(ratio, c.ratio) << c.expected << " in " << c.heard;
    }
}

// A line of n characters against a longer transcript whose best window shares
// `matched` characters in order.
std::string line_of(int n) {
    std::string s;
    // Consecutive code points, so no character repeats and each can match in one place only.
    for (int i = 0; i < n; ++i) s += text::from_cp(U'\u4e00' + i);
    return s;
}
std::string heard_with(int n, int matched) {
    std::string s;
    // The replacements lie far outside the range used by line_of, so none of them can match by
    // accident.
    for (int i = 0; i < n; ++i) s += text::from_cp(i < matched ? U'\u4e00' + i : U'\u9000' + i);
    // The tail makes the transcript longer than the line, which forces a window search. The first
    // window stays the best, as each shift loses a matching character.
    return s + "尾声";
}

TEST(AsrCompare, ThresholdEdges) {
    // Line and window both have n characters, so the ratio is matched/n: 7/9 = 0.7778, stored as
    // 0.778.
    const struct {
        int n, matched;
        double stored;
        bool passed;
    } cases[] = {
        {9, 7, 0.778, false},
        {50, 39, 0.78, true},   // exactly 0.78 passes
        {59, 46, 0.78, false},  // stored 0.78, unrounded 0.7797 fails
    };
    for (const auto& c : cases) {
        Json check = line_review(line_of(c.n), heard_with(c.n, c.matched));
        EXPECT_DOUBLE_EQ(check["similarity"].get<double>(), c.stored) << c.n;
        EXPECT_EQ(check["passed"].get<bool>(), c.passed) << c.n;
    }
}

TEST(AsrCompare, LineReviewRecords) {
    Json failed = line_review("签字", "签定");
    EXPECT_EQ(failed.dump(),
              R"({"expected":"签字","heard_window":"签定","similarity":0.5,"passed":false,"homophone":"签字/签定"})");
    // Punctuation is removed on both sides and the words around the window cost nothing, so the
    // score is a full 1.0.
    Json verbatim = line_review("我来签字。", "好的，我来签字吧");
    EXPECT_EQ(verbatim["similarity"], 1.0);
    EXPECT_EQ(verbatim["passed"], true);
    EXPECT_EQ(verbatim["homophone"], "");
    Json empty = line_review("！！", "你好");  // normalises to nothing: never passes
    EXPECT_EQ(empty["passed"], false);
    // The record keeps the line as written, not its normalised form.
    EXPECT_EQ(empty["expected"], "！！");
}

TEST(AsrCompare, AuditBuildsSegmentsChecksAndIssues) {
    // Times may be numeric strings and are rounded to two places: 3.456 becomes 3.46, but 1.005
    // becomes 1.0 because its double lies just below. A null or absent time is 0.0. The bare
    // string is skipped, while a null text still yields a segment.
    Json segments = Json::parse(R"([{"end":"3.456","text":"  担架 "}, "skip", {"start":1.005,"end":2,"text":"来了"},
                                    {"start":null,"text":null}])");
    Json lines = Json::parse(R"([{"line":"担架来了"}, {"speaker":"甲"}, "单价", {"line":""}])");
    Json report = audit(lines, segments);
    EXPECT_EQ(report["heard"].dump(),
              R"([{"start":0.0,"end":3.46,"text":"担架"},{"start":1.0,"end":2.0,"text":"来了"},{"start":0.0,"end":0.0,"text":""}])");
    EXPECT_EQ(report["passed"], false);
    ASSERT_EQ(report["lines"].size(), 4u);
    // The line spans two segments, so lines are matched against the joined text.
    EXPECT_EQ(report["lines"][0]["passed"], true);
    ASSERT_EQ(report["issues"].size(), 3u);
    // An entry without a line is checked as empty text and fails, with the whole transcript as
    // heard. Line numbers count from 1.
    EXPECT_EQ(report["issues"][0].dump(),
              R"({"line":2,"expected":"","heard":"担架来了","similarity":0.0,"homophone":""})");
    EXPECT_EQ(report["issues"][1]["line"], 3);
    // No window shares a character with 单价, so the first two characters are reported.
    EXPECT_EQ(report["issues"][1]["heard"], "担架");
    EXPECT_EQ(report["issues"][2]["line"], 4);
}

TEST(AsrCompare, AuditEmptyInputs) {
    // With no lines there is nothing to fail, but the segments are still recorded.
    Json none = audit(nullptr, Json::parse(R"([{"text":"你好"}])"));
    EXPECT_EQ(none["passed"], true);
    EXPECT_TRUE(none["lines"].empty());
    EXPECT_EQ(none["heard"].size(), 1u);
    Json silent = audit(Json::array({"担架"}), nullptr);
    EXPECT_EQ(silent["issues"].dump(),
              R"([{"line":1,"expected":"担架","heard":"","similarity":0.0,"homophone":""}])");
}

TEST(AsrCompare, AuditRaisesOnBadTimesAndNonLists) {
    // An unreadable time throws instead of becoming 0.0; check_item turns that into the "error"
    // state. Null is accepted as an empty list, other non-lists are not.
    EXPECT_THROW(audit(nullptr, Json::parse(R"([{"start":"abc"}])")), std::invalid_argument);
    EXPECT_THROW(audit(nullptr, Json::parse(R"([{"end":[1]}])")), std::invalid_argument);
    EXPECT_THROW(audit(5, nullptr), std::invalid_argument);
    EXPECT_THROW(audit(nullptr, 5), std::invalid_argument);
}

}  // namespace
}  // namespace vantoro::asr_check
