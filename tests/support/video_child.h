// Runs one generate_video call in a child process, so a test can kill it at
// any moment. The child is the test program itself, started with a gtest
// filter that selects a test which calls run_video_child_if_asked(); the job
// travels in the environment. In the child the clock sleeps a hundredth of
// every wait, and `kill_before_send` makes it SIGKILL itself right after the
// task record is written, before the creating request leaves.
//
// A job with a "project" member runs the render pass of step 7 instead: the
// clip records of the project's 06_video_jobs.json through the clip submitter
// and the real video dispatcher, the list rewritten and the finished task
// records removed as a run does (covers and seam measurement left out).
// `kill_after_download` makes it SIGKILL itself the moment the dispatcher has
// returned a clip, before the Metaso re-encode and the list write. "env"
// (an object) is set in the child's environment before anything runs.
//
// The child leads its own process group, and kill() ends the whole group, so
// the programs it started (ffmpeg, the speech program) end with it.
#pragma once

#include "app/json_type.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace vantoro::testing {

// Members: "mode", "base_url", "api_key", "prompt", "duration", "target",
// "refs" (list), "previous", "aspect_ratio", "workflow_json", "workflow_id",
// "kill_before_send"; for the render pass "project", "asr_check",
// "kill_after_download"; "env".
using VideoChildJob = Json;

// In the child (the job is in the environment): runs the job, prints the
// result or "<error type>: <message>" and returns true. Elsewhere false.
bool run_video_child_if_asked();

class VideoChild {
public:
    // Starts `gtest_filter` of this program with the job; its output goes to `log`.
    VideoChild(const VideoChildJob& job, const std::string& gtest_filter, const std::filesystem::path& log);
    ~VideoChild();
    void kill();
    // Waits for the end; true when it was ended by SIGKILL.
    bool wait_killed();
    // Waits for the end; the exit code (-signal when killed).
    int wait();

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace vantoro::testing
