// RunningHub workflow clips: the user's workflow file filled with the clip's
// prompt, duration and aspect, one task created and recorded in
// "<stem>.runninghub.task.json" before the request leaves, its outputs polled
// every 5 s and the first output file downloaded onto the clip.
#pragma once

#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <string>

namespace vantoro::media {

inline constexpr int RUNNINGHUB_POLLS = 480;
inline constexpr double RUNNINGHUB_POLL_SECONDS = 5.0;

// One {"nodeId", "fieldName", "fieldValue"} per settable input (text, number
// or boolean) of every node, in file order: the first text input named
// prompt/text/positive gets the prompt, every duration/duration_seconds input
// the duration as text, and "aspect_ratio"/"ratio" inputs holding "9:16" or
// "16:9" the project's aspect when that is one of the two.
// MediaError: "RunningHub 缺少工作流 API JSON", "RunningHub 工作流文件格式异常",
// "RunningHub 工作流中未找到 prompt/text 输入节点", and the 16:9 message; file and
// value errors of reading pass through.
Json runninghub_nodes(const std::string& workflow_json, const std::string& prompt, int duration = 12,
                      const std::string& aspect_ratio = "9:16");

// The "fileUrl" of the first output that is an object with a set "fileUrl"; "" when none.
std::string runninghub_output_url(const Json& outputs);

// The clip's task record, named by the keyless create body (workflow id and
// node inputs): what the service is sent.
TaskRecord runninghub_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::filesystem::path& target);

// Renders the clip onto `target` and returns {"task_id", "url", "path"}.
VideoResult runninghub_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::filesystem::path& target, const CancelCheck& cancelled = {});

}  // namespace vantoro::media
