// The last frame of a video as a PNG image, through ffmpeg (argument list,
// at most 60 s). Shared by the backends that continue a clip from the one
// before it; each turns a `false` into its own error.
#pragma once

#include <filesystem>

namespace vantoro::media {

// Runs `ffmpeg -y -v error -sseof -0.08 -i <clip> -frames:v 1 <target>`.
// True when ffmpeg exited with 0 and `target` is a non-empty file. The
// runner's time-out and an OS error starting ffmpeg pass unchanged.
bool extract_tail_frame(const std::filesystem::path& clip, const std::filesystem::path& target);

}  // namespace vantoro::media
