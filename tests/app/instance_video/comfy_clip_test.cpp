/*
 * Drives generate against a stub ComfyUI instance and checks its outcome, the files it leaves and
 * the number of tasks it creates. A run binds the graph, uploads pictures, submits, polls the
 * history and downloads the video. A submission with an uncertain result leaves a marker, and one
 * that was given an id leaves a task file; a later run with the same input reads these and stops
 * or resumes instead of submitting again. Changed input has a different fingerprint and leads to a
 * new submission. The fixture's settings carry over between runs within a test, so the order of
 * steps matters.
 */
#include "app/json.h"
#include "app/autodl_comfyui/clip.h"

#include "app/http/errors.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/zealman/panel.h"
#include "tests/app/instance_video/instance_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/paid_clip_stop.h"

#include <future>

namespace acu = vantoro::autodl_comfyui;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::testing::ClipOutcome;
using vantoro::testing::read_file;
using vantoro::testing::starts;
using vantoro::testing::StubComfyInstance;
using vantoro::testing::StubReply;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

namespace {

// Prompt and seconds have no entry in BINDINGS and must be detected: the empty text in node 6
// still counts as a prompt input. Node 40 takes the first frame, and 41 and 42 are the two
// reference slots, so a third picture can't be placed.
const Json WORKFLOW = Json::parse(R"({
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 0]}},
  "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
  "40": {"class_type": "LoadImage", "inputs": {"image": "first.png"}},
  "41": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
  "42": {"class_type": "LoadImage", "inputs": {"image": "b.png"}},
  "9": {"class_type": "SaveVideo", "inputs": {"images": ["8", 0]}}
})");
const Json BINDINGS = {{"first_frame", "40.image"}, {"reference_images", {"41.image", "42.image"}}};

// Members are built in the order of declaration. dir has to come before target, whose initializer
// uses it, and stub before the constructor body, which reads its address.
struct ComfyClipTest : ::testing::Test {
    // Waits between polls go through this clock, which records their lengths for the tests to
    // compare.
    vantoro::testing::ScopedFakeClock fake;
    StubComfyInstance stub;
    TempDir dir;
    // Marker, task file, tail frame and archived records all take their names from this stem,
    // which is why the tests spell out episode_001_E01_C02.
    fs::path target = dir / "clips" / "episode_001_E01_C02.mp4";
    vantoro::models::VideoConfig config;
    acu::GenerateOptions options;

    ComfyClipTest() {
        write_file(dir / "adapter.json", json_text(Json{{"workflow", WORKFLOW}, {"bindings", BINDINGS}}));
        config.mode = "autodl_comfyui";
        // The blanks and extra slashes must be stripped before use; the stored service_url is
        // later compared with the bare address.
        config.base_url = " " + stub.base_url() + "// ";
        config.workflow_json = (dir / "adapter.json").string();
    }
    // The hooks are shared by the whole process, so a short time limit left in place would reach
    // the tests that follow.
    ~ComfyClipTest() override { vantoro::media::video_service_hooks() = {}; }
    static std::string json_text(const Json& j) { return vantoro::json::dump(j); }

    // Turns a return or an exception into a kind and a message, so outcomes can be compared
    // without try blocks. Config, target and options are read at the time of the call, so changing
    // them between two calls affects the second. The duration is fixed at 5, which leaves prompt,
    // pictures and previous clip to vary the fingerprint.
    ClipOutcome run(const std::string& prompt = "P", const std::vector<std::string>& refs = {},
                    const std::optional<fs::path>& previous = std::nullopt) {
        return vantoro::testing::classify<acu::ComfyWorkflowCancelled, acu::ComfyWorkflowPending,
                                          acu::ComfyWorkflowUnconfirmed, acu::ComfyWorkflowError>(
            [&] { return acu::generate(config, prompt, 5, target, refs, previous, options); });
    }
    fs::path marker() const { return acu::marker_path(target); }
    fs::path task_file() const { return acu::task_file_path(target); }
    // Counts requests that reached the submission path, whatever the answer. creations() differs:
    // it stays at 0 when the submissions were refused or failed.
    std::size_t prompts() const { return stub.requests(StubComfyInstance::PROMPT_PATH).size(); }
};

