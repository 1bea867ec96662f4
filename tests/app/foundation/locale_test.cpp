// Number readers and number texts give the same results whatever the
// process locale: once under "C", once under a comma-decimal locale (the
// desktop's environment may set one before the client resets LC_NUMERIC).
#include "app/cost/ledger.h"
#include "app/json.h"
#include "app/values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace vantoro {
namespace {

class UnderLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!std::setlocale(LC_ALL, GetParam()))
            GTEST_SKIP() << GetParam() << " is not installed (scripts/test.sh makes de_DE.UTF-8)";
        if (std::string(GetParam()) != "C") {
            // The locale really writes a decimal comma, so the cases below can tell.
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.1f", 1.5);
            ASSERT_STREQ(buf, "1,5");
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(UnderLocale, TextsAreReadWithADecimalPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {" 1.5 ", 1.5}, {"-0.25", -0.25}, {".5", 0.5}, {"5.", 5.0}, {"2.5e3", 2500.0}, {"1e-2", 0.01},
        {"1.5e400", inf}, {"-1.5e400", -inf}, {"1.5e-400", 0.0}, {"1,5", std::nullopt}, {"1.5.2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(values::parse_float(c.text), c.value);
        EXPECT_EQ(values::to_float(Json(c.text)), c.value);
    }
    // The JSON reader, reals beyond the range of a double included.
    EXPECT_EQ(json::parse("[1.5, -2.25e2, 1.5e400, 1e-400]"), json::parse("[1.5, -225.0, Infinity, 0.0]"));
    EXPECT_EQ(json::parse("0.1").get<double>(), 0.1);
}

TEST_P(UnderLocale, NumberTextsWriteADecimalPoint) {
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {values::fixed(15.345, 2), "15.35"},  // 15.345 is stored a little above
        {values::fixed(5, 2), "5.00"},
        {values::fixed(-0.125, 4), "-0.1250"},
        {values::fixed(2.5, 0), "2"},
        {values::fixed(1e21, 1), "1000000000000000000000.0"},
        {values::fixed(std::numeric_limits<double>::infinity(), 2), "inf"},
        {values::g_format(3.25), "3.25"},
        {values::g_format(1e6), "1e+06"},
        {values::g_format(0.0001234567), "0.000123457"},
        {values::g_format(4.0), "4"},
        {values::shortest(0.1), "0.1"},
        {values::shortest(1e-5), "1e-05"},
        {json::dump_line(Json::array({1.5, 2.0, 0.1})), "[1.5, 2.0, 0.1]"},
        {cost::budget_message(5, 5.01234), "成本硬上限 ¥5.00 已触及（累计 ¥5.0123），拒绝发起新请求"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

    // Rounding half to even on the exact binary value.
    EXPECT_EQ(values::round_half_even(2.675, 2), 2.67);
    EXPECT_EQ(values::round_half_even(0.125, 2), 0.12);
    EXPECT_EQ(values::round_half_even(1.0000005, 6), 1.000001);
}

INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 1) == "C" ? "C" : "Comma"; });

}  // namespace
}  // namespace vantoro
