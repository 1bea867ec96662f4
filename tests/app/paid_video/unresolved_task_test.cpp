// Two ways a recorded task gives no clip, in every paid mode and through the
// dispatcher:
// - a clip paid for whose file is gone is fetched again from its task; a
//   passing fault of that fetch (a 503 at the status query or the download)
//   is an ordinary failure that keeps the record, never the paid-clip stop,
//   and the clip comes later without a new task;
// - a task the service no longer knows (404 "task not found" on every query)
//   or leaves in a state never seen before keeps its record, and the message
//   that ends the clip names the record's file, the task and the service's
//   answer, and says that deleting the record buys a new task.
#include "app/autodl_api/submission.h"
#include "app/autodl_comfyui/clip.h"
#include "app/media/dispatcher.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/zealman/clip.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantoro::testing {
namespace unresolved_task {

namespace fs = std::filesystem;

constexpr const char* KEY = "sk-SENTINEL-7f3a";

// One paid mode: its stub, its settings, and where its requests go.
struct Mode {
    virtual ~Mode() = default;
    virtual const char* name() const = 0;
    virtual models::VideoConfig config() const = 0;
    virtual StubServer& server() = 0;
    virtual int creations() const = 0;
    virtual std::string task(int n) const = 0;
    virtual fs::path record(const fs::path& target) const = 0;
    virtual const char* id_key() const { return "task_id"; }
    // The path a status query of `task` goes to, and the one its video comes from.
    virtual std::string query_path(const std::string& task) const = 0;
    virtual std::string video_path(const std::string& task) const = 0;
    // Every status query of `task` answers `reply`.
    virtual void answer(const std::string& task, StubReply reply) = 0;
    // A status answer of `task` in the state "hibernating", a word no client knows.
    virtual StubReply unknown_state(const std::string& task) const = 0;
};

struct CloudMode : Mode {
    const char* mode;
    const char* suffix;
    StubVideoService stub;
    TempDir files;
    CloudMode(VideoProtocol protocol, const char* mode, const char* suffix) : mode(mode), suffix(suffix), stub(protocol) {}
    const char* name() const override { return mode; }
    models::VideoConfig config() const override {
        models::VideoConfig c;
        c.mode = mode;
        c.base_url = stub.base_url();
        c.api_key = KEY;
        c.aspect_ratio = "9:16";
        if (stub.protocol() == VideoProtocol::runninghub)
            c.workflow_json = files.write("wf.json", R"({"6": {"inputs": {"text": ""}}})").string();
        return c;
    }
    StubServer& server() override { return stub; }
    int creations() const override { return stub.creations(); }
    std::string task(int n) const override { return "task-" + std::to_string(n); }
    fs::path record(const fs::path& target) const override { return media::task_record_path(target, suffix); }
    std::string query_path(const std::string& task) const override { return stub.query_path(task); }
    std::string video_path(const std::string& task) const override {
        return stub.protocol() == VideoProtocol::zzdh ? stub.content_path(task) : "/files/" + task + ".mp4";
    }
    void answer(const std::string& task, StubReply reply) override { stub.script(task, {std::move(reply)}); }
    StubReply unknown_state(const std::string&) const override {
        switch (stub.protocol()) {
            case VideoProtocol::apiz: return StubReply::json({{"code", 200}, {"data", {{"status", "hibernating"}}}});
            case VideoProtocol::runninghub: return StubReply::json({{"code", 999}, {"msg", "hibernating"}});
            case VideoProtocol::metaso: return StubReply::json({{"task", {{"status", "hibernating"}}}});
            case VideoProtocol::ark:
            case VideoProtocol::zzdh: return StubReply::json({{"status", "hibernating"}});
        }
        return {};
    }
};

struct AutoDLMode : Mode {
    StubHostedWorkflows stub;
    const char* name() const override { return "autodl_api"; }
    models::VideoConfig config() const override {
        models::VideoConfig c;
        c.mode = "autodl_api";
        c.base_url = stub.base_url();
        c.api_key = "unresolved-task-token";
        return c;
    }
    StubServer& server() override { return stub; }
    int creations() const override { return stub.creations(); }
    std::string task(int n) const override { return "task-" + std::to_string(n); }
    fs::path record(const fs::path& target) const override { return autodl_api::sidecar_path(target); }
    std::string query_path(const std::string& task) const override { return StubHostedWorkflows::query_path(task); }
    std::string video_path(const std::string& task) const override { return "/files/" + task + ".mp4"; }
    void answer(const std::string& task, StubReply reply) override { stub.script(task, {std::move(reply)}); }
    StubReply unknown_state(const std::string&) const override { return StubHostedWorkflows::status("hibernating"); }
};

struct ComfyMode : Mode {
    StubComfyInstance stub;
    TempDir files;
    fs::path workflow = files.write("wf.json", R"({
      "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 0]}},
      "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
      "9": {"class_type": "SaveVideo", "inputs": {"images": ["8", 0]}}})");
    const char* name() const override { return "autodl_comfyui"; }
    models::VideoConfig config() const override {
        models::VideoConfig c;
        c.mode = "autodl_comfyui";
        c.base_url = stub.base_url();
        c.workflow_json = workflow.string();
        return c;
    }
    StubServer& server() override { return stub; }
    int creations() const override { return stub.creations(); }
    std::string task(int n) const override { return "prompt-" + std::to_string(n); }
    fs::path record(const fs::path& target) const override { return autodl_comfyui::task_file_path(target); }
    const char* id_key() const override { return "prompt_id"; }
    std::string query_path(const std::string& task) const override { return StubComfyInstance::history_path(task); }
    std::string video_path(const std::string&) const override { return StubComfyInstance::VIEW_PATH; }
    void answer(const std::string& task, StubReply reply) override { stub.script(task, {std::move(reply)}); }
    StubReply unknown_state(const std::string& task) const override {
        return StubComfyInstance::entry(task, Json::object(), {{"status_str", "hibernating"}, {"completed", false}});
    }
};

