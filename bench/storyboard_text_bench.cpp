// The storyboard text form at each autosave of the review page: rendering a
// full board, merging an edited text, and saving into the index of a series of 20, 200 and
// 2,000 episodes (goals: save_board at most 20 ms at 200 and 40 ms at 2,000 episodes, a whole
// autosave on the GUI thread at most 30 ms at 2,000; the index rewrite runs off that thread).
#include "app/json.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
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

// A project of `episodes` full boards with its index, in a folder of its own.
struct IndexProject {
    fs::path root;
    explicit IndexProject(int episodes) {
        root = fs::temp_directory_path() /
               ("storyboard_text_bench_" + std::to_string(::getpid()) + "_" + std::to_string(episodes));
        fs::remove_all(root);
        fs::create_directories(root / "05_storyboards");
        std::vector<std::string> texts;
        texts.reserve(static_cast<std::size_t>(episodes));
        for (int e = 1; e <= episodes; ++e) texts.push_back(storyboard_text::index_element_text(json::dump(big_board(e))));
        std::vector<const std::string*> pointers;
        for (const std::string& t : texts) pointers.push_back(&t);
        storage::write_text(root / "05_storyboards_index.json", storyboard_text::index_file_text(pointers));
        storage::write_json(board_file(), big_board(1));
        // The review page has the writer read the index when it opens.
        storyboard_text::prepare_board_index(root);
        storyboard_text::flush_board_index(root);
    }
    ~IndexProject() {
        storyboard_text::flush_board_index(root);
        fs::remove_all(root);
    }
    fs::path board_file() const { return root / "05_storyboards" / "episode_001.json"; }
};

// save_board as the review page calls it (on the GUI thread): the board's file is written,
// the index follows on the writer thread. Argument: episodes in the index.
void BM_SaveIntoIndex(benchmark::State& state) {
    const int episodes = static_cast<int>(state.range(0));
    IndexProject project(episodes);
    Json board = big_board(1);
    board["user_edited"] = true;
    int round = 0;
    for (auto _ : state) {
        board["title"] = "第" + std::to_string(++round) + "稿";
        storyboard_text::save_board(project.root, project.board_file(), board);
    }
    state.counters["index_MB"] =
        static_cast<double>(fs::file_size(project.root / "05_storyboards_index.json")) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveIntoIndex)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(20);

// One autosave's work on the GUI thread: the unchanged-text test (a render), the merge and
// save_board. Argument: episodes in the index.
void BM_AutosaveOnGuiThread(benchmark::State& state) {
    const int episodes = static_cast<int>(state.range(0));
    IndexProject project(episodes);
    const Json assets = library();
    Json shown = big_board(1);
    int round = 0;
    for (auto _ : state) {
        std::string text = storyboard_text::render(shown, assets);
        text.replace(text.find("长夜将尽"), std::string("长夜将尽").size(), "长夜将尽" + std::to_string(++round));
        if (text == storyboard_text::render(shown, assets)) state.SkipWithError("text unchanged");
        Json edited = storyboard_text::apply_edits(shown, text, assets);
        storyboard_text::save_board(project.root, project.board_file(), edited);
        shown = std::move(edited);
    }
}
BENCHMARK(BM_AutosaveOnGuiThread)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(20);

// The index writer's own work for one save (off the GUI thread): save, then wait until the
// index holds it. Argument: episodes in the index.
void BM_IndexRewriteAfterSave(benchmark::State& state) {
    const int episodes = static_cast<int>(state.range(0));
    IndexProject project(episodes);
    Json board = big_board(1);
    board["user_edited"] = true;
    int round = 0;
    const auto before = storyboard_text::index_writer_counts();
    for (auto _ : state) {
        board["title"] = "第" + std::to_string(++round) + "稿";
        storyboard_text::save_board(project.root, project.board_file(), board);
        storyboard_text::flush_board_index(project.root);
    }
    const auto after = storyboard_text::index_writer_counts();
    state.counters["parses"] = static_cast<double>(after.parses - before.parses);
    state.counters["writes"] = static_cast<double>(after.writes - before.writes);
}
BENCHMARK(BM_IndexRewriteAfterSave)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
