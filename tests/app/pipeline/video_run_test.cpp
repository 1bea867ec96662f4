// Step 7 on the job thread's side: English H3 direction with its cache, the
// job list, the gates and the render pass with fake renderers.
#include "app/json.h"
#include "app/media/apiz_video.h"
#include "app/media/errors.h"
#include "app/media/task_record.h"
#include "app/values.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/new_tasks.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/preparation.h"
#include "app/storyboard/record.h"
#include "app/video_jobs/planning_rules.h"
#include "app/pipeline/h3_english.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "app/video_jobs/video_run.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include "vantoro_source_root.h"

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;
namespace video_jobs = vantoro::video_jobs;
using vantoro::testing::StubReply;
using vantoro::testing::StubServer;

namespace {

// A real 96x128 PNG made with ffmpeg from the lavfi source `source`.
std::string png_made_by(const std::string& source) {
    vantoro::testing::TempDir dir;
    const fs::path file = dir / "picture.png";
    const std::string command = "ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 1 '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the picture");
    return vantoro::testing::read_file(file);
}

// A small real PNG portrait, made once.
const std::string& portrait_png() {
    static const std::string bytes = png_made_by("testsrc=size=96x128");
    return bytes;
}

// Another real PNG of the same size (a picture the user made anew).
const std::string& other_png() {
    static const std::string bytes = png_made_by("color=c=teal:s=96x128");
    return bytes;
}

// A language model that words its English differently on every request, as real models do:
// each fragment asked for comes back as "take <n> of <fragment number>".
FakeModelClient::Action reworded(int take) {
    return [take](FakeModelClient& model) {
        const Json asked = Json::parse(model.requests().back().user).value("fragments", Json::object());
        Json translations = Json::object();
        for (auto it = asked.begin(); it != asked.end(); ++it)
            translations[it.key()] = "take " + std::to_string(take) + " of " + it.key();
        return Json{{"translations", translations}};
    };
}

class VideoRunTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    void SetUp() override {
        const fs::path source = VANTORO_SOURCE_ROOT;
        fs::copy(source / "prompts", root / "prompts", fs::copy_options::recursive);
        if (fs::exists(source / "skills")) fs::copy(source / "skills", root / "skills", fs::copy_options::recursive);
    }

    std::unique_ptr<Pipeline> make(ProjectConfig cfg) {
        return std::make_unique<Pipeline>(cfg, REGISTRY.create(), project.path(), "full",
                                          fake_services(std::make_shared<FakeSteps>(), model));
    }

    // How a real video run in `folder` ended: the job's state and message, or "failed" and the
    // text of what it threw.
    struct RunEnd {
        std::string state;
        std::string message;
    };
    RunEnd finish_video_run(const ProjectConfig& cfg, const fs::path& folder, const Json& series, const Json& library) {
        Pipeline p(cfg, REGISTRY.create(), folder, "full", fake_services(std::make_shared<BuiltinSteps>(), model));
        try {
            p._finish_video_run(series, library);
            return {REGISTRY.get(p.job.id).state, REGISTRY.get(p.job.id).message};
        } catch (const std::exception& e) {
            return {"failed", e.what()};
        }
    }

    Json status_file() const { return storage::read_json(project / "status.json"); }
    Json jobs_file() const { return storage::read_json(project / "06_video_jobs.json"); }
    static Json jobs_of(const fs::path& folder) { return storage::read_json(folder / "06_video_jobs.json"); }

    // `episodes` boards of two clips each, one character with a portrait inside the project.
    Json boards(int episodes) { return boards(episodes, project.path()); }
    Json boards(int episodes, const fs::path& folder) {
        vantoro::testing::write_file(folder / "04_character_images/c1.png", portrait_png());
        vantoro::testing::write_file(
            folder / "04_character_images.json",
            Json::array({{{"id", "c1"}, {"path", (folder / "04_character_images/c1.png").string()},
                          {"status", "completed"}, {"prompt", "黑发"}}})
                .dump());
        Json out = Json::array();
        for (int e = 1; e <= episodes; ++e) {
            Json clips = Json::array();
            for (int c = 1; c <= 2; ++c) {
                char id[16];
                std::snprintf(id, sizeof id, "E%02d_C%02d", e, c);
                clips.push_back({{"clip_id", id}, {"characters", {"林晚"}}, {"scene", "书店"},
                                 {"duration_seconds", 8}, {"video_prompt", "林晚推门进屋"},
                                 {"dialogue", Json::array({{{"line", "你来了"}, {"start_second", 1},
                                                            {"end_second", 2}, {"speaker", "林晚"}}})}});
            }
            out.push_back({{"episode", e}, {"user_edited", true}, {"shot_contract_version", 1}, {"clips", clips}});
        }
        return out;
    }
    const Json library = Json::parse(R"({"characters": [{"id": "c1", "name": "林晚", "prompt": "黑发"}]})");

    // `cfg` set to render through `mode`'s stub, with what the mode needs beside its settings
    // (the credit balance, a hosted workflow, a ComfyUI adapter, a panel's saved workflow).
    static void configure_paid_mode(vantoro::testing::PaidMode& mode, ProjectConfig& cfg,
                                    const vantoro::testing::TempDir& folder) {
        cfg.video = vantoro::testing::whole_run_video(mode, folder);
    }
};

