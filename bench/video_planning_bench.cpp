// Step 7 planning at series size: 80 episodes of 20 clips in an H3 mode with
// every English direction already in the translation cache, from the start
// of the step to the written job list (preparation, prompt composition,
// prompt hashes, English direction, merge with the previous list and write).
#include "app/h3_reference/english.h"
#include "app/json.h"
#include "app/pipeline/h3_english.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/new_tasks.h"
#include "app/video_jobs/preparation.h"
#include "app/video_jobs/video_run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using vantoro::Json;
namespace pipeline = vantoro::pipeline;
namespace storage = vantoro::storage;

namespace {

// With CLIPS this gives 80 * 20 = 1,600 clips, the size both benchmarks plan and report as their
// "clips" counter.
constexpr int EPISODES = 80;
constexpr int CLIPS = 20;

// A warm cache needs no model: any request is a fault of the benchmark.
class RefusingClient : public pipeline::ModelClient {
public:
    Json json(const std::string&, const std::string&, const std::string&, int, bool) override {
        throw std::runtime_error("benchmark made a model request");
    }
    void reset() override {}
    void cancel() override {}
    bool is_cancelled() const override { return false; }
};

// Builds a project in a temporary folder, with its storyboards and library held in memory, and a
// pipeline on top of it. The order in the constructor matters: the portrait and voice files and
// the library come first, then the pipeline, and the cache is warmed last because that reads all
// of them and the pipeline's settings.
struct Series {
    fs::path dir;
    Json boards = Json::array();
    Json library;
    std::unique_ptr<pipeline::Pipeline> run;

