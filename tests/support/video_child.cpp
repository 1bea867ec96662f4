#include "tests/support/video_child.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/video_jobs/clip_submission.h"
#include "app/video_jobs/render_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <vector>

extern char** environ;

namespace vantoro::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* JOB_VARIABLE = "VANTORO_VIDEO_CHILD_JOB";

// Real time, every wait shortened a hundredfold.
class QuickClock final : public Clock {
public:
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::duration<double> d) const override {
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(d / 100.0));
    }
};

std::string text_of(const Json& job, const char* name) {
    auto it = job.find(name);
    return it != job.end() && it->is_string() ? it->get<std::string>() : std::string();
}

models::VideoConfig video_config_of(const Json& job) {
    models::VideoConfig config;
    config.mode = text_of(job, "mode");
    config.base_url = text_of(job, "base_url");
    config.api_key = text_of(job, "api_key");
    config.workflow_json = text_of(job, "workflow_json");
    config.workflow_id = text_of(job, "workflow_id");
    if (!text_of(job, "aspect_ratio").empty()) config.aspect_ratio = text_of(job, "aspect_ratio");
    return config;
}

// The render pass over the project's clip list, as a run of step 7 drives it.
void run_render_pass(const Json& job) {
    models::ProjectConfig cfg;
    cfg.source_text = "雨夜。";
    cfg.video = video_config_of(job);
    cfg.video.provider = "测试视频服务";
    cfg.video.concurrency = 1;
    cfg.video.asr_check = job.value("asr_check", false);
    const fs::path project = text_of(job, "project");
    pipeline::Pipeline run(cfg, pipeline::REGISTRY.create(), project);
    Json done = storage::read_json(project / video_jobs::VIDEO_JOBS_FILE);
    std::mutex progress_lock;
    const bool kill_after_download = job.value("kill_after_download", false);
    video_jobs::VideoGenerator generate = [kill_after_download](
                                              const models::VideoConfig& config, const std::string& prompt,
                                              int duration, const fs::path& target, const Json& references,
                                              const media::CancelCheck& cancelled, const Json& dialogue,
                                              const generation::OptionalPath& previous,
                                              const generation::ProgressCallback& progress) {
        media::VideoResult result = generation::generate_video_referenced(config, prompt, duration, target, references,
                                                                     cancelled, dialogue, previous, progress);
        if (kill_after_download) ::raise(SIGKILL);
        return result;
    };
    video_jobs::ClipSubmitter submitter(run, done, progress_lock, generate);
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < done.size(); ++i) active.push_back(i);
    video_jobs::RenderQueueOptions options;
    options.join_difference = [](const fs::path&, const fs::path&) { return 0.0; };
    options.sync_cover = [](const Json&) {};
    video_jobs::_render_video_queue(
        run, done, active,
        [&submitter](Json& item, const std::optional<fs::path>& previous) { return submitter.submit(item, previous); },
        [](long long, const Json&) {}, progress_lock, options);
    std::cout << json::dump_line(done) << std::endl;
}

}  // namespace

bool run_video_child_if_asked() {
    const char* raw = std::getenv(JOB_VARIABLE);
    if (!raw) return false;
    const Json job = json::parse(raw);
    if (job.contains("env") && job["env"].is_object()) {
        for (const auto& [name, value] : job["env"].items()) ::setenv(name.c_str(), value.get<std::string>().c_str(), 1);
    }
    set_clock(std::make_shared<QuickClock>());
    if (job.value("kill_before_send", false)) {
        media::video_service_hooks().before_submit = [](const fs::path&) { ::raise(SIGKILL); };
    }
    if (job.contains("project")) {
        try {
            run_render_pass(job);
        } catch (const std::exception& e) {
            std::cout << typeid(e).name() << ": " << e.what() << std::endl;
        }
        return true;
    }
    const models::VideoConfig config = video_config_of(job);
    generation::ReferencePaths refs;
    if (job.contains("refs")) {
        for (const auto& r : job["refs"]) refs.push_back(r.get<std::string>());
    }
    generation::OptionalPath previous;
    if (!text_of(job, "previous").empty()) previous = fs::path(text_of(job, "previous"));
    try {
        const Json result = generation::generate_video(config, text_of(job, "prompt"), job.value("duration", 8),
                                                  text_of(job, "target"), refs, [] { return false; }, nullptr,
                                                  previous);
        std::cout << json::dump_line(result) << std::endl;
    } catch (const std::exception& e) {
        std::cout << typeid(e).name() << ": " << e.what() << std::endl;
    }
    return true;
}

VideoChild::VideoChild(const VideoChildJob& job, const std::string& gtest_filter, const fs::path& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(JOB_VARIABLE) + "=" + json::dump_line(job));
    std::vector<char*> env;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + gtest_filter;
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group, so kill() reaches the programs it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawn(&pid_, self.c_str(), &actions, &attributes, argv, env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the video child");
}

VideoChild::~VideoChild() {
    if (!reaped_ && pid_ > 0) {
        kill();
        wait();
    }
}

void VideoChild::kill() {
    // The child's group: the child and whatever it started (its pid names the group).
    if (!reaped_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

int VideoChild::wait() {
    if (!reaped_) {
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
    return WEXITSTATUS(status_);
}

bool VideoChild::wait_killed() { return wait() == -SIGKILL; }

}  // namespace vantoro::testing
