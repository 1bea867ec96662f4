// Every confirmation before a run that may buy clips, and the notice of a new portrait,
// say how many clips need a new paid video task and why: the engine's one count.
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "app/storyboard/request.h"
#include "app/values.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/new_tasks.h"
#include "app/video_jobs/preparation.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/run/run_controls.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
namespace vj = vantoro::video_jobs;
using testing::DialogLog;
using vantoro::testing::q;

constexpr int EPISODES = 3;
// What a confirmation says after the count of a run in a mode that tries a failed task again.
const QString AGAIN = QStringLiteral("任务失败的片段会在本次运行中重试，每个片段最多再新建 2 个付费视频任务。");

// Records every run start; the run itself is not started.
class Starts {
public:
    Starts() {
        set_pipeline_starter([this](models::ProjectConfig config, const fs::path& resume, const std::string&) {
            configs.push_back(config);
            models::JobStatus job = pipeline::REGISTRY.create();
            pipeline::REGISTRY.update(job.id, {{"project_dir", resume.string()}});
            return pipeline::REGISTRY.get(job.id);
        });
    }
    ~Starts() { set_pipeline_starter(nullptr); }
    std::vector<models::ProjectConfig> configs;
};

void write_settings(const fs::path& root, const std::string& video_provider) {
    storage::write_json(root / "desktop_config.json",
                        Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"},
                                         {"model", "deepseek-chat"}}},
                             {"video", {{"provider", video_provider}, {"model", "doubao-seedance-pro"}}}});
}

// A finished-looking three-episode project of 15 clips: 林晚 (c1) is in 7 of them.
fs::path write_project(const fs::path& folder, const std::string& generation_mode) {
    fs::create_directories(folder);
    storage::write_text(folder / "source.txt", "===== 来源：a.txt =====\n\n雨夜。");
    storage::write_json(folder / "config.json",
                        Json{{"title", "雨夜"}, {"source_files", {"a.txt"}}, {"generation_mode", generation_mode},
                             {"episode_count", EPISODES}, {"pilot_episodes", 2}, {"episode_seconds_min", 60},
                             {"episode_seconds_max", 90}, {"episode_seconds", 75}});
    storage::write_json(folder / "status.json",
                        Json{{"state", "completed"}, {"stage", "全部完成"}, {"progress", 100}, {"message", "完成"}});
    const char* names[] = {"林晚", "顾川", "老周"};
    Json library = {{"characters", Json::array()}, {"locations", Json::array()}, {"props", Json::array()}};
    Json portraits = Json::array();
    for (int i = 0; i < 3; ++i) {
        const std::string id = "c" + std::to_string(i + 1);
        const fs::path image = folder / "04_character_images" / (id + ".png");
        storage::write_text(image, std::string(512, static_cast<char>('a' + i)));
        portraits.push_back({{"id", id}, {"path", image.string()}, {"status", "completed"}, {"prompt", "黑发"}});
        library["characters"].push_back({{"id", id}, {"name", names[i]}, {"prompt", "黑发，深色外套"}});
    }
    storage::write_json(folder / "04_character_images.json", portraits);
    storage::write_json(folder / "04_assets.json", library);
    Json outline = Json::array();
    for (int e = 1; e <= EPISODES; ++e) {
        outline.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
        Json clips = Json::array();
        for (int c = 1; c <= 5; ++c) {
            const int k = (e - 1) * 5 + (c - 1);
            const bool lin = k % 2 == 0 && k < 14;
            char id[16];
            std::snprintf(id, sizeof id, "E%02d_C%02d", e, c);
            clips.push_back({{"clip_id", id},
                             {"characters", lin ? Json::array({"林晚", "顾川"}) : Json::array({"老周"})},
                             {"duration_seconds", 8},
                             {"video_prompt", "推门走进书店，第" + std::to_string(k) + "次抬头"},
                             {"dialogue", Json::array({{{"line", "你终于来了"}, {"start_second", 1}, {"end_second", 2.5},
                                                        {"speaker", lin ? "顾川" : "老周"}}})}});
        }
        storage::write_json(storyboard::storyboard_path(folder, e), Json{{"episode", e}, {"clips", clips}});
    }
    storage::write_json(folder / "02_series_outline.json", outline);
    return folder;
}

