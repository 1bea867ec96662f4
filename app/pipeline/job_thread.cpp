/*
 * Runs a pipeline on a detached thread and keeps a table from job id to a flag telling whether
 * that thread still runs. The start takes the run lock, launches the thread and files its handle;
 * start_pipeline wraps it to turn late folder errors into one exception type. The thread body runs
 * the pipeline, settles its requests, sees to a terminal state in REGISTRY and then prints an
 * escaped error. The thread lets go of its pipeline and lock before it clears the flag.
 */
#include "app/pipeline/job_thread.h"

#include "app/pipeline/error_report.h"
#include "app/redaction.h"
#include "app/pipeline/run_lock.h"
#include "app/project_folders.h"
#include "app/storage.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

// Owned jointly by the table and the thread, so either may let go first; the flag is true before
// the thread exists.
struct JobThread {
    std::atomic<bool> alive{true};
};

std::mutex _JOB_THREADS_LOCK;
std::map<std::string, std::shared_ptr<JobThread>> _JOB_THREADS;

constexpr const char* ABANDONED_MESSAGE = "任务异常退出（未写入终态），检查点已保留，可重新生成";

}  // namespace

void _run_job_in_thread(Pipeline& pipeline, const JobStatus& job) {
    // The error is held back so that settling and the final state come before the report.
    std::exception_ptr escaped;
    try {
        pipeline.run();
    } catch (...) {
        escaped = std::current_exception();
    }
    // A job thread never leaves request threads behind: the run lock goes
    // only after every one has ended or has been given up on.
    try {
        pipeline.settle_requests();
    } catch (...) {
    }
    try {
        // Read anew because job is a copy taken before the run.
        JobStatus copy = REGISTRY.get(job.id);
        if (!is_terminal_state(copy.state)) {
            // An escape caused by the project folder going away says so.
            const std::string message = storage::folder_gone(pipeline.dir)
                                            ? std::string(storage::ProjectFolderGone(pipeline.dir).what())
                                            : std::string(ABANDONED_MESSAGE);
            // The registry is changed first and read back for the file, so a failed write of
            // status.json still leaves the job failed in memory.
            REGISTRY.update(job.id, {{"state", "failed"}, {"message", message}});
            try {
                storage::write_json(pipeline.dir / "status.json", REGISTRY.get(job.id).to_json());
            } catch (...) {
            }
        }
    } catch (const JobNotFound&) {
        return;
    } catch (...) {
    }
    if (escaped) {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::exception& e) {
            std::string text = redaction::redact(e.what(), pipeline.secrets());
            std::fprintf(stderr, "任务线程 drama-%s 的未捕获错误：%s：%s\n", job.id.substr(0, 8).c_str(),
                         error_type_name(e).c_str(), text.c_str());
        } catch (...) {
            std::fprintf(stderr, "任务线程 drama-%s 的未捕获错误\n", job.id.substr(0, 8).c_str());
        }
    }
}

namespace {

JobStatus start_pipeline_thread(ProjectConfig config, const fs::path& resume_dir, std::string_view mode,
                                PipelineServices services) {
    std::unique_ptr<RunLock> run_lock;
    // A resumed folder is locked before create, so a refused resume adds no job record. For a new
    // project the folder is known only once the Pipeline exists, hence the second attempt below.
    if (!resume_dir.empty()) {
        if (!fs::is_directory(resume_dir)) throw storage::ProjectFolderGone(resume_dir);
        run_lock = RunLock::try_acquire(resume_dir);
        if (!run_lock) throw RunAlreadyActive();
    }
    JobStatus job = REGISTRY.create();
    auto pipeline = std::make_shared<Pipeline>(std::move(config), job, resume_dir, mode, std::move(services));
    if (!run_lock) {
        run_lock = RunLock::try_acquire(pipeline->dir);
        if (!run_lock) throw RunAlreadyActive();
    }

    auto handle = std::make_shared<JobThread>();
    std::shared_ptr<RunLock> held(std::move(run_lock));
    // Everything is captured by value because the thread outlives this call; mutable lets it reset
    // its own copies.
    std::thread thread([pipeline, job, handle, held]() mutable {
        // Linux allows 15 characters in a thread name; 6 for the prefix plus 8 of the id make 14.
        std::string name = "drama-" + job.id.substr(0, 8);
        pthread_setname_np(pthread_self(), name.c_str());
        _run_job_in_thread(*pipeline, job);
        pipeline.reset();
        held.reset();  // the run lock goes before the thread reports that it has ended
        handle->alive.store(false);
    });
    thread.detach();
    {
        std::lock_guard<std::mutex> lock(_JOB_THREADS_LOCK);
        // The thread may already have finished by now; the shared handle then simply reads false.
        _JOB_THREADS[job.id] = handle;
    }
    return REGISTRY.get(job.id);
}

}  // namespace

JobStatus start_pipeline(ProjectConfig config, const fs::path& resume_dir, std::string_view mode,
                         PipelineServices services) {
    try {
        return start_pipeline_thread(std::move(config), resume_dir, mode, std::move(services));
    } catch (const storage::ProjectFolderGone&) {
        // Already the error meant for the caller, so it passes unchanged.
        throw;
    } catch (const std::exception&) {
        // A folder that went after its first check fails the run lock or a settings read with
        // that call's own error; the caller is told the project is gone.
        if (!resume_dir.empty() && storage::folder_gone(resume_dir)) throw storage::ProjectFolderGone(resume_dir);
        // A bare throw keeps the original type, so RunAlreadyActive still reaches the caller as
        // itself.
        throw;
    }
}

std::optional<bool> job_thread_state(const std::string& job_id) {
    std::lock_guard<std::mutex> lock(_JOB_THREADS_LOCK);
    auto it = _JOB_THREADS.find(job_id);
    if (it == _JOB_THREADS.end()) return std::nullopt;
    return it->second->alive.load();
}

bool any_job_thread_alive() {
    std::lock_guard<std::mutex> lock(_JOB_THREADS_LOCK);
    // Entries are not erased when a job ends, so the flag, not the presence of an entry, tells
    // whether a thread is running.
    for (const auto& entry : _JOB_THREADS)
        if (entry.second->alive.load()) return true;
    return false;
}

}  // namespace vantoro::pipeline
