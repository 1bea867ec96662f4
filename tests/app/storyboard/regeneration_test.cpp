// The storyboard-only and script-only runs: what they read and archive, the
// steps they call with which flags, their texts and how the job ends.
#include "app/pipeline/layer_regeneration.h"

#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "tests/app/storyboard/step_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantoro::pipeline {
namespace {

namespace fs = std::filesystem;
using storyboard::testing::WriteWatch;

// The real runners around recording stand-ins of the steps they call.
class RecordingSteps : public BuiltinSteps {
public:
    // Each entry holds a step's name, the size of what it was given and any flag that was set.
    // Tests compare the whole list, so a missing, extra, repeated or reordered step fails them.
    std::vector<std::string> calls;

    // The library returned here has the single character "lin". RunsTextsAndEnd looks for that id
    // in 04_assets.json to see that the result of this step was saved.
    Json build_assets(Pipeline&, const Json&, const Json&, const Json& scripts) override {
        calls.push_back("build_assets " + std::to_string(scripts.size()));
        return {{"characters", Json::array({{{"id", "lin"}, {"name", "林晚"}}})}};
    }
    Json scripts(Pipeline&, const Json&, const Json&, std::optional<int> limit) override {
        // A call without a limit is recorded as "scripts -1", which keeps it apart from a call
        // with any real episode count.
        calls.push_back("scripts " + std::to_string(limit.value_or(-1)));
        Json made = Json::array();
        // Without a limit the loop does not run and the result is an empty array. With limit 2 it
        // returns episodes 1 and 2 but writes no script files, which the last check of
        // RunsTextsAndEnd depends on.
        for (int e = 1; e <= limit.value_or(0); ++e) made.push_back({{"episode", e}, {"fresh", true}});
        return made;
    }
    Json storyboards(Pipeline&, const Json&, const Json&, const Json& scripts, const Json&, bool force) override {
        calls.push_back("storyboards " + std::to_string(scripts.size()) + (force ? " force" : ""));
        Json boards = Json::array();
        // The episode number comes from the position, not from the script. Every board has two
        // clips, so two scripts give the 4 clips that the closing text and the metrics must
        // report.
        for (std::size_t i = 0; i < scripts.size(); ++i)
            boards.push_back({{"episode", i + 1},
                              {"clips", Json::array({{{"clip_id", "C1"}, {"shots", {1, 2}}}, {{"clip_id", "C2"}, {"shots", {1}}}})}});
        return boards;
    }
    void review_active_continuity(Pipeline&, const Json&, const Json& scripts, const Json&, bool locked) override {
        // The lock flag is what separates the two modes here: storyboard_only expects "review 2
        // locked", script_only expects "review 2".
        calls.push_back("review " + std::to_string(scripts.size()) + (locked ? " locked" : ""));
    }
    void write_reference_audit(Pipeline&, const Json& storyboards, const Json&) override {
        calls.push_back("audit " + std::to_string(storyboards.size()));
    }
};

struct Project {
    vantoro::testing::TempDir dir{"vantoro-regeneration"};
    void write(const std::string& name, const Json& value) const { storage::write_json(dir / name, value); }
    // Writes only the numbers listed, so gaps are possible: {1, 2, 4} leaves no episode_003.json.
    void scripts(std::initializer_list<int> episodes) const {
        for (int e : episodes) {
            // 40 bytes are enough for any 32-bit int: 19 characters of prefix, at most 11 for the
            // number, 5 for ".json" and the terminator make 36.
            char name[40];
            std::snprintf(name, sizeof name, "03_scripts/episode_%03d.json", e);
            write(name, {{"episode", e}, {"scenes", Json::array()}});
        }
    }
    // Cards are numbered from 1 without gaps, so the outline can be made shorter than the set of
    // scripts on disk.
    void outline(int cards) const {
        Json list = Json::array();
        for (int e = 1; e <= cards; ++e) list.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
        write("02_series_outline.json", list);
    }
    // Runs `mode` on the calling thread; returns the job's final record.
    JobStatus run(const std::string& mode, const std::shared_ptr<RecordingSteps>& steps) const {
        ProjectConfig cfg;
        cfg.title = "账本";
        cfg.source_text = "原文";
        cfg.api.api_key = "sk-unused";
        PipelineServices services;
        // Only the steps are replaced; the other services keep their defaults, and the recorded
        // calls come from the real runner of `mode`.
        services.steps = steps;
        Pipeline p(cfg, REGISTRY.create(), dir.path(), mode, services);
        p.run();
        // The record is read from the registry after run() has returned, so it carries the end
        // state and not one from the middle of the job.
        return REGISTRY.get(p.job.id);
    }
    // Looks only at the top level of the project. rfind with position 0 can match only at the
    // start of a name, so whatever follows the prefix does not matter.
    bool has_archive(const std::string& prefix) const {
        for (const auto& item : fs::directory_iterator(dir.path()))
            if (item.path().filename().string().rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// What one mode must do with the same project. `statuses` lists the last progress reports in
// order, not all of them.
struct ModeCase {
    std::string mode;
    std::string precondition;
    std::string archive_prefix;
    std::vector<std::string> calls;  // after the asset sync
    std::vector<std::pair<double, std::string>> statuses;
    std::string done_stage;
};

// The counts belong to the project of RunsTextsAndEnd. It has two storyboard entries, the board
// folder and the index, and script_only archives the script folder as well, hence 2 and 3. The
// outline has two cards, so 2 episodes are rebuilt although three scripts are saved.
const ModeCase MODES[] = {
    {"storyboard_only",
     "没有可用的大纲或逐集剧本，请先完成一次完整生成再重生分镜",
     "_storyboard_backup",
     {"build_assets 2", "storyboards 2 force", "review 2 locked", "audit 2"},
     {{48, "从已保存的剧本补建缺失的资产库"},
      {50, "已归档 2 项旧分镜检查点，正在按最新分镜规范重生成 2 集"},
      {100, "已重生成 2 集分镜 / 4 个片段；大纲、剧本与资产保持不变。可继续重生样片。"}},
     "分镜已重生"},
    {"script_only",
     "没有可用的大纲或逐集剧本，请先完成一次完整生成再重生剧本",
     "_script_layer_backup",
     {"build_assets 2", "scripts 2", "storyboards 2 force", "review 2", "audit 2"},
     {{38, "从已保存的剧本补建缺失的资产库"},
      {40, "已归档 3 项旧剧本/分镜检查点，正在按最新对白规范重生成 2 集"},
      {100, "已按最新接话律重生成 2 集剧本与分镜；大纲、资产与图片保持不变，可继续重生样片。"}},
     "剧本已重生"},
};

// Either input alone is not enough. Each mode is tried with only an outline and with only scripts,
// and must fail with the same text before it calls a step or archives a file.
TEST(LayerRegeneration, PreconditionsChangeNothing) {
    for (const auto& m : MODES) {
        SCOPED_TRACE(m.mode);
        for (int variant = 0; variant < 2; ++variant) {
            Project project;
            if (variant == 0) project.outline(3);  // an outline without scripts
            else project.scripts({1, 2});          // scripts without an outline
            auto steps = std::make_shared<RecordingSteps>();
            const JobStatus done = project.run(m.mode, steps);
            EXPECT_EQ(done.state, "failed");
            EXPECT_EQ(done.message, m.precondition);
            EXPECT_TRUE(steps->calls.empty());
            EXPECT_FALSE(project.has_archive(m.archive_prefix));
        }
    }
}

TEST(LayerRegeneration, RunsTextsAndEnd) {
    for (const auto& m : MODES) {
        SCOPED_TRACE(m.mode);
        Project project;
        // Outline of 2 cards; scripts 1, 2, 4 and a saved board of episode 4; no asset library.
        project.outline(2);
        project.scripts({1, 2, 4});
        project.write("05_storyboards/episode_004.json", {{"episode", 4}});
        project.write("05_storyboards_index.json", Json::array());
        auto steps = std::make_shared<RecordingSteps>();
        std::vector<std::pair<double, std::string>> statuses;
        JobStatus done;
        {
            // The watch must exist before the run starts, and its reports are copied out before
            // the scope ends. Leaving the scope puts the earlier replace function back.
            WriteWatch watch;
            done = project.run(m.mode, steps);
            statuses = watch.progress();
        }
        // The final state is written with the last report's texts again.
        statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
        EXPECT_EQ(steps->calls, m.calls);
        // The next check steps back from end() by the expected count. With fewer reports the
        // iterator would pass begin(), so the test has to stop here.
        ASSERT_GE(statuses.size(), m.statuses.size());
        // Only the tail is compared; reports made before it may change without breaking this test.
        EXPECT_EQ(std::vector(statuses.end() - static_cast<std::ptrdiff_t>(m.statuses.size()), statuses.end()),
                  m.statuses);
        EXPECT_EQ(done.state, "awaiting_video") << done.message;
        EXPECT_EQ(done.stage, m.done_stage);
        EXPECT_EQ(done.progress, 100);
        EXPECT_EQ(done.metrics["clips"], 4);
        const Json status = storage::read_json(project.dir / "status.json");
        EXPECT_EQ(status["state"], "awaiting_video");
        EXPECT_EQ(status["metrics"]["episodes"], 2);

        const Json manifest = storage::read_json(project.dir / "manifest.json");
        std::vector<std::string> keys;
        for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
        // The order of the keys is part of the check. Json iterates in insertion order, so "mode"
        // has to be added last.
        EXPECT_EQ(keys, (std::vector<std::string>{"title", "metrics", "files", "mode"}));
        EXPECT_EQ(manifest["mode"], m.mode);
        EXPECT_EQ(storage::read_json(project.dir / "04_assets.json")["characters"][0]["id"], "lin");
        EXPECT_TRUE(project.has_archive(m.archive_prefix));
        // Episode 4 has no outline card and is not rebuilt, yet its old board must leave the
        // active folder with the others.
        EXPECT_FALSE(fs::exists(project.dir / "05_storyboards/episode_004.json"));
        // storyboard_only leaves the scripts in place. script_only moves them away, and the
        // recording step returns new scripts without writing them, so the file is absent
        // afterwards.
        EXPECT_EQ(fs::exists(project.dir / "03_scripts/episode_001.json"), m.mode == "storyboard_only");
    }
}

TEST(LayerRegeneration, SavedLibraryIsKeptAndDamagedFilesAreNamed) {
    Project project;
    project.outline(1);
    project.scripts({1});
    // An empty character list still counts as a saved library, so the expected calls below have no
    // build_assets.
    project.write("04_assets.json", {{"characters", Json::array()}, {"props", Json::array({{{"id", "p"}}})}});
    auto steps = std::make_shared<RecordingSteps>();
    EXPECT_EQ(project.run("storyboard_only", steps).state, "awaiting_video");
    EXPECT_EQ(steps->calls, (std::vector<std::string>{"storyboards 1 force", "review 1 locked", "audit 1"}));

    const char* damaged[] = {"02_series_outline.json", "03_scripts/episode_002.json", "04_assets.json"};
    for (const char* name : damaged) {
        SCOPED_TRACE(name);
        Project broken;
        broken.outline(2);
        broken.scripts({1, 2});
        // The damage is written last, over a project that is otherwise complete, so the named file
        // is the only possible cause of the failure.
        vantoro::testing::write_file(broken.dir / name, "{损坏");
        auto none = std::make_shared<RecordingSteps>();
        const JobStatus done = broken.run("storyboard_only", none);
        EXPECT_EQ(done.state, "failed");
        // Only the start of the message is fixed: the relative file name and the text after it.
        // Parser details may follow.
        EXPECT_EQ(done.message.rfind(std::string(name) + " 不是有效的 JSON 文件", 0), 0u) << done.message;
        // The damaged file must stay byte for byte as it was, neither replaced by a rebuilt one
        // nor moved to an archive.
        EXPECT_EQ(storyboard::testing::bytes(broken.dir / name), "{损坏");
        EXPECT_TRUE(none->calls.empty());
    }
}

}  // namespace
}  // namespace vantoro::pipeline
