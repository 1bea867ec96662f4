// Value readers and the locked line ledger.
#include "app/json.h"
#include "app/storyboard_checks/ledger.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace vantoro::storyboard_checks {
namespace {

// Pins how loosely typed JSON values become text and numbers, and how a script becomes a numbered
// ledger of spoken lines. The readers are checked through tables of accepted and rejected values,
// since the ledger has to cope with blank, mistyped and foreign entries. The ledger tests then fix
// which rows receive an id, how ids grow, and how a row is found again by id or by signature.
TEST(ValueReaders, TextTable) {
    const std::pair<Json, std::string> cases[] = {
        {" a b \u3000", "a b"}, {0, ""},        {0.0, ""},        {false, ""},      {nullptr, ""},
        {12, "12"},             {-3, "-3"},     {2.0, "2.0"},     {2.5, "2.5"},     {1e16, "1e+16"},
        {1e-5, "1e-05"},        {true, "True"}, {Json::array(), ""}, {Json::object(), ""},
        {Json::array({1, "x"}), "[1, \"x\"]"},  {Json::parse(R"({"a": 1})"), "{\"a\": 1}"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(_text(value), expected) << value.dump();
}

TEST(ValueReaders, NumberTable) {
    // Digits of other scripts count, and an underscore is accepted only between two digits. A
    // value too small for a double becomes 0, while the overflowing "1e999" below is rejected.
    const std::pair<Json, double> cases[] = {
        {"12", 12.0},        {" 1.5\t", 1.5},   {"1e3", 1000.0},   {"2.5E-2", 0.025}, {"1_000", 1000.0},
        {"\uFF11\uFF12", 12.0}, {"\u0661\u0662.5", 12.5}, {"5.", 5.0}, {".5", 0.5}, {"+7", 7.0}, {"-0.25", -0.25},
        {true, 1.0},         {false, 0.0},      {7, 7.0},          {2.75, 2.75},      {"1e-999", 0.0},
    };
    for (const auto& [value, expected] : cases) EXPECT_DOUBLE_EQ(_number(value), expected) << value.dump();
    const Json invalid[] = {"inf", "nan", "-Infinity", "12秒", "", " ", "0x10", "1,5", "1__0", "_1", "1_", "1e",
                            ".", "+", "1e999", "--1", nullptr, Json::array({1}), Json::object(),
                            std::numeric_limits<double>::infinity()};
    // NaN compares unequal even to itself, so rejection has to be tested with isnan.
    for (const auto& value : invalid) EXPECT_TRUE(std::isnan(_number(value))) << value.dump();
}

TEST(ValueReaders, NumberIgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string behind the returned
    // pointer.
    const std::string saved = previous ? previous : "C";
    // The French locale is tried only if the German one fails. A failed call leaves the locale
    // unchanged, so the skip needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_DOUBLE_EQ(_number("1.5"), 1.5);
    EXPECT_TRUE(std::isnan(_number("1,5")));
    // The locale belongs to the whole process and would leak into later tests. The checks above
    // are EXPECT, so a failure still reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Ledger, NumbersSpokenLinesOverTheWholeEpisode) {
    // Dropped rows use up no number: after D0001 three unusable rows and a string are passed over,
    // and the first 走吧 is D0002. Its repetition gets an id of its own.
    const Json script = Json::parse(R"({"scenes": [
      {"scene_id": "S1", "dialogue": [
        {"speaker": "甲", "line": " 你 好 ", "delivery": "低声"},
        {"speaker": "  ", "line": "没人说"},
        {"speaker": "乙", "line": " \u3000 "},
        {"speaker": "乙", "text": "旧键"},
        "not a line",
        {"speaker": "乙", "line": "走吧"},
        {"speaker": "乙", "line": "走吧"}]},
      "not a scene",
      {"dialogue": [{"speaker": "丙", "line": "到了"}]},
      {"scene_id": 0, "dialogue": [{"speaker": "丙", "line": "嗯"}]},
      {"scene_id": 3, "dialogue": [{"speaker": "丁", "line": "好"}]},
      {"scene_id": "S9"}]})");
    const Json expected = Json::parse(R"([
      {"source_line_id": "D0001", "scene_id": "S1", "speaker": "甲", "line": "你 好", "delivery": "低声"},
      {"source_line_id": "D0002", "scene_id": "S1", "speaker": "乙", "line": "走吧", "delivery": ""},
      {"source_line_id": "D0003", "scene_id": "S1", "speaker": "乙", "line": "走吧", "delivery": ""},
      {"source_line_id": "D0004", "scene_id": "", "speaker": "丙", "line": "到了", "delivery": ""},
      {"source_line_id": "D0005", "scene_id": "", "speaker": "丙", "line": "嗯", "delivery": ""},
      {"source_line_id": "D0006", "scene_id": "3", "speaker": "丁", "line": "好", "delivery": ""}])");
    EXPECT_EQ(json::dump(source_lines(script)), json::dump(expected));
    for (const Json& other : {Json(nullptr), Json::array(), Json("剧本"), Json::object()}) {
        EXPECT_TRUE(source_lines(other).empty());
    }
    // A signature drops inner whitespace too, whereas the ledger line keeps it: "你 好" is stored,
    // "你好" is compared.
    EXPECT_EQ(_signature(Json{{"speaker", " 甲 "}, {"line", "你\u3000好"}}), Signature("甲", "你好"));
    EXPECT_EQ(_signature(expected[0]), _signature(Json{{"speaker", "甲"}, {"line", "你好"}}));
}

TEST(Ledger, TenThousandthLineAndIndex) {
    Json lines = Json::array();
    for (int i = 0; i < 10000; ++i) lines.push_back({{"speaker", "甲"}, {"line", "好"}});
    const Json script = {{"scenes", Json::array({{{"scene_id", "S1"}, {"dialogue", lines}}})}};
    const Sources sources = Sources::of_script(script);
    ASSERT_EQ(sources.size(), 10000u);
    // Rows count from 0 and ids from 1. Four digits are a minimum width, so the id after D9999
    // grows to five.
    EXPECT_EQ(sources.row(9999)["source_line_id"], "D10000");
    EXPECT_EQ(sources.row(9998)["source_line_id"], "D9999");
    EXPECT_EQ(sources.position("D10000"), 9999);
    EXPECT_EQ(sources.find("D0000"), nullptr);
    EXPECT_EQ(sources.find(""), nullptr);
}

}  // namespace
}  // namespace vantoro::storyboard_checks
