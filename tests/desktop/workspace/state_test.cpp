/*
 * Checks how MainWindow turns files on disk into its Json state record: the empty state from the
 * global desktop_config.json, and a loaded state from a project folder's own files. The StateTest
 * fixture supplies the temporary root plus helpers that create a folder, put files in it and load
 * it. Files must be in place before a load, since the record is built from what the folder holds
 * at that moment. The last two tests call the step, path, episode and source-name rules directly,
 * without a window.
 */
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "tests/desktop/workspace/helpers.h"

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::ScopedProgramRoot;
using testing::write_file;
namespace fs = std::filesystem;

// Lists keys in the order the record iterates them. The expected lists are not alphabetical, so
// the comparisons also need a Json type that keeps insertion order.
std::vector<std::string> keys(const Json& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own program
// root and sees no projects from another.
class StateTest : public ::testing::Test {
protected:
    ScopedProgramRoot root;
    // Creates the folder without a config.json; a test that needs one adds it with put().
    fs::path project(const std::string& name) {
        const fs::path folder = root.projects() / name;
        fs::create_directories(folder);
        return folder;
    }
    void put(const fs::path& folder, const std::string& file, const std::string& text) { write_file(folder / file, text); }
    // `previous` becomes the window's state before loading, because settings absent from the
    // project's config are taken from there. The default nullptr makes it a JSON null, so no
    // earlier setting is available.
    Json load(const fs::path& folder, const Json& previous = nullptr) {
        MainWindow::_empty_state();  // no window needed for the empty state
        static MainWindow* window = nullptr;
        // One window is built on the first call and reused by later tests in the same process. Its
        // state therefore has to be replaced on each call, or values from an earlier load could
        // reach the next record.
        if (window == nullptr) window = new MainWindow(QString(), true);
        window->state = previous;
        return window->_load_project_state(QString::fromStdString(folder.string()));
    }
};

TEST_F(StateTest, EmptyStateTakesTheGlobalDefaultsInOrderUntilOneFails) {
    Json state = MainWindow::_empty_state();
    EXPECT_EQ(keys(state), (std::vector<std::string>{
                               "title", "folder", "source_names", "source", "step", "episodes", "clips", "progress",
                               "stage", "status_state", "message", "tasks", "adaptation_strength", "generation_mode",
                               "visual_style", "video_resolution", "video_aspect_ratio", "video_concurrency",
                               "episode_count", "episode_seconds_min", "episode_seconds_max", "episode_seconds"}));
    EXPECT_EQ(state["title"], "未创建项目");
    EXPECT_EQ(state["stage"], "等待上传小说");
    EXPECT_EQ(state["message"], "上传小说后由大模型整理生成剧本");
    // The middle of the default range: (60 + 90) / 2 = 75.
    EXPECT_EQ(state["episode_seconds"], 75);

    // `file` is the complete text of desktop_config.json; the other fields are the values expected
    // from it.
    struct Case {
        std::string file;
        int count, low, high, strength;
        std::string mode, resolution;
    };
    // Count, minimum and maximum are read in that order, and the first unreadable one leaves
    // itself and those after it at 48, 60 and 90. With 12, "x", 100 the count 12 stays, but the
    // valid 100 is dropped for 90. An episode count of 0 gives 48, while an adaptation strength of
    // 0 is kept. Strength 150 is limited to 100, 70.5 is cut to 70, and the unknown mode "turbo"
    // becomes "sample".
    const Case cases[] = {
        {R"({"episode_count": 0, "adaptation_strength": 0, "generation_mode": "full", "video_resolution": "1080P"})",
         48, 60, 90, 0, "full", "1080p"},
        {R"({"episode_count": "30", "episode_seconds_min": 70.5, "episode_seconds_max": 100})", 30, 70, 100, 50,
         "sample", "720p"},
        {R"({"episode_count": 12, "episode_seconds_min": "x", "episode_seconds_max": 100})", 12, 60, 90, 50, "sample",
         "720p"},
        {R"({"episode_count": 12, "generation_mode": "turbo", "adaptation_strength": 150})", 12, 60, 90, 100, "sample",
         "720p"},
        {"{not json", 48, 60, 90, 50, "sample", "720p"},
        {"\xEF\xBB\xBF{\"episode_count\": 9}", 48, 60, 90, 50, "sample", "720p"},
        {R"([1, 2])", 48, 60, 90, 50, "sample", "720p"},
    };
    for (const Case& c : cases) {
        write_file(root / "desktop_config.json", c.file);
        // The empty state has to read the file again on each call; a cached first result would
        // fail the later cases.
        state = MainWindow::_empty_state();
        EXPECT_EQ(state["episode_count"], c.count) << c.file;
        EXPECT_EQ(state["episode_seconds_min"], c.low) << c.file;
        EXPECT_EQ(state["episode_seconds_max"], c.high) << c.file;
        EXPECT_EQ(state["adaptation_strength"], c.strength) << c.file;
        EXPECT_EQ(state["generation_mode"], c.mode) << c.file;
        EXPECT_EQ(state["video_resolution"], c.resolution) << c.file;
    }
}

TEST_F(StateTest, ALoadedRecordHoldsEveryKeyInOrder) {
    const fs::path folder = project("雪夜");
    put(folder, "config.json", R"({"title": "雪夜"})");
    const Json state = load(folder);
    // Compared with the empty state, a loaded record also has runtime_step, outline_episodes,
    // outline_plan and errors.
    EXPECT_EQ(keys(state),
              (std::vector<std::string>{"title", "folder", "source_names", "source", "step", "runtime_step", "episodes",
                                        "outline_episodes", "outline_plan", "clips", "progress", "stage",
                                        "status_state", "message", "errors", "tasks", "adaptation_strength", "generation_mode",
                                        "visual_style", "video_resolution", "video_aspect_ratio", "video_concurrency",
                                        "episode_count", "episode_seconds_min", "episode_seconds_max",
                                        "episode_seconds"}));
    EXPECT_EQ(state["stage"], "等待");
    EXPECT_EQ(state["status_state"], "idle");
    EXPECT_EQ(state["message"], "");
    EXPECT_EQ(state["progress"], 0);
    EXPECT_EQ(state["runtime_step"], state["step"]);
    // With neither outline nor plan in the folder, the count is the default of 48.
    EXPECT_EQ(state["episodes"], 48);
}

TEST_F(StateTest, StepComesFromTheFilesAndTheRecordedJobState) {
    // `files` get filler content, so mainly their presence matters. `status` is the text of
    // status.json, and an empty string means that file is not written.
    struct Case {
        std::vector<std::string> files;
        std::string status;
        int step;
        int runtime_step;
    };
    // `step` follows the files unless a job moves it: an outline alone means 3, a failed job at
    // progress 24 gives 4, but a cancelled one at "23.9" stays at 3. `runtime_step` follows the
    // recorded job: the number 5 is taken as it is, 1 yields to the stage keyword (逐集剧本 gives 4),
    // and the text "5" is ignored in favour of the file step 2. A notes.txt among the scripts does
    // not count as a script.
    const Case cases[] = {
        {{"04_assets.json"}, "", 5, 5},
        {{"03_scripts/episode_001.json"}, "", 4, 4},
        {{"03_scripts/notes.txt"}, "", 1, 1},
        {{"02_series_outline.json"}, R"({"state": "running", "stage": "并行分镜 3/8"})", 6, 6},
        {{"02_series_outline.json"}, R"({"state": "failed", "progress": 24})", 4, 4},
        {{"02_series_outline.json"}, R"({"state": "cancelled", "progress": "23.9"})", 3, 3},
        {{"02_series_outline.json"}, R"({"state": "completed", "progress": 90})", 3, 3},
        {{"01_story_bible.json"}, R"({"state": "idle", "step": 5, "stage": "剧本"})", 2, 5},
        {{"01_story_bible.json"}, R"({"state": "idle", "step": 1, "stage": "逐集剧本"})", 2, 4},
        {{"01_story_bible.json"}, R"({"state": "idle", "step": "5", "stage": ""})", 2, 2},
        {{"01_story_bible.json"}, R"({"state": "idle", "step": 1, "stage": "等待"})", 2, 1},
        {{"06_video_jobs.json"}, R"([1, 2])", 7, 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new folder per case keeps the files of one case from raising the step of the next.
        const fs::path folder = project("p" + std::to_string(n++));
        put(folder, "config.json", "{}");
        // The video jobs file gets an object instead of a list and still means step 7.
        for (const auto& file : c.files) put(folder, file, file == "06_video_jobs.json" ? R"({"a": 1})" : "{}");
        if (!c.status.empty()) put(folder, "status.json", c.status);
        const Json state = load(folder);
        EXPECT_EQ(state["step"], c.step) << c.status;
        EXPECT_EQ(state["runtime_step"], c.runtime_step) << c.status;
        EXPECT_EQ(state["tasks"], Json::array()) << c.status;
    }
}

TEST_F(StateTest, CountsTitlesAndSettingsFollowTheProjectFiles) {
    const fs::path folder = project("series");
    // The limits are deliberately reversed, 100 and 70; the record must hold them as 70 and 100,
    // with (70 + 100) / 2 = 85 as the episode length.
    put(folder, "config.json",
        R"({"title": "配置名", "episode_seconds_min": 100, "episode_seconds_max": 70, "generation_mode": "full",
            "adaptation_strength": 0, "video_resolution": null})");
    put(folder, "00_adapted_novel.json", R"({"title": "改编名"})");
    Json outline = Json::array();
    // Forty outline entries match the plan and the manifest's episode count, and in that situation
    // the manifest's 320 clips are accepted.
    for (int e = 1; e <= 40; ++e) outline.push_back({{"episode", e}});
    write_file(folder / "02_series_outline.json", outline.dump());
    put(folder, "02_outline_plan.json", R"({"episode_count": 40})");
    put(folder, "manifest.json", R"({"metrics": {"episodes": 40, "clips": 320}})");
    put(folder, "status.json", R"({"state": "completed", "progress": 45.7, "stage": "完成"})");
    Json state = load(folder, Json{{"video_resolution", "1080p"}, {"video_concurrency", 8}});
    EXPECT_EQ(state["title"], "改编名");
    EXPECT_EQ(state["outline_episodes"], 40);
    EXPECT_EQ(state["outline_plan"], 40);
    EXPECT_EQ(state["episodes"], 40);
    EXPECT_EQ(state["clips"], 320);
    EXPECT_EQ(state["progress"], 45);
    EXPECT_EQ(state["episode_seconds_min"], 70);
    EXPECT_EQ(state["episode_seconds_max"], 100);
    EXPECT_EQ(state["episode_seconds"], 85);
    EXPECT_EQ(state["generation_mode"], "full");
    EXPECT_EQ(state["adaptation_strength"], 0);
    EXPECT_EQ(state["video_resolution"], "720p");  // present but null: the default, not the previous value
    EXPECT_EQ(state["video_concurrency"], 8);      // absent: the window's previous value

    // A pilot manifest gives no clip count; a plan without outline gives the planned episodes.
    const fs::path pilot = project("pilot");
    // Both titles are present but empty, and the result stays empty. The folder name is used only
    // when no title can be read, as in the damaged project below.
    put(pilot, "config.json", R"({"title": ""})");
    put(pilot, "00_adapted_novel.json", R"({"title": ""})");
    put(pilot, "02_outline_plan.json", R"({"episode_count": 60})");
    // The manifest covers 2 episodes against 60 planned, so its 16 clips are not reported as the
    // project's count.
    put(pilot, "manifest.json", R"({"metrics": {"episodes": 2, "clips": 16}})");
    state = load(pilot);
    EXPECT_EQ(state["title"], "");
    EXPECT_EQ(state["outline_episodes"], 0);
    EXPECT_EQ(state["episodes"], 60);
    EXPECT_EQ(state["clips"], 0);

    // Damaged files read as their defaults: a byte-order mark, a list at the top, bad metrics.
    const fs::path damaged = project("damaged");
    put(damaged, "config.json", "\xEF\xBB\xBF{\"title\": \"带标记\"}");
    put(damaged, "status.json", "[\"running\"]");
    put(damaged, "manifest.json", R"({"metrics": [40]})");
    state = load(damaged);
    EXPECT_EQ(state["title"], "damaged");
    EXPECT_EQ(state["status_state"], "idle");
    EXPECT_EQ(state["clips"], 0);
}

TEST_F(StateTest, TheFolderIsTheGivenOneElseTheNewestProject) {
    // A window of its own is used instead of load(), which passes a folder each time and so can't
    // reach the search for the newest project.
    MainWindow window(QString(), true);
    EXPECT_EQ(window._load_project_state()["folder"], "");  // nothing at all: the empty state
    const fs::path old_one = project("old_one");
    const fs::path new_one = project("new_one");
    const fs::path hidden = project("_hidden");
    const fs::path bare = project("bare");
    for (const auto& f : {old_one, new_one, hidden}) put(f, "config.json", "{}");
    // Ages are set after the config files are written, since adding a file renews the folder's
    // time. `_hidden` and `bare` are made the newest on purpose: they would win if an underscore
    // name or a folder without config.json were a candidate.
    testing::age(old_one, 3);
    testing::age(new_one, 2);
    testing::age(hidden, 0);
    testing::age(bare, 0);
    EXPECT_EQ(window._load_project_state()["folder"], new_one.string());
    // A given folder that does not exist falls back to the newest project.
    EXPECT_EQ(window._load_project_state(QString::fromStdString((root / "gone").string()))["folder"], new_one.string());
    // An existing folder is loaded when named explicitly, even without config.json, and takes its
    // title from the folder name.
    const Json bare_state = window._load_project_state(QString::fromStdString(bare.string()));
    EXPECT_EQ(bare_state["folder"], bare.string());
    EXPECT_EQ(bare_state["title"], "bare");
}

TEST(StageStep, KeywordsDecideInTableOrder) {
    // 主线建议 and 主线梳理 begin with the same two characters but give 3 and 2, so a keyword on that
    // shared part must not decide before the longer one. Text without a known keyword, and empty
    // text, give 1.
    const std::pair<const char*, int> cases[] = {
        {"样片视频待确认", 7}, {"并行分镜", 6}, {"引用校验", 6}, {"定妆图", 5}, {"资产同步", 5},
        {"逐集剧本", 4},       {"全剧大纲", 3}, {"主线建议", 3}, {"主线梳理", 2}, {"人物统一改名", 2},
        {"完成", 7},           {"", 1},         {"等待", 1},
    };
    for (const auto& [stage, step] : cases) EXPECT_EQ(MainWindow::_stage_step(QString::fromUtf8(stage)), step) << stage;
    // The last argument is the fallback. A boolean, a floating-point 4.0 and the out-of-range 9
    // are not accepted as steps, so with an empty stage all three return 3.
    EXPECT_EQ(MainWindow::_reported_step(Json(true), QString(), 3), 3);
    EXPECT_EQ(MainWindow::_reported_step(Json(4.0), QString(), 3), 3);
    EXPECT_EQ(MainWindow::_reported_step(Json(9), QString(), 3), 3);
}

TEST(ProjectRules, FolderComparisonShapeAndSourceNames) {
    // A trailing slash and a "." segment don't matter, but letter case does, and an empty path
    // does not match a real one.
    EXPECT_TRUE(same_path(QStringLiteral("/data/p/雪夜/"), QStringLiteral("/data/p/./雪夜")));
    EXPECT_FALSE(same_path(QStringLiteral("/data/p/A"), QStringLiteral("/data/p/a")));
    EXPECT_FALSE(same_path(QString(), QStringLiteral("/data")));
    EXPECT_EQ(folder_name(QStringLiteral("/data/p/雪夜_1/")), QStringLiteral("雪夜_1"));
    // Text "250" is read as a number and limited to 200. The limits 130 and 10 are reversed and
    // out of range, and end as 60 and 120. In the next check the unreadable count comes first, so
    // the valid 70 is dropped as well.
    EXPECT_EQ(coerce_episode_shape(Json("250"), Json(130), Json(10)), (EpisodeShape{200, 60, 120}));
    EXPECT_EQ(coerce_episode_shape(Json("x"), Json(70), Json()), (EpisodeShape{48, 60, 90}));

    testing::TempDir dir;
    // merge_order only ranks: c.txt moves to the front, x.txt is dropped because source_files
    // lacks it, and a.txt and b.txt follow in their own order.
    const Json ranked = {{"source_files", {"a.txt", "b.txt", "c.txt"}}, {"merge_order", {"c.txt", "x.txt"}}};
    EXPECT_EQ(source_file_names(dir.path(), ranked), (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));
    // Names are trimmed, and those left empty are dropped.
    const Json blanks = {{"source_files", {" a.txt ", "", "  "}}};
    EXPECT_EQ(source_file_names(dir.path(), blanks), std::vector<std::string>{"a.txt"});
    // Chapter numbers are compared as numbers, with the full-width ９ read as 9. Plain text order
    // would put 第10章 before 第2章.
    for (const char* name : {"第10章.txt", "第2章.txt", "第1章.txt", "第９章.txt"}) dir.write(std::string("originals/") + name, "x");
    fs::create_directories(dir / "originals/sub");
    // The empty list names no sources, so the names come from the originals folder, and its
    // subfolder is left out.
    EXPECT_EQ(source_file_names(dir.path(), Json::array()),
              (std::vector<std::string>{"第1章.txt", "第2章.txt", "第９章.txt", "第10章.txt"}));
}

}  // namespace
}  // namespace vantoro::main_window
