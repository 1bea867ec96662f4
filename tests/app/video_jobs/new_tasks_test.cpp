// The clips that need a new paid video task, and why: counted once, from the
// step's own planning, for the credit gate and the window's confirmations.
#include "app/h3_reference/english.h"
#include "app/media/task_record.h"
#include "app/pipeline/h3_english.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/new_tasks.h"
#include "app/video_jobs/planning_rules.h"
#include "app/video_jobs/preparation.h"
#include "app/video_jobs/run_gates.h"
#include "app/values.h"
#include "app/video_jobs/video_run.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_server.h"
#include "tests/support/paid_modes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;
namespace vt = ::vantoro::testing;
using vt::StubReply;
using vt::StubServer;
using vt::TempDir;

constexpr int EPISODES = 3;
constexpr int CLIPS = 5;

// A finished three-episode project of 15 clips: 林晚 (c1) appears in 7 of them
// (with 顾川), 老周 in the other 8.
class FinishedProject {
public:
    explicit FinishedProject(const std::string& mode) {
        cfg.title = "雨夜";
        cfg.source_text = "雨夜。";
        cfg.episode_count = EPISODES;
        cfg.pilot_episodes = 2;
        cfg.pilot_approved = true;
        cfg.video.mode = mode;
        cfg.video.api_key = "sk-test";
        cfg.video.model = "video-model";
        cfg.video.aspect_ratio = "9:16";
        const char* names[] = {"林晚", "顾川", "老周"};
        Json library = {{"characters", Json::array()}, {"locations", Json::array()}, {"props", Json::array()}};
        Json portraits = Json::array();
        for (int i = 0; i < 3; ++i) {
            const std::string id = "c" + std::to_string(i + 1);
            const fs::path image = portrait(id);
            storage::write_text(image, std::string(512, static_cast<char>('a' + i)));
            portraits.push_back({{"id", id}, {"path", image.string()}, {"status", "completed"}, {"prompt", "黑发"}});
            library["characters"].push_back({{"id", id}, {"name", names[i]}, {"prompt", "黑发，深色外套"}});
        }
        storage::write_json(dir() / "04_character_images.json", portraits);
        storage::write_json(dir() / "04_assets.json", library);
        Json outline = Json::array();
        for (int e = 1; e <= EPISODES; ++e) {
            outline.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
            Json clips = Json::array();
            for (int c = 1; c <= CLIPS; ++c) {
                const int k = (e - 1) * CLIPS + (c - 1);
                const bool lin = k % 2 == 0 && k < 14;
                char id[16];
                std::snprintf(id, sizeof id, "E%02d_C%02d", e, c);
                const std::string speaker = lin ? "顾川" : "老周";
                clips.push_back({{"clip_id", id},
                                 {"characters", lin ? Json::array({"林晚", "顾川"}) : Json::array({"老周"})},
                                 {"duration_seconds", 8},
                                 {"video_prompt", speaker + "推门走进书店，第" + std::to_string(k) + "次抬头"},
                                 {"shots", Json::array({{{"framing", "中景"}, {"action", speaker + "抬头"},
                                                         {"duration_seconds", 8}}})},
                                 {"dialogue", Json::array({{{"line", "你终于来了"}, {"start_second", 1},
                                                            {"end_second", 2.5}, {"speaker", speaker}}})}});
            }
            storage::write_json(storyboard::storyboard_path(dir(), e),
                                Json{{"episode", e}, {"user_edited", true}, {"clips", clips}});
        }
        storage::write_json(dir() / "02_series_outline.json", outline);
    }

    const fs::path& dir() const { return project.path(); }
    fs::path portrait(const std::string& id) const { return dir() / "04_character_images" / (id + ".png"); }
    fs::path clip_file(const Json& record) const {
        return dir() / "06_video_clips" /
               (clip_stem(values::to_int(record["episode"]).value_or(0), record["clip_id"].get<std::string>(),
                          frame_suffix(cfg.video.aspect_ratio)) +
                ".mp4");
    }

    // Step 7's plan now, merged with the stored list (what a run would render).
    Json plan() const {
        Json boards = Json::array();
        for (int e = 1; e <= EPISODES; ++e) boards.push_back(storage::read_json(storyboard::storyboard_path(dir(), e)));
        const Json assets = storage::read_json(dir() / "04_assets.json");
        const VideoRunPreparation prep = build_lookups(dir(), resolve_scene_places(dir(), boards), assets);
        const Json planned = build_clip_jobs(prep, assets, cfg, cached_h3_english(dir()));
        return merge_previous(planned, prep.previous, cfg.video.mode, dir() / "06_video_clips",
                              frame_suffix(cfg.video.aspect_ratio));
    }

