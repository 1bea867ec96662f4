/*
 * Runs the clip generator against a stubbed panel and a fake clock, then checks the kind of
 * outcome, the requests the panel received and the files left beside the clip. Two of those files
 * carry state from one call to the next: a submit marker, which stays when nobody knows whether a
 * task was created, and a task record, which names a task that was. Most tests therefore call the
 * generator more than once with the same inputs and compare request or creation counts, since a
 * repeat must resume, adopt or refuse rather than submit again. Changing the prompt, a picture's
 * content or a setting is how a test asks for a fresh task.
 */
#include "app/zealman/clip.h"

#include "app/h3_reference/continuation.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "tests/app/instance_video/instance_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/paid_clip_stop.h"

#include <future>

namespace zm = vantoro::zealman;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::testing::ClipOutcome;
using vantoro::testing::read_file;
using vantoro::testing::starts;
using vantoro::testing::StubPanelClips;
using vantoro::testing::StubReply;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

namespace {

// Two picture inputs and two ratio inputs are declared, so a test can send more pictures than
// there are slots and see both ratios filled. Only the title of node 8 ties the input called value
// to the clip's length.
const Json PANEL_CONFIG = Json::parse(R"j({
  "api_config": {
    "apiNames": {"3:text": "prompt", "8:value": "value", "10:image": "ref_image_0", "11:image": "ref_image_1",
                 "20:ratio": "aspect_ratio", "21:ratio": "aspect_ratio_2"},
    "enabledParams": {"8:value": true}
  },
  "workflow_template": {"8": {"class_type": "PrimitiveFloat", "_meta": {"title": "Duration (seconds)"}}}
})j");

// GoogleTest builds a new fixture for each test, so the stub's counters, the directory and the
// settings start fresh; the service hooks are global and need the destructor.
struct ZealmanClipTest : ::testing::Test {
    vantoro::testing::ScopedFakeClock fake;
    StubPanelClips stub;
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path target = dir / "clips" / "episode_001_E01_C03.mp4";
    vantoro::models::VideoConfig config;
    zm::GenerateOptions options;

    ZealmanClipTest() {
        stub.set_config("U08", PANEL_CONFIG);
        config.mode = "zealman";
        config.base_url = stub.base_url() + "/";
        // The spaces here and the trailing slash above are deliberate. Requests must still go to
        // /api/workflow/config/U08, and the body and the marker must hold plain U08.
        config.workflow_id = " U08 ";
    }
    // The hooks outlive the fixture. Without this reset, the 300 ms limit set by one row below
    // could carry over into whichever test runs next.
    ~ZealmanClipTest() override { vantoro::media::video_service_hooks() = {}; }

    // Reads config and options at the time of the call, so a test changes those members between
    // runs. The duration is fixed at 5, which is the number the sent values are checked against.
    ClipOutcome run(const std::string& prompt = "P", const std::vector<std::string>& refs = {},
                    const std::optional<fs::path>& previous = std::nullopt) {
        return vantoro::testing::classify<zm::ZealmanCancelled, zm::ZealmanPending, zm::ZealmanUnconfirmed,
                                          zm::ZealmanError>(
            [&] { return zm::generate(config, prompt, 5, target, refs, previous, options); });
    }
    fs::path marker() const { return zm::marker_path(target); }
    fs::path task_file() const { return zm::task_file_path(target); }
    // Counts requests that reached the generate path, whatever the answer. stub.creations() counts
    // tasks made, so a submission answered with a queued failure raises this count and leaves that
    // one at 0.
    std::size_t submits() const { return stub.requests(StubPanelClips::GENERATE_PATH).size(); }
    // Pass a request_count() taken earlier to get only the later requests, in order of arrival, as
    // "METHOD path".
    std::vector<std::string> paths_since(std::size_t from) const {
        std::vector<std::string> out;
        const auto all = stub.requests();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].method + " " + all[i].path);
        return out;
    }
};

