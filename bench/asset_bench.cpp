// Step 5's local work: one typeset document page of 240 characters (font
// search included), and index synchronisation plus clip references over 300 assets.
#include "app/asset_images/clip_refs.h"
#include "app/asset_images/index.h"
#include "app/prop_typesetting/page.h"
#include "app/storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "vantoro_source_root.h"

namespace fs = std::filesystem;
using vantoro::Json;

namespace {

// The name keeps the two benchmarks' folders apart. An existing folder is accepted, and the
// benchmark removes its own at the end.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("vantoro-asset-bench-" + name);
    fs::create_directories(dir);
    return dir;
}

void BM_DocumentPage(benchmark::State& state) {
    const fs::path dir = scratch("page");
    // 240 characters in 8 lines and 12 rows: four long lines of 45 (mostly
    // digits, two rows each) and four short lines of 15.
    const std::string long_line = "借款编号" + std::string("2024081500112233") + "金额" + std::string("500000") +
                                  "元" + std::string("0012345678901234");  // 4+16+2+6+1+16 = 45
    const std::string short_line = "本合同一式两份双方各执一份有效";              // 15
    Json record = {{"kind", "props"}, {"name", "借款合同"},
                   {"visible_text", {{"layout", "document"}, {"title", "借款合同"}, {"lines", Json::array()}}}};
    // Long and short lines alternate: 4 * (45 + 15) = 240.
    for (int i = 0; i < 4; ++i) {
        record["visible_text"]["lines"].push_back(long_line);
        record["visible_text"]["lines"].push_back(short_line);
    }
    // Only the loop is timed, so building the record and removing the folder stay out of the
    // figure.
    for (auto _ : state) vantoro::prop_typesetting::render(record, dir / "page.jpg");
    fs::remove_all(dir);
}
BENCHMARK(BM_DocumentPage)->Unit(benchmark::kMillisecond);

// 150 locations and 150 props make the 300 assets; characters stay empty. Clip i names location i
// and prop i by their names, not their ids.
void BM_SyncAndReferences300(benchmark::State& state) {
    const fs::path dir = scratch("sync");
    Json assets = {{"characters", Json::array()}, {"locations", Json::array()}, {"props", Json::array()}};
    Json clips = Json::array();
    for (int i = 0; i < 150; ++i) {
        const std::string n = std::to_string(i);
        assets["locations"].push_back({{"id", "loc_" + n}, {"name", "地点" + n}, {"prompt", "空间" + n}});
        assets["props"].push_back({{"id", "prop_" + n}, {"name", "物件" + n}, {"prompt", "外观" + n}});
        clips.push_back({{"scene", "地点" + n}, {"props", Json::array({"物件" + n})}});
    }
    fs::create_directories(dir / "04_asset_images");
    for (int i = 0; i < 150; ++i) {
        const std::string n = std::to_string(i);
        // Each stream is a temporary, closed at the end of its statement, so the one-byte files
        // are complete before timing starts.
        std::ofstream(dir / ("04_asset_images/locations_loc_" + n + ".jpg")) << "x";
        std::ofstream(dir / ("04_asset_images/props_prop_" + n + ".jpg")) << "x";
    }
    // A single episode holds all 150 clips.
    const Json boards = Json::array({Json{{"episode", 1}, {"clips", clips}}});
    // Set before the first timed call; the final 1 replaces a value already in the environment.
    setenv("VANTORO_ROOT", VANTORO_SOURCE_ROOT, 1);
    // The folder is not reset between passes, so later ones run on whatever the first left there.
    // DoNotOptimize keeps the unused result from being optimised away.
    for (auto _ : state) {
        vantoro::asset_images::build_records(dir, assets, "ark", "");
        benchmark::DoNotOptimize(vantoro::asset_images::reference_images(dir, assets, boards, 200));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SyncAndReferences300)->Unit(benchmark::kMillisecond);

}  // namespace
