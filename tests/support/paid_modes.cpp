#include "tests/support/paid_modes.h"

#include "app/autodl_api/submission.h"
#include "app/json.h"
#include "app/autodl_comfyui/clip.h"
#include "app/media/apiz_video.h"
#include "app/generation/video.h"
#include "app/media/ark_video.h"
#include "app/media/metaso_video.h"
#include "app/media/runninghub_video.h"
#include "app/media/task_record.h"
#include "app/media/zzdh_video.h"
#include "app/zealman/clip.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

namespace vantoro::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* CLOUD_KEY = "sk-SENTINEL-7f3a";

struct CloudMode : PaidMode {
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
        c.api_key = CLOUD_KEY;
        c.aspect_ratio = "9:16";
        if (stub.protocol() == VideoProtocol::runninghub)
            c.workflow_json = files.write("wf.json", R"({"6": {"inputs": {"text": ""}}})").string();
        return c;
    }
    StubServer& server() override { return stub; }
    int creations() const override { return stub.creations(); }
    std::string task(int n) const override { return "task-" + std::to_string(n); }
    fs::path record(const fs::path& target) const override { return media::task_record_path(target, suffix); }
    std::string create_path() const override { return stub.create_path(); }
    std::string query_path(const std::string& task) const override { return stub.query_path(task); }
    std::string video_path(const std::string& task) const override {
        return stub.protocol() == VideoProtocol::zzdh ? stub.content_path(task) : "/files/" + task + ".mp4";
    }
    void script(const std::string& task, std::vector<StubReply> replies) override {
        stub.script(task, std::move(replies));
    }
    void serve(const std::string& task, StubReply reply) override { stub.set_video(task, std::move(reply)); }
    StubReply completed(const std::string& task) const override { return stub.completed(task); }
    StubReply failed(const std::string&, const std::string& reason) const override {
        switch (stub.protocol()) {
            case VideoProtocol::apiz:
                return StubReply::json({{"code", 200}, {"data", {{"status", "failed"}}}, {"error", reason}});
            case VideoProtocol::ark: return StubReply::json({{"status", "failed"}, {"error", reason}});
            case VideoProtocol::runninghub:
                return StubReply::json({{"code", 805},
                                        {"msg", "APIKEY_TASK_FAILED"},
                                        {"data", {{"failedReason", {{"exception_message", reason}}}}}});
            case VideoProtocol::metaso:
                return StubReply::json({{"task", {{"status", "failed"}, {"error", {{"message", reason}}}}}});
            case VideoProtocol::zzdh: return StubReply::json({{"status", "failed"}, {"fail_reason", reason}});
        }
        return {};
    }
    std::optional<StubReply> refusal() const override {
        switch (stub.protocol()) {
            case VideoProtocol::apiz: return StubReply::json({{"code", 1008}, {"message", "余额不足"}});
            case VideoProtocol::runninghub: return StubReply::json({{"code", 1008}, {"msg", "余额不足"}});
            default: return std::nullopt;
        }
    }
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
    bool finish_at(const std::string& task, const std::string& address) override {
        if (stub.protocol() != VideoProtocol::zzdh) {
            stub.script(task, {stub.completed_at(address)});
            return true;
        }
        StubReply elsewhere = StubReply::text("", 302);
        elsewhere.headers = {{"Location", address}};
        stub.script(task, {stub.completed(task)});
        stub.set_video(task, elsewhere);
        return true;
    }
    Json generate(const fs::path& target) const override {
        const models::VideoConfig c = config();
        switch (stub.protocol()) {
            case VideoProtocol::apiz: return media::minimax_h3_video(c, "P", 5, target);
            case VideoProtocol::ark: return media::ark_video(c, "P", 5, target);
            case VideoProtocol::runninghub: return media::runninghub_video(c, "P", 5, target);
            case VideoProtocol::metaso: return media::metaso_h3_video(c, "P", 5, target);
            case VideoProtocol::zzdh: return media::zzdh_h3_video(c, "P", 5, target);
        }
        return nullptr;
    }
};

