// A text-layer run with the program's own steps and the real model client
// against the stub model server on 127.0.0.1: step 2 at each tier, every
// request metered once, and the run ending at the outline step.
#include "app/json.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/app/story/story_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using vantoro::testing::StubLlmServer;

namespace {

// Spelled out in full because the user sees it as the job's final message; the stage name is the
// one passed to StepUnavailable below.
constexpr const char* OUTLINE_NOT_CONNECTED = "「全剧大纲」步骤尚未接入本程序，无法继续运行；已完成的检查点均已保留";

// Expectations for one strength. The order of replies matters twice: the stub is loaded in it, and
// the cost ledger is compared with it.
struct Tier {
    int strength;
    std::vector<std::pair<std::string, Json>> replies;  // prompt stem, reply, in request order
    std::vector<std::string> written;
    std::vector<std::string> absent;
};

// The real steps with the run stopped where step 2 ends.
class StepTwoOnly : public BuiltinSteps {
public:
    // Every other step is the built-in one. Throwing here gives the run a known end right after
    // step 2, with no need for outline replies.
    Json generate_outline(Pipeline&, const Json&) override { throw StepUnavailable("全剧大纲"); }
};

}  // namespace

TEST(StoryEndToEnd, TextLayerRunWritesStepTwoAtEveryTierAndStopsAtTheOutline) {
    // Locals are destroyed in reverse order, so the program root and the fake clock outlast the
    // server and the temporary folder.
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::ScopedFakeClock clock;
    root.install_prompts_and_skills();
    StubLlmServer stub;
    vantoro::testing::TempDir temp("vantoro-story-e2e");

    using namespace vantoro::story_testing;
    // Neither comparison names an amount, so no second request is made for unconfirmed ones.
    const Json tidy_comparison = {{"original_plot", "林晓欠债求助"}, {"adapted_plot", "林晓欠债求助"}};
    const Json recreate_comparison = {{"original_plot", "林晓欠债"}, {"adapted_plot", "苏晚翻盘"}};
    // The tidy reply says no edit is needed and leaves the text empty, yet the novel files are
    // still expected. The recreate reply brings its own title, so novel_title is not in its list.
    const Tier tiers[] = {
        {50,
         {{"character_rename", rename_reply()},
          {"setting_rewrite", setting_reply()},
          {"novel_rewrite", rewrite_reply()},
          {"story_bible", bible_reply()},
          {"story_comparison", comparison_reply()}},
         {"00_character_rename_map.json", "00_setting_map.json", "source.txt", "00_adapted_novel.json",
          "00_adapted_novel.txt", "01_story_bible.json", "01_story_comparison.json"},
         {}},
        {0,
         {{"novel_tidy", Json{{"edit_needed", false}, {"adapted_novel", ""}}},
          {"story_bible", Json{{"logline", "林晓还债"}}},
          {"story_comparison", tidy_comparison}},
         {"00_character_rename_map.json", "source.txt", "00_adapted_novel.json", "00_adapted_novel.txt",
          "01_story_bible.json", "01_story_comparison.json"},
         {"00_setting_map.json"}},
        {100,
         {{"recreation_seed", Json{{"genre", "都市逆袭"}, {"emotion", "翻盘"}, {"audience_payoff", "打脸"}}},
          {"novel_recreate", Json{{"title", "云端之上"}, {"adapted_novel", "苏晚翻盘的新故事。"}}},
          {"recreation_review", Json{{"opening_distinct", true}, {"conflict_distinct", true},
                                     {"resolution_distinct", true}, {"complete", true}}},
          {"story_bible", bible_reply()},
          {"story_comparison", recreate_comparison}},
         {"00_character_rename_map.json", "source.txt", "00_adapted_novel.json", "00_adapted_novel.txt",
          "01_story_bible.json", "01_story_comparison.json"},
         {"00_setting_map.json"}},
    };

    // One stub serves all tiers and its log keeps growing: 5 requests after the first tier, then
    // 8, then 13. Each check therefore adds to the previous total.
    std::size_t sent_before = 0;
    for (const Tier& tier : tiers) {
        SCOPED_TRACE(tier.strength);
        // Replies carry no prompt name, so they must be queued in exactly the order in which the
        // chain asks.
        for (const auto& [stem, reply] : tier.replies)
            stub.queue_responses(StubLlmServer::responses_reply(vantoro::json::dump_line(reply)));
        // The part before the last underscore serves as the original title, so each tier works on
        // 山河旧梦 in its own folder.
        const fs::path dir = temp / ("山河旧梦_" + std::to_string(tier.strength));
        fs::create_directories(dir);
        vantoro::models::ProjectConfig cfg = StoryTest::config(tier.strength);
        cfg.api.base_url = stub.base_url();

        PipelineServices services;
        services.steps = std::make_shared<StepTwoOnly>();
        JobStatus job = start_pipeline(cfg, dir, Pipeline::MODE_TEXT_ONLY, services);
        // The job runs on its own thread. This waits up to 3000 times 5 ms, about 15 seconds, so a
        // stuck run fails the checks below instead of hanging the test.
        for (int i = 0; i < 3000; ++i) {
            auto alive = job_thread_state(job.id);
            // An empty state does not count as finished; only a known thread that is no longer
            // alive ends the wait.
            if (alive.has_value() && !*alive) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        JobStatus done = REGISTRY.get(job.id);
        // Failed is the expected end: the outline step threw, and the files of step 2 have to be
        // there all the same.
        EXPECT_EQ(done.state, "failed");
        EXPECT_EQ(done.message, OUTLINE_NOT_CONNECTED);
        EXPECT_EQ(done.stage, "全剧大纲");

        for (const auto& name : tier.written) EXPECT_TRUE(fs::exists(dir / name)) << name;
        for (const auto& name : tier.absent) EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_EQ(stub.responses_requests().size(), sent_before + tier.replies.size());
        sent_before = stub.responses_requests().size();

        Json ledger = vantoro::storage::read_json(dir / "cost_ledger.json");
        ASSERT_TRUE(ledger.is_array());
        std::vector<std::string> stages, expected;
        for (const auto& entry : ledger) stages.push_back(entry["stage"].get<std::string>());
        for (const auto& [stem, reply] : tier.replies) expected.push_back(stem);
        // Ledger entries use the prompt stem as their stage. Comparing whole lists catches a
        // missing, doubled or misplaced entry, which a count alone would not.
        EXPECT_EQ(stages, expected) << "every request metered once";
    }
}
