// The Pipeline object's own services: construction, configuration, status,
// checkpoints, soft issues, metrics, manifest, waits, the pilot checkpoint
// and the video run finish.
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;

namespace {

// Builds Pipeline objects directly and calls their methods on the test's own thread or on threads
// the test starts, with fake steps and a fake model client behind them. Results are checked three
// ways: the return value, the job record in REGISTRY, and the JSON files in the project folder.
// REGISTRY outlives a single Pipeline, so tests look jobs up by the id of the Pipeline they made.
class PipelineTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    std::shared_ptr<FakeSteps> steps = std::make_shared<FakeSteps>();
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    // Passes on whatever the steps member holds at the time of the call, so a test that wants
    // other steps must replace the member before calling this. Each call also creates a new job,
    // even for a folder used before.
    std::unique_ptr<Pipeline> make(const ProjectConfig& cfg, const fs::path& dir, const std::string& mode = "full") {
        return std::make_unique<Pipeline>(cfg, REGISTRY.create(), dir, mode, fake_services(steps, model));
    }
    std::unique_ptr<Pipeline> make(const std::string& mode = "full") {
        return make(test_config(5, 2, false), project.path(), mode);
    }
    // The smallest outline the counting code accepts: cards numbered 1 to n without gaps, holding
    // nothing but the episode number.
    Json outline(int n) {
        Json cards = Json::array();
        for (int e = 1; e <= n; ++e) cards.push_back({{"episode", e}});
        return cards;
    }
};

}  // namespace

TEST_F(PipelineTest, ModesFallBackToFull) {
    // An unknown mode is not an error. The second loop guards the other side: each listed mode
    // must come through unchanged.
    for (const char* m : {"FULL", "Full", "", "nonsense"}) EXPECT_EQ(make(m)->mode, "full") << m;
    for (auto m : Pipeline::VALID_MODES) EXPECT_EQ(make(std::string(m))->mode, m);
}

TEST_F(PipelineTest, NewProjectFolderIsOneSafeNameInsideProjects) {
    // Titles with parent folders, path separators, reserved characters, or nothing but dots and
    // blanks; none may steer where the folder lands.
    for (const char* title : {"测试短剧", "../../逃逸/标题", "..", "a\\b:c*?", " . "}) {
        ProjectConfig cfg = test_config(5, 2, false);
        cfg.title = title;
        // An empty path asks for a new project folder, whose name is built from the title.
        auto p = make(cfg, {});
        // weakly_canonical resolves any ".." first, so a folder that climbed out of projects would
        // show a different parent here.
        EXPECT_EQ(fs::weakly_canonical(p->dir).parent_path(), fs::weakly_canonical(root.projects())) << title;
        EXPECT_TRUE(fs::is_directory(p->dir));
        std::string name = p->dir.filename().string();
        // The name ends in the first 8 characters of the job id, which keeps runs with the same
        // title in separate folders.
        EXPECT_EQ(name.substr(name.size() - 8), p->job.id.substr(0, 8));
        EXPECT_EQ(REGISTRY.get(p->job.id).project_dir, p->dir.string());
    }
    EXPECT_FALSE(fs::exists(root.path() / "逃逸"));
}

TEST_F(PipelineTest, ResumeTakesTheEpisodeCountFromDiskOnlyForOutlineModes) {
    storage::write_json(project / "02_series_outline.json", outline(60));
    ProjectConfig cfg = test_config(48, 2, false);
    auto sample = make(cfg, project.path(), "sample_only");
    // The 60 cards on disk win over the 48 in the settings for this run.
    EXPECT_EQ(sample->cfg.episode_count, 60);
    sample->_save_project_config();
    // The count taken from disk lives in the run's cfg alone; saving writes back the 48 that was
    // configured.
    EXPECT_EQ(storage::read_json(project / "config.json")["episode_count"], 48);
    for (const char* m : {"text_only", "bible_only", "outline_only", "comparison_only"})
        EXPECT_EQ(make(cfg, project.path(), m)->cfg.episode_count, 48) << m;
    EXPECT_EQ(make(cfg, {}, "full")->cfg.episode_count, 48);  // a new project never reads a disk

    fs::remove(project / "02_series_outline.json");
    storage::write_json(project / "02_series_outline.json", outline(10));  // incomplete against the plan
    storage::write_json(project / "02_outline_plan.json", Json{{"episode_count", 60}});
    // With 10 cards against a plan of 60 the outline is unfinished, and the run takes the planned
    // 60, neither the 10 cards nor the configured 48.
    EXPECT_EQ(make(cfg, project.path(), "full")->cfg.episode_count, 60);
    fs::remove(project / "02_outline_plan.json");
    fs::remove(project / "02_series_outline.json");
    // With neither file present the whole configuration stays as given, not just the episode
    // count.
    EXPECT_EQ(make(cfg, project.path(), "full")->cfg, cfg);
}

