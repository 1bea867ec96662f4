// Pipeline steps for window runs that must still be going when the test or
// probe acts: the first step works until the run is stopped.
#pragma once

#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace vantoro::testing {

class WorkUntilStopped : public pipeline::PipelineSteps {
public:
    std::pair<Json, Json> run_adaptation_and_bible(pipeline::Pipeline& p) override {
        p.status("剧情发展", 3, "正在改写原著");
        entered = true;
        for (;;) {
            p.ensure_running();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> entered{false};
};

}  // namespace vantoro::testing
