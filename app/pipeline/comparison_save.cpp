/*
 * Lends the pipeline's model call to the comparison generator and writes the result as the last
 * step.
 */
#include "app/pipeline/comparison_save.h"

#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/story_comparison.h"

namespace vantoro::pipeline {

void _save_story_comparison(Pipeline& p, const std::string& adapted_source, const Json& bible, const Json& rename_plan) {
    story_comparison::CallFunction call = [&p](const std::string& prompt, const Json& payload, const std::string& schema,
                                               int tokens) { return p.call(prompt, payload, schema, tokens); };
    Json value = story_comparison::generate(call, p.cfg.source_text, adapted_source, bible, rename_plan);
    // A stop may arrive during the last model call, when no further call would notice it; checking
    // here keeps the result of a stopped job from replacing the file.
    p.ensure_running();
    storage::write_json(p.dir / story_comparison::ARTIFACT, value);
}

}  // namespace vantoro::pipeline
