// zizidonghua (字字动画) H3 clips: the previous clip's tail frame as the
// opening picture and up to nine reference stills inline, one task recorded
// in "<stem>.zzdh.task.json" (with the input fingerprint) before the request
// leaves, polled every 10 s, the video fetched from the keyed content address
// (a redirect's target fetched without the key), checked for a video type
// and at least 100,000 bytes, and renamed onto the clip.
#pragma once

#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::media {

inline constexpr int ZZDH_POLLS = 240;
inline constexpr double ZZDH_POLL_SECONDS = 10.0;
inline constexpr std::uintmax_t ZZDH_MIN_VIDEO_BYTES = 100000;
inline constexpr const char* ZZDH_DEFAULT_MODEL = "zzdh-minimax-h3-限时优惠-480p";
inline constexpr const char* ZZDH_OPENING_FRAME =
    "<Picture 1> is the exact OPENING frame at 0.00s of this clip — Shot 1 begins from its subjects, composition "
    "and screen direction and develops forward; it is never the ending frame. ";

// SHA-256 of every entry that names an existing regular file, in order (no cap).
std::vector<std::string> zzdh_reference_digests(const std::vector<std::string>& reference_paths);

// {"base64": ..., "role": "reference_image"} per file, in order.
Json zzdh_reference_images(const std::vector<std::filesystem::path>& refs);

// "<Picture N> is an attached visual reference; follow its role in the prompt." from N = first.
std::vector<std::string> zzdh_picture_labels(const std::vector<std::filesystem::path>& refs, int first);

// The input fingerprint: SHA-256 of model, prompt, duration, "16:9" (only for
// that aspect), the previous clip's digest and the reference digests.
std::string zzdh_fingerprint(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::optional<std::filesystem::path>& previous_clip,
                             const std::vector<std::string>& reference_paths);

// The clip's task record, named by zzdh_fingerprint.
TaskRecord zzdh_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                       const std::filesystem::path& target, const std::vector<std::string>& reference_paths,
                       const std::optional<std::filesystem::path>& previous_clip);

// Renders the clip onto `target` and returns {"task_id", "path", "provider": "zzdh_h3"}.
VideoResult zzdh_h3_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                          const std::filesystem::path& target, const CancelCheck& cancelled = {},
                          const std::vector<std::string>& reference_paths = {},
                          const std::optional<std::filesystem::path>& previous_clip = std::nullopt);

}  // namespace vantoro::media
