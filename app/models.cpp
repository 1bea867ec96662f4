/*
 * Turns JSON settings and job records into typed structs and back. Each from_json starts from the
 * struct's defaults, passes its fields through a Reader that converts, checks and collects errors,
 * and throws one ValidationError naming every bad field once all have been read. Some checks
 * reject a value, while others replace it with the nearest or default permitted one. Project
 * settings read the API, image and video groups as nested records, then bring their three duration
 * values into line. The to_json methods write keys in full, so settings meant for storage take the
 * route that strips them.
 */
#include "app/models.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/dialogue/timing.h"
#include "app/text.h"
#include "app/values.h"
#include "app/visual_style.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace vantoro::models {

static_assert(DEFAULT_VISUAL_STYLE == visual_style::DEFAULT_NAME, "the default style is the first preset");

namespace {

// ---- conversion helpers ---------------------------------------------------

std::string shown(const Json& v) {
    // Strings are shown quoted, so the text "5" and the number 5 look different in a message.
    std::string s = v.is_string() ? json::quote(v.get_ref<const std::string&>()) : json::dump_line(v);
    // Counts code points rather than bytes, so a long Chinese value is not cut inside a character.
    // The cut applies to the quoted form, so a shortened string loses its closing quote.
    if (text::cp_length(s) > 60) s = text::cp_left(s, 60) + "…";
    return s;
}

// Collects field errors for one record so that a user sees them all at once. Fields are read first
// and finish() is called last; until then a bad value is only noted. The source is held by
// reference and must outlive the reader.
class Reader {
public:
    Reader(const char* record, const Json& src) : record_(record), src_(src) {
        // Throws at once instead of collecting, since no field can be looked up in something that
        // is not an object. The empty field name makes the message appear without a field prefix.
        if (!src.is_object()) throw ValidationError(record, {{"", "需要一个 JSON 对象，收到 " + shown(src)}});
    }

    // Converts and checks `name` into `out` when it is given; a failure is recorded.
    template <class T, class Convert>
    void field(const char* name, T& out, Convert convert,
               const std::function<std::optional<std::string>(T&)>& check = {}) {
        auto it = src_.find(name);
        // An absent key keeps the default already in `out`. An explicit null counts as given and
        // goes to the converter.
        if (it == src_.end()) return;
        std::string msg;
        // The value is converted and checked in a local, and `out` is assigned only after both
        // succeed, so a rejected field still holds its default. The check may alter the local,
        // which is how normalising checks work.
        std::optional<T> v = convert(*it, msg);
        if (!v) return fail(name, msg);
        if (check) {
            if (auto rejected = check(*v)) return fail(name, *rejected);
        }
        out = std::move(*v);
    }

    template <class T, class Convert>
    void required(const char* name, T& out, Convert convert) {
        // Absence is recorded as an error here, and a present value then follows the ordinary
        // field path.
        if (!src_.contains(name)) return fail(name, "缺少必填字段");
        field(name, out, convert);
    }

    template <class R>
    void nested(const char* name, R& out) {
        auto it = src_.find(name);
        if (it == src_.end()) return;
        if (!it->is_object()) return fail(name, "需要一个对象，收到 " + shown(*it));
        try {
            // If the nested record throws, the assignment does not happen and `out` keeps its
            // defaults.
            out = R::from_json(*it);
        } catch (const ValidationError& e) {
            // Prefixes the group name, so a bad "timeout_seconds" inside "api" is listed as
            // "api.timeout_seconds" beside the outer record's own errors.
            for (const auto& fe : e.errors()) errors_.push_back({std::string(name) + "." + fe.field, fe.message});
        }
    }

    void fail(const char* name, std::string msg) { errors_.push_back({name, std::move(msg)}); }

