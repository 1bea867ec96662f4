/*
 * Takes a still from the final 0.08 s of a clip in one ffmpeg run and judges it by the file left
 * behind as well as the exit code.
 */
#include "app/media/tail_frame.h"

#include "app/process/runner.h"

#include <chrono>
#include <system_error>

namespace vantoro::media {

bool extract_tail_frame(const std::filesystem::path& clip, const std::filesystem::path& target) {
    const process::Result result = process::run(
        {"ffmpeg", "-y", "-v", "error", "-sseof", "-0.08", "-i", clip.string(), "-frames:v", "1", target.string()},
        std::chrono::seconds(60));
    if (result.exit_code != 0) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(target, ec)) return false;
    const auto size = std::filesystem::file_size(target, ec);
    // On failure file_size returns the largest possible value, so the size alone would pass.
    return !ec && size > 0;
}

}  // namespace vantoro::media
