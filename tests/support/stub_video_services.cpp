/*
 * Imitates the task interface of five video services, chosen by VideoProtocol: create a task, poll
 * it, fetch its video. A creation makes the next task name ("task-1", then "task-2") and registers
 * its paths; a poll is answered from the held tasks, then from the task's script, and otherwise as
 * completed. As the names are predictable, a test can script, hold or give a video to a task
 * before it is created. mutex_ guards the stub's own state and is released before calls that lock
 * it again.
 */
#include "tests/support/stub_video_services.h"

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantoro::testing {

// ffmpeg runs on the first call and the static keeps the bytes for the rest of the process; a
// throw leaves it unset, so the next call tries again. `-qp 0` encodes without loss, which keeps
// the one-second file large enough for the size check.
const std::string& tiny_mp4() {
    static const std::string bytes = [] {
        TempDir dir;
        const auto file = dir.path() / "tiny.mp4";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=540x960:rate=25 -f lavfi -i sine=duration=1 -t 1 "
            "-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac -shortest '" +
            file.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("stub: ffmpeg could not make tiny.mp4");
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < 100000) throw std::runtime_error("stub: tiny.mp4 too small");
        return data;
    }();
    return bytes;
}

StubVideoService::StubVideoService(VideoProtocol protocol) : protocol_(protocol) {
    set_responder(create_path(), [this](const RecordedRequest& r) { return answer_create(r); });
    // These two name the task in the request body, so one fixed path serves all tasks. The others
    // carry it in the path and get a responder per task in register_task().
    if (protocol_ == VideoProtocol::apiz || protocol_ == VideoProtocol::runninghub) {
        set_responder(query_path(""), [this](const RecordedRequest& r) { return answer_query(task_of_body(r)); });
    }
    if (protocol_ == VideoProtocol::runninghub) set_fallback(CANCEL_PATH, StubReply::json({{"code", 0}}));
    if (protocol_ == VideoProtocol::metaso) {
        set_responder(UPLOAD_PATH, [this](const RecordedRequest&) {
            int n;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                n = ++uploads_;
            }
            return StubReply::json({{"file", {{"file_id", "f-" + std::to_string(n)}}}});
        });
    }
}

// The server is stopped here, not left to the base destructor, because handlers use this class's
// members, which are gone by then. A held creation is woken first, as the join in stop() would
// otherwise wait for it, up to 30 seconds.
StubVideoService::~StubVideoService() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        holding_creations_ = false;
    }
    released_.notify_all();
    stop();
}

const char* StubVideoService::create_path() const {
    switch (protocol_) {
        case VideoProtocol::apiz: return "/api/v3/tasks/create";
        case VideoProtocol::ark: return "/contents/generations/tasks";
        case VideoProtocol::runninghub: return "/task/openapi/create";
        case VideoProtocol::metaso: return "/v2/video_generation";
        case VideoProtocol::zzdh: return "/v8/videos/generations";
    }
    return "";
}

std::string StubVideoService::query_path(const std::string& task) const {
    switch (protocol_) {
        case VideoProtocol::apiz: return "/api/v3/tasks/query";
        case VideoProtocol::ark: return "/contents/generations/tasks/" + task;
        case VideoProtocol::runninghub: return "/task/openapi/outputs";
        case VideoProtocol::metaso: return "/v2/query/video_generation/" + task;
        case VideoProtocol::zzdh: return "/v8/videos/generations/" + task;
    }
    return "";
}

int StubVideoService::creations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
}

int StubVideoService::uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
}

void StubVideoService::hold_creations() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_creations_ = true;
}

void StubVideoService::release_creations() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_creations_ = false;
    }
    released_.notify_all();
}

// Replaces an earlier script of the task and starts again from the first reply. The lock ends
// before register_task(), which takes it again.
void StubVideoService::script(const std::string& task, std::vector<StubReply> replies) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_[task] = std::move(replies);
        served_[task] = 0;
    }
    register_task(task);
}

// A held task reports running whatever its script says, and the script does not advance meanwhile.
void StubVideoService::hold(const std::string& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.insert(task);
    }
    register_task(task);
}

void StubVideoService::release(const std::string& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(task);
}

void StubVideoService::set_video(const std::string& task, StubReply reply) {
    // Registering comes first because it sets the default video, which would otherwise replace the
    // test's own when the task is created.
    register_task(task);
    set_fallback(protocol_ == VideoProtocol::zzdh ? content_path(task) : "/files/" + task + ".mp4", std::move(reply));
}

void StubVideoService::register_task(const std::string& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Repeated calls end here, so creating a task that a test prepared earlier leaves its
        // video as set.
        if (!registered_.insert(task).second) return;
    }
    // Made outside the lock, as the first tiny_mp4() runs ffmpeg and would block other handlers.
    StubReply video = StubReply::text(tiny_mp4(), 200, "video/mp4");
    set_fallback("/files/" + task + ".mp4", video);
    if (protocol_ == VideoProtocol::zzdh) set_fallback(content_path(task), video);
    if (protocol_ == VideoProtocol::ark || protocol_ == VideoProtocol::metaso || protocol_ == VideoProtocol::zzdh) {
        set_responder(query_path(task), [this, task](const RecordedRequest& r) {
            // DELETE shares the polling path, so it is told apart before it could use up a
            // scripted reply.
            if (r.method == "DELETE") return StubReply::json(Json::object());
            return answer_query(task);
        });
    }
}