TEST_F(VideoRunTest, EnglishDirectionCachedByFragmentText) {
    auto p = make(test_config(3, 2, false));
    const std::string prompt = "推门 <Subject 1> 抬头 <Subject 2> 转身";
    const std::string hash(64, 'a');
    model->script(FakeModelClient::answer(
        {{"translations", {{"1", "opens the door"}, {"3", "turns around"}, {"9", "not asked"}}}}));
    EXPECT_EQ(_prepare_h3_english(*p, prompt, hash, 1, "E01_C01"), "opens the door <Subject 1> 抬头 <Subject 2> turns around");
    ASSERT_EQ(model->requests().size(), 1u);
    EXPECT_EQ(model->requests()[0].user, R"({"fragments": {"1": "推门", "2": "抬头", "3": "转身"}})");
    EXPECT_EQ(model->requests()[0].max_tokens, 8192);
    const fs::path cache = h3_fragment_cache_path(project.path(), hash);
    EXPECT_EQ(storage::read_json(cache), (Json{{"推门", "opens the door"}, {"转身", "turns around"}}));
    EXPECT_EQ(storage::read_json(h3_notes_path(project.path(), hash)), Json::array({"导演说明 2 保留中文原文"}));

    // Only the fragment missing from the cache is asked for; the cache gains it.
    model->script(FakeModelClient::answer({{"translations", {{"2", "looks up"}}}}));
    EXPECT_EQ(_prepare_h3_english(*p, prompt, hash, 1, "E01_C01"), "opens the door <Subject 1> looks up <Subject 2> turns around");
    ASSERT_EQ(model->requests().size(), 2u);
    EXPECT_EQ(model->requests()[1].user, R"({"fragments": {"2": "抬头"}})");
    EXPECT_EQ(storage::read_json(cache).size(), 3u);

    // Everything cached: no request and no rewrite of the cache.
    const auto written = fs::last_write_time(cache);
    fs::last_write_time(cache, written - std::chrono::hours(1));
    EXPECT_EQ(_prepare_h3_english(*p, "转身 <Subject 1> 推门", hash, 1, "E01_C01"), "turns around <Subject 1> opens the door");
    EXPECT_EQ(model->requests().size(), 2u);
    EXPECT_EQ(fs::last_write_time(cache), written - std::chrono::hours(1));

    // A damaged cache counts as empty; a failed request is the planning error and writes nothing.
    vantoro::testing::write_file(cache, "{broken");
    model->script(FakeModelClient::fail<std::runtime_error>("上游错误"));
    try {
        _prepare_h3_english(*p, prompt, hash, 2, "E02_C03");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "第2集 E02_C03 的 H3 提示词准备失败：H3 英文提示词：上游错误。尚未提交这批视频。");
    }
    EXPECT_EQ(vantoro::testing::read_file(cache), "{broken");

    // Nothing to translate: no request, no file.
    EXPECT_EQ(_prepare_h3_english(*p, "<Subject 1> waits", std::string(64, 'b'), 1, "E01_C01"), "<Subject 1> waits");
    EXPECT_FALSE(fs::exists(h3_fragment_cache_path(project.path(), std::string(64, 'b'))));
}

TEST_F(VideoRunTest, PlanOnlyWithoutAVideoService) {
    auto p = make(test_config(3, 2, false));
    request_clip_stop(project.path(), 1, "E01_C01");
    video_jobs::run_video_jobs(*p, boards(3), library, {});
    const Json jobs = jobs_file();
    ASSERT_EQ(jobs.size(), 6u);
    std::vector<std::string> keys;
    for (auto it = jobs[0].begin(); it != jobs[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"episode", "clip_id", "clip_index", "scene", "duration_seconds", "prompt",
                                              "prompt_hash", "dialogue", "reference_images", "reference_slots",
                                              "asset_image_refs", "audio_slots", "use_previous_tail", "status",
                                              "input_digests", "request_fingerprint"}));
    EXPECT_EQ(jobs[0]["reference_images"], Json::array({(project / "04_character_images/c1.png").string()}));
    EXPECT_EQ(jobs[5]["clip_index"], 1);
    EXPECT_EQ(status_file()["message"], "分镜与 6 个视频提示词已就绪；配置视频模型后即可自动生成成片");
    EXPECT_EQ(status_file()["stage"], "视频待生成");
    EXPECT_FALSE(fs::exists(project / "06_video_clips"));
    EXPECT_FALSE(is_clip_stop_requested(project.path(), 1, "E01_C01"));
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(VideoRunTest, BadClipIdStopsPlanningBeforeAnyWrite) {
    auto p = make(test_config(3, 2, false));
    project.write("06_video_jobs.json", "[]");
    Json b = boards(1);
    b[0]["clips"][1]["clip_id"] = "../../evil";
    try {
        video_jobs::run_video_jobs(*p, b, library, {});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "第1集分镜的片段编号不合法：../../evil");
    }
    EXPECT_EQ(project.read("06_video_jobs.json"), "[]");
}

TEST_F(VideoRunTest, ReferenceGateCountsOnlyTheRenderScope) {
    ProjectConfig cfg = test_config(3, 2, false);
    cfg.video.mode = "metaso_h3";
    cfg.video.api_key = "mk";
    for (int i = 0; i < 8; ++i) model->script(FakeModelClient::answer({{"translations", Json::object()}}));
    Json b = boards(3);
    for (int e : {0, 2}) {  // episode 3 lies outside the pilot: not counted
        b[e]["clips"][0]["characters"] = {"路人"};  // resolves to no portrait
        b[e]["clips"][0]["dialogue"] = Json::array();
    }
    auto p = make(cfg);
    try {
        video_jobs::run_video_jobs(*p, b, library, {});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("（第1集 E01_C01）"), std::string::npos) << e.what();
    }
    EXPECT_EQ(jobs_file().size(), 6u);
    EXPECT_FALSE(fs::exists(project / "06_video_clips"));
}

