// Step 6 in real runs: the program's own storyboard steps and prompt files,
// the real model client against the stub model server on 127.0.0.1 with one
// canned plan per episode.
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/storyboard/coverage.h"
#include "tests/app/storyboard/step_fixture.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantoro::storyboard {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using pipeline::BuiltinSteps;
using pipeline::Pipeline;
using vantoro::testing::StubLlmServer;

// The real steps from step 6 on; the text layer above comes from the fixture.
class FixtureTextLayer : public BuiltinSteps {
public:
    std::pair<Json, Json> run_adaptation_and_bible(Pipeline&) override {
        return {Json::object(), {{"fixed_facts", Json::array({"林晚是会计"})}}};
    }
    Json generate_outline(Pipeline&, const Json&) override { return outline_of(3); }
    Json enforce_naming(Pipeline&, const Json& outline, const Json&) override { return outline; }
    Json scripts(Pipeline& p, const Json&, const Json&, std::optional<int>) override {
        const Json scripts = scripts_of(3);
        for (int e = 1; e <= 3; ++e)
            storage::write_json(p.dir / "03_scripts" / pipeline::script_file_name(e), scripts[e - 1]);
        storage::write_json(p.dir / "03_scripts_index.json", scripts);
        return scripts;
    }
};

models::JobStatus run(const models::ProjectConfig& cfg, const fs::path& dir, const char* mode) {
    pipeline::PipelineServices services;
    services.steps = std::make_shared<FixtureTextLayer>();
    const models::JobStatus job = pipeline::start_pipeline(cfg, dir, mode, services);
    for (int i = 0; i < 6000; ++i) {
        auto alive = pipeline::job_thread_state(job.id);
        if (alive.has_value() && !*alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pipeline::REGISTRY.get(job.id);
}

std::vector<std::string> project_bytes(const fs::path& dir) {
    std::vector<std::string> out;
    for (int e = 1; e <= 3; ++e) {
        char name[40];
        std::snprintf(name, sizeof name, "05_storyboards/episode_%03d.json", e);
        out.push_back(bytes(dir / name));
    }
    out.push_back(bytes(dir / "05_storyboards_index.json"));
    return out;
}

std::size_t metered(const fs::path& dir, const std::string& stage) {
    std::size_t n = 0;
    for (const auto& entry : storage::read_json(dir / "cost_ledger.json", Json::array()))
        n += entry.value("stage", Json()) == Json(stage);
    return n;
}

TEST(StoryboardEndToEnd, TextRunThenReuseThenStoryboardOnlyRun) {
    vantoro::testing::ScopedProgramRoot root;
    root.install_prompts_and_skills();
    StubLlmServer stub;
    std::vector<StubLlmServer::Canned> canned;
    for (int e = 1; e <= 3; ++e) canned.push_back({"导演兼分镜师", {"clip_slots"}, e, "episode_card/episode", plan_for(e)});
    stub.respond_from(canned);

    vantoro::testing::TempDir temp("vantoro-storyboard-e2e");
    const fs::path dir = temp / "账本";
    storage::write_json(dir / "04_assets.json", sc::plan_library());
    models::ProjectConfig cfg;
    cfg.title = "账本";
    cfg.source_text = "林晚在公司做会计，发现账目不对。";
    cfg.episode_count = 3;
    cfg.pilot_episodes = 2;
    cfg.pilot_approved = true;
    cfg.api.api_key = "sk-storyboard-e2e-0001";
    cfg.api.base_url = stub.base_url();

    const models::JobStatus text_run = run(cfg, dir, Pipeline::MODE_TEXT_ONLY);
    EXPECT_EQ(text_run.state, "awaiting_video") << text_run.message;
    EXPECT_EQ(text_run.stage, "文本层已重生");
    for (int e = 1; e <= 3; ++e)
        EXPECT_TRUE(fs::exists(dir / "05_continuity_reviews" / pipeline::script_file_name(e))) << e;
    EXPECT_EQ(stub.responses_requests().size(), 3u);
    EXPECT_EQ(metered(dir, "storyboard"), 3u) << "every request metered once";

    const Json index = storage::read_json(dir / "05_storyboards_index.json");
    ASSERT_TRUE(index.is_array());
    ASSERT_EQ(index.size(), 3u);
    pipeline::PipelineServices services;
    services.steps = std::make_shared<FixtureTextLayer>();
    Pipeline p(cfg, pipeline::REGISTRY.create(), dir, Pipeline::MODE_TEXT_ONLY, services);
    const Json scripts = scripts_of(3);
    for (int e = 1; e <= 3; ++e) {
        const Json board = storage::read_json(dir / "05_storyboards" / pipeline::script_file_name(e));
        EXPECT_EQ(board, index[e - 1]);
        const auto report = _storyboard_report(p, scripts[e - 1], board);
        EXPECT_EQ(report.status, "checked");
        EXPECT_TRUE(report.issues.empty()) << report.issues.front();
    }

    // A second storyboard step sends nothing and rewrites nothing.
    const auto before = project_bytes(dir);
    EXPECT_EQ(p.steps->storyboards(p, Json::object(), outline_of(3), scripts, sc::plan_library(), false), index);
    EXPECT_EQ(project_bytes(dir), before);
    EXPECT_EQ(stub.responses_requests().size(), 3u);

    // Storyboard only: the old layer archived, every episode requested again.
    const models::JobStatus board_run = run(cfg, dir, Pipeline::MODE_STORYBOARD_ONLY);
    EXPECT_EQ(stub.responses_requests().size(), 6u);
    EXPECT_EQ(metered(dir, "storyboard"), 6u);
    bool archived = false;
    for (const auto& item : fs::directory_iterator(dir))
        archived |= item.path().filename().string().rfind("_storyboard_backup", 0) == 0;
    EXPECT_TRUE(archived);
    for (int e = 1; e <= 3; ++e)
        EXPECT_TRUE(fs::exists(dir / "05_storyboards" / pipeline::script_file_name(e))) << e;
    EXPECT_EQ(board_run.state, "awaiting_video") << board_run.message;
    EXPECT_EQ(board_run.stage, "分镜已重生");
    EXPECT_EQ(board_run.message, "已重生成 3 集分镜 / 36 个片段；大纲、剧本与资产保持不变。可继续重生样片。");
    EXPECT_TRUE(fs::exists(dir / "05_reference_audit.json"));
    for (int e = 1; e <= 3; ++e)
        EXPECT_TRUE(fs::exists(dir / "05_continuity_reviews" / pipeline::script_file_name(e))) << e;
    EXPECT_EQ(storage::read_json(dir / "manifest.json")["mode"], "storyboard_only");
}

}  // namespace
}  // namespace vantoro::storyboard
