/*
 * Pins the exact text the JSON writer produces and what the reader accepts, refuses and reports.
 * The writer tests compare whole strings, so key order, spacing and number form are all fixed, and
 * a round trip feeds such text back through the reader. The reader's parse wants one value and
 * nothing after it, while parse_prefix stops behind the first value and reports where that was.
 */
#include "app/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vantoro::Json;
namespace json = vantoro::json;

TEST(JsonWriter, NestedObjectsKeepInsertionOrderAndIndentByTwo) {
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = Json::array({1.0, "x", nullptr, true});
    v["empty_obj"] = Json::object();
    v["empty_arr"] = Json::array();
    v["nested"] = {{"k", 2.5}};
    EXPECT_EQ(json::dump(v),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    1.0,\n"
              "    \"x\",\n"
              "    null,\n"
              "    true\n"
              "  ],\n"
              "  \"empty_obj\": {},\n"
              "  \"empty_arr\": [],\n"
              "  \"nested\": {\n"
              "    \"k\": 2.5\n"
              "  }\n"
              "}");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashAndControls) {
    std::string s = "\"\\/\b\f\n\r\t";
    s += '\x01';
    s += '\x1f';
    s += "中文é";
    EXPECT_EQ(json::dump(Json(s)), "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f中文é\"");
}

TEST(JsonWriter, NumbersIntegersRealsAndNonFinite) {
    struct Case { Json value; const char* text; };
    // Reals keep a fraction or an exponent, so 1.0 stays distinct from 1. 1e15 is still written
    // out while 1e16 takes an exponent, and likewise 0.0001 against 0.00001. The long integer lies
    // above 2^53, so a trip through double would change its digits.
    const Case cases[] = {
        {Json(1), "1"}, {Json(1.0), "1.0"}, {Json(-0.5), "-0.5"}, {Json(0.1), "0.1"},
        {Json(3.2), "3.2"}, {Json(1e16), "1e+16"}, {Json(1e15), "1000000000000000.0"},
        {Json(0.0001), "0.0001"}, {Json(0.00001), "1e-05"}, {Json(123456789012345678LL), "123456789012345678"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {Json(std::numeric_limits<double>::infinity()), "Infinity"},
        {Json(-std::numeric_limits<double>::infinity()), "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::dump(c.value), c.text);
}

TEST(JsonWriter, OneLineFormUsesCommaSpaceAndColonSpace) {
    Json v = {{"a", Json::array({1, 2})}, {"b", {{"c", "d"}}}, {"e", Json::object()}};
    EXPECT_EQ(json::dump_line(v), "{\"a\": [1, 2], \"b\": {\"c\": \"d\"}, \"e\": {}}");
}

TEST(JsonReader, ReadsWhatTheWriterWrites) {
    Json v = {{"z", 1}, {"a", 1.0}, {"nan", std::numeric_limits<double>::quiet_NaN()},
              {"inf", -std::numeric_limits<double>::infinity()}, {"s", "\"\\\n\x01中"}};
    Json back = json::parse(json::dump(v));
    EXPECT_EQ(back.begin().key(), "z");
    EXPECT_TRUE(back["z"].is_number_integer());
    EXPECT_TRUE(back["a"].is_number_float());
    EXPECT_TRUE(std::isnan(back["nan"].get<double>()));
    EXPECT_EQ(back["inf"].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(back["s"], v["s"]);
    // Compared as text because a NaN never equals itself, so comparing the two values directly
    // would fail.
    EXPECT_EQ(json::dump(back), json::dump(v));
}

TEST(JsonReader, LastRepeatedKeyWinsAndKeepsFirstPlace) {
    Json v = json::parse(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(json::dump_line(v), R"({"a": 3, "b": 2})");
}

TEST(JsonReader, Rejections) {
    // Also refused are a leading byte order mark, a raw newline inside a string and a second value
    // after the first.
    const char* bad[] = {"", "   ", "\xEF\xBB\xBF{}", "{\"a\": \"x\ny\"}", "[1,]", "{'a': 1}", "[1] 2", "01", "nul"};
    for (const char* text : bad) EXPECT_THROW(json::parse(text), json::ParseError) << text;
}

TEST(JsonReader, DeepNestingIsRefusedNotAStackOverflow) {
    // A depth of 1000 is accepted and 1001 is refused, though both texts are properly closed.
    EXPECT_NO_THROW(json::parse(std::string(1000, '[') + std::string(1000, ']')));
    EXPECT_THROW(json::parse(std::string(1001, '[') + std::string(1001, ']')), json::ParseError);
    EXPECT_THROW(json::parse(std::string(200000, '[')), json::ParseError);
    std::string objects;
    for (int i = 0; i < 5000; ++i) objects += "{\"a\": ";
    std::size_t end = 0;
    EXPECT_THROW(json::parse_prefix(objects, end), json::ParseError);
}

TEST(JsonReader, ErrorNamesLineAndColumn) {
    try {
        json::parse("{\n  \"a\": ,\n}");
        FAIL();
    } catch (const json::ParseError& e) {
        // Both count from 1: the comma standing where a value belongs is the eighth character of
        // the second line.
        EXPECT_EQ(e.line, 2u);
        EXPECT_EQ(e.column, 8u);
        EXPECT_NE(std::string(e.what()).find("Expecting value"), std::string::npos);
    }
}

TEST(JsonReader, PrefixReadsOneValueAndIgnoresTheRest) {
    std::size_t end = 0;
    Json v = json::parse_prefix("  {\"a\": [1, 2]} trailing prose {", end);
    EXPECT_EQ(v["a"][1], 2);
    // The offset includes the two leading spaces and lies one past the closing brace at index 14.
    EXPECT_EQ(end, 15u);
}

TEST(JsonReader, UnicodeEscapesAndSurrogatePairs) {
    // The surrogates join into one code point: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(json::parse(R"("\u4e2d\ud83d\ude00")").get<std::string>(), "中😀");
}