TEST_F(VideoRunTest, TooFewH3CreditsWaitsWithoutRendering) {
    StubServer gateway;
    gateway.queue("/api/v3/balance", StubReply::json({{"data", {{"balance", 58}}}}));
    ProjectConfig cfg = test_config(2, 2, false);
    cfg.video.mode = "minimax_h3";
    cfg.video.api_key = "sk-h3";
    cfg.video.base_url = gateway.url("");
    for (int i = 0; i < 8; ++i) model->script(FakeModelClient::answer({{"translations", Json::object()}}));
    auto p = make(cfg);
    bool rendered = false;
    video_jobs::VideoRenderers renderers;
    renderers.render_queue = [&](Pipeline&, video_jobs::RenderPass&) { rendered = true; };
    renderers.assemble_episode = [](Pipeline&, long long, const Json&) {};
    video_jobs::run_video_jobs(*p, boards(2), library, renderers);
    EXPECT_FALSE(rendered);
    EXPECT_EQ(status_file()["message"], "H3 仍需约 412 积分，当前 58；已生成片段保留，充值后可续跑");
    EXPECT_EQ(gateway.requests("/api/v3/balance").at(0).header("Authorization"), "Bearer sk-h3");
    EXPECT_FALSE(fs::exists(project / "06_video_clips"));
}

// After a killed run: clips whose finished task record and clip are on disk
// are adopted, a recorded task is resumed, an unconfirmed submission is not
// sent again; only the clips that need a new paid task count against the
// balance.
TEST_F(VideoRunTest, H3CreditsCountOnlyClipsThatNeedANewTask) {
    StubServer gateway;
    ProjectConfig cfg = test_config(2, 2, false);
    cfg.video.mode = "minimax_h3";
    cfg.video.api_key = "sk-h3";
    cfg.video.base_url = gateway.url("");
    for (int i = 0; i < 24; ++i) model->script(FakeModelClient::answer({{"translations", Json::object()}}));
    bool rendered = false;
    video_jobs::VideoRenderers renderers;
    renderers.render_queue = [&](Pipeline&, video_jobs::RenderPass&) { rendered = true; };
    renderers.assemble_episode = [](Pipeline&, long long, const Json&) {};
    const auto run_with_balance = [&](int balance) {
        gateway.queue("/api/v3/balance", StubReply::json({{"data", {{"balance", balance}}}}));
        rendered = false;
        auto p = make(cfg);
        video_jobs::run_video_jobs(*p, boards(2), library, renderers);
    };
    run_with_balance(58);
    ASSERT_FALSE(rendered);
    const Json jobs = jobs_file();
    ASSERT_EQ(jobs.size(), 4u);

    // What the killed run left beside each clip (the list still says pending).
    const auto target = [&](const Json& job) {
        return project / "06_video_clips" /
               (video_jobs::clip_stem(job["episode"].get<std::int64_t>(), job["clip_id"].get<std::string>(),
                                      video_jobs::frame_suffix(cfg.video.aspect_ratio)) +
                ".mp4");
    };
    const auto fingerprint = [&](const Json& job, const std::string& prompt) {
        return vantoro::media::sha256_hex(vantoro::json::dump_line(vantoro::media::minimax_h3_body(
            cfg.video, prompt, static_cast<int>(vantoro::values::to_int(job["duration_seconds"]).value_or(0)))));
    };
    const auto record = [&](const Json& job, const Json& content) {
        vantoro::testing::write_file(vantoro::media::task_record_path(target(job), ".task.json"), content.dump());
    };
    const std::string clip = vantoro::testing::tiny_mp4();
    vantoro::testing::write_file(target(jobs[0]), clip);
    record(jobs[0], {{"task_id", "t0"}, {"input_fingerprint", fingerprint(jobs[0], vantoro::values::to_text(jobs[0]["prompt"]))},
                     {"state", "downloaded"}, {"path", target(jobs[0]).string()}, {"size", clip.size()}});
    record(jobs[1], {{"task_id", "t1"}, {"input_fingerprint", fingerprint(jobs[1], vantoro::values::to_text(jobs[1]["prompt"]))},
                     {"state", "submitted"}});
    record(jobs[2], {{"task_id", ""}, {"input_fingerprint", fingerprint(jobs[2], vantoro::values::to_text(jobs[2]["prompt"]))},
                     {"state", "submitting"}});
    // The last clip's record is of an earlier prompt: a new task.
    record(jobs[3], {{"task_id", "t3"}, {"input_fingerprint", fingerprint(jobs[3], "earlier prompt")},
                     {"state", "submitted"}});
    const std::int64_t last = video_jobs::h3_credit_estimate(Json::array({jobs[3]}));

    run_with_balance(58);
    EXPECT_FALSE(rendered);
    EXPECT_EQ(status_file()["message"],
              "H3 仍需约 " + std::to_string(last) + " 积分，当前 58；已生成片段保留，充值后可续跑");
    run_with_balance(static_cast<int>(last));
    EXPECT_TRUE(rendered);
}