struct AutoDLMode : PaidMode {
    StubHostedWorkflows stub;
    const char* name() const override { return "autodl_api"; }
    models::VideoConfig config() const override {
        models::VideoConfig c;
        c.mode = "autodl_api";
        c.base_url = stub.base_url();
        c.api_key = "hosted-records-token";
        return c;
    }
    StubServer& server() override { return stub; }
    int creations() const override { return stub.creations(); }
    std::string task(int n) const override { return "task-" + std::to_string(n); }
    fs::path record(const fs::path& target) const override { return autodl_api::sidecar_path(target); }
    std::optional<fs::path> marker(const fs::path& target) const override { return autodl_api::marker_path(target); }
    std::string create_path() const override { return stub.create_path(); }
    std::string query_path(const std::string& task) const override { return StubHostedWorkflows::query_path(task); }
    std::string video_path(const std::string& task) const override { return "/files/" + task + ".mp4"; }
    void script(const std::string& task, std::vector<StubReply> replies) override {
        stub.script(task, std::move(replies));
    }
    void serve(const std::string& task, StubReply reply) override { stub.set_video(task, std::move(reply)); }
    StubReply completed(const std::string& task) const override { return stub.success(task); }
    StubReply failed(const std::string&, const std::string& reason) const override {
        return StubReply::json({{"code", "Success"}, {"data", {{"status", "FAILED"}, {"message", reason}}}});
    }
    StubReply unknown_state(const std::string&) const override { return StubHostedWorkflows::status("hibernating"); }
    bool finish_at(const std::string& task, const std::string& address) override {
        stub.script(task, {StubReply::json({{"code", "Success"},
                                            {"data",
                                             {{"status", "SUCCESS"},
                                              {"results", Json::array({{{"url", address}, {"type", "video"}}})}}}})});
        return true;
    }
    Json generate(const fs::path& target) const override {
        return autodl_api::generate(config(), "P", 5, target, Json::array(), std::nullopt);
    }
};

struct ComfyMode : PaidMode {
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
    std::optional<fs::path> marker(const fs::path& target) const override { return autodl_comfyui::marker_path(target); }
    std::string create_path() const override { return StubComfyInstance::PROMPT_PATH; }
    const char* id_key() const override { return "prompt_id"; }
    std::string query_path(const std::string& task) const override { return StubComfyInstance::history_path(task); }
    // The instance serves every video at one address.
    std::string video_path(const std::string&) const override { return StubComfyInstance::VIEW_PATH; }
    void script(const std::string& task, std::vector<StubReply> replies) override {
        stub.script(task, std::move(replies));
    }
    void serve(const std::string&, StubReply reply) override { stub.set_video(std::move(reply)); }
    StubReply completed(const std::string& task) const override { return StubComfyInstance::finished(task, task + ".mp4"); }
    StubReply failed(const std::string& task, const std::string& reason) const override {
        return StubComfyInstance::entry(
            task, Json::object(), {{"status_str", "error"}, {"completed", true}, {"messages", Json::array({reason})}});
    }
    StubReply unknown_state(const std::string& task) const override {
        return StubComfyInstance::entry(task, Json::object(), {{"status_str", "hibernating"}, {"completed", false}});
    }
    std::optional<StubReply> refusal() const override {
        return StubReply::json({{"error", {{"type", "prompt_outputs_failed_validation"}, {"message", "节点缺失"}}},
                                {"node_errors", Json::object()}});
    }
    bool finish_at(const std::string&, const std::string&) override { return false; }
    Json generate(const fs::path& target) const override {
        return autodl_comfyui::generate(config(), "P", 5, target, {}, std::nullopt);
    }
};

