// The hosted modes (AutoDL workflows, ComfyUI on an instance, a Zealman panel)
// read a 2xx creating reply as the cloud modes do: a reply that names a task
// is that task, whatever its code looks like; one that names none and states
// no refusal is unconfirmed (marker kept, never sent again by itself).
// Through the real dispatcher, three runs of one clip cost one creating request.
// An unconfirmed submission names its marker and the way out, keeps the reply
// in the marker and quotes it; deleting the marker submits once more.
#include "app/autodl_api/submission.h"
#include "app/autodl_comfyui/clip.h"
#include "app/json.h"
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/zealman/clip.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;

// One hosted mode's stub and settings, and what the test reads of them.
struct Hosted {
    std::unique_ptr<StubServer> stub;
    std::string create_path;
    models::VideoConfig config;
    std::function<void(const std::string& task)> run_once;  // the task runs one poll, then finishes
    std::function<std::size_t(const std::string& task)> polls;
    std::function<fs::path(const fs::path& target)> record;
    std::function<fs::path(const fs::path& target)> marker;
};

Hosted hosted(const std::string& mode, const TempDir& dir) {
    Hosted h;
    h.config.mode = mode;
    if (mode == "autodl_api") {
        auto stub = std::make_unique<StubHostedWorkflows>();
        StubHostedWorkflows* s = stub.get();
        h.create_path = s->create_path();
        h.config.base_url = s->base_url();
        h.config.api_key = "creating-reply-token";
        h.run_once = [s](const std::string& t) { s->script(t, {StubHostedWorkflows::status("RUNNING"), s->success(t)}); };
        h.polls = [s](const std::string& t) { return s->requests(StubHostedWorkflows::query_path(t)).size(); };
        h.record = autodl_api::sidecar_path;
        h.marker = autodl_api::marker_path;
        h.stub = std::move(stub);
    } else if (mode == "autodl_comfyui") {
        auto stub = std::make_unique<StubComfyInstance>();
        StubComfyInstance* s = stub.get();
        h.create_path = StubComfyInstance::PROMPT_PATH;
        h.config.base_url = s->base_url();
        h.config.workflow_json = dir.write("wf.json", R"({
          "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 0]}},
          "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
          "9": {"class_type": "SaveVideo", "inputs": {"images": ["8", 0]}}})")
                                     .string();
        h.run_once = [s](const std::string& t) {
            s->script(t, {StubComfyInstance::no_entry(), StubComfyInstance::finished(t, t + ".mp4")});
        };
        h.polls = [s](const std::string& t) { return s->requests(StubComfyInstance::history_path(t)).size(); };
        h.record = autodl_comfyui::task_file_path;
        h.marker = autodl_comfyui::marker_path;
        h.stub = std::move(stub);
    } else {
        auto stub = std::make_unique<StubPanelClips>();
        StubPanelClips* s = stub.get();
        h.create_path = StubPanelClips::GENERATE_PATH;
        h.config.base_url = s->base_url();
        h.config.workflow_id = "U08";
        h.run_once = [s](const std::string& t) {
            s->script(t, {StubPanelClips::running(), StubPanelClips::finished(StubPanelClips::video_path(t))});
        };
        h.polls = [s](const std::string& t) {
            std::size_t n = 0;
            for (const RecordedRequest& r : s->requests(StubPanelClips::RESULT_PATH)) n += r.param("prompt_id") == t;
            return n;
        };
        h.record = zealman::task_file_path;
        h.marker = zealman::marker_path;
        h.stub = std::move(stub);
    }
    return h;
}

TEST(HostedCreatingReply, EveryModeBuysOneTaskWhateverShapeItsReplyHas) {
    const struct {
        const char* mode;
        Json reply;
        const char* task;  // the task the reply names; nullptr: none
        // A task the reply names where the client does not look: unconfirmed,
        // yet kept in the marker and quoted so it can be found on the platform.
        const char* elsewhere = nullptr;
    } rows[] = {
        {"autodl_api", {{"code", "success"}, {"data", {{"task_id", "task-7"}}}}, "task-7"},
        {"autodl_api", {{"code", 200}, {"data", {{"task_id", "task-7"}}}}, "task-7"},
        {"autodl_api", {{"data", {{"task_id", "task-7"}}}}, "task-7"},
        {"autodl_api", {{"code", "success"}, {"msg", "排队中"}}, nullptr},
        {"autodl_api", {{"code", 200}}, nullptr},
        {"autodl_api", Json::object(), nullptr},
        {"autodl_comfyui", Json::object(), nullptr},
        {"autodl_comfyui", {{"number", 3}, {"node_errors", Json::object()}}, nullptr},
        {"autodl_comfyui", {{"prompt_id", "prompt-7"}, {"error", ""}}, "prompt-7"},
        {"zealman", Json::object(), nullptr},
        {"zealman", {{"ok", true}}, nullptr},
        {"zealman", {{"prompt_id", "zm-7"}, {"error", ""}}, "zm-7"},
        {"autodl_api", {{"code", "success"}, {"task_id", "task-7"}}, nullptr, "task-7"},
        {"autodl_comfyui", {{"data", {{"prompt_id", "prompt-7"}}}}, nullptr, "prompt-7"},
        {"zealman", {{"data", {{"prompt_id", "zm-7"}}}}, nullptr, "zm-7"},
    };
    ScopedFakeClock fake;
    const generation::VideoBackends backends = generation::VideoBackends::real();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + json::dump_line(row.reply));
        TempDir dir;
        Hosted h = hosted(row.mode, dir);
        const fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
        h.stub->queue(h.create_path, StubReply::json(row.reply));
        if (row.task) h.run_once(row.task);
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            if (row.task) {
                EXPECT_EQ(generation::generate_video_with(backends, h.config, "P", 5, target)["task_id"], row.task);
                EXPECT_EQ(read_file(target), tiny_mp4());
                EXPECT_TRUE(media::is_finished_record(storage::read_json(h.record(target))));
            } else {
                std::string message;
                try {
                    generation::generate_video_with(backends, h.config, "P", 5, target);
                    ADD_FAILURE() << "no stop";
                } catch (const media::MediaSubmissionUnconfirmed& e) {
                    message = e.what();
                }
                ASSERT_TRUE(fs::exists(h.marker(target)));
                EXPECT_FALSE(fs::exists(h.record(target)));
                expect_unconfirmed_way_out(message, h.marker(target).filename().string());
                const std::string reply = storage::read_json(h.marker(target)).value("reply", "");
                EXPECT_NE(reply, "");
                if (row.elsewhere) {
                    EXPECT_NE(reply.find(row.elsewhere), std::string::npos) << reply;
                    EXPECT_NE(message.find(row.elsewhere), std::string::npos) << message;
                }
            }
        }
        EXPECT_EQ(h.stub->requests(h.create_path).size(), 1u);
        if (row.task) {
            EXPECT_EQ(h.polls(row.task), 2u);
        } else {
            fs::remove(h.marker(target));
            EXPECT_NO_THROW(generation::generate_video_with(backends, h.config, "P", 5, target));
            EXPECT_EQ(h.stub->requests(h.create_path).size(), 2u);
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