// Fake renderers: the pilot's clips render, each finished episode reaches the
// composer once, a failed clip fails the step after every assembly.
TEST_F(VideoRunTest, RenderPassWithinThePilotScope) {
    ProjectConfig cfg = test_config(3, 2, false);
    cfg.video.mode = "ark";
    cfg.video.api_key = "ak";
    for (bool fail_one : {false, true}) {
        auto p = make(cfg);
        std::mutex m;
        std::map<long long, int> assembled;
        std::vector<std::size_t> rendered;
        video_jobs::VideoRenderers renderers;
        renderers.render_queue = [&](Pipeline&, video_jobs::RenderPass& pass) {
            for (std::size_t i : pass.active) {
                {
                    std::lock_guard<std::mutex> hold(pass.progress_lock);
                    Json& record = pass.done[i];
                    const bool fails = fail_one && i == 1;
                    record["status"] = fails ? "failed" : "completed";
                    if (fails) record["error"] = "渲染失败";
                    else record["path"] = (pass.video_folder / (record["clip_id"].get<std::string>() + ".mp4")).string();
                    rendered.push_back(i);
                    pass.compose_if_ready(pass.done[i]["episode"].get<long long>(), pass.done);
                }
            }
        };
        renderers.assemble_episode = [&](Pipeline&, long long episode, const Json& records) {
            std::lock_guard<std::mutex> hold(m);
            ++assembled[episode];
            EXPECT_EQ(records.size(), 2u);
        };
        if (fail_one)
            EXPECT_THROW(video_jobs::run_video_jobs(*p, boards(3), library, renderers), vantoro::media::MediaError);
        else
            video_jobs::run_video_jobs(*p, boards(3), library, renderers);
        EXPECT_EQ(rendered, (std::vector<std::size_t>{0, 1, 2, 3}));
        EXPECT_EQ(assembled, (std::map<long long, int>{{1, 1}, {2, 1}}));
        EXPECT_TRUE(fs::is_directory(project / "06_video_clips"));
        EXPECT_EQ(jobs_file()[4]["status"], "pending");
    }
}

// The streams and format of a film as ffprobe reads them.
Json probe(const fs::path& film) {
    const std::string cmd = "ffprobe -v error -show_streams -show_format -of json '" + film.string() + "'";
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    return Json::parse(out);
}

// The pilot gate through the real renderers against a stub video service:
// plan only, then the pilot films awaiting approval, then the rest after
// approval, every clip rendered exactly once.
TEST_F(VideoRunTest, PilotGateThreeRunsEachClipRenderedOnce) {
    vantoro::testing::ScopedFakeClock clock;
    vantoro::testing::StubVideoService ark(vantoro::testing::VideoProtocol::ark);
    const Json series = boards(3);
    ProjectConfig cfg = test_config(3, 2, false);
    auto run = [&](const ProjectConfig& c) {
        Pipeline p(c, REGISTRY.create(), project.path(), "full", fake_services(std::make_shared<BuiltinSteps>(), model));
        p._finish_video_run(series, library);
        return REGISTRY.get(p.job.id).state;
    };
    EXPECT_EQ(run(cfg), "awaiting_video");
    EXPECT_EQ(ark.creations(), 0);

    cfg.video.mode = "ark";
    cfg.video.base_url = ark.base_url();
    cfg.video.api_key = "ak-test";
    EXPECT_EQ(run(cfg), "awaiting_approval");
    EXPECT_EQ(ark.creations(), 4);
    const Json jobs = jobs_file();
    EXPECT_EQ(jobs[4]["status"], "pending");
    EXPECT_TRUE(fs::exists(project / "07_final_episodes/episode_002.mp4"));
    EXPECT_FALSE(fs::exists(project / "07_final_episodes/episode_003.mp4"));

    cfg.pilot_approved = true;
    EXPECT_EQ(run(cfg), "completed");
    EXPECT_EQ(ark.creations(), 6);
    const double clip_seconds = std::stod(probe(project / "06_video_clips/episode_001_E01_C01.mp4")["format"]["duration"].get<std::string>());
    for (const char* film : {"episode_001.mp4", "episode_002.mp4", "episode_003.mp4"}) {
        const Json info = probe(project / "07_final_episodes" / film);
        std::set<std::string> codecs;
        for (const Json& stream : info["streams"]) {
            codecs.insert(stream["codec_name"].get<std::string>());
            if (stream["codec_type"] == "video") {
                EXPECT_EQ(stream["width"], 540) << film;
                EXPECT_EQ(stream["height"], 960) << film;
            }
        }
        EXPECT_EQ(codecs, (std::set<std::string>{"h264", "aac"})) << film;
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 2 * clip_seconds, 0.2) << film;
    }
}

