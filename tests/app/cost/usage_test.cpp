/*
 * Checks the cost module's peak-hour rule, model names, price table, reply parsing, cost
 * arithmetic and spending cap against fixed expected values. Most tests walk a table of cases and
 * print the failing input. Those that depend on the current time install a scoped fake clock, and
 * those that depend on the time zone or the cap variable change the process environment through
 * guards that restore it on scope exit. The price checks build on each other: the rates pinned in
 * the table test are the ones behind the totals in the cost tests.
 */
#include "app/json.h"
#include "app/cost/usage.h"

#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace vantoro;
using namespace vantoro::cost;

namespace {

Clock::WallTime utc(int y, int m, int d, int hh, int mm, int ss = 0) {
    using namespace std::chrono;
    // The type is written std::chrono::day because the variable day, already in scope inside its
    // own initializer, hides the short name.
    sys_days day{year{y} / month{static_cast<unsigned>(m)} / std::chrono::day{static_cast<unsigned>(d)}};
    return Clock::WallTime(day) + hours(hh) + minutes(mm) + seconds(ss);
}

// Sets the machine zone for one test and puts the previous one back.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The text is copied before setenv runs, since the pointer from getenv may stop being
        // valid once the environment changes.
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // The C library caches the zone, so a new TZ value takes reliable effect only after tzset;
        // the destructor repeats the call for the same reason.
        tzset();
    }
    ~ScopedTz() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Kept apart from old_ so that a variable that was unset is removed again, not left behind as
    // an empty string.
    bool had_ = false;
    std::string old_;
};

// Sets one environment variable for a scope, or removes it when value is null, then restores the
// earlier state. The environment belongs to the whole process, so no other thread should be using
// it meanwhile.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace

