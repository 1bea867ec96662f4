// Token usage of model replies, the DeepSeek price table with its peak and
// off-peak tariffs, the peak-hour test on Beijing time and the spending cap
// read from the environment.
//
// Reasoning tokens are part of the output tokens and are never billed twice;
// cached tokens are part of the input tokens and are billed at the cache-hit
// rate. A model outside the price table is metered in tokens only.
//
// Nothing here keeps mutable state: every function may run on many threads.
#pragma once

#include "app/clock.h"
#include "app/json_type.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::cost {

// The normalised token counts of one reply: empty (no tokens counted, or the
// reply was no JSON object), or the four counts "input", "output", "cached"
// and "reasoning" in this order.
struct TokenUsage {
    bool present = false;
    std::int64_t input = 0;      // input tokens, cached ones included
    std::int64_t output = 0;     // output tokens, reasoning ones included
    std::int64_t cached = 0;     // input tokens served from the provider's cache
    std::int64_t reasoning = 0;  // reasoning tokens inside "output"; never priced

    bool empty() const { return !present; }
    // {} when empty, else {"input", "output", "cached", "reasoning"} in this order.
    Json to_json() const;
    bool operator==(const TokenUsage&) const = default;
};

// Rates of one tariff in CNY per one million tokens.
struct Tariff {
    double cache_hit;
    double cache_miss;
    double output;
};

struct ModelPrice {
    Tariff peak;
    Tariff off;
};

// The price table by canonical model id, and the ids priced as another id.
const std::map<std::string, ModelPrice>& pricing();
const std::map<std::string, std::string>& aliases();

// Calendar fields of a moment as they stand (no zone conversion is applied
// when judging them). `weekday`: Monday 0 ... Sunday 6.
struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int weekday = 3;
};

// A civil time from its fields; the weekday is derived from the date.
CivilTime civil_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The calendar fields of `t` shifted by `offset_seconds` from UTC.
CivilTime civil_at(Clock::WallTime t, long offset_seconds);

// The current moment on Beijing time: the clock's UTC time plus 8 hours,
// with no time-zone database and no daylight saving.
CivilTime beijing_now();

// Peak hours: Monday to Friday, 09:00-11:59:59 and 14:00-17:59:59. An absent
// `now` means beijing_now(); a given one is judged by its own fields.
bool is_peak_hour(std::optional<CivilTime> now = std::nullopt);

// The id under which `model` is priced: trimmed, lower-cased, then mapped
// through the alias table (exact keys only).
std::string canonical_model(std::string_view model);

// The first non-zero whole count among `keys` of `obj`: empty values count
// as 0, unconvertible values are skipped, negative values returned as they are.
std::int64_t first_int(const Json& obj, std::initializer_list<std::string_view> keys);

// Normalises the usage of a Chat Completions, Responses or DeepSeek reply
// (or of a bare usage object).
TokenUsage parse_usage(const Json& data);

// Cost of one call in CNY, unrounded; absent for a model outside the table or
// an empty usage. An absent `peak` asks is_peak_hour() at this moment.
std::optional<double> call_cost(std::string_view model, const TokenUsage& usage,
                                std::optional<bool> peak = std::nullopt);

// The spending cap from VD_COST_LIMIT_CNY, read at each call; absent when the
// variable is unset, unparsable, zero or negative.
std::optional<double> env_budget_limit();

}  // namespace vantoro::cost