// One episode through each video service's stub to its terminal state; the
// joined film is H.264 and AAC at the 9:16 frame size and as long as its clips.
TEST_F(VideoRunTest, EveryServiceModeToItsFinishedEpisode) {
    using vantoro::testing::VideoProtocol;
    vantoro::testing::ScopedFakeClock clock;
    struct Mode {
        std::string mode;
        std::optional<VideoProtocol> protocol;  // none: hosted workflows or local clips
        std::string state;
        std::string films;
    };
    const std::vector<Mode> modes = {
        {"runninghub", VideoProtocol::runninghub, "completed", "07_final_episodes"},
        {"minimax_h3", VideoProtocol::apiz, "completed", "07_final_episodes"},
        {"metaso_h3", VideoProtocol::metaso, "completed", "07_final_episodes"},
        {"zzdh_h3", VideoProtocol::zzdh, "completed", "07_final_episodes"},
        {"autodl_api", std::nullopt, "completed", "07_final_episodes"},
        {"autodl_comfyui", std::nullopt, "completed", "07_final_episodes"},
        {"zealman", std::nullopt, "completed", "07_final_episodes"},
        {"motion_comic", std::nullopt, "awaiting_video", "07_motion_previews"},
    };
    // The user's ComfyUI workflow (with its bindings) and the panel's saved workflow.
    const Json comfy_workflow = Json::parse(R"({
      "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 0]}},
      "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
      "40": {"class_type": "LoadImage", "inputs": {"image": "first.png"}},
      "41": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "9": {"class_type": "SaveVideo", "inputs": {"images": ["8", 0]}}
    })");
    const Json panel_config = Json::parse(R"j({
      "api_config": {"apiNames": {"3:text": "prompt", "8:value": "value", "10:image": "ref_image_0"},
                     "enabledParams": {"8:value": true}},
      "workflow_template": {"8": {"class_type": "PrimitiveFloat", "_meta": {"title": "Duration (seconds)"}}}
    })j");
    for (const Mode& m : modes) {
        vantoro::testing::TempDir folder;
        const Json series = boards(1, folder.path());
        ProjectConfig cfg = test_config(1, 1, false);
        cfg.video.mode = m.mode;
        cfg.video.api_key = "svc-key";
        std::unique_ptr<vantoro::testing::StubVideoService> paid;
        std::unique_ptr<vantoro::testing::StubHostedWorkflows> hosted;
        std::unique_ptr<vantoro::testing::StubComfyInstance> comfy;
        std::unique_ptr<vantoro::testing::StubPanelClips> panel;
        if (m.protocol) {
            paid = std::make_unique<vantoro::testing::StubVideoService>(*m.protocol);
            cfg.video.base_url = paid->base_url();
            cfg.video.workflow_id = "wf-1";
            cfg.video.workflow_json = folder.write("wf.json", R"({"1": {"inputs": {"text": "x", "duration": 5}}})").string();
            paid->set_fallback("/api/v3/balance", StubReply::json({{"data", {{"balance", 100000}}}}));
        } else if (m.mode == "autodl_api") {
            hosted = std::make_unique<vantoro::testing::StubHostedWorkflows>();
            cfg.video.base_url = hosted->base_url();
            cfg.video.workflow_id = "minimax_h3_zm_u24";
        } else if (m.mode == "autodl_comfyui") {
            comfy = std::make_unique<vantoro::testing::StubComfyInstance>();
            cfg.video.base_url = comfy->base_url();
            cfg.video.workflow_json =
                folder.write("adapter.json", vantoro::json::dump(Json{{"workflow", comfy_workflow},
                                                                      {"bindings", {{"first_frame", "40.image"}, {"reference_images", {"41.image"}}}}}))
                    .string();
        } else if (m.mode == "zealman") {
            panel = std::make_unique<vantoro::testing::StubPanelClips>();
            panel->set_config("U08", panel_config);
            cfg.video.base_url = panel->base_url();
            cfg.video.workflow_id = "U08";
        }
        Pipeline p(cfg, REGISTRY.create(), folder.path(), "full", fake_services(std::make_shared<BuiltinSteps>(), model));
        p._finish_video_run(series, library);
        EXPECT_EQ(REGISTRY.get(p.job.id).state, m.state) << m.mode << " " << REGISTRY.get(p.job.id).message;
        if (m.mode == "motion_comic") {
            // The previews are no films: the run waits for a video service and says what it made, and where.
            const std::string message = REGISTRY.get(p.job.id).message;
            const std::string told = "；已生成 1 集本地配音预览，位于项目文件夹的 07_motion_previews/；成片列表只收录视频服务生成的成片";
            EXPECT_GE(message.size(), told.size());
            EXPECT_EQ(message.substr(message.size() - std::min(message.size(), told.size())), told) << message;
            EXPECT_EQ(message.find("参考图"), std::string::npos) << message;
        }
        if (paid) {
            EXPECT_EQ(paid->creations(), 2) << m.mode;
        }
        if (hosted) {
            EXPECT_EQ(hosted->creations(), 2);
        }
        if (comfy) {
            EXPECT_EQ(comfy->creations(), 2);
        }
        if (panel) {
            EXPECT_EQ(panel->creations(), 2);
        }

        const fs::path clips = folder / "06_video_clips";
        double seconds = 0;
        for (const char* clip : {"episode_001_E01_C01.mp4", "episode_001_E01_C02.mp4"}) {
            ASSERT_TRUE(fs::exists(clips / clip)) << m.mode << " " << clip;
            seconds += std::stod(probe(clips / clip)["format"]["duration"].get<std::string>());
        }
        const fs::path film = folder / m.films / "episode_001.mp4";
        ASSERT_TRUE(fs::exists(film)) << m.mode;
        const Json info = probe(film);
        std::set<std::string> codecs;
        for (const Json& stream : info["streams"]) {
            codecs.insert(stream["codec_name"].get<std::string>());
            if (stream["codec_type"] == "video") {
                EXPECT_EQ(std::make_pair(stream["width"].get<int>(), stream["height"].get<int>()),
                          std::make_pair(540, 960))
                    << m.mode;
            }
        }
        EXPECT_EQ(codecs, (std::set<std::string>{"h264", "aac"})) << m.mode;
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 0.2) << m.mode;
    }
}

TEST_F(VideoRunTest, LocalClipsMadeWithoutTheirPictureSayItAtTheRunsEnd) {
    vantoro::testing::ScopedFakeClock clock;
    vantoro::testing::TempDir folder;
    const Json series = boards(1, folder.path());
    fs::remove(folder / "04_character_images/c1.png");  // the portrait could not be made
    ProjectConfig cfg = test_config(1, 1, false);
    cfg.video.mode = "motion_comic";
    cfg.image.enabled = false;
    const auto [state, message] = finish_video_run(cfg, folder.path(), series, library);
    EXPECT_EQ(state, "awaiting_video") << message;
    EXPECT_NE(message.find("；2 个片段没有可用的参考图，画面为纯色底"), std::string::npos) << message;
    for (const Json& record : jobs_of(folder.path())) EXPECT_EQ(record.value("without_picture", Json()), Json(true)) << record.dump();
}