// Every clip of the run `cfg` plans in the first `episodes` episodes rendered an hour ago.
void finish(const fs::path& folder, const models::ProjectConfig& cfg, int episodes = EPISODES) {
    Json boards = Json::array();
    for (int e = 1; e <= episodes; ++e) boards.push_back(storage::read_json(storyboard::storyboard_path(folder, e)));
    const Json assets = storage::read_json(folder / "04_assets.json");
    const vj::VideoRunPreparation prep = vj::build_lookups(folder, vj::resolve_scene_places(folder, boards), assets);
    Json jobs = vj::merge_previous(vj::build_clip_jobs(prep, assets, cfg, {}), prep.previous, cfg.video.mode,
                                   folder / "06_video_clips", vj::frame_suffix(cfg.video.aspect_ratio));
    const auto now = fs::file_time_type::clock::now();
    for (const char* id : {"c1", "c2", "c3"})
        fs::last_write_time(folder / "04_character_images" / (std::string(id) + ".png"), now - std::chrono::hours(2));
    for (Json& record : jobs) {
        const fs::path clip = folder / "06_video_clips" /
                              (vj::clip_stem(values::to_int(record["episode"]).value_or(0),
                                             record["clip_id"].get<std::string>(), vj::frame_suffix(cfg.video.aspect_ratio)) +
                               ".mp4");
        vantoro::testing::write_file(clip, "clip");
        fs::last_write_time(clip, now - std::chrono::hours(1));
        record["status"] = "completed";
        record["path"] = clip.string();
        record["provider"] = cfg.video.mode;
    }
    storage::write_json(folder / "06_video_jobs.json", jobs);
}

// The project's whole series run once from the window (every confirmation accepted) and its
// clips then finished as that run would have finished them.
void run_once_and_finish(const fs::path& folder, Starts& starts) {
    {
        DialogLog log(true);
        MainWindow window(q(folder));
        window.run_clicked();
        ASSERT_EQ(starts.configs.size(), 1u);
    }
    finish(folder, starts.configs[0]);
}

class PaidRunCountTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    void SetUp() override {
        ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);
        ::setenv("ARK_API_KEY", "ak-test", 1);
        write_settings(root.path(), "火山方舟 · Seedance");
    }
    void TearDown() override {
        ::unsetenv("DEEPSEEK_API_KEY");
        ::unsetenv("ARK_API_KEY");
        testing::flush_deletes();
    }
    // The message of the one dialog `ask` shows (answered with `answer`).
    static QString asked(const fs::path& folder, const std::function<void(MainWindow&)>& ask, bool answer = false,
                         QString* title = nullptr) {
        DialogLog log(answer);
        MainWindow window(q(folder));
        log.shown.clear();
        ask(window);
        EXPECT_EQ(log.shown.size(), 1u);
        if (log.shown.empty()) return {};
        if (title != nullptr) *title = log.shown[0].title;
        return log.shown[0].message;
    }
};

