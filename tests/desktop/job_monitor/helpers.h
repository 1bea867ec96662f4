// What the job monitor's run tests start from: a script model the run can use and a project
// imported and ready for its first run.
#pragma once

#include "app/json.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "tests/support/program_root.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace vantoro::main_window::monitor_fixture {

// A DeepSeek script model in the program's settings, its key in the environment.
inline void write_script_config(const std::filesystem::path& root) {
    storage::write_json(root / "desktop_config.json",
                        Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"}, {"model", "deepseek-chat"}}}});
    ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);
}

// "雪夜归途", one source file imported, 3 episodes of 60–90 s in the sample mode, waiting for its run.
inline std::filesystem::path ready_project(const vantoro::testing::ScopedProgramRoot& root) {
    const std::filesystem::path folder = root.projects() / "雪夜归途_20260101_000000";
    std::filesystem::create_directories(folder);
    storage::write_text(folder / "source.txt", "===== 来源：a.txt =====\n\n正文");
    storage::write_json(folder / "config.json", Json{{"title", "雪夜归途"}, {"source_files", {"a.txt"}}, {"merge_order", {"a.txt"}},
                                                     {"adaptation_strength", 0}, {"generation_mode", "sample"},
                                                     {"episode_count", 3}, {"episode_seconds_min", 60},
                                                     {"episode_seconds_max", 90}, {"episode_seconds", 75}});
    storage::write_json(folder / "status.json", Json{{"state", "ready"}, {"stage", "小说导入"}, {"progress", 0},
                                                     {"message", "小说已导入，等待配置剧本模型"}});
    return folder;
}

// Steps 2 and 3 of a run, their checkpoints written at once: a bible and three episode cards.
class QuickStorySteps : public pipeline::PipelineSteps {
public:
    std::pair<Json, Json> run_adaptation_and_bible(pipeline::Pipeline& p) override {
        const Json bible = {{"logline", "雪夜归途"}};
        storage::write_json(p.dir / "01_story_bible.json", bible);
        return {Json::object(), bible};
    }
    Json generate_outline(pipeline::Pipeline&, const Json&) override {
        Json cards = Json::array();
        for (int n = 1; n <= 3; ++n) cards.push_back(Json{{"episode", n}, {"title", "第" + std::to_string(n) + "集"}});
        return cards;
    }
    Json enforce_naming(pipeline::Pipeline&, const Json& outline, const Json&) override { return outline; }
};

}  // namespace vantoro::main_window::monitor_fixture
