#include "tests/support/stub_hosted_services.h"

#include "tests/support/stub_video_services.h"

namespace vantoro::testing {

StubHostedWorkflows::StubHostedWorkflows(std::string workflow) : workflow_(std::move(workflow)) {
    set_responder(create_path(), [this](const RecordedRequest&) { return answer_create(); });
    for (int n = 1; n <= MAX_TASKS; ++n) {
        const std::string task = "task-" + std::to_string(n);
        set_responder(query_path(task), [this, task](const RecordedRequest&) { return answer_query(task); });
        StubReply video = StubReply::text(tiny_mp4(), 200, "video/mp4");
        set_fallback("/files/" + task + ".mp4", video);
    }
}

StubHostedWorkflows::~StubHostedWorkflows() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    stop();
}

int StubHostedWorkflows::creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
}

void StubHostedWorkflows::hold_creations() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void StubHostedWorkflows::release_creations() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_.notify_all();
}

void StubHostedWorkflows::script(const std::string& task, std::vector<StubReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[task] = std::move(replies);
    served_[task] = 0;
}

void StubHostedWorkflows::set_video(const std::string& task, StubReply reply) {
    set_fallback("/files/" + task + ".mp4", std::move(reply));
}

StubReply StubHostedWorkflows::status(const std::string& word) {
    return StubReply::json({{"code", "Success"}, {"data", {{"status", word}}}});
}

StubReply StubHostedWorkflows::success(const std::string& task) const {
    return StubReply::json(
        {{"code", "Success"},
         {"data", {{"status", "SUCCESS"}, {"results", Json::array({{{"url", video_url(task)}, {"type", "video"}}})}}}});
}

StubReply StubHostedWorkflows::answer_create() {
    std::unique_lock lock(mutex_);
    const std::string task = "task-" + std::to_string(++creations_);
    released_.wait(lock, [this] { return !holding_ || stopping_; });
    if (stopping_) return StubReply::dropped();
    return StubReply::json({{"code", "Success"}, {"data", {{"task_id", task}}}});
}

StubReply StubHostedWorkflows::answer_query(const std::string& task) {
    {
        std::lock_guard lock(mutex_);
        const auto it = scripts_.find(task);
        if (it != scripts_.end() && !it->second.empty()) {
            std::size_t& i = served_[task];
            const StubReply reply = it->second[std::min(i, it->second.size() - 1)];
            ++i;
            return reply;
        }
    }
    return success(task);
}

}  // namespace vantoro::testing