TEST_F(PaidRunCountTest, TheWholeSeriesConfirmationCountsWhatTheRunWillBuy) {
    const fs::path folder = write_project(root.projects() / "雨夜_20260101_000000", "full");
    Starts starts;
    const auto run = [](MainWindow& w) { w.run_clicked(); };

    // Nothing made yet: every clip is a new task; the confirmation's own lines stay around the count.
    QString title;
    QString message = asked(folder, run, true, &title);
    EXPECT_EQ(title, QStringLiteral("生成全部"));
    QStringList lines = message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << message.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("【生成全部】")));
    EXPECT_EQ(lines[2], QStringLiteral("保留：已完成的集数直接复用，不重复生成；输入有变的片段除外（见下行）。"));
    EXPECT_EQ(lines[3], QStringLiteral("付费视频：需新建 15 个片段的付费视频任务（尚未生成 15 个）。") + AGAIN);
    EXPECT_EQ(lines[4], QStringLiteral("费用：会调用图像与视频模型，费用较高。"));
    ASSERT_EQ(starts.configs.size(), 1u);

    // Finished: nothing is bought, and the confirmation's own line is true as it stands.
    finish(folder, starts.configs[0]);
    message = asked(folder, run);
    lines = message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << message.toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("保留：已完成的集数直接复用，不重复生成。"));
    EXPECT_EQ(lines[3], QStringLiteral("付费视频：没有片段需要新建付费视频任务，已完成的片段直接复用。"));

    // One portrait replaced: its notice and the next confirmation name the 7 clips that show it.
    const fs::path portrait = folder / "04_character_images" / "c1.png";
    storage::write_text(portrait, std::string(512, 'z'));
    message = asked(folder, [&](MainWindow& w) { w._character_image_done(true, "c1", q(portrait)); }, false, &title);
    EXPECT_EQ(title, QStringLiteral("角色参考图已更新"));
    EXPECT_TRUE(message.endsWith(QStringLiteral("\n用到它的 7 个已完成片段下次生成视频时需新建付费视频任务。")))
        << message.toStdString();
    message = asked(folder, run);
    EXPECT_TRUE(message.contains(QStringLiteral("\n付费视频：需新建 7 个片段的付费视频任务（参考图有变 7 个）。") + AGAIN +
                                 QStringLiteral("\n费用：")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("不重复生成；输入有变的片段除外（见下行）。")));
    // The window's count is the engine's: the same configuration planned from the same files.
    EXPECT_EQ(vj::preview_new_paid_tasks(folder, starts.configs[0]).count(), 7u);

    // A storyboard the step cannot plan: the count is said to be unknown, never "nothing".
    const Json board = storage::read_json(storyboard::storyboard_path(folder, 2));
    Json broken = board;
    broken["clips"][0].erase("duration_seconds");
    storage::write_json(storyboard::storyboard_path(folder, 2), broken);
    message = asked(folder, run);
    EXPECT_TRUE(message.contains(QStringLiteral("\n付费视频：未能核对需新建付费视频任务的片段数（分镜片段缺少时长")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("保留：已完成的集数直接复用，不重复生成。")));
    storage::write_json(storyboard::storyboard_path(folder, 2), board);

    // Step 7 made again: its results are deleted, then the run's confirmation counts every clip.
    {
        DialogLog log(true);
        MainWindow window(q(folder));
        log.shown.clear();
        window.viewing_step = 7;
        window.regenerate_current_project();
        ASSERT_EQ(log.shown.size(), 2u);
        EXPECT_EQ(log.shown[0].title, QStringLiteral("重新生成"));
        EXPECT_EQ(log.shown[1].title, QStringLiteral("生成全部"));
        EXPECT_TRUE(log.shown[1].message.contains(QStringLiteral("\n付费视频：需新建 15 个片段的付费视频任务（")))
            << log.shown[1].message.toStdString();
        ASSERT_EQ(starts.configs.size(), 2u);
    }

    // A mode that renders on this computer buys nothing.
    write_settings(root.path(), "本地配音动态剧");
    message = asked(folder, run);
    EXPECT_TRUE(message.contains(QStringLiteral("\n付费视频：当前视频方式在本机合成片段，不新建付费视频任务。\n费用：")))
        << message.toStdString();
    EXPECT_EQ(starts.configs.size(), 2u);
}

