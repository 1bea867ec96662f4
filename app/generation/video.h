// The one entry through which the engine renders a clip: picks the backend by
// the video mode (a fixed table), calls it with the arguments it takes and
// repeats a whole call after a passing failure (3 attempts, waits of 1 s and
// 2 s on the process clock). A stop, a pending task, an unconfirmed
// submission or a paid clip whose file is gone passes on at once.
#pragma once

#include "app/json_type.h"
#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::generation {

// The clients' own words for a clip's outcome and its stop.
using media::CancelCheck;
using media::VideoResult;

using ReferencePaths = std::vector<std::string>;
using OptionalPath = std::optional<std::filesystem::path>;
using ProgressCallback = std::function<void(const Json& event)>;

inline constexpr const char* VIDEO_MODE_UNSET_MESSAGE = "视频生成方式未配置";

// The backends of the fixed mode table, each with the arguments it takes in
// its own order. The defaults are the real clients.
struct VideoBackends {
    std::function<VideoResult(const models::VideoConfig&, const std::string&, int, const std::filesystem::path&,
                              const ReferencePaths&, const CancelCheck&)>
        ark;
    std::function<VideoResult(const models::VideoConfig&, const std::string&, int, const std::filesystem::path&,
                              const CancelCheck&)>
        runninghub;
    std::function<VideoResult(const std::string&, int, const std::filesystem::path&, const ReferencePaths&,
                              const Json&, std::pair<int, int>)>
        motion_comic;
    std::function<VideoResult(const models::VideoConfig&, const std::string&, int, const std::filesystem::path&,
                              const CancelCheck&)>
        minimax_h3;
    std::function<VideoResult(const models::VideoConfig&, const std::string&, int, const std::filesystem::path&,
                              const CancelCheck&, const ReferencePaths&, const OptionalPath&)>
        metaso_h3;
    std::function<VideoResult(const models::VideoConfig&, const std::string&, int, const std::filesystem::path&,
                              const CancelCheck&, const ReferencePaths&, const OptionalPath&)>
        zzdh_h3;
    // References as JSON: paths, or [slot, path] pairs.
    std::function<VideoResult(const models::VideoConfig&, const std::string&, int, const std::filesystem::path&,
                              const Json&, const OptionalPath&, const CancelCheck&, const ProgressCallback&)>
        autodl_api;
    // ComfyUI on a rented instance ("autodl_comfyui") and the Zealman panel ("zealman").
    using InstanceBackend = std::function<VideoResult(const models::VideoConfig&, const std::string&, int,
                                                      const std::filesystem::path&, const ReferencePaths&,
                                                      const OptionalPath&, const CancelCheck&)>;
    InstanceBackend autodl_comfyui;
    InstanceBackend zealman;

    static VideoBackends real();
};

// How many calls of `mode`'s backend one clip may take: 3 ("autodl_api": 1). Each call after a
// task the service reported failed buys a new task, so a clip whose tasks fail may buy this
// many within one dispatch.
int video_attempts(std::string_view mode);

// What a clip stopped while one of its exchanges ran says: the run's cancellation, then what
// the stopped exchange left (its `failure`: a task record kept for the next run, named).
std::string stopped_message(std::string_view failure);

// "autodl_api" is called once, without retries, its errors translated into the media family.
// "autodl_comfyui" and "zealman" are repeated like the other services; a stop,
// a pending task and an unconfirmed submission of theirs pass on at once.

VideoResult generate_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                           const std::filesystem::path& target, const ReferencePaths& reference_paths = {},
                           const CancelCheck& cancelled = {}, const Json& dialogue = nullptr,
                           const OptionalPath& previous_clip = std::nullopt, const ProgressCallback& progress = {});

// The same with another backend table (tests).
VideoResult generate_video_with(const VideoBackends& backends, const models::VideoConfig& config,
                                const std::string& prompt, int duration, const std::filesystem::path& target,
                                const ReferencePaths& reference_paths = {}, const CancelCheck& cancelled = {},
                                const Json& dialogue = nullptr, const OptionalPath& previous_clip = std::nullopt,
                                const ProgressCallback& progress = {});

// The same with the references as JSON: paths, or [slot, path] pairs. Only
// "autodl_api" uses the slots; every other mode takes the paths in order.
VideoResult generate_video_referenced(const models::VideoConfig& config, const std::string& prompt, int duration,
                                      const std::filesystem::path& target, const Json& references,
                                      const CancelCheck& cancelled = {}, const Json& dialogue = nullptr,
                                      const OptionalPath& previous_clip = std::nullopt,
                                      const ProgressCallback& progress = {});
VideoResult generate_video_referenced_with(const VideoBackends& backends, const models::VideoConfig& config,
                                           const std::string& prompt, int duration,
                                           const std::filesystem::path& target, const Json& references,
                                           const CancelCheck& cancelled = {}, const Json& dialogue = nullptr,
                                           const OptionalPath& previous_clip = std::nullopt,
                                           const ProgressCallback& progress = {});

// One clip call as the render pass hands it to generate_video_referenced.
struct ClipCall {
    models::VideoConfig config;
    std::string prompt;
    int duration = 0;
    std::filesystem::path target;
    Json references = Json::array();  // paths, or [slot, path] pairs
    OptionalPath previous_clip;
};

// What `call`'s mode sends its service for the clip, as one text: the input
// fingerprint the mode's client records for the task (its address left out),
// made by the client's own function. "" for a mode that buys nothing, or
// settings or files the client would refuse. Reads the pictures; never throws.
std::string request_identity(const ClipCall& call) noexcept;

// True when generate_video_referenced with `call` would send a creating
// request (a paid task), asked of the mode's client: a task it resumes,
// adopts, fetches again or that blocks the clip costs nothing, and neither
// does a call its client refuses before sending. Reads only; never throws.
bool would_submit(const ClipCall& call) noexcept;

}  // namespace vantoro::generation