// Each row makes one submission go wrong and states whether the marker must survive. It stays when
// a task may exist (408, 503, timeout, lost connection, unusable 2xx reply) and goes when the
// panel plainly refused (401, 404) or nothing was submitted.
TEST_F(ZealmanClipTest, SubmissionOutcomes) {
    struct Row {
        const char* name;
        std::function<void(ZealmanClipTest&)> arrange;
        const char* kind;
        // Compared as a prefix, so an empty string accepts whatever text comes.
        std::string message;
        bool marker_kept;
    };
    // The reply is captured by value because the returned function runs later, when the parameter
    // is gone.
    const auto queue = [](StubReply r) { return [r](ZealmanClipTest& t) { t.stub.queue(StubPanelClips::GENERATE_PATH, r); }; };
    const Row rows[] = {
        // The workflow's configuration is read first: nothing is sent without it.
        {"closed port",
         [](ZealmanClipTest& t) { t.config.base_url = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port()); },
         "error", "读取 Zealman 工作流配置失败：无法连接到服务", false},
        {"401", queue(StubReply::json({{"error", "no"}}, 401)), "other", "", false},
        {"404", queue(StubReply::text("no", 404)), "other", "", false},
        {"408", queue(StubReply::text("slow", 408)), "unconfirmed", "Zealman 面板提交未确认：HTTP 408", true},
        {"503", queue(StubReply::text("busy", 503)), "unconfirmed", "Zealman 面板提交未确认：HTTP 503", true},
        {"unanswered",
         [](ZealmanClipTest& t) {
             // The limit of 300 ms runs out long before the reply due at 1500 ms, so the client
             // gives up while a task could still have been made.
             vantoro::media::video_service_hooks().time_limit = std::chrono::milliseconds(300);
             StubReply late = StubReply::json({{"prompt_id", "late"}});
             late.delay = std::chrono::milliseconds(1500);
             t.stub.queue(StubPanelClips::GENERATE_PATH, late);
         },
         "unconfirmed", "Zealman 面板提交未确认：等待响应超时", true},
        {"reset", queue(StubReply::dropped()), "unconfirmed", "Zealman 面板提交未确认：连接中断", true},
        {"not JSON", queue(StubReply::text("<html>")), "unconfirmed", "Zealman 面板提交未确认：服务返回的内容不是 JSON", true},
        // A 2xx reply that names no task may stand for one, whatever it holds:
        // the panel's error text reads the same as a gateway's that gave up waiting.
        {"error text", queue(StubReply::json({{"error", "显存不足"}})), "unconfirmed",
         "Zealman 面板提交未确认：未返回任务编号", true},
        {"no task id", queue(StubReply::json({{"ok", 1}})), "unconfirmed", "Zealman 面板提交未确认：未返回任务编号", true},
        {"array", queue(StubReply::json(Json::array({1}))), "unconfirmed", "Zealman 面板提交未确认：服务返回的内容格式异常", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the same inputs, so a marker left by the row before would turn this row's
        // first run into a repeat refusal.
        fs::remove_all(target.parent_path());
        // The closed port row replaces the address; it is put back at the end of the pass so that
        // later rows reach the stub.
        const std::string base = config.base_url;
        vantoro::media::video_service_hooks() = {};
        row.arrange(*this);
        const ClipOutcome first = run();
        EXPECT_EQ(first.kind, row.kind) << first.message;
        EXPECT_TRUE(starts(first.message, row.message)) << first.message;
        EXPECT_EQ(fs::exists(marker()), row.marker_kept);
        // No row's reply yields a usable task number, so there is nothing to record.
        EXPECT_FALSE(fs::exists(task_file()));
        if (row.marker_kept) {
            const Json m = vantoro::storage::read_json(marker());
            EXPECT_EQ(m["workflow"], "U08");
            // The marker alone must stop the second run: it ends unconfirmed with the repeat
            // message, and the submit count does not move.
            const std::size_t before = submits();
            const ClipOutcome again = run();
            EXPECT_EQ(again.kind, "unconfirmed");
            vantoro::testing::expect_unconfirmed_way_out(first.message, marker().filename().string());
            EXPECT_TRUE(starts(again.message, std::string(zm::UNCONFIRMED_REPEAT_MESSAGE))) << again.message;
            vantoro::testing::expect_unconfirmed_way_out(again.message, marker().filename().string());
            EXPECT_EQ(submits(), before);
        }
        config.base_url = base;
    }
    EXPECT_EQ(stub.creations(), 0);
}

