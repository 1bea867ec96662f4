/*
 * Checks three cleaners that prepare script text for a visual or sound prompt, so that spoken
 * words and readable signs do not leak into it. Each takes a JSON value and the clip's dialogue
 * lines, and returns plain text. visual_text does the basic cleaning, visual_action also rewrites
 * speech verbs, and ambient_text drops sounds made of human voices.
 */
#include "app/h3_reference/cleaners.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

const Json NO_LINES = Json::array();

Json lines_of(std::initializer_list<const char*> words) {
    Json lines = Json::array();
    for (const char* w : words) lines.push_back({{"speaker", "林夏"}, {"line", w}});
    return lines;
}

struct Case {
    Json value;
    Json lines;
    const char* expected;
};

// Dialogue is matched without its end punctuation: "我不走了！？" still removes 我不走了, while a line of
// punctuation alone removes nothing. "A  B" keeps two spaces because the gap left by a removed
// line is not squeezed again. An unclosed quote or bracket stays as it is.
TEST(VisualText, Cases) {
    const Case cases[] = {
        {Json(), NO_LINES, ""},
        {Json(""), NO_LINES, ""},
        {Json(false), NO_LINES, ""},
        {Json("  他 \t 看向\n  窗外\u3000"), NO_LINES, "他 看向 窗外"},
        {Json("<Picture 1>站在门口"), NO_LINES, "站在门口"},
        {Json("招牌上写着“福满楼”三个字"), NO_LINES, "招牌上写着无可读文字三个字"},
        {Json("牌子「」和『甲』和\"B\""), NO_LINES, "牌子无可读文字和无可读文字和无可读文字"},
        {Json("他举起“合同"), NO_LINES, "他举起“合同"},
        {Json("他举起<合同"), NO_LINES, "他举起<合同"},
        {Json("她低声说我不走了然后转身"), lines_of({"  我不走了。"}), "她低声说然后转身"},
        {Json("A 我不走了 B"), lines_of({"我不走了！？"}), "A  B"},
        {Json("他说“我不走了”"), lines_of({"我不走了"}), "他说无可读文字"},
        {Json("全都。！留下"), lines_of({"。！"}), "全都。！留下"},
        {Json("甲乙丙"), lines_of({"甲", "乙"}), "丙"},
        {Json(12), NO_LINES, "12"},
    };
    for (const Case& c : cases) EXPECT_EQ(visual_text(c.value, c.lines), c.expected) << c.value.dump();
}

// Only the last entry has usable words, so just 走了 is cut. If the bare string counted as a line,
// the result would be empty.
TEST(VisualText, EntriesWithoutWordsAreSkipped) {
    const Json lines = Json::parse(R"(["我不走了", {"speaker": "林夏"}, {"line": null}, {"line": "走了"}])");
    EXPECT_EQ(visual_text("我不走了", lines), "我不");
}

// A speech verb and its quote, or its words after a colon up to 。, become 显露神情. 低语 is replaced at
// the end of the text but kept in "他低语着离开", where more words follow.
TEST(VisualAction, Cases) {
    const Case cases[] = {
        {Json("他说：“快走！”然后跑开"), NO_LINES, "他显露神情然后跑开"},
        {Json("林夏说道「等等」，伸手拦住"), NO_LINES, "林夏显露神情，伸手拦住"},
        {Json("他说 \n “走”"), NO_LINES, "他显露神情"},
        {Json("她开口：我们走吧，现在。随后离开"), NO_LINES, "她显露神情。随后离开"},
        {Json("他张嘴说话。"), NO_LINES, "他张嘴显露神情。"},
        {Json("他低语"), NO_LINES, "他显露神情"},
        {Json("他低语着离开"), NO_LINES, "他低语着离开"},
        {Json("他举起“合同”"), NO_LINES, "他举起无可读文字"},
        {Json("他喊我不走了，转身"), lines_of({"我不走了"}), "他显露神情，转身"},
    };
    for (const Case& c : cases) EXPECT_EQ(visual_action(c.value, c.lines), c.expected) << c.value.dump();
}

// A list item that mentions voices is dropped whole and the rest are joined with ；. English words
// must stand alone: "有 talking 声" goes, while "Wordsmith" and "远处voices" stay.
TEST(AmbientText, Cases) {
    const Case cases[] = {
        {Json::parse(R"(["雨声", "人声嘈杂", "“救命”的呼喊", "", "background voices", "Dialogue murmur", "风声"])"),
         NO_LINES, "雨声；风声"},
        {Json("Rain on the window"), NO_LINES, "Rain on the window"},
        {Json(), NO_LINES, ""},
        {Json("Wordsmith typing"), NO_LINES, "Wordsmith typing"},
        {Json("远处voices"), NO_LINES, "远处voices"},
        {Json("有 talking 声"), NO_LINES, ""},
        {Json("门外传来敲门声<Audio 1>"), NO_LINES, "门外传来敲门声"},
        {Json("他喊我不走了的回声"), lines_of({"我不走了"}), "他喊的回声"},
        {Json::parse(R"(["我不走了", " 钟声\n"])"), lines_of({"我不走了"}), "钟声"},
    };
    for (const Case& c : cases) EXPECT_EQ(ambient_text(c.value, c.lines), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace vantoro::h3_reference