// A run names its adapted drama in config.json mid-run; what the user set there since the run
// began (every generation setting) stays as the user set it, for the next run to use.
TEST_F(PipelineTest, TheRunsTitleSaveKeepsEverySettingTheUserChangedMeanwhile) {
    auto p = make();
    p->_save_project_config();  // the run's start
    // Each value has to differ from what the run started with, or the check after the title save
    // could not tell a kept setting from one the run wrote over.
    const Json user_changes = {{"adaptation_strength", 100},       {"generation_mode", "full"},
                               {"visual_style", "手绘水彩"},          {"episode_count", 30},
                               {"episode_seconds_min", 90},        {"episode_seconds_max", 120},
                               {"episode_seconds", 105},           {"video_resolution", "1080p"},
                               {"video_aspect_ratio", "16:9"},     {"video_concurrency", 3}};
    Json changed = storage::read_json(project / "config.json");
    for (auto it = user_changes.begin(); it != user_changes.end(); ++it) changed[it.key()] = it.value();
    storage::write_json(project / "config.json", changed);

    p->cfg.title = "新的剧名";
    p->cfg.original_title = "原著";
    // Changes the two title fields inside the stored file and leaves its other keys alone. Writing
    // the run's whole cfg here would put adaptation_strength back from 100 to 50.
    p->_save_project_title();
    const Json stored = storage::read_json(project / "config.json");
    for (auto it = user_changes.begin(); it != user_changes.end(); ++it)
        EXPECT_EQ(stored.value(it.key(), Json()), it.value()) << it.key();
    EXPECT_EQ(stored["title"], "新的剧名");
    EXPECT_EQ(stored["original_title"], "原著");
    EXPECT_EQ(p->cfg.adaptation_strength, 50);  // the run itself goes on as it began

    // No usable file: the run writes its whole settings, as at its start.
    for (const char* broken : {"", "[1, 2]"}) {
        SCOPED_TRACE(broken);
        fs::remove(project / "config.json");
        // An empty row skips the write, so config.json is absent then; the other row leaves valid
        // JSON that is not an object and so has no settings to keep.
        if (*broken) storage::write_text(project / "config.json", broken);
        p->_save_project_title();
        const Json whole = storage::read_json(project / "config.json");
        EXPECT_EQ(whole["title"], "新的剧名");
        EXPECT_EQ(whole["adaptation_strength"], 50);
    }
}

TEST_F(PipelineTest, OutlineCountsFromDisk) {
    EXPECT_EQ(Pipeline::completed_outline_count(project.path()), 0);
    storage::write_json(project / "02_series_outline.json", outline(12));
    // Without a plan or a status file, the cards on disk are taken as the complete outline.
    EXPECT_EQ(Pipeline::completed_outline_count(project.path()), 12);
    storage::write_json(project / "status.json", Json{{"stage", "全剧大纲"}, {"progress", 15}});
    EXPECT_EQ(Pipeline::completed_outline_count(project.path()), 0);  // still being generated
    storage::write_json(project / "02_outline_plan.json", Json{{"episode_count", "12"}});
    // A matching plan settles the question even though status.json still names the outline stage.
    // The planned count may also be stored as text, here "12".
    EXPECT_EQ(Pipeline::completed_outline_count(project.path()), 12);
    storage::write_json(project / "02_outline_plan.json", Json{{"episode_count", 20}});
    // 12 cards against a plan of 20 give 0, not 12: a partial outline counts as none.
    EXPECT_EQ(Pipeline::completed_outline_count(project.path()), 0);
    EXPECT_EQ(Pipeline::outline_plan_count(project.path()), 20);
    storage::write_json(project / "02_outline_plan.json", Json{{"episode_count", 201}});
    // A planned count of 201 is out of range and reads as no plan.
    EXPECT_EQ(Pipeline::outline_plan_count(project.path()), 0);
    Json gap = outline(3);
    // The numbers become 1, 5, 3: the right number of cards, but not the span 1 to 3.
    gap[1]["episode"] = 5;
    EXPECT_FALSE(Pipeline::_outline_span_matches(gap, 1, 3));
    EXPECT_TRUE(Pipeline::_outline_span_matches(outline(3), 1, 3));
    // Surplus cards fail too: three cards do not match the span 1 to 2.
    EXPECT_FALSE(Pipeline::_outline_span_matches(outline(3), 1, 2));
    // A number that cannot be read is a mismatch, not an exception.
    EXPECT_FALSE(Pipeline::_outline_span_matches(Json::array({{{"episode", "x"}}}), 1, 1));
}

