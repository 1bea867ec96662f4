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
#include <string>
#include <vector>

namespace vantoro::testing {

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
