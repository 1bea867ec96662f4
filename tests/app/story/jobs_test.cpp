// Step 2 inside whole jobs: the comparison-only job's states and a stop
// during any request of the chain.
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "app/values.h"
#include "tests/app/story/story_fixture.h"

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::story_testing;
using namespace vantoro::pipeline;

namespace {

// A reply given after the stop file was written, as if the user stopped while the model worked.
StoryModel::Action stop_then(const fs::path& dir, Json reply) {
    return [dir, reply](const StoryModel::Request&) {
        request_stop(dir);
        return reply;
    };
}

}  // namespace

TEST_F(StoryTest, ComparisonOnlyJobReportsThroughTheRegistryOnly) {
    vantoro::testing::write_file(dir / "00_adapted_novel.txt", "苏晚欠下80万元，顾言出手相助。");
    put("01_story_bible.json", bible_reply());
    put("status.json", Json{{"state", "awaiting_video"}, {"stage", "样片视频待确认"}});
    const std::string status_before = text("status.json");
    request_stop(dir);  // left by an earlier run
    model->on("story_comparison.txt", comparison_reply());

    auto job = run_job(config(50), "comparison_only");
    EXPECT_EQ(job.state, "completed");
    EXPECT_EQ(job.message, "剧情对比已生成");
    EXPECT_EQ(job.stage, "生成剧情对比");
    EXPECT_EQ(job.step, 2);
    EXPECT_EQ(vantoro::values::to_float(job.progress), 100.0);
    EXPECT_EQ(text("status.json"), status_before);
    EXPECT_FALSE(has("STOP_REQUESTED"));
    EXPECT_FALSE(has("config.json"));
    EXPECT_FALSE(has("original_source.txt"));
    EXPECT_EQ(model->requests()[0].payload["rename_map"], Json::object()) << "no rename map: no pairs to check";
    EXPECT_EQ(file("01_story_comparison.json")["adapted_plot"], "苏晚欠下80万元后顾言出手相助。");

    // A second job replaces the file; a stop while the model answers leaves it as it was.
    model->on("story_comparison.txt", Json{{"original_plot", "第二版"}, {"adapted_plot", "第二版"}});
    EXPECT_EQ(run_job(config(50), "comparison_only").state, "completed");
    EXPECT_EQ(file("01_story_comparison.json")["original_plot"], "第二版");
    model->on("story_comparison.txt", stop_then(dir, comparison_reply()));
    auto stopped = run_job(config(50), "comparison_only");
    EXPECT_EQ(stopped.state, "cancelled");
    EXPECT_EQ(stopped.message, "剧情对比生成已停止");
    EXPECT_EQ(file("01_story_comparison.json")["original_plot"], "第二版");
    EXPECT_EQ(text("status.json"), status_before);
}

TEST_F(StoryTest, ComparisonOnlyJobFailsOnMissingOrDamagedFiles) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message_start;
    };
    const Case cases[] = {
        {"no adapted text", [] {}, "找不到改编底稿 00_adapted_novel.txt"},
        {"no bible", [&] { vantoro::testing::write_file(dir / "00_adapted_novel.txt", "正文"); },
         "生成对比需要原著、改编底稿和剧情发展结果"},
        {"damaged rename map",
         [&] {
             put("01_story_bible.json", bible_reply());
             vantoro::testing::write_file(dir / "00_character_rename_map.json", "[1,");
         },
         "00_character_rename_map.json 不是有效的 JSON 文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto job = run_job(config(50), "comparison_only");
        EXPECT_EQ(job.state, "failed");
        EXPECT_EQ(job.message.rfind(c.message_start, 0), 0u) << job.message;
        EXPECT_TRUE(job.errors.empty());
        EXPECT_FALSE(has("error.log"));
    }
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(StoryTest, AStopDuringAnyRequestEndsCancelledWithCheckpointsKept) {
    struct Case {
        std::string stopped_at;
        std::vector<std::string> kept;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"character_rename.txt", {}, {"00_character_rename_map.json"}},
        {"setting_rewrite.txt", {"00_character_rename_map.json"}, {"00_setting_map.json"}},
        {"novel_rewrite.txt", {"00_setting_map.json", "source.txt"}, {"00_adapted_novel.json"}},
        {"novel_title.txt", {"00_adapted_novel.json"}, {"00_adapted_novel.txt"}},
        {"story_bible.txt", {"00_adapted_novel.txt"}, {"01_story_bible.json"}},
        {"story_comparison.txt", {"01_story_bible.json"}, {"01_story_comparison.json"}},
    };
    const std::vector<std::pair<std::string, Json>> replies = {
        {"character_rename.txt", rename_reply()}, {"setting_rewrite.txt", setting_reply()},
        {"novel_rewrite.txt", rewrite_reply("山河旧梦")}, {"novel_title.txt", Json{{"title", "逆风翻盘"}}},
        {"story_bible.txt", bible_reply()},         {"story_comparison.txt", comparison_reply()}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopped_at);
        dir = temp / ("山河旧梦_" + std::to_string(++row));
        fs::create_directories(dir);
        model = std::make_shared<StoryModel>();
        for (const auto& [prompt, reply] : replies) {
            if (prompt == c.stopped_at)
                model->on(prompt, stop_then(dir, reply));
            else
                model->on(prompt, reply);
        }
        auto job = run_job(config(50), "full");
        EXPECT_EQ(job.state, "cancelled");
        EXPECT_EQ(job.message, "任务已停止，当前阶段及检查点均已保留");
        EXPECT_EQ(model->prompts().back(), c.stopped_at);
        for (const auto& name : c.kept) EXPECT_TRUE(has(name)) << name;
        for (const auto& name : c.missing) EXPECT_FALSE(has(name)) << name;
        EXPECT_FALSE(has("STOP_REQUESTED"));
    }
}