// Separates answers that rule out a task from those that leave it open. A closed port, 401, 404 or
// ComfyUI's own rejection leaves no marker, so another attempt may submit. After 408, 503, a
// timeout, a broken connection or an unreadable reply the task may exist, so the marker stays and
// blocks a repeat.
TEST_F(ComfyClipTest, SubmissionOutcomes) {
    struct Row {
        const char* name;
        std::function<void(ComfyClipTest&)> arrange;
        const char* kind;
        std::string message;  // prefix
        bool marker_kept;
    };
    // The reply is captured by value because the arranging function runs later, in the loop, when
    // the parameter r no longer exists.
    const auto queue = [](StubReply r) { return [r](ComfyClipTest& t) { t.stub.queue(StubComfyInstance::PROMPT_PATH, r); }; };
    const Row rows[] = {
        {"closed port",
         [](ComfyClipTest& t) { t.config.base_url = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port()); },
         "other", "", false},
        {"401", queue(StubReply::json({{"error", "no"}}, 401)), "other", "", false},
        {"404", queue(StubReply::text("no", 404)), "other", "", false},
        {"408", queue(StubReply::text("slow", 408)), "unconfirmed", "ComfyUI 提交未确认：HTTP 408", true},
        {"503", queue(StubReply::text("busy", 503)), "unconfirmed", "ComfyUI 提交未确认：HTTP 503", true},
        {"unanswered",
         [](ComfyClipTest& t) {
             // The limit of 300 ms runs out long before the reply, which is held back for 1500 ms,
             // so the client gives up without knowing whether the task was taken.
             vantoro::media::video_service_hooks().time_limit = std::chrono::milliseconds(300);
             StubReply late = StubComfyInstance::no_entry();
             late.delay = std::chrono::milliseconds(1500);
             t.stub.queue(StubComfyInstance::PROMPT_PATH, late);
         },
         "unconfirmed", "ComfyUI 提交未确认：等待响应超时", true},
        {"reset", queue(StubReply::dropped()), "unconfirmed", "ComfyUI 提交未确认：连接中断", true},
        {"not JSON", queue(StubReply::text("<html>")), "unconfirmed", "ComfyUI 提交未确认：服务返回的内容不是 JSON", true},
        {"rejected with node errors", queue(StubReply::json({{"node_errors", {{"6", "bad"}}}})), "error",
         "ComfyUI 拒绝工作流：{\"6\": \"bad\"}", false},
        {"rejected with ComfyUI's error object",
         queue(StubReply::json({{"error", {{"type", "invalid_prompt"}, {"message", std::string(600, 'e')}}},
                                {"node_errors", Json::array()}})),
         "error",
         "ComfyUI 拒绝工作流：" +
             vantoro::json::dump_line(Json{{"type", "invalid_prompt"}, {"message", std::string(600, 'e')}}).substr(0, 500),
         false},
        // A reply that names no task in ComfyUI's own rejection form may stand
        // for a task: a gateway's error text that gave up waiting among them.
        {"error text of a gateway", queue(StubReply::json({{"error", "upstream timed out"}, {"request_id", "req-77"}})),
         "unconfirmed", "ComfyUI 提交未确认：未返回任务编号", true},
        {"reply that is no object", queue(StubReply::json(Json::array({1}))), "unconfirmed",
         "ComfyUI 提交未确认：服务返回的内容格式异常", true},
        {"empty object", queue(StubReply::json(Json::object())), "unconfirmed", "ComfyUI 提交未确认：未返回任务编号", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the marker of the previous row. All rows use the same prompt, so a marker left
        // behind would stop the next run before it submits.
        fs::remove_all(target.parent_path());
        // Saved before arrange, since the closed-port row replaces the address.
        const std::string base = config.base_url;
        // Undoes the short time limit of the unanswered row for the rows after it.
        vantoro::media::video_service_hooks() = {};
        row.arrange(*this);
        const ClipOutcome first = run();
        EXPECT_EQ(first.kind, row.kind) << first.message;
        EXPECT_TRUE(starts(first.message, row.message)) << first.message;
        // A matching prefix and an equal length together mean equal text. This also proves the
        // cut: the rejection with 600 letters must end after 500 characters of its JSON.
        if (row.kind == std::string("error")) {
            EXPECT_EQ(first.message.size(), row.message.size()) << first.message;
        }
        EXPECT_EQ(fs::exists(marker()), row.marker_kept);
        EXPECT_FALSE(fs::exists(task_file()));
        if (row.marker_kept) {
            // The vector comparison checks the order of the keys as well as their presence.
            const Json m = vantoro::storage::read_json(marker());
            std::vector<std::string> keys;
            // A creating reply that named no task is kept beside them.
            for (const auto& [k, v] : m.items())
                if (k != "reply") keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"fingerprint", "workflow", "submitted_at"}));
            // The second run has the same input, so it must stop at the marker: its message
            // changes to the repeat text and the request count stays put.
            const std::size_t before = prompts();
            const ClipOutcome again = run();
            EXPECT_EQ(again.kind, "unconfirmed");
            vantoro::testing::expect_unconfirmed_way_out(first.message, marker().filename().string());
            EXPECT_TRUE(starts(again.message, std::string(acu::UNCONFIRMED_REPEAT_MESSAGE))) << again.message;
            vantoro::testing::expect_unconfirmed_way_out(again.message, marker().filename().string());
            EXPECT_EQ(prompts(), before);
        }
        config.base_url = base;
    }
    EXPECT_EQ(stub.creations(), 0);
}

