// A 14-episode text run with the program's own steps 2-4, the real model
// client and the program's prompt files against the stub model server on
// 127.0.0.1: outline batches, scripts, copies and index are written, every
// request is metered once, and a later full run reuses all of it.
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/app/story/story_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_run_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using vantoro::story_testing::run_text_layers;
using vantoro::testing::StubLlmServer;

namespace {

// Fourteen needs two outline batches, 1 to 12 and 13 to 14, so the short last batch is covered as
// well.
constexpr int EPISODES = 14;

// Maps relative names to contents, with directories read one level deep. A missing name is left
// out instead of raising, so comparing two snapshots reveals removed and added files as well as
// changed bytes.
std::map<std::string, std::string> files_under(const fs::path& dir, const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (const auto& name : names) {
        const fs::path path = dir / name;
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path))
                out[name + "/" + entry.path().filename().string()] = vantoro::testing::read_file(entry.path());
        } else if (fs::exists(path)) {
            out[name] = vantoro::testing::read_file(path);
        }
    }
    return out;
}

}  // namespace

// Three runs share one folder: one that stops at the asset step, one that writes the text layers,
// and a full one that must reuse them. Each ends as "failed" by design, because TextLayersOnly
// stops the run where the text layers end, so the stage or message tells the right stop from a
// real failure.
TEST(TextRun, FourteenEpisodesThroughTheRealClientThenAFullRunReusesThem) {
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::ScopedFakeClock clock;
    root.install_prompts_and_skills();
    StubLlmServer stub;
    stub.respond_from(vantoro::testing::text_run_canned(EPISODES));
    vantoro::testing::TempDir temp("vantoro-text-run");
    const fs::path dir = temp / "山河旧梦_e2e";
    fs::create_directories(dir);

    vantoro::models::ProjectConfig cfg = vantoro::story_testing::StoryTest::config(50);
    cfg.episode_count = EPISODES;
    cfg.pilot_approved = true;
    // Several requests can be under way at once, so their arrival order is not fixed. The checks
    // below therefore count requests and never compare their sequence.
    cfg.llm_concurrency = 4;
    cfg.api.base_url = stub.base_url();

    // Without an asset library the text run needs the asset step's own request, which the stub refuses.
    {
        const JobStatus done = run_text_layers(cfg, dir, Pipeline::MODE_TEXT_ONLY);
        EXPECT_EQ(done.state, "failed");
        EXPECT_EQ(done.stage, "资产库");
    }
    // Empties the folder but keeps it, so the next run finds no checkpoints and no ledger entries
    // from the first one.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    // The stub keeps counting across runs, so this baseline is subtracted from later totals.
    const std::size_t refused = stub.responses_requests().size();

    // With the asset library already on disk, the run gets past the step that failed above without
    // sending its request.
    vantoro::storage::write_json(dir / "04_assets.json", vantoro::testing::text_run_assets());
    const JobStatus done = run_text_layers(cfg, dir, Pipeline::MODE_TEXT_ONLY);
    EXPECT_EQ(done.state, "failed");
    // Text-only mode gets as far as the storyboard step. The full run below stops earlier, at the
    // reference pictures, hence its different message.
    EXPECT_EQ(done.message, "「导演分镜」步骤尚未接入本程序，无法继续运行；已完成的检查点均已保留");

    for (const char* name : {"00_character_rename_map.json", "00_setting_map.json", "00_adapted_novel.json",
                             "01_story_bible.json", "01_story_comparison.json", "02_outline_plan.json",
                             "02_outline_batch_001_012.json", "02_outline_batch_013_014.json",
                             "02_series_outline.json", "03_scripts_index.json"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    const Json outline = vantoro::storage::read_json(dir / "02_series_outline.json");
    // An assertion that ends the test, because a shorter outline would make the later checks
    // meaningless.
    ASSERT_EQ(outline.size(), static_cast<std::size_t>(EPISODES));
    const std::string outline_text = outline.dump();
    // The premise carries the name twice, and both places must read the same in all cards, from
    // either batch.
    for (const auto& card : outline) EXPECT_EQ(card["premise"], "林晓雨在码头被逼签字，旧名林晓雨") << outline_text;
    for (int n = 1; n <= EPISODES; ++n) {
        // Episode numbers are padded to three digits: episode 1 gives episode_001.json and
        // 第001集.txt.
        char stem[32];
        std::snprintf(stem, sizeof stem, "%03d", n);
        EXPECT_TRUE(fs::exists(dir / "03_scripts" / ("episode_" + std::string(stem) + ".json"))) << n;
        EXPECT_TRUE(fs::exists(dir / "03_scripts_txt" / ("第" + std::string(stem) + "集.txt"))) << n;
    }
    const Json index = vantoro::storage::read_json(dir / "03_scripts_index.json");
    ASSERT_EQ(index.size(), static_cast<std::size_t>(EPISODES));
    // Scripts may finish out of order, but the index must still list episode n at position n - 1.
    for (int n = 1; n <= EPISODES; ++n) EXPECT_EQ(index[n - 1]["episode"], n);

    const std::size_t sent = stub.responses_requests().size() - refused;
    // 5 + 2 + 14 = 21 requests: two outline batches, fourteen scripts and five from the other text
    // stages. A retry or a repeated call would raise the count.
    EXPECT_EQ(sent, 5u + 2u + EPISODES);
    const Json ledger = vantoro::storage::read_json(dir / "cost_ledger.json");
    ASSERT_TRUE(ledger.is_array());
    EXPECT_EQ(ledger.size(), sent) << "every request metered once";
    std::map<std::string, int> per_stage;
    // A stage that never appears reads as 0 in the map, so the two checks below fail for it
    // instead of raising.
    for (const auto& entry : ledger) ++per_stage[entry["stage"].get<std::string>()];
    EXPECT_EQ(per_stage["episode_script"], EPISODES);
    EXPECT_EQ(per_stage["series_outline_batch"], 2);

    // A full run afterwards sends nothing and leaves the text layers byte for byte.
    const std::vector<std::string> layers = {"02_series_outline.json", "02_outline_batch_001_012.json",
                                             "02_outline_batch_013_014.json", "03_scripts", "03_scripts_txt",
                                             "03_scripts_index.json"};
    const auto before = files_under(dir, layers);
    const JobStatus full = run_text_layers(cfg, dir, "full");
    EXPECT_EQ(full.state, "failed");
    EXPECT_EQ(full.message, "「参考图」步骤尚未接入本程序，无法继续运行；已完成的检查点均已保留");
    EXPECT_EQ(stub.responses_requests().size() - refused, sent);
    // Reuse is proved from two sides: no further request reached the stub, and the files have the
    // same names and bytes.
    EXPECT_EQ(files_under(dir, layers), before);
}
