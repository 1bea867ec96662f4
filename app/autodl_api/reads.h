// Reads of a hosted task that is already paid for: retries against passing
// failures, the pick of the video address among the results, and the
// download into a unique temporary sibling of the clip.
#pragma once

#include "app/autodl_api/settings.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantoro::autodl_api {

using StopCheck = std::function<bool()>;

inline constexpr std::string_view READ_STOPPED_MESSAGE = "视频任务已停止；任务编号已保存，下次继续查询";
inline constexpr std::uintmax_t MIN_VIDEO_BYTES = 1024;

// Up to three attempts of `action` (waits of 1 s and 2 s on the process
// clock); the stop check comes before every attempt. Statuses 408, 429, 500,
// 502-504, transport failures and non-JSON answers are passing; other
// statuses fail at once; everything else passes unchanged. Three passing
// failures raise _AutoDLReadUnavailable.
Json _retry_read(const std::function<Json()>& action, std::string_view stage, std::string_view task_id,
                 const StopCheck& cancelled = nullptr);

// The video's address among a task's results, or "".
std::string _video_url(const Json& results);

// The stop of a download whose bytes are no video (a web page, an error
// text): nothing was kept and the task stays recorded, so the clip is fetched
// again from it, free.
std::string not_video_message(std::string_view service);

// Streams `url` (http or https, no credentials, no headers) into a unique
// temporary sibling of `target` and moves it over `target` only when it holds
// at least 1024 bytes ("AutoDL 返回的视频文件过小或为空") that start like a
// video (not_video_message).
void _download(http::HttpClient& client, const std::string& url, const std::filesystem::path& target);

}  // namespace vantoro::autodl_api
