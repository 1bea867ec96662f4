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
#include "app/text.h"
#include "app/values.h"
#include "app/video_jobs/video_run.h"
#include "app/generation/video.h"
#include "app/media/zzdh_video.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>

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

    // One portrait uploaded: exactly the 7 clips that show 林晚, by its content, whether
    // its file is newer than the clips or older (an upload keeps the file's time).
    NewPaidTasks tasks;
    for (const auto& [content, age] : {std::pair{std::string(512, 'z'), std::chrono::hours(0)},
                                       std::pair{std::string(512, 'y'), std::chrono::hours(3)}}) {
        SCOPED_TRACE(age.count());
        storage::write_text(p.portrait("c1"), content);
        fs::last_write_time(p.portrait("c1"), fs::file_time_type::clock::now() - age);
        tasks = p.preview();
        EXPECT_EQ(tasks.count(), 7u) << reasons_of(tasks);
        EXPECT_EQ(tasks.count(NewTaskReason::Pictures), 7u);
        EXPECT_EQ(tasks_using_files(p.dir(), tasks, {p.portrait("c1")}), 7u);
        EXPECT_EQ(tasks_using_files(p.dir(), tasks, {p.portrait("c3")}), 0u);
        EXPECT_EQ(new_paid_tasks_line(tasks), "付费视频：需新建 7 个片段的付费视频任务（参考图有变 7 个）。" + again);
    }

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
    // failed task buys anew, and so does a task recorded for other inputs (set aside).
    Json stored = storage::read_json(p.dir() / "06_video_jobs.json");
    stored[3]["status"] = "running";
    storage::write_json(p.dir() / "06_video_jobs.json", stored);
    tasks = p.preview();
    EXPECT_EQ(tasks.count(), 10u);
    EXPECT_EQ(tasks.count(NewTaskReason::NotMade), 1u);
    const fs::path killed = media::task_record_path(p.clip_file(jobs[3]), ".ark.task.json");
    const std::string sent = jobs[3][REQUEST_FINGERPRINT].get<std::string>();
    ASSERT_FALSE(sent.empty());
    const std::vector<std::pair<std::string, std::size_t>> killed_rows = {
        {R"({"task_id": "t1", "input_fingerprint": ")" + sent + R"(", "state": "submitted"})", 9u},
        {R"({"task_id": "", "input_fingerprint": ")" + sent + R"(", "state": "submitting"})", 9u},
        {R"({"task_id": "t1", "input_fingerprint": ")" + sent + R"(", "state": "downloaded", "size": 4})", 9u},
        {R"({"task_id": "t1", "input_fingerprint": ")" + sent + R"(", "state": "failed", "error": "x"})", 10u},
        {R"({"task_id": "t1", "input_fingerprint": "f", "state": "submitted"})", 10u},
        {R"({"task_id": "", "input_fingerprint": "f", "state": "submitting"})", 10u},
        {"{broken", 9u},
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

// The count asks each clip's own client: for every paid mode, through the
// dispatcher with its retries, a clip is counted exactly when a creating
// request for it then reaches the service. The rows are the states a clip's
// files can be in (none, a finished task, its clip deleted, a task still
// running, a failed task, an unconfirmed submission) and, beside a finished or
// a running task, each input and setting a mode may send changed, and the
// service's address written another way. Each row names the modes that buy.
TEST(NewPaidTasks, TheCountIsWhatTheClientBuys) {
    vt::ScopedFakeClock fake;
    media::video_service_hooks() = {};
    TempDir project;
    const fs::path folder = project.path() / "06_video_clips";
    const fs::path target = folder / "episode_001_E01_C01.mp4";
    const fs::path portrait = project.path() / "04_character_images" / "c1.png";
    const fs::path voice = project.path() / "04_voice_refs" / "c1.wav";
    // Two real pictures (the services that upload them convert them first).
    std::string pictures[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path made = project.path() / ("still" + std::to_string(i) + ".png");
        const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=" + std::string(i ? "blue" : "red") +
                                    ":s=64x64 -frames:v 1 '" + made.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        pictures[i] = vt::read_file(made);
    }

    // A ComfyUI workflow that takes the clip's picture.
    const fs::path comfy_workflow = project.path() / "comfy_workflow.json";
    storage::write_json(comfy_workflow,
                        Json{{"workflow",
                              {{"6", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", ""}, {"clip", {"4", 0}}}}}},
                               {"30", {{"class_type", "VideoLength"}, {"inputs", {{"seconds", 5}}}}},
                               {"40", {{"class_type", "LoadImage"}, {"inputs", {{"image", ""}}}}},
                               {"9", {{"class_type", "SaveVideo"}, {"inputs", {{"images", {"8", 0}}}}}}}},
                             {"bindings", {{"reference_images", {"40.image"}}}}});
    enum class State { none, finished, clip_deleted, running, failed, unconfirmed };
    struct Row {
        const char* name;
        State state;
        std::function<void(models::VideoConfig&, Json&)> change;
        const char* buyers;
    };
    const auto same = [](models::VideoConfig&, Json&) {};
    const auto prompt = [](models::VideoConfig&, Json& r) { r["prompt"] = "P2"; };
    const auto picture = [&](models::VideoConfig&, Json&) { vt::write_file(portrait, pictures[1]); };
    const auto sample = [&](models::VideoConfig&, Json&) { vt::write_file(voice, "RIFF voice B"); };
    const auto model = [](models::VideoConfig& c, Json&) { c.model = "other-model"; };
    const auto audio = [](models::VideoConfig& c, Json&) { c.generate_audio = !c.generate_audio; };
    const auto workflow = [](models::VideoConfig& c, Json&) { c.workflow_id = c.workflow_id + "X"; };
    const auto extra = [](models::VideoConfig& c, Json&) { c.panel_extra = R"({"seed": 7})"; };
    const auto resolution = [](models::VideoConfig& c, Json&) { c.resolution = "480p"; };
    const auto address = [](models::VideoConfig& c, Json&) {
        c.base_url = text::replace_all(c.base_url, "127.0.0.1", "localhost");
    };
    const char* every = "minimax_h3 ark runninghub metaso_h3 zzdh_h3 autodl_api autodl_comfyui zealman ";
    const std::vector<Row> rows = {
        {"fresh", State::none, same, every},
        {"rerun", State::finished, same, ""},
        {"clip file deleted", State::clip_deleted, same, ""},
        {"task running", State::running, same, ""},
        {"task failed", State::failed, same, every},
        {"submission unconfirmed", State::unconfirmed, same, ""},
        {"finished, prompt", State::finished, prompt, every},
        {"finished, portrait", State::finished, picture, "ark metaso_h3 zzdh_h3 autodl_api autodl_comfyui zealman "},
        {"finished, voice", State::finished, sample, "autodl_api "},
        {"finished, model", State::finished, model, "minimax_h3 ark zzdh_h3 "},
        {"finished, generate audio", State::finished, audio, "ark "},
        {"finished, workflow id", State::finished, workflow, "runninghub autodl_api zealman "},
        {"finished, extra inputs", State::finished, extra, "autodl_api zealman "},
        {"finished, resolution", State::finished, resolution, "autodl_api "},
        {"finished, address", State::finished, address, ""},
        {"running, prompt", State::running, prompt, every},
        {"running, portrait", State::running, picture, "ark metaso_h3 zzdh_h3 autodl_api autodl_comfyui zealman "},
        {"running, voice", State::running, sample, "autodl_api "},
        {"running, model", State::running, model, "minimax_h3 ark zzdh_h3 "},
        {"running, generate audio", State::running, audio, "ark "},
        {"running, workflow id", State::running, workflow, "runninghub autodl_api zealman "},
        {"running, extra inputs", State::running, extra, "autodl_api zealman "},
        {"running, resolution", State::running, resolution, "autodl_api "},
        {"running, address", State::running, address, ""},
    };

    // Every creating request that reached the service (AutoDL's at any workflow's address).
    const auto creating_requests = [](vt::PaidMode& mode) {
        if (mode.name() != std::string("autodl_api")) return mode.server().requests(mode.create_path()).size();
        std::size_t count = 0;
        for (const auto& request : mode.server().requests())
            if (request.method == "POST" && text::starts_with(request.path, "/api/v1/comfyui/comfyui_workflow/")) ++count;
        return count;
    };
    for (const Row& row : rows) {
        const auto modes = vt::every_paid_mode();  // a few tasks per row: each row has fresh services
        std::string buyers;
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(row.name) + ", " + mode->name());
            fs::remove_all(folder);
            vt::write_file(portrait, pictures[0]);
            vt::write_file(voice, "RIFF voice A");
            models::VideoConfig config = mode->config();
            if (config.mode == "autodl_comfyui") config.workflow_json = comfy_workflow.string();
            if (config.workflow_id.empty()) config.workflow_id = mode->name() == std::string("autodl_api") ? "" : "wf-1";
            config.model = "video-model";
            Json record = {{"episode", 1},
                           {"clip_id", "E01_C01"},
                           {"prompt", "P"},
                           {"duration_seconds", 5},
                           {"reference_images", Json::array({portrait.string()})},
                           {"reference_slots", Json::array({1})},
                           {"audio_slots", Json::array({Json::array({1, voice.string()})})},
                           {"status", "pending"}};
            std::string last_error;
            const auto call = [&](const models::VideoConfig& c, const Json& r) {
                const generation::ClipCall clip = clip_call(r, c, project.path(), target, std::nullopt);
                try {
                    generation::generate_video_referenced_with(generation::VideoBackends::real(), clip.config, clip.prompt,
                                                          clip.duration, target, clip.references);
                } catch (const std::exception& e) {
                    last_error = e.what();
                }
            };
            const std::string task = mode->task(mode->creations() + 1);
            switch (row.state) {
                case State::none: break;
                case State::finished:
                case State::clip_deleted:
                    call(config, record);
                    ASSERT_TRUE(fs::exists(target)) << last_error;
                    if (row.state == State::clip_deleted) fs::remove(target);
                    break;
                case State::running:
                    mode->script(task, {StubReply::text("upstream busy", 503)});
                    call(config, record);
                    ASSERT_TRUE(fs::exists(mode->record(target)));
                    mode->script(task, {mode->completed(task)});
                    break;
                case State::failed: {
                    // Every attempt's task fails (AutoDL's workflows make one attempt).
                    const int before = mode->creations();
                    for (int n = 1; n <= 3; ++n) mode->script(mode->task(before + n), {mode->failed(task, "no good")});
                    call(config, record);
                    for (int n = mode->creations() + 1; n <= before + 3; ++n)
                        mode->script(mode->task(n), {mode->completed(mode->task(n))});
                    break;
                }
                case State::unconfirmed:
                    mode->server().queue(mode->create_path(), StubReply::json({{"accepted", true}}));
                    call(config, record);
                    break;
            }
            row.change(config, record);
            const bool counted = needs_new_task(record, config, folder);
            const std::size_t sent = creating_requests(*mode);
            call(config, record);
            const std::size_t bought = creating_requests(*mode) - sent;
            EXPECT_EQ(counted ? 1u : 0u, bought) << last_error;
            if (bought > 0) buyers += std::string(mode->name()) + " ";
        }
        EXPECT_EQ(buyers, row.buyers) << row.name;
    }
    media::video_service_hooks() = {};
}

