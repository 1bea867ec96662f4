// Step 7 of a real run.
#include "app/pipeline/steps.h"
#include "app/video_jobs/video_run.h"

namespace vantoro::pipeline {

void BuiltinSteps::video_jobs(Pipeline& p, const Json& storyboards, const Json& assets) {
    ::vantoro::video_jobs::run_video_jobs(p, storyboards, assets, ::vantoro::video_jobs::builtin_video_renderers());
}

}  // namespace vantoro::pipeline