struct ZealmanMode : Mode {
    StubPanelClips stub;
    const char* name() const override { return "zealman"; }
    models::VideoConfig config() const override {
        models::VideoConfig c;
        c.mode = "zealman";
        c.base_url = stub.base_url();
        c.workflow_id = "U08";
        return c;
    }
    StubServer& server() override { return stub; }
    int creations() const override { return stub.creations(); }
    std::string task(int n) const override { return "zm-" + std::to_string(n); }
    fs::path record(const fs::path& target) const override { return zealman::task_file_path(target); }
    const char* id_key() const override { return "prompt_id"; }
    std::string query_path(const std::string&) const override { return StubPanelClips::RESULT_PATH; }
    std::string video_path(const std::string& task) const override { return StubPanelClips::video_path(task); }
    void answer(const std::string& task, StubReply reply) override { stub.script(task, {std::move(reply)}); }
    StubReply unknown_state(const std::string&) const override {
        return StubReply::json({{"pending", true}, {"status", "hibernating"}});
    }
};

std::vector<std::unique_ptr<Mode>> every_mode() {
    std::vector<std::unique_ptr<Mode>> modes;
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::apiz, "minimax_h3", ".task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::ark, "ark", ".ark.task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::runninghub, "runninghub", ".runninghub.task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::metaso, "metaso_h3", ".metaso.task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json"));
    modes.push_back(std::make_unique<AutoDLMode>());
    modes.push_back(std::make_unique<ComfyMode>());
    modes.push_back(std::make_unique<ZealmanMode>());
    return modes;
}

// One call of the dispatcher: "ok", or the kind of its error and its text.
struct Outcome {
    std::string kind;  // "ok", "paid clip stop", "pending", "error"
    std::string message;
};