    Series() {
        // The random suffix keeps folders apart, since each benchmark below has a Series of its
        // own in the same process.
        dir = fs::temp_directory_path() / ("vantoro-bench-planning-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        library = {{"characters", Json::array()}, {"locations", Json::array()}, {"props", Json::array()}};
        Json portraits = Json::array();
        const char* names[] = {"林晚", "顾川", "老周", "苏梅", "陈默", "许安"};
        for (int i = 0; i < 6; ++i) {
            // Ids run from c1 to c6 and tie a portrait, a library entry and a voice file to one
            // character. The clips name their characters by name instead, so the library is what
            // links the two.
            const std::string id = "c" + std::to_string(i + 1);
            const fs::path image = dir / "04_character_images" / (id + ".png");
            // Filler bytes, not a real picture; the letter differs per character, so no two
            // portraits have the same content.
            storage::write_text(image, std::string(4096, static_cast<char>('a' + i)));
            portraits.push_back({{"id", id}, {"path", image.string()}, {"status", "completed"}, {"prompt", "黑发，深色外套"}});
            library["characters"].push_back({{"id", id}, {"name", names[i]}, {"prompt", "黑发，深色外套"}});
            storage::write_text(dir / "04_voice_refs" / (id + ".wav"), "RIFF");
        }
        storage::write_json(dir / "04_character_images.json", portraits);
        library["locations"].push_back({{"id", "L1"}, {"name", "旧书店"}, {"prompt", "木质书架，暖光"}});
        library["props"].push_back({{"id", "P1"}, {"name", "铜钥匙"}, {"prompt", "旧铜色钥匙"}});
        for (int e = 1; e <= EPISODES; ++e) {
            Json clips = Json::array();
            for (int c = 1; c <= CLIPS; ++c) {
                char id[16];
                // The longest id, "E80_C20", takes 7 characters and the terminator, well inside
                // the buffer.
                std::snprintf(id, sizeof id, "E%02d_C%02d", e, c);
                // Neighbouring names, wrapping at six, so a clip never pairs a character with
                // itself: clip 5 gets names[5] and names[0], clip 6 gets names[0] and names[1].
                const std::string a = names[c % 6], b = names[(c + 1) % 6];
                // The times agree with one another: two shots of 4 seconds fill the 8-second clip,
                // the first line (1 to 2.5) falls in the first shot and the second (4.5 to 7) in
                // the other. The episode number enters only the clip id, so clip c has the same
                // wording in all episodes.
                clips.push_back(
                    {{"clip_id", id}, {"characters", {a, b}}, {"scene", "旧书店"}, {"props", {"铜钥匙"}},
                     {"duration_seconds", 8}, {"transition_in", {{"type", c == 1 ? "cut" : "match"}}},
                     {"continuity_in", a + "站在书架旁"}, {"continuity_out", b + "转身看向门口"},
                     {"video_prompt", a + "把铜钥匙放在柜台上，" + b + "抬头，第" + std::to_string(c) + "次对视"},
                     {"shots", Json::array({{{"framing", "中景"}, {"action", a + "推门走进书店"}, {"movement", "缓推"},
                                             {"duration_seconds", 4}},
                                            {{"framing", "近景"}, {"action", b + "抬头皱眉"}, {"duration_seconds", 4}}})},
                     {"dialogue", Json::array({{{"line", "你终于来了"}, {"start_second", 1}, {"end_second", 2.5},
                                                {"speaker", b}},
                                               {{"line", "我一直在找这把钥匙"}, {"start_second", 4.5},
                                                {"end_second", 7}, {"speaker", a}}})}});
            }
            boards.push_back({{"episode", e}, {"user_edited", true}, {"shot_contract_version", 1}, {"clips", clips}});
        }
        pipeline::ProjectConfig cfg;
        cfg.title = "基准短剧";
        cfg.source_text = "很久以前。";
        cfg.episode_count = EPISODES;
        cfg.pilot_episodes = 2;
        cfg.pilot_approved = true;
        cfg.video.mode = "zealman";  // H3 prompts; no panel address, so the step stops at the plan
        pipeline::PipelineServices services;
        services.make_client = [](const vantoro::models::ApiConfig&, pipeline::UsageHook) {
            return std::make_shared<RefusingClient>();
        };
        run = std::make_unique<pipeline::Pipeline>(cfg, pipeline::REGISTRY.create(), dir, "full", services);
        warm_cache();
    }

    // Fills each clip prompt's translation cache the way the step keeps it
    // (fragment text -> English), without any model request.
    void warm_cache() {
        namespace vj = vantoro::video_jobs;
        const vj::VideoRunPreparation prep = vj::build_lookups(dir, vj::resolve_scene_places(dir, boards), library);
        // Called for its callback, which receives a composed prompt and its hash; the jobs it
        // returns are dropped.
        vj::build_clip_jobs(prep, library, run->cfg,
                            [&](const std::string& prompt, const std::string& hash, std::int64_t, const std::string&) {
                                // Declared outside the inner callback, so fragments add up in one
                                // cache should they be requested in more than one call.
                                Json cache = Json::object();
                                vantoro::h3_reference::english_h3_prompt(prompt, [&](const Json& requested) {
                                    Json answer = Json::object();
                                    for (auto it = requested.begin(); it != requested.end(); ++it) {
                                        // The answer goes back under the requested key, while the
                                        // cache is keyed by the fragment's text: a request {"k":
                                        // "缓推"} gives the answer {"k": "english direction k"} and
                                        // the cache entry {"缓推": "english direction k"}.
                                        answer[it.key()] = "english direction " + it.key();
                                        cache[it.value().get<std::string>()] = answer[it.key()];
                                    }
                                    return answer;
                                });
                                // A prompt for which no fragment was requested gets no cache file.
                                if (!cache.empty())
                                    storage::write_json(pipeline::h3_fragment_cache_path(dir, hash), cache);
                                return prompt;
                            });
    }

    ~Series() {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        fs::remove_all(dir, ec);
    }
};

void BM_PlanSeriesWarmCache(benchmark::State& state) {
    // Static, so the setup runs once and before the timed loop. The folder is kept between
    // iterations, so later passes merge with the job list an earlier one wrote.
    static Series series;
    for (auto _ : state) {
        vantoro::video_jobs::run_video_jobs(*series.run, series.boards, series.library, {});
    }
    state.counters["clips"] = EPISODES * CLIPS;
}
BENCHMARK(BM_PlanSeriesWarmCache)->Unit(benchmark::kMillisecond)->Iterations(3);

// The count a confirmation before a run shows, at series size: every stored storyboard
// read, the plan composed and merged with the written list, nothing written. The window
// makes it on a worker thread; this is how long a confirmation waits for it.
void BM_PreviewNewPaidTasks(benchmark::State& state) {
    static Series series;
    // Runs once, after the series exists. The preview is given just a folder and settings, so the
    // storyboards and the library must be on disk first; the planning run then leaves the written
    // list that the preview merges with.
    static const bool stored = [] {
        for (const Json& board : series.boards)
            storage::write_json(vantoro::storyboard::storyboard_path(series.dir, board["episode"].get<int>()), board);
        storage::write_json(series.dir / "04_assets.json", series.library);
        vantoro::video_jobs::run_video_jobs(*series.run, series.boards, series.library, {});
        return true;
    }();
    (void)stored;
    // A copy, so the changed mode and key stay out of the pipeline's own settings, under which the
    // stored list was planned.
    vantoro::models::ProjectConfig cfg = series.run->cfg;
    cfg.video.mode = "zzdh_h3";  // a paid H3 mode
    cfg.video.api_key = "key";
    std::size_t count = 0;
    // Each pass overwrites the count, so the counter below shows the last one.
    for (auto _ : state) count = vantoro::video_jobs::preview_new_paid_tasks(series.dir, cfg).count();
    state.counters["clips"] = EPISODES * CLIPS;
    state.counters["new_tasks"] = static_cast<double>(count);
}
BENCHMARK(BM_PreviewNewPaidTasks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