TEST_F(PipelineTest, StatusRecordsRoundedProgressAndWritesTheSnapshot) {
    auto p = make();
    p->status("资产库", 47.25, "提取资产");
    JobStatus job = REGISTRY.get(p->job.id);
    // 47.25 lies exactly halfway between two tenths, so this pins the rounding: the tie goes to
    // the even digit and gives 47.2, where rounding half up would give 47.3.
    EXPECT_EQ(job.progress, Json(47.2));
    EXPECT_EQ(job.step_progress, Json(25.0));
    EXPECT_EQ(job.step, 5);
    EXPECT_EQ(storage::read_json(project / "status.json"), job.to_json());

    request_stop(project.path());
    // The stop is checked before anything is recorded, so both the registry and the file must
    // still hold the earlier stage.
    EXPECT_THROW(p->status("逐集剧本", 30, "x"), PipelineCancelled);
    EXPECT_EQ(REGISTRY.get(p->job.id).stage, "资产库");
    EXPECT_EQ(storage::read_json(project / "status.json")["stage"], "资产库");
}

// Six threads each report 50 to 69.5 in steps of 0.5. Recording a status and writing its snapshot
// must happen as one unit: if an older snapshot could be written after a newer record, the file
// would end up different from the registry.
TEST_F(PipelineTest, ParallelStatusReportsNeverStepBack) {
    auto p = make();
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&p, t] {
            for (int i = 0; i < 40; ++i) p->status("并行分镜", 50 + i * 0.5, "w" + std::to_string(t));
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(storage::read_json(project / "status.json"), REGISTRY.get(p->job.id).to_json());
}

TEST_F(PipelineTest, Checkpoints) {
    auto p = make();
    int produced = 0;
    auto producer = [&] {
        ++produced;
        return Json{{"v", produced}};
    };
    // A stored null counts as not yet produced, so the producer runs and its result replaces the
    // file.
    project.write("a.json", "null");
    EXPECT_EQ(p->checkpoint("a.json", producer), (Json{{"v", 1}}));
    EXPECT_EQ(storage::read_json(project / "a.json"), (Json{{"v", 1}}));
    // Still v 1: the second call reads the file, and a second run of the producer would have given
    // v 2.
    EXPECT_EQ(p->checkpoint("a.json", producer), (Json{{"v", 1}}));
    project.write("b.json", "{}");
    // An empty object is a real result, unlike null, and is returned without producing.
    EXPECT_EQ(p->checkpoint("b.json", producer), Json::object());
    EXPECT_EQ(produced, 1);
    // A null result is written as well; by the null rule above, the next call for this name would
    // produce again.
    EXPECT_TRUE(p->checkpoint("c.json", [] { return Json(); }).is_null());
    EXPECT_EQ(project.read("c.json"), "null");
    project.write("d.json", "{broken");
    // A file that does not parse raises an error and is not treated as missing.
    EXPECT_THROW(p->checkpoint("d.json", producer), std::exception);
    REGISTRY.cancel(p->job.id);
    EXPECT_THROW(p->checkpoint("e.json", producer), PipelineCancelled);
    // A cancelled job throws before the result is written, so no checkpoint is left behind for a
    // later run to pick up.
    EXPECT_FALSE(fs::exists(project / "e.json"));
}

