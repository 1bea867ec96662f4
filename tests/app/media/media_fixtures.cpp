/*
 * Runs the real ffmpeg and ffprobe for the tests and puts logging scripts in front of them on
 * PATH. The two sides stay apart because real_program remembers absolute paths, which StandIns
 * looks up before it changes PATH. A script logs its arguments and then runs its own body, and
 * runs() turns the log back into argument lists.
 */
#include "tests/app/media/media_fixtures.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/process/runner.h"
#include "app/text.h"

namespace vantoro::media::fixtures {

using namespace std::chrono_literals;

std::string real_program(const std::string& name) {
    static std::map<std::string, std::string> found;
    auto it = found.find(name);
    if (it != found.end()) return it->second;
    auto p = process::find_program(name);
    if (!p) throw std::runtime_error(name + " is not installed");
    return found[name] = p->string();
}

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> full = {real_program("ffmpeg"), "-v", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    process::Result r = process::run(full, 120s);
    // A failed ASSERT returns from this function alone; the caller carries on with the failure
    // recorded.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

fs::path make_clip(const fs::path& path, double seconds, const std::string& size, bool audio,
                   const std::string& video_source) {
    fs::create_directories(path.parent_path());
    // std::to_string follows the C locale, and a decimal comma as in "1,000000" would end the
    // filter at that point.
    const std::string d = text::replace_all(std::to_string(seconds), ",", ".");
    std::vector<std::string> args = {"-f", "lavfi", "-i", video_source + "=s=" + size + ":r=15:d=" + d};
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=24000:d=" + d});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (audio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.push_back(path.string());
    ffmpeg(args);
    return path;
}

Json probe(const fs::path& path) {
    process::Result r = process::run({real_program("ffprobe"), "-v", "error", "-show_streams", "-show_format", "-of",
                                      "json", path.string()},
                                     60s);
    // On this empty object stream_of gives nullptr, while duration_of throws from at().
    if (r.exit_code != 0) return Json::object();
    return Json::parse(r.out);
}

// The pointer leads into `probe`, so the caller must keep that object alive while using it.
const Json* stream_of(const Json& probe, const std::string& codec_type) {
    if (!probe.contains("streams")) return nullptr;
    for (const Json& s : probe["streams"]) {
        if (s.value("codec_type", "") == codec_type) return &s;
    }
    return nullptr;
}

double duration_of(const Json& probe) {
    // ffprobe writes the duration as a JSON string.
    return std::stod(probe.at("format").at("duration").get<std::string>());
}

namespace {
std::string path_with_first(const fs::path& dir) {
    real_program("ffmpeg");  // looked up while PATH still leads to the real ones
    real_program("ffprobe");
    const char* old = std::getenv("PATH");
    return dir.string() + ":" + (old ? old : "");
}
}  // namespace

// Members are built in the order dir_, bin_, path_ and destroyed in reverse, so PATH is restored
// before the folder object goes.
StandIns::StandIns()
    : dir_("vantoro-standins"), bin_(dir_.path() / "bin"), path_(path_with_first(dir_.path() / "bin")) {
    fs::create_directories(bin_);
}

void StandIns::add(const std::string& name, const std::string& body) {
    // Logging comes before the body, so a body that ends in exec is still recorded. "-v cmn" is
    // logged as the lines -v, cmn and --. An argument must therefore hold no newline and not be
    // "--" itself.
    const std::string script = "#!/bin/sh\nREAL_FFMPEG='" + real_program("ffmpeg") + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                               log().string() + "'; done\nprintf -- '--\\n' >> '" + log().string() + "'\n" + body +
                               "\n";
    const fs::path p = bin_ / name;
    testing::write_file(p, script);
    ::chmod(p.c_str(), 0755);
}

std::vector<std::vector<std::string>> StandIns::runs() const {
    std::vector<std::vector<std::string>> result;
    std::error_code ec;
    // The log appears with the first run; until then there are no runs to report.
    if (!fs::exists(log(), ec)) return result;
    std::vector<std::string> current;
    for (const std::string& line : text::split(testing::read_file(log()), "\n")) {
        if (line == "--") {
            result.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return result;
}

}  // namespace vantoro::media::fixtures
