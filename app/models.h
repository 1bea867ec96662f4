// The validated records of the engine (service settings, project settings,
// job status) and the numeric defaults of a project.
//
// Every record behaves the same way:
// - `from_json(object)` builds it from named values: names that are not
//   fields are ignored; each given value is converted to the field's kind and
//   checked; a field not given keeps its default (unchecked). When any field
//   fails, one ValidationError lists every failed field in declaration order
//   and no record is produced.
// - After construction fields are plain members: direct writes are neither
//   converted nor checked (the job registry and the pipeline rely on that).
// - `to_json()` gives every field under its own name in declaration order
//   (nested records as objects): the stored form.
// - Copies are value copies (nothing is shared between two records).
//
// Keys: `to_json()` includes the `api_key` fields. Project files receive
// `ProjectConfig::to_stored_json()`, which leaves every key out.
#pragma once

#include "app/json_type.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::models {

// ---- module constants -----------------------------------------------------
inline constexpr int DEFAULT_EPISODE_COUNT = 48;
inline constexpr int EPISODE_SECONDS_FLOOR = 60;
inline constexpr int EPISODE_SECONDS_CEIL = 120;
inline constexpr int DEFAULT_EPISODE_SECONDS_MIN = 60;
inline constexpr int DEFAULT_EPISODE_SECONDS_MAX = 90;
inline constexpr int DEFAULT_EPISODE_SECONDS = (DEFAULT_EPISODE_SECONDS_MIN + DEFAULT_EPISODE_SECONDS_MAX) / 2;
inline constexpr std::array<std::string_view, 3> VIDEO_RESOLUTIONS = {"480p", "720p", "1080p"};
inline constexpr std::array<std::string_view, 2> VIDEO_ASPECT_RATIOS = {"9:16", "16:9"};
inline constexpr std::array<int, 4> VIDEO_CONCURRENCIES = {1, 2, 4, 8};
inline constexpr std::string_view DEFAULT_VIDEO_RESOLUTION = "720p";
inline constexpr std::string_view DEFAULT_VIDEO_ASPECT_RATIO = "9:16";
inline constexpr int DEFAULT_VIDEO_CONCURRENCY = 2;
// The project's default visual style: the first style preset.
inline constexpr std::string_view DEFAULT_VISUAL_STYLE = "真人影视级实拍";

// ---- validation error -----------------------------------------------------

struct FieldError {
    std::string field;    // field name; "outer.inner" for a nested record
    std::string message;  // the check's own message, or a type / missing-field message
    bool operator==(const FieldError&) const = default;
};

// Raised when a record cannot be built; lists every failed field in order.
class ValidationError : public std::invalid_argument {
public:
    ValidationError(std::string record, std::vector<FieldError> errors);
    const std::string& record() const { return record_; }
    const std::vector<FieldError>& errors() const { return errors_; }

private:
    std::string record_;
    std::vector<FieldError> errors_;
};

// ---- tier normalisers (never fail) -----------------------------------------

// Text form (empty values give ""), trimmed, lower-cased; a tier is kept, anything else gives "720p".
std::string normalize_video_resolution(const Json& value);
// Text form, trimmed; a tier is kept; a text containing "16:9" or ending in "横" gives "16:9"; else "9:16".
std::string normalize_video_aspect_ratio(const Json& value);
// Text form, trimmed, read as a decimal integer; a tier is kept, anything else (4.0 included) gives 2.
int normalize_video_concurrency(const Json& value);

// ---- service settings -----------------------------------------------------

// The language-model endpoint.
struct ApiConfig {
    std::string provider = "auto";
    std::string base_url = "https://api.openai.com/v1";
    std::string api_key;
    std::string model = "gpt-6-sol";
    std::string reasoning_effort = "high";
    int timeout_seconds = 600;
    std::string thinking_mode = "auto";

    static ApiConfig from_json(const Json& values);
    Json to_json() const;
    bool operator==(const ApiConfig&) const = default;
};

// The image model.
struct ImageConfig {
    bool enabled = true;
    std::string provider = "ark";
    std::string base_url = "https://ark.cn-beijing.volces.com/api/v3";
    std::string model = "doubao-seedream-4-0-250828";
    std::string api_key;
    std::string workflow_json;
    std::string character_views_workflow;
    int concurrency = 3;

    static ImageConfig from_json(const Json& values);
    Json to_json() const;
    bool operator==(const ImageConfig&) const = default;

    // provider is "krea2_local".
    bool uses_krea2() const;
    // A provider on the user's own machine ("comfyui_local", "krea2_local"): its pictures cost
    // nothing; every other provider is a service paid per picture.
    bool is_local() const;
    // Enabled, and a local provider ("comfyui_local", "krea2_local") or a non-empty key.
    bool is_configured() const;
};

