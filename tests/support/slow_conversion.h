// A voice conversion that stays in hand: an hour of sound as an MP3 and an `ffmpeg` that is the
// real one reading its input at the speed it plays, for tests of what stops or kills one.
#pragma once

#include "app/process/runner.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::testing {

// An hour of a tone as `folder`/hour.mp3: ten seconds made by lavfi, repeated by stream copy.
inline std::filesystem::path hour_long_mp3(const std::filesystem::path& folder) {
    const std::filesystem::path ten = folder / "ten.mp3", hour = folder / "hour.mp3";
    process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=10",
                  "-b:a", "8k", ten.string()},
                 std::chrono::seconds(60));
    process::run({"ffmpeg", "-v", "error", "-y", "-stream_loop", "359", "-i", ten.string(), "-c", "copy", hour.string()},
                 std::chrono::seconds(60));
    return hour;
}

// Writes `bin`/ffmpeg: the real ffmpeg with -re, so a conversion of hour_long_mp3 takes an hour.
// Put `bin` first on PATH.
inline void write_playing_speed_ffmpeg(const std::filesystem::path& bin) {
    const auto real = process::find_program("ffmpeg");
    write_file(bin / "ffmpeg", "#!/bin/sh\nexec '" + (real ? real->string() : std::string("ffmpeg")) + "' -re \"$@\"\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
}

}  // namespace vantoro::testing
