// The checks of saved boards at the end of step 6 on a long series: the
// continuity review of 200 episodes (200 review files and both index files)
// and the reference audit of the same boards.
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storyboard/continuity_review.h"
#include "app/storyboard/reference_audit.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

using namespace vantoro;
namespace fs = std::filesystem;

// 12 clips of 5 shots and about 7 lines each, every join stated.
Json board(int episode) {
    // The episode number goes into each clip id, so clip 3 of episode 7 is E7_C3 and ids stay
    // distinct across the series.
    Json b = {{"episode", episode}, {"title", "长夜将尽"}, {"plan_format", 2}, {"clips", Json::array()}};
    for (int c = 0; c < 12; ++c) {
        Json clip = {{"clip_id", "E" + std::to_string(episode) + "_C" + std::to_string(c + 1)},
                     {"scene", "老宅客厅"},
                     {"duration_seconds", 15},
                     {"characters", {"林晚", "沈舟"}},
                     {"props", {"玉佩"}},
                     {"continuity_in", "林晚站在门口"},
                     {"continuity_out", "林晚走到窗前"},
                     {"video_prompt", std::string(600, 'v')},
                     {"shots", Json::array()},
                     {"dialogue", Json::array()}};
        // Five shots of 3 seconds add up to the clip's 15 seconds; change the count or the length
        // together with duration_seconds.
        for (int s = 0; s < 5; ++s)
            clip["shots"].push_back({{"shot_no", s + 1}, {"duration_seconds", 3.0}, {"framing", "中景"},
                                     {"action", "林晚转身"}, {"movement", "缓慢推近"}});
        // Lines start one second apart and last 0.75 seconds, so they never overlap; the last runs
        // from 6.5 to 7.25, well inside the clip. Even positions go to 林晚 and odd ones to 沈舟.
        for (int d = 0; d < 7; ++d)
            clip["dialogue"].push_back({{"speaker", d % 2 ? "沈舟" : "林晚"}, {"start_second", 0.5 + d},
                                        {"end_second", 1.25 + d}, {"line", "你到底瞒了我什么？"}});
        b["clips"].push_back(std::move(clip));
    }
    return b;
}

// The names repeat the characters, scene and prop that board() writes, so the two must be changed
// together.
Json library() {
    return Json::parse(R"({
      "characters": [{"id": "c1", "name": "林晚"}, {"id": "c2", "name": "沈舟"}],
      "locations": [{"id": "l1", "name": "老宅客厅"}],
      "props": [{"id": "p1", "name": "玉佩"}]})");
}

// Owns the scratch folder and the pipeline that works in it. The folder name depends on the
// process id alone, so two objects alive at once would share a folder, and the second would empty
// it for the first. Each benchmark keeps one local object, which is gone before the next benchmark
// starts.
struct Series {
    fs::path root = fs::temp_directory_path() / ("storyboard_bench_" + std::to_string(::getpid()));
    Json scripts = Json::array();
    Json boards = Json::array();
    std::unique_ptr<pipeline::Pipeline> p;
    Series() {
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(root);
        fs::create_directories(root);
        for (int e = 1; e <= 200; ++e) {
            scripts.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
            boards.push_back(board(e));
        }
        pipeline::ProjectConfig cfg;
        cfg.source_text = "原文";
        // Must agree with the loop above, which makes one script and one board per episode.
        cfg.episode_count = 200;
        cfg.pilot_approved = true;
        cfg.api.api_key = "sk-unused";
        p = std::make_unique<pipeline::Pipeline>(cfg, pipeline::REGISTRY.create(), root, "storyboard_only");
    }
    // Runs before the members are destroyed, so the pipeline object still exists while its folder
    // is removed.
    ~Series() { fs::remove_all(root); }
};

void BM_ContinuityReview200Episodes(benchmark::State& state) {
    Series series;
    for (auto _ : state) storyboard::_review_active_continuity(*series.p, Json::array(), series.scripts, series.boards);
}
// A fixed count stops the library from choosing its own number of iterations, which keeps a slow,
// file-writing run short.
BENCHMARK(BM_ContinuityReview200Episodes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReferenceAudit200Episodes(benchmark::State& state) {
    Series series;
    // Keys are pairs of library section and entry id. One character and one prop have a still,
    // while c2 and the location have none, so the audit sees both cases.
    const asset_refs::StillMap stills = {{{"characters", "c1"}, "c1.png"}, {{"props", "p1"}, "p1.png"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(storyboard::_write_reference_audit(*series.p, series.boards, library(), &stills));
}
BENCHMARK(BM_ReferenceAudit200Episodes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