// Follows one clip from tail frame to download, then repeats the call with the file intact and
// with it cut short.
TEST_F(ZealmanClipTest, TailFramePicturesSubmitPollAndDownload) {
    const fs::path a = dir.write("refs/a.png", "picture a");
    const fs::path b = dir.write("refs/b.png", "picture b");
    const fs::path previous = dir.write("clips/episode_001_E01_C02.mp4", vantoro::testing::tiny_mp4());
    stub.queue(StubPanelClips::FREE_PATH, StubReply::text("down", 500));  // never stops a clip
    // A null pending counts as still running, unlike false, which ends the wait. Three polls thus
    // need two pauses, the {2, 2} checked on the fake clock.
    stub.script("zm-1", {StubPanelClips::running(), StubReply::json({{"pending", nullptr}}), StubPanelClips::finished("files/zm-1.mp4")});
    // The middle picture does not exist and is skipped: with the tail frame in front, the uploads
    // are frame, a.png and b.png.
    const ClipOutcome o = run("P", {a.string(), (dir / "refs/gone.png").string(), b.string()}, previous);
    ASSERT_EQ(o.kind, "ok") << o.message;
    EXPECT_EQ(o.result.dump(), Json::parse(R"({"task_id": "zm-1", "path": ")" + target.string() + R"(", "provider": "zealman"})").dump());
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{2, 2}));
    EXPECT_EQ(read_file(target), vantoro::testing::tiny_mp4());
    EXPECT_EQ(vantoro::storage::read_json(task_file())["state"], "downloaded");  // until the list says "completed"
    // The order matters as much as the set: the configuration is read before anything is sent, the
    // failed free call is passed over, and the pictures are uploaded before the submission that
    // names them.
    EXPECT_EQ(paths_since(0), (std::vector<std::string>{
                                  "GET /api/workflow/config/U08", "POST /api/comfy/proxy/free",
                                  "POST /api/comfy/upload/file", "POST /api/comfy/upload/file", "POST /api/comfy/upload/file",
                                  "POST /api/workflow/generate", "GET /api/workflow/result", "GET /api/workflow/result",
                                  "GET /api/workflow/result", "GET /files/zm-1.mp4"}));
    const auto uploads = stub.requests(StubPanelClips::UPLOAD_PATH);
    const fs::path frame = dir / "clips" / "episode_001_E01_C03.last_frame.png";
    EXPECT_EQ(uploads[0].part("file")->content, read_file(frame));  // real ffmpeg tail frame, first slot
    EXPECT_EQ(uploads[0].part("overwrite")->content, "true");
    EXPECT_EQ(uploads[2].part("file")->filename, "b.png");          // uploaded although beyond the slots
    const Json body = stub.requests(StubPanelClips::GENERATE_PATH).at(0).json();
    EXPECT_EQ(body["workflow_id"], "U08");
    const std::string id = body["client_id"];
    EXPECT_EQ(id.size(), 32u);
    // In a UUID written without hyphens, index 12 is the version digit, so 32 characters with a 4
    // there mean a random, version 4 identifier.
    EXPECT_EQ(id[12], '4');
    const Json values = body["input_values"];
    Json expected = Json::object();
    // The tail frame takes the first picture slot, so the prompt's continuation text must point at
    // picture 1.
    expected["prompt"] = vantoro::h3_reference::apply_continuation_anchor("P", "<Picture 1>");
    expected["value"] = 5;
    expected["ref_image_0"] = "episode_001_E01_C03.last_frame.png";
    expected["ref_image_1"] = "a.png";
    expected["aspect_ratio"] = "9:16 (Portrait Widescreen)";
    expected["aspect_ratio_2"] = "9:16 (Portrait Widescreen)";
    // Comparing the dumped text is stricter than comparing values: a duration sent as 5.0 would
    // fail here. It also shows that b.png, which has no slot, is not mentioned.
    EXPECT_EQ(values.dump(), expected.dump());
    EXPECT_NE(values["prompt"].get<std::string>().find("<Picture 1>"), std::string::npos);

    // The same call again adopts the finished clip before any request, the
    // panel's configuration included; a partial file is fetched again, not bought.
    const std::size_t before = stub.request_count();
    const ClipOutcome again = run("P", {a.string(), (dir / "refs/gone.png").string(), b.string()}, previous);
    EXPECT_EQ(again.kind, "ok") << again.message;
    EXPECT_EQ(again.result["task_id"], "zm-1");
    EXPECT_EQ(stub.request_count(), before);
    // Cuts the saved clip to 5000 bytes while its record still names a finished task. The next run
    // must restore the full file, and the creation count stays at 1 after three runs.
    vantoro::testing::write_file(target, vantoro::testing::tiny_mp4().substr(0, 5000));
    EXPECT_EQ(run("P", {a.string(), (dir / "refs/gone.png").string(), b.string()}, previous).kind, "ok");
    EXPECT_EQ(read_file(target), vantoro::testing::tiny_mp4());
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ZealmanClipTest, ResumesTheRecordedTask) {
    stub.script("zm-1", {StubPanelClips::running()});
    // One poll that answers "running" uses up the allowance, so the run ends as pending with its
    // task recorded.
    options.max_polls = 1;
    const ClipOutcome first = run();
    EXPECT_EQ(first.kind, "pending");
    // The message names the task file and the task, and how to free the clip.
    EXPECT_TRUE(starts(first.message, std::string(zm::STILL_RUNNING_MESSAGE) +
                                          "。任务记录：episode_001_E01_C03.zealman_task.json（任务编号 zm-1）"))
        << first.message;
    const Json record = vantoro::storage::read_json(task_file());
    // Pins the exact text of an unfinished record: three keys in this order and no state, which
    // the record gains once the clip is downloaded.
    EXPECT_EQ(read_file(task_file()), "{\"fingerprint\": \"" + record["fingerprint"].get<std::string>() +
                                          "\", \"prompt_id\": \"zm-1\", \"client_id\": \"" +
                                          record["client_id"].get<std::string>() + "\"}");
    const std::size_t from = stub.request_count();
    options.max_polls = 900;
    stub.script("zm-1", {StubPanelClips::finished(stub.url("/files/zm-1.mp4"))});  // an absolute address
    EXPECT_EQ(run().kind, "ok");
    // The recorded task is the clip's: the panel's configuration is not asked again.
    EXPECT_EQ(paths_since(from), (std::vector<std::string>{"GET /api/workflow/result", "GET /files/zm-1.mp4"}));
    // No polls at all: a new task is still submitted and reported pending.
    options.max_polls = 0;
    // The new prompt makes this a different task, so the finished clip of the earlier prompt is
    // not adopted and the creations reach 2.
    EXPECT_TRUE(starts(run("Q").message, std::string(zm::STILL_RUNNING_MESSAGE) + "。任务记录："));
    EXPECT_EQ(stub.creations(), 2);
}

