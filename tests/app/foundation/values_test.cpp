/*
 * Pins how loosely typed JSON values become integers, reals and texts, and how numbers are rounded
 * and written. The readers report an unusable value as an empty optional rather than throwing, so
 * the cases compare optionals directly with numbers.
 */
#include "app/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vantoro::Json;
namespace values = vantoro::values;

// A real is cut toward zero (4.9 gives 4, -4.9 gives -4), yet the text "12.5" is refused rather
// than cut to 12. The last row has ideographic spaces around the digit, so trimming must cover
// more than ASCII.
TEST(Values, LenientIntegers) {
    struct Case { Json in; std::optional<std::int64_t> out; };
    const Case cases[] = {
        {Json(7), 7}, {Json(4.9), 4}, {Json(-4.9), -4}, {Json(" 12 "), 12}, {Json("+3"), 3}, {Json("-3"), -3},
        {Json(true), 1}, {Json(false), 0}, {Json("12.5"), std::nullopt}, {Json("abc"), std::nullopt},
        {Json(""), std::nullopt}, {Json(nullptr), std::nullopt}, {Json::array(), std::nullopt},
        {Json(std::numeric_limits<double>::quiet_NaN()), std::nullopt}, {Json("\u3000" "8\u3000"), 8},
    };
    for (const auto& c : cases) EXPECT_EQ(values::to_int(c.in), c.out) << c.in.dump();
}

TEST(Values, LenientReals) {
    EXPECT_EQ(values::to_float(Json(" 3.5 ")), 3.5);
    EXPECT_EQ(values::to_float(Json(".5")), 0.5);
    EXPECT_EQ(values::to_float(Json("1e3")), 1000.0);
    EXPECT_EQ(values::to_float(Json(2)), 2.0);
    EXPECT_EQ(values::to_float(Json(true)), 1.0);
    // NaN is unequal to itself, so EXPECT_EQ could not check this case.
    EXPECT_TRUE(std::isnan(*values::to_float(Json("nan"))));
    EXPECT_EQ(values::to_float(Json("-inf")), -std::numeric_limits<double>::infinity());
    EXPECT_FALSE(values::to_float(Json("1.2.3")));
    EXPECT_FALSE(values::to_float(Json("e5")));
    EXPECT_FALSE(values::to_float(Json(nullptr)));
}

TEST(Values, EmptyTest) {
    for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
        EXPECT_TRUE(values::is_empty(v)) << v.dump();
    // Emptiness looks neither inside a value nor past its spaces: a blank text and an array
    // holding only 0 both count as filled.
    for (const Json& v : {Json(true), Json(1), Json(0.1), Json(" "), Json::array({0}), Json({{"a", 0}})})
        EXPECT_FALSE(values::is_empty(v)) << v.dump();
    // The cast picks the pointer overload; a bare nullptr could also convert to a Json null.
    EXPECT_TRUE(values::is_empty(static_cast<const Json*>(nullptr)));
}

TEST(Values, NumberTexts) {
    EXPECT_EQ(values::shortest(3.2), "3.2");
    EXPECT_EQ(values::shortest(4.0), "4.0");
    // shortest keeps as many digits as reading back the same double takes, while g_format stops at
    // six significant ones: 1234567 becomes 1.23457e+06.
    EXPECT_EQ(values::shortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(values::shortest(1e-5), "1e-05");
    EXPECT_EQ(values::shortest(-2.5e20), "-2.5e+20");
    EXPECT_EQ(values::g_format(3.2), "3.2");
    EXPECT_EQ(values::g_format(4.0), "4");
    EXPECT_EQ(values::g_format(0.25), "0.25");
    EXPECT_EQ(values::g_format(12.0), "12");
    EXPECT_EQ(values::g_format(1234567.0), "1.23457e+06");
    EXPECT_EQ(values::to_text(Json(7)), "7");
    EXPECT_EQ(values::to_text(Json(true)), "True");
    EXPECT_EQ(values::to_text(Json(nullptr)), "None");
    EXPECT_EQ(values::text_or_empty(Json(0)), "");
}

TEST(Values, RoundHalfToEven) {
    EXPECT_EQ(values::round_half_even(2.5), 2.0);
    EXPECT_EQ(values::round_half_even(3.5), 4.0);
    EXPECT_EQ(values::round_half_even(-2.5), -2.0);
    // 0.125 and 0.375 are exact in binary, so these are true ties: 12.5 hundredths goes to 12,
    // 37.5 to 38.
    EXPECT_EQ(values::round_half_even(0.125, 2), 0.12);
    EXPECT_EQ(values::round_half_even(0.375, 2), 0.38);
    EXPECT_EQ(values::round_half_even(2.675, 2), 2.67);  // binary value lies below the tie
    EXPECT_EQ(values::round_half_even(12.34, 1), 12.3);
    EXPECT_EQ(values::round_to_int(0.5), 0);
    EXPECT_EQ(values::round_to_int(1.5), 2);
}