// The pilot's confirmations (at the video gate, the sample video regeneration, the sample
// rebuild) count within the pilot's episodes.
TEST_F(PaidRunCountTest, ThePilotConfirmationsCountThePilotsClips) {
    const fs::path folder = write_project(root.projects() / "雨夜_20260101_000000", "full");
    Starts starts;
    ASSERT_NO_FATAL_FAILURE(run_once_and_finish(folder, starts));
    storage::write_text(folder / "04_character_images" / "c1.png", std::string(512, 'z'));
    Json config = storage::read_json(folder / "config.json");
    config["generation_mode"] = "sample";
    storage::write_json(folder / "config.json", config);
    storage::write_json(folder / "status.json", Json{{"state", "awaiting_video"}, {"stage", "样片视频待确认"},
                                                     {"progress", 94}, {"message", "请调整图片与角色语音"}});
    const QString five = QStringLiteral("\n付费视频：需新建 5 个片段的付费视频任务（参考图有变 5 个）。") + AGAIN;
    struct Row {
        QString title;
        std::function<void(MainWindow&)> ask;
        QString line;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("生成样片视频"), [](MainWindow& w) { w.run_clicked(); }, five + QStringLiteral("\n费用：")},
        {QStringLiteral("重生样片视频"), [](MainWindow& w) { w._regen_sample(false); }, five},
        {QStringLiteral("换模型重生视频"), [](MainWindow& w) { w._regen_sample(false, QStringLiteral("火山方舟 · Seedance")); },
         five},
        {QStringLiteral("重生样片视频"), [](MainWindow& w) { w._generate_or_regen_sample(false); }, five},
        {QStringLiteral("重生样片"), [](MainWindow& w) { w._regen_sample_rebuild(false); },
         QStringLiteral("\n付费视频：旧片段归档后，前 2 集的每个片段都会新建付费视频任务（片段数在分镜重做后确定，按分镜的片段数规则估计约 8-24 个）。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        QString title;
        const QString message = asked(folder, row.ask, false, &title);
        EXPECT_EQ(title, row.title);
        EXPECT_TRUE(message.contains(row.line)) << message.toStdString();
    }
    EXPECT_EQ(starts.configs.size(), 1u);
}

// Episodes whose storyboard is not made yet: every confirmation that will buy their clips
// says about how many there are, as their storyboard step takes them (4 to 12 clips an
// episode), for the whole series, at the pilot's video gate and for the sample rebuild.
TEST_F(PaidRunCountTest, EpisodesWithoutStoryboardsAreGivenTheirEstimatedClips) {
    const QString three = QStringLiteral(
        "另有 3 集尚无分镜，其片段待分镜完成后再计入；按分镜的片段数规则估计约 12-36 个，都会新建付费视频任务。");
    const QString two = QStringLiteral(
        "另有 2 集尚无分镜，其片段待分镜完成后再计入；按分镜的片段数规则估计约 8-24 个，都会新建付费视频任务。");
    struct Row {
        const char* name;
        const char* generation_mode;
        Json status;
        QString title;
        std::function<void(MainWindow&)> ask;
        QString line;
    };
    const Json finished = {{"state", "completed"}, {"stage", "全部完成"}, {"progress", 100}, {"message", "完成"}};
    const Json at_gate = {{"state", "awaiting_video"}, {"stage", "样片视频待确认"}, {"progress", 94},
                          {"message", "请调整图片与角色语音"}};
    const std::vector<Row> rows = {
        {"the whole series", "full", finished, QStringLiteral("生成全部"), [](MainWindow& w) { w.run_clicked(); },
         QStringLiteral("\n付费视频：已有分镜的片段都不需新建付费视频任务。") + three + AGAIN + QStringLiteral("\n费用：")},
        {"the pilot's video gate", "sample", at_gate, QStringLiteral("生成样片视频"), [](MainWindow& w) { w.run_clicked(); },
         QStringLiteral("\n付费视频：已有分镜的片段都不需新建付费视频任务。") + two + AGAIN + QStringLiteral("\n费用：")},
        {"a sample run before the gate", "sample", finished, QStringLiteral("生成样片"), [](MainWindow& w) { w.run_clicked(); },
         two + AGAIN + QStringLiteral("\n费用：")},
        {"the pilot's video regenerated", "sample", at_gate, QStringLiteral("重生样片视频"),
         [](MainWindow& w) { w._regen_sample(false); }, two + AGAIN},
        {"the pilot's video made or regenerated", "sample", at_gate, QStringLiteral("重生样片视频"),
         [](MainWindow& w) { w._generate_or_regen_sample(false); }, two + AGAIN},
        {"the sample rebuilt", "sample", at_gate, QStringLiteral("重生样片"),
         [](MainWindow& w) { w._regen_sample_rebuild(false); },
         QStringLiteral("\n付费视频：旧片段归档后，前 2 集的每个片段都会新建付费视频任务（片段数在分镜重做后确定，按分镜的片段数规则估计约 8-24 个）。") +
             AGAIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = write_project(root.projects() / ("雨夜_" + std::string(row.generation_mode)), row.generation_mode);
        for (int e = 1; e <= EPISODES; ++e) fs::remove(storyboard::storyboard_path(folder, e));
        storage::write_json(folder / "status.json", row.status);
        Starts starts;
        QString title;
        const QString message = asked(folder, row.ask, false, &title);
        EXPECT_EQ(title, row.title);
        EXPECT_TRUE(message.contains(row.line)) << message.toStdString();
        EXPECT_TRUE(starts.configs.empty());
        fs::remove_all(folder);
    }
}

// The clips of episodes without a storyboard are estimated as their storyboard step takes
// them: from the floor its request names (clip_count_min) to the ceiling its dialogue split
// may reach (clip_count_hard_max), the clips it asks for (required_clip_count) in between,
// whatever the episodes' set duration or clip length.
TEST(PaidRunEstimate, EpisodesWithoutStoryboardsAreEstimatedAsTheirStoryboardStepTakesThem) {
    const struct Row {
        const char* name;
        int seconds_min;
        int seconds_max;
        int clip_seconds;
        std::size_t episodes;
    } rows[] = {
        {"the defaults", models::DEFAULT_EPISODE_SECONDS_MIN, models::DEFAULT_EPISODE_SECONDS_MAX, 15, 3},
        {"short episodes", 30, 45, 15, 2},
        {"long episodes", 150, 180, 15, 1},
        {"12-second clips", 60, 90, 12, 3},
        {"one episode", 60, 90, 15, 1},
    };
    const Json scripts = Json::array({{{"episode", 1}, {"scenes", Json::array()}}});
    const Json outline = Json::array({{{"episode", 1}}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vantoro::testing::TempDir project;
        models::ProjectConfig cfg;
        cfg.source_text = "原文";
        cfg.api.api_key = "sk-unused";
        cfg.episode_seconds_min = row.seconds_min;
        cfg.episode_seconds_max = row.seconds_max;
        cfg.clip_seconds = row.clip_seconds;
        pipeline::Pipeline p(cfg, pipeline::REGISTRY.create(), project.path(), "full");
        const Json request = storyboard::storyboard_request(p, Json::object(), outline, scripts, Json::object(), 0);
        const auto low = request["clip_count_min"].get<std::size_t>();
        const auto high = request["clip_count_hard_max"].get<std::size_t>();
        EXPECT_EQ(vj::estimated_clips(cfg, row.episodes), std::make_pair(row.episodes * low, row.episodes * high));
        const auto asked = request["required_clip_count"].get<std::size_t>();
        EXPECT_LE(low, asked);
        EXPECT_LE(asked, high);
    }
}

// A pilot of two episodes finished and awaiting approval: the approval (the main button or the
// step page's 确认续跑) asks nothing while the pilot stands as it was made, and asks first, with
// the run's count, once finished clips of it need a new paid task; a cancelled question starts
// nothing and records no approval.
TEST_F(PaidRunCountTest, AnApprovalThatBuysPilotClipsAgainAsksFirst) {
    const fs::path folder = write_project(root.projects() / "雨夜_20260101_000000", "sample");
    Starts starts;
    {
        DialogLog log(true);
        MainWindow window(q(folder));
        window.run_clicked();
        ASSERT_EQ(starts.configs.size(), 1u);
    }
    ASSERT_FALSE(starts.configs[0].pilot_approved);
    finish(folder, starts.configs[0], 2);
    starts.configs.clear();
    const fs::path portrait = folder / "04_character_images" / "c1.png";
    const std::string made = vantoro::testing::read_file(portrait);
    const auto made_at = fs::last_write_time(portrait);
    const Json config = storage::read_json(folder / "config.json");

    enum class Press { main_button, step_page };
    struct Row {
        const char* name;
        bool portrait_changed;
        Press press;
        bool answer;
        bool asked;
        bool started;
    };
    const std::vector<Row> rows = {
        {"unchanged pilot, main button", false, Press::main_button, false, false, true},
        {"unchanged pilot, step page", false, Press::step_page, false, false, true},
        {"portrait of 5 pilot clips changed, main button, confirmed", true, Press::main_button, true, true, true},
        {"portrait of 5 pilot clips changed, step page, confirmed", true, Press::step_page, true, true, true},
        {"portrait of 5 pilot clips changed, main button, cancelled", true, Press::main_button, false, true, false},
        {"portrait of 5 pilot clips changed, step page, cancelled", true, Press::step_page, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storage::write_json(folder / "config.json", config);
        storage::write_json(folder / "status.json", Json{{"state", "awaiting_approval"}, {"stage", "前2集待确认"},
                                                         {"progress", 94}, {"message", "确认可用后再生成剩余集数"}});
        storage::write_text(portrait, row.portrait_changed ? std::string(512, 'z') : made);
        if (!row.portrait_changed) fs::last_write_time(portrait, made_at);
        starts.configs.clear();

        DialogLog log(row.answer);
        MainWindow window(q(folder));
        ASSERT_EQ(window.state_text("status_state"), QStringLiteral("awaiting_approval"));
        log.shown.clear();
        if (row.press == Press::main_button) {
            window.run_clicked();
        } else {
            window.viewing_step = 7;
            window._rebuild_review_center(7);
            QPushButton* approve = nullptr;
            for (QPushButton* b : window.review_center->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("确认续跑")) approve = b;
            ASSERT_NE(approve, nullptr);
            approve->click();
        }

        ASSERT_EQ(log.shown.size(), row.asked ? 1u : 0u) << (log.shown.empty() ? "" : log.shown[0].title.toStdString());
        if (row.asked) {
            EXPECT_EQ(log.shown[0].title, QStringLiteral("确认续跑"));
            const QString message = log.shown[0].message;
            EXPECT_TRUE(message.startsWith(QStringLiteral("【确认续跑】确认前 2 集样片，继续生成剩余全部剧集。\n"
                                                          "注意：样片完成后有 5 个已完成片段的输入有变")))
                << message.toStdString();
            EXPECT_TRUE(message.contains(
                QStringLiteral("\n付费视频：需新建 10 个片段的付费视频任务（参考图有变 5 个、尚未生成 5 个）。") + AGAIN +
                QStringLiteral("\n费用：")))
                << message.toStdString();
        }
        ASSERT_EQ(starts.configs.size(), row.started ? 1u : 0u);
        const Json saved = storage::read_json(folder / "config.json");
        if (row.started) {
            EXPECT_TRUE(starts.configs[0].pilot_approved);
            EXPECT_EQ(saved.value("pilot_approved", Json()), Json(true));
            // The window's count is the engine's for the run it starts.
            const vj::NewPaidTasks tasks = vj::preview_new_paid_tasks(folder, starts.configs[0]);
            EXPECT_EQ(tasks.count(), row.portrait_changed ? 10u : 5u);
        } else {
            EXPECT_FALSE(saved.contains("pilot_approved"));
            EXPECT_EQ(window.state_text("status_state"), QStringLiteral("awaiting_approval"));
        }
    }
}

// In an H3 mode a voice sample bound for 老周 changes his clips: the notice says how many,
// and a batch of new portraits counts each clip that uses any of them once.
TEST_F(PaidRunCountTest, VoiceAndPortraitBatchNoticesCountTheClipsTheyChange) {
    ::setenv("ZZDH_API_KEY", "zz-test", 1);
    write_settings(root.path(), "字字动画 · H3");
    const fs::path folder = write_project(root.projects() / "雨夜_20260101_000000", "full");
    Starts starts;
    ASSERT_NO_FATAL_FAILURE(run_once_and_finish(folder, starts));
    EXPECT_EQ(starts.configs[0].video.mode, "zzdh_h3");
    const fs::path voice = folder / "04_voice_refs" / "c3.wav";
    vantoro::testing::write_file(voice, "RIFF....WAVE");
    const vj::NewPaidTasks tasks = vj::preview_new_paid_tasks(folder, starts.configs[0]);
    ASSERT_GT(tasks.count(), 0u);
    ASSERT_EQ(tasks.count(vj::NewTaskReason::Voices), tasks.count());
    QString title;
    QString message = asked(folder, [](MainWindow& w) { w._voice_upload_done("c3", "老周", {}); }, false, &title);
    EXPECT_EQ(title, QStringLiteral("语音已绑定"));
    EXPECT_TRUE(message.endsWith(QStringLiteral("\n用到它的 %1 个已完成片段下次生成视频时需新建付费视频任务。").arg(tasks.count())))
        << message.toStdString();
    fs::remove(voice);

    // Two portraits at once: 林晚's 7 clips and 顾川's (the same 7) count once.
    storage::write_text(folder / "04_character_images" / "c1.png", std::string(512, 'y'));
    storage::write_text(folder / "04_character_images" / "c2.png", std::string(512, 'x'));
    DialogLog log(false);
    MainWindow window(q(folder));
    EXPECT_EQ(paid_note_for(window, {folder / "04_character_images" / "c1.png", folder / "04_character_images" / "c2.png"}),
              QStringLiteral("\n用到它们的 7 个已完成片段下次生成视频时需新建付费视频任务。"));
    EXPECT_EQ(paid_note_for(window, {folder / "04_character_images" / "c3.png"}), QString());
    ::unsetenv("ZZDH_API_KEY");
}

// A window closed (the user's close, or the program ending) or destroyed while the count of its
// run confirmation or of an upload's notice is planned on a worker: the window does not wait
// for the count, asks nothing and starts no run, and nothing touches it once it is gone.
TEST_F(PaidRunCountTest, AWindowClosedOrGoneDuringTheCountAsksNothingAndStartsNoRun) {
    const fs::path folder = write_project(root.projects() / "雨夜_20260101_000000", "full");
    Starts starts;
    struct Row {
        const char* name;
        bool destroyed;
        std::function<void(MainWindow&)> ask;
    };
    const std::vector<Row> rows = {
        {"run confirmation, window closed", false, [](MainWindow& w) { w.run_clicked(); }},
        {"run confirmation, window destroyed", true, [](MainWindow& w) { w.run_clicked(); }},
        {"sample confirmation, window closed", false, [](MainWindow& w) { w._regen_sample(false); }},
        {"portrait notice, window closed", false,
         [&](MainWindow& w) { w._character_image_done(true, "c1", q(folder / "04_character_images" / "c1.png")); }},
        {"portrait notice, window destroyed", true,
         [&](MainWindow& w) { w._character_image_done(true, "c1", q(folder / "04_character_images" / "c1.png")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The count waits on its worker until the window has gone back to its caller (for at
        // most 20 s, so a window that waits for it still ends the test).
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> counting{0};
        std::atomic<bool> counted{false};
        set_paid_count_hook([&counting, &counted, released] {
            ++counting;
            released.wait_for(std::chrono::seconds(20));
            counted = true;
        });
        DialogLog log(true);
        auto* window = new MainWindow(q(folder));
        QPointer<MainWindow> alive(window);
        log.shown.clear();
        // The close (or the destruction) is the first thing the count's wait handles.
        QTimer::singleShot(0, qApp, [&] {
            if (row.destroyed) delete window;
            else window->close();
        });
        row.ask(*window);
        const bool waited = counted.load();
        release.set_value();
        project_read_pool().waitForDone();
        set_paid_count_hook(nullptr);
        EXPECT_EQ(counting.load(), 1);
        EXPECT_FALSE(waited) << "the window waited for the count";
        EXPECT_TRUE(log.shown.empty()) << (log.shown.empty() ? "" : log.shown[0].title.toStdString());
        EXPECT_TRUE(starts.configs.empty());
        EXPECT_EQ(alive.isNull(), row.destroyed);
        delete alive.data();
    }
}

}  // namespace
}  // namespace vantoro::main_window

namespace vantoro::main_window {
namespace {

// The "费用：" line of each confirmation names only what the run calls and pays, by the saved
// picture and video services; the video gate says whether the pictures exist.
TEST_F(PaidRunCountTest, TheCostLineNamesOnlyTheServicesTheRunCalls) {
    struct Row {
        const char* name;
        Json image;
        const char* video;
        bool ark_key;
        QString whole_series;
        QString rebuild;
        QString gate;
        QString layers;       // 重生剧情 and 重生大纲: the script model, and pictures where assets change
        QString pilot_video;  // 重生样片视频 and 换模型重生视频: video only
    };
    const Row rows[] = {
        {"paid pictures, paid video", Json::object(), "火山方舟 · Seedance", true,
         QStringLiteral("费用：会调用图像与视频模型，费用较高。"), QStringLiteral("费用：会调用文本、图像与视频模型，费用较高。"),
         QStringLiteral("费用：会调用视频模型。"), QStringLiteral("费用：会调用文本与图像模型。"),
         QStringLiteral("费用：会调用视频模型。")},
        {"local pictures, paid video", {{"provider", "comfyui_local"}}, "火山方舟 · Seedance", true,
         QStringLiteral("费用：会调用视频模型，费用较高；图片由本机 ComfyUI 生成。"),
         QStringLiteral("费用：会调用文本与视频模型，费用较高；图片由本机 ComfyUI 生成。"), QStringLiteral("费用：会调用视频模型。"),
         QStringLiteral("费用：会调用文本模型；图片由本机 ComfyUI 生成。"), QStringLiteral("费用：会调用视频模型。")},
        {"no picture service, local clips", Json::object(), "本地配音动态剧", false,
         QStringLiteral("费用：不调用付费的图像或视频模型；未配置图片模型，不生成图片；视频在本机合成，不新建付费视频任务。"),
         QStringLiteral("费用：会调用文本模型；未配置图片模型，不生成图片；视频在本机合成，不新建付费视频任务。"),
         QStringLiteral("费用：不调用付费视频模型；视频在本机合成，不新建付费视频任务。"),
         QStringLiteral("费用：会调用文本模型；未配置图片模型，不生成图片。"),
         QStringLiteral("费用：不调用付费视频模型；视频在本机合成，不新建付费视频任务。")},
        {"local pictures, local clips", {{"provider", "comfyui_local"}}, "本地配音动态剧", false,
         QStringLiteral("费用：不调用付费的图像或视频模型；图片由本机 ComfyUI 生成；视频在本机合成，不新建付费视频任务。"),
         QStringLiteral("费用：会调用文本模型；图片由本机 ComfyUI 生成；视频在本机合成，不新建付费视频任务。"),
         QStringLiteral("费用：不调用付费视频模型；视频在本机合成，不新建付费视频任务。"),
         QStringLiteral("费用：会调用文本模型；图片由本机 ComfyUI 生成。"),
         QStringLiteral("费用：不调用付费视频模型；视频在本机合成，不新建付费视频任务。")},
    };
    const auto last_line = [](const QString& message) {
        const QStringList lines = message.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("费用："))) return line;
        return QString();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.ark_key) ::setenv("ARK_API_KEY", "ak-test", 1);
        else ::unsetenv("ARK_API_KEY");
        storage::write_json(root.path() / "desktop_config.json",
                            Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"},
                                             {"model", "deepseek-chat"}}},
                                 {"image", row.image},
                                 {"video", {{"provider", row.video}, {"model", "doubao-seedance-pro"}}}});
        const fs::path folder = write_project(root.projects() / ("雨夜_" + std::string(row.ark_key ? "a" : "b") +
                                                                 (row.image.empty() ? "1" : "2")),
                                              "full");
        QString title;
        EXPECT_EQ(last_line(asked(folder, [](MainWindow& w) { w.run_clicked(); }, false, &title)), row.whole_series);
        EXPECT_EQ(title, QStringLiteral("生成全部"));
        EXPECT_EQ(last_line(asked(folder, [](MainWindow& w) { w._regen_sample_rebuild(false); }, false, &title)), row.rebuild);
        EXPECT_EQ(title, QStringLiteral("重生样片"));
        // The layer regenerations promise portraits, and their cost, only where pictures are made.
        const bool pictures = !row.image.empty() || row.ark_key;
        for (const auto& [name, layer] : {std::pair{"重生剧情", +[](MainWindow& w) { w._regen_bible(false); }},
                                          std::pair{"重生大纲", +[](MainWindow& w) { w._regen_outline(false); }}}) {
            SCOPED_TRACE(name);
            const QString message = asked(folder, layer, false, &title);
            EXPECT_EQ(title, QString::fromUtf8(name));
            EXPECT_EQ(last_line(message), row.layers) << message.toStdString();
            EXPECT_EQ(message.contains(QStringLiteral("会自动重建资产库与定妆图")), pictures) << message.toStdString();
        }
        EXPECT_EQ(last_line(asked(folder, [](MainWindow& w) { w._regen_sample(false); }, false, &title)), row.pilot_video);
        EXPECT_EQ(title, QStringLiteral("重生样片视频"));
        EXPECT_EQ(last_line(asked(folder, [](MainWindow& w) { w._regen_sample(false, QStringLiteral("本地配音动态剧")); },
                                  false, &title)),
                  row.pilot_video);
        EXPECT_EQ(title, QStringLiteral("换模型重生视频"));

        Json config = storage::read_json(folder / "config.json");
        config["generation_mode"] = "sample";
        storage::write_json(folder / "config.json", config);
        storage::write_json(folder / "status.json", Json{{"state", "awaiting_video"}, {"stage", "样片视频待确认"},
                                                         {"progress", 94}, {"message", "请确认后生成视频"}});
        QString message = asked(folder, [](MainWindow& w) { w.run_clicked(); }, false, &title);
        EXPECT_EQ(title, QStringLiteral("生成样片视频"));
        EXPECT_TRUE(message.startsWith(QStringLiteral("【生成样片视频】前 2 集的剧本、角色图片与分镜已就绪。\n"))) << message.toStdString();
        EXPECT_EQ(last_line(message), row.gate);
        // No picture on disk: the gate says so, and what the clips are made without.
        fs::remove_all(folder / "04_character_images");
        message = asked(folder, [](MainWindow& w) { w.run_clicked(); });
        EXPECT_TRUE(message.startsWith(QStringLiteral(
            "【生成样片视频】前 2 集的剧本与分镜已就绪，还没有角色或场景图片。\n将使用当前的角色语音生成视频，片段不带参考图；")))
            << message.toStdString();
        EXPECT_EQ(last_line(message), row.gate);
    }
}

}  // namespace
}  // namespace vantoro::main_window
