// Result page costs on the GUI thread (Qt's offscreen platform). The review signature runs
// on every 800 ms poll for the viewed step: steps 5, 6 and 7 of a 48-episode project with
// 200 picture records (100 portraits, 100 stills), 48 storyboards and 384 clip records
// (goal: under 5 ms a call). The readable form of a 2 MB asset library (goal: under 100 ms).
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/review/review_files.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include "bench/window_bench_main.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::main_window::MainWindow;
namespace testing = vantoro::testing;

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Fixture {
    testing::ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<MainWindow> window;

    Fixture() {
        testing::FixtureProject spec;
        spec.episodes = 48;
        spec.clip_episodes = 48;
        spec.clips_per_episode = 8;
        spec.films = 48;
        spec.ledger_entries = 0;
        spec.media_bytes = 256;
        folder = testing::write_fixture_project(root.projects() / "large", spec);
        Json portraits = Json::array();
        Json stills = Json::array();
        for (int i = 0; i < 100; ++i) {
            const fs::path portrait = folder / "04_character_images" / ("c" + std::to_string(i) + ".png");
            const fs::path still = folder / "04_asset_images" / ("a" + std::to_string(i) + ".png");
            write_bytes(portrait, "png");
            write_bytes(still, "png");
            portraits.push_back({{"id", "c" + std::to_string(i)}, {"name", "人物" + std::to_string(i)},
                                 {"status", "completed"}, {"path", portrait.string()}});
            stills.push_back({{"kind", "locations"}, {"id", "a" + std::to_string(i)}, {"label", "场景"},
                              {"name", "地点" + std::to_string(i)}, {"status", "completed"}, {"path", still.string()}});
        }
        vantoro::storage::write_json(folder / "04_character_images.json", portraits);
        vantoro::storage::write_json(folder / "04_asset_images.json", stills);
        Json finals = Json::array();
        for (int e = 1; e <= 48; ++e) finals.push_back({{"episode", e}, {"status", "completed"}});
        vantoro::storage::write_json(folder / "07_final_episodes.json", Json{{"episodes", finals}});
        window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
        window->state["tasks"] = testing::fixture_clip_records(folder, spec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ReviewSignature(benchmark::State& state) {
    Fixture& f = fixture();
    const int step = static_cast<int>(state.range(0));
    if (!f.window->_review_signature(step)) state.SkipWithError("no signature");
    for (auto _ : state) benchmark::DoNotOptimize(f.window->_review_signature(step));
}
BENCHMARK(BM_ReviewSignature)->Arg(5)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReadableAssetLibrary(benchmark::State& state) {
    Json characters = Json::array();
    Json locations = Json::array();
    const std::string prompt(300, 'x');
    for (int i = 0; characters.dump().size() + locations.dump().size() < 2'000'000; ++i) {
        characters.push_back({{"id", "c" + std::to_string(i)}, {"name", "人物" + std::to_string(i)},
                              {"aliases", Json::array({"甲", "乙"})}, {"prompt", "身穿长衫的青年，" + prompt},
                              {"negative_prompt", "模糊"}, {"first_episode", i % 48 + 1},
                              {"continuity_rules", Json::array({"左手戴表", "发型不变"})}});
        locations.push_back({{"id", "l" + std::to_string(i)}, {"name", "地点" + std::to_string(i)},
                             {"prompt", "雪夜旧城街口，" + prompt}, {"description", "路灯昏黄"}});
    }
    const Json library = {{"characters", characters}, {"locations", locations}, {"props", Json::array()}};
    state.counters["bytes"] = static_cast<double>(library.dump().size());
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::main_window::readable(library));
}
BENCHMARK(BM_ReadableAssetLibrary)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The fixture's window and folders go with the process, the application with them.
    run_window_benchmarks(argc, argv, [] { std::_Exit(0); });
}
