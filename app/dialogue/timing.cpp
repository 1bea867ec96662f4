/*
 * Turns the timing constants into line durations, character limits and clip counts. JSON arguments
 * mostly pass through whole_number or real_number, which report a failed conversion as
 * TimingArgumentError, while clip_floor falls back to a default for a value without a number.
 * Overloads with a JSON rate convert it and call the double version, so speaking_rate(double) is
 * the one place that corrects and caps a rate.
 */
#include "app/dialogue/timing.h"

#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantoro::dialogue {

namespace {

// Saturates at the int limits where a plain cast would change the value.
int clamp_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t whole_number(const Json& value, const char* what) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        throw TimingArgumentError(std::string(what) + ": cannot convert " + values::to_text(value) + " to integer");
    }
    auto v = values::to_int(value);
    if (!v) throw TimingArgumentError(std::string(what) + ": not a whole number: " + values::to_text(value));
    return *v;
}

double real_number(const Json& value, const char* what) {
    auto v = values::to_float(value);
    if (!v) throw TimingArgumentError(std::string(what) + ": not a number: " + values::to_text(value));
    return *v;
}

}  // namespace

const text::Regex& punct_regex() {
    static const text::Regex re{PUNCT_PATTERN};
    return re;
}

std::pair<int, int> clip_count_range() { return {MIN_CLIPS_PER_EPISODE, MAX_CLIPS_PER_EPISODE}; }

int accepted_max_chars(const Json& max_chars) {
    return clamp_int(whole_number(max_chars, "max_chars") + MAX_CHARS_TOLERANCE);
}

std::string spoken_text(std::string_view value) { return punct_regex().sub("", value); }
std::string spoken_text(const std::string& value) { return spoken_text(std::string_view(value)); }
// A null pointer reads as empty text.
std::string spoken_text(const char* value) { return spoken_text(std::string_view(value ? value : "")); }
std::string spoken_text(const Json& value) {
    if (value.is_string()) return spoken_text(std::string_view(value.get_ref<const std::string&>()));
    return spoken_text(std::string_view(values::text_or_empty(value)));
}

int spoken_length(std::string_view value) { return static_cast<int>(text::cp_length(spoken_text(value))); }
int spoken_length(const std::string& value) { return spoken_length(std::string_view(value)); }
int spoken_length(const char* value) { return spoken_length(std::string_view(value ? value : "")); }
int spoken_length(const Json& value) { return static_cast<int>(text::cp_length(spoken_text(value))); }

double speaking_rate(double rate) {
    // Written as !(rate > 0) beside the finite check, so zero, negative, NaN and infinite rates
    // all become 3.2 before the cap; a rate of 10 becomes 4.0.
    if (!std::isfinite(rate) || !(rate > 0)) rate = SPEECH_RATE;
    return std::min(rate, SPEECH_HARD_CEILING);
}

double speaking_rate(const Json& rate) { return speaking_rate(real_number(rate, "rate")); }

double line_seconds(const Json& value, double rate) {
    // Ten spoken characters at 3.2 per second take 3.125 + 0.3 = 3.425 seconds; a single one comes
    // to 0.6125 and is raised to 0.8.
    double natural = static_cast<double>(spoken_length(value)) / speaking_rate(rate) + BUFFER_SECONDS;
    return std::max(MIN_LINE_SECONDS, natural);
}

double line_seconds(const Json& value, const Json& rate) { return line_seconds(value, real_number(rate, "rate")); }

// Takes the breathing buffer, the edge clearance and the lead-in off the shot before converting to
// characters: 5 seconds leave 4.15, and at 3.2 per second 13.28, cut down to 13. A shot of 1
// second gives 0.48 and so the minimum of 4, as does a negative remainder.
int max_chars_for(const Json& seconds, double rate) {
    double usable = real_number(seconds, "seconds");
    usable -= BUFFER_SECONDS;
    usable -= SHOT_EDGE_SECONDS;
    usable -= LEAD_IN_SECONDS;
    double chars = usable * speaking_rate(rate);
    if (!std::isfinite(chars)) throw TimingArgumentError("seconds: cannot convert " + values::shortest(chars) + " to integer");
    double t = std::trunc(chars);
    if (t < 4) return 4;
    // The limit is compared as a double first, because casting a real beyond the int range is
    // undefined.
    return t >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(t);
}

int max_chars_for(const Json& seconds, const Json& rate) { return max_chars_for(seconds, real_number(rate, "rate")); }

int normalize_clip_seconds(const Json&) { return PRIMARY_CLIP_SECONDS; }

int clip_ceiling(const Json&) { return MAX_CLIP_SECONDS; }

// There is a cap but no positive minimum: 20 gives 12, 9.7 gives 9 and 0 gives 0. Reals take their
// own branch, where infinity and NaN must be dealt with before the comparisons and the cast.
int clip_floor(const Json& clip_seconds) {
    if (clip_seconds.is_number_float()) {
        double d = clip_seconds.get<double>();
        if (std::isinf(d)) throw TimingArgumentError("clip_seconds: cannot convert " + values::shortest(d) + " to integer");
        if (std::isnan(d)) return MIN_CLIP_SECONDS;
        if (d >= MIN_CLIP_SECONDS) return MIN_CLIP_SECONDS;
        if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
        return static_cast<int>(std::trunc(d));
    }
    auto v = values::to_int(clip_seconds);
    if (!v) return MIN_CLIP_SECONDS;
    return clamp_int(std::min<std::int64_t>(*v, MIN_CLIP_SECONDS));
}

std::pair<int, int> clip_range(const Json& clip_seconds) { return {clip_floor(clip_seconds), clip_ceiling(clip_seconds)}; }

int repair_clip_ceiling(const Json& clip_seconds) {
    // Keeps the divisor at 1 or more. With a ceiling of 15 seconds, 180 / 15 needs 12 clips, which
    // exceeds the usual maximum of 8.
    int per_clip = std::max(1, clip_ceiling(clip_seconds));
    int needed = static_cast<int>(std::ceil(static_cast<double>(REPAIR_EPISODE_CEILING) / per_clip));
    return std::max(MAX_CLIPS_PER_EPISODE, needed);
}

}  // namespace vantoro::dialogue