    void finish() const {
        // Without this call at the end of a from_json, the collected errors would be dropped and
        // defaults would silently stand in for the bad values.
        if (!errors_.empty()) throw ValidationError(record_, errors_);
    }

private:
    const char* record_;
    const Json& src_;
    std::vector<FieldError> errors_;
};

std::optional<int> to_int_field(const Json& v, std::string& msg) {
    if (!v.is_boolean() && !v.is_number() && !v.is_string()) {
        msg = "需要整数，收到 " + shown(v);
        return std::nullopt;
    }
    constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Clamping before the cast keeps a 64-bit value from wrapping: 3000000000 becomes 2147483647,
    // which a later range check can then reject.
    if (auto n = values::to_int(v)) return static_cast<int>(std::clamp<std::int64_t>(*n, lo, hi));
    // A whole number too large for 64 bits is still a whole number: it
    // saturates like any value beyond the int range, so the range checks
    // reject it with their own message rather than a type message.
    if (v.is_number_unsigned()) return hi;
    // A finite float that gets here goes to the end of the int range its sign points to;
    // infinities and NaN fall through to the type message.
    if (v.is_number_float() && std::isfinite(v.get<double>())) return v.get<double>() < 0 ? lo : hi;
    if (v.is_string()) {
        static const text::Regex long_int{R"(\s*([+-]?)[0-9]+\s*)"};
        // Digit strings that to_int could not handle saturate by sign: "-99999999999999999999"
        // gives the lowest int. The pattern is static, so it is compiled once.
        if (auto m = long_int.fullmatch(v.get_ref<const std::string&>())) return m->str(1) == "-" ? lo : hi;
    }
    msg = "需要整数，收到 " + shown(v);
    return std::nullopt;
}

std::optional<double> to_real_field(const Json& v, std::string& msg) {
    // Null, arrays and objects are refused before the conversion is tried; a string that is not a
    // number gets the same message.
    if (v.is_boolean() || v.is_number() || v.is_string()) {
        if (auto d = values::to_float(v)) return *d;
    }
    msg = "需要数字，收到 " + shown(v);
    return std::nullopt;
}

std::optional<std::string> to_text_field(const Json& v, std::string& msg) {
    if (v.is_string()) return v.get<std::string>();
    // Numbers and booleans are accepted as text, so a title given as 2024 is taken as "2024"
    // rather than refused.
    if (v.is_number() || v.is_boolean()) return values::to_text(v);
    msg = "需要文本，收到 " + shown(v);
    return std::nullopt;
}

// Integers count only as 1 or 0, so 2 is an error rather than true, and a float such as 1.0 is
// refused. Strings are trimmed and lower-cased first, so " Yes " is true.
std::optional<bool> to_bool_field(const Json& v, std::string& msg) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) {
        auto n = v.get<std::int64_t>();
        if (n == 1) return true;
        if (n == 0) return false;
    }
    if (v.is_string()) {
        std::string s = text::ascii_lower(text::trim(v.get_ref<const std::string&>()));
        if (s == "true" || s == "yes" || s == "on" || s == "1" || s == "y" || s == "t") return true;
        if (s == "false" || s == "no" || s == "off" || s == "0" || s == "n" || s == "f") return false;
    }
    msg = "需要是/否（true 或 false），收到 " + shown(v);
    return std::nullopt;
}

template <std::size_t N>
auto one_of(const std::array<std::string_view, N>& set) {
    // The set is captured by reference and must outlive the returned converter. The match is
    // exact, with no trimming or change of case, and a miss lists the permitted names in the
    // message.
    return [&set](const Json& v, std::string& msg) -> std::optional<std::string> {
        if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            for (auto m : set) {
                if (s == m) return s;
            }
        }
        std::vector<std::string> names(set.begin(), set.end());
        msg = "必须是 " + text::join(names, "、") + " 之一，收到 " + shown(v);
        return std::nullopt;
    };
}

std::optional<Json> to_any_list(const Json& v, std::string& msg) {
    if (v.is_array()) return v;
    msg = "需要列表，收到 " + shown(v);
    return std::nullopt;
}

