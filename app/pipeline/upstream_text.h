// Run modes "bible_only" and "outline_only": regenerate one upstream text
// layer and rebuild the text layers below it for the episodes that had
// scripts before the run.
#pragma once

#include <string>

namespace vantoro::pipeline {

class Pipeline;

// `layer` "bible" reruns step 2; any other value keeps the bible and
// regenerates the outline. Errors and stops propagate to the run.
void _run_upstream_text(Pipeline& p, const std::string& layer);

}  // namespace vantoro::pipeline