// The cases sit on both sides of each boundary. Peak is Monday to Friday, 09:00 up to but not
// including 12:00, and 14:00 up to but not including 18:00: 11:59:59 counts and 12:00:00 does not.
// Weekend times inside those hours are off-peak.
TEST(PeakHours, ExplicitTimesAreJudgedByTheirOwnFields) {
    // 2026-12-14 is a Monday, 2026-12-18 a Friday.
    struct Case {
        CivilTime t;
        bool peak;
    } cases[] = {
        {civil_time(2026, 12, 14, 9, 0, 0), true},    {civil_time(2026, 12, 14, 8, 59, 59), false},
        {civil_time(2026, 12, 18, 11, 59, 59), true}, {civil_time(2026, 12, 18, 12, 0, 0), false},
        {civil_time(2026, 12, 16, 13, 59, 59), false}, {civil_time(2026, 12, 16, 14, 0, 0), true},
        {civil_time(2026, 12, 16, 17, 59, 59), true}, {civil_time(2026, 12, 16, 18, 0, 0), false},
        {civil_time(2026, 12, 19, 10, 0, 0), false},  {civil_time(2026, 12, 20, 15, 0, 0), false},
        {civil_time(2026, 12, 15, 0, 0, 0), false},   {civil_time(2026, 12, 15, 23, 59, 59), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_peak_hour(c.t), c.peak) << c.t.year << "-" << c.t.month << "-" << c.t.day << " " << c.t.hour
                                             << ":" << c.t.minute << ":" << c.t.second;
    // Weekdays count from Monday as 0 to Sunday as 6, and civil_time works the weekday out from
    // the date.
    EXPECT_EQ(civil_time(2026, 12, 14).weekday, 0);
    EXPECT_EQ(civil_time(2026, 12, 20).weekday, 6);
}

TEST(PeakHours, NowIsBeijingTimeWhateverTheMachineZone) {
    struct Case {
        Clock::WallTime at;
        bool peak;
    } cases[] = {
        {utc(2026, 12, 14, 6, 0), true},     // Monday 14:00 in Beijing
        {utc(2026, 12, 18, 10, 0), false},   // Friday 18:00 in Beijing
        {utc(2026, 12, 18, 23, 30), false},  // Saturday 07:30 in Beijing
        {utc(2026, 12, 13, 16, 0), false},   // Sunday 16:00 UTC is Monday 00:00 in Beijing
        {utc(2026, 12, 14, 1, 0), true},     // Monday 09:00 in Beijing
    };
    // The same instants must give the same answers under every zone, so a result that leaned on
    // local time would fail in at least one of them.
    for (const char* tz : {"UTC", "America/New_York", "Asia/Shanghai", "Pacific/Kiritimati"}) {
        ScopedTz zone(tz);
        for (const auto& c : cases) {
            vantoro::testing::ScopedFakeClock fake(std::make_shared<vantoro::testing::FakeClock>(c.at, -5 * 3600));
            EXPECT_EQ(is_peak_hour(), c.peak) << tz;
        }
    }
    // Friday 23:30:05 UTC plus eight hours is Saturday 07:30:05, so the conversion has to carry
    // into the day and the weekday as well as the hour.
    ScopedTz zone("America/New_York");
    vantoro::testing::ScopedFakeClock fake(std::make_shared<vantoro::testing::FakeClock>(utc(2026, 12, 18, 23, 30, 5)));
    CivilTime bj = beijing_now();
    EXPECT_EQ(bj.year, 2026);
    EXPECT_EQ(bj.month, 12);
    EXPECT_EQ(bj.day, 19);
    EXPECT_EQ(bj.hour, 7);
    EXPECT_EQ(bj.minute, 30);
    EXPECT_EQ(bj.second, 5);
    EXPECT_EQ(bj.weekday, 5);
}

// Ids are trimmed and lowercased, and the two older names map to current ones. Other ids pass
// through, including a dated suffix, which is not cut back to its base model.
TEST(Pricing, CanonicalModelIds) {
    EXPECT_EQ(canonical_model("  DeepSeek-Chat \n"), "deepseek-flash");
    EXPECT_EQ(canonical_model("deepseek-reasoner"), "deepseek-v4-pro");
    EXPECT_EQ(canonical_model("deepseek-v4-flash"), "deepseek-v4-flash");
    EXPECT_EQ(canonical_model("deepseek-v4-pro-0910"), "deepseek-v4-pro-0910");
    EXPECT_EQ(canonical_model(""), "");
}

TEST(Pricing, TableRates) {
    // Adding or removing a model breaks this count on purpose of the check, and the ASSERT stops
    // the test before the lookups below.
    ASSERT_EQ(pricing().size(), 3u);
    for (const auto& [id, price] : pricing()) {
        EXPECT_DOUBLE_EQ(price.off.cache_hit * 2, price.peak.cache_hit) << id;
        EXPECT_DOUBLE_EQ(price.off.cache_miss * 2, price.peak.cache_miss) << id;
        EXPECT_DOUBLE_EQ(price.off.output * 2, price.peak.output) << id;
    }
    // Rates are per million tokens, as the cost tests show by charging exactly one rate for a
    // million tokens.
    const Tariff pro = pricing().at("deepseek-v4-pro").peak;
    EXPECT_EQ(pro.cache_hit, 0.3);
    EXPECT_EQ(pro.cache_miss, 9.0);
    EXPECT_EQ(pro.output, 27.0);
    const Tariff flash = pricing().at("deepseek-flash").peak;
    EXPECT_EQ(flash.cache_hit, 0.04);
    EXPECT_EQ(flash.cache_miss, 2.0);
    EXPECT_EQ(flash.output, 8.0);
    EXPECT_EQ(pricing().at("deepseek-v4-flash").off.cache_miss, 1.0);
}

TEST(Usage, EveryReplyShape) {
    // Expected values list input, output, cached and reasoning after the leading flag. Numeric
    // text and fractions become whole numbers (" 120 " gives 120, 12.9 gives 12), true counts as
    // 1, and lists or words are skipped in favour of the next known key. Cached tokens are capped
    // at a non-zero input, so 150 against 100 gives 100, but stay 150 when input is 0. Reasoning
    // tokens alone still leave the usage empty.
    struct Case {
        const char* reply;
        std::optional<TokenUsage> expected;  // nullopt: empty usage
    } cases[] = {
        // Chat Completions
        {R"({"usage": {"prompt_tokens": 900, "completion_tokens": 300,
             "prompt_tokens_details": {"cached_tokens": 200},
             "completion_tokens_details": {"reasoning_tokens": 100}}})",
         TokenUsage{true, 900, 300, 200, 100}},
        // Responses
        {R"({"usage": {"input_tokens": 900, "output_tokens": 300,
             "input_tokens_details": {"cached_tokens": 500},
             "output_tokens_details": {"reasoning_tokens": 40}}})",
         TokenUsage{true, 900, 300, 500, 40}},
        // DeepSeek
        {R"({"usage": {"prompt_tokens": 900, "completion_tokens": 300, "prompt_cache_hit_tokens": 600,
             "prompt_cache_miss_tokens": 300}})",
         TokenUsage{true, 900, 300, 600, 0}},
        {R"({"usage": {"prompt_tokens": 900, "completion_tokens": 1, "prompt_cache_hit_tokens": 0,
             "prompt_tokens_details": {"cached_tokens": 200}}})",
         TokenUsage{true, 900, 1, 200, 0}},
        {R"({"usage": {"prompt_tokens": 900, "completion_tokens": 1, "prompt_tokens_details": {},
             "input_tokens_details": {"cache_hit_tokens": 50}}})",
         TokenUsage{true, 900, 1, 50, 0}},
        {R"({"usage": {"prompt_tokens": 0, "input_tokens": 80, "output_tokens": 1}})", TokenUsage{true, 80, 1, 0, 0}},
        {R"({"usage": {"prompt_tokens": "many", "input_tokens": 70, "output_tokens": 1}})",
         TokenUsage{true, 70, 1, 0, 0}},
        {R"({"usage": {"prompt_tokens": " 120 ", "completion_tokens": 12.9}})", TokenUsage{true, 120, 12, 0, 0}},
        {R"({"usage": {"prompt_tokens": [1], "input": true, "completion_tokens": -3}})",
         TokenUsage{true, 1, -3, 0, 0}},
        {R"({"usage": {"prompt_tokens": 100, "completion_tokens": 5, "cached_tokens": 150}})",
         TokenUsage{true, 100, 5, 100, 0}},
        {R"({"usage": {"prompt_tokens": 0, "completion_tokens": 20, "cached_tokens": 150}})",
         TokenUsage{true, 0, 20, 150, 0}},
        // counts at the top level are read only when "usage" is not an object
        {R"({"input": 10, "output": 5})", TokenUsage{true, 10, 5, 0, 0}},
        {R"({"usage": "n/a", "input": 10, "output": 5})", TokenUsage{true, 10, 5, 0, 0}},
        {R"({"usage": {}, "input": 10, "output": 5})", std::nullopt},
        {R"({"usage": {"prompt_tokens": 0, "completion_tokens": 0}})", std::nullopt},
        {R"({"usage": {"completion_tokens_details": {"reasoning_tokens": 30}}})", std::nullopt},
        {R"({"usage": {"prompt_tokens": 1, "completion_tokens_details": 7}})", TokenUsage{true, 1, 0, 0, 0}},
        {R"([{"prompt_tokens": 5}])", std::nullopt},
        {R"("usage")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        TokenUsage got = parse_usage(json::parse(c.reply));
        // An empty usage must also serialize to a bare object, with no zero counts written out.
        if (!c.expected) {
            EXPECT_TRUE(got.empty()) << c.reply;
            EXPECT_EQ(json::dump_line(got.to_json()), "{}");
        } else {
            EXPECT_EQ(got, *c.expected) << c.reply << " -> " << json::dump_line(got.to_json());
        }
    }
    EXPECT_EQ(json::dump_line(TokenUsage{true, 1, 2, 3, 4}.to_json()),
              R"({"input": 1, "output": 2, "cached": 3, "reasoning": 4})");
}