std::optional<std::vector<std::string>> to_text_list(const Json& v, std::string& msg) {
    if (!v.is_array()) {
        msg = "需要文本列表，收到 " + shown(v);
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& item : v) {
        std::string inner;
        auto s = to_text_field(item, inner);
        if (!s) {
            // One bad element rejects the whole list; no partial list is returned.
            msg = "列表中的元素" + inner;
            return std::nullopt;
        }
        out.push_back(std::move(*s));
    }
    return out;
}

std::optional<Json> to_map(const Json& v, std::string& msg) {
    if (v.is_object()) return v;
    msg = "需要对象，收到 " + shown(v);
    return std::nullopt;
}

// Real field stored with its JSON kind (so an untouched integer default stays an integer).
std::optional<Json> to_real_json(const Json& v, std::string& msg) {
    auto d = to_real_field(v, msg);
    if (!d) return std::nullopt;
    // Stores a double whatever the input kind, so a progress given as 50 is held as 50.0.
    return Json(*d);
}

// A check that never rejects: the value is replaced by `normalise(value)`.
template <class T, class F>
std::function<std::optional<std::string>(T&)> replaced_by(F normalise) {
    // The normaliser is copied into the callback, which may therefore outlive this call.
    // Normalisers that take Json fit as well, because an int or string converts to it implicitly.
    return [normalise](T& v) -> std::optional<std::string> {
        v = normalise(v);
        return std::nullopt;
    };
}

// Moves a value outside the episode limits to the nearer limit; values inside pass unchanged.
int clamp_duration(int v) { return std::max(EPISODE_SECONDS_FLOOR, std::min(EPISODE_SECONDS_CEIL, v)); }

// Whole minutes are shown in minutes and anything else in seconds: 120 gives "2分钟" and 90 gives
// "90秒".
std::string duration_text(int v) {
    if (v % 60 == 0) return std::to_string(v / 60) + "分钟";
    return std::to_string(v) + "秒";
}

}  // namespace

// ---- ValidationError --------------------------------------------------------

namespace {
// Puts the error count in the heading and one line per error below it; an error about the record
// as a whole has no field name to show.
std::string validation_message(const std::string& record, const std::vector<FieldError>& errors) {
    std::string msg = record + " 设置无效（" + std::to_string(errors.size()) + " 项）：";
    for (const auto& e : errors) {
        msg += "\n- ";
        if (!e.field.empty()) msg += e.field + "：";
        msg += e.message;
    }
    return msg;
}
}  // namespace

// The base class is initialised before the members, so the message is built while both arguments
// are still intact; only then are they moved.
ValidationError::ValidationError(std::string record, std::vector<FieldError> errors)
    : std::invalid_argument(validation_message(record, errors)), record_(std::move(record)), errors_(std::move(errors)) {}

// ---- normalisers ------------------------------------------------------------

std::string normalize_video_resolution(const Json& value) {
    // Case and surrounding spaces do not matter: " 720P " is compared as "720p". A value not in
    // the list becomes the default instead of an error.
    std::string s = text::ascii_lower(text::trim(values::text_or_empty(value)));
    for (auto r : VIDEO_RESOLUTIONS) {
        if (s == r) return s;
    }
    return std::string(DEFAULT_VIDEO_RESOLUTION);
}

std::string normalize_video_aspect_ratio(const Json& value) {
    std::string s = text::trim(values::text_or_empty(value));
    for (auto r : VIDEO_ASPECT_RATIOS) {
        if (s == r) return s;
    }
    // Accepts display labels as well as bare ratios: text that contains "16:9" or ends in "横" is
    // landscape. The exact matches come first, and whatever is left gets the default.
    if (text::contains(s, "16:9") || text::ends_with(s, "横")) return "16:9";
    return std::string(DEFAULT_VIDEO_ASPECT_RATIO);
}