// A clip that continues from the one before is sent that clip: its running task,
// recorded for the finished clip before it, is resumed and counted as nothing new;
// a task recorded without it (or for another clip before it) is not that request.
TEST(NewPaidTasks, AContinuingClipIsJudgedWithTheClipBeforeIt) {
    FinishedProject p("zzdh_h3");
    p.finish();
    const Json jobs = p.plan();
    ASSERT_EQ(jobs[3]["use_previous_tail"], true);
    Json stored = storage::read_json(p.dir() / "06_video_jobs.json");
    stored[3]["status"] = "running";
    storage::write_json(p.dir() / "06_video_jobs.json", stored);
    const fs::path target = p.clip_file(jobs[3]);
    const fs::path before = p.clip_file(jobs[2]);
    const fs::path other = p.dir() / "06_video_clips" / "other.mp4";
    vt::write_file(other, "another clip");
    const std::vector<std::pair<std::optional<fs::path>, std::size_t>> rows = {
        {before, 0u}, {std::nullopt, 1u}, {other, 1u}};
    for (const auto& [previous, count] : rows) {
        SCOPED_TRACE(previous ? previous->string() : "none");
        const generation::ClipCall call = clip_call(jobs[3], p.cfg.video, p.dir(), target, previous);
        media::zzdh_record(call.config, call.prompt, call.duration, target,
                           call.references.get<std::vector<std::string>>(), call.previous_clip)
            .mark_submitted("t1");
        EXPECT_EQ(p.preview().count(), count) << reasons_of(p.preview());
    }
}