// Null, empty text, objects and non-numeric words are passed over just like zero. A negative
// number is non-zero, so -7 wins over the later 9. With nothing usable the result is 0.
TEST(Usage, FirstIntTakesTheFirstNonZeroCount) {
    Json obj = json::parse(R"({"a": 0, "b": null, "c": "", "d": {}, "e": "x", "f": -7, "g": 9})");
    EXPECT_EQ(first_int(obj, {"a", "b", "c", "d", "e", "f", "g"}), -7);
    EXPECT_EQ(first_int(obj, {"missing", "a"}), 0);
    // The parser accepts the bare NaN token, which then has to be skipped as a count.
    EXPECT_EQ(first_int(json::parse(R"({"n": NaN, "m": 4})"), {"n", "m"}), 4);
}

TEST(Pricing, CallCost) {
    TokenUsage million{true, 1000000, 1000000, 0, 0};
    // One million input tokens at 2.0 plus one million output tokens at 8.0 make 10.0; off-peak
    // halves both rates.
    EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", million, true), 10.0);
    EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", million, false), 5.0);
    TokenUsage mixed{true, 2000000, 500000, 1000000, 0};
    // Cached tokens are part of the input, so 2,000,000 input with 1,000,000 cached leaves
    // 1,000,000 misses. Off-peak that is 0.15 + 4.5 + half of 13.5, or 11.4.
    EXPECT_DOUBLE_EQ(*call_cost("deepseek-v4-pro", mixed, false), 11.4);
    EXPECT_EQ(call_cost(" DEEPSEEK-CHAT", million, true), call_cost("deepseek-flash", million, true));
    EXPECT_EQ(call_cost("deepseek-reasoner", mixed, true), call_cost("deepseek-v4-pro", mixed, true));
    // An unknown model or an empty usage gives no value, which callers can tell apart from a cost
    // of zero.
    EXPECT_FALSE(call_cost("gpt-6-sol", million, true).has_value());
    EXPECT_FALSE(call_cost("deepseek-flash", TokenUsage{}, true).has_value());
    // cached above input (input 0): no misses, the cached tokens at the hit rate
    EXPECT_DOUBLE_EQ(*call_cost("deepseek-v4-pro", TokenUsage{true, 0, 0, 1000000, 0}, true), 0.3);
    // counts at the ends of the integer range do not wrap around
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // Input minus cached is about twice the int64 maximum here, so the difference cannot be taken
    // in that type.
    EXPECT_GT(*call_cost("deepseek-flash", TokenUsage{true, big, 0, -big, 0}, true), 0.0);
    // The difference is hugely negative this time; misses count as zero and only the cached tokens
    // are charged.
    EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", TokenUsage{true, -big, 0, big, 0}, true),
                     static_cast<double>(big) * 0.04 / 1000000.0);
    // reasoning tokens never change the cost
    EXPECT_EQ(call_cost("deepseek-flash", TokenUsage{true, 10, 20, 0, 15}, true),
              call_cost("deepseek-flash", TokenUsage{true, 10, 20, 0, 0}, true));
}

