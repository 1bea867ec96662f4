/*
 * Checks how the prop rows of a shot become Chinese direction sentences, in two layers.
 * _prop_position is tested first: it turns one JSON holder and location into a trimmed PropPlace,
 * or into nothing when either part is unusable. prop_directions is then tested on whole shots,
 * where a row without a usable start and end gives no sentence and the others give one each, in
 * row order. The expected texts are compared in full, so a change of wording or punctuation shows
 * up here as well as a change of logic.
 */
#include "app/storyboard_checks/prop_directions.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

using Strings = std::vector<std::string>;

TEST(PropPlace, ValidPositionsAreTrimmed) {
    EXPECT_EQ(_prop_position(Json::parse(R"({"holder": null, "location": "  桌上 "})")),
              (PropPlace{std::nullopt, "桌上"}));
    // The ideographic space U+3000 is trimmed like an ASCII blank, and a key such as x that is not
    // part of a position does not make it invalid.
    EXPECT_EQ(_prop_position(Json::parse(R"({"holder": " 林夏 ", "location": "\u3000左手", "x": 1})")),
              (PropPlace{"林夏", "左手"}));
}

// A null holder means that nobody holds the prop, but a missing, blank or non-text holder makes
// the whole position invalid. The location has no such null meaning: it must be a text that is not
// blank after trimming.
TEST(PropPlace, InvalidPositionsGiveNothing) {
    const char* cases[] = {
        R"({"location": "桌上"})",                    // no holder key
        R"({"holder": "", "location": "桌上"})",      // empty holder
        R"({"holder": " \u3000", "location": "桌上"})",  // blank holder
        R"({"holder": 3, "location": "桌上"})",       // number holder
        R"({"holder": false, "location": "桌上"})",
        R"({"holder": null})",                        // no location
        R"({"holder": null, "location": null})",
        R"({"holder": null, "location": "  "})",
        R"({"holder": null, "location": 5})",
        R"(["林夏", "桌上"])",
        R"("桌上")",
        "null",
    };
    for (const char* text : cases) EXPECT_EQ(_prop_position(Json::parse(text)), std::nullopt) << text;
}

// U+200B is outside the trimmed set, so a location made only of it still counts as filled in.
// Widening the trimming would turn this position into nothing.
TEST(PropPlace, ZeroWidthSpaceIsNotTrimmed) {
    EXPECT_EQ(_prop_position(Json::parse(R"({"holder": null, "location": "\u200b"})")),
              (PropPlace{std::nullopt, "\u200b"}));
}

Json direction_row(const char* text) { return Json::parse(text); }

Json shot_of(std::initializer_list<Json> rows) { return Json{{"prop_states", Json(rows)}}; }