TEST_F(PipelineTest, SoftIssuesCountCutAndKeepTheLast500) {
    auto p = make();
    // The same stage, location and problem make one record with a rising count, so these three
    // calls and the next one leave two records.
    for (int i = 0; i < 3; ++i) p->_soft_issue("逐集剧本", "第1集", "台词过长");
    p->_soft_issue("逐集剧本", "第2集", 42);
    Json records = storage::read_json(project / "quality_soft_issues.json");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (Json{{"stage", "逐集剧本"}, {"location", "第1集"}, {"problem", "台词过长"}, {"count", 3}}));
    // A problem that is not text is stored as its JSON text.
    EXPECT_EQ(records[1]["problem"], "42");

    // The two texts differ after position 400 alone. Problems are cut to 400 before they are
    // compared, so both become the same record and its count reaches 2.
    std::string long_a(400, 'x'), long_b(400, 'x');
    long_a += "甲";
    long_b += "乙";
    p->_soft_issue("全剧大纲", "全剧节奏与完整性", long_a);
    p->_soft_issue("全剧大纲", "全剧节奏与完整性", long_b);
    records = storage::read_json(project / "quality_soft_issues.json");
    EXPECT_EQ(records.back()["count"], 2);
    EXPECT_EQ(records.back()["problem"].get<std::string>().size(), 400u);

    // Each location is new, so 3 older records plus 500 make 503, and the oldest 3 are dropped.
    for (int i = 0; i < 500; ++i) p->_soft_issue("并行分镜", "第" + std::to_string(i) + "集", "问题");
    records = storage::read_json(project / "quality_soft_issues.json");
    EXPECT_EQ(records.size(), 500u);
    EXPECT_EQ(records[0]["location"], "第0集");  // the three older records went
    EXPECT_EQ(records[0]["stage"], "并行分镜");

    project.write("quality_soft_issues.json", "{\"a\": 1}");
    p->_soft_issue("s", "l", "p");
    EXPECT_EQ(storage::read_json(project / "quality_soft_issues.json").size(), 1u);
    project.write("quality_soft_issues.json", R"([{"stage": "s", "location": "l", "problem": "p", "count": 0}])");
    p->_soft_issue("s", "l", "p");
    // A stored count of 0 is taken as 1 before the new one is added, hence 2 and not 1.
    EXPECT_EQ(storage::read_json(project / "quality_soft_issues.json")[0]["count"], 2);
    project.write("quality_soft_issues.json", R"([{"stage": "s", "location": "l", "problem": "p", "count": "many"}])");
    EXPECT_THROW(p->_soft_issue("s", "l", "p"), std::exception);
    project.write("quality_soft_issues.json", "[broken");
    EXPECT_THROW(p->_soft_issue("s", "l", "p"), std::exception);
    // A file that cannot be parsed is left exactly as it was; the new issue is refused, not
    // written over it.
    EXPECT_EQ(project.read("quality_soft_issues.json"), "[broken");
}

TEST_F(PipelineTest, SoftIssuesFromManyThreadsAreNeverLost) {
    auto p = make();
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&p, t] {
            // 8 threads with 20 different problems make 160 records, and the shared problem adds
            // one more for 161, with 8 times 5 = 40 as its count. An update lost between reading
            // and writing the file would lower one of these. The total stays below the cap of 500,
            // so nothing is dropped.
            for (int i = 0; i < 20; ++i) p->_soft_issue("并行分镜", "第" + std::to_string(t) + "集", std::to_string(i));
            for (int i = 0; i < 5; ++i) p->_soft_issue("剧情与镜头复核", "共享", "同一问题");
        });
    for (auto& w : workers) w.join();
    Json records = storage::read_json(project / "quality_soft_issues.json");
    EXPECT_EQ(records.size(), 161u);
    for (const auto& r : records)
        if (r["location"] == "共享") {
            EXPECT_EQ(r["count"], 40);
        }
}

TEST_F(PipelineTest, MetricsAndFileManifest) {
    auto p = make();
    EXPECT_EQ(p->_metrics(Json::array()), (Json{{"episodes", 0}, {"clips", 0}, {"shots", 0}, {"target_seconds", 0}}));
    Json clip = {{"shots", Json::array({1, 2, 3})}};
    // 10 and 12 clips of 3 shots each give 22 clips and 66 shots. The target is 75 seconds per
    // board, 150 for two; it follows the number of boards, as the nearly empty boards further down
    // reach 150 too.
    Json boards = Json::array({{{"clips", Json(std::vector<Json>(10, clip))}},
                               {{"clips", Json(std::vector<Json>(12, clip))}},
                               Json::object()});
    // Takes the empty third board out again, leaving two.
    boards.erase(2);
    EXPECT_EQ(p->_metrics(boards), (Json{{"episodes", 2}, {"clips", 22}, {"shots", 66}, {"target_seconds", 150}}));
    EXPECT_THROW(p->_metrics(Json::array({"not a board"})), std::exception);
    // empty values count as no clips or shots
    Json sparse = Json::array({{{"clips", Json::object()}}, {{"clips", Json::array({{{"shots", nullptr}}})}}});
    EXPECT_EQ(p->_metrics(sparse), (Json{{"episodes", 2}, {"clips", 1}, {"shots", 0}, {"target_seconds", 150}}));

    // Building the Pipeline has put no file into the project folder yet.
    EXPECT_EQ(p->_file_manifest(), Json::array());
    project.write("05_storyboards/episode_001.json", "{}");
    project.write(".hidden", "x");
    // The manifest already exists when the files are listed, so it appears in its own list. Hidden
    // files are listed as well, and paths are relative to the project.
    project.write("manifest.json", "{}");
    p->write_manifest(p->_metrics(Json::array()), false);
    Json manifest = storage::read_json(project / "manifest.json");
    std::set<std::string> files;
    for (const auto& f : manifest["files"]) files.insert(f.get<std::string>());
    EXPECT_EQ(files, (std::set<std::string>{"05_storyboards/episode_001.json", ".hidden", "manifest.json"}));
    // Passing false leaves the mode out; the manifest written at the end of a video run does carry
    // it.
    EXPECT_FALSE(manifest.contains("mode"));
    EXPECT_EQ(manifest["title"], "测试短剧");
}