struct ZealmanMode : PaidMode {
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
    std::optional<fs::path> marker(const fs::path& target) const override { return zealman::marker_path(target); }
    std::string create_path() const override { return StubPanelClips::GENERATE_PATH; }
    const char* id_key() const override { return "prompt_id"; }
    std::string query_path(const std::string&) const override { return StubPanelClips::RESULT_PATH; }
    std::string video_path(const std::string& task) const override { return StubPanelClips::video_path(task); }
    void script(const std::string& task, std::vector<StubReply> replies) override {
        stub.script(task, std::move(replies));
    }
    void serve(const std::string& task, StubReply reply) override { stub.set_video(task, std::move(reply)); }
    StubReply completed(const std::string& task) const override {
        return StubPanelClips::finished(StubPanelClips::video_path(task));
    }
    StubReply failed(const std::string&, const std::string& reason) const override { return StubReply::json({{"error", reason}}); }
    StubReply unknown_state(const std::string&) const override {
        return StubReply::json({{"pending", true}, {"status", "hibernating"}});
    }
    bool finish_at(const std::string& task, const std::string& address) override {
        stub.script(task, {StubPanelClips::finished(address)});
        return true;
    }
    Json generate(const fs::path& target) const override {
        return zealman::generate(config(), "P", 5, target, {}, std::nullopt);
    }
};

}  // namespace

std::vector<std::unique_ptr<PaidMode>> hosted_paid_modes() {
    std::vector<std::unique_ptr<PaidMode>> modes;
    modes.push_back(std::make_unique<AutoDLMode>());
    modes.push_back(std::make_unique<ComfyMode>());
    modes.push_back(std::make_unique<ZealmanMode>());
    return modes;
}

std::vector<std::unique_ptr<PaidMode>> every_paid_mode() {
    std::vector<std::unique_ptr<PaidMode>> modes;
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::apiz, "minimax_h3", ".task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::ark, "ark", ".ark.task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::runninghub, "runninghub", ".runninghub.task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::metaso, "metaso_h3", ".metaso.task.json"));
    modes.push_back(std::make_unique<CloudMode>(VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json"));
    for (auto& hosted : hosted_paid_modes()) modes.push_back(std::move(hosted));
    return modes;
}

FreshClip::FreshClip() { media::video_service_hooks() = {}; }

DispatcherOutcome call_dispatcher(const models::VideoConfig& config, const std::filesystem::path& target,
                                  const media::CancelCheck& cancelled) {
    try {
        generation::generate_video_with(generation::VideoBackends::real(), config, "P", 5, target, {}, cancelled);
        return {"ok", ""};
    } catch (const media::MediaPaidClipMissing& e) {
        return {"paid clip stop", e.what()};
    } catch (const media::MediaPending& e) {
        return {"pending", e.what()};
    } catch (const std::exception& e) {
        return {"error", e.what()};
    }
}

models::VideoConfig whole_run_video(PaidMode& mode, const TempDir& folder) {
    const std::string name = mode.name();
    models::VideoConfig video = mode.config();
    if (name == "minimax_h3")
        mode.server().set_fallback("/api/v3/balance", StubReply::json({{"data", {{"balance", 100000}}}}));
    if (name == "autodl_api") video.workflow_id = "minimax_h3_zm_u24";
    if (name == "autodl_comfyui")
        video.workflow_json = folder.write("adapter.json", json::dump(Json{{"workflow", Json::parse(R"({
          "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 0]}},
          "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
          "40": {"class_type": "LoadImage", "inputs": {"image": "first.png"}},
          "41": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
          "9": {"class_type": "SaveVideo", "inputs": {"images": ["8", 0]}}
        })")}, {"bindings", {{"first_frame", "40.image"}, {"reference_images", {"41.image"}}}}}))
                                      .string();
    if (name == "zealman")
        static_cast<StubPanelClips&>(mode.server()).set_config("U08", Json::parse(R"j({
          "api_config": {"apiNames": {"3:text": "prompt", "8:value": "value", "10:image": "ref_image_0"},
                         "enabledParams": {"8:value": true}},
          "workflow_template": {"8": {"class_type": "PrimitiveFloat", "_meta": {"title": "Duration (seconds)"}}}
        })j"));
    return video;
}

}  // namespace vantoro::testing
