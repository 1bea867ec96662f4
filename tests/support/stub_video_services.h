// Stand-ins for the paid video services, on top of StubServer (127.0.0.1):
// apiz task gateway, Volcengine Ark, RunningHub, Metaso and zizidonghua H3.
//
// Every creating request that reaches the stub's responder creates
// "task-<n>" (counted by creations()); a reply queued on the create path
// answers instead and creates nothing. Each task answers its scripted status
// replies in order (the last one repeats), "running" while held, else it
// completes at once with its video at video_url(task). Creations can be held
// open until released, so a test can act while the request is in flight.
#pragma once

#include "tests/support/stub_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantoro::testing {

// A small valid MP4 (1 s, 540x960, H.264 and AAC) of more than 100,000 bytes,
// made once per process with ffmpeg.
const std::string& tiny_mp4();

enum class VideoProtocol { apiz, ark, runninghub, metaso, zzdh };

class StubVideoService : public StubServer {
public:
    explicit StubVideoService(VideoProtocol protocol);
    ~StubVideoService() override;

    VideoProtocol protocol() const { return protocol_; }
    std::string base_url() const { return url(""); }

    const char* create_path() const;
    // The path a status query of `task` goes to.
    std::string query_path(const std::string& task) const;
    // zzdh: the keyed content path of `task`.
    std::string content_path(const std::string& task) const { return "/v1/videos/" + task + "/content"; }
    static constexpr const char* UPLOAD_PATH = "/v1/files/upload";
    static constexpr const char* CANCEL_PATH = "/task/openapi/cancel";

    int creations() const;
    int uploads() const;
    std::vector<RecordedRequest> creation_requests() const { return requests(create_path()); }

    // Holds every accepted creation (the task exists) until release_creations().
    void hold_creations();
    void release_creations();

    // Status replies of `task` in order; the last one repeats.
    void script(const std::string& task, std::vector<StubReply> replies);
    void hold(const std::string& task);
    void release(const std::string& task);
    // The reply serving the task's video (default: tiny_mp4 as video/mp4).
    void set_video(const std::string& task, StubReply reply);

    std::string video_url(const std::string& task) const { return url("/files/" + task + ".mp4"); }

    // Protocol replies.
    StubReply running() const;
    StubReply completed(const std::string& task) const;
    StubReply completed_at(const std::string& address) const;
    StubReply created(const std::string& task) const;
    // The service reports the task failed.
    StubReply failed() const;

private:
    void register_task(const std::string& task);
    StubReply answer_create(const RecordedRequest& request);
    StubReply answer_query(const std::string& task);
    std::string task_of_body(const RecordedRequest& request) const;

    VideoProtocol protocol_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_creations_ = false;
    bool stopping_ = false;
    int creations_ = 0;
    int uploads_ = 0;
    std::map<std::string, std::vector<StubReply>> scripts_;
    std::map<std::string, std::size_t> served_;
    std::set<std::string> held_;
    std::set<std::string> registered_;
};

}  // namespace vantoro::testing