TEST_F(ZealmanClipTest, WaitingEnds) {
    struct Case {
        const char* name;
        StubReply poll;
        std::string message;
    };
    const Case cases[] = {
        {"error wins over pending", StubReply::json({{"pending", true}, {"error", std::string(600, 'x')}}),
         "Zealman 任务失败：" + std::string(500, 'x')},
        {"finished without results", StubReply::json({{"pending", false}}), "工作流已完成但没有视频结果；请确认 R30 工作流包含视频保存节点"},
        {"video with an empty address", StubReply::json({{"pending", false}, {"results", {{{"type", "video"}, {"url", ""}}}}}),
         "工作流已完成但没有视频结果；请确认 R30 工作流包含视频保存节点"},
        {"not JSON", StubReply::text("<html>"), "查询任务失败：面板返回了非 JSON 内容"},
        {"not an object", StubReply::json(Json::array({1})), "查询任务失败：[1]"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub numbers tasks in order of creation, so the five cases get zm-1 to zm-5 and the
        // cancelled run below gets zm-6.
        const std::string id = "zm-" + std::to_string(++n);
        stub.script(id, {c.poll});
        // The case name serves as the prompt. With a shared prompt, the record kept from the
        // previous case would be resumed instead of a new task being made.
        const ClipOutcome o = run(c.name);
        EXPECT_EQ(o.kind, "error");
        EXPECT_TRUE(starts(o.message, c.message)) << o.message;
        EXPECT_EQ(vantoro::storage::read_json(task_file())["prompt_id"], id);
    }
    stub.script("zm-6", {StubPanelClips::running()});
    int asked = 0;
    // Answers no twice and yes from the third question on, so the stop comes after the task is
    // submitted and recorded.
    options.cancelled = [&] { return ++asked > 2; };
    const ClipOutcome stopped = run("stop");
    EXPECT_EQ(stopped.message, "视频任务已停止；面板任务仍在运行，下次继续查询");
    EXPECT_EQ(vantoro::storage::read_json(task_file())["prompt_id"], "zm-6");
    options.cancelled = [] { return true; };
    // With the record gone, a run would have to submit anew. The immediate stop must prevent that,
    // which keeps the creations at 6 and gives the shorter message with no running task in it.
    fs::remove(task_file());
    EXPECT_EQ(run("stop").message, "视频任务已停止");
    EXPECT_EQ(stub.creations(), 6);
}

// A clip paid for and downloaded before whose file is gone, and whose task
// the panel no longer gives: stopped with its record named and kept,
// whatever the panel answers; no second task until the record is removed.
TEST_F(ZealmanClipTest, PaidClipGoneIsNeverBoughtAgain) {
    struct Case {
        const char* name;
        std::function<void(ZealmanClipTest&, const std::string& id)> answer;
        std::string reason;
    };
    const Case cases[] = {
        {"task unknown",
         [](ZealmanClipTest& t, const std::string& id) { t.stub.script(id, {StubReply::json({{"error", "任务不存在"}})}); },
         "Zealman 任务失败：任务不存在"},
        {"video gone",
         [](ZealmanClipTest& t, const std::string& id) { t.stub.set_video(id, StubReply::text("gone", 404)); }, "404"},
        {"no video any more",
         [](ZealmanClipTest& t, const std::string& id) { t.stub.script(id, {StubReply::json({{"pending", false}})}); },
         "工作流已完成但没有视频结果"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.name).kind, "ok");
        // The creation count is also the number of the newest task. Each case makes two, one here
        // and one after its record is removed, so the cases work on zm-1, zm-3 and zm-5.
        const int bought = stub.creations();
        const std::string id = "zm-" + std::to_string(bought);
        fs::remove(target);
        c.answer(*this, id);
        // Run twice because the first stop must leave the record as it was; if it dropped it, the
        // second run would buy another task.
        for (int again = 0; again < 2; ++again) {
            const ClipOutcome o = run(c.name);
            EXPECT_EQ(o.kind, "error");
            vantoro::testing::expect_paid_clip_stop(o.message, "Zealman", "episode_001_E01_C03.zealman_task.json", c.reason);
        }
        EXPECT_EQ(stub.creations(), bought);
        EXPECT_EQ(vantoro::storage::read_json(task_file())["prompt_id"], id);
        // Removing the record is the way to release the clip: the same inputs then create exactly
        // one more task.
        fs::remove(task_file());
        EXPECT_EQ(run(c.name).kind, "ok");
        EXPECT_EQ(stub.creations(), bought + 1);
    }
}