TEST_F(PipelineTest, CancellableWait) {
    auto p = make();
    auto t0 = std::chrono::steady_clock::now();
    p->_wait_or_cancel(0);
    request_stop(project.path());
    p->_wait_or_cancel(0);  // zero: returns without a check
    // The stop is already there, so the wait must check before it first sleeps; the bound of 100
    // ms on the next line would fail if it slept the full second.
    EXPECT_THROW(p->_wait_or_cancel(1.0), PipelineCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));

    // With the folder's stop signal gone, the cancelled job is the one thing that can end the next
    // wait.
    clear_stop_signal(project.path());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        REGISTRY.cancel(p->job.id);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(p->_wait_or_cancel(3.0), PipelineCancelled);
    auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    // The lower bound is a little under 350 ms because the stopper's sleep may begin before start
    // is taken. The upper bound shows that a cancel in the middle of a wait is noticed long before
    // the 3 seconds are over.
    EXPECT_GE(waited, std::chrono::milliseconds(340));
    EXPECT_LT(waited, std::chrono::milliseconds(700));
}

namespace {

// A pilot layer of episodes 1..2 on disk, as a first full run leaves it.
void write_pilot_layer(const vantoro::testing::TempDir& project) {
    storage::write_json(project / "04_assets.json", Json{{"characters", Json::array({{{"id", "c1"}}})}});
    for (int e : {1, 2}) {
        storage::write_json(project / ("03_scripts/episode_00" + std::to_string(e) + ".json"), Json{{"episode", e}});
        storage::write_json(project / ("05_storyboards/episode_00" + std::to_string(e) + ".json"),
                            Json{{"episode", e}, {"clips", Json::array({Json::object()})}});
    }
    // The content is not a real image, and the checkpoint accepts it all the same: it does not
    // decode the pictures.
    project.write("04_character_images/c1.png", "PNG");
    project.write("04_asset_images/l1.png", "PNG");
    project.write("04_asset_images/p1.png", "PNG");
    storage::write_json(project / "04_asset_images.json",
                        Json::array({{{"kind", "locations"}, {"id", "l1"}, {"status", "completed"},
                                      {"path", "04_asset_images/l1.png"}},
                                     {{"kind", "props"}, {"id", "p1"}, {"status", "completed"},
                                      {"path", "04_asset_images/p1.png"}}}));
}

}  // namespace

TEST_F(PipelineTest, PilotVideoCheckpoint) {
    write_pilot_layer(project);
    auto p = make();
    // Gives the boards first and the asset library second, or nothing when the layer cannot be
    // reused.
    auto saved = p->_pilot_video_checkpoint();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first.size(), 2u);
    EXPECT_EQ(saved->second["characters"][0]["id"], "c1");

    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    // Each row breaks one thing. A single flaw anywhere in the layer makes the whole checkpoint
    // unusable; no partial result is returned.
    const Case cases[] = {
        {"a deleted still", [&] { fs::remove(project / "04_asset_images/p1.png"); }},
        {"a missing portrait", [&] { fs::remove(project / "04_character_images/c1.png"); }},
        {"an unusable board", [&] { project.write("05_storyboards/episode_002.json", "[]"); }},
        {"a script of another episode",
         [&] { storage::write_json(project / "03_scripts/episode_002.json", Json{{"episode", 3}}); }},
        {"a missing script", [&] { fs::remove(project / "03_scripts/episode_002.json"); }},
        {"an empty library", [&] { project.write("04_assets.json", "{}"); }},
    };
    for (const auto& c : cases) {
        // Restores every file before the next damage, so a row fails through its own flaw and not
        // through one left by the row before.
        write_pilot_layer(project);
        c.damage();
        EXPECT_FALSE(p->_pilot_video_checkpoint()) << c.what;
    }

    write_pilot_layer(project);
    fs::remove_all(project / "04_character_images");
    p->cfg.image.enabled = false;  // images not examined
    EXPECT_TRUE(p->_pilot_video_checkpoint());
    // Without pilot episodes there is nothing to reuse, even with a good layer on disk, and the
    // steps are not called to find that out.
    p->cfg.pilot_episodes = 0;
    size_t calls = steps->calls().size();
    EXPECT_FALSE(p->_pilot_video_checkpoint());
    EXPECT_EQ(steps->calls().size(), calls);
}