// A later round of local clips keeps what an earlier round made, with its mark: the run's end
// counts every clip of the project drawn without its picture, not only this round's, and says
// how many clips this round made beside how many are done.
TEST_F(VideoRunTest, ALaterRoundCountsEveryBareClipAndSaysWhatItMade) {
    vantoro::testing::ScopedFakeClock clock;
    struct Row {
        const char* name;
        int episodes;
        bool pilot_first;  // the first round stops at the pilot gate (the first episode)
        bool stopped;      // the first round's last clip was stopped (no file, "cancelled")
        std::string round;  // the second round's words
        std::string bare;
    };
    const Row rows[] = {
        {"resumed after a stop at 1 of 2", 1, false, true, "本轮新生成 1 个，共完成 2/2 个片段（",
         "；2 个片段没有可用的参考图，画面为纯色底"},
        {"the whole series after the pilot", 2, true, false, "本轮新生成 2 个，共完成 4/4 个片段（",
         "；4 个片段没有可用的参考图，画面为纯色底"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vantoro::testing::TempDir folder;
        const Json series = boards(row.episodes, folder.path());
        fs::remove(folder / "04_character_images/c1.png");  // the portrait could not be made
        ProjectConfig cfg = test_config(row.episodes, 1, !row.pilot_first);
        cfg.video.mode = "motion_comic";
        cfg.image.enabled = false;
        ASSERT_EQ(finish_video_run(cfg, folder.path(), series, library).state, "awaiting_video");
        if (row.stopped) {
            Json jobs = jobs_of(folder.path());
            Json& last = jobs.back();
            fs::remove(last["path"].get<std::string>());
            last["status"] = "cancelled";
            last.erase("path");
            last.erase("without_picture");
            storage::write_json(folder / "06_video_jobs.json", jobs);
        }
        cfg.pilot_approved = true;
        const auto [state, message] = finish_video_run(cfg, folder.path(), series, library);
        EXPECT_EQ(state, "awaiting_video") << message;
        EXPECT_EQ(message.rfind(row.round, 0), 0u) << message;
        EXPECT_NE(message.find(row.bare), std::string::npos) << message;
        for (const Json& record : jobs_of(folder.path()))
            EXPECT_EQ(record.value("without_picture", Json()), Json(true)) << record.dump();
    }
}

// A new portrait, location still or prop still changes the request only of a mode that sends
// pictures: in MiniMax H3 (its request carries no picture) the clips keep their English
// direction word for word, however differently the language model would word it again, so the
// count before the run and the run itself both buy nothing, for the whole series and at the
// pilot gate; Metaso and 字字动画 send the picture, and there the count is what the run buys.
TEST_F(VideoRunTest, ANewPictureBuysNothingInAModeThatSendsNoPicture) {
    vantoro::testing::ScopedFakeClock clock;
    struct Row {
        const char* mode;
        const char* picture;  // the file made anew, inside the project
        bool approved;        // false: at the pilot gate (the first of two episodes)
        bool earlier = false;  // the translations kept as an earlier release named them (by prompt hash)
    };
    std::vector<Row> rows;
    const char* pictures[] = {"04_character_images/c1.png", "04_asset_images/l1.png", "04_asset_images/p1.png"};
    for (const char* mode : {"minimax_h3", "metaso_h3", "zzdh_h3"})
        for (const char* picture : pictures)
            for (bool approved : {true, false}) rows.push_back({mode, picture, approved});
    for (const char* picture : pictures) rows.push_back({"minimax_h3", picture, true, true});
    int take = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " · " + row.picture + (row.approved ? " · whole series" : " · pilot gate") +
                     (row.earlier ? " · earlier release's cache" : ""));
        std::unique_ptr<vantoro::testing::PaidMode> mode;
        for (auto& m : vantoro::testing::every_paid_mode())
            if (m->name() == std::string(row.mode)) mode = std::move(m);
        ASSERT_TRUE(mode);
        mode->server().set_fallback("/api/v3/balance", StubReply::json({{"data", {{"balance", 100000}}}}));
        vantoro::testing::TempDir folder;
        // Two episodes of two clips in 书店 with 旧钥匙; 林晚's portrait and both stills on disk.
        Json series = boards(2, folder.path());
        for (Json& board : series) {
            for (Json& clip : board["clips"]) {
                clip["props"] = Json::array({"旧钥匙"});
                clip["video_prompt"] = "林晚推门进屋，" + clip["clip_id"].get<std::string>() + " 抬头看钟";
            }
            storage::write_json(vantoro::storyboard::storyboard_path(folder.path(), board["episode"].get<int>()), board);
        }
        for (const char* still : {"l1", "p1"})
            vantoro::testing::write_file(folder / "04_asset_images" / (std::string(still) + ".png"), portrait_png());
        storage::write_json(folder / "04_asset_images.json",
                            Json::array({{{"kind", "locations"}, {"id", "l1"}, {"status", "completed"},
                                          {"path", (folder / "04_asset_images/l1.png").string()}},
                                         {{"kind", "props"}, {"id", "p1"}, {"status", "completed"},
                                          {"path", (folder / "04_asset_images/p1.png").string()}}}));
        Json assets = library;
        assets["locations"] = Json::array({{{"id", "l1"}, {"name", "书店"}, {"prompt", "旧书店"}}});
        assets["props"] = Json::array({{{"id", "p1"}, {"name", "旧钥匙"}, {"prompt", "铜钥匙"}}});
        storage::write_json(folder / "04_assets.json", assets);

        ProjectConfig cfg = test_config(2, 1, row.approved);
        cfg.video = mode->config();
        const std::size_t scope = row.approved ? 4 : 2;
        for (int n = 0; n < 8; ++n) model->script(reworded(++take));
        const std::size_t asked_before = model->requests().size();
        const auto run = [&] {
            Pipeline p(cfg, REGISTRY.create(), folder.path(), "full", fake_services(std::make_shared<BuiltinSteps>(), model));
            p._finish_video_run(series, assets);
            return REGISTRY.get(p.job.id).message;
        };
        const std::string first = run();
        ASSERT_EQ(static_cast<std::size_t>(mode->creations()), scope) << first;
        ASSERT_GT(model->requests().size(), asked_before) << "the clips' direction holds nothing to translate";
        for (const Json& record : jobs_of(folder.path())) {
            const bool in_scope = row.approved || record["episode"] == Json(1);
            EXPECT_EQ(record["status"], in_scope ? Json("completed") : Json("pending")) << record["clip_id"];
            if (in_scope) {
                EXPECT_NE(record["reference_images"].dump().find(row.picture), std::string::npos);
            }
        }

        if (row.earlier) {
            // Each clip's translation under the name the earlier release gave it.
            const auto prep = vantoro::video_jobs::build_lookups(
                folder.path(), vantoro::video_jobs::resolve_scene_places(folder.path(), series), assets);
            std::set<fs::path> named;
            std::size_t kept = 0;
            vantoro::video_jobs::build_clip_jobs(
                prep, assets, cfg, [&](const std::string& prompt, const std::string& hash, std::int64_t, const std::string&) {
                    const fs::path now = h3_fragment_cache_path(folder.path(), h3_translation_key(prompt));
                    if (fs::exists(now)) fs::copy_file(now, h3_fragment_cache_path(folder.path(), hash), fs::copy_options::overwrite_existing), ++kept;
                    named.insert(now);
                    return prompt;
                });
            ASSERT_EQ(kept, scope);
            for (const fs::path& file : named) fs::remove(file);
        }
        vantoro::testing::write_file(folder / row.picture, other_png());
        const vantoro::video_jobs::NewPaidTasks counted = vantoro::video_jobs::preview_new_paid_tasks(folder.path(), cfg);
        const int made = mode->creations();
        const std::string second = run();
        const std::size_t bought = static_cast<std::size_t>(mode->creations() - made);
        EXPECT_EQ(counted.count(), bought) << second;
        if (row.mode == std::string("minimax_h3")) {
            EXPECT_EQ(bought, 0u);
        } else {
            EXPECT_EQ(bought, scope);
            EXPECT_EQ(counted.count(vantoro::video_jobs::NewTaskReason::Pictures), scope);
        }
    }
}