int normalize_video_concurrency(const Json& value) {
    auto n = values::parse_int(text::trim(values::to_text(value)));
    if (n) {
        for (int tier : VIDEO_CONCURRENCIES) {
            // Only an exact tier is kept. A number between two tiers is not rounded to a neighbour
            // but becomes the default, as does text that is not a number.
            if (*n == tier) return tier;
        }
    }
    return DEFAULT_VIDEO_CONCURRENCY;
}

// ---- ApiConfig ---------------------------------------------------------------

ApiConfig ApiConfig::from_json(const Json& values) {
    ApiConfig r;
    Reader in("ApiConfig", values);
    in.field("provider", r.provider, to_text_field);
    in.field("base_url", r.base_url, to_text_field);
    in.field("api_key", r.api_key, to_text_field);
    in.field("model", r.model, to_text_field);
    in.field("reasoning_effort", r.reasoning_effort, to_text_field);
    in.field("timeout_seconds", r.timeout_seconds, to_int_field);
    in.field("thinking_mode", r.thinking_mode, to_text_field);
    in.finish();
    return r;
}

// Holds the API key in plain form. Anything written to disk or shown should go through
// without_keys first.
Json ApiConfig::to_json() const {
    Json j = Json::object();
    j["provider"] = provider;
    j["base_url"] = base_url;
    j["api_key"] = api_key;
    j["model"] = model;
    j["reasoning_effort"] = reasoning_effort;
    j["timeout_seconds"] = timeout_seconds;
    j["thinking_mode"] = thinking_mode;
    return j;
}

// ---- ImageConfig -------------------------------------------------------------

ImageConfig ImageConfig::from_json(const Json& values) {
    ImageConfig r;
    Reader in("ImageConfig", values);
    in.field("enabled", r.enabled, to_bool_field);
    in.field("provider", r.provider, to_text_field);
    in.field("base_url", r.base_url, to_text_field);
    in.field("model", r.model, to_text_field);
    in.field("api_key", r.api_key, to_text_field);
    in.field("workflow_json", r.workflow_json, to_text_field);
    in.field("character_views_workflow", r.character_views_workflow, to_text_field);
    in.field("concurrency", r.concurrency, to_int_field);
    in.finish();
    return r;
}

Json ImageConfig::to_json() const {
    Json j = Json::object();
    j["enabled"] = enabled;
    j["provider"] = provider;
    j["base_url"] = base_url;
    j["model"] = model;
    j["api_key"] = api_key;
    j["workflow_json"] = workflow_json;
    j["character_views_workflow"] = character_views_workflow;
    j["concurrency"] = concurrency;
    return j;
}

bool ImageConfig::uses_krea2() const { return provider == "krea2_local"; }

bool ImageConfig::is_local() const { return provider == "comfyui_local" || provider == "krea2_local"; }

// Being disabled outweighs everything else. Local providers need no key, while any other provider
// counts as configured once its key is non-empty.
bool ImageConfig::is_configured() const {
    if (!enabled) return false;
    if (is_local()) return true;
    return !api_key.empty();
}

// ---- VideoConfig -------------------------------------------------------------

std::string video_mode(std::string_view label) {
    // Row order matters because the first needle found wins. A label with both "纯 API" and
    // "AutoDL" gives "autodl_api", and one with both "字字动画" and "MiniMax H3" gives "zzdh_h3";
    // moving the broader names up would change that.
    static constexpr std::pair<std::string_view, std::string_view> rows[] = {
        {"纯 API", "autodl_api"},     {"Zealman", "zealman"},       {"字字动画", "zzdh_h3"},
        {"MetaSo", "metaso_h3"},      {"MiniMax H3", "minimax_h3"}, {"本地配音动态剧", "motion_comic"},
        {"RunningHub", "runninghub"}, {"AutoDL", "autodl_comfyui"}, {"火山方舟", "ark"},
        {"Seedance", "ark"},
    };
    for (const auto& [needle, mode] : rows)
        if (text::contains(label, needle)) return std::string(mode);
    // A label that matches no row, the empty one included, means "manifest".
    return "manifest";
}