// The video service.
struct VideoConfig {
    std::string mode = "manifest";
    std::string provider;
    std::string base_url;
    std::string model;
    std::string api_key;
    std::string workflow_id;
    std::string workflow_json;
    std::string panel_extra;
    std::string aspect_ratio = "9:16";                           // one of VIDEO_ASPECT_RATIOS (checked, not normalised)
    std::string resolution = std::string(DEFAULT_VIDEO_RESOLUTION);  // one of VIDEO_RESOLUTIONS (checked, not normalised)
    Json audio_references = Json::array();
    bool generate_audio = true;
    int concurrency = DEFAULT_VIDEO_CONCURRENCY;  // normalised to a tier when given
    int generation_timeout_seconds = 1800;
    int query_timeout_seconds = 20;
    bool asr_check = false;
    int asr_max_attempts = 1;
    std::string asr_model = "base";

    static VideoConfig from_json(const Json& values);
    Json to_json() const;
    bool operator==(const VideoConfig&) const = default;

    // (960, 540) for "16:9", else (540, 960).
    std::pair<int, int> frame_size() const;
};

// The video mode a stored video service label selects: the first of these
// texts found in the label (case-sensitive) decides: "纯 API" "autodl_api",
// "Zealman" "zealman", "字字动画" "zzdh_h3", "MetaSo" "metaso_h3",
// "MiniMax H3" "minimax_h3", "本地配音动态剧" "motion_comic", "RunningHub"
// "runninghub", "AutoDL" "autodl_comfyui", "火山方舟" or "Seedance" "ark";
// none of them "manifest".
std::string video_mode(std::string_view label);

// ---- project settings -----------------------------------------------------

struct ProjectConfig {
    std::string title = "未命名短剧";
    std::string original_title;
    std::string source_text;  // required when built from named values
    std::string genre = "自动判断";
    std::string visual_style = std::string(DEFAULT_VISUAL_STYLE);
    int episode_count = DEFAULT_EPISODE_COUNT;
    int episode_seconds_min = DEFAULT_EPISODE_SECONDS_MIN;
    int episode_seconds_max = DEFAULT_EPISODE_SECONDS_MAX;
    int episode_seconds = DEFAULT_EPISODE_SECONDS;
    std::string video_resolution = std::string(DEFAULT_VIDEO_RESOLUTION);
    std::string video_aspect_ratio = std::string(DEFAULT_VIDEO_ASPECT_RATIO);
    int video_concurrency = DEFAULT_VIDEO_CONCURRENCY;
    int clip_seconds = 15;
    double speech_rate = 3.2;
    int max_dialogue_chars = 20;
    int llm_concurrency = 6;
    int context_window = 3;
    std::string generation_mode = "sample";
    int pilot_episodes = 2;
    bool pilot_approved = false;
    int adaptation_strength = 50;
    ApiConfig api;
    ImageConfig image;
    VideoConfig video;

    // Builds, converts and checks every field (messages: "集数必须为 1–200",
    // "片段时长必须为 8–15 秒", "对白语速必须为 3.0–5.5 汉字/秒",
    // "单句台词上限必须为 8–24 字", "改编幅度必须为 0–100"), then aligns the
    // duration band when nothing failed.
    static ProjectConfig from_json(const Json& values);
    Json to_json() const;
    // to_json() without the api_key of api, image and video: what config.json receives.
    Json to_stored_json() const;
    bool operator==(const ProjectConfig&) const = default;

    // Widens the duration band (low/high swapped when reversed) until it
    // encloses episode_seconds, within 60..120; the target is never moved.
    void align_duration_values();

    // "本剧每集目标时长 75 秒，允许区间 60–90 秒；…" for prompts.
    std::string duration_contract() const;

    // Short label of a duration band: "90秒", "2分钟", "1–2分钟", "1分钟–90秒", "75秒–105秒".
    static std::string duration_label(int low, int high);
};

// Removes the api_key entries of the "api", "image" and "video" objects of a
// stored settings object (any other content is kept as is).
Json without_keys(Json settings);

// ---- job status -----------------------------------------------------------

struct JobStatus {
    std::string id;  // required when built from named values
    std::string state = "queued";
    std::string stage = "等待";
    Json progress = 0;       // real; the untouched default is the integer 0 (written as 0)
    Json step_progress = 0;  // real; same as progress
    int step = 1;
    std::string message;
    std::string project_dir;
    std::vector<std::string> errors;
    // The pictures (portraits and stills) the run could not make, summed over its batches.
    int failed_pictures = 0;
    Json metrics = Json::object();
    std::string created_at;  // local time, e.g. 2025-03-01T14:05:09+08:00
    std::string updated_at;

    static JobStatus from_json(const Json& values);
    Json to_json() const;
    bool operator==(const JobStatus&) const = default;
};

// The time-stamp form of JobStatus.created_at / updated_at for now (local
// time with its UTC offset, to the second), read from the process clock.
std::string status_timestamp();

}  // namespace vantoro::models