// The clip's first task fails and the dispatcher sends a second creating request: the run's
// closing message names every task that request may have made, as the service received it. A
// task named is counted; a request answered with a 503 or not at all may have made one
// ("最多"); a 2xx that refuses in the service's documented form made none (the dispatcher then
// tries a third time); in a service without such a form the same reply names no task and may
// stand for one. Over every mode that tries a failed task again.
TEST_F(VideoRunTest, EveryCreatingRequestThatMayHaveMadeATaskIsNamed) {
    vantoro::testing::ScopedFakeClock clock;
    enum class Second { task, status_503, no_answer, refusal };
    struct Row {
        const char* name;
        Second second;
    };
    const std::vector<Row> rows = {
        {"a task", Second::task},
        {"a 503 after the request was sent", Second::status_503},
        {"no answer", Second::no_answer},
        {"a 2xx that refuses", Second::refusal},
    };
    const std::string retried = "任务失败后重试的片段用了不止一个付费视频任务：";
    const std::string maybe = "任务失败后重试的片段可能用了不止一个付费视频任务：";
    for (const Row& row : rows) {
        for (const auto& mode : vantoro::testing::every_paid_mode()) {
            const std::string name = mode->name();
            if (name == "autodl_api") continue;  // called once: a failed task is not tried again
            SCOPED_TRACE(std::string(row.name) + " · " + name);
            vantoro::testing::TempDir folder;
            Json series = boards(1, folder.path());
            series[0]["clips"].erase(1);
            ProjectConfig cfg = test_config(1, 1, false);
            configure_paid_mode(*mode, cfg, folder);
            mode->script(mode->task(1), {mode->failed(mode->task(1), "显存不足")});
            // What a reply that refuses in RunningHub's form is to a service without a form of its own.
            const std::optional<StubReply> refusal = mode->refusal();
            switch (row.second) {
                case Second::task: break;
                case Second::status_503:
                    mode->server().answer_request(mode->create_path(), 2, StubReply::text("upstream timed out", 503));
                    break;
                case Second::no_answer: mode->server().answer_request(mode->create_path(), 2, StubReply::dropped()); break;
                case Second::refusal:
                    mode->server().answer_request(mode->create_path(), 2,
                                                  refusal ? *refusal : StubReply::json({{"code", 1008}, {"msg", "余额不足"}}));
                    break;
            }

            const auto [state, message] = finish_video_run(cfg, folder.path(), series, library);
            const bool made_second = row.second == Second::task || (row.second == Second::refusal && refusal);
            EXPECT_EQ(mode->creations(), made_second ? 2 : 1);
            if (made_second) {
                EXPECT_EQ(state, "completed");
                EXPECT_EQ(message, "已完成 1 集 / 1 个视频片段；" + retried + "E01_C01 共 2 个");
            } else {
                EXPECT_EQ(state, "failed");
                const std::string note = maybe + "E01_C01 最多 2 个。";
                EXPECT_TRUE(message.size() > note.size() && message.compare(message.size() - note.size(), note.size(), note) == 0)
                    << message;
            }
        }
    }
}

