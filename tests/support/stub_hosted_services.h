// A stand-in for AutoDL's hosted workflow service on 127.0.0.1.
//
// Every creating request that reaches the responder creates "task-<n>"
// (counted by creations()); a reply queued on the create path answers instead
// and creates nothing. Creations can be held unanswered until released (a
// test or a killed child acts while the request is in flight). Each task
// answers its scripted status replies in order (the last one repeats), else
// SUCCESS with its video at video_url(task) (tiny_mp4 unless set_video).
#pragma once

#include "tests/support/stub_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::testing {

// The creating requests of a stub service: counted as they arrive, held
// unanswered while `hold` is on (a test or a killed child acts meanwhile).
class CreationGate {
public:
    // Counts one creation and waits while held; its number, or 0 once stopping.
    int enter();
    int count() const;
    void hold();
    void release();
    void stop();

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    bool stopping_ = false;
    int count_ = 0;
};

// Scripted replies per task, served in order, the last one repeating.
class ScriptedReplies {
public:
    void script(const std::string& task, std::vector<StubReply> replies);
    std::optional<StubReply> next(const std::string& task);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<StubReply>> scripts_;
    std::map<std::string, std::size_t> served_;
};

// ComfyUI on a rented instance: "/upload/image" (stores under the sent file
// name), "/prompt" (creates "prompt-<n>"; a reply queued there answers instead
// and creates nothing), "/history/<id>" (scripted, else finished with one
// video output "<id>.mp4"), "/queue" (empty unless set), "/view" (tiny_mp4
// unless set).
class StubComfyInstance : public StubServer {
public:
    static constexpr int MAX_TASKS = 16;
    static constexpr const char* UPLOAD_PATH = "/upload/image";
    static constexpr const char* PROMPT_PATH = "/prompt";
    static constexpr const char* QUEUE_PATH = "/queue";
    static constexpr const char* VIEW_PATH = "/view";

    StubComfyInstance();
    ~StubComfyInstance() override;

    std::string base_url() const { return url(""); }
    static std::string history_path(const std::string& id) { return "/history/" + id; }

    int creations() const { return gate_.count(); }
    void hold_creations() { gate_.hold(); }
    void release_creations() { gate_.release(); }
    void script(const std::string& id, std::vector<StubReply> replies) { scripts_.script(id, std::move(replies)); }
    void set_queue(const Json& running, const Json& pending);
    void set_video(StubReply reply) { set_fallback(VIEW_PATH, std::move(reply)); }

    // History replies: no entry yet; an entry with `outputs` and `status`.
    static StubReply no_entry();
    static StubReply entry(const std::string& id, const Json& outputs, const Json& status);
    static StubReply finished(const std::string& id, const std::string& filename);

private:
    CreationGate gate_;
    ScriptedReplies scripts_;
};

// The clip side of a Zealman panel (see also StubZealmanPanel's workflow
// list): "/api/workflow/config/<id>" (set_config, else a workflow that
// declares no inputs),
// "/api/comfy/proxy/free", "/api/comfy/upload/file" (stores under the sent
// file name), "/api/workflow/generate" (creates "zm-<n>"; a queued reply
// answers instead), "/api/workflow/result?prompt_id=" (scripted, else finished
// with the relative video address "/files/<id>.mp4"), the videos (tiny_mp4
// unless set).
class StubPanelClips : public StubServer {
public:
    static constexpr int MAX_TASKS = 16;
    static constexpr const char* FREE_PATH = "/api/comfy/proxy/free";
    static constexpr const char* UPLOAD_PATH = "/api/comfy/upload/file";
    static constexpr const char* GENERATE_PATH = "/api/workflow/generate";
    static constexpr const char* RESULT_PATH = "/api/workflow/result";

    StubPanelClips();
    ~StubPanelClips() override;

    std::string base_url() const { return url(""); }
    static std::string config_path(const std::string& workflow) { return "/api/workflow/config/" + workflow; }
    static std::string video_path(const std::string& task) { return "/files/" + task + ".mp4"; }

    int creations() const { return gate_.count(); }
    void hold_creations() { gate_.hold(); }
    void release_creations() { gate_.release(); }
    void set_config(const std::string& workflow, const Json& config);
    void script(const std::string& task, std::vector<StubReply> replies) { scripts_.script(task, std::move(replies)); }
    void set_video(const std::string& task, StubReply reply) { set_fallback(video_path(task), std::move(reply)); }

    static StubReply running();
    static StubReply finished(const std::string& url);

private:
    CreationGate gate_;
    ScriptedReplies scripts_;
};

class StubHostedWorkflows : public StubServer {
public:
    static constexpr int MAX_TASKS = 16;
    explicit StubHostedWorkflows(std::string workflow = "minimax_h3_zm_u24");
    ~StubHostedWorkflows() override;

    std::string base_url() const { return url(""); }
    std::string create_path() const { return "/api/v1/comfyui/comfyui_workflow/" + workflow_; }
    static std::string query_path(const std::string& task) { return "/api/v1/comfyui/comfyui_workflow/result/" + task; }
    std::string video_url(const std::string& task) const { return url("/files/" + task + ".mp4"); }

    int creations() const;
    void hold_creations();
    void release_creations();

    void script(const std::string& task, std::vector<StubReply> replies);
    void set_video(const std::string& task, StubReply reply);

    static StubReply status(const std::string& word);
    StubReply success(const std::string& task) const;

private:
    StubReply answer_create();
    StubReply answer_query(const std::string& task);

    std::string workflow_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    bool stopping_ = false;
    int creations_ = 0;
    std::map<std::string, std::vector<StubReply>> scripts_;
    std::map<std::string, std::size_t> served_;
};

}  // namespace vantoro::testing
