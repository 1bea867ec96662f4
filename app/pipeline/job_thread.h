// Starting a run on its own job thread, and the table of job threads that
// lets the window tell a live job from one whose thread has exited.
#pragma once

#include "app/models.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::pipeline {

// Raised by start_pipeline when a live run already holds the project folder.
class RunAlreadyActive : public std::runtime_error {
public:
    RunAlreadyActive() : std::runtime_error("该工程已有任务正在运行，请等待其结束或先停止后再启动") {}
};

// Creates the job in REGISTRY, builds its Pipeline, takes the project's run
// lock and starts the job thread ("drama-" + the first 8 characters of the
// id). Returns a copy of the job record at once (its id and project_dir are
// final). A failure of the constructor, or a second live run in the same
// folder (RunAlreadyActive), is raised to the caller and no thread starts.
JobStatus start_pipeline(ProjectConfig config, const std::filesystem::path& resume_dir = {},
                         std::string_view mode = Pipeline::MODE_FULL, PipelineServices services = {});

// The body of a job thread: runs the pipeline, then makes sure the job ended
// in a terminal state (else "failed" with status.json written). An error
// that escaped the run is reported on standard error and ends only this thread.
void _run_job_in_thread(Pipeline& pipeline, const JobStatus& job);

// True while the job's thread runs, false once it has ended, nothing for a
// job not started in this process (or an empty id).
std::optional<bool> job_thread_state(const std::string& job_id);

// True while any job thread of this process still runs.
bool any_job_thread_alive();

}  // namespace vantoro::pipeline