// Both clips of a run answered with a reply that names no task: the run's message names the
// file that holds each of them (its task record, or a hosted mode's submit marker), so each
// can be checked on the platform and released, in every paid mode.
TEST_F(VideoRunTest, EveryClipLeftUnconfirmedIsNamedWithItsFile) {
    vantoro::testing::ScopedFakeClock clock;
    for (const auto& mode : vantoro::testing::every_paid_mode()) {
        SCOPED_TRACE(mode->name());
        vantoro::testing::TempDir folder;
        const Json series = boards(1, folder.path());
        ProjectConfig cfg = test_config(1, 1, false);
        configure_paid_mode(*mode, cfg, folder);
        for (int n = 0; n < 2; ++n) mode->server().queue(mode->create_path(), StubReply::json({{"accepted", true}}));
        const std::string message = finish_video_run(cfg, folder.path(), series, library).message;
        EXPECT_EQ(mode->creations(), 0);
        std::vector<std::string> files;
        for (const char* clip : {"E01_C01", "E01_C02"}) {
            const fs::path target = folder / "06_video_clips" / ("episode_001_" + std::string(clip) + ".mp4");
            const fs::path held = mode->marker(target).value_or(mode->record(target));
            EXPECT_TRUE(fs::exists(held)) << held;
            files.push_back(held.filename().string());
        }
        EXPECT_TRUE(message.rfind("E01_C01 · ", 0) == 0) << message;
        EXPECT_NE(message.find("已保留提交记录 " + files[0]), std::string::npos) << message;
        EXPECT_NE(message.find("另有 1 个片段的提交结果同样未确认，各自保留了提交记录：E01_C02（" + files[1] + "）。"),
                  std::string::npos)
            << message;
    }
}

// A clip whose task the service reports failed is tried again by the dispatcher, each try a
// new paid task (AutoDL's hosted workflows are called once): the run's closing message names
// the clips that took more than one paid task and how many, whether the run failed, finished
// or stops at the pilot, in every paid mode through its stub.
TEST_F(VideoRunTest, AClipWhoseTaskFailedAndWasTriedAgainIsNamedWithItsTasks) {
    vantoro::testing::ScopedFakeClock clock;
    const Json comfy_adapter = Json{{"workflow", Json::parse(R"({
      "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 0]}},
      "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
      "40": {"class_type": "LoadImage", "inputs": {"image": "first.png"}},
      "41": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
      "9": {"class_type": "SaveVideo", "inputs": {"images": ["8", 0]}}
    })")},
                                    {"bindings", {{"first_frame", "40.image"}, {"reference_images", {"41.image"}}}}};
    const Json panel_config = Json::parse(R"j({
      "api_config": {"apiNames": {"3:text": "prompt", "8:value": "value", "10:image": "ref_image_0"},
                     "enabledParams": {"8:value": true}},
      "workflow_template": {"8": {"class_type": "PrimitiveFloat", "_meta": {"title": "Duration (seconds)"}}}
    })j");
    struct Row {
        const char* name;
        int episodes;     // of the series; one clip each, the first episode's in the render scope
        int failed;       // the first tasks the service reports failed
        bool retried_ok;  // the run's end when the second try succeeds (else the clip fails)
        const char* state;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"every task fails", 1, 3, false, "failed", ""},
        {"the first task fails, the second succeeds", 1, 1, true, "completed", "已完成 1 集 / 1 个视频片段"},
        {"the pilot's first task fails, the second succeeds", 2, 1, true, "awaiting_approval",
         "已完成并保存前 1 集完整视频；确认可用后再生成剩余集数"},
    };
    for (const Row& row : rows) {
        for (const auto& mode : vantoro::testing::every_paid_mode()) {
            SCOPED_TRACE(std::string(row.name) + " · " + mode->name());
            const std::string name = mode->name();
            const int attempts = name == "autodl_api" ? 1 : 3;
            vantoro::testing::TempDir folder;
            Json series = boards(row.episodes, folder.path());
            for (Json& board : series) board["clips"].erase(1);
            ProjectConfig cfg = test_config(row.episodes, 1, false);
            cfg.video = mode->config();
            if (name == "minimax_h3")
                mode->server().set_fallback("/api/v3/balance", StubReply::json({{"data", {{"balance", 100000}}}}));
            if (name == "autodl_api") cfg.video.workflow_id = "minimax_h3_zm_u24";
            if (name == "autodl_comfyui")
                cfg.video.workflow_json = folder.write("adapter.json", vantoro::json::dump(comfy_adapter)).string();
            if (name == "zealman") static_cast<vantoro::testing::StubPanelClips&>(mode->server()).set_config("U08", panel_config);
            for (int n = 1; n <= row.failed; ++n) mode->script(mode->task(n), {mode->failed(mode->task(n), "显存不足")});

            const auto [state, message] = finish_video_run(cfg, folder.path(), series, library);
            const bool retried = attempts > 1;
            const int bought = std::min(attempts, row.failed + 1);
            EXPECT_EQ(mode->creations(), bought);
            const std::string note = "任务失败后重试的片段用了不止一个付费视频任务：E01_C01 共 " + std::to_string(bought) + " 个";
            if (!retried) {
                EXPECT_EQ(state, "failed");
                EXPECT_EQ(message.find("任务失败后重试"), std::string::npos) << message;
            } else if (row.retried_ok) {
                EXPECT_EQ(state, row.state);
                EXPECT_EQ(message, row.message + ("；" + note)) << message;
            } else {
                EXPECT_EQ(state, "failed");
                EXPECT_TRUE(message.find("首个失败 E01_C01") != std::string::npos) << message;
                EXPECT_TRUE(message.size() > note.size() + 3 &&
                            message.compare(message.size() - note.size() - 3, std::string::npos, note + "。") == 0)
                    << message;
            }
        }
    }
}

}  // namespace