// A body that is not JSON or lacks the name gives an empty task, which answer_query() reports as
// completed unless a test held or scripted that very name.
std::string StubVideoService::task_of_body(const RecordedRequest& request) const {
    try {
        const Json body = request.json();
        const char* name = protocol_ == VideoProtocol::runninghub ? "taskId" : "task_id";
        if (body.is_object() && body.contains(name) && body[name].is_string()) return body[name].get<std::string>();
    } catch (const std::exception&) {
    }
    return {};
}

StubReply StubVideoService::answer_create(const RecordedRequest&) {
    std::string task;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted before the wait, so creations() includes those still held.
        task = "task-" + std::to_string(++creations_);
    }
    // Registered before the reply, so the client's first poll finds its path.
    register_task(task);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait is bounded: after 30 seconds the creation is answered even if still held.
        released_.wait_for(lock, std::chrono::seconds(30), [this] { return !holding_creations_ || stopping_; });
    }
    return created(task);
}

StubReply StubVideoService::answer_query(const std::string& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_.count(task)) return running();
        auto it = scripts_.find(task);
        if (it != scripts_.end() && !it->second.empty()) {
            std::size_t& n = served_[task];
            // The last reply repeats: with running and failed scripted, the polls get running,
            // failed, failed. An empty script counts as none.
            StubReply reply = it->second[std::min(n, it->second.size() - 1)];
            ++n;
            return reply;
        }
    }
    return completed(task);
}

StubReply StubVideoService::created(const std::string& task) const {
    switch (protocol_) {
        case VideoProtocol::apiz: return StubReply::json({{"code", 200}, {"data", {{"task_id", task}}}});
        case VideoProtocol::ark: return StubReply::json({{"id", task}});
        case VideoProtocol::runninghub:
            return StubReply::json({{"code", 0}, {"msg", "success"}, {"data", {{"taskId", task}}}});
        case VideoProtocol::metaso:
        case VideoProtocol::zzdh: return StubReply::json({{"task_id", task}});
    }
    return {};
}

StubReply StubVideoService::running() const {
    switch (protocol_) {
        case VideoProtocol::apiz: return StubReply::json({{"code", 200}, {"data", {{"status", "running"}}}});
        case VideoProtocol::ark: return StubReply::json({{"status", "running"}});
        // This protocol tells progress by `code`: 804 here, 805 on failure, 0 when done.
        case VideoProtocol::runninghub: return StubReply::json({{"code", 804}, {"msg", "APIKEY_TASK_IS_RUNNING"}});
        case VideoProtocol::metaso: return StubReply::json({{"task", {{"status", "running"}}}});
        case VideoProtocol::zzdh: return StubReply::json({{"status", "processing"}});
    }
    return {};
}

StubReply StubVideoService::completed_at(const std::string& address) const {
    switch (protocol_) {
        case VideoProtocol::apiz:
            return StubReply::json(
                {{"code", 200}, {"data", {{"status", "completed"}, {"output", {{"video_url", address}}}}}});
        case VideoProtocol::ark: return StubReply::json({{"status", "succeeded"}, {"content", {{"video_url", address}}}});
        case VideoProtocol::runninghub:
            // The inner braces make one object, so `data` is a list with a single file.
            return StubReply::json({{"code", 0}, {"msg", "success"}, {"data", Json::array({{{"fileUrl", address}}})}});
        case VideoProtocol::metaso:
            return StubReply::json({{"task", {{"status", "succeeded"}, {"content", {{"url", address}}}}}});
        // Carries no address; the video is served at content_path() instead.
        case VideoProtocol::zzdh: return StubReply::json({{"status", "completed"}});
    }
    return {};
}

// The failure is told in the body alone, while the HTTP status stays 200. Where the message sits
// differs by protocol, and apiz puts it beside `data`, not inside.
StubReply StubVideoService::failed() const {
    switch (protocol_) {
        case VideoProtocol::apiz:
            return StubReply::json({{"code", 200}, {"data", {{"status", "failed"}}}, {"error", "生成失败"}});
        case VideoProtocol::ark: return StubReply::json({{"status", "failed"}, {"error", "生成失败"}});
        case VideoProtocol::runninghub:
            return StubReply::json({{"code", 805},
                                    {"msg", "APIKEY_TASK_FAILED"},
                                    {"data", {{"failedReason", {{"exception_message", "生成失败"}}}}}});
        case VideoProtocol::metaso:
            return StubReply::json({{"task", {{"status", "failed"}, {"error", {{"message", "生成失败"}}}}}});
        case VideoProtocol::zzdh: return StubReply::json({{"status", "failed"}, {"fail_reason", "生成失败"}});
    }
    return {};
}

StubReply StubVideoService::completed(const std::string& task) const { return completed_at(video_url(task)); }

}  // namespace vantoro::testing
