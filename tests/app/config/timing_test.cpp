#include "app/dialogue/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace d = vantoro::dialogue;
using vantoro::Json;

namespace {

TEST(DialogueTiming, SpokenTextDropsOnlyUnspokenMarks) {
    struct Case { Json value; const char* spoken; int length; };
    const Case cases[] = {
        {"你好，世界！", "你好世界", 4},
        {nullptr, "", 0},
        {"「好」", "「好」", 3},                       // corner brackets are spoken
        {"（笑）好——吧……", "笑好吧", 3},
        {"《书》·A-1 ~x", "《书》·A1x", 7},            // book marks, middle dot kept; ASCII dash, tilde, space go
        {"a\u3000b\u00a0c\td", "abcd", 4},             // ideographic and no-break space are white space
        {"“引”‘号’【括】[b](c)", "引号括bc", 5},
        {"x–y\"z'", "x–y\"z'", 6},                     // en dash and ASCII quotes are spoken
        {false, "", 0},
        {0, "", 0},
        {"", "", 0},
        {12, "12", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(d::spoken_text(c.value), c.spoken);
        EXPECT_EQ(d::spoken_length(c.value), c.length);
    }
    EXPECT_EQ(d::spoken_length(std::string("你好，世界！")), 4);
    EXPECT_EQ(d::spoken_length("你好，世界！"), 4);
}

TEST(DialogueTiming, LineSecondsAndRates) {
    auto line = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "字";
        return s;
    };
    EXPECT_DOUBLE_EQ(d::line_seconds(""), 0.8);
    EXPECT_DOUBLE_EQ(d::line_seconds(nullptr), 0.8);
    EXPECT_DOUBLE_EQ(d::line_seconds(line(1)), 0.8);
    EXPECT_DOUBLE_EQ(d::line_seconds(line(2)), 0.925);
    EXPECT_DOUBLE_EQ(d::line_seconds(line(20)), 6.55);
    EXPECT_DOUBLE_EQ(d::line_seconds(line(20), 5.0), 5.3);
    EXPECT_DOUBLE_EQ(d::line_seconds(line(22)), 7.175);
    EXPECT_DOUBLE_EQ(d::line_seconds(line(20), Json("5.0")), 5.3);

    EXPECT_EQ(d::speaking_rate(5.5), 4.0);
    EXPECT_EQ(d::speaking_rate(3.0), 3.0);
    EXPECT_EQ(d::speaking_rate(), 3.2);
    EXPECT_EQ(d::speaking_rate(Json(" 3.5 ")), 3.5);
    EXPECT_THROW(d::speaking_rate(Json("fast")), d::TimingArgumentError);
    EXPECT_THROW(d::line_seconds(line(2), Json::array()), d::TimingArgumentError);
}

TEST(DialogueTiming, RateThatIsNotPositiveFiniteFallsBackToPlanningRate) {
    const double bad[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double r : bad) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d::speaking_rate(r), d::SPEECH_RATE);
        EXPECT_DOUBLE_EQ(d::line_seconds("字字", r), 0.925);
        EXPECT_TRUE(std::isfinite(d::line_seconds("字字", Json(r))));
        EXPECT_EQ(d::max_chars_for(15, r), 45);
    }
}

TEST(DialogueTiming, MaxCharsFor) {
    struct Case { Json seconds; double rate; int expected; };
    const Case cases[] = {
        {15, 3.2, 45}, {12, 3.2, 35}, {3, 3.2, 6}, {2.5, 3.2, 5}, {2.4125, 3.2, 5},
        {2.4, 3.2, 4}, {1, 3.2, 4}, {0, 3.2, 4}, {-5, 3.2, 4},
        {5, 4.5, 16}, {5, 2.0, 8}, {"15", 3.2, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds.dump() + " @ " + std::to_string(c.rate));
        EXPECT_EQ(d::max_chars_for(c.seconds, c.rate), c.expected);
    }
    EXPECT_THROW(d::max_chars_for("abc"), d::TimingArgumentError);
    EXPECT_THROW(d::max_chars_for(std::numeric_limits<double>::infinity()), d::TimingArgumentError);
}

TEST(DialogueTiming, AcceptedMaxChars) {
    EXPECT_EQ(d::accepted_max_chars(), 22);
    EXPECT_EQ(d::accepted_max_chars(18), 20);
    EXPECT_EQ(d::accepted_max_chars("24"), 26);
    EXPECT_EQ(d::accepted_max_chars(18.9), 20);
    EXPECT_THROW(d::accepted_max_chars("abc"), d::TimingArgumentError);
    EXPECT_THROW(d::accepted_max_chars(nullptr), d::TimingArgumentError);
}

TEST(DialogueTiming, ClipLengthOperations) {
    for (const Json& v : {Json(12), Json(8), Json(nullptr), Json("abc"), Json::object()}) {
        EXPECT_EQ(d::normalize_clip_seconds(v), 15);
        EXPECT_EQ(d::clip_ceiling(v), 15);
        EXPECT_EQ(d::repair_clip_ceiling(v), 12);
    }
    EXPECT_EQ(d::normalize_clip_seconds(), 15);
    EXPECT_EQ(d::repair_clip_ceiling(), 12);

    struct Case { Json value; int floor; };
    const Case cases[] = {
        {15, 12}, {12.9, 12}, {10, 10}, {"8", 8}, {" 9 ", 9}, {nullptr, 12}, {"abc", 12},
        {"12.5", 12}, {Json::object(), 12}, {std::nan(""), 12}, {true, 1}, {1e300, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(d::clip_floor(c.value), c.floor);
    }
    EXPECT_THROW(d::clip_floor(std::numeric_limits<double>::infinity()), d::TimingArgumentError);

    EXPECT_EQ(d::clip_range(15), std::make_pair(12, 15));
    EXPECT_EQ(d::clip_range(8), std::make_pair(8, 15));
    EXPECT_EQ(d::clip_count_range(), std::make_pair(4, 8));
}

}  // namespace
