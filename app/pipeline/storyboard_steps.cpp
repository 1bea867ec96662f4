// Step 6 of the built-in steps: the storyboard stage in app/storyboard.
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/asset_refs/audit.h"
#include "app/storyboard/continuity_review.h"
#include "app/storyboard/reference_audit.h"
#include "app/storyboard/reuse.h"

namespace vantoro::pipeline {

Json BuiltinSteps::cached_storyboard(Pipeline& p, int episode, const Json* script, bool force) {
    return storyboard::_cached_storyboard(p, episode, script, force);
}

// _run_upstream_text calls this with scripts_locked false, once the boards have reached their
// final form for the run.
void BuiltinSteps::review_active_continuity(Pipeline& p, const Json& outline, const Json& scripts, const Json& boards,
                                            bool scripts_locked) {
    storyboard::_review_active_continuity(p, outline, scripts, boards, scripts_locked);
}

// Gathers the issues into a JSON array, which is empty, not null, when there are none.
// _run_upstream_text searches its strings for assets that could not be resolved and may rebuild
// the asset library because of them.
Json BuiltinSteps::validate_storyboards(const Json& storyboards, const Json& assets) {
    Json issues = Json::array();
    for (auto& issue : asset_refs::validate_storyboards(storyboards, assets)) issues.push_back(std::move(issue));
    return issues;
}

void BuiltinSteps::write_reference_audit(Pipeline& p, const Json& storyboards, const Json& assets) {
    storyboard::_write_reference_audit(p, storyboards, assets);
}

}  // namespace vantoro::pipeline