// The cases fix the order of the choices: visible false, then a moves list with entries, then
// equal start and end, then a change. In the 钥匙 row with four moves, 7 and the move without a
// holder drop out, and the two left are joined by ；, the second with no text before its comma
// because it has no action.
TEST(PropDirections, OneSentencePerCase) {
    struct Case {
        const char* row;
        const char* sentence;
    };
    const Case cases[] = {
        // changed position, null start holder
        {R"({"prop": "合同", "start": {"holder": null, "location": "桌上"},
             "end": {"holder": "林夏", "location": "右手"}, "action": "林夏拿起合同"})",
         "合同开场为无人持有，位置在桌上。镜内实际拍到林夏拿起合同。交接或移动完成后，同一件合同为林夏，位置在右手"},
        // off screen wins over a change and over moves
        {R"({"prop": "合同", "visible": false, "start": {"holder": null, "location": "桌上"},
             "end": {"holder": "林夏", "location": "右手"},
             "moves": [{"end": {"holder": "林夏", "location": "右手"}, "action": "拿起"}]})",
         "合同保持在画外，仍为无人持有，位置在桌上，本镜不显示此物"},
        // moves win over equal start and end; invalid moves are skipped
        {R"({"prop": "钥匙", "start": {"holder": "陈默", "location": "口袋"},
             "end": {"holder": "陈默", "location": "口袋"}, "action": "不用",
             "moves": [{"end": {"holder": "林夏", "location": "掌心"}, "action": "递出"}, 7,
                       {"end": {"location": "地上"}, "action": "坏"},
                       {"end": {"holder": null, "location": "地上"}}]})",
         "钥匙开场为陈默，位置在口袋。镜内依次拍到：递出，随后为林夏，位置在掌心；，随后为无人持有，位置在地上"},
        // moves that all fail leave the sentence ending with the colon
        {R"({"prop": "钥匙", "start": {"holder": null, "location": "门口"},
             "end": {"holder": null, "location": "门口"}, "moves": [1, {"end": null}]})",
         "钥匙开场为无人持有，位置在门口。镜内依次拍到："},
        // an empty moves list falls through; white space differences count as equal
        {R"({"prop": " 杯子 ", "moves": [], "start": {"holder": "林夏 ", "location": "桌上"},
             "end": {"holder": "林夏", "location": " 桌上"}})",
         " 杯子 全镜维持同一件、同一位置：林夏，位置在桌上"},
        // visible 0, null and text count as visible; no action gives nothing between the marks
        {R"({"prop": "伞", "visible": 0, "start": {"holder": null, "location": "门口"},
             "end": {"holder": "陈默", "location": "手里"}})",
         "伞开场为无人持有，位置在门口。镜内实际拍到。交接或移动完成后，同一件伞为陈默，位置在手里"},
        {R"({"prop": "伞", "visible": "false", "start": {"holder": null, "location": "门口"},
             "end": {"holder": null, "location": "门口"}})",
         "伞全镜维持同一件、同一位置：无人持有，位置在门口"},
    };
    for (const Case& c : cases) EXPECT_EQ(prop_directions(shot_of({direction_row(c.row)})), Strings{c.sentence}) << c.row;
}

// Seven rows go in and three sentences come out. The text, the start without a holder, the missing
// end and the blank prop name are dropped, while the repeated 杯子 row is not merged with its twin.
TEST(PropDirections, InvalidRowsAreSkippedAndOrderKept) {
    const Json same = direction_row(R"({"prop": "杯子", "start": {"holder": null, "location": "桌上"},
                                 "end": {"holder": null, "location": "桌上"}})");
    const Json shot = shot_of({
        Json("杯子"),
        direction_row(R"({"prop": "坏", "start": {"location": "桌上"}, "end": {"holder": null, "location": "桌上"}})"),
        direction_row(R"({"prop": "坏", "start": {"holder": null, "location": "桌上"}})"),
        direction_row(R"({"prop": "  ", "start": {"holder": null, "location": "桌上"}, "end": {"holder": null, "location": "桌上"}})"),
        same,
        direction_row(R"({"prop": "书", "start": {"holder": null, "location": "床头"}, "end": {"holder": null, "location": "床头"}})"),
        same,
    });
    EXPECT_EQ(prop_directions(shot), (Strings{"杯子全镜维持同一件、同一位置：无人持有，位置在桌上",
                                              "书全镜维持同一件、同一位置：无人持有，位置在床头",
                                              "杯子全镜维持同一件、同一位置：无人持有，位置在桌上"}));
}

// A shot that is not an object and a prop_states that is not a list both count as having no rows,
// so callers get an empty result and no error.
TEST(PropDirections, NoRowsGiveNoSentences) {
    for (const char* text : {R"({})", R"({"prop_states": null})", R"({"prop_states": false})",
                             R"({"prop_states": []})", R"({"prop_states": {"prop": "x"}})", R"([])"})
        EXPECT_TRUE(prop_directions(Json::parse(text)).empty()) << text;
}

}  // namespace
}  // namespace vantoro::storyboard_checks