VideoConfig VideoConfig::from_json(const Json& values) {
    VideoConfig r;
    Reader in("VideoConfig", values);
    in.field("mode", r.mode, to_text_field);
    in.field("provider", r.provider, to_text_field);
    in.field("base_url", r.base_url, to_text_field);
    in.field("model", r.model, to_text_field);
    in.field("api_key", r.api_key, to_text_field);
    in.field("workflow_id", r.workflow_id, to_text_field);
    in.field("workflow_json", r.workflow_json, to_text_field);
    in.field("panel_extra", r.panel_extra, to_text_field);
    // Ratio and resolution must match a listed value exactly here and are errors otherwise, unlike
    // the project-level fields of the same kind, which are normalised.
    in.field("aspect_ratio", r.aspect_ratio, one_of(VIDEO_ASPECT_RATIOS));
    in.field("resolution", r.resolution, one_of(VIDEO_RESOLUTIONS));
    in.field("audio_references", r.audio_references, to_any_list);
    in.field("generate_audio", r.generate_audio, to_bool_field);
    // Two stages: something that is not an integer is an error, but an integer that is not a tier
    // quietly becomes the default.
    in.field("concurrency", r.concurrency, to_int_field, replaced_by<int>(normalize_video_concurrency));
    in.field("generation_timeout_seconds", r.generation_timeout_seconds, to_int_field);
    in.field("query_timeout_seconds", r.query_timeout_seconds, to_int_field);
    in.field("asr_check", r.asr_check, to_bool_field);
    in.field("asr_max_attempts", r.asr_max_attempts, to_int_field);
    in.field("asr_model", r.asr_model, to_text_field);
    in.finish();
    return r;
}

Json VideoConfig::to_json() const {
    Json j = Json::object();
    j["mode"] = mode;
    j["provider"] = provider;
    j["base_url"] = base_url;
    j["model"] = model;
    j["api_key"] = api_key;
    j["workflow_id"] = workflow_id;
    j["workflow_json"] = workflow_json;
    j["panel_extra"] = panel_extra;
    j["aspect_ratio"] = aspect_ratio;
    j["resolution"] = resolution;
    j["audio_references"] = audio_references;
    j["generate_audio"] = generate_audio;
    j["concurrency"] = concurrency;
    j["generation_timeout_seconds"] = generation_timeout_seconds;
    j["query_timeout_seconds"] = query_timeout_seconds;
    j["asr_check"] = asr_check;
    j["asr_max_attempts"] = asr_max_attempts;
    j["asr_model"] = asr_model;
    return j;
}

// Width comes first. Any ratio other than "16:9" gets the upright size.
std::pair<int, int> VideoConfig::frame_size() const {
    if (aspect_ratio == "16:9") return {960, 540};
    return {540, 960};
}

// ---- ProjectConfig -----------------------------------------------------------