Outcome call(const Mode& mode, const fs::path& target) {
    try {
        media::generate_video_with(media::VideoBackends::real(), mode.config(), "雨夜", 5, target);
        return {"ok", ""};
    } catch (const media::MediaPaidClipMissing& e) {
        return {"paid clip stop", e.what()};
    } catch (const media::MediaPending& e) {
        return {"pending", e.what()};
    } catch (const std::exception& e) {
        return {"error", e.what()};
    }
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct UnresolvedTask : ::testing::Test {
    ScopedFakeClock fake;
    TempDir dir;
    fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    UnresolvedTask() { media::video_service_hooks() = {}; }
    ~UnresolvedTask() override { media::video_service_hooks() = {}; }
};

// A 503 at the status query or the download of the fetch again: once (the
// dispatcher's retry or the next call gets past it), and on every attempt of
// a call (it fails as an ordinary clip failure saying the next run fetches
// again). Never the paid-clip stop; the record as it was; one task bought.
TEST_F(UnresolvedTask, APassingFaultWhileFetchingAPaidClipAgainKeepsItForTheNextCall) {
    for (const auto& mode : every_mode()) {
        for (const bool at_download : {false, true}) {
            for (const int faults : {1, 3}) {
                SCOPED_TRACE(std::string(mode->name()) + (at_download ? ", download" : ", status query") + ", " +
                             std::to_string(faults) + " x 503");
                fs::remove_all(target.parent_path());
                const int bought = mode->creations();
                const std::string task = mode->task(bought + 1);
                ASSERT_EQ(call(*mode, target).kind, "ok");
                ASSERT_TRUE(media::is_finished_record(storage::read_json(mode->record(target))));
                fs::remove(target);

                const std::string path = at_download ? mode->video_path(task) : mode->query_path(task);
                const std::size_t asked = mode->server().requests(path).size();
                for (int n = 0; n < faults; ++n) mode->server().queue(path, StubReply::text("upstream busy", 503));
                const Outcome first = call(*mode, target);
                EXPECT_GT(mode->server().requests(path).size(), asked);
                EXPECT_NE(first.kind, "paid clip stop") << first.message;
                EXPECT_FALSE(holds(first.message, "无法再次获取")) << first.message;
                EXPECT_FALSE(holds(first.message, "如需重新购买")) << first.message;
                if (first.kind != "ok") {
                    const Json kept = storage::read_json(mode->record(target));
                    EXPECT_TRUE(media::is_finished_record(kept)) << kept.dump();
                    EXPECT_EQ(kept.value(mode->id_key(), Json()), task);
                    EXPECT_FALSE(fs::exists(target));
                    if (first.kind == "error") {
                        EXPECT_TRUE(holds(first.message, mode->record(target).filename().string())) << first.message;
                        EXPECT_TRUE(holds(first.message, "下次运行将再次从该任务免费获取")) << first.message;
                    }
                }
                if (faults == 1 && mode->name() != std::string("autodl_api")) {
                    EXPECT_EQ(first.kind, "ok");
                }

                const Outcome next = first.kind == "ok" ? first : call(*mode, target);
                EXPECT_EQ(next.kind, "ok") << next.message;
                EXPECT_EQ(read_file(target), tiny_mp4());
                EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), task);
                EXPECT_EQ(mode->creations(), bought + 1);
            }
        }
    }
}

// A task the service no longer knows, or leaves in a state no client knows:
// the record stays, and the message that ends the clip names its file, the
// task and the answer, and how to free the clip; deleting the record, as it
// says, buys one new task.
TEST_F(UnresolvedTask, AForgottenTaskEndsWithAMessageNamingItsRecord) {
    struct Answer {
        const char* name;
        std::function<StubReply(const Mode&, const std::string& task)> reply;
        const char* said;  // what the message quotes of it
    };
    const Answer answers[] = {
        {"task not found",
         [](const Mode&, const std::string&) { return StubReply::json({{"error", "task not found"}}, 404); },
         "task not found"},
        {"unknown state", [](const Mode& m, const std::string& task) { return m.unknown_state(task); }, "hibernating"},
    };
    for (const auto& mode : every_mode()) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + a.name);
            fs::remove_all(target.parent_path());
            const int bought = mode->creations();
            const std::string task = mode->task(bought + 1);
            mode->answer(task, a.reply(*mode, task));
            const fs::path record = mode->record(target);

            const Outcome ended = call(*mode, target);
            EXPECT_TRUE(ended.kind == "error" || ended.kind == "pending") << ended.kind << ": " << ended.message;
            EXPECT_TRUE(holds(ended.message, "任务记录：" + record.filename().string())) << ended.message;
            EXPECT_TRUE(holds(ended.message, "任务编号 " + task)) << ended.message;
            EXPECT_TRUE(holds(text::ascii_lower(ended.message), a.said)) << ended.message;
            EXPECT_TRUE(holds(ended.message, "删除该记录文件后，下次运行将提交新任务")) << ended.message;
            EXPECT_EQ(storage::read_json(record).value(mode->id_key(), Json()), task);
            EXPECT_TRUE(media::is_open_payment_file(record));
            EXPECT_EQ(mode->creations(), bought + 1);

            fs::remove(record);
            EXPECT_EQ(call(*mode, target).kind, "ok");
            EXPECT_EQ(mode->creations(), bought + 2);
            EXPECT_EQ(read_file(target), tiny_mp4());
        }
    }
}

}  // namespace unresolved_task
}  // namespace vantoro::testing