    // Every English H3 direction of the plan in the translation cache, as a run leaves it.
    void warm_cache() const {
        Json boards = Json::array();
        for (int e = 1; e <= EPISODES; ++e) boards.push_back(storage::read_json(storyboard::storyboard_path(dir(), e)));
        const Json assets = storage::read_json(dir() / "04_assets.json");
        const VideoRunPreparation prep = build_lookups(dir(), resolve_scene_places(dir(), boards), assets);
        build_clip_jobs(prep, assets, cfg, [&](const std::string& prompt, const std::string& hash, std::int64_t,
                                               const std::string&) {
            Json cache = Json::object();
            h3_reference::english_h3_prompt(prompt, [&](const Json& requested) {
                Json answer = Json::object();
                for (auto it = requested.begin(); it != requested.end(); ++it) {
                    answer[it.key()] = "english direction " + it.key();
                    cache[it.value().get<std::string>()] = answer[it.key()];
                }
                return answer;
            });
            storage::write_json(pipeline::h3_fragment_cache_path(dir(), hash), cache);
            return prompt;
        });
    }

    // Every clip rendered an hour ago, as a finished run leaves the project.
    void finish() {
        Json jobs = plan();
        const auto before = fs::file_time_type::clock::now() - std::chrono::hours(2);
        for (const auto& entry : fs::recursive_directory_iterator(dir()))
            if (entry.is_regular_file()) fs::last_write_time(entry.path(), before);
        for (Json& record : jobs) {
            const fs::path clip = clip_file(record);
            vt::write_file(clip, "clip");
            fs::last_write_time(clip, fs::file_time_type::clock::now() - std::chrono::hours(1));
            record["status"] = "completed";
            record["path"] = clip.string();
            record["provider"] = cfg.video.mode;
        }
        storage::write_json(dir() / "06_video_jobs.json", jobs);
    }

    NewPaidTasks preview() const { return preview_new_paid_tasks(dir(), cfg); }

    vt::ScopedProgramRoot root;
    TempDir project;
    models::ProjectConfig cfg;
};

std::string reasons_of(const NewPaidTasks& tasks) {
    std::string out;
    for (NewTaskReason r : {NewTaskReason::NotMade, NewTaskReason::Missing, NewTaskReason::Voices,
                            NewTaskReason::Pictures, NewTaskReason::Prompt, NewTaskReason::Settings})
        if (tasks.count(r)) out += std::string(reason_label(r)) + "=" + std::to_string(tasks.count(r)) + " ";
    return out;
}