// A setting Seedance is not sent (the resolution) buys no clip again: a clip's
// identity is its request. A project whose clip list was written before the
// list held each clip's request is taken as it stands: nothing is bought, and
// the run writes the requests in; a setting the service is sent (the model)
// buys every clip, as the count says.
TEST(NewPaidTasks, ASettingTheServiceIsNotSentBuysNoClip) {
    vt::ScopedFakeClock fake;
    media::video_service_hooks() = {};
    FinishedProject p("ark");
    vt::StubVideoService ark(vt::VideoProtocol::ark);
    p.cfg.video.base_url = ark.base_url();
    p.finish();
    Json earlier = storage::read_json(p.dir() / "06_video_jobs.json");
    for (Json& record : earlier) {
        ASSERT_TRUE(record.contains(REQUEST_FINGERPRINT));
        record.erase(REQUEST_FINGERPRINT);
    }
    storage::write_json(p.dir() / "06_video_jobs.json", earlier);

    const auto run = [&] {
        Json boards = Json::array();
        for (int e = 1; e <= EPISODES; ++e) boards.push_back(storage::read_json(storyboard::storyboard_path(p.dir(), e)));
        pipeline::Pipeline pass(p.cfg, pipeline::REGISTRY.create(), p.dir());
        VideoRenderers renderers = builtin_video_renderers();
        renderers.assemble_episode = [](pipeline::Pipeline&, long long, const Json&) {};
        run_video_jobs(pass, boards, storage::read_json(p.dir() / "04_assets.json"), renderers);
        return ark.creations();
    };
    // Such a list, then the resolution switched before any run: this mode does not send
    // it, so no clip is bought, and the run writes the fingerprints in.
    EXPECT_FALSE(resolution_changes_requests(p.cfg.video));
    const std::string first_resolution = p.cfg.video.resolution;
    ASSERT_NE(first_resolution, "1080p");
    p.cfg.video.resolution = "1080p";
    EXPECT_EQ(p.preview().count(), 0u) << reasons_of(p.preview());
    EXPECT_EQ(run(), 0);
    for (const Json& record : storage::read_json(p.dir() / "06_video_jobs.json")) {
        EXPECT_EQ(record["status"], "completed");
        EXPECT_FALSE(record.value(REQUEST_FINGERPRINT, std::string()).empty());
        EXPECT_FALSE(record.contains(SAME_REQUEST_HASHES));
    }

    // And back, now that the list holds the fingerprints.
    p.cfg.video.resolution = first_resolution;
    EXPECT_EQ(p.preview().count(), 0u) << reasons_of(p.preview());
    EXPECT_EQ(run(), 0);

    // The modes whose requests name the resolution say so (the H3 family in its prompt).
    for (const auto& mode : vt::every_paid_mode()) {
        const std::string name = mode->name();
        EXPECT_EQ(resolution_changes_requests(mode->config()), name != "ark" && name != "runninghub") << name;
    }

    p.cfg.video.model = "another-model";
    const NewPaidTasks tasks = p.preview();
    EXPECT_EQ(tasks.count(), 15u);
    EXPECT_EQ(tasks.count(NewTaskReason::Settings), 15u) << reasons_of(tasks);
    EXPECT_EQ(run(), 15);
    media::video_service_hooks() = {};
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
// preview counts: one count for the confirmation and the run. MiniMax H3 is
// sent the prompt alone: a new portrait changes no request there.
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
    ASSERT_EQ(tasks.count(), 1u) << reasons_of(tasks);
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
