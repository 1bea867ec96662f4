// A run of step 7 for the tests: a Pipeline on a temporary project folder
// with a registered job, the record list and a fake video dispatcher that
// records its calls.
#pragma once

#include "app/json_type.h"
#include "app/media/errors.h"
#include "app/media/video_result.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/video_jobs/clip_submission.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::video_jobs::testing {

namespace fs = std::filesystem;

// One call of the fake dispatcher.
struct DispatchCall {
    models::VideoConfig config;
    std::string prompt;
    int duration = 0;
    fs::path target;
    Json references;
    Json dialogue;
    std::optional<fs::path> previous;
    bool lock_was_free = false;  // the progress lock was free during the call
};

class StepRun {
public:
    explicit StepRun(const std::string& mode = "ark", const std::string& aspect_ratio = "9:16", int concurrency = 4);

    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    std::unique_ptr<pipeline::Pipeline> run;
    Json done = Json::array();
    std::mutex progress_lock;

    // What the fake dispatcher does after recording a call. The default writes
    // a small file at the target and returns the mode's result for it.
    std::function<media::VideoResult(const DispatchCall&, const media::CancelCheck&, const generation::ProgressCallback&)>
        behave;

    std::vector<DispatchCall> calls() const;
    VideoGenerator generator();
    ClipSubmitter submitter(SpeechCheck speech_check = {});

    // A pending record of episode `episode`, clip `clip`.
    static Json record(long long episode, int clip, bool use_previous_tail = false);
    fs::path clips() const { return run->dir / VIDEO_CLIPS_FOLDER; }
    Json status_file() const;

private:
    mutable std::mutex calls_lock_;
    std::vector<DispatchCall> calls_;
};

}  // namespace vantoro::video_jobs::testing
