// How much the picture jumps where one clip ends and the next begins.
#pragma once

#include <filesystem>

namespace vantoro::media {

// The mean absolute difference of the RGB bytes of the previous clip's last
// frame and the current clip's first frame, both scaled to 64 x 114, rounded
// to two decimals (ties to even): 0.0 identical, 255.0 black against white.
// Raises MediaError "无法读取片段边界画面，已停止后续视频提交" when a frame cannot
// be read (the current clip is not tried when the previous one fails); a
// failure to start ffmpeg or a time-out passes through.
double video_join_difference(const std::filesystem::path& previous, const std::filesystem::path& current);

}  // namespace vantoro::media