TEST_F(ComfyClipTest, UploadsBindsPollsAndDownloads) {
    // The upper-case extension is deliberate: the upload name is the first 20 characters of the
    // content hash plus the extension in lower case.
    const fs::path a = dir.write("refs/A.PNG", "picture a");
    const fs::path b = dir.write("refs/b.jpg", "picture b");
    // Must be a playable clip, because its last frame is extracted for the first-frame slot.
    const fs::path previous = dir.write("clips/episode_001_E01_C01.mp4", vantoro::testing::tiny_mp4());
    // Two unfinished answers before the finished one give two waits of 5 seconds; the third poll
    // leads straight to the download.
    stub.script("prompt-1", {StubComfyInstance::no_entry(),
                             StubComfyInstance::entry("prompt-1", Json::object(), {{"status_str", "running"}, {"completed", false}}),
                             StubComfyInstance::finished("prompt-1", "Clip_00001.MOV")});
    const ClipOutcome o = run("P", {a.string(), b.string()}, previous);
    ASSERT_EQ(o.kind, "ok") << o.message;
    EXPECT_EQ(o.result, (Json{{"task_id", "prompt-1"}, {"path", target.string()}, {"provider", "autodl_comfyui"}}));
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{5, 5}));
    EXPECT_EQ(read_file(target), vantoro::testing::tiny_mp4());
    EXPECT_EQ(vantoro::storage::read_json(task_file())["state"], "downloaded");  // until the list says "completed"
    EXPECT_FALSE(fs::exists(marker()));
    // The tail frame (real ffmpeg) went up first, into the first-frame slot; pictures by content name.
    const fs::path frame = dir / "clips" / "episode_001_E01_C02.last_frame.png";
    ASSERT_TRUE(fs::is_regular_file(frame));
    const auto uploads = stub.requests(StubComfyInstance::UPLOAD_PATH);
    // Stops the test on a wrong count, since the lines below index all three uploads.
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].part("image")->content, read_file(frame));
    EXPECT_EQ(uploads[1].part("image")->filename, vantoro::hashing::file_sha256(a).substr(0, 20) + ".png");
    EXPECT_EQ(uploads[2].part("image")->filename, vantoro::hashing::file_sha256(b).substr(0, 20) + ".jpg");
    EXPECT_EQ(uploads[1].part("overwrite")->content, "false");
    const Json graph = stub.requests(StubComfyInstance::PROMPT_PATH).at(0).json()["prompt"];
    EXPECT_EQ(graph["6"]["inputs"]["text"], "P");
    EXPECT_EQ(graph["30"]["inputs"]["seconds"], 5);
    // The graph has to refer to pictures by the names they were uploaded under, not by their local
    // paths.
    EXPECT_EQ(graph["40"]["inputs"]["image"], uploads[0].part("image")->filename);
    EXPECT_EQ(graph["41"]["inputs"]["image"], uploads[1].part("image")->filename);
    const auto view = stub.requests(StubComfyInstance::VIEW_PATH).at(0);
    EXPECT_EQ(view.param("filename"), "Clip_00001.MOV");
    EXPECT_EQ(view.param("subfolder"), "video");
    EXPECT_EQ(view.param("type"), "output");
}

