// The storyboard text form at each autosave of the review page: rendering a
// full board, merging an edited text, and saving into a long series index.
#include "app/storage.h"
#include "app/storyboard_text/storyboard_text.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace vantoro;
namespace fs = std::filesystem;

// 12 clips, 5 shots each (60), 80 dialogue lines, a small library.
Json big_board(int episode = 7) {
    Json board = {{"episode", episode}, {"title", "长夜将尽"}, {"plan_format", 2}, {"clips", Json::array()}};
    int line = 0;
    for (int c = 0; c < 12; ++c) {
        Json clip = {{"clip_id", "E07_C" + std::to_string(c + 1)},
                     {"scene", "场景" + std::to_string(c)},
                     {"duration_seconds", 15},
                     {"characters", {"林晚", "@沈舟", "老周"}},
                     {"props", {"玉佩"}},
                     {"spatial_anchor", "门在画面左侧，窗在右侧"},
                     {"dramatic_purpose", "逼问旧事"},
                     {"video_prompt", std::string(600, 'v')},
                     {"shots", Json::array()},
                     {"dialogue", Json::array()},
                     {"sound", {"雨声", "雷声"}}};
        for (int s = 0; s < 5; ++s)
            clip["shots"].push_back({{"shot_no", s + 1}, {"duration_seconds", 3.0}, {"framing", "中景"},
                                     {"composition", "两人对峙，窗外闪电"}, {"action", "林晚转身"},
                                     {"movement", "缓慢推近"}, {"transition", "切"}});
        const int lines = c < 8 ? 7 : 6;  // 8*7 + 4*6 = 80
        for (int d = 0; d < lines; ++d, ++line)
            clip["dialogue"].push_back({{"line_id", "L" + std::to_string(line)}, {"speaker", d % 2 ? "沈舟" : "晚晚"},
                                        {"start_second", 0.5 + d}, {"end_second", 1.25 + d},
                                        {"line", "这是第" + std::to_string(line) + "句台词，你到底瞒了我什么？"},
                                        {"delivery", "压低"}});
        board["clips"].push_back(std::move(clip));
    }
    return board;
}

Json library() {
    return Json::parse(R"({
      "characters": [{"id": "c1", "name": "林晚", "aliases": ["晚晚"]}, {"id": "c2", "name": "沈舟", "aliases": []},
                     {"id": "c3", "name": "老周", "aliases": ["周叔"]}],
      "locations": [{"id": "l1", "name": "老宅客厅", "aliases": []}],
      "props": [{"id": "p1", "name": "玉佩", "aliases": ["那块玉"]}]})");
}

void BM_Render(benchmark::State& state) {
    const Json board = big_board();
    const Json assets = library();
    for (auto _ : state) benchmark::DoNotOptimize(storyboard_text::render(board, assets));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
    const Json board = big_board();
    const Json assets = library();
    std::string text = storyboard_text::render(board, assets);
    text.replace(text.find("时长：15秒"), std::string("时长：15秒").size(), "时长：14秒");
    for (auto _ : state) benchmark::DoNotOptimize(storyboard_text::apply_edits(board, text, assets));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

void BM_SaveInto200EpisodeIndex(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("storyboard_text_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "05_storyboards");
    Json index = Json::array();
    for (int e = 1; e <= 200; ++e) index.push_back(big_board(e));
    storage::write_json(root / "05_storyboards_index.json", index);
    Json board = big_board(100);
    board["user_edited"] = true;
    for (auto _ : state) storyboard_text::save_board(root, root / "05_storyboards" / "episode_100.json", board);
    fs::remove_all(root);
}
BENCHMARK(BM_SaveInto200EpisodeIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
