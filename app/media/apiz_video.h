// MiniMax H3 clips through the apiz task gateway: text to video from the
// prompt, duration and aspect alone. The task is recorded in
// "<stem>.task.json" before the creating request leaves and resumed by every
// later call with the same inputs; after the download it stays in its
// finished state until the clip list says "completed" (see task_record.h).
#pragma once

#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <string>

namespace vantoro::media {

inline constexpr int APIZ_VIDEO_POLLS = 180;
inline constexpr double APIZ_VIDEO_POLL_SECONDS = 4.0;

// The creation body: model (default "minimax/h3"), params {content [text],
// resolution "480p", duration, ratio}.
Json minimax_h3_body(const models::VideoConfig& config, const std::string& prompt, int duration);

// The clip's task record, named by the creation body: what the service is sent.
TaskRecord minimax_h3_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::filesystem::path& target);

// True when minimax_h3_video with these inputs would create a new paid task
// (see TaskRecord::would_submit); a clip it adopts or resumes costs nothing.
bool minimax_h3_would_submit(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::filesystem::path& target);

// Renders the clip onto `target` and returns {"task_id", "url", "path", "provider": "minimax_h3"}.
VideoResult minimax_h3_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::filesystem::path& target, const CancelCheck& cancelled = {});

}  // namespace vantoro::media