ProjectConfig ProjectConfig::from_json(const Json& values) {
    using Check = std::optional<std::string>;
    ProjectConfig r;
    Reader in("ProjectConfig", values);
    in.field("title", r.title, to_text_field);
    in.field("original_title", r.original_title, to_text_field);
    // The one field a project cannot do without; the others fall back to their defaults when
    // absent.
    in.required("source_text", r.source_text, to_text_field);
    in.field("genre", r.genre, to_text_field);
    in.field("visual_style", r.visual_style, to_text_field, replaced_by<std::string>(visual_style::normalize));
    // The template argument is spelled out because it cannot be deduced once a lambda is passed
    // for the std::function parameter.
    in.field<int>("episode_count", r.episode_count, to_int_field, [](int& v) -> Check {
        if (v >= 1 && v <= 200) return std::nullopt;
        return "集数必须为 1–200";
    });
    // The three durations are clamped rather than rejected, so an extreme number yields a limit
    // and no error. Their order relative to each other is settled after finish().
    const auto duration_range = replaced_by<int>(clamp_duration);
    in.field("episode_seconds_min", r.episode_seconds_min, to_int_field, duration_range);
    in.field("episode_seconds_max", r.episode_seconds_max, to_int_field, duration_range);
    in.field("episode_seconds", r.episode_seconds, to_int_field, duration_range);
    in.field("video_resolution", r.video_resolution, to_text_field, replaced_by<std::string>(normalize_video_resolution));
    in.field("video_aspect_ratio", r.video_aspect_ratio, to_text_field,
             replaced_by<std::string>(normalize_video_aspect_ratio));
    in.field("video_concurrency", r.video_concurrency, to_int_field, replaced_by<int>(normalize_video_concurrency));
    in.field<int>("clip_seconds", r.clip_seconds, to_int_field, [](int& v) -> Check {
        // The range test sees the value as given, and normalising follows only for accepted ones,
        // so 7 or 16 is reported and not pulled into range.
        if (v >= 8 && v <= 15) {
            v = dialogue::normalize_clip_seconds(v);
            return std::nullopt;
        }
        return "片段时长必须为 8–15 秒";
    });
    in.field<double>("speech_rate", r.speech_rate, to_real_field, [](double& v) -> Check {
        if (v >= 3.0 && v <= 5.5) {  // NaN fails both comparisons
            // Rates up to 5.5 are accepted but then capped at the dialogue module's own rate, so
            // the stored value can be lower than the one given.
            v = std::min(v, dialogue::SPEECH_RATE);
            return std::nullopt;
        }
        return "对白语速必须为 3.0–5.5 汉字/秒";
    });
    in.field<int>("max_dialogue_chars", r.max_dialogue_chars, to_int_field, [](int& v) -> Check {
        if (v >= 8 && v <= 24) {
            // As with the speech rate, a valid but large limit is lowered to the dialogue module's
            // maximum without an error.
            v = std::min(v, dialogue::MAX_LINE_CHARS);
            return std::nullopt;
        }
        return "单句台词上限必须为 8–24 字";
    });
    in.field("llm_concurrency", r.llm_concurrency, to_int_field);
    in.field("context_window", r.context_window, to_int_field);
    in.field("generation_mode", r.generation_mode, to_text_field);
    in.field("pilot_episodes", r.pilot_episodes, to_int_field);
    in.field("pilot_approved", r.pilot_approved, to_bool_field);
    in.field<int>("adaptation_strength", r.adaptation_strength, to_int_field, [](int& v) -> Check {
        if (v >= 0 && v <= 100) return std::nullopt;
        return "改编幅度必须为 0–100";
    });
    // Errors from the nested groups join this reader's list, so one exception covers the project
    // and its three groups.
    in.nested("api", r.api);
    in.nested("image", r.image);
    in.nested("video", r.video);
    in.finish();
    // Runs after finish() because it compares three fields, which must all have been accepted or
    // left at their defaults by then.
    r.align_duration_values();
    return r;
}

// The names written here match those read by from_json, so a new setting has to be added on both
// sides to survive a save and load.
Json ProjectConfig::to_json() const {
    Json j = Json::object();
    j["title"] = title;
    j["original_title"] = original_title;
    j["source_text"] = source_text;
    j["genre"] = genre;
    j["visual_style"] = visual_style;
    j["episode_count"] = episode_count;
    j["episode_seconds_min"] = episode_seconds_min;
    j["episode_seconds_max"] = episode_seconds_max;
    j["episode_seconds"] = episode_seconds;
    j["video_resolution"] = video_resolution;
    j["video_aspect_ratio"] = video_aspect_ratio;
    j["video_concurrency"] = video_concurrency;
    j["clip_seconds"] = clip_seconds;
    j["speech_rate"] = speech_rate;
    j["max_dialogue_chars"] = max_dialogue_chars;
    j["llm_concurrency"] = llm_concurrency;
    j["context_window"] = context_window;
    j["generation_mode"] = generation_mode;
    j["pilot_episodes"] = pilot_episodes;
    j["pilot_approved"] = pilot_approved;
    j["adaptation_strength"] = adaptation_strength;
    j["api"] = api.to_json();
    j["image"] = image.to_json();
    j["video"] = video.to_json();
    return j;
}

