// Volcengine Ark Seedance clips: the prompt and up to three reference images
// (inline data addresses) as one task, polled every 5 s, the video downloaded
// onto the clip. The task is recorded in "<stem>.ark.task.json" before the
// creating request leaves, so a retry or a later run polls it again.
#pragma once

#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::media {

inline constexpr int ARK_POLLS = 480;
inline constexpr double ARK_POLL_SECONDS = 5.0;

// The create body; with `inline_images` false each image's address is
// "sha256:" + its file's SHA-256 (the form the input fingerprint is made of).
Json ark_body(const models::VideoConfig& config, const std::string& prompt, int duration,
              const std::vector<std::filesystem::path>& images, bool inline_images);

// The images sent: the first three entries, those that name existing files.
std::vector<std::filesystem::path> ark_images(const std::vector<std::string>& reference_paths);

// The clip's task record, named by the create body with each image by its
// content (ark_body without inline images): what the service is sent.
TaskRecord ark_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                      const std::filesystem::path& target, const std::vector<std::string>& reference_paths);

// Renders the clip onto `target` and returns {"task_id", "url", "path"}.
VideoResult ark_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                      const std::filesystem::path& target, const std::vector<std::string>& reference_paths = {},
                      const CancelCheck& cancelled = {});

}  // namespace vantoro::media