// Tests both sides of the smallest accepted download: 1023 bytes is refused and 1024 is saved.
// Both passes use task zm-1, so the second only fetches again.
TEST_F(ZealmanClipTest, VideoSizeLimit) {
    write_file(target, "earlier clip");
    for (const std::size_t size : {std::size_t(1023), std::size_t(1024)}) {
        SCOPED_TRACE(size);
        stub.set_video("zm-1", StubReply::text(vantoro::testing::tiny_mp4().substr(0, size), 200, "video/mp4"));
        const ClipOutcome o = run();
        if (size == 1023) {
            vantoro::testing::expect_kept_record(o.message, task_file().filename().string(),
                                                 "已生成完毕，但视频未能下载保存（Zealman 返回的视频文件过小或为空）");
            // The refused download must not touch the file already in place.
            EXPECT_EQ(read_file(target), "earlier clip");
        } else {
            EXPECT_EQ(o.kind, "ok") << o.message;
            EXPECT_EQ(fs::file_size(target), 1024u);
        }
        // Neither a refused nor a saved download may leave a partial file in the clip's folder.
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
    }
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ZealmanClipTest, InputsThatNameANewTask) {
    const fs::path a = dir.write("refs/a.png", "AAA");
    // With no polls, each run ends right after submitting or finding its record, so the running
    // total of creations shows whether the inputs counted as new.
    options.max_polls = 0;
    const auto creations_after = [&](const std::string& prompt, const std::vector<std::string>& refs) {
        run(prompt, refs);
        return stub.creations();
    };
    EXPECT_EQ(creations_after("P", {a.string()}), 1);
    fs::create_directories(dir / "moved");
    const fs::path moved = dir / "moved" / "a.png";
    fs::rename(a, moved);
    EXPECT_EQ(creations_after("P", {moved.string()}), 1);  // same content elsewhere
    // The path stays and the bytes change, the reverse of the step before: a picture is identified
    // by its content, so this is a new task.
    write_file(moved, "BBB");
    EXPECT_EQ(creations_after("P", {moved.string()}), 2);
    // duration_key is an instruction, not an input: it sends the 5 to len in place of value, and
    // is itself left out of what the panel receives.
    config.panel_extra = R"({"duration_key": "len", "style": "noir"})";
    EXPECT_EQ(creations_after("P", {moved.string()}), 3);
    const Json values = stub.requests(StubPanelClips::GENERATE_PATH).back().json()["input_values"];
    EXPECT_EQ(values["len"], 5);
    EXPECT_FALSE(values.contains("duration_key"));
    EXPECT_FALSE(values.contains("value"));
    config.aspect_ratio = "16:9";
    EXPECT_EQ(creations_after("P", {moved.string()}), 4);
    EXPECT_EQ(stub.requests(StubPanelClips::GENERATE_PATH).back().json()["input_values"]["aspect_ratio_2"],
              "16:9 (Widescreen)");
}