// The form for saving: the same settings with the three "api_key" members removed, so keys have to
// be supplied again from elsewhere after a load.
Json ProjectConfig::to_stored_json() const { return without_keys(to_json()); }

// Works on its own copy, so the caller's object keeps its keys. Only "api_key" directly inside the
// three named groups is removed; a missing group, or one that is not an object, is passed over.
Json without_keys(Json settings) {
    if (!settings.is_object()) return settings;
    for (const char* group : {"api", "image", "video"}) {
        auto it = settings.find(group);
        if (it != settings.end() && it->is_object()) it->erase("api_key");
    }
    return settings;
}

void ProjectConfig::align_duration_values() {
    int low = episode_seconds_min, high = episode_seconds_max;
    const int target = episode_seconds;
    // Swapped limits are put in order first, then widened to include the target. With min 120, max
    // 60 and target 150 the range becomes 60 to 150 before clamping. The target itself is left as
    // it is.
    if (low > high) std::swap(low, high);
    episode_seconds_min = clamp_duration(std::min(low, target));
    episode_seconds_max = clamp_duration(std::max(high, target));
}

std::string ProjectConfig::duration_contract() const {
    // Reads the three fields as they stand, so align_duration_values should have run after any
    // change to them, or the target may lie outside the stated range.
    return "本剧每集目标时长 " + std::to_string(episode_seconds) + " 秒，允许区间 " +
           std::to_string(episode_seconds_min) + "–" + std::to_string(episode_seconds_max) +
           " 秒；按剧情需要在此区间内伸缩，不为凑秒数删字或注水，也不把短原文硬拉长。";
}

std::string ProjectConfig::duration_label(int low, int high) {
    // Equal ends give a single duration. The unit is shared only if both ends are whole minutes:
    // 60 and 120 give "1–2分钟", while 60 and 90 give "1分钟–90秒".
    if (low == high) return duration_text(low);
    if (low % 60 == 0 && high % 60 == 0) return std::to_string(low / 60) + "–" + std::to_string(high / 60) + "分钟";
    return duration_text(low) + "–" + duration_text(high);
}

// ---- JobStatus ---------------------------------------------------------------

JobStatus JobStatus::from_json(const Json& values) {
    JobStatus r;
    Reader in("JobStatus", values);
    // A status without an id is refused; other absent members keep their defaults, so a shorter
    // record still loads.
    in.required("id", r.id, to_text_field);
    in.field("state", r.state, to_text_field);
    in.field("stage", r.stage, to_text_field);
    // Kept as Json rather than double, so a default that was never overwritten is written back in
    // its original number form.
    in.field("progress", r.progress, to_real_json);
    in.field("step_progress", r.step_progress, to_real_json);
    in.field("step", r.step, to_int_field);
    in.field("message", r.message, to_text_field);
    in.field("project_dir", r.project_dir, to_text_field);
    // Elements may be numbers or booleans, which are turned into text; a nested list or object
    // makes the whole field an error.
    in.field("errors", r.errors, to_text_list);
    in.field("failed_pictures", r.failed_pictures, to_int_field);
    in.field("metrics", r.metrics, to_map);
    in.field("created_at", r.created_at, to_text_field);
    in.field("updated_at", r.updated_at, to_text_field);
    in.finish();
    return r;
}

Json JobStatus::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["state"] = state;
    j["stage"] = stage;
    j["progress"] = progress;
    j["step_progress"] = step_progress;
    j["step"] = step;
    j["message"] = message;
    j["project_dir"] = project_dir;
    j["errors"] = errors;
    j["failed_pictures"] = failed_pictures;
    j["metrics"] = metrics;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

// Takes the time from the shared clock() object instead of the system directly, so the timestamp
// follows whatever clock is in use there.
std::string status_timestamp() { return timestamps::local_iso(clock().wall_now()); }

}  // namespace vantoro::models
