// Run mode "comparison_only": remakes 01_story_comparison.json from the
// step-2 files already in the project, as a job of its own. It reports only
// through the job registry: status.json, error.log and config.json are left
// alone, so status.json keeps describing the last main run.
#pragma once

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* COMPARISON_STAGE = "生成剧情对比";

// Clears a stale stop flag, marks the job running, makes the comparison and
// ends the job "completed", "cancelled" or "failed" in the registry. Errors
// of the comparison never leave it.
void _run_comparison_only(Pipeline& p);

}  // namespace vantoro::pipeline