// A marker blocks only the inputs it was written for. The same prompt is refused, while a changed
// one moves the old marker into the archive folder and submits.
TEST_F(ZealmanClipTest, ChangedInputArchivesTheMarkerAndSubmitsOnce) {
    stub.queue(StubPanelClips::GENERATE_PATH, StubReply::dropped());
    ASSERT_EQ(run("v1").kind, "unconfirmed");
    ASSERT_TRUE(starts(run("v1").message, std::string(zm::UNCONFIRMED_REPEAT_MESSAGE)));
    EXPECT_EQ(run("v2").kind, "ok");
    // The dropped submission made no task in the stub, so the single creation belongs to v2.
    EXPECT_EQ(stub.creations(), 1);
    const fs::path archive = target.parent_path() / "_unconfirmed_submits";
    ASSERT_TRUE(fs::is_directory(archive));
    EXPECT_TRUE(starts(fs::directory_iterator(archive)->path().filename().string(),
                       "episode_001_E01_C03.zealman_submit_pending."));
}

TEST_F(ZealmanClipTest, SettingsAndTailFrameFailures) {
    // A video file of zero bytes has no frame to extract, which must stop the run before
    // submission rather than continue without the frame.
    const fs::path empty = dir.write("clips/empty.mp4", "");
    EXPECT_EQ(run("P", {}, empty).message, "无法提取上一片段的结尾帧");
    config.panel_extra = "[1, 2]";
    EXPECT_EQ(run().message, "附加输入参数须为 JSON 对象");
    config.panel_extra = "";
    config.workflow_id = "  ";
    EXPECT_EQ(run().message, "请选择 Zealman 面板中已保存的 R30 工作流");
    // The blank workflow from the step above is still set, so getting the address message shows
    // that the address is checked first.
    config.base_url = "panel:8443";
    EXPECT_TRUE(starts(run().message, "请填写 Zealman 面板完整地址"));
    EXPECT_EQ(submits(), 0u);
    EXPECT_FALSE(fs::exists(marker()));
}

// Holds one run inside its submission while a second asks for the same clip; the second must be
// turned away at once without submitting.
TEST_F(ZealmanClipTest, TwoThreadsOnOneClip) {
    stub.hold_creations();
    // The async policy is needed: a deferred call would start only at get(), and the loop below
    // would wait for a submission that never comes.
    auto first = std::async(std::launch::async, [this] { return run(); });
    // Waits in real time, up to 1000 steps of 10 ms or about 10 seconds, until the first run's
    // submission has reached the stub.
    for (int i = 0; i < 1000 && submits() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(submits(), 1u);
    const ClipOutcome second = run();
    EXPECT_EQ(second.kind, "error");
    EXPECT_EQ(second.message, zm::CLIP_BUSY_MESSAGE);
    // Must come before get(), which would otherwise wait on a run whose submission is still being
    // held.
    stub.release_creations();
    EXPECT_EQ(first.get().kind, "ok");
    EXPECT_EQ(stub.creations(), 1);
}

}  // namespace
