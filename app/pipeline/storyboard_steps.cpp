// Step 6 of the built-in steps: the storyboard stage in app/storyboard.
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/storyboard/reuse.h"

namespace vantoro::pipeline {

Json BuiltinSteps::cached_storyboard(Pipeline& p, int episode, const Json* script, bool force) {
    return storyboard::_cached_storyboard(p, episode, script, force);
}

}  // namespace vantoro::pipeline