TEST(Pricing, CallCostWithoutFlagAsksTheClock) {
    TokenUsage million{true, 1000000, 1000000, 0, 0};
    {
        // Monday 10:00 in Beijing
        vantoro::testing::ScopedFakeClock fake(std::make_shared<vantoro::testing::FakeClock>(utc(2026, 12, 14, 2, 0)));
        // Leaving out the flag takes the rate from the clock, while an explicit flag overrides it,
        // as the next line shows.
        EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", million), 10.0);
        EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", million, false), 5.0);
    }
    {
        // Monday 20:00 in Beijing
        vantoro::testing::ScopedFakeClock fake(std::make_shared<vantoro::testing::FakeClock>(utc(2026, 12, 14, 12, 0)));
        EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", million), 5.0);
        EXPECT_DOUBLE_EQ(*call_cost("deepseek-flash", million, true), 10.0);
    }
}

TEST(Pricing, EnvironmentCap) {
    // A null value stands for an unset variable. Blank, non-numeric, zero, negative and nan
    // settings all mean no cap, while surrounding spaces and exponent notation are accepted.
    struct Case {
        const char* value;
        std::optional<double> cap;
    } cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},    {"   ", std::nullopt}, {"abc", std::nullopt},
        {"0", std::nullopt},     {"-5", std::nullopt},  {"nan", std::nullopt}, {"12.5", 12.5},
        {" 20 ", 20.0},          {"1e2", 100.0},        {"0.01", 0.01},
    };
    for (const auto& c : cases) {
        ScopedEnv env("VD_COST_LIMIT_CNY", c.value);
        EXPECT_EQ(env_budget_limit(), c.cap) << (c.value ? c.value : "(unset)");
    }
}
