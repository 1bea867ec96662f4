/*
 * Sets up a pipeline on a temporary project and stands in for the video service. A submitter made
 * here calls the fake generator, which notes the call and then lets `behave` decide the outcome.
 * The submitter works with the fixture's own record list and progress lock, so tests can inspect
 * both.
 */
#include "tests/app/video_jobs/step_fixture.h"

#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <cstdio>

namespace vantoro::video_jobs::testing {

StepRun::StepRun(const std::string& mode, const std::string& aspect_ratio, int concurrency) {
    models::ProjectConfig cfg;
    cfg.source_text = "雨夜。";
    cfg.video.mode = mode;
    cfg.video.provider = "测试视频服务";
    cfg.video.aspect_ratio = aspect_ratio;
    cfg.video.concurrency = concurrency;
    run = std::make_unique<pipeline::Pipeline>(cfg, pipeline::REGISTRY.create(), project.path());
    // Must follow the creation of `run`, since clips() reads its folder.
    fs::create_directories(clips());
    // The task id comes from the file name: a target E01_C02.mp4 gives task-E01_C02.
    behave = [](const DispatchCall& call, const media::CancelCheck&, const generation::ProgressCallback&) {
        vantoro::testing::write_file(call.target, "clip");
        return media::make_video_result(call.config.mode, call.target.string(), "task-" + call.target.stem().string());
    };
}

std::vector<DispatchCall> StepRun::calls() const {
    // Returns a copy under the lock, so a test can read it while clips are still being submitted.
    std::lock_guard lock(calls_lock_);
    return calls_;
}

VideoGenerator StepRun::generator() {
    // Captures `this`, so the StepRun must outlive the generator.
    return [this](const models::VideoConfig& config, const std::string& prompt, int duration, const fs::path& target,
                  const Json& references, const media::CancelCheck& cancelled, const Json& dialogue,
                  const generation::OptionalPath& previous, const generation::ProgressCallback& progress) {
        DispatchCall call{config, prompt, duration, target, references, dialogue, previous, false};
        // try_lock does not wait: a held lock is noted as false instead of blocking the call.
        call.lock_was_free = progress_lock.try_lock();
        if (call.lock_was_free) progress_lock.unlock();
        {
            // Released before `behave` runs, so a slow clip does not hold up others, and a call
            // that then throws is already recorded.
            std::lock_guard lock(calls_lock_);
            calls_.push_back(call);
        }
        return behave(call, cancelled, progress);
    };
}

ClipSubmitter StepRun::submitter(SpeechCheck speech_check) {
    return ClipSubmitter(*run, done, progress_lock, generator(), std::move(speech_check));
}

Json StepRun::record(long long episode, int clip, bool use_previous_tail) {
    char id[32];
    // Pads to two digits: episode 1, clip 2 gives E01_C02.
    std::snprintf(id, sizeof id, "E%02lld_C%02d", episode, clip);
    return Json{{"episode", episode},
                {"clip_id", id},
                {"clip_index", clip},
                {"duration_seconds", 8},
                {"prompt", std::string("第") + std::to_string(clip) + "段"},
                {"dialogue", Json::array()},
                {"reference_images", Json::array()},
                {"use_previous_tail", use_previous_tail},
                {"status", "pending"}};
}

Json StepRun::status_file() const { return storage::read_json(run->dir / "status.json"); }

}  // namespace vantoro::video_jobs::testing
