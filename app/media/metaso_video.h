// MiniMax H3 clips through the Metaso video service: the previous clip's tail
// frame (as the first frame) and up to four reference stills uploaded through
// a content-keyed cache, one task recorded in "<stem>.metaso.task.json"
// before the request leaves, polled every 8 s, the video downloaded.
#pragma once

#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::media {

inline constexpr int METASO_POLLS = 180;
inline constexpr double METASO_POLL_SECONDS = 8.0;
inline constexpr const char* METASO_CACHE_FOLDER = "metaso_reference_cache";

// The "mm_file://" reference of `source`: its 512-pixel JPEG copy
// "<sha256>.jpg" is made once (renamed into place when complete) and uploaded
// once; the file id is kept in "<sha256>.json" in `cache_dir`.
std::string metaso_upload_image(const std::string& root, const std::string& key,
                                const std::filesystem::path& source, const std::filesystem::path& cache_dir);

// The clip's task record, named by the generation body with the previous
// clip and every picture by its content: what the service is sent.
TaskRecord metaso_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                         const std::filesystem::path& target, const std::vector<std::string>& reference_paths,
                         const std::optional<std::filesystem::path>& previous_clip);

// Renders the clip onto `target` and returns {"task_id", "url", "path", "provider": "metaso_h3"}.
VideoResult metaso_h3_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                            const std::filesystem::path& target, const CancelCheck& cancelled = {},
                            const std::vector<std::string>& reference_paths = {},
                            const std::optional<std::filesystem::path>& previous_clip = std::nullopt);

}  // namespace vantoro::media