// A portrait upload, a storyboard edit, a lost clip and task records beside
// clips: each row gives the count and the reasons the run will act on.
TEST(NewPaidTasks, ChangedInputsAreCountedWithTheirReasons) {
    FinishedProject p("ark");
    NewPaidTasks fresh = p.preview();
    EXPECT_EQ(fresh.count(), 15u);
    EXPECT_EQ(fresh.count(NewTaskReason::NotMade), 15u);
    const std::string again = "任务失败的片段会在本次运行中重试，每个片段最多再新建 2 个付费视频任务。";
    EXPECT_EQ(new_paid_tasks_line(fresh), "付费视频：需新建 15 个片段的付费视频任务（尚未生成 15 个）。" + again);

    p.finish();
    const NewPaidTasks finished = p.preview();
    EXPECT_EQ(finished.count(), 0u) << reasons_of(finished);
    EXPECT_EQ(new_paid_tasks_line(finished), "付费视频：没有片段需要新建付费视频任务，已完成的片段直接复用。");

    // One portrait uploaded: exactly the 7 clips that show 林晚.
    storage::write_text(p.portrait("c1"), std::string(512, 'z'));
    NewPaidTasks tasks = p.preview();
    EXPECT_EQ(tasks.count(), 7u) << reasons_of(tasks);
    EXPECT_EQ(tasks.count(NewTaskReason::Pictures), 7u);
    EXPECT_EQ(tasks_using_files(p.dir(), tasks, {p.portrait("c1")}), 7u);
    EXPECT_EQ(tasks_using_files(p.dir(), tasks, {p.portrait("c3")}), 0u);
    EXPECT_EQ(new_paid_tasks_line(tasks), "付费视频：需新建 7 个片段的付费视频任务（参考图有变 7 个）。" + again);

    // A storyboard edit of a clip of 老周, and the clip file of another one gone.
    Json board = storage::read_json(storyboard::storyboard_path(p.dir(), 3));
    board["clips"][4]["video_prompt"] = "老周独自离开书店";
    storage::write_json(storyboard::storyboard_path(p.dir(), 3), board);
    const Json jobs = p.plan();
    fs::remove(p.clip_file(jobs[1]));
    tasks = p.preview();
    EXPECT_EQ(tasks.count(), 9u) << reasons_of(tasks);
    EXPECT_EQ(tasks.count(NewTaskReason::Prompt), 1u);
    EXPECT_EQ(tasks.count(NewTaskReason::Missing), 1u);
    EXPECT_EQ(new_paid_tasks_line(tasks),
              "付费视频：需新建 9 个片段的付费视频任务（参考图有变 7 个、提示词有变 1 个、片段文件缺失 1 个）。" + again);

    // Beside a clip whose inputs changed, a task recorded for the earlier inputs is not
    // resumed: a new one is bought (an unreadable record refuses to submit).
    const fs::path changed = media::task_record_path(p.clip_file(jobs[0]), ".ark.task.json");
    const std::vector<std::pair<std::string, std::size_t>> changed_rows = {
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "submitted"})", 9u},
        {R"({"task_id": "", "input_fingerprint": "f", "state": "submitting"})", 9u},
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "downloaded", "size": 4})", 9u},
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "failed", "error": "x"})", 9u},
        {"{broken", 8u},
    };
    for (const auto& [content, count] : changed_rows) {
        SCOPED_TRACE(content);
        vt::write_file(changed, content);
        EXPECT_EQ(p.preview().count(), count);
    }
    fs::remove(changed);

    // A clip of unchanged inputs that a killed run left unfinished: it is made (a new task)
    // unless its recorded task of these inputs is resumed, fetched again or blocks it; a
    // failed task buys anew.
    Json stored = storage::read_json(p.dir() / "06_video_jobs.json");
    stored[3]["status"] = "running";
    storage::write_json(p.dir() / "06_video_jobs.json", stored);
    tasks = p.preview();
    EXPECT_EQ(tasks.count(), 10u);
    EXPECT_EQ(tasks.count(NewTaskReason::NotMade), 1u);
    const fs::path killed = media::task_record_path(p.clip_file(jobs[3]), ".ark.task.json");
    const std::vector<std::pair<std::string, std::size_t>> killed_rows = {
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "submitted"})", 9u},
        {R"({"task_id": "", "input_fingerprint": "f", "state": "submitting"})", 9u},
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "downloaded", "size": 4})", 9u},
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "failed", "error": "x"})", 10u},
    };
    for (const auto& [content, count] : killed_rows) {
        SCOPED_TRACE(content);
        vt::write_file(killed, content);
        EXPECT_EQ(p.preview().count(), count);
    }
    fs::remove(killed);
    stored[3]["status"] = "completed";
    storage::write_json(p.dir() / "06_video_jobs.json", stored);

    // Before the pilot is approved only the pilot's two episodes are in scope.
    p.cfg.pilot_approved = false;
    tasks = p.preview();
    EXPECT_EQ(tasks.count(), 6u) << reasons_of(tasks);  // 林晚 in 5 of the first 10, and the lost clip
    p.cfg.pilot_approved = true;

    // An episode without a storyboard yet is named, none of its clips counted.
    fs::remove(storyboard::storyboard_path(p.dir(), 3));
    tasks = p.preview();
    EXPECT_EQ(tasks.episodes_without_storyboard, 1u);
    EXPECT_NE(new_paid_tasks_line(tasks).find("另有 1 集尚无分镜"), std::string::npos) << new_paid_tasks_line(tasks);
}

// A run that buys says that a clip whose task fails is tried again within the run, and how
// many more tasks that may buy: the dispatcher's further attempts of the mode (AutoDL's hosted
// workflows are called once).
TEST(NewPaidTasks, TheLinesSayAFailedTaskIsTriedAgainWithinTheRun) {
    for (const auto& mode : vt::every_paid_mode()) {
        SCOPED_TRACE(mode->name());
        const std::string again = std::string(mode->name()) == "autodl_api"
                                      ? ""
                                      : "任务失败的片段会在本次运行中重试，每个片段最多再新建 2 个付费视频任务。";
        NewPaidTasks tasks = paid_mode(mode->config());
        ASSERT_TRUE(tasks.buys);
        EXPECT_EQ(new_paid_tasks_line(tasks), "付费视频：没有片段需要新建付费视频任务，已完成的片段直接复用。");
        tasks.indices = {0, 3};
        tasks.reasons = {NewTaskReason::NotMade, NewTaskReason::Pictures};
        EXPECT_EQ(new_paid_tasks_line(tasks), "付费视频：需新建 2 个片段的付费视频任务（参考图有变 1 个、尚未生成 1 个）。" + again);
        EXPECT_EQ(rebuild_paid_tasks_line(tasks, 2),
                  "付费视频：旧片段归档后，前 2 集的每个片段都会新建付费视频任务（片段数在分镜重做后确定）。" + again);
    }
}