// A run that ends as pending is continued by the next one from the task file, at the address kept
// there and not at the one in the config.
TEST_F(ComfyClipTest, ResumesAtTheStoredAddress) {
    stub.script("prompt-1", {StubComfyInstance::no_entry()});
    options.max_polls = 2;
    const ClipOutcome first = run();
    EXPECT_EQ(first.kind, "pending");
    // The message names the task file and the task, and how to free the clip.
    EXPECT_TRUE(starts(first.message, std::string(acu::STILL_RUNNING_MESSAGE) +
                                          "。任务记录：episode_001_E01_C02.comfy_task.json（任务编号 prompt-1），"
                                          "服务最后的回答：历史记录中暂无该任务。"))
        << first.message;
    // The raw text is compared, so key order and spacing count too. The fingerprint is read back
    // from the file because its value isn't what this test is about.
    const std::string line = read_file(task_file());
    EXPECT_EQ(line, "{\"fingerprint\": \"" + vantoro::storage::read_json(task_file())["fingerprint"].get<std::string>() +
                        "\", \"prompt_id\": \"prompt-1\", \"service_url\": \"" + stub.base_url() + "\"}");
    // The typed address changed: the task is still polled where it was sent.
    config.base_url = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port());
    stub.script("prompt-1", {StubComfyInstance::finished("prompt-1", "x.mp4")});
    // The resumed run must go straight to polling, with no new upload or task.
    const std::size_t uploads = stub.requests(StubComfyInstance::UPLOAD_PATH).size();
    const ClipOutcome second = run();
    EXPECT_EQ(second.kind, "ok") << second.message;
    EXPECT_EQ(stub.creations(), 1);
    EXPECT_EQ(stub.requests(StubComfyInstance::UPLOAD_PATH).size(), uploads);
    // Zero polls after a submission: pending at once, the task recorded.
    fs::remove(target);
    // A new submission, unlike a resumed one, goes to the configured address, so that has to work
    // again.
    config.base_url = stub.base_url();
    options.max_polls = 0;
    // The new prompt makes the record of prompt-1 inapplicable. The task is submitted and recorded
    // first, and only then does the limit of zero polls end the run.
    EXPECT_EQ(run("Q").kind, "pending");
    EXPECT_EQ(vantoro::storage::read_json(task_file())["prompt_id"], "prompt-2");
}