TEST_F(PipelineTest, VideoRunFinishOutcomes) {
    struct Case {
        const char* what;
        int episodes, pilot;
        bool approved;
        Json finals;
        const char* state;
        const char* stage;
    };
    // The episode is a Json value so that a row can store it as text.
    auto rec = [](Json ep, const char* status) { return Json{{"episode", ep}, {"status", status}}; };
    // The outcome follows from the final film records. With 5 episodes and a pilot of 2 not yet
    // approved, films 1 and 2 completed give awaiting_approval; with 2 episodes the same films are
    // the whole series, so the run is completed without approval. In the approved series of 3, the
    // failed record of episode 4 lies outside the series and does not count.
    const Case cases[] = {
        {"pilot ready", 5, 2, false, Json::array({rec(1, "completed"), rec(2, "completed")}), "awaiting_approval",
         "前2集待确认"},
        {"pilot film failed", 5, 2, false, Json::array({rec(1, "completed"), rec(2, "failed")}), "awaiting_video",
         "视频待生成"},
        {"series as long as the pilot", 2, 2, false, Json::array({rec(1, "completed"), rec(2, "completed")}),
         "completed", "完成"},
        {"approved with a stale record", 3, 2, true,
         Json::array({rec(1, "completed"), rec(2, "completed"), rec(3, "completed"), rec(4, "failed")}), "completed",
         "完成"},
        {"episode as text is ignored", 2, 2, false, Json::array({rec("1", "completed"), rec(2, "completed")}),
         "awaiting_video", "视频待生成"},
        {"object form", 2, 2, true, Json{{"episodes", Json::array({rec(1, "completed"), rec(2, "completed")})}},
         "completed", "完成"},
        {"no films", 2, 2, true, Json(), "awaiting_video", "视频待生成"},
    };
    // Makes no films and just reports a status, so the result depends on the records each row puts
    // on disk.
    struct NoVideo : FakeSteps {
        void video_jobs(Pipeline& p, const Json&, const Json&) override {
            p.status("视频待生成", 94, "分镜与 4 个视频提示词已就绪；配置视频模型后即可自动生成成片");
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantoro::testing::TempDir dir;
        // A null row leaves the file absent, which is the "no films" case.
        if (!c.finals.is_null()) storage::write_json(dir / "07_final_episodes.json", c.finals);
        // Has to come before make, which hands the current steps to the Pipeline.
        steps = std::make_shared<NoVideo>();
        auto p = make(test_config(c.episodes, c.pilot, c.approved), dir.path(), "sample_only");
        // The same single board with two clips serves every row, whatever the episode count; it
        // feeds the metrics, while the films decide the state.
        Json boards = Json::array({{{"episode", 1}, {"clips", Json::array({Json::object(), Json::object()})}}});
        p->_finish_video_run(boards, Json::object());
        JobStatus job = REGISTRY.get(p->job.id);
        EXPECT_EQ(job.state, c.state);
        EXPECT_EQ(job.stage, c.stage);
        EXPECT_EQ(job.metrics["clips"], 2);
        if (std::string(c.state) == "awaiting_video") {
            // The message from the video step must survive the finish, since it tells the user
            // what is still needed.
            EXPECT_EQ(job.message, "分镜与 4 个视频提示词已就绪；配置视频模型后即可自动生成成片");
        }
        EXPECT_EQ(storage::read_json(dir / "manifest.json")["mode"], "sample_only");
        EXPECT_EQ(storage::read_json(dir / "status.json")["state"], c.state);
    }
}
