// Fixtures of the media tests: tiny clips made with ffmpeg's lavfi sources,
// ffprobe reads, and stand-in programs put first on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/json_type.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace vantoro::media::fixtures {

namespace fs = std::filesystem;

// Absolute path of the real program, looked up before any stand-in exists.
std::string real_program(const std::string& name);

// Runs the real ffmpeg with `args` (after "-v error -y") and fails the test
// when it does not succeed.
void ffmpeg(const std::vector<std::string>& args);

// A clip of `seconds` from the lavfi test pattern (or `video_source`), with
// a sine tone unless `audio` is false.
fs::path make_clip(const fs::path& path, double seconds = 1.0, const std::string& size = "540x960",
                   bool audio = true, const std::string& video_source = "testsrc");

// ffprobe's streams and format of a file.
Json probe(const fs::path& path);
const Json* stream_of(const Json& probe, const std::string& codec_type);
double duration_of(const Json& probe);

// Sets PATH for the lifetime of the object, then restores it.
class ScopedPath : public vantoro::testing::ScopedEnvironment {
public:
    explicit ScopedPath(const std::string& value) : ScopedEnvironment({{"PATH", value}}) {}
};

// A folder of stand-in programs put first on PATH while the object lives.
// Every stand-in appends its arguments, one per line and a "--" line after
// them, to log(); `body` is the rest of its sh script ("$@" holds the
// arguments, $REAL_FFMPEG the real ffmpeg).
class StandIns {
public:
    StandIns();
    void add(const std::string& name, const std::string& body);
    // Argument lists recorded so far, one vector per run.
    std::vector<std::vector<std::string>> runs() const;
    fs::path log() const { return dir_.path() / "runs.log"; }
    const fs::path& bin() const { return bin_; }

private:
    testing::TempDir dir_;
    fs::path bin_;
    ScopedPath path_;
};

}  // namespace vantoro::media::fixtures
