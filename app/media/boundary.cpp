/*
 * Measures the jump between two clips by having ffmpeg write one small raw frame of each to its
 * output and averaging the byte differences.
 */
#include "app/media/boundary.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/media/errors.h"
#include "app/process/runner.h"
#include "app/values.h"

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr int FRAME_WIDTH = 64;
constexpr int FRAME_HEIGHT = 114;
constexpr std::size_t FRAME_BYTES = FRAME_WIDTH * FRAME_HEIGHT * 3;  // 21,888
constexpr std::chrono::seconds GRAB_LIMIT{45};
constexpr const char* UNREADABLE = "无法读取片段边界画面，已停止后续视频提交";

// One frame as raw RGB bytes (in `out` of the result): the last one when `end`, else the first.
process::Result frame(const fs::path& path, bool end) {
    // -sseof counts back from the end of the file: 0.08 s is two frames at 25 fps.
    process::Result r = process::run({"ffmpeg", "-v", "error", end ? "-sseof" : "-ss", end ? "-0.08" : "0", "-i",
                                      fs::absolute(path).string(), "-frames:v", "1", "-vf", "scale=64:114", "-f",
                                      "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                                     GRAB_LIMIT);
    // The size test also catches a run that exits with 0 but writes no frame; the comparison loop
    // indexes FRAME_BYTES bytes without further checks.
    if (r.exit_code != 0 || r.out.size() != FRAME_BYTES) throw MediaError(UNREADABLE);
    return r;
}

}  // namespace

double video_join_difference(const fs::path& previous, const fs::path& current) {
    const process::Result previous_frame = frame(previous, true);
    const process::Result current_frame = frame(current, false);
    const std::string& last = previous_frame.out;
    const std::string& first = current_frame.out;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        // Plain char may be signed, where byte 200 would read as -56; the unsigned casts keep each
        // difference within 0 to 255.
        sum += static_cast<std::uint64_t>(
            std::abs(static_cast<int>(static_cast<unsigned char>(last[i])) - static_cast<unsigned char>(first[i])));
    }
    return values::round_half_even(static_cast<double>(sum) / static_cast<double>(FRAME_BYTES), 2);
}

}  // namespace vantoro::media