// Modes that buy nothing say so, whatever changed.
TEST(NewPaidTasks, LocalAndUnconfiguredModesBuyNothing) {
    struct Row {
        std::string mode;
        std::string key;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"motion_comic", "", "付费视频：当前视频方式在本机合成片段，不新建付费视频任务。"},
        {"manifest", "", "付费视频：未配置视频模型，本次只写出视频提示词，不新建付费视频任务。"},
        {"ark", "", "付费视频：未配置视频模型，本次只写出视频提示词，不新建付费视频任务。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        FinishedProject p(row.mode);
        p.cfg.video.api_key = row.key;
        const NewPaidTasks tasks = p.preview();
        EXPECT_FALSE(tasks.buys);
        EXPECT_EQ(tasks.count(), 0u);
        EXPECT_EQ(new_paid_tasks_line(tasks), row.line);
    }
}

// A voice sample added for 老周 changes the voice slots of his clips in an H3
// mode; the count names the voices, and the upload's file finds them.
TEST(NewPaidTasks, AVoiceSampleAddedCountsAsVoices) {
    FinishedProject p("zzdh_h3");
    p.finish();
    ASSERT_EQ(p.preview().count(), 0u) << reasons_of(p.preview());
    const fs::path voice = p.dir() / "04_voice_refs" / "c3.wav";
    vt::write_file(voice, "RIFF");
    const NewPaidTasks tasks = p.preview();
    EXPECT_GT(tasks.count(), 0u);
    EXPECT_EQ(tasks.count(NewTaskReason::Voices), tasks.count()) << reasons_of(tasks);
    EXPECT_EQ(tasks_using_files(p.dir(), tasks, {voice}), tasks.count());
}

// The credit gate of MiniMax H3 asks for the credits of exactly the clips the
// preview counts: one count for the confirmation and the run.
TEST(NewPaidTasks, TheCreditGateSumsTheClipsThePreviewCounts) {
    FinishedProject p("minimax_h3");
    p.warm_cache();
    p.finish();
    ASSERT_EQ(p.preview().count(), 0u) << reasons_of(p.preview());
    storage::write_text(p.portrait("c1"), std::string(512, 'z'));
    Json board = storage::read_json(storyboard::storyboard_path(p.dir(), 1));
    board["clips"][1]["dialogue"][0]["line"] = "我一直在等你";
    storage::write_json(storyboard::storyboard_path(p.dir(), 1), board);
    p.warm_cache();  // the run asks no model: every direction is cached, as the preview reads it
    const NewPaidTasks tasks = p.preview();
    ASSERT_EQ(tasks.count(), 8u) << reasons_of(tasks);
    EXPECT_EQ(tasks.count(NewTaskReason::Pictures), 7u);
    EXPECT_EQ(tasks.count(NewTaskReason::Prompt), 1u);

    StubServer gateway;
    gateway.queue("/api/v3/balance", StubReply::json({{"data", {{"balance", 1}}}}));
    p.cfg.video.base_url = gateway.url("");
    Json boards = Json::array();
    for (int e = 1; e <= EPISODES; ++e) boards.push_back(storage::read_json(storyboard::storyboard_path(p.dir(), e)));
    pipeline::Pipeline run(p.cfg, pipeline::REGISTRY.create(), p.dir());
    VideoRenderers renderers;
    bool rendered = false;
    renderers.render_queue = [&](pipeline::Pipeline&, RenderPass&) { rendered = true; };
    renderers.assemble_episode = [](pipeline::Pipeline&, long long, const Json&) {};
    run_video_jobs(run, boards, storage::read_json(p.dir() / "04_assets.json"), renderers);
    EXPECT_FALSE(rendered);
    EXPECT_EQ(storage::read_json(p.dir() / "status.json")["message"],
              credit_shortfall_message(new_task_credits(tasks), 1));
    EXPECT_EQ(new_task_credits(tasks), h3_credit_estimate(tasks.records));
}

}  // namespace
}  // namespace vantoro::video_jobs