// Covers the ways in which polling stops without a clip. A failed task closes its record, so the
// next run submits afresh; a completed task without a video keeps its record, because asking again
// for the same input would give the same result.
TEST_F(ComfyClipTest, WaitingEnds) {
    // A still picture and a GIF are outputs, but neither counts as a video.
    const Json no_video = {{"9", {{"images", Json::array({{{"filename", "a.png"}}, {{"filename", "b.gif"}}})}}}};
    struct Case {
        const char* name;
        StubReply history;
        std::string message;
        bool closes;  // the task failed: its record is closed
    };
    // A failure word ends the wait even when completed is false, and without messages a general
    // hint takes their place.
    const Case cases[] = {
        {"error word", StubComfyInstance::entry("ID", Json::object(), {{"status_str", "error"}, {"completed", true}, {"messages", {"oom"}}}),
         "ComfyUI 工作流执行失败：[\"oom\"]", true},
        {"failure while not completed", StubComfyInstance::entry("ID", Json::object(), {{"status_str", "failure"}, {"completed", false}}),
         "ComfyUI 工作流执行失败：请检查节点错误", true},
        {"completed without video", StubComfyInstance::entry("ID", no_video, {{"status_str", "success"}, {"completed", true}}),
         "工作流已完成，但没有 MP4/WebM/MOV 输出；请使用视频保存节点", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub numbers its tasks in sequence, so the next id can be worked out before the run:
        // after 2 creations it is prompt-3. It has to be computed first, as the run itself raises
        // the count.
        const std::string id = "prompt-" + std::to_string(stub.creations() + 1);
        std::string body = c.history.body;
        // The quotes are part of the search so that just the whole value matches; 4 is the length
        // of ID with both quotes.
        const auto at = body.find("\"ID\"");
        body.replace(at, 4, "\"" + id + "\"");
        stub.script(id, {StubReply::text(body, 200, "application/json")});
        // Using the case name as the prompt gives each case its own fingerprint, so it doesn't
        // pick up the record of the case before.
        const ClipOutcome o = run(c.name);
        EXPECT_EQ(o.kind, "error");
        EXPECT_TRUE(starts(o.message, c.message)) << o.message;
        const Json record = vantoro::storage::read_json(task_file());
        EXPECT_EQ(record["prompt_id"], id);
        const int bought = stub.creations();
        if (c.closes) {
            // The message names the closed record; the next attempt buys one new task.
            EXPECT_NE(o.message.find("episode_001_E01_C02.comfy_task.json"), std::string::npos) << o.message;
            EXPECT_EQ(record["state"], "failed");
            // The new task has an id with no script, and the stub lets such a task finish.
            EXPECT_EQ(run(c.name).kind, "ok");
            EXPECT_EQ(stub.creations(), bought + 1);
        } else {
            // The same input meets the same finished task again, without a new submission.
            EXPECT_EQ(o.message, c.message);
            EXPECT_EQ(run(c.name).message, c.message);
            EXPECT_EQ(stub.creations(), bought);
        }
    }
    // A stop between polls keeps the task.
    const std::string kept = "prompt-" + std::to_string(stub.creations() + 1);
    stub.script(kept, {StubComfyInstance::no_entry()});
    int asked = 0;
    options.cancelled = [&] { return ++asked > 2; };  // before submitting, first poll, then stop
    const ClipOutcome stopped = run("stop");
    EXPECT_EQ(stopped.kind, "cancelled");
    EXPECT_EQ(stopped.message, "视频任务已停止；ComfyUI 任务仍在运行，下次继续查询");
    EXPECT_EQ(vantoro::storage::read_json(task_file())["prompt_id"], kept);
    const int bought = stub.creations();
    // This stop comes at the first question, before a submission, so the message says nothing of a
    // task still running.
    options.cancelled = [] { return true; };
    // With the record still there, the run would have a task to return to and the other stop
    // message would apply.
    fs::remove(task_file());
    EXPECT_EQ(run("stop").message, "视频任务已停止");
    EXPECT_EQ(stub.creations(), bought);
}

// A task missing from the history isn't given up while the queue still lists it. Once both lack
// it, the record moves to an archive folder and the run ends with an error, leaving a new
// submission to the next call.
TEST_F(ComfyClipTest, LostTaskIsArchived) {
    stub.script("prompt-1", {StubComfyInstance::no_entry()});
    stub.set_queue(Json::array(), Json::array({Json::array({3, "prompt-1", Json::object()})}));
    // Must be at least 24 and below 36 for exactly two queue checks at 12-poll steps. The second
    // run also needs at least 12, or it would end as pending before asking the queue.
    options.max_polls = 30;
    EXPECT_EQ(run().kind, "pending");
    EXPECT_EQ(stub.requests(StubComfyInstance::QUEUE_PATH).size(), 2u);  // after 12 and 24 empty polls
    // The instance restarted: its queue no longer knows the task.
    stub.set_queue(Json::array({Json::array({0, "other", Json::object()})}), Json::array());
    const ClipOutcome lost = run();
    EXPECT_EQ(lost.kind, "error");
    EXPECT_TRUE(starts(lost.message, std::string(acu::LOST_TASK_MESSAGE) +
                                         "（任务编号 prompt-1；任务记录 episode_001_E01_C02.comfy_task.json 已移至 _lost_tasks/"))
        << lost.message;
    EXPECT_FALSE(fs::exists(task_file()));
    const fs::path archive = target.parent_path() / "_lost_tasks";
    ASSERT_TRUE(fs::is_directory(archive));
    // Something is added to the name when the record is archived, so just its beginning is
    // compared.
    EXPECT_TRUE(starts(fs::directory_iterator(archive)->path().filename().string(), "episode_001_E01_C02.comfy_task."));
    // The next call submits a new task.
    stub.script("prompt-2", {StubComfyInstance::finished("prompt-2", "v.webm")});
    EXPECT_EQ(run().kind, "ok");
    EXPECT_EQ(stub.creations(), 2);
}

// A clip paid for and downloaded before whose file is gone, and whose task
// the instance no longer gives: stopped with its record named and kept (never
// archived as lost), whatever the instance answers; no second task.
TEST_F(ComfyClipTest, PaidClipGoneIsNeverBoughtAgain) {
    // Each answer is applied after a successful download, so it changes what the instance says
    // about a task that already delivered its clip.
    struct Case {
        const char* name;
        std::function<void(ComfyClipTest&, const std::string& id)> answer;
        std::string reason;
    };
    const Case cases[] = {
        {"instance restarted",
         [](ComfyClipTest& t, const std::string& id) { t.stub.script(id, {StubComfyInstance::no_entry()}); },
         "ComfyUI 实例上已找不到该任务"},
        {"history says error",
         [](ComfyClipTest& t, const std::string& id) {
             t.stub.script(id, {StubComfyInstance::entry(id, Json::object(), {{"status_str", "error"}, {"completed", true}})});
         },
         "ComfyUI 工作流执行失败"},
        {"video gone", [](ComfyClipTest& t, const std::string&) { t.stub.set_video(StubReply::text("gone", 404)); },
         "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the prompt, so each case pays for its own task and doesn't reuse
        // the earlier record.
        ASSERT_EQ(run(c.name).kind, "ok");
        const int bought = stub.creations();
        const std::string id = "prompt-" + std::to_string(bought);
        // With the clip gone, the run has to turn to the instance again, where the prepared answer
        // awaits it.
        fs::remove(target);
        c.answer(*this, id);
        // The second round shows that the first stop left the record in a state that still
        // prevents a new submission.
        for (int again = 0; again < 2; ++again) {
            const ClipOutcome o = run(c.name);
            EXPECT_EQ(o.kind, "error");
            vantoro::testing::expect_paid_clip_stop(o.message, "ComfyUI", "episode_001_E01_C02.comfy_task.json", c.reason);
        }
        EXPECT_EQ(stub.creations(), bought);
        EXPECT_EQ(vantoro::storage::read_json(task_file())["prompt_id"], id);
        EXPECT_FALSE(fs::exists(target.parent_path() / "_lost_tasks"));
        // The replaced video applies to all tasks of the stub, so it is put back to keep the cases
        // independent of their order.
        stub.set_video(StubReply::text(vantoro::testing::tiny_mp4(), 200, "video/mp4"));
    }
}

// The smallest accepted video is 1024 bytes. The pass with 1023 fails and keeps its record, so the
// pass with 1024 downloads the same task again, and one creation covers both.
TEST_F(ComfyClipTest, VideoSizeLimit) {
    // A clip already in place must survive a failed download, and without a task record it doesn't
    // count as the result.
    write_file(target, "earlier clip");
    for (const std::size_t size : {std::size_t(1023), std::size_t(1024)}) {
        SCOPED_TRACE(size);
        stub.set_video(StubReply::text(vantoro::testing::tiny_mp4().substr(0, size), 200, "video/mp4"));
        const ClipOutcome o = run();
        if (size == 1023) {
            vantoro::testing::expect_kept_record(o.message, task_file().filename().string(),
                                                 "已生成完毕，但视频未能下载保存（ComfyUI 返回的视频文件过小或为空）");
            EXPECT_EQ(read_file(target), "earlier clip");
            EXPECT_TRUE(fs::exists(task_file()));
        } else {
            EXPECT_EQ(o.kind, "ok") << o.message;
            EXPECT_EQ(fs::file_size(target), 1024u);
        }
        // Temporary download files must be gone after failure and success alike.
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
    }
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ComfyClipTest, FingerprintNamesContentNotPlace) {
    const fs::path a = dir.write("refs/a.png", "AAA");
    // Each run ends right after submitting or resuming, so the creation count alone tells whether
    // the fingerprint changed.
    options.max_polls = 0;
    ASSERT_EQ(run("P", {a.string()}).kind, "pending");
    fs::create_directories(dir / "moved");
    const fs::path moved = dir / "moved" / "a.png";
    fs::rename(a, moved);
    EXPECT_EQ(run("P", {moved.string()}).kind, "pending");
    EXPECT_EQ(stub.creations(), 1);
    // Same path, other bytes: the reverse of the move above, and this time a new task is due.
    write_file(moved, "BBB");
    EXPECT_EQ(run("P", {moved.string()}).kind, "pending");
    EXPECT_EQ(stub.creations(), 2);
    // The landscape framing enters the record; portrait leaves the key out.
    const auto record = [&](const char* ratio) {
        // Files that don't exist enter the record as null instead of raising an error, and a
        // missing picture keeps its place in the list.
        return acu::_fingerprint_record(WORKFLOW, BINDINGS, "P", 5, ratio, {moved.string(), (dir / "gone.png").string()},
                                        dir / "none.mp4");
    };
    EXPECT_FALSE(record("9:16").contains("aspect_ratio"));
    EXPECT_EQ(record("16:9")["aspect_ratio"], "16:9");
    EXPECT_EQ(record("9:16")["refs"], Json::array({vantoro::hashing::file_sha256(moved), nullptr}));
    EXPECT_EQ(record("9:16")["previous"], nullptr);
}

TEST_F(ComfyClipTest, ChangedInputArchivesTheMarkerAndSubmitsOnce) {
    // Just one reply is queued, so the submission for v2 gets the stub's normal answer.
    stub.queue(StubComfyInstance::PROMPT_PATH, StubReply::text("busy", 503));
    ASSERT_EQ(run("v1").kind, "unconfirmed");
    // The unchanged input is still blocked, which shows that the changed prompt is what frees the
    // clip in the next step.
    ASSERT_TRUE(starts(run("v1").message, std::string(acu::UNCONFIRMED_REPEAT_MESSAGE)));
    EXPECT_EQ(run("v2").kind, "ok");
    EXPECT_EQ(stub.creations(), 1);
    const fs::path archive = target.parent_path() / "_unconfirmed_submits";
    ASSERT_TRUE(fs::is_directory(archive));
    EXPECT_TRUE(starts(fs::directory_iterator(archive)->path().filename().string(),
                       "episode_001_E01_C02.comfy_submit_pending."));
}

TEST_F(ComfyClipTest, BindingAndTailFrameFailuresComeBeforeAnyUpload) {
    // A valid picture lets the cases for the previous clip fail for their own reason and not for a
    // missing reference.
    const fs::path a = dir.write("refs/a.png", "AAA");
    // An existing file without content passes the existence check and fails at frame extraction,
    // hence a different message from the missing clip.
    const fs::path empty = dir.write("clips/empty.mp4", "");
    struct Case {
        const char* name;
        std::vector<std::string> refs;
        std::optional<fs::path> previous;
        std::string message;
    };
    // The same picture given three times counts as three: duplicates aren't merged before the
    // slots are counted.
    const Case cases[] = {
        {"three pictures, two slots", {a.string(), a.string(), a.string()}, std::nullopt,
         "工作流须提供 3 个角色/场景参考图输入；请设置 bindings.reference_images"},
        {"previous clip missing", {a.string()}, dir / "clips" / "gone.mp4", "上一片段不存在：" + (dir / "clips" / "gone.mp4").string()},
        {"empty previous clip", {a.string()}, empty, "无法提取上一片段的结尾帧"},
        {"missing picture", {(dir / "refs" / "gone.png").string()}, std::nullopt,
         "参考图片不存在：" + (dir / "refs" / "gone.png").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipOutcome o = run("P", c.refs, c.previous);
        EXPECT_EQ(o.kind, "error");
        EXPECT_EQ(o.message, c.message);
        EXPECT_FALSE(fs::exists(marker()));
    }
    // Checked once after all cases, over all paths of the stub, so a single upload or submission
    // in any of them would fail the test.
    EXPECT_EQ(stub.request_count(), 0u);
}

// With no address in the config, the instance named by workflow_id is looked up through the AutoDL
// interface. The test also checks that the key is sent trimmed and turns up in neither the message
// nor a file.
TEST_F(ComfyClipTest, InstanceAddressThroughAutoDL) {
    const std::string token = "SENTINEL-dev-token-91c";
    vantoro::testing::StubAutoDL autodl;
    // A value with a leading slash, blanks and a path isn't accepted as a host, so the result is
    // the same as for a missing address.
    autodl.queue_snapshot({{"service_6006_domain", "/ host/with/path "}});
    config.base_url = "";
    config.workflow_id = "inst-1";
    config.api_key = "  " + token + "\n";
    const ClipOutcome o = run();
    EXPECT_EQ(o.message, "AutoDL 实例未提供 WebUI-6006 地址；请确认 ComfyUI 已启动并监听 6006");
    const auto snapshot = autodl.requests(vantoro::testing::StubAutoDL::SNAPSHOT_PATH).at(0);
    EXPECT_EQ(snapshot.header("Authorization"), token);  // trimmed
    EXPECT_EQ(snapshot.param("instance_uuid"), "inst-1");

    // The developer interface over plain http to another host: refused before any file.
    fs::remove_all(target.parent_path());
    vantoro::zealman::set_autodl_origin_for_tests("http://autodl.example");
    const ClipOutcome insecure = run();
    // The origin is set for the whole process, so it is put back right after the run, before a
    // check can fail.
    vantoro::zealman::set_autodl_origin_for_tests(autodl.url());
    EXPECT_EQ(insecure.message, "AutoDL API 地址须使用 https（本机地址除外）");
    EXPECT_FALSE(fs::exists(target.parent_path()));
    EXPECT_EQ(o.message.find(token), std::string::npos);
    // Searches all files below the temporary folder, whatever their name, so a record or log added
    // later is covered too.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
        }
}

// The first run is held inside its submission while a second one starts on the same clip. The
// second must fail at once: if it waited for the first, the test would hang, because the release
// comes after it.
TEST_F(ComfyClipTest, TwoThreadsOnOneClip) {
    stub.hold_creations();
    auto first = std::async(std::launch::async, [this] { return run(); });
    // Makes sure that the first run already has the clip; otherwise the second could get there
    // first.
    ASSERT_TRUE(stub.wait_for_requests(1));
    const ClipOutcome second = run();
    EXPECT_EQ(second.kind, "error");
    EXPECT_EQ(second.message, acu::CLIP_BUSY_MESSAGE);
    stub.release_creations();
    // Waits for the first run to finish, so the creation count below is final.
    EXPECT_EQ(first.get().kind, "ok");
    EXPECT_EQ(stub.creations(), 1);
}

TEST(ComfyOutputFile, Choice) {
    // Node 3 has a picture but no video, so the search moves on. In node 5 the entry "x" is no
    // object and is skipped, late.webm is listed first but loses to gifs, and B.MOV shows that the
    // case of the extension doesn't matter. Node 7 comes later and wins just when it is named.
    const Json entry = {{"outputs",
                         {{"3", {{"images", Json::array({{{"filename", "a.png"}}})}}},
                          {"5", {{"files", Json::array({"x", {{"filename", "late.webm"}}})}, {"gifs", Json::array({{{"filename", "B.MOV"}}})}}},
                          {"7", {{"videos", Json::array({{{"filename", "c.mp4"}}})}}}}}};
    EXPECT_EQ(acu::_output_file(entry, "")->at("filename"), "B.MOV");          // gifs before files
    EXPECT_EQ(acu::_output_file(entry, "7")->at("filename"), "c.mp4");
    EXPECT_EQ(acu::_output_file(entry, "9")->at("filename"), "B.MOV");         // missing node: all nodes
    EXPECT_EQ(acu::_output_file(entry, "3"), std::nullopt);                    // present node only, even without video
    // Outputs of the wrong type count as having no video and raise no error.
    EXPECT_EQ(acu::_output_file(Json{{"outputs", Json::array({1})}}, ""), std::nullopt);
    EXPECT_EQ(acu::_output_file(Json::object(), ""), std::nullopt);
}

}  // namespace
