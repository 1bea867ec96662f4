#include "app/cost/usage.h"

#include "app/text.h"
#include "app/values.h"

#include <chrono>
#include <cstdlib>
#include <limits>

namespace vantoro::cost {

Json TokenUsage::to_json() const {
    Json out = Json::object();
    if (!present) return out;
    out["input"] = input;
    out["output"] = output;
    out["cached"] = cached;
    out["reasoning"] = reasoning;
    return out;
}

const std::map<std::string, ModelPrice>& pricing() {
    // DeepSeek's published prices effective 2026-09-10, CNY per one million
    // tokens: cache hit, cache miss, output.
    static const std::map<std::string, ModelPrice> table = {
        {"deepseek-flash", {{0.04, 2.0, 8.0}, {0.02, 1.0, 4.0}}},
        {"deepseek-v4-flash", {{0.04, 2.0, 8.0}, {0.02, 1.0, 4.0}}},
        {"deepseek-v4-pro", {{0.3, 9.0, 27.0}, {0.15, 4.5, 13.5}}},
    };
    return table;
}

const std::map<std::string, std::string>& aliases() {
    static const std::map<std::string, std::string> table = {
        {"deepseek-chat", "deepseek-flash"},
        {"deepseek-reasoner", "deepseek-v4-pro"},
    };
    return table;
}

CivilTime civil_time(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    CivilTime c;
    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    sys_days d{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
               std::chrono::day{static_cast<unsigned>(day)}};
    c.weekday = static_cast<int>((std::chrono::weekday{d}.c_encoding() + 6) % 7);
    return c;
}

CivilTime civil_at(Clock::WallTime t, long offset_seconds) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t) + seconds{offset_seconds};
    auto days_part = floor<days>(secs);
    year_month_day ymd{days_part};
    hh_mm_ss<seconds> tod{secs - days_part};
    CivilTime c;
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    c.hour = static_cast<int>(tod.hours().count());
    c.minute = static_cast<int>(tod.minutes().count());
    c.second = static_cast<int>(tod.seconds().count());
    c.weekday = static_cast<int>((weekday{days_part}.c_encoding() + 6) % 7);
    return c;
}

CivilTime beijing_now() { return civil_at(clock().wall_now(), 8L * 3600); }

bool is_peak_hour(std::optional<CivilTime> now) {
    CivilTime t = now ? *now : beijing_now();
    if (t.weekday >= 5) return false;
    return (t.hour >= 9 && t.hour < 12) || (t.hour >= 14 && t.hour < 18);
}

std::string canonical_model(std::string_view model) {
    std::string name = text::ascii_lower(text::trim(model));
    auto it = aliases().find(name);
    return it == aliases().end() ? name : it->second;
}

std::int64_t first_int(const Json& obj, std::initializer_list<std::string_view> keys) {
    if (!obj.is_object()) return 0;
    for (std::string_view key : keys) {
        auto it = obj.find(std::string(key));
        if (it == obj.end() || values::is_empty(*it)) continue;
        std::optional<std::int64_t> n = values::to_int(*it);
        if (n && *n != 0) return *n;
    }
    return 0;
}

namespace {

const Json& details_of(const Json& usage, const char* first, const char* second, const Json& none) {
    auto a = usage.find(first);
    if (a != usage.end() && !values::is_empty(*a)) return *a;
    auto b = usage.find(second);
    if (b != usage.end() && !values::is_empty(*b)) return *b;
    return none;
}

}  // namespace

TokenUsage parse_usage(const Json& data) {
    TokenUsage out;
    if (!data.is_object()) return out;
    auto u = data.find("usage");
    const Json& usage = (u != data.end() && u->is_object()) ? *u : data;

    std::int64_t input = first_int(usage, {"prompt_tokens", "input_tokens", "input"});
    std::int64_t output = first_int(usage, {"completion_tokens", "output_tokens", "output"});
    static const Json none = Json::object();
    const Json& in_details = details_of(usage, "prompt_tokens_details", "input_tokens_details", none);
    const Json& out_details = details_of(usage, "completion_tokens_details", "output_tokens_details", none);

    std::int64_t cached = first_int(usage, {"prompt_cache_hit_tokens", "cached_tokens"});
    if (cached == 0 && in_details.is_object()) cached = first_int(in_details, {"cached_tokens", "cache_hit_tokens"});
    std::int64_t reasoning = 0;
    if (out_details.is_object()) reasoning = first_int(out_details, {"reasoning_tokens"});

    if (input == 0 && output == 0 && cached == 0) return out;
    out.present = true;
    out.input = input;
    out.output = output;
    out.cached = (input != 0 && cached > input) ? input : cached;
    out.reasoning = reasoning;
    return out;
}

std::optional<double> call_cost(std::string_view model, const TokenUsage& usage, std::optional<bool> peak) {
    auto it = pricing().find(canonical_model(model));
    if (it == pricing().end() || usage.empty()) return std::nullopt;
    bool at_peak = peak ? *peak : is_peak_hour();
    const Tariff& rate = at_peak ? it->second.peak : it->second.off;
    // Counts come from the service as they are (even negative ones); the
    // difference must not wrap around.
    std::int64_t misses = 0;
    if (__builtin_sub_overflow(usage.input, usage.cached, &misses))
        misses = usage.cached < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    if (misses < 0) misses = 0;
    double inputs = static_cast<double>(usage.cached) * rate.cache_hit + static_cast<double>(misses) * rate.cache_miss;
    return (inputs + static_cast<double>(usage.output) * rate.output) / 1000000.0;
}

std::optional<double> env_budget_limit() {
    const char* raw = std::getenv("VD_COST_LIMIT_CNY");
    std::optional<double> cap = values::parse_float(raw ? raw : "");
    if (!cap || !(*cap > 0)) return std::nullopt;
    return cap;
}

}  // namespace vantoro::cost
