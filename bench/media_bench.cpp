// Joining an episode of 20 clips of 15 s (540x960, about 2 Mbit/s, AAC) by
// stream copy, rendering one 8 s local voiced still-image clip, and the whole-picture
// check an upload or download makes of a 12-megapixel photo (JPEG, PNG, WebP).
// Counter "x_realtime": seconds of film produced per second of wall time.
#include "app/json.h"
#include "app/media/episode_join.h"
#include "app/media/local_clip.h"
#include "app/media/pictures.h"
#include "app/process/runner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs ffmpeg with the given arguments after a shared prefix. The "-y" matters because a benchmark
// function can be entered more than once and then writes the same file again; without it ffmpeg
// would not overwrite the existing file. A non-zero exit code becomes an exception, so no timing
// is taken on missing input.
void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"ffmpeg", "-v", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    if (vantoro::process::run(full, 600s).exit_code != 0) throw std::runtime_error("ffmpeg failed");
}

// A scratch folder removed when the program ends.
struct Scratch {
    fs::path path;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vantoro-media-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and `path` may be
        // taken from it only afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
};

// Created on first use and shared by the benchmarks here, so file names inside it must not clash.
Scratch& scratch() {
    static Scratch s;
    return s;
}

constexpr int CLIPS = 20;
constexpr int CLIP_SECONDS = 15;

// The clips are made on the first call only; later calls return a copy of the same list.
std::vector<fs::path> episode_clips() {
    static std::vector<fs::path> clips = [] {
        const fs::path dir = scratch().path / "06_video_clips";
        fs::create_directories(dir);
        const fs::path first = dir / "E01_C01.mp4";
        const std::string d = std::to_string(CLIP_SECONDS);
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=540x960:r=24:d=" + d, "-f", "lavfi", "-i", "sine=d=" + d, "-c:v",
                "libx264", "-preset", "ultrafast", "-b:v", "2M", "-maxrate", "2M", "-bufsize", "4M", "-pix_fmt",
                "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest", first.string()});
        std::vector<fs::path> list = {first};
        for (int i = 2; i <= CLIPS; ++i) {
            // Pads to two digits: 2 gives E01_C02.mp4, 10 gives E01_C10.mp4.
            const fs::path copy = dir / ("E01_C" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mp4");
            // Copying one encoded clip gives all 20 identical stream parameters, which joining
            // without re-encoding relies on, and saves 19 encodes.
            fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
            list.push_back(copy);
        }
        return list;
    }();
    return clips;
}

void BM_JoinEpisodeByStreamCopy(benchmark::State& state) {
    const std::vector<fs::path> clips = episode_clips();
    const fs::path target = scratch().path / "07_final_episodes/E01.mp4";
    for (auto _ : state) {
        vantoro::media::concat_episode(clips, target, scratch().path / "06_video_clips");
    }
    const double film = static_cast<double>(CLIPS * CLIP_SECONDS);
    // kIsRate divides by the elapsed time: 3 iterations of 300 s are 900 s of film, so 9 s of
    // running would show 100.
    state.counters["x_realtime"] = benchmark::Counter(film * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
// UseRealTime makes the rate use wall time; by default it would use this process's CPU time, which
// leaves out child processes and waiting.
BENCHMARK(BM_JoinEpisodeByStreamCopy)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LocalVoicedClip8s(benchmark::State& state) {
    const fs::path still = scratch().path / "still.png";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1080x1920", "-frames:v", "1", still.string()});
    const vantoro::Json dialogue = vantoro::Json::parse(
        R"([{"speaker": "林晚", "line": "你终于肯来见我了？"}, {"speaker": "陈默", "line": "这一次，我不会再让你一个人走。"}])");
    const fs::path target = scratch().path / "06_video_clips/E02_C01.mp4";
    for (auto _ : state) {
        vantoro::media::local_motion_clip("", 8, target, {still.string()}, dialogue);
    }
    // The 8.0 must match the clip length passed in the loop, or the rate is wrong.
    state.counters["x_realtime"] =
        benchmark::Counter(8.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LocalVoicedClip8s)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: 0 a baseline JPEG, 1 a progressive JPEG, 2 a PNG, 3 a WebP, all 4000x3000.
void BM_WholePictureCheck(benchmark::State& state) {
    static const char* const names[] = {"photo.jpg", "progressive.jpg", "photo.png", "photo.webp"};
    // The benchmark argument indexes `names` directly, so the range registered below must stay
    // within its four entries.
    const char* name = names[state.range(0)];
    const fs::path file = scratch().path / name;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1", "-q:v", "3", file.string()});
    if (state.range(0) == 1) {
        // ffmpeg writes baseline JPEG only; ImageMagick makes it progressive.
        const std::string line = "convert '" + file.string() + "' -interlace Plane '" + file.string() + "'";
        if (std::system(line.c_str()) != 0) throw std::runtime_error("convert failed");
    }
    // The file is read into memory before the loop, so disk reading is not timed.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
        if (!vantoro::media::image_is_whole(bytes)) throw std::runtime_error("not whole");
    }
    state.SetLabel(name);
}
// DenseRange includes both ends, giving arguments 0, 1, 2 and 3. No iteration count is fixed, so
// the library chooses one and may rerun the function, setup included, to find it.
BENCHMARK(BM_WholePictureCheck)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
