/*
 * Answers as three video generation services would, so that a client can create a task, poll it
 * and fetch its video on one machine. Constructors register the routes; a creation takes the next
 * number, and that number names the task in later status queries. StubComfyInstance and
 * StubPanelClips keep their state in a CreationGate and a ScriptedReplies, while
 * StubHostedWorkflows holds the same kind of state itself under one mutex. Tests change this state
 * while responders may be waiting on it, so the destructors first wake held creations and only
 * then stop the server.
 */
#include "tests/support/stub_hosted_services.h"

#include "tests/support/stub_video_services.h"

namespace vantoro::testing {

// Counts before waiting, so count() already includes a creation that is still held. The number is
// kept in n because wait() gives up the mutex and others may count meanwhile: two held requests
// later return 1 and 2, not 2 twice.
int CreationGate::enter() {
    std::unique_lock lock(mutex_);
    const int n = ++count_;
    released_.wait(lock, [this] { return !holding_ || stopping_; });
    return stopping_ ? 0 : n;
}

int CreationGate::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void CreationGate::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

// The flag changes under the mutex, or a waiter could test the old value and miss the notification
// just before it sleeps. All waiters are woken, since several creations may be held at once.
void CreationGate::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_.notify_all();
}

// Final: nothing sets stopping_ back, so later calls of enter() return 0 at once, even while
// holding_ is on.
void CreationGate::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
}

// Replaces an earlier script and starts from its first reply, even if the task was polled before.
void ScriptedReplies::script(const std::string& task, std::vector<StubReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[task] = std::move(replies);
    served_[task] = 0;
}

std::optional<StubReply> ScriptedReplies::next(const std::string& task) {
    std::lock_guard lock(mutex_);
    const auto it = scripts_.find(task);
    // An empty script counts as none; past this check, size() - 1 would wrap around for it.
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    std::size_t& i = served_[task];
    // With two replies, successive calls use index 0, 1, 1, 1. The reply is copied while the mutex
    // is held, since script() may replace the vector afterwards.
    const StubReply reply = it->second[std::min(i, it->second.size() - 1)];
    ++i;
    return reply;
}

// ---- ComfyUI on an instance --------------------------------------------------

StubComfyInstance::StubComfyInstance() {
    set_responder(UPLOAD_PATH, [](const RecordedRequest& r) {
        const RecordedPart* image = r.part("image");
        return StubReply::json({{"name", image ? image->filename : ""}, {"subfolder", ""}, {"type", "input"}});
    });
    set_responder(PROMPT_PATH, [this](const RecordedRequest&) {
        const int n = gate_.enter();
        if (n == 0) return StubReply::dropped();
        return StubReply::json({{"prompt_id", "prompt-" + std::to_string(n)}, {"number", n}, {"node_errors", Json::object()}});
    });
    for (int n = 1; n <= MAX_TASKS; ++n) {
        const std::string id = "prompt-" + std::to_string(n);
        // The id is captured by value because the loop's variable is gone when a request arrives.
        // Tests should stay within MAX_TASKS creations: the gate counts on, but prompt-17 gets no
        // history responder here.
        set_responder(history_path(id), [this, id](const RecordedRequest&) {
            if (auto scripted = scripts_.next(id)) return *scripted;
            return finished(id, id + ".mp4");
        });
    }
    set_queue(Json::array(), Json::array());
    set_video(StubReply::text(tiny_mp4(), 200, "video/mp4"));
}

// The gate opens first so that a responder waiting in enter() can return. stop() is called here,
// not left to the base class, because gate_ and scripts_ are destroyed before the base destructor
// runs and the responders use both.
StubComfyInstance::~StubComfyInstance() {
    gate_.stop();
    stop();
}

void StubComfyInstance::set_queue(const Json& running, const Json& pending) {
    set_fallback(QUEUE_PATH, StubReply::json({{"queue_running", running}, {"queue_pending", pending}}));
}

StubReply StubComfyInstance::no_entry() { return StubReply::json(Json::object()); }

StubReply StubComfyInstance::entry(const std::string& id, const Json& outputs, const Json& status) {
    Json body = Json::object();
    body[id] = Json{{"outputs", outputs}, {"status", status}};
    return StubReply::json(body);
}

StubReply StubComfyInstance::finished(const std::string& id, const std::string& filename) {
    return entry(id, {{"9", {{"gifs", Json::array({{{"filename", filename}, {"subfolder", "video"}, {"type", "output"}}})}}}},
                 {{"status_str", "success"}, {"completed", true}, {"messages", Json::array()}});
}

// ---- Zealman panel clips -----------------------------------------------------

StubPanelClips::StubPanelClips() {
    // A saved workflow that declares no inputs of its own, unless set_config says otherwise.
    set_prefix_responder("/api/workflow/config/", [](const RecordedRequest&) {
        return StubReply::json({{"api_config", Json::object()}, {"workflow_template", Json::object()}});
    });
    set_fallback(FREE_PATH, StubReply::json({{"ok", true}}));
    set_responder(UPLOAD_PATH, [](const RecordedRequest& r) {
        const RecordedPart* file = r.part("file");
        return StubReply::json({{"name", file ? file->filename : ""}});
    });
    set_responder(GENERATE_PATH, [this](const RecordedRequest&) {
        const int n = gate_.enter();
        if (n == 0) return StubReply::dropped();
        return StubReply::json({{"prompt_id", "zm-" + std::to_string(n)}});
    });
    set_responder(RESULT_PATH, [this](const RecordedRequest& r) {
        const std::string task = r.param("prompt_id").value_or("");
        if (auto scripted = scripts_.next(task)) return *scripted;
        return finished(video_path(task));
    });
    for (int n = 1; n <= MAX_TASKS; ++n) set_video("zm-" + std::to_string(n), StubReply::text(tiny_mp4(), 200, "video/mp4"));
}

StubPanelClips::~StubPanelClips() {
    gate_.stop();
    stop();
}

void StubPanelClips::set_config(const std::string& workflow, const Json& config) {
    set_fallback(config_path(workflow), StubReply::json(config));
}

StubReply StubPanelClips::running() { return StubReply::json({{"pending", true}, {"results", Json::array()}}); }

// The image comes before the video, so a client has to choose by type: the first result would give
// it /files/x.png.
StubReply StubPanelClips::finished(const std::string& url) {
    return StubReply::json({{"pending", false}, {"results", Json::array({{{"type", "image"}, {"url", "/files/x.png"}},
                                                                          {{"type", "video"}, {"url", url}}})}});
}

// workflow_ is set before the body runs, as create_path() needs it for the route.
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

// The outer code tells that the query itself worked; the state of the task is the word under
// data.status.
StubReply StubHostedWorkflows::status(const std::string& word) {
    return StubReply::json({{"code", "Success"}, {"data", {{"status", word}}}});
}

StubReply StubHostedWorkflows::success(const std::string& task) const {
    return StubReply::json(
        {{"code", "Success"},
         {"data", {{"status", "SUCCESS"}, {"results", Json::array({{{"url", video_url(task)}, {"type", "video"}}})}}}});
}

// The task is named before the wait, which unlocks the mutex: if two held requests read creations_
// only after waking, both would become task-2. A creation dropped by the destructor stays counted.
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
    // Reached without a script or with an empty one; the mutex is already released, as success()
    // reads none of the state it guards.
    return success(task);
}

}  // namespace vantoro::testing
